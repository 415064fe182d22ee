/*
 * Exercises the print thread against a printer that writes PDF files into a temporary folder.
 * Frames are solid-colour JPEGs made in memory. Some tests call PreparePicture directly and
 * measure the saved bitmap; others queue frames, activate the thread and poll until prints or
 * message lines appear. The fixture owns the settings, queue, printer and thread, and the settings
 * text has to be written before the thread is built, because the constructor reads it. Failure
 * tests spoil the frame, the snapshot name or a folder and then check that the frame is dropped.
 */
#include "client/forms/print/thread_print.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <optional>

#include "adapters/paint/tests/gui_application.h"
#include "adapters/print/t_printer.h"
#include "adapters/print/tests/pdf_pages.h"
#include "foundation/tests/mailbox_test_support.h"
#include "foundation/win_bitmap.h"
#include "platform/imcodec/tests/jpeg_test_pictures.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using ::kd::testing::Eventually;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Rgb8 {
  int r, g, b;
};

// Bytes are laid down as blue, green, red to match TJPF_BGR. Unreduced chroma (4:4:4) and quality
// 95 keep the decoded colour close to the one asked for, which the colour tolerances below depend
// on.
std::vector<std::uint8_t> SolidJpeg(int width, int height, Rgb8 colour) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = static_cast<std::uint8_t>(colour.b);
    pixels[i + 1] = static_cast<std::uint8_t>(colour.g);
    pixels[i + 2] = static_cast<std::uint8_t>(colour.r);
  }
  return jpeg_test::EncodeJpeg(pixels, width, height, TJPF_BGR, TJSAMP_444, 95);
}

// The stream is emptied and rewound before the write, so its final size is the JPEG's length
// whatever the constructor left in it. The time stays as LoaderInfo sets it, so tests look for the
// date line's place and colour, not its text.
LoaderInfo Frame(const std::vector<std::uint8_t>& jpeg) {
  LoaderInfo frame;
  frame.camera = 1;
  frame.stream = KdStream(static_cast<int>(jpeg.size()));
  GStream& stream = *frame.stream.GetStream()->GetStream();
  stream.SetSize(0);
  stream.SetPosition(0);
  stream.Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
  return frame;
}

// Takes one pixel in blue, green, red order. The wide limits still accept red that has been
// blended a little with its background, while the grey 128 used behind the overlay fails at once,
// since 128 is not above 180.
bool IsRed(const std::uint8_t* bgr) { return bgr[2] > 180 && bgr[1] < 90 && bgr[0] < 90; }

// The red pixels of a bitmap: their bounding box (right and bottom outside), or nothing.
std::optional<TRect> RedBox(const WinBitmap& bitmap, int from_row = 0) {
  std::optional<TRect> box;
  for (int y = from_row; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      if (!IsRed(row + 3 * x)) continue;
      // The first red pixel becomes a box of one pixel, so the widening below needs no special
      // start values: red at (40, 20) alone gives 40, 20, 41, 21.
      if (!box) box = TRect{x, y, x + 1, y + 1};
      box->left = std::min(box->left, x);
      box->right = std::max(box->right, x + 1);
      box->top = std::min(box->top, y);
      box->bottom = std::max(box->bottom, y + 1);
    }
  }
  return box;
}

// Members are destroyed in reverse order, so the thread goes first, while the queue, settings and
// printer it points to still exist. Keep thread_ last when adding a member.
class PrintRig : public GuiTest {
 protected:
  // GoogleTest calls this once with an empty section. A test that needs keys of its own sets
  // print_section_ and calls it again before Build.
  void SetUp() override { root_.WriteIni("[common]\r\ncameras=1\r\n" + print_section_); }

  void Build() {
    settings_ = root_.Build();
    // The thread takes the bare printer pointer, so a test that wants another printer has to
    // replace printer_ before this. The thread does not work on the queue until Activate, which
    // leaves room to set a hook or call PreparePicture directly.
    thread_ = KDBaseThread::Create<ThreadPrint>(&root_.Log(), settings_.get(), printer_.get(), &queue_);
  }
  void Start() {
    Build();
    thread_->Activate();
  }

  // The picture last written to "Snapshot.bmp".
  std::unique_ptr<WinBitmap> Snapshot() {
    auto bitmap = std::make_unique<WinBitmap>();
    bitmap->LoadFromFile(thread_->SnapshotFile());
    return bitmap;
  }
  // Runs the preparation on the test's own thread, with no page printed. The picture is 800 by
  // 600, so the text line's expected centre is 400 and its lowest possible row follows from 600.
  std::unique_ptr<WinBitmap> Overlaid(const std::string& print_section) {
    print_section_ = print_section;
    SetUp();
    Build();
    EXPECT_TRUE(thread_->PreparePicture(Frame(SolidJpeg(800, 600, {128, 128, 128}))));
    return Snapshot();
  }

