#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "adapters/paint/tests/gui_application.h"
#include "client/motion/analyzer.h"
#include "client/motion/tests/analyzer_rig.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"

namespace kd {
namespace {

using testing::AnalyzerRig;

// A standard camera's frame as the decoders hand it on: its access unit's bytes, the stretch, and a decoded
// picture only where motion or a photo wanted one.
LCommonInfo CodedAnalysisFrame(AnalyzerRig& rig, int camera, const std::shared_ptr<const StreamStretch>& stretch,
                               bool key, bool substream, int bx, bool with_picture) {
  LCommonInfo frame = rig.Frame(camera, substream ? 0 : kFrameForRecording, AnalyzerRig::Block(bx), testing::kFull);
  const std::string unit = std::string("\x00\x00\x00\x01", 4) + " unit " + std::to_string(frame.time.Value());
  frame.stream = KdStream(static_cast<int>(unit.size()));
  frame.stream.GetStream()->Write(unit.data(), static_cast<std::uint32_t>(unit.size()));
  frame.coded.stretch = stretch;
  frame.coded.key = key;
  frame.coded.substream = substream;
  if (!with_picture) frame.bitmap.Release();
  return frame;
}

std::string CodedBytes(const LoaderInfo& frame) {
  const GMemoryStream& stream = *frame.stream.GetStream()->GetStream();
  return {stream.GetBuffer(), stream.GetSize()};
}

std::shared_ptr<const StreamStretch> H264Stretch() {
  auto stretch = std::make_shared<StreamStretch>();
  stretch->width = 320;
  stretch->height = 240;
  return stretch;
}

// Main-stream frames go to the recorder with their stretch, key flag and bytes; a sub-stream frame never does;
// neither goes into the stores of latest pictures, whose readers take their bytes for JPEG.
TEST(AnalyzerCoded, MainStreamFramesAreRecordedAsTheyCameTheSubstreamNever) {
  AnalyzerRig rig;
  rig.Build();
  const auto stretch = H264Stretch();
  std::vector<LCommonInfo> sent;
  for (int i = 0; i < 6; ++i) {
    sent.push_back(CodedAnalysisFrame(rig, 1, stretch, i % 3 == 0, false, 40, false));
    rig.Run(sent.back());
    rig.Run(CodedAnalysisFrame(rig, 1, stretch, i % 3 == 0, true, 40, true));
  }
  const std::vector<LoaderInfo> recorded = rig.Recorded('D');
  ASSERT_EQ(recorded.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_FALSE(recorded[i].coded.substream);
    EXPECT_EQ(recorded[i].coded.stretch, stretch);
    EXPECT_EQ(recorded[i].coded.key, sent[i].coded.key);
    EXPECT_EQ(CodedBytes(recorded[i]), CodedBytes(sent[i]));
  }
  EXPECT_EQ(rig.latest[0]->GetTime(1).Value(), 0.0);
}

// A main-stream frame left out of a full recording queue breaks those after it: they are left out too, counted, up to
// the next key frame, so that every frame recorded decodes; the key frame and those after it are recorded again.
TEST(AnalyzerCoded, AFrameLeftOutOfAFullQueueLeavesOutTheRestOfItsGroup) {
  AnalyzerRig rig;
  rig.Build();
  const auto stretch = H264Stretch();
  for (std::size_t i = 0; i < Analyzer::kRecordingLimit; ++i) {
    rig.Run(CodedAnalysisFrame(rig, 1, stretch, i == 0, false, 40, false));
  }
  rig.Run(CodedAnalysisFrame(rig, 1, stretch, false, false, 40, false));  // the queue is full
  EXPECT_EQ(rig.Recorded('D').size(), Analyzer::kRecordingLimit) << "the queue drained";
  std::vector<LCommonInfo> sent;
  for (int i = 0; i < 6; ++i) {
    sent.push_back(CodedAnalysisFrame(rig, 1, stretch, i == 3, false, 40, false));
    rig.Run(sent.back());
  }
  const std::vector<LoaderInfo> recorded = rig.Recorded('D');
  ASSERT_EQ(recorded.size(), 3u) << "the frames after the one left out, up to the key frame, are left out";
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(CodedBytes(recorded[i]), CodedBytes(sent[i + 3]));
  }
  EXPECT_TRUE(recorded.front().coded.key);
  EXPECT_THAT(rig.LogText(), ::testing::HasSubstr("recording queue of drive D full, 1 frame(s) dropped"));
}

// Record on motion: motion is measured on the pictures the decoders gave (here the sub-stream's), and the
// main-stream frames between two measures share the last one's finding. The recording starts at the key frame
// before the motion (its pre-roll, not marked as moving), so that every recorded frame decodes.
TEST(AnalyzerCoded, MotionOnDecodedPicturesRecordsFromTheKeyFrameBeforeIt) {
  AnalyzerRig rig("[camera1]\r\nsave_mode=2\r\n");
  rig.Build();
  const auto stretch = H264Stretch();
  const auto main_frame = [&](bool key) { return CodedAnalysisFrame(rig, 1, stretch, key, false, 40, false); };
  rig.Run(CodedAnalysisFrame(rig, 1, stretch, true, true, 40, true));
  rig.Run(main_frame(true));
  rig.Run(CodedAnalysisFrame(rig, 1, stretch, false, true, 40, true));
  rig.Run(main_frame(false));
  EXPECT_TRUE(rig.Recorded('D').empty()) << "still: nothing recorded in save mode 2";
  rig.Run(CodedAnalysisFrame(rig, 1, stretch, false, true, 200, true));
  rig.Run(main_frame(false));
  rig.Run(main_frame(false));
  const std::vector<LoaderInfo> recorded = rig.Recorded('D');
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_TRUE(recorded[0].coded.key);
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ((recorded[i].flags & kFrameMotion) != 0, i >= 2) << i;
    EXPECT_FALSE(recorded[i].coded.substream);
    if (i > 0) {
      EXPECT_FALSE(recorded[i].coded.key) << i;
    }
  }
  EXPECT_EQ(rig.Sent(), std::vector<std::string>{"motion 1"});
}

