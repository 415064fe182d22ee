#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "adapters/media/stream_encoder.h"
#include "adapters/media/video_decoder.h"
#include "adapters/paint/tests/gui_application.h"
#include "client/decoding/tests/decoder_rig.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "settings/archive_index/stream_format.h"

namespace kd {
namespace {

constexpr int kCodedViewWidth = 640;
constexpr int kCodedViewHeight = 360;
constexpr int kCodedViewFrames = 10;

// A standard camera without a sub-stream: H.264 access units of pictures that differ from one frame to the
// next all over (a shade that grows, a wave that moves), and smooth, so that pictures scaled by different
// filters agree closely and a picture of another frame does not.
struct CodedViewStream {
  std::shared_ptr<const StreamStretch> stretch;
  std::vector<media::Frame> frames;
};

std::vector<std::uint8_t> CodedViewPicture(int n) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kCodedViewWidth) * kCodedViewHeight * 3);
  for (int y = 0; y < kCodedViewHeight; ++y)
    for (int x = 0; x < kCodedViewWidth; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kCodedViewWidth + x) * 3];
      p[0] = static_cast<std::uint8_t>(40 + 14 * n + x * 60 / kCodedViewWidth);
      p[1] = static_cast<std::uint8_t>(30 + y * 180 / kCodedViewHeight);
      p[2] = static_cast<std::uint8_t>(std::lround(128 + 80 * std::sin((x + 24 * n) * 2 * std::numbers::pi / 200)));
    }
  return rgb;
}

const CodedViewStream& CodedViewFrames() {
  static const CodedViewStream made = [] {
    media::StreamEncoder::Options options;
    options.codec = media::Codec::kH264;
    options.width = kCodedViewWidth;
    options.height = kCodedViewHeight;
    options.key_interval = kCodedViewFrames;
    options.bit_rate = 2'000'000;
    media::StreamEncoder encoder(options);
    CodedViewStream stream;
    for (int n = 0; n < kCodedViewFrames; ++n) stream.frames.push_back(encoder.Encode(CodedViewPicture(n)));
    auto stretch = std::make_shared<StreamStretch>();
    stretch->codec = StreamCodec::kH264;
    stretch->width = kCodedViewWidth;
    stretch->height = kCodedViewHeight;
    stretch->parameter_sets = encoder.Format().parameter_sets;
    stream.stretch = std::move(stretch);
    return stream;
  }();
  return made;
}

// How far a canvas area is from frame n decoded apart and area-averaged to the area's size.
struct CodedViewOff {
  int worst = 0;
  double average = 0;
};

CodedViewOff CodedViewOffFromApart(const testing::RecordingView& view, const TRect& area, int n) {
  const CodedViewStream& stream = CodedViewFrames();
  media::VideoDecoder apart(MediaFormatOf(*stream.stretch));
  for (int i = 0; i <= n; ++i) apart.Decode(stream.frames[static_cast<std::size_t>(i)]);
  std::vector<std::uint8_t> bgr;
  if (!apart.Take(area.Width(), area.Height(), bgr)) return {255, 255};
  CodedViewOff off;
  for (int y = 0; y < area.Height(); ++y)
    for (int x = 0; x < area.Width(); ++x) {
      const ColorRef shown = view.Pixel(area.left + x, area.top + y);
      const std::uint8_t* expected = &bgr[(static_cast<std::size_t>(y) * area.Width() + x) * 3];
      const int channels[3][2] = {{static_cast<int>(shown & 0xFF), expected[2]},
                                  {static_cast<int>((shown >> 8) & 0xFF), expected[1]},
                                  {static_cast<int>((shown >> 16) & 0xFF), expected[0]}};
      for (const auto& [got, want] : channels) {
        off.worst = std::max(off.worst, std::abs(got - want));
        off.average += std::abs(got - want);
      }
    }
  off.average /= area.Width() * area.Height() * 3.0;
  return off;
}

