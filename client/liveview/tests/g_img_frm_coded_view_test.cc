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
#include "client/liveview/tests/zoom_rig.h"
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
  // `canvas_width` x `canvas_height`: the largest the window gets in the test.
  void Make(int canvas_width, int canvas_height) {
    // Zoom windows are fed from the tile only without a recording interval, while saving.
    const std::string camera =
        "[camera1]\r\nurl=rtsp://127.0.0.1:8554/main\r\nuser=\r\npassword=\r\ntransport=tcp\r\nsubstream_url=\r\n"
        "save_interval=0\r\nsave_enabled=1\r\n";
    decoders_ = std::make_unique<testing::DecoderRig>(1, camera);
    decoder_ = decoders_->MakeDecoder();
    decoders_->Offer("kdm_idle", {{"value", "0"}});
    rig_ = std::make_unique<testing::ZoomRig>(1, "[menu]\r\ntemplate_all=1\r\n" + camera, canvas_width, canvas_height);
    rig_->Make();
    Window().SetCameraName(1, u"Name");
  }
  TGImgFrm& Window() { return rig_->Window(); }
  testing::RecordingView& View() { return rig_->base.view; }
  void ShowAlone() {
    Event show("show", Event::kDefaultPriority);
    show.Set("show", "single");
    show.Set("big_cam", "1");
    Window().OnShowCommand(show);
  }
  void Resize(int width, int height) {
    View().client = {0, 0, width, height};
    Window().Relayout();
  }
  // Frame n through the decoders and every picture they pushed into the window; the last one shown for the
  // camera (zoom windows' parts, each shown too, in parts_).
  LCommonInfo ShowFrame(int n) {
    for (const char* name : {"show_change", "kdm_tile_reduction", "kdm_view_size", "kdm_zoom"}) {
      for (const Event& event : rig_->base.Take(name)) decoders_->Offer(event);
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
    LCommonInfo made;  // as the decoders made it: the window may put another picture into the record it shows
    parts_.clear();
    for (LCommonInfo& record : decoders_->DrainDisplay(1)) {
      if (record.regime == IMAGE_REGIME{5}) {
        parts_.push_back(record);
      } else {
        made = record;
      }
      EXPECT_GE(Window().ShowFrame(record), 1u) << n;
    }
    return made;
  }
  TRect Placed() { return View().outputs.empty() ? TRect{} : View().outputs.back(); }
  // The picture placed last shows frame n: within 28 of 255 on every channel of every pixel and 3 on average
  // of the frame decoded apart and area-averaged to the place's size (measured 18 and 1.9 at most), while
  // the frame before it or after it is 64 and 17 off or more.
  void ExpectShowsFrame(int n) {
    const CodedViewOff off = CodedViewOffFromApart(View(), Placed(), n);
    EXPECT_LE(off.worst, 28) << n;
    EXPECT_LE(off.average, 3.0) << n;
    const CodedViewOff other = CodedViewOffFromApart(View(), Placed(), n > 0 ? n - 1 : n + 1);
    EXPECT_GT(other.average, 10.0) << "the comparison tells the frames apart";
  }
  std::u16string Caption() { return View().panels.at(1).caption; }

  std::unique_ptr<testing::DecoderRig> decoders_;
  testing::DecoderRig::Decoder decoder_;
  std::unique_ptr<testing::ZoomRig> rig_;
  std::vector<LCommonInfo> parts_;
};

// How far a zoom window's picture (`target` on its canvas) is from `region` of frame n decoded apart at full
// size, each target pixel against the source pixel under its centre.
CodedViewOff CodedZoomOffFromApart(const QImage& canvas, const TRect& target, const TRect& region, int n) {
  const CodedViewStream& stream = CodedViewFrames();
  media::VideoDecoder apart(MediaFormatOf(*stream.stretch));
  for (int i = 0; i <= n; ++i) apart.Decode(stream.frames[static_cast<std::size_t>(i)]);
  std::vector<std::uint8_t> bgr;
  if (!apart.Take(kCodedViewWidth, kCodedViewHeight, bgr) || target.Width() < 1 || target.Height() < 1) {
    return {255, 255};
  }
  CodedViewOff off;
  for (int y = 0; y < target.Height(); ++y)
    for (int x = 0; x < target.Width(); ++x) {
      const int sx =
          std::clamp(region.left + (2 * x + 1) * region.Width() / (2 * target.Width()), 0, kCodedViewWidth - 1);
      const int sy =
          std::clamp(region.top + (2 * y + 1) * region.Height() / (2 * target.Height()), 0, kCodedViewHeight - 1);
      const QRgb shown = canvas.pixel(target.left + x, target.top + y);
      const std::uint8_t* expected = &bgr[(static_cast<std::size_t>(sy) * kCodedViewWidth + sx) * 3];
      const int channels[3][2] = {
          {qRed(shown), expected[2]}, {qGreen(shown), expected[1]}, {qBlue(shown), expected[0]}};
      for (const auto& [got, want] : channels) {
        off.worst = std::max(off.worst, std::abs(got - want));
        off.average += std::abs(got - want);
      }
    }
  off.average /= target.Width() * target.Height() * 3.0;
  return off;
}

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