// The pre-roll is bounded in frames and in bytes: a group that fits goes whole before the first moving frame; one
// frame more and the recording starts at the next key frame instead, which is said once per camera.
TEST(AnalyzerCoded, APreRollPastItsBoundStartsAtTheNextKeyFrame) {
  struct Case {
    std::size_t unit_bytes;
    std::size_t fitting;  // frames of the group the pre-roll holds
  };
  const std::size_t small = 64;
  const std::size_t large = 64 * 1024;
  for (const Case c : {Case{small, Analyzer::kPreRollFrames}, Case{large, Analyzer::kPreRollBytes / large}}) {
    for (const std::size_t held : {c.fitting, c.fitting + 1}) {
      AnalyzerRig rig("[camera1]\r\nsave_mode=2\r\n");
      rig.Build();
      const auto stretch = H264Stretch();
      // Without a picture (none is measured on the main stream here), so the long groups go fast.
      const auto main_frame = [&](bool key) {
        LCommonInfo frame;
        frame.camera = 1;
        frame.flags = kFrameForRecording;
        frame.regime = testing::kFull;
        frame.time = DateTime::FromWallTime(rig.Clock().WallNow());
        rig.Clock().Advance(Clock::Ticks{40});
        frame.coded.stretch = stretch;
        frame.coded.key = key;
        const std::string unit(c.unit_bytes, key ? 'k' : 'p');
        frame.stream = KdStream(static_cast<int>(unit.size()));
        frame.stream.GetStream()->Write(unit.data(), static_cast<std::uint32_t>(unit.size()));
        return frame;
      };
      rig.Run(CodedAnalysisFrame(rig, 1, stretch, true, true, 40, true));
      for (std::size_t i = 0; i < held; ++i) rig.Run(main_frame(i == 0));
      rig.Run(CodedAnalysisFrame(rig, 1, stretch, false, true, 200, true));
      rig.Run(main_frame(false));
      const std::vector<LoaderInfo> recorded = rig.Recorded('D');
      const std::string what = std::to_string(c.unit_bytes) + " bytes, " + std::to_string(held) + " held";
      if (held == c.fitting) {
        ASSERT_EQ(recorded.size(), held + 1) << what;
        EXPECT_TRUE(recorded.front().coded.key) << what;
        continue;
      }
      EXPECT_TRUE(recorded.empty()) << what;
      // Motion goes on: the next key frame starts the recording; a second long group is not said again.
      rig.Run(main_frame(true));
      rig.Run(main_frame(false));
      const std::vector<LoaderInfo> resumed = rig.Recorded('D');
      ASSERT_EQ(resumed.size(), 2u) << what;
      EXPECT_TRUE(resumed.front().coded.key) << what;
      rig.Run(CodedAnalysisFrame(rig, 1, stretch, false, true, 200, true));
      for (std::size_t i = 0; i < held; ++i) rig.Run(main_frame(i == 0));
      EXPECT_TRUE(rig.Recorded('D').empty()) << what;
      const std::string log = rig.LogText();
      const std::string line = "camera 1: key frames further apart than the pre-roll holds";
      const std::size_t first = log.find(line);
      EXPECT_NE(first, std::string::npos) << log;
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    }
  }
}