  // Draining removes the messages, so each line is returned by one call only. A test that waits
  // for lines has to collect them across calls.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const Event& event : world_.messages.Drain()) lines.push_back(event.Get("message"));
    return lines;
  }
  std::vector<std::filesystem::path> Prints() { return SnapShotFiles(pdfs_.path()); }
  // Waits for at least this many files. It cannot show that no further one follows; tests that
  // need an exact number compare the size afterwards.
  bool AwaitPrints(std::size_t count) {
    return Eventually([&] { return Prints().size() >= count; });
  }

  kd::testing::MailboxWorld world_;
  kd::testing::SettingsTestRoot root_;
  std::string print_section_;
  TempFolder pdfs_;
  std::unique_ptr<TPrinter> printer_ = TPrinter::PdfFolder(pdfs_.path());
  std::unique_ptr<KDSetup> settings_;
  PrintQueue queue_;
  KDBaseThread::Owned<ThreadPrint> thread_;
};

// The tighter side decides the scale. For 1024x768 on 4000x2400 the height allows 3.125 and the
// width about 3.9, so the picture becomes 3200 wide with 400 left on both sides.
TEST(PrintRectTest, FitsEveryPictureIntoThePageCentred) {
  struct Case {
    TRect picture, page, expected;
  };
  for (const Case& c : {
           // Expected edges drop their fractions: 3000x500 on a page of 1000x1000 is 166.67 high,
           // so its edges at 416.67 and 583.33 are expected as 416 and 583.
           Case{{0, 0, 1024, 768}, {0, 0, 4000, 3000}, {0, 0, 4000, 3000}},
           Case{{0, 0, 1024, 768}, {0, 0, 4000, 2400}, {400, 0, 3600, 2400}},
           Case{{0, 0, 4000, 3000}, {0, 0, 4000, 3000}, {0, 0, 4000, 3000}},
           Case{{0, 0, 4000, 3000}, {0, 0, 2000, 1000}, {333, 0, 1666, 1000}},
           Case{{0, 0, 3000, 500}, {0, 0, 1000, 1000}, {0, 416, 1000, 583}},
       }) {
    const TRect got = PrintRect(c.picture, c.page);
    EXPECT_EQ(got, c.expected) << c.picture.right << "x" << c.picture.bottom << " on " << c.page.right << "x"
                               << c.page.bottom << ": " << got.left << "," << got.top << "," << got.right << ","
                               << got.bottom;
  }
}

TEST_F(PrintRig, DateLineIsRedAtTheTopLeftOnly) {
  const std::optional<TRect> red = RedBox(*Overlaid(""));
  ASSERT_TRUE(red.has_value());
  // The date is drawn from (40, 20). The tolerances allow for the blank space between a font's
  // text box and its first inked pixel.
  EXPECT_NEAR(red->left, 40, 4);
  EXPECT_NEAR(red->top, 20, 10);
  EXPECT_LT(red->bottom, 300) << "an empty text draws no second line";
}

TEST_F(PrintRig, TextLineIsCentredAndLiftedByTextUp) {
  // Searching from row 300 skips the date line near the top. The blanks and the tab around the
  // text test the trimming as well.
  const std::optional<TRect> lifted5 = RedBox(*Overlaid("[print]\r\ntext=  Gate 3\t\r\n"), 300);
  ASSERT_TRUE(lifted5.has_value());
  EXPECT_EQ(thread_->OverlayText(), "Gate 3");
  EXPECT_NEAR((lifted5->left + lifted5->right) / 2.0, 400, 3);
  EXPECT_LE(lifted5->bottom, 600 - 5);

  const std::optional<TRect> lifted2 = RedBox(*Overlaid("[print]\r\ntext=Gate 3\r\ntext_up=2.9\r\n"), 300);
  ASSERT_TRUE(lifted2.has_value());
  EXPECT_EQ(thread_->TextLift(), 2);
  EXPECT_EQ(lifted2->bottom - lifted5->bottom, 3);

  // A negative lift is kept, not clamped: the text box now ends 10 rows below the picture, and the
  // part still inside has to reach lower than with a lift of 5.
  const std::optional<TRect> sunk = RedBox(*Overlaid("[print]\r\ntext=Gate 3\r\ntext_up=-10\r\n"), 300);
  ASSERT_TRUE(sunk.has_value());
  EXPECT_EQ(thread_->TextLift(), -10);
  EXPECT_GT(sunk->bottom, lifted5->bottom);
}