// The part of the picture a zoom window's view asks for (as the window cuts it from the whole picture).
TRect CodedZoomRegion(const KDZoomInfo& asked) {
  const int w = (kCodedViewWidth + asked.zoom / 2) / asked.zoom;
  const int h = (kCodedViewHeight + asked.zoom / 2) / asked.zoom;
  const int left = static_cast<int>((kCodedViewWidth - w) * (50 - asked.dx) * 0.01 + 0.5);
  const int top = static_cast<int>((kCodedViewHeight - h) * (50 - asked.dy) * 0.01 + 0.5);
  return {left, top, left + w, top + h};
}

// A zoom window open on the camera gets only its part of the picture, made at the size it shows it: the
// decoders convert that part alone, the window draws it one to one, named by the part's size in the picture,
// and it shows the pixels the whole picture has there (also at an odd corner); the cell keeps its half. A
// zoom change reaches the decoders at once and the next frame shows the new part; a resize, from the frame
// after. Closing the window ends its parts.
TEST_F(CodedViewTest, AZoomWindowGetsOnlyItsPartAtTheSizeItShowsIt) {
  Make(800, 600);
  EXPECT_EQ(ShowFrame(0).bitmap.GetScale(), 2);
  rig_->Drag(260, 230, 340, 290);  // a band over the picture: a zoom window on camera 1
  ASSERT_TRUE(rig_->ZoomView(1).visible);
  const KDZoomInfo odd{7, 13, 3};  // the part at (203, 145): an odd corner either way
  TRect before;
  for (int n = 1; n < 6; ++n) {
    SCOPED_TRACE(n);
    if (n == 3) {
      Window().ZoomSetOffsets(1 | 2, odd.dx, odd.dy);
      Window().ZoomStep(0x10);
      Window().ZoomStep(0x10);
      ASSERT_EQ(Window().GetZooms().View(1), odd);
    }
    rig_->ZoomView(1).drawn.clear();
    const LCommonInfo made = ShowFrame(n);
    ASSERT_FALSE(made.bitmap.IsEmpty());
    EXPECT_EQ(made.bitmap.GetScale(), 2) << "the cell's half, not the whole picture";
    EXPECT_EQ(made.bitmap.GetBitmap()->Width(), kCodedViewWidth / 2);
    EXPECT_EQ(Caption(), u"Name.   (320x180)") << "the cell still shows the half";
    ASSERT_EQ(parts_.size(), 1u);
    const LCommonInfo& part = parts_.front();
    EXPECT_EQ(part.zoom.id, 1);
    EXPECT_EQ(part.flags & (kFramePhoto | kFramePrint | kFrameForRecording), 0);
    const TRect region = CodedZoomRegion(Window().GetZooms().View(1));
    EXPECT_EQ(part.left, region.left);
    EXPECT_EQ(part.top, region.top);
    ASSERT_EQ(rig_->ZoomView(1).drawn.size(), 1u) << "drawn once, from its part alone";
    const TRect target = rig_->ZoomView(1).drawn.back();
    EXPECT_EQ(part.bitmap.GetBitmap()->Width(), target.Width()) << "made at the size shown";
    EXPECT_EQ(part.bitmap.GetBitmap()->Height(), target.Height());
    EXPECT_GT(target.Width(), region.Width()) << "the part is enlarged in the window";
    const std::string size = " " + std::to_string(region.Width()) + "x" + std::to_string(region.Height());
    EXPECT_TRUE(rig_->ZoomView(1).caption.ends_with(std::u16string(size.begin(), size.end())));
    const CodedViewOff off = CodedZoomOffFromApart(rig_->ZoomView(1).canvas.Image(), target, region, n);
    EXPECT_LE(off.worst, 28);
    EXPECT_LE(off.average, 3.0);
    EXPECT_GT(CodedZoomOffFromApart(rig_->ZoomView(1).canvas.Image(), target, region, n - 1).average, 10.0);
    if (n < 3) {
      before = region;
    } else {
      EXPECT_EQ(region, (TRect{203, 145, 294, 196}));
      // Not the part before the change.
      EXPECT_GT(CodedZoomOffFromApart(rig_->ZoomView(1).canvas.Image(), target, before, n).average, 10.0);
    }
  }
  // A window made smaller gets its part at its new size from the next frame on (the frame made before is
  // stretched to the new place), still named by the part's size.
  const int wide = rig_->ZoomView(1).drawn.back().Width();
  ASSERT_TRUE(rig_->Form(1).RequestSize(250, 200));
  for (int n = 6; n < 8; ++n) {
    SCOPED_TRACE(n);
    rig_->ZoomView(1).drawn.clear();
    ShowFrame(n);
    ASSERT_EQ(parts_.size(), 1u);
    ASSERT_EQ(rig_->ZoomView(1).drawn.size(), 1u);
    const TRect target = rig_->ZoomView(1).drawn.back();
    EXPECT_LT(target.Width(), wide);
    EXPECT_EQ(parts_.front().bitmap.GetBitmap()->Width() == target.Width(), n == 7);
    EXPECT_TRUE(rig_->ZoomView(1).caption.ends_with(u" 91x51"));
    const TRect region = CodedZoomRegion(Window().GetZooms().View(1));
    EXPECT_LE(CodedZoomOffFromApart(rig_->ZoomView(1).canvas.Image(), target, region, n).average, 3.0);
  }
  rig_->ZoomView(1).Hide();
  ShowFrame(8);  // the window's close reaches the decoders with it
  EXPECT_EQ(ShowFrame(9).bitmap.GetScale(), 2);
  EXPECT_TRUE(parts_.empty());
}

