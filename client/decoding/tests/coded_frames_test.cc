#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/media/media_types.h"
#include "adapters/media/stream_encoder.h"
#include "adapters/media/video_decoder.h"
#include "client/decoding/tests/decoder_rig.h"
#include "foundation/sanitizers.h"
#include "settings/archive_index/stream_format.h"
#include "settings/camera_types/camera_property.h"

#if KD_ADDRESS_SANITIZER
// libx265 keeps buffers of every encoder it opened until the process ends: its own, not this tree's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace kd::testing {
namespace {

constexpr int kCodedMainWidth = 320;
constexpr int kCodedMainHeight = 240;
constexpr int kCodedSubWidth = 160;
constexpr int kCodedSubHeight = 96;

// A bar that moves and a shade that changes with n: every picture differs from the one before.
std::vector<std::uint8_t> CodedMovingPicture(int width, int height, int n) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      const bool bar = (x - n * 8) % width >= 0 && (x - n * 8) % width < width / 4;
      p[0] = bar ? 240 : static_cast<std::uint8_t>(40 + n * 5);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x / 2);
    }
  return rgb;
}

// Access units of one stream as a camera sends them, with the stretch they belong to.
struct CodedRun {
  std::shared_ptr<const StreamStretch> stretch;
  std::vector<media::Frame> frames;
};

CodedRun EncodeCodedRun(media::Codec codec, int width, int height, int count, int key_interval, int first_picture = 0) {
  media::StreamEncoder::Options options;
  options.codec = codec;
  options.width = width;
  options.height = height;
  options.key_interval = key_interval;
  media::StreamEncoder encoder(options);
  CodedRun run;
  for (int n = 0; n < count; ++n)
    run.frames.push_back(encoder.Encode(CodedMovingPicture(width, height, first_picture + n)));
  auto stretch = std::make_shared<StreamStretch>();
  stretch->codec = codec == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264;
  stretch->width = static_cast<std::uint16_t>(width);
  stretch->height = static_cast<std::uint16_t>(height);
  stretch->parameter_sets = encoder.Format().parameter_sets;
  run.stretch = std::move(stretch);
  return run;
}

// The frame as a standard camera's loader queues it; `order` gives its time (1 ms apart, within the age limit).
LoaderInfo CodedLoaderFrame(DecoderRig& rig, const CodedRun& run, std::size_t index, bool substream, int order,
                            int camera = 1) {
  DecoderFrameSpec spec;
  spec.camera = camera;
  spec.regime = IMAGE_REGIME{1};
  spec.model = CAMERA_MODEL{3};
  spec.flags = substream ? 0 : kFrameForRecording;
  spec.age_ms = 500 - order;
  spec.sequence = order;
  LoaderInfo frame = rig.Frame(spec, run.frames[index].bytes);
  frame.coded.stretch = run.stretch;
  frame.coded.key = run.frames[index].key;
  frame.coded.substream = substream;
  return frame;
}

std::vector<std::uint8_t> CodedBytesOf(const LoaderInfo& frame) {
  const GMemoryStream& stream = *frame.stream.GetStream()->GetStream();
  return {reinterpret_cast<const std::uint8_t*>(stream.GetBuffer()),
          reinterpret_cast<const std::uint8_t*>(stream.GetBuffer()) + stream.GetSize()};
}

std::uint64_t CodedPictureSum(const LCommonInfo& record) {
  const WinBitmap& bitmap = *record.bitmap.GetBitmap();
  std::uint64_t sum = 0;
  for (int row = 0; row < bitmap.Height(); ++row)
    for (int x = 0; x < bitmap.Width() * 3; ++x) sum = sum * 31 + bitmap.ScanLine(row)[x];
  return sum;
}

std::string SubstreamIni(bool substream) {
  return std::string("[camera1]\r\nurl=rtsp://127.0.0.1:8554/main\r\nuser=\r\npassword=\r\ntransport=tcp\r\n") +
         "substream_url=" + (substream ? "rtsp://127.0.0.1:8554/sub" : "") + "\r\n";
}

void ShowCodedCamera(DecoderRig& rig, ThreadDecompress& decoder, int big_camera) {
  rig.Offer("kdm_idle", {{"value", "0"}});
  if (big_camera == 0) {
    rig.Offer("show_change", {{"regime", "all"}});
  } else {
    rig.Offer("show_change", {{"regime", "single"}, {"big_cam", std::to_string(big_camera)}});
  }
  decoder.Mailbox().ProcessEvents();
}