using AnalyzerCodedPhoto = GuiTest;

// A photo of a standard camera is its decoded picture, stamped and encoded as JPEG; the frame itself is still
// recorded, as every frame of the stream must be.
TEST_F(AnalyzerCodedPhoto, IsTheDecodedPictureAsJpegAndTheFrameIsRecorded) {
  AnalyzerRig rig("[camera3]\r\ndescription=Gate\r\n");
  rig.Settings().PutCommon(cpPHOTO_FOLDER, (rig.Folder() / "Photos").string(), true);
  rig.Build();
  LCommonInfo frame = CodedAnalysisFrame(rig, 3, H264Stretch(), true, false, 40, true);
  frame.flags |= kFramePhoto;
  frame.time = DateTime::Encode(2007, 12, 20, 14, 3, 5, 120);
  rig.Run(frame);
  const std::filesystem::path file = rig.Folder() / "Photos/cam3/2007-12-20/14-03-05.120.jpg";
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  GMemoryStream jpeg;
  jpeg.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  jpeg.SetPosition(0);
  WinBitmap picture;
  ImcodecImport codec;
  codec.Decompress(jpeg, &picture, 1, 1, 1, 0);
  ASSERT_EQ(picture.Width(), 320);
  ASSERT_EQ(picture.Height(), 240);
  // The stamp is red at the top left; the block of the decoded picture is bright below it.
  int red = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x) {
      const std::uint8_t* p = picture.ScanLine(y) + x * 3;
      red += p[2] > 170 && p[1] < 90 && p[0] < 90 ? 1 : 0;
    }
  EXPECT_GT(red, 50);
  EXPECT_GT(picture.ScanLine(80)[60 * 3 + 1], 200);
  const std::vector<LoaderInfo> recorded = rig.Recorded('E');
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_TRUE(recorded[0].IsCoded());
}

// Printing a standard camera's photo prints its decoded picture: the print thread gets it as a JPEG frame of the
// picture's own size, without the photo's stamp (the print thread puts its own on), at the frame's time; a photo
// without printing queues nothing.
TEST_F(AnalyzerCodedPhoto, AskedWithPrintingQueuesTheDecodedPictureUnstampedForThePrintThread) {
  AnalyzerRig rig("[camera3]\r\ndescription=Gate\r\n");
  rig.Settings().PutCommon(cpPHOTO_FOLDER, (rig.Folder() / "Photos").string(), true);
  rig.Build();
  PrintQueue print;
  rig.Thread().SetPrintQueue(&print);
  LCommonInfo photo = CodedAnalysisFrame(rig, 3, H264Stretch(), true, false, 40, true);
  photo.flags |= kFramePhoto;
  rig.Run(photo);
  EXPECT_TRUE(print.Empty());
  LCommonInfo printed_photo = CodedAnalysisFrame(rig, 3, H264Stretch(), false, false, 40, true);
  printed_photo.flags |= kFramePhoto | kFramePrint;
  printed_photo.time = DateTime::Encode(2007, 12, 20, 14, 3, 6, 200);
  rig.Run(printed_photo);
  ASSERT_EQ(print.Size(), 1u);
  const LoaderInfo printed = print.Pop();
  EXPECT_FALSE(printed.IsCoded());
  EXPECT_EQ(printed.camera, 3);
  EXPECT_EQ(printed.time.Value(), printed_photo.time.Value());
  GMemoryStream jpeg;
  const GMemoryStream& bytes = *printed.stream.GetStream()->GetStream();
  jpeg.Write(bytes.GetBuffer(), bytes.GetSize());
  jpeg.SetPosition(0);
  WinBitmap picture;
  ImcodecImport codec;
  codec.Decompress(jpeg, &picture, 1, 1, 1, 0);
  ASSERT_EQ(picture.Width(), 320);
  ASSERT_EQ(picture.Height(), 240);
  int red = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x) {
      const std::uint8_t* p = picture.ScanLine(y) + x * 3;
      red += p[2] > 170 && p[1] < 90 && p[0] < 90 ? 1 : 0;
    }
  EXPECT_EQ(red, 0) << "no photo stamp on the printed picture";
  EXPECT_GT(picture.ScanLine(80)[60 * 3 + 1], 200) << "the decoded picture's bright block";
  // The photo itself is written stamped as before, and both frames are recorded.
  EXPECT_TRUE(std::filesystem::is_regular_file(rig.Folder() / "Photos/cam3/2007-12-20/14-03-06.200.jpg"));
  EXPECT_EQ(rig.Recorded('E').size(), 2u);
}

}  // namespace
}  // namespace kd