// Alone on the screen, the camera's view keeps its size shown while a zoom window gets its part.
TEST_F(CodedViewTest, TheSingleViewKeepsItsSizeWhileAZoomWindowGetsItsPart) {
  Make(800, 600);
  Resize(480, 300);
  ShowAlone();
  ShowFrame(0);
  rig_->Drag(100, 100, 200, 170);
  ASSERT_TRUE(rig_->ZoomView(1).visible);
  ShowFrame(1);
  for (int n = 2; n < 4; ++n) {
    SCOPED_TRACE(n);
    rig_->ZoomView(1).drawn.clear();
    const LCommonInfo made = ShowFrame(n);
    ASSERT_FALSE(made.bitmap.IsEmpty());
    EXPECT_EQ(made.bitmap.GetBitmap()->Width(), 480) << "the view's size, not the whole picture";
    ExpectShowsFrame(n);
    ASSERT_EQ(parts_.size(), 1u);
    ASSERT_EQ(rig_->ZoomView(1).drawn.size(), 1u);
    const TRect target = rig_->ZoomView(1).drawn.back();
    const TRect region = CodedZoomRegion(Window().GetZooms().View(1));
    EXPECT_LE(CodedZoomOffFromApart(rig_->ZoomView(1).canvas.Image(), target, region, n).average, 3.0);
  }
}

// A part the picture does not hold (told beyond its bounds, or of no pixels) gives the whole picture again,
// and the window cuts its part from it as before: the same pixels.
TEST_F(CodedViewTest, AZoomPartOutsideThePictureFallsBackToTheWholePicture) {
  Make(800, 600);
  ShowFrame(0);
  rig_->Drag(260, 230, 340, 290);
  ASSERT_TRUE(rig_->ZoomView(1).visible);
  ASSERT_EQ(ShowFrame(1).bitmap.GetScale(), 2);
  ASSERT_EQ(parts_.size(), 1u);
  struct Outside {
    int left, top, right, bottom;
  };
  int n = 2;
  for (const Outside& told : {Outside{700, 10, 760, 50}, Outside{10, 400, 70, 440}, Outside{100, 100, 100, 150}}) {
    SCOPED_TRACE(n);
    Event event("kdm_view_size", Event::kDefaultPriority);
    event.Set("zoom", "1");
    event.Set("cam", "1");
    event.Set("width", "300");
    event.Set("height", "170");
    event.Set("picture_width", std::to_string(kCodedViewWidth));
    event.Set("picture_height", std::to_string(kCodedViewHeight));
    event.Set("left", std::to_string(told.left));
    event.Set("top", std::to_string(told.top));
    event.Set("right", std::to_string(told.right));
    event.Set("bottom", std::to_string(told.bottom));
    decoders_->Offer(event);
    rig_->ZoomView(1).drawn.clear();
    const LCommonInfo made = ShowFrame(n);
    ASSERT_FALSE(made.bitmap.IsEmpty());
    EXPECT_EQ(made.bitmap.GetScale(), 1);
    EXPECT_EQ(made.bitmap.GetBitmap()->Width(), kCodedViewWidth) << "the whole picture";
    EXPECT_TRUE(parts_.empty());
    ASSERT_FALSE(rig_->ZoomView(1).drawn.empty());
    const TRect region = CodedZoomRegion(Window().GetZooms().View(1));
    const TRect target = rig_->ZoomView(1).drawn.back();
    const CodedViewOff off = CodedZoomOffFromApart(rig_->ZoomView(1).canvas.Image(), target, region, n);
    EXPECT_LE(off.worst, 28);
    EXPECT_LE(off.average, 3.0);
    EXPECT_EQ(Caption(), u"Name.   (320x180)") << "the cell still shows the half";
    ++n;
  }
}

}  // namespace
}  // namespace kd