void CodedMotionOn(DecoderRig& rig, ThreadDecompress& decoder) {
  rig.Offer("kdm_set_camera_property", {{"property", std::to_string(cmSAVE_MODE)}, {"cam", "1"}, {"value", "1"}});
  decoder.Mailbox().ProcessEvents();
}

// What reached the queues, frame by frame: each frame is queued and stepped alone, so that no queue's room
// rule leaves anything out.
struct CodedReached {
  std::vector<LCommonInfo> display;
  std::vector<LCommonInfo> analysis;
};

CodedReached StepCodedFrames(DecoderRig& rig, ThreadDecompress& decoder, const std::vector<LoaderInfo>& frames) {
  CodedReached reached;
  for (const LoaderInfo& frame : frames) {
    rig.Queue(frame);
    while (rig.CameraQueueSize(frame.camera) > 0) decoder.Step();
    for (LCommonInfo& record : rig.DrainDisplay(frame.camera)) reached.display.push_back(std::move(record));
    for (LCommonInfo& record : rig.DrainAnalysis()) reached.analysis.push_back(std::move(record));
  }
  return reached;
}

class CodedFrames : public ::testing::TestWithParam<media::Codec> {};

// Several decoders on their own threads share the camera's frames: the recording side still gets every
// main-stream frame exactly as it came and in its order, and never a sub-stream frame; nothing is decoded for
// a camera that no one looks at and whose motion is off.
TEST_P(CodedFrames, ReachRecordingUnchangedInOrderAndUndecodedOffScreen) {
  DecoderRig rig(2, SubstreamIni(true));
  std::vector<DecoderRig::Decoder> decoders;
  for (int i = 0; i < 3; ++i) decoders.push_back(rig.MakeDecoder());
  rig.Offer("kdm_idle", {{"value", "0"}});
  rig.Offer("show_change", {{"regime", "single"}, {"big_cam", "2"}});
  for (auto& decoder : decoders) decoder->Activate();

  const CodedRun main = EncodeCodedRun(GetParam(), kCodedMainWidth, kCodedMainHeight, 60, 10);
  const CodedRun sub = EncodeCodedRun(GetParam(), kCodedSubWidth, kCodedSubHeight, 60, 10);
  std::vector<LCommonInfo> analysed;
  int order = 0;
  // One deadline for the whole run: decoders that stopped taking frames fail the test, never hang it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (std::size_t i = 0; i < main.frames.size(); ++i) {
    // As a loader does: at most 4 waiting.
    while (rig.CameraQueueSize(1) >= 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    rig.Queue(CodedLoaderFrame(rig, main, i, false, ++order));
    rig.Queue(CodedLoaderFrame(rig, sub, i, true, ++order));
    for (LCommonInfo& record : rig.DrainAnalysis()) analysed.push_back(std::move(record));
  }
  while (rig.CameraQueueSize(1) > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  decoders.clear();
  for (LCommonInfo& record : rig.DrainAnalysis()) analysed.push_back(std::move(record));

  ASSERT_EQ(analysed.size(), main.frames.size());
  for (std::size_t i = 0; i < analysed.size(); ++i) {
    SCOPED_TRACE(i);
    const LCommonInfo& record = analysed[i];
    EXPECT_EQ(record.sequence, static_cast<int>(2 * i + 1));
    EXPECT_FALSE(record.coded.substream);
    EXPECT_EQ(record.coded.stretch, main.stretch);
    EXPECT_EQ(record.coded.key, main.frames[i].key);
    EXPECT_TRUE(record.flags & kFrameForRecording);
    EXPECT_EQ(CodedBytesOf(record), main.frames[i].bytes);
    EXPECT_TRUE(record.bitmap.IsEmpty());
  }
  EXPECT_TRUE(rig.DrainDisplay(1).empty());
}

// Which stream a look decodes: the sub-stream for a grid cell where the camera has one, the main stream for
// a camera shown alone or without a sub-stream, none for a camera another one hides. Pictures on screen change.
// A grid cell's main-stream picture comes made at the half the cell shows (scale 2), never whole.
struct LookCase {
  const char* name;
  bool substream;
  int big_camera;   // 0: the grid
  int shown_width;  // 0: nothing shown
  int shown_height;
  int scale = 1;
};

class CodedLook : public ::testing::TestWithParam<LookCase> {};

TEST_P(CodedLook, DecodesTheStreamTheScreenShows) {
  const LookCase& c = GetParam();
  DecoderRig rig(2, SubstreamIni(c.substream));
  auto decoder = rig.MakeDecoder();
  ShowCodedCamera(rig, *decoder, c.big_camera);
  const CodedRun main = EncodeCodedRun(media::Codec::kH264, kCodedMainWidth, kCodedMainHeight, 12, 6);
  const CodedRun sub = EncodeCodedRun(media::Codec::kH264, kCodedSubWidth, kCodedSubHeight, 12, 6);
  std::vector<LoaderInfo> frames;
  int order = 0;
  for (std::size_t i = 0; i < main.frames.size(); ++i) {
    frames.push_back(CodedLoaderFrame(rig, main, i, false, ++order));
    if (c.substream) frames.push_back(CodedLoaderFrame(rig, sub, i, true, ++order));
  }
  const CodedReached reached = StepCodedFrames(rig, *decoder, frames);

  if (c.shown_width == 0) {
    EXPECT_TRUE(reached.display.empty());
  } else {
    ASSERT_EQ(reached.display.size(), main.frames.size());
    for (std::size_t i = 0; i < reached.display.size(); ++i) {
      const LCommonInfo& record = reached.display[i];
      ASSERT_FALSE(record.bitmap.IsEmpty());
      EXPECT_EQ(record.bitmap.GetScale(), c.scale);
      EXPECT_EQ(record.bitmap.GetBitmap()->Width() * record.bitmap.GetReduction() * c.scale, c.shown_width);
      EXPECT_EQ(record.bitmap.GetBitmap()->Height() * record.bitmap.GetReduction() * c.scale, c.shown_height);
      EXPECT_EQ(record.coded.substream, c.shown_width == kCodedSubWidth);
      if (i > 0) {
        EXPECT_NE(CodedPictureSum(record), CodedPictureSum(reached.display[i - 1])) << i;
      }
    }
  }
  // The recording side gets the main stream's frames only, their pictures left out (motion is off).
  ASSERT_EQ(reached.analysis.size(), main.frames.size());
  for (const LCommonInfo& record : reached.analysis) {
    EXPECT_FALSE(record.coded.substream);
    EXPECT_TRUE(record.bitmap.IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Views, CodedLook,
                         ::testing::Values(LookCase{"GridWithSubstream", true, 0, kCodedSubWidth, kCodedSubHeight},
                                           LookCase{"AloneWithSubstream", true, 1, kCodedMainWidth, kCodedMainHeight},
                                           LookCase{"GridWithoutSubstream", false, 0, kCodedMainWidth, kCodedMainHeight,
                                                    2},
                                           LookCase{"HiddenWithSubstream", true, 2, 0, 0},
                                           LookCase{"HiddenWithoutSubstream", false, 2, 0, 0}),
                         [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

// Motion of a camera that no one looks at: every sub-stream picture where there is a sub-stream, else the
// main stream's key frames alone; the pictures go to the analysis, never to the display.
TEST_P(CodedFrames, MotionDecodesTheSubstreamElseTheMainKeyFrames) {
  for (const bool with_sub : {true, false}) {
    SCOPED_TRACE(with_sub);
    DecoderRig rig(2, SubstreamIni(with_sub));
    auto decoder = rig.MakeDecoder();
    ShowCodedCamera(rig, *decoder, 2);
    CodedMotionOn(rig, *decoder);
    const CodedRun main = EncodeCodedRun(GetParam(), kCodedMainWidth, kCodedMainHeight, 12, 4);
    const CodedRun sub = EncodeCodedRun(GetParam(), kCodedSubWidth, kCodedSubHeight, 12, 4);
    std::vector<LoaderInfo> frames;
    int order = 0;
    for (std::size_t i = 0; i < main.frames.size(); ++i) {
      frames.push_back(CodedLoaderFrame(rig, main, i, false, ++order));
      if (with_sub) frames.push_back(CodedLoaderFrame(rig, sub, i, true, ++order));
    }
    const CodedReached reached = StepCodedFrames(rig, *decoder, frames);
    EXPECT_TRUE(reached.display.empty());
    int main_records = 0;
    int sub_pictures = 0;
    for (const LCommonInfo& record : reached.analysis) {
      if (record.coded.substream) {
        ASSERT_FALSE(record.bitmap.IsEmpty());
        EXPECT_EQ(record.bitmap.GetBitmap()->Width(), kCodedSubWidth);
        ++sub_pictures;
        continue;
      }
      ++main_records;
      const bool key = main.frames[static_cast<std::size_t>(main_records - 1)].key;
      EXPECT_EQ(!record.bitmap.IsEmpty(), !with_sub && key) << main_records;
    }
    EXPECT_EQ(main_records, 12);
    EXPECT_EQ(sub_pictures, with_sub ? 12 : 0);
  }
}

// How far the picture's bytes are from the frame's own picture decoded apart and area-averaged to the same
// size: the largest and the mean difference of a channel.
struct CodedPictureOff {
  int worst = 0;
  double average = 0;
};

CodedPictureOff CodedOffFromApart(const LCommonInfo& record, const CodedRun& run, std::size_t index) {
  media::VideoDecoder apart(MediaFormatOf(*run.stretch));
  const WinBitmap& picture = *record.bitmap.GetBitmap();
  for (std::size_t i = 0; i <= index; ++i) apart.Decode(run.frames[i]);
  std::vector<std::uint8_t> bgr;
  if (!apart.Take(picture.Width(), picture.Height(), bgr)) return {255, 255};
  CodedPictureOff off;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width() * 3; ++x) {
      const int d = std::abs(picture.ScanLine(y)[x] - bgr[static_cast<std::size_t>(y * picture.Width() * 3 + x)]);
      off.worst = std::max(off.worst, d);
      off.average += d;
    }
  off.average /= picture.Width() * picture.Height() * 3.0;
  return off;
}

// A camera shown alone at a size smaller than its picture gets its picture made at that size, from the frame
// after the size is told on: the whole picture at the size shown. A size as large as the picture or larger,
// 0 x 0, a zoom window open on the camera without a part told (it cuts the picture at full detail; one that
// names no camera may cut any) or motion measuring the picture give the whole picture; a size out of bounds is not
// taken.
TEST_P(CodedFrames, TheSingleViewGetsItsPictureAtTheSizeShown) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> told;
    int width, height;
    const char* zoom_camera = nullptr;  // a zoom window open on it ("": the window names none)
    bool motion = false;
  };
  const Case cases[] = {
      {"smaller, another shape of pixel grid", {{"width", "200"}, {"height", "150"}}, 200, 150},
      {"exactly a half: block means", {{"width", "160"}, {"height", "120"}}, 160, 120},
      {"under a half", {{"width", "130"}, {"height", "97"}}, 130, 97},
      {"one side smaller", {{"width", "320"}, {"height", "200"}}, 320, 200},
      {"as large as the picture", {{"width", "320"}, {"height", "240"}}, 320, 240},
      {"larger than the picture", {{"width", "640"}, {"height", "480"}}, 320, 240},
      {"shown whole", {{"width", "0"}, {"height", "0"}}, 320, 240},
      {"beyond any picture", {{"width", "9000"}, {"height", "100"}}, 320, 240},
      {"negative", {{"width", "-20"}, {"height", "100"}}, 320, 240},
      {"a zoom window on the camera", {{"width", "200"}, {"height", "150"}}, 320, 240, "1"},
      {"a zoom window on no camera named", {{"width", "200"}, {"height", "150"}}, 320, 240, ""},
      {"a zoom window on another camera", {{"width", "200"}, {"height", "150"}}, 200, 150, "2"},
      {"motion measures the picture", {{"width", "200"}, {"height", "150"}}, 320, 240, nullptr, true},
  };
  const CodedRun run = EncodeCodedRun(GetParam(), kCodedMainWidth, kCodedMainHeight, 6, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecoderRig rig(1, SubstreamIni(false));
    auto decoder = rig.MakeDecoder();
    ShowCodedCamera(rig, *decoder, 1);
    if (c.motion) CodedMotionOn(rig, *decoder);
    if (c.zoom_camera != nullptr && *c.zoom_camera == '\0') rig.Offer("kdm_zoom", {{"enabled", "1"}, {"id", "1"}});
    if (c.zoom_camera != nullptr && *c.zoom_camera != '\0') {
      rig.Offer("kdm_zoom", {{"enabled", "1"}, {"id", "1"}, {"cam", c.zoom_camera}});
    }
    // The first frames come whole; the size told applies at the next frame.
    std::vector<LoaderInfo> frames;
    int order = 0;
    for (std::size_t i = 0; i < 2; ++i) frames.push_back(CodedLoaderFrame(rig, run, i, false, ++order));
    CodedReached reached = StepCodedFrames(rig, *decoder, frames);
    ASSERT_EQ(reached.display.size(), 2u);
    EXPECT_EQ(reached.display[0].bitmap.GetBitmap()->Width(), kCodedMainWidth);
    auto told = c.told;
    told.emplace_back("cam", "1");
    rig.Offer("kdm_view_size", told);
    decoder->Mailbox().ProcessEvents();
    frames.clear();
    for (std::size_t i = 2; i < run.frames.size(); ++i) frames.push_back(CodedLoaderFrame(rig, run, i, false, ++order));
    reached = StepCodedFrames(rig, *decoder, frames);
    ASSERT_EQ(reached.display.size(), run.frames.size() - 2);
    for (std::size_t i = 0; i < reached.display.size(); ++i) {
      const LCommonInfo& record = reached.display[i];
      ASSERT_FALSE(record.bitmap.IsEmpty());
      EXPECT_EQ(record.bitmap.GetBitmap()->Width(), c.width) << i;
      EXPECT_EQ(record.bitmap.GetBitmap()->Height(), c.height) << i;
      EXPECT_EQ(record.bitmap.GetScale(), 1);
      EXPECT_EQ(record.bitmap.GetReduction(), 1);
      const CodedPictureOff off = CodedOffFromApart(record, run, i + 2);
      // The moving bar's hard edges differ most between a bilinear and an area-averaged picture (measured up
      // to 67 of 255); the mean tells the frame (measured 1.4 at most, the frame before it 4.9 or more).
      EXPECT_LE(off.worst, 96) << i;
      EXPECT_LE(off.average, 2.5) << i;
      EXPECT_GT(CodedOffFromApart(record, run, i + 1).average, 4.0) << "the comparison tells the frames apart";
    }
  }
}

// A zoom window on a grid cell's camera told its part gets that part alone, at the size told, as a record of
// its own (regime 5, its id, the part's corner), and the cell its half marked as having fed the window so; a
// window with no part this picture holds (numbers out of bounds, another camera's or picture size's part, a
// part outside the picture or of no pixels, a forgotten one, a second window without one) brings the whole
// picture back, with no parts.
TEST_P(CodedFrames, AZoomWindowGetsItsPartAloneOrTheWholePicture) {
  using Told = std::vector<std::pair<std::string, std::string>>;
  const Told part{{"zoom", "1"},
                  {"cam", "1"},
                  {"width", "150"},
                  {"height", "100"},
                  {"picture_width", "320"},
                  {"picture_height", "240"},
                  {"left", "41"},
                  {"top", "33"},
                  {"right", "101"},
                  {"bottom", "73"}};
  const auto with = [&part](const Told& changes) {
    Told changed = part;
    for (auto& [k, v] : changed) {
      for (const auto& [key, value] : changes) {
        if (k == key) v = value;
      }
    }
    return changed;
  };
  struct Case {
    const char* what;
    std::vector<Told> told;
    bool parts;
    bool second_window = false;
  };
  const Case cases[] = {
      {"a part inside the picture", {part}, true},
      {"a part cut by the picture's edge", {with({{"right", "400"}})}, true},
      {"a size beyond any picture", {with({{"width", "9000"}})}, false},
      {"an id beyond the windows", {with({{"zoom", "17"}})}, false},
      {"another camera's part", {with({{"cam", "2"}})}, false},
      {"a camera beyond the count", {with({{"cam", "5"}})}, false},
      {"a part of another picture size", {with({{"picture_width", "640"}})}, false},
      {"a part outside the picture", {with({{"left", "330"}, {"right", "390"}})}, false},
      {"a part turned round", {with({{"left", "120"}})}, false},
      {"a part of no pixels", {with({{"right", "41"}})}, false},
      {"a corner far out", {with({{"left", "-9000"}})}, false},
      {"a part forgotten", {part, with({{"width", "0"}, {"height", "0"}})}, false},
      {"a second window without a part", {part}, false, true},
  };
  const CodedRun run = EncodeCodedRun(GetParam(), kCodedMainWidth, kCodedMainHeight, 4, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecoderRig rig(2, SubstreamIni(false));
    auto decoder = rig.MakeDecoder();
    ShowCodedCamera(rig, *decoder, 0);
    rig.Offer("kdm_zoom", {{"enabled", "1"}, {"id", "1"}, {"cam", "1"}});
    if (c.second_window) rig.Offer("kdm_zoom", {{"enabled", "1"}, {"id", "2"}, {"cam", "1"}});
    for (const Told& told : c.told) rig.Offer("kdm_view_size", told);
    decoder->Mailbox().ProcessEvents();
    std::vector<LoaderInfo> frames;
    int order = 0;
    for (std::size_t i = 0; i < run.frames.size(); ++i) frames.push_back(CodedLoaderFrame(rig, run, i, false, ++order));
    const CodedReached reached = StepCodedFrames(rig, *decoder, frames);
    std::vector<LCommonInfo> cells;
    std::vector<LCommonInfo> parts;
    for (const LCommonInfo& record : reached.display) {
      (record.regime == IMAGE_REGIME{5} ? parts : cells).push_back(record);
    }
    ASSERT_EQ(cells.size(), run.frames.size());
    ASSERT_EQ(parts.size(), c.parts ? run.frames.size() : 0u);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const LCommonInfo& cell = cells[i];
      ASSERT_FALSE(cell.bitmap.IsEmpty());
      EXPECT_EQ(cell.bitmap.GetScale(), c.parts ? 2 : 1) << i;
      EXPECT_EQ(cell.bitmap.GetBitmap()->Width(), c.parts ? kCodedMainWidth / 2 : kCodedMainWidth) << i;
      EXPECT_EQ((cell.flags & kFrameZoomParts) != 0, c.parts) << i;
      if (!c.parts) continue;
      const LCommonInfo& zoomed = parts[i];
      EXPECT_EQ(zoomed.zoom.id, 1);
      EXPECT_EQ(zoomed.camera, 1);
      EXPECT_EQ(zoomed.left, 41);
      EXPECT_EQ(zoomed.top, 33);
      EXPECT_EQ(zoomed.time.Value(), cell.time.Value());
      EXPECT_EQ(zoomed.flags, 0) << "never recorded, photographed or printed";
      ASSERT_FALSE(zoomed.bitmap.IsEmpty());
      EXPECT_EQ(zoomed.bitmap.GetBitmap()->Width(), 150);
      EXPECT_EQ(zoomed.bitmap.GetBitmap()->Height(), 100);
    }
    for (const LCommonInfo& record : reached.analysis) {
      EXPECT_NE(record.regime, IMAGE_REGIME{5}) << "parts are for the screen alone";
      EXPECT_EQ(record.flags & kFrameZoomParts, 0);
    }
  }
}

// A photo of a camera no one looks at, asked on a frame that cannot decode alone, is the picture of the next key
// frame at full size; asked with printing it carries the print mark to the analysis, on that one record only.
TEST_P(CodedFrames, APhotoIsTheNextDecodablePictureAndKeepsItsPrintMark) {
  DecoderRig rig(2, SubstreamIni(false));
  auto decoder = rig.MakeDecoder();
  ShowCodedCamera(rig, *decoder, 2);
  const CodedRun main = EncodeCodedRun(GetParam(), kCodedMainWidth, kCodedMainHeight, 30, 10);
  const struct {
    std::size_t asked;
    std::uint16_t marks;
    std::size_t answered;
  } cases[] = {{3, kFramePhoto | kFramePrint, 10}, {14, kFramePhoto, 20}};
  std::vector<LoaderInfo> frames;
  int order = 0;
  for (std::size_t i = 0; i < main.frames.size(); ++i) {
    frames.push_back(CodedLoaderFrame(rig, main, i, false, ++order));
    for (const auto& c : cases)
      if (c.asked == i) frames.back().flags |= c.marks;
  }
  const CodedReached reached = StepCodedFrames(rig, *decoder, frames);
  ASSERT_EQ(reached.analysis.size(), main.frames.size());
  for (std::size_t i = 0; i < reached.analysis.size(); ++i) {
    const LCommonInfo& record = reached.analysis[i];
    std::uint16_t expected = 0;
    for (const auto& c : cases)
      if (c.answered == i) expected = c.marks;
    EXPECT_EQ(record.flags & (kFramePhoto | kFramePrint), expected) << i;
    EXPECT_EQ(record.bitmap.IsEmpty(), expected == 0) << i;
    if (expected == 0) continue;
    EXPECT_EQ(record.bitmap.GetBitmap()->Width(), kCodedMainWidth) << "a photo keeps every pixel";
    EXPECT_EQ(record.bitmap.GetBitmap()->Height(), kCodedMainHeight);
  }
}

// New parameter sets and a new size start a new stretch mid-run: the picture goes on at the new size.
TEST_P(CodedFrames, ANewStretchDecodesOn) {
  DecoderRig rig(1, SubstreamIni(false));
  auto decoder = rig.MakeDecoder();
  ShowCodedCamera(rig, *decoder, 1);
  const CodedRun first = EncodeCodedRun(GetParam(), kCodedMainWidth, kCodedMainHeight, 8, 4);
  const CodedRun second = EncodeCodedRun(GetParam(), 256, 144, 8, 4, 8);
  std::vector<LoaderInfo> frames;
  int order = 0;
  for (std::size_t i = 0; i < 8; ++i) frames.push_back(CodedLoaderFrame(rig, first, i, false, ++order));
  for (std::size_t i = 0; i < 8; ++i) frames.push_back(CodedLoaderFrame(rig, second, i, false, ++order));
  const CodedReached reached = StepCodedFrames(rig, *decoder, frames);
  ASSERT_EQ(reached.display.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(reached.display[i].bitmap.GetBitmap()->Width(), i < 8 ? kCodedMainWidth : 256) << i;
    if (i > 0) {
      EXPECT_NE(CodedPictureSum(reached.display[i]), CodedPictureSum(reached.display[i - 1])) << i;
    }
  }
  EXPECT_EQ(reached.analysis.size(), 16u);
}

// Damaged frames (a unit cut short, bytes of noise) cost pictures up to the next key frame at most: the
// camera is shown again from there, every frame still goes on for recording, and the refusal is said at most
// once in the stretch.
TEST_P(CodedFrames, ADamagedFrameDoesNotStopTheCamera) {
  DecoderRig rig(1, SubstreamIni(false));
  auto decoder = rig.MakeDecoder();
  ShowCodedCamera(rig, *decoder, 1);
  const CodedRun run = EncodeCodedRun(GetParam(), kCodedMainWidth, kCodedMainHeight, 16, 4);
  std::vector<LoaderInfo> frames;
  int order = 0;
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    LoaderInfo frame = CodedLoaderFrame(rig, run, i, false, ++order);
    if (i == 5 || i == 9) {
      // Noise in place of the unit: a start code, then bytes no picture is made of.
      std::vector<std::uint8_t> noise(run.frames[i].bytes.size(), 0);
      noise[3] = 1;
      for (std::size_t b = 4; b < noise.size(); ++b) noise[b] = static_cast<std::uint8_t>(b * 151 + 7);
      // A slice's header of each codec (H.264: a partition of slice data; H.265: a trailing picture), so
      // that the decoder reads the noise as a picture's and refuses it.
      if (GetParam() == media::Codec::kH265) {
        noise[4] = 0x02;
        noise[5] = 0x01;
      } else {
        noise[4] = 0x63;
      }
      frame.stream = KdStream(static_cast<int>(noise.size()));
      frame.stream.GetStream()->GetStream()->Write(reinterpret_cast<const char*>(noise.data()),
                                                   static_cast<std::uint32_t>(noise.size()));
    }
    frames.push_back(frame);
  }
  const CodedReached reached = StepCodedFrames(rig, *decoder, frames);
  EXPECT_EQ(reached.analysis.size(), run.frames.size());
  // Key frames are 0, 4, 8, 12: the last group decodes whole whatever the damage before it did.
  std::vector<int> shown;
  for (const LCommonInfo& record : reached.display) shown.push_back(record.sequence);
  for (int sequence = 13; sequence <= 16; ++sequence)
    EXPECT_NE(std::find(shown.begin(), shown.end(), sequence), shown.end()) << sequence;
  const std::string log = rig.Root().LogText();
  std::size_t said = 0;
  for (std::size_t at = log.find("the decoder refused"); at != std::string::npos;
       at = log.find("the decoder refused", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << log;
}

// A decoder that finds the camera's queue full has fallen behind: it decodes nothing until the next key frame
// and catches up, while every frame still goes on for recording.
TEST_P(CodedFrames, AFullQueueSkipsToTheNextKeyFrame) {
  DecoderRig rig(1, SubstreamIni(false));
  auto decoder = rig.MakeDecoder();
  ShowCodedCamera(rig, *decoder, 1);
  const CodedRun run = EncodeCodedRun(GetParam(), kCodedMainWidth, kCodedMainHeight, 8, 4);
  for (std::size_t i = 0; i < 4; ++i) rig.Queue(CodedLoaderFrame(rig, run, i, false, static_cast<int>(i) + 1));
  while (rig.CameraQueueSize(1) > 0) decoder->Step();
  EXPECT_TRUE(rig.DrainDisplay(1).empty());
  std::vector<LoaderInfo> later;
  for (std::size_t i = 4; i < 8; ++i) later.push_back(CodedLoaderFrame(rig, run, i, false, static_cast<int>(i) + 1));
  const CodedReached reached = StepCodedFrames(rig, *decoder, later);
  ASSERT_EQ(reached.display.size(), 4u);
  EXPECT_EQ(reached.display.front().sequence, 5);
  EXPECT_EQ(rig.DrainAnalysis().size() + reached.analysis.size(), 8u);
}

// A main-stream frame dropped at the analysis queue's bound leaves a gap in what reaches the recorder: the frames
// after it would not decode there, so the next one to go on is the next key frame (the rest are counted too old).
TEST_P(CodedFrames, AFrameDroppedOnItsWayToRecordingResumesAtTheNextKeyFrame) {
  DecoderRig rig(1, SubstreamIni(false));
  auto decoder = rig.MakeDecoder();
  const CodedRun run = EncodeCodedRun(GetParam(), kCodedMainWidth, kCodedMainHeight, 8, 4);
  std::vector<LoaderInfo> frames;
  for (std::size_t i = 0; i < 8; ++i) frames.push_back(CodedLoaderFrame(rig, run, i, false, static_cast<int>(i) + 1));
  std::vector<LCommonInfo> reached = StepCodedFrames(rig, *decoder, {frames[0], frames[1]}).analysis;
  rig.FillAnalysis(512);
  rig.Queue(frames[2]);
  while (rig.CameraQueueSize(1) > 0) decoder->Step();
  EXPECT_EQ(rig.DrainAnalysis().size(), 512u) << "frame 2 was dropped";
  for (LCommonInfo& record : StepCodedFrames(rig, *decoder, {frames.begin() + 3, frames.end()}).analysis) {
    reached.push_back(std::move(record));
  }
  std::vector<std::int32_t> sequences;
  for (const LCommonInfo& record : reached) sequences.push_back(record.sequence);
  EXPECT_EQ(sequences, (std::vector<std::int32_t>{frames[0].sequence, frames[1].sequence, frames[4].sequence,
                                                  frames[5].sequence, frames[6].sequence, frames[7].sequence}));
  ASSERT_EQ(reached.size(), 6u);
  EXPECT_TRUE(reached[2].coded.key);
}

// A frame whose picture no one takes (the single view's display queue full, motion off, no photo) is still
// decoded: the frames after it, up to the next key frame, show the very pictures they show when every frame
// is shown.
TEST_P(CodedFrames, AFrameNotShownIsStillDecodedForTheNextOnes) {
  const CodedRun run = EncodeCodedRun(GetParam(), kCodedMainWidth, kCodedMainHeight, 8, 8);
  std::vector<std::uint64_t> every_frame_shown;
  {
    DecoderRig rig(1, SubstreamIni(false));
    auto decoder = rig.MakeDecoder();
    ShowCodedCamera(rig, *decoder, 1);
    std::vector<LoaderInfo> frames;
    for (std::size_t i = 0; i < 8; ++i) frames.push_back(CodedLoaderFrame(rig, run, i, false, static_cast<int>(i) + 1));
    const CodedReached reached = StepCodedFrames(rig, *decoder, frames);
    ASSERT_EQ(reached.display.size(), 8u);
    for (const LCommonInfo& record : reached.display) every_frame_shown.push_back(CodedPictureSum(record));
  }
  DecoderRig rig(1, SubstreamIni(false));
  auto decoder = rig.MakeDecoder();
  ShowCodedCamera(rig, *decoder, 1);
  std::vector<LoaderInfo> first;
  for (std::size_t i = 0; i < 3; ++i) first.push_back(CodedLoaderFrame(rig, run, i, false, static_cast<int>(i) + 1));
  ASSERT_EQ(StepCodedFrames(rig, *decoder, first).display.size(), 3u);
  rig.FillDisplay(1, 9);  // past the 8 a single view's queue takes
  rig.Queue(CodedLoaderFrame(rig, run, 3, false, 4));
  while (rig.CameraQueueSize(1) > 0) decoder->Step();
  const std::vector<LCommonInfo> full = rig.DrainDisplay(1);
  EXPECT_EQ(full.size(), 9u);
  for (const LCommonInfo& record : full) EXPECT_TRUE(record.bitmap.IsEmpty());
  const std::vector<LCommonInfo> recorded = rig.DrainAnalysis();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].sequence, 4);
  EXPECT_TRUE(recorded[0].bitmap.IsEmpty());
  std::vector<LoaderInfo> rest;
  for (std::size_t i = 4; i < 8; ++i) rest.push_back(CodedLoaderFrame(rig, run, i, false, static_cast<int>(i) + 1));
  const CodedReached after = StepCodedFrames(rig, *decoder, rest);
  ASSERT_EQ(after.display.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(after.display[k].sequence, static_cast<std::int32_t>(k) + 5);
    EXPECT_EQ(CodedPictureSum(after.display[k]), every_frame_shown[k + 4]) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(H264AndH265, CodedFrames, ::testing::Values(media::Codec::kH264, media::Codec::kH265),
                         [](const ::testing::TestParamInfo<media::Codec>& info) {
                           return std::string(media::CodecName(info.param));
                         });

}  // namespace
}  // namespace kd::testing