// Building the thread is enough to fill the settings, since its constructor asks for each key with
// a fallback. The colour and size keys are checked too, although the overlay does not use them.
TEST_F(PrintRig, MissingSectionGetsItsDefaults) {
  Build();
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"text", ""},
                                                                                   {"text_red", "255"},
                                                                                   {"text_green", "255"},
                                                                                   {"text_blue", "255"},
                                                                                   {"text_up", "5"},
                                                                                   {"text_size", "32"}}) {
    EXPECT_EQ(settings_->Get("print", key), value) << key;
  }
  EXPECT_EQ(thread_->TextLift(), 5);
  EXPECT_EQ(thread_->OverlayText(), "");
}

// Neither "abc" nor "up" converts to a number. Construction has to survive both, store the
// fallbacks and leave the old value readable in the log.
TEST_F(PrintRig, HandEditedKeyIsRepairedAndTheThreadBuilt) {
  print_section_ = "[print]\r\ntext_red=abc\r\ntext_up=up\r\n";
  SetUp();
  Build();
  EXPECT_EQ(settings_->Get("print", "text_red"), "255");
  EXPECT_EQ(settings_->Get("print", "text_up"), "5");
  EXPECT_EQ(thread_->TextLift(), 5);
  EXPECT_THAT(root_.LogText(), HasSubstr("text_red \"abc\" is no number"));
}

TEST_F(PrintRig, ThreeFramesGiveThreeLandscapePagesInQueueOrder) {
  const std::vector<Rgb8> colours{{0, 0, 255}, {0, 200, 0}, {255, 255, 0}};
  // All frames are queued before the thread starts, so it finds them together. File i is later
  // compared with colour i, which is how the order is proved.
  for (const Rgb8& colour : colours) queue_.Push(Frame(SolidJpeg(640, 480, colour)));
  Start();
  ASSERT_TRUE(AwaitPrints(3));
  const auto files = Prints();
  ASSERT_EQ(files.size(), 3u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PdfInfo info = ReadPdfInfo(files[i]);
    EXPECT_EQ(info.title, "SnapShot");
    EXPECT_EQ(info.pages, 1);
    EXPECT_GT(info.width_points, info.height_points);
    const QImage page = RasterisePdf(files[i], 40);
    ASSERT_FALSE(page.isNull());
    const QColor centre = page.pixel(page.width() / 2, page.height() / 2);
    EXPECT_NEAR(centre.red(), colours[i].r, 12) << i;
    EXPECT_NEAR(centre.green(), colours[i].g, 12) << i;
    EXPECT_NEAR(centre.blue(), colours[i].b, 12) << i;
    // The date line starts 40 of 640 picture pixels in, on a page that the picture fills in height.
    bool red = false;
    const int scale = page.height();
    // The 4:3 picture is as high as the page, so this is the empty margin on its left. On a page
    // of 680 by 480 pixels it is (680 - 640) / 2 = 20, and the search covers columns 60 to 219 and
    // rows 20 to 49.
    const int left = (page.width() - scale * 4 / 3) / 2;
    for (int y = scale * 20 / 480; y < scale * 50 / 480 && !red; ++y) {
      for (int x = left + scale * 40 / 480; x < left + scale * 200 / 480 && !red; ++x) {
        const QColor c = page.pixel(x, y);
        red = c.red() > 180 && c.green() < 90 && c.blue() < 90;
      }
    }
    // Red on the red picture is no date line to see.
    if (colours[i].g > 0) {
      EXPECT_TRUE(red) << "no date line on page " << i;
    }
  }
  // A PDF can appear while its frame is still held by the thread, so the thread is destroyed
  // before the pool's buffers are counted.
  thread_.reset();
  EXPECT_EQ(KdStream::GetPoolInfo().used_buffers, 0);
}

