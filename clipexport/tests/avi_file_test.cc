/*
 * Checks that an export run writes, byte for byte, the clip that a plain loop over the same frames
 * writes. A test case records its frames into a minute of the test archive and runs the exporter
 * over that minute; ReferenceClip then passes the same frames straight to the movie output calls,
 * and the two files are compared. The choices given to the exporter and the ReferenceChoice of a
 * case must describe the same clip, or the comparison means nothing.
 */
#include "clipexport/avi_file.h"

#include <gtest/gtest.h>

#include "adapters/avifile/tests/clip_check.h"
#include "clipexport/tests/clip_fixture.h"
#include "foundation/gdi_objects.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "settings/archive_index/tests/archive_test_root.h"
#include "testing/child_process.h"

namespace kd::clip_test {
namespace {

namespace fs = std::filesystem;

struct ReferenceChoice {
  FourCC fourcc;
  int scale;
  bool stamp;
  std::uint32_t frames;  // processed frames taken, bad ones included
};

// The clip made one frame at a time straight through the output layer: each frame decoded, fitted to the
// first one's size, stamped and appended before the next is read.
std::vector<std::uint8_t> ReferenceClip(const fs::path& file, const std::vector<RecordedFrame>& frames,
                                        const QDateTime& minute, const ReferenceChoice& choice) {
  auto output = MovieOutputOpen(file, 40);
  ImcodecImport codec;
  WinBitmap frame;
  WinBitmap scaled(nullptr, 1, 1, 24);
  const PainterFont font("Arial", 50, 400, 30);
  TRect clip{};
  bool first = true;
  // A frame that fails to decode still uses up a turn here, as it does in the exporter's processed
  // count. The 99 in the cases is more than any of them records, so it takes the whole minute.
  for (std::uint32_t i = 0; i < std::min<std::size_t>(choice.frames, frames.size()); ++i) {
    GMemoryStream stream(static_cast<std::uint32_t>(frames[i].bytes.size()));
    stream.Write(reinterpret_cast<const char*>(frames[i].bytes.data()), stream.GetSize());
    stream.SetPosition(0);
    try {
      codec.Decompress(stream, &frame, choice.scale, 1, 1, 0);
    } catch (const EIMCODEC&) {
      // `first` stays true past a bad frame, so the first frame that decodes sets the clip's size
      // and compression.
      continue;
    }
    if (first) clip = TRect{0, 0, frame.Width(), frame.Height()};
    WinBitmap* picture = &frame;
    // A frame of the right size is redrawn too when it is not 24 bits deep, because the
    // compression was set from the first picture and later ones must match it.
    if (frame.Width() != clip.Width() || frame.Height() != clip.Height() || frame.BitsPerPixel() != 24) {
      scaled.SetSize(clip.Width(), clip.Height());
      scaled.StretchDraw(frame, clip, kStretchHalftone);
      picture = &scaled;
    }
    if (choice.stamp) picture->TextOut(0, 0, StampText(minute.addSecs(frames[i].second), QLocale::c()), font, 255);
    const PixelSurface& surface = picture->MemoryDc().Surface();
    if (first) {
      EXPECT_EQ(MovieOutputSetCompression(output.get(), surface, choice.fourcc, nullptr), kMovieDone);
    }
    first = false;
    EXPECT_EQ(MovieOutputAppend(output.get(), surface), kMovieDone);
  }
  EXPECT_EQ(MovieOutputClose(std::move(output)), kMovieDone);
  return ::kd::testing::ReadFile(file);
}

std::vector<RecordedFrame> Marked(int count, int width, int height) {
  std::vector<RecordedFrame> frames;
  for (int s = 0; s < count; ++s) frames.push_back({s, 0, MarkedJpeg(width, height, s)});
  return frames;
}

class ClipBytesTest : public ClipTest {};

TEST_F(ClipBytesTest, TheRunWritesTheSameBytesAsOneFrameAtATime) {
  // Eight frames of which seven can be decoded: number 2 is larger than the first, 3 is grey, 4 is
  // no JPEG at all and 6 is smaller.
  std::vector<RecordedFrame> mixed = Marked(8, 160, 120);
  mixed[2].bytes = MarkedJpeg(320, 240, 2);
  mixed[3].bytes = MarkedJpeg(160, 120, 3, true);
  mixed[4].bytes.assign(5000, 0x5A);
  mixed[6].bytes = MarkedJpeg(96, 64, 6);
  struct Case {
    const char* name;
    std::vector<RecordedFrame> frames;
    CodecChoice codec;
    ReferenceChoice choice;
  };
  const Case cases[] = {
      {"uncompressed, stamped", Marked(7, 320, 240), CodecChoice::kCodecsList, {kFourCCUncompressed, 1, true, 99}},
      {"uncompressed, plain", Marked(5, 200, 150), CodecChoice::kCodecsList, {kFourCCUncompressed, 1, false, 99}},
      {"other sizes, grey and a bad frame", mixed, CodecChoice::kCodecsList, {kFourCCUncompressed, 1, true, 99}},
      {"stopped after the fourth frame",
       Marked(9, 160, 120),
       CodecChoice::kCodecsList,
       {kFourCCUncompressed, 1, true, 4}},
      {"MSVC at half size", Marked(6, 320, 240), CodecChoice::kMsvc, {kFourCCMsvc, 2, true, 99}},
      {"MJPG with other sizes", mixed, CodecChoice::kCodecsList, {kFourCCMjpg, 1, true, 99}},
  };
  // Each case gets a minute of its own, so its range finds none of the frames of the cases before
  // it.
  int minute = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordMinute(minute, c.frames);
    window_.compressor = c.choice.fourcc;
    exporter_->SetStamp(c.choice.stamp);
    // With 99 the count is never reached and the run goes to its end; with 4 it stops after the
    // fourth of nine frames, where the reference loop stops as well.
    exporter_->SetFrameHook([&](std::uint32_t processed) {
      if (processed == c.choice.frames) exporter_->Stop();
    });
    auto choices = Choices(At(minute, 0), At(minute, 59));
    choices.codec = c.codec;
    choices.scale = c.choice.scale;
    exporter_->Run(choices);
    const auto taken = std::min<std::size_t>(c.choice.frames, c.frames.size());
    EXPECT_EQ(window_.LastStatus(), (StatusText{"Processed frames", ": " + std::to_string(taken)}));
    const auto written = ::kd::testing::ReadFile(Clip());
    const auto expected = ReferenceClip(folder_ / "reference.avi", c.frames, At(minute, 0), c.choice);
    // The sizes are compared apart so that a failure prints two numbers; the contents go through
    // EXPECT_TRUE, which does not dump both files.
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
    ++minute;
  }
}

}  // namespace
}  // namespace kd::clip_test
