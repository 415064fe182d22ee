/*
 * Runs the analyzer on photo frames and checks the file it leaves on disk, its log and its
 * messages. The tests build a PhotoRig, push frames through it and look at the single path that
 * camera 3 and the frame's fixed time lead to. Photos that decode are judged by counting red
 * pixels in bands of rows, frames of plain text byte for byte. The photo folder has to be in the
 * settings before the analyzer is built, which PhotoRig sees to.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "adapters/paint/tests/gui_application.h"
#include "client/motion/analyzer.h"
#include "client/motion/tests/analyzer_rig.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

using testing::AnalyzerRig;
using ::testing::HasSubstr;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A grey textured scene as the camera would send it, JPEG-encoded.
KdStream GreyScene() {
  // All three channels get the same level between 100 and 119, so the scene itself stays below the
  // red level of 170 that CountRed asks for.
  WinBitmap scene(nullptr, kWidth, kHeight, 24);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int b = 0; b < 3; ++b) scene.ScanLine(y)[x * 3 + b] = static_cast<std::uint8_t>(testing::Texture(x, y));
  GMemoryStream jpeg;
  ImcodecImport codec;
  codec.Compress(scene, jpeg, 90, 1);
  KdStream stream(static_cast<int>(jpeg.GetSize()));
  stream.GetStream()->Write(jpeg.GetBuffer(), jpeg.GetSize());
  return stream;
}

KdStream Bytes(const std::string& text) {
  KdStream stream(static_cast<int>(text.size()));
  stream.GetStream()->Write(text.data(), static_cast<std::uint32_t>(text.size()));
  return stream;
}

LCommonInfo Photo(KdStream stream) {
  LCommonInfo frame;
  frame.camera = 3;
  frame.flags = kFramePhoto;
  // Expected spells this time out as 2007-12-20/14-03-05.120.jpg under cam3, so the two must
  // change together.
  frame.time = DateTime::Encode(2007, 12, 20, 14, 3, 5, 120);
  // The bitmap is left unset, so the stamp can only be drawn after decoding these bytes.
  frame.stream = std::move(stream);
  return frame;
}

// Red pixels per band of rows: the stamp's, the description's and the rest of the picture.
struct RedRows {
  int stamp = 0;
  int description = 0;
  int rest = 0;
};

// Decodes the saved photo and sorts its red pixels by row: 0 to 34 are the stamp, 35 to 69 the
// description, 70 and further down the rest.
RedRows CountRed(const std::filesystem::path& file) {
  const std::string bytes = ReadFile(file);
  GMemoryStream jpeg;
  jpeg.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  jpeg.SetPosition(0);
  WinBitmap picture;
  ImcodecImport codec;
  codec.Decompress(jpeg, &picture, 1, 1, 1, 0);
  EXPECT_EQ(picture.Width(), kWidth);
  RedRows red;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x) {
      const std::uint8_t* p = row + x * 3;  // blue, green, red
      // JPEG shifts colours a little, so the limits are wide: blue 40, green 40, red 200 counts,
      // while grey 119 fails on red.
      if (p[2] < 170 || p[1] > 90 || p[0] > 90) continue;
      (y < 35 ? red.stamp : y < 70 ? red.description : red.rest)++;
    }
  }
  return red;
}

class PhotoRig {
 public:
  explicit PhotoRig(const std::string& description) : rig_(Ini(description)) {
    // The photo folder lies in the rig's own root, given without a trailing separator.
    rig_.Settings().PutCommon(cpPHOTO_FOLDER, (rig_.Folder() / "Photos").string(), true);
    rig_.Build();
  }

  // An empty description adds no section, so the key is absent rather than blank.
  static std::string Ini(const std::string& description) {
    return description.empty() ? "" : "[camera3]\r\ndescription=" + description + "\r\n";
  }

  std::filesystem::path Expected() const { return rig_.Folder() / "Photos/cam3/2007-12-20/14-03-05.120.jpg"; }

  AnalyzerRig rig_;
};

using AnalyzerPhoto = GuiTest;

TEST_F(AnalyzerPhoto, StampsTimeAndDescriptionInRedAndMakesTheFolders) {
  struct Case {
    std::string description;
    bool description_drawn;
  };
  for (const Case& c : {Case{"Gate", true}, Case{"", false}}) {
    PhotoRig photo(c.description);
    photo.rig_.Run(Photo(GreyScene()));
    ASSERT_TRUE(std::filesystem::is_regular_file(photo.Expected())) << c.description;
    const RedRows red = CountRed(photo.Expected());
    EXPECT_GT(red.stamp, 100) << "the time stamp at the top left";
    if (c.description_drawn) {
      EXPECT_GT(red.description, 100) << "the description 35 pixels lower";
    } else {
      EXPECT_EQ(red.description, 0);
    }
    EXPECT_EQ(red.rest, 0) << "nothing else is red";
    EXPECT_TRUE(photo.rig_.Recorded('E').empty()) << "a photo is not recorded";
    // Comparing the whole list of print lines proves there is exactly one, not just that the right
    // one is among them.
    std::vector<std::string> lines;
    for (const Event& sent : photo.rig_.SentEvents()) {
      if (sent.GetName() == "print") lines.push_back(sent.Get("message"));
    }
    EXPECT_EQ(lines, std::vector<std::string>{"Photo saved: " + photo.Expected().string()})
        << "the message list confirms the photo";
  }
}

TEST_F(AnalyzerPhoto, FrameThatDoesNotDecodeIsKeptAsItCameAndLogged) {
  PhotoRig photo("Gate");
  photo.rig_.Run(Photo(Bytes("not a jpeg")));
  EXPECT_EQ(ReadFile(photo.Expected()), "not a jpeg");
  EXPECT_THAT(photo.rig_.LogText(), HasSubstr("kept unstamped"));
}

TEST_F(AnalyzerPhoto, LaterPhotoOfTheSameMillisecondReplacesTheEarlier) {
  PhotoRig photo("Gate");
  photo.rig_.Run(Photo(GreyScene()));
  // This text cannot be decoded and is stored unchanged, which tells it from the first photo.
  photo.rig_.Run(Photo(Bytes("the later one")));
  EXPECT_EQ(ReadFile(photo.Expected()), "the later one");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(photo.Expected().parent_path()))
    ++files;
  // A single entry shows that no renamed or temporary file was left beside the photo.
  EXPECT_EQ(files, 1);
}

// A folder that cannot be made is one log line naming the photo and why, however many photos meet it.
TEST_F(AnalyzerPhoto, FolderThatCannotBeMadeIsLoggedOnceAndTheThreadGoesOn) {
  PhotoRig photo("Gate");
  // The temporary stream closes at the end of this statement, so a regular file already holds the
  // folder's name when the first photo arrives.
  std::ofstream(photo.rig_.Folder() / "Photos") << "a file where the folder should be";
  photo.rig_.Run(Photo(GreyScene()));
  photo.rig_.Run(Photo(GreyScene()));
  const std::string said = "[Analyzer] the file " + photo.Expected().string() + " is refused: Not a directory";
  const std::string log = photo.rig_.LogText();
  EXPECT_THAT(log, HasSubstr(said));
  // Equal first and last positions mean one occurrence; the check above rules out that both are
  // npos.
  EXPECT_EQ(log.find("is refused"), log.rfind("is refused")) << log;
  for (const Event& sent : photo.rig_.SentEvents()) EXPECT_NE(sent.GetName(), "print") << "no photo, no confirmation";
  photo.rig_.Run(photo.rig_.Frame(1, kFrameForRecording));
  EXPECT_EQ(photo.rig_.Recorded('D').size(), 1U);
}

}  // namespace
}  // namespace kd