TEST_F(PrintRig, CorruptFrameIsDroppedNotPrinted) {
  std::vector<std::uint8_t> corrupt = SolidJpeg(640, 480, {0, 0, 0});
  // Forty bytes cut the JPEG off long before its picture data ends, so the stream is not empty and
  // the failure has to come from the decoder.
  corrupt.resize(40);
  queue_.Push(Frame(SolidJpeg(640, 480, {0, 0, 255})));
  queue_.Push(Frame(corrupt));
  queue_.Push(Frame(SolidJpeg(640, 480, {0, 200, 0})));
  Start();
  ASSERT_TRUE(AwaitPrints(2));
  ASSERT_TRUE(Eventually([&] { return queue_.Empty(); }));
  // Waiting for the thread to end means that no late print can change the count and nobody is
  // writing the snapshot while it is read.
  thread_->Terminate();
  thread_->WaitFor();
  EXPECT_EQ(Prints().size(), 2u);
  const auto lines = Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("[ThreadPrint] decode failed: "); }),
            1);
  const auto last = Snapshot();
  // Row 240, column 320 is the centre of the 640 by 480 picture. Green there shows that the frame
  // after the corrupt one was the last to be saved.
  const std::uint8_t* centre = last->ScanLine(240) + 3 * 320;
  EXPECT_GT(centre[1], 180);
  EXPECT_LT(centre[0], 40);
}

TEST_F(PrintRig, BlockedSnapshotFileDropsTheFrameUntilFreed) {
  // A folder with something in it stands under the snapshot's name. A file cannot be renamed over
  // it, so saving fails until the folder is removed.
  std::filesystem::create_directories(root_.DataFolder() / "Snapshot.bmp" / "inside");
  queue_.Push(Frame(SolidJpeg(320, 240, {0, 0, 255})));
  Start();
  ASSERT_TRUE(Eventually([&] { return queue_.Empty(); }));
  std::vector<std::string> lines;
  // The queue is empty as soon as the frame is taken, before its failure is reported, so the line
  // needs a wait of its own.
  ASSERT_TRUE(Eventually([&] {
    for (auto& line : Lines()) lines.push_back(line);
    return !lines.empty();
  }));
  EXPECT_THAT(lines, ElementsAre("[ThreadPrint] Error saving bitmap to SnapShot.bmp"));
  EXPECT_TRUE(Prints().empty());
  std::filesystem::remove_all(root_.DataFolder() / "Snapshot.bmp");
  queue_.Push(Frame(SolidJpeg(320, 240, {0, 0, 255})));
  EXPECT_TRUE(AwaitPrints(1));
}

TEST_F(PrintRig, RefusedJobIsAPrintLineAndTheThreadGoesOn) {
  const std::filesystem::path file = pdfs_ / "not-a-folder";
  WriteBytes(file, "x");
  // An ordinary file is given as the print folder, so preparing the picture works and the print
  // job itself fails.
  printer_ = TPrinter::PdfFolder(file);
  queue_.Push(Frame(SolidJpeg(320, 240, {0, 0, 255})));
  Start();
  std::vector<std::string> lines;
  // The count is the total since the test began, because lines keeps what earlier calls collected.
  const auto collect = [&](std::size_t count) {
    return Eventually([&] {
      for (auto& line : Lines()) lines.push_back(line);
      return lines.size() >= count;
    });
  };
  ASSERT_TRUE(collect(1));
  EXPECT_THAT(lines[0], HasSubstr(file.string()));
  queue_.Push(Frame(SolidJpeg(320, 240, {0, 0, 255})));
  ASSERT_TRUE(collect(2));
  // The second failure has to give the same line again: a repeated error is neither swallowed nor
  // able to end the thread.
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_FALSE(thread_->IsTerminated());
}

// "Snapshot.bmp" in a data folder shared with its group (02770: other accounts may write there) and in one of
// this account's alone, a name planted in its place: the picture replaces it by a rename and is read back from
// its own file; the root-only file a link leads to keeps its bytes and mode, and nothing is made where a link to
// nothing leads.
TEST_F(PrintRig, APlantedSnapshotNameIsReplacedNeverWrittenThrough) {
  Build();
  const std::filesystem::path root = root_.Root().Folder();
  const std::filesystem::path data = root_.DataFolder();
  const std::filesystem::path secret = root_.Folder() / "secret";
  // Two folder modes with four kinds of planted name give eight rounds, all on the same built
  // thread.
  for (const mode_t mode : {02770, 0700}) {
    for (const Planted planted : {Planted::kLink, Planted::kDanglingLink, Planted::kHardLink, Planted::kFifo}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(planted)) + (mode == 02770 ? " shared" : " own"));
      for (const std::filesystem::path& folder : {root, root / "ProgramData", data}) {
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
      }
      // The round before left a regular file under this name; it has to go before the next name
      // can be planted.
      std::filesystem::remove(thread_->SnapshotFile());
      WriteBytes(secret, "root only");
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      PlantName(thread_->SnapshotFile(), planted, secret);
      EXPECT_TRUE(thread_->PreparePicture(Frame(SolidJpeg(320, 240, {0, 0, 255}))));
      // The status is taken without following links, so a link that was still in place would show
      // up as a link even if it led to a regular file.
      EXPECT_EQ(std::filesystem::symlink_status(thread_->SnapshotFile()).type(), std::filesystem::file_type::regular);
      EXPECT_EQ(Snapshot()->Width(), 320);
      EXPECT_EQ(ReadBytes(secret), "root only");
      EXPECT_EQ(std::filesystem::status(secret).permissions(), std::filesystem::perms(0600));
      EXPECT_FALSE(std::filesystem::exists(root_.Folder() / "secret.missing"));
    }
  }
}

