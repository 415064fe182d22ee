/*
 * Builds the main live window for tests on top of a recording view, a clock fixed at a known time
 * and settings written as ini text. Make creates the window, Frame builds pictures of one colour
 * for it, and Push puts them in the per-camera queues it shares with the tests under one lock.
 * What the window posts is read back by name through Take, and what it paints through the view's
 * pixel functions.
 */
#include "client/liveview/tests/liveview_rig.h"

#include "adapters/paint/surface_image.h"
#include "foundation/date_time.h"

namespace kd::testing {

namespace {

// A QRgb keeps blue in its low byte and a ColorRef red, so the channels are moved one by one.
ColorRef RgbOf(QRgb pixel) {
  return Rgb(static_cast<std::uint8_t>(qRed(pixel)), static_cast<std::uint8_t>(qGreen(pixel)),
             static_cast<std::uint8_t>(qBlue(pixel)));
}

}  // namespace

ColorRef RecordingView::Pixel(int x, int y) const { return RgbOf(canvas.Image().pixel(x, y)); }

void RecordingView::ApplyCaption(const WinBitmap* picture, int width) {
  // mirrored() turns the rows upside down and returns an image of its own, so the caption stays
  // readable after the picture is gone. A null picture leaves an empty image.
  caption = picture != nullptr ? WrapAsSource(picture->MemoryDc().Surface()).mirrored() : QImage();
  caption_width = width;
  ++caption_calls;
}

ColorRef RecordingView::CaptionPixel(int x, int y) const { return RgbOf(caption.pixel(x, y)); }

void RecordingView::PaintFrameLines(const TGImgFrm::FrameLines& lines) {
  frame_lines = lines;
  ++frame_line_paints;
  // The lines are also filled into the canvas, so Pixel sees them as part of the window.
  for (const TGImgFrm::FrameLine& line : lines.window) {
    canvas.Fill(TGImgFrm::LineStroke(line, client.Width(), client.Height()), TGImgFrm::kFrameLineColour);
  }
}

LiveviewRig::LiveviewRig(int cameras, const std::string& extra_ini, int width, int height)
    : clock(Clock::WallTime(std::chrono::milliseconds(1'765'000'000'000))),
      display(static_cast<std::size_t>(cameras)),
      statistic(cameras),
      view(width, height) {
  root.WriteIni("[common]\r\ncameras=" + std::to_string(cameras) + "\r\n" + extra_ini);
  settings = root.Build();
}

LiveviewRig::~LiveviewRig() = default;

TGImgFrm& LiveviewRig::Make() {
  // The old window is destroyed before the new one is built; assignment alone would have both
  // alive on the same view and queues for a moment.
  window_.reset();
  window_ = std::make_unique<TGImgFrm>(nullptr, ddraw, &lock, &display, &statistic, language, print_queue,
                                       settings.get(), &root.Log(), view, peers, clock);
  window_->SetSystemRoot(&root.Root());
  return *window_;
}

LCommonInfo LiveviewRig::Frame(const FrameSpec& spec) const {
  LCommonInfo frame;
  frame.camera = spec.camera;
  frame.regime = spec.regime;
  frame.source = spec.source;
  frame.flags = spec.flags;
  frame.model = spec.model;
  frame.status = spec.status;
  frame.zoom.id = spec.zoom_id;
  frame.time = DateTime::FromWallTime(clock.WallNow() - std::chrono::milliseconds(spec.age_ms));
  // A width of 0 gives a frame without a picture.
  if (spec.width > 0) {
    frame.bitmap = KdBitmap(spec.width, spec.height, 24);
    frame.bitmap.SetScale(spec.scale);
    WinBitmap& picture = *frame.bitmap.GetBitmap();
    for (int y = 0; y < spec.height; ++y) {
      std::uint8_t* row = picture.ScanLine(y);
      for (int x = 0; x < spec.width; ++x) {
        // Pixels are stored blue, green, red, while a ColorRef has red lowest: Rgb(200, 30, 40) is
        // written as 40, 30, 200.
        row[3 * x] = static_cast<std::uint8_t>(spec.colour >> 16);
        row[3 * x + 1] = static_cast<std::uint8_t>(spec.colour >> 8);
        row[3 * x + 2] = static_cast<std::uint8_t>(spec.colour);
      }
    }
  }
  return frame;
}

void LiveviewRig::Push(const LCommonInfo& frame) {
  std::lock_guard hold(lock);
  // Cameras count from 1 and queues from 0, so the camera must lie between 1 and the number given
  // to the rig.
  display[static_cast<std::size_t>(frame.camera - 1)].push(frame);
}

std::size_t LiveviewRig::Queued(int camera) {
  std::lock_guard hold(lock);
  return display[static_cast<std::size_t>(camera - 1)].size();
}

std::vector<Event> LiveviewRig::Take(const std::string& name) {
  while (events.Size() > 0) taken_.push_back(events.Pop());
  std::vector<Event> found;
  std::vector<Event> rest;
  // Events with other names are kept in their order for a later Take, so asking for one kind does
  // not lose the rest.
  for (Event& event : taken_) (event.GetName() == name ? found : rest).push_back(std::move(event));
  taken_ = std::move(rest);
  return found;
}

std::vector<std::string> LiveviewRig::Prints() {
  std::vector<std::string> lines;
  for (Event& event : Take("print")) lines.push_back(event.Get("message"));
  return lines;
}

}  // namespace kd::testing
