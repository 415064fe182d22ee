/*
 * Checks where a photo comes from and where it goes. For an archive camera the window writes the
 * frame it holds to a camN folder under the photo folder, named by the frame's time; for a live
 * camera it posts kdm_photo and leaves the picture to the loader. A test sets the folder, makes
 * the window, holds archive frames through ShowFrame and then takes the photo by TakePhoto or a
 * click. Files, print queue, printed lines and posted events are compared afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/frame_queues.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "foundation/date_time.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/stream_adaptors.h"
#include "foundation/win_bitmap.h"
#include "platform/fd/durable_write.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::LiveviewRig;

constexpr IMAGE_SOURCE kLive{1};
constexpr IMAGE_SOURCE kArchive{2};

class PhotosTest : public GuiTest {
 protected:
  explicit PhotosTest(int cameras = 4) : rig_(cameras) {}

  // The folder is looked up when a photo is taken: the first test below changes it three times
  // under one window, and each photo follows it.
  void SetPhotoFolder(const std::string& text) { rig_.settings->PutCommon(cpPHOTO_FOLDER, text, true); }

  // An archive frame of the camera held in the frame store, with these bytes.
  void HoldArchiveFrame(int camera, const std::string& bytes, DateTime time) {
    // The camera is switched to the archive first, because its source decides whether a photo is
    // written here or asked of the loader. ShowFrame then stores the frame directly, without the
    // queue.
    rig_.Window().Source(camera).Set(kArchive);
    // Width 0 leaves the frame without a picture, so the bytes are the one thing a photo can be
    // made from; with empty bytes there is none.
    LCommonInfo frame = rig_.Frame({.camera = camera, .width = 0, .source = kArchive});
    frame.time = time;
    if (!bytes.empty()) {
      frame.stream = KdStream(static_cast<int>(bytes.size()));
      frame.stream.GetStream()->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    rig_.Window().ShowFrame(frame);
  }

  // Gives each event as camera/mode: "2/1" is camera 2 saved, "1/2" is camera 1 saved and printed.
  // The events are removed, so a second call shows just what was posted since.
  std::vector<std::string> PhotoEvents() {
    std::vector<std::string> found;
    for (const Event& e : rig_.Take("kdm_photo")) found.push_back(e.Get("cam") + "/" + e.Get("mode"));
    return found;
  }

  // Puts the pointer away from every tile.
  void PointerNowhere() { rig_.Window().SetPointerForTesting(-100, -100); }

  // Declared before the rig, so the window is destroyed first and the folder outlives it.
  TempFolder photos_;
  LiveviewRig rig_;
  // Chosen with one-digit parts and 45 ms to show the padding: the file name is
  // 2008-03-07@09-05.02.045.jpg.
  const DateTime time_ = DateTime::Encode(2008, 3, 7, 9, 5, 2, 45);
};

TEST_F(PhotosTest, ArchiveFramesAreWrittenUnderTheCameraFolderByTheirTime) {
  rig_.Make();
  struct Case {
    std::string folder_text;
    std::filesystem::path expected;
  };
  const std::string base = photos_.path().string();
  std::string backslashed = base;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // A trailing separator is ignored, a folder that does not exist yet is created, and backslashes
  // separate folders just as slashes do.
  const Case cases[] = {
      {base + "/", photos_ / "cam3/2008-03-07@09-05.02.045.jpg"},
      {base + "/nested", photos_ / "nested/cam3/2008-03-07@09-05.02.045.jpg"},
      {backslashed + "\\back\\", photos_ / "back/cam3/2008-03-07@09-05.02.045.jpg"},
  };
  for (const Case& c : cases) {
    SetPhotoFolder(c.folder_text);
    HoldArchiveFrame(3, "JPEG bytes of camera 3", time_);
    rig_.Window().TakePhoto(kPhotoSave, 3);
    EXPECT_EQ(ReadBytes(c.expected), "JPEG bytes of camera 3") << c.folder_text;
    // The same frame again replaces the one file.
    HoldArchiveFrame(3, "newer bytes", time_);
    rig_.Window().TakePhoto(kPhotoSave, 3);
    EXPECT_EQ(ReadBytes(c.expected), "newer bytes") << c.folder_text;
    // Exactly one entry in the camera's folder: the second photo replaced the first and no
    // temporary file was left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.expected.parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << c.folder_text;
  }
  EXPECT_TRUE(PhotoEvents().empty());
}

TEST_F(PhotosTest, CamerasWithoutAFrameOrASourceGetNothing) {
  SetPhotoFolder(photos_.path().string());
  rig_.Make();
  rig_.Window().Source(2).Set(kArchive);  // no frame shown yet
  HoldArchiveFrame(4, "", time_);         // a frame without bytes
  rig_.Window().TakePhoto(kPhotoSave, 2);
  rig_.Window().TakePhoto(kPhotoSave, 4);
  rig_.Window().TakePhoto(kPhotoSave, 9);  // no image source at all
  // Without a frame not even the camera's folder is made, and an archive camera is not passed on
  // to the loader instead.
  EXPECT_FALSE(std::filesystem::exists(photos_ / "cam2"));
  EXPECT_FALSE(std::filesystem::exists(photos_ / "cam4"));
  EXPECT_TRUE(PhotoEvents().empty());
}

TEST_F(PhotosTest, LiveCamerasAreAskedOfTheirLoader) {
  rig_.Make();
  // Discards what making the window may have posted. No source is set here, so the cameras are in
  // the live state they start in.
  rig_.Take("kdm_photo");
  rig_.Window().TakePhoto(kPhotoSave, 2);
  rig_.Window().TakePhoto(kPhotoSavePrint, 1);
  EXPECT_EQ(PhotoEvents(), (std::vector<std::string>{"2/1", "1/2"}));
}

TEST_F(PhotosTest, SaveTakesEveryCameraWhenNoneIsUnderThePointer) {
  SetPhotoFolder(photos_.path().string());
  rig_.Make();
  HoldArchiveFrame(2, "two", time_);
  HoldArchiveFrame(4, "four", time_);
  PointerNowhere();
  rig_.Window().PhotoSaveClick();
  // Cameras 2 and 4 are on the archive and written at once; 1 and 3 are live and are asked of
  // their loader, in camera order.
  EXPECT_EQ(PhotoEvents(), (std::vector<std::string>{"1/1", "3/1"}));
  EXPECT_EQ(ReadBytes(photos_ / "cam2/2008-03-07@09-05.02.045.jpg"), "two");
  EXPECT_EQ(ReadBytes(photos_ / "cam4/2008-03-07@09-05.02.045.jpg"), "four");
  EXPECT_EQ(rig_.Window().SnapshotMarker(), 0);

  // Save/Print acts only on a camera under the pointer.
  rig_.Window().PhotoSavePrintClick();
  EXPECT_TRUE(PhotoEvents().empty());
}

TEST_F(PhotosTest, SavePrintQueuesACopyOfAnArchiveFrame) {
  PrintQueue queue;
  // The queue has to be given to the rig before Make, which builds the window with it.
  rig_.print_queue = &queue;
  SetPhotoFolder(photos_.path().string());
  rig_.Make();
  HoldArchiveFrame(1, "printed", time_);
  // In the one-camera regime the camera shown is the one under the pointer.
  rig_.Window().SetBigCamera(1);
  rig_.Window().ShowRegime().Set(SHOW_REGIME{2});
  rig_.Window().SetPointerForTesting(10, 10);
  ASSERT_EQ(rig_.Window().CameraUnderPointer(), 1);
  rig_.Window().PhotoSavePrintClick();
  ASSERT_FALSE(queue.Empty());
  const LoaderInfo printed = queue.Pop();
  EXPECT_EQ(printed.camera, 1);
  // Compared by size, since the stream's bytes carry no terminating zero.
  EXPECT_EQ(std::string(printed.stream.GetStream()->GetBuffer(), printed.stream.GetStream()->GetSize()), "printed");
  EXPECT_TRUE(queue.Empty());
}

// A standard camera's archive frame reaches the window as the player's decoded picture, without bytes: its photo
// is that picture as JPEG, and Save/Print queues the same JPEG for the print thread.
TEST_F(PhotosTest, AStandardCamerasArchiveFrameIsItsDecodedPictureAsJpeg) {
  PrintQueue queue;
  rig_.print_queue = &queue;
  SetPhotoFolder(photos_.path().string());
  rig_.Make();
  rig_.Window().Source(1).Set(kArchive);
  LCommonInfo frame = rig_.Frame(
      {.camera = 1, .width = 320, .height = 240, .colour = Rgb(30, 160, 220), .source = kArchive, .scale = 1});
  frame.time = time_;
  rig_.Window().ShowFrame(frame);
  rig_.Window().SetBigCamera(1);
  rig_.Window().ShowRegime().Set(SHOW_REGIME{2});
  rig_.Window().SetPointerForTesting(10, 10);
  ASSERT_EQ(rig_.Window().CameraUnderPointer(), 1);
  rig_.Window().PhotoSavePrintClick();

  const std::filesystem::path file = photos_ / "cam1/2008-03-07@09-05.02.045.jpg";
  const std::string written = ReadBytes(file);
  GMemoryStream jpeg;
  // Writing leaves the position at the end, so the stream is rewound before the codec reads it.
  jpeg.Write(written.data(), static_cast<std::uint32_t>(written.size()));
  jpeg.SetPosition(0);
  WinBitmap picture;
  ImcodecImport codec;
  ASSERT_NO_THROW(codec.Decompress(jpeg, &picture, 1, 1, 1, 0));
  ASSERT_EQ(picture.Width(), 320);
  ASSERT_EQ(picture.Height(), 240);
  // Column 160 of row 120, the centre of the 320x240 picture, at 3 bytes a pixel. The bytes run
  // blue, green, red, so Rgb(30, 160, 220) is read as 220, 160, 30; JPEG is lossy, hence the
  // margin of 8.
  const std::uint8_t* middle = picture.ScanLine(120) + 160 * 3;
  EXPECT_NEAR(middle[0], 220, 8);
  EXPECT_NEAR(middle[1], 160, 8);
  EXPECT_NEAR(middle[2], 30, 8);
  EXPECT_EQ(rig_.Prints(), std::vector<std::string>{"Photo saved: " + file.string()});

  ASSERT_EQ(queue.Size(), 1u);
  const LoaderInfo printed = queue.Pop();
  EXPECT_EQ(printed.camera, 1);
  EXPECT_EQ(printed.time.Value(), time_.Value());
  EXPECT_FALSE(printed.IsCoded());
  // File and print job hold the same JPEG byte for byte.
  EXPECT_EQ(std::string(printed.stream.GetStream()->GetBuffer(), printed.stream.GetStream()->GetSize()), written);
  EXPECT_TRUE(PhotoEvents().empty()) << "an archive camera's loader is not asked";
}

TEST_F(PhotosTest, AnUnwritableFolderCostsThatPhotoOnly) {
  SetPhotoFolder(photos_.path().string());
  rig_.Make();
  HoldArchiveFrame(1, "one", time_);
  HoldArchiveFrame(3, "three", time_);
  rig_.Prints();
  // Makes the write fail for files in a folder named cam1 and for no other.
  SetReplaceFileFailureForTesting(
      [](const std::filesystem::path& path) { return path.parent_path().filename() == "cam1"; });
  PointerNowhere();
  rig_.Window().PhotoSaveClick();
  // The hook is global and would go on failing writes in later tests.
  SetReplaceFileFailureForTesting(nullptr);

  const std::vector<std::string> lines = rig_.Prints();
  // Cameras 1 and 3 print one line each; the live cameras 2 and 4 print nothing and show up as
  // events.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Error on save photo: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "Photo saved: " + (photos_ / "cam3/2008-03-07@09-05.02.045.jpg").string())
      << "the message list confirms the photo written";
  // The marker ends at 0 after a failed photo just as after a good one.
  EXPECT_EQ(rig_.Window().SnapshotMarker(), 0);
  EXPECT_EQ(ReadBytes(photos_ / "cam3/2008-03-07@09-05.02.045.jpg"), "three");
  EXPECT_EQ(std::filesystem::status(photos_ / "cam3/2008-03-07@09-05.02.045.jpg").permissions(),
            std::filesystem::perms(0644))
      << "nobody else may change a photo";
  EXPECT_EQ(PhotoEvents(), (std::vector<std::string>{"2/1", "4/1"}));

  // The refresh drains again at once.
  rig_.view.archive_visible = true;
  LCommonInfo frame = rig_.Frame({.camera = 3, .width = 0, .source = kArchive});
  rig_.Push(frame);
  rig_.Window().RefreshTick();
  EXPECT_EQ(rig_.Queued(3), 0u);
}

TEST_F(PhotosTest, PhotoFolderCommandsFollowTheFolder) {
  // The folder does not exist yet; the menu looks for it whenever it pops up, so the items become
  // enabled once it is created.
  const std::string text = (photos_ / "pics").string();
  SetPhotoFolder(text);
  rig_.Make();
  rig_.Window().Menu1Popup();
  EXPECT_FALSE(rig_.view.photo_items_enabled);
  std::filesystem::create_directory(photos_ / "pics");
  rig_.Window().Menu1Popup();
  EXPECT_TRUE(rig_.view.photo_items_enabled);
  rig_.Window().PhotoBrowseClick();
  rig_.Window().Photos1Click();
  // Both commands open the photo folder, hence the same text twice.
  EXPECT_EQ(rig_.view.opened, (std::vector<std::string>{text, text}));
  rig_.Window().Printer1Click();
  EXPECT_EQ(rig_.view.printer_setups, 1);
}

// The camera tree's stand-in.
class TreeSelection : public CameraTreeRole {
 public:
  int GetSelectedCamera() override { return selected; }
  // 0 stands for no camera, as when a group is selected; the button then does nothing.
  int selected = 0;
};

TEST_F(PhotosTest, SnapshotButtonTakesTheCameraSelectedInTheTree) {
  TreeSelection tree;
  rig_.peers.cameraTree = &tree;
  rig_.Make();
  rig_.Take("kdm_photo");
  rig_.Window().ToolButton13Click();  // a group is selected
  EXPECT_TRUE(PhotoEvents().empty());
  tree.selected = 3;
  rig_.Window().ToolButton13Click();
  EXPECT_EQ(PhotoEvents(), (std::vector<std::string>{"3/1"}));
}

}  // namespace
}  // namespace kd