// A data folder, or a print folder below the root, of another account is never written into: the frame is
// dropped with its print line, and the log names the file and the refused folder with its owner.
TEST_F(PrintRig, ARefusedDataOrPrintFolderIsNeverWrittenInto) {
  const passwd* nobody = ::getpwnam("nobody");
  // Giving a folder to another account takes root, so the test is skipped for ordinary users.
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "another account's folder needs root and \"nobody\"";
  const std::string owner = "of uid " + std::to_string(nobody->pw_uid);
  const std::filesystem::path prints = root_.Root().Folder() / "prints";
  std::filesystem::create_directory(prints);
  ASSERT_EQ(::chown(prints.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  printer_ = TPrinter::PdfFolder(prints, root_.Root().Folder());
  Build();
  queue_.Push(Frame(SolidJpeg(320, 240, {0, 0, 255})));
  thread_->Activate();
  std::vector<std::string> lines;
  ASSERT_TRUE(Eventually([&] {
    for (auto& line : Lines()) lines.push_back(line);
    return !lines.empty();
  }));
  EXPECT_THAT(lines[0], HasSubstr("the file " + (prints / "SnapShot-").string()));
  EXPECT_THAT(lines[0], HasSubstr("its folder prints " + owner));
  EXPECT_THAT(root_.LogText(), HasSubstr("[ThreadPrint] " + lines[0]));
  EXPECT_TRUE(std::filesystem::is_empty(prints));

  // The data folder now changes owner too, so the next frame already fails at the snapshot and
  // never reaches the printer.
  ASSERT_EQ(::chown(root_.DataFolder().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // The first frame left a snapshot here. Removing it lets the last check show that the refused
  // save created nothing.
  std::filesystem::remove(thread_->SnapshotFile());
  lines.clear();
  queue_.Push(Frame(SolidJpeg(320, 240, {0, 0, 255})));
  ASSERT_TRUE(Eventually([&] {
    for (auto& line : Lines()) lines.push_back(line);
    return !lines.empty();
  }));
  EXPECT_THAT(lines, ElementsAre("[ThreadPrint] Error saving bitmap to SnapShot.bmp"));
  // The mailbox line is general, and the log carries the path and owner. The thread logs this
  // refusal before it sends the mailbox line, so the wait above covers both.
  EXPECT_THAT(root_.LogText(), HasSubstr("[ThreadPrint] the file " + thread_->SnapshotFile().string() +
                                         " is refused: its folder ProgramData/Video Application " + owner));
  EXPECT_FALSE(std::filesystem::exists(thread_->SnapshotFile()));
}

TEST_F(PrintRig, StopDuringAJobFinishesItAndLeavesTheRestQueued) {
  for (int i = 0; i < 4; ++i) queue_.Push(Frame(SolidJpeg(320, 240, {0, 0, 255})));
  Build();
  // The hook stops the thread from inside its first job. It is set before Activate, otherwise that
  // job could start without it.
  printer_->SetJobStartHookForTesting([this] { thread_->Terminate(); });
  thread_->Activate();
  thread_->WaitFor();
  EXPECT_EQ(Prints().size(), 1u);
  // The stop is noticed only before the next frame is taken, so of four frames one is printed and
  // three stay.
  EXPECT_EQ(queue_.Size(), 3u);
  thread_.reset();
  EXPECT_THAT(root_.LogText(), HasSubstr("[ThreadPrint] 3 frames not printed"));
  while (!queue_.Empty()) queue_.Pop();
  // The thread leaves unprinted frames in the queue, so the test empties it before expecting all
  // pooled buffers back.
  EXPECT_EQ(KdStream::GetPoolInfo().used_buffers, 0);
}

}  // namespace
}  // namespace kd