// A standard camera without a sub-stream through the real decoders into the live view: what the window tells
// goes on to the decoders as the dispatcher would carry it, and what the decoders push is shown.
class CodedViewTest : public GuiTest {
 protected:
  void Make(int width, int height) {
    const std::string camera =
        "[camera1]\r\nurl=rtsp://127.0.0.1:8554/main\r\nuser=\r\npassword=\r\ntransport=tcp\r\nsubstream_url=\r\n";
    decoders_ = std::make_unique<testing::DecoderRig>(1, camera);
    decoder_ = decoders_->MakeDecoder();
    decoders_->Offer("kdm_idle", {{"value", "0"}});
    view_ = std::make_unique<testing::LiveviewRig>(1, "[menu]\r\ntemplate_all=1\r\n" + camera, width, height);
    TGImgFrm& w = view_->Make();
    w.FullScreen().Set(true);
    w.SetCameraName(1, u"Name");
  }
  TGImgFrm& Window() { return view_->Window(); }
  void ShowAlone() {
    Event show("show", Event::kDefaultPriority);
    show.Set("show", "single");
    show.Set("big_cam", "1");
    Window().OnShowCommand(show);
  }
  void Resize(int width, int height) {
    view_->view.client = {0, 0, width, height};
    Window().Relayout();
  }
  // Frame n through the decoders and every picture they pushed into the window; the last one shown.
  LCommonInfo ShowFrame(int n) {
    for (const char* name : {"show_change", "kdm_tile_reduction", "kdm_view_size"}) {
      for (const Event& event : view_->Take(name)) decoders_->Offer(event);
    }
    decoder_->Mailbox().ProcessEvents();
    const CodedViewStream& stream = CodedViewFrames();
    testing::DecoderFrameSpec spec;
    spec.regime = IMAGE_REGIME{1};
    spec.model = CAMERA_MODEL{0};
    spec.flags = kFrameForRecording;
    spec.age_ms = 100;
    spec.sequence = n + 1;
    const media::Frame& unit = stream.frames[static_cast<std::size_t>(n)];
    LoaderInfo frame = decoders_->Frame(spec, unit.bytes);
    frame.coded.stretch = stream.stretch;
    frame.coded.key = unit.key;
    decoders_->Queue(frame);
    while (decoders_->CameraQueueSize(1) > 0) decoder_->Step();
    decoders_->DrainAnalysis();
    LCommonInfo last;
    for (LCommonInfo& record : decoders_->DrainDisplay(1)) {
      EXPECT_EQ(Window().ShowFrame(record), 1u) << n;
      last = record;
    }
    return last;
  }
  TRect Placed() { return view_->view.outputs.empty() ? TRect{} : view_->view.outputs.back(); }
  // The picture placed last shows frame n: within 28 of 255 on every channel of every pixel and 3 on average
  // of the frame decoded apart and area-averaged to the place's size (measured 18 and 1.9 at most), while
  // the frame before it or after it is 64 and 17 off or more.
  void ExpectShowsFrame(int n) {
    const CodedViewOff off = CodedViewOffFromApart(view_->view, Placed(), n);
    EXPECT_LE(off.worst, 28) << n;
    EXPECT_LE(off.average, 3.0) << n;
    const CodedViewOff other = CodedViewOffFromApart(view_->view, Placed(), n > 0 ? n - 1 : n + 1);
    EXPECT_GT(other.average, 10.0) << "the comparison tells the frames apart";
  }
  std::u16string Caption() { return view_->view.panels.at(1).caption; }

  std::unique_ptr<testing::DecoderRig> decoders_;
  testing::DecoderRig::Decoder decoder_;
  std::unique_ptr<testing::LiveviewRig> view_;
};

// A grid cell shows a whole live picture halved: the decoders make it at that half by block means, and the
// window draws it as it came, without halving it again.
TEST_F(CodedViewTest, AGridCellGetsItsHalfFromTheDecodersAndDrawsItAsItCame) {
  Make(800, 600);
  for (int n = 0; n < 3; ++n) {
    LCommonInfo shown = ShowFrame(n);
    ASSERT_FALSE(shown.bitmap.IsEmpty()) << n;
    const WinBitmap* made = shown.bitmap.GetBitmap();
    EXPECT_EQ(made->Width(), kCodedViewWidth / 2) << n;
    EXPECT_EQ(made->Height(), kCodedViewHeight / 2) << n;
    EXPECT_EQ(shown.bitmap.GetScale(), 2) << n;
    // Drawn once more as the window's own repaint does: the picture it holds is the one the decoders made.
    LCommonInfo again = shown;
    EXPECT_EQ(Window().ShowFrame(again), 1u);
    EXPECT_EQ(again.bitmap.GetBitmap(), made) << "not halved on the window's thread";
    EXPECT_EQ(again.regime, IMAGE_REGIME{1});
    EXPECT_EQ(Placed(), (TRect{240, 210, 560, 390})) << n;
    EXPECT_EQ(Caption(), u"Name.   (320x180)");
    ExpectShowsFrame(n);
  }
}

// Alone in a window smaller than its picture, the camera's picture is made at the size shown from the frame
// after the window said it, drawn one to one, named by the camera's own size; a resize is told and applies at
// the next frame; a window as large as the picture gets it whole again.
TEST_F(CodedViewTest, TheSingleViewGetsItsPictureAtTheSizeShownAndFollowsAResize) {
  Make(800, 600);  // the canvas: as large as the window gets
  Resize(480, 300);
  ShowAlone();
  LCommonInfo shown = ShowFrame(0);
  ASSERT_FALSE(shown.bitmap.IsEmpty());
  EXPECT_EQ(shown.bitmap.GetBitmap()->Width(), kCodedViewWidth) << "the decoders knew no size yet";
  const TRect first = Placed();
  EXPECT_EQ(first, (TRect{0, 15, 480, 285}));
  struct Step {
    int window_width, window_height;  // 0: as before
    int made_width, made_height;      // the picture the decoders make for the next frame
    TRect placed;
  };
  const Step steps[] = {
      {0, 0, 480, 270, {0, 15, 480, 285}},
      {0, 0, 480, 270, {0, 15, 480, 285}},
      {400, 250, 480, 270, {0, 12, 400, 237}},  // a frame already made at the old size, stretched into the new place
      {0, 0, 400, 225, {0, 12, 400, 237}},
      {200, 150, 400, 225, {0, 18, 200, 131}},
      {0, 0, 200, 113, {0, 18, 200, 131}},  // under a half: block means, then the view's size
      {800, 600, 200, 113, {80, 120, 720, 480}},
      {0, 0, kCodedViewWidth, kCodedViewHeight, {80, 120, 720, 480}},  // the window holds the whole picture
  };
  int n = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(n);
    if (step.window_width != 0) Resize(step.window_width, step.window_height);
    shown = ShowFrame(n);
    ASSERT_FALSE(shown.bitmap.IsEmpty());
    EXPECT_EQ(shown.bitmap.GetBitmap()->Width(), step.made_width);
    EXPECT_EQ(shown.bitmap.GetBitmap()->Height(), step.made_height);
    EXPECT_EQ(Placed(), step.placed);
    EXPECT_EQ(Caption(), u"Name.   (640x360)");
    ExpectShowsFrame(n);
    ++n;
  }
}

}  // namespace
}  // namespace kd
