/*
 * Makes a main window over the base rig's queues, settings and clock and ties four recording zoom
 * views and marks to it. Make has to run before Show, Drag or an accessor that goes through the
 * window, and borders, screen and settings meant for its creation are set before that.
 */
#include "client/liveview/tests/zoom_rig.h"

namespace kd::testing {

RecordingZoomView::RecordingZoomView(TFormZoom& zoom_form, int border_w, int border_h)
    : form(zoom_form), border_width(border_w), border_height(border_h) {
  canvas.Resize(width - border_width, height - border_height);
}

void RecordingZoomView::FillRect(const TRect& rect, ColorRef fill) {
  fills.push_back(rect);
  canvas.Fill(rect, fill);
}

// The flag drops before FormHide runs, so a Hide that comes back from the form returns at once.
void RecordingZoomView::Hide() {
  if (!visible) return;
  visible = false;
  form.FormHide();
}

void RecordingZoomView::Resize(int w, int h) {
  width = w;
  height = h;
  canvas.Resize(width - border_width, height - border_height);
}

ZoomRig::ZoomRig(int cameras, const std::string& extra_ini, int width, int height)
    : base(cameras,
           extra_ini.find("[menu]") == std::string::npos ? "[menu]\r\ntemplate_all=2\r\n" + extra_ini : extra_ini,
           width, height) {}

ZoomRig::~ZoomRig() = default;

TGImgFrm& ZoomRig::Make() {
  TGImgFrm::Peers peers{&base.archive};
  peers.selectSettings = &select;
  peers.screen = &screen;
  window_ = std::make_unique<TGImgFrm>(nullptr, nullptr, &base.lock, &base.display, &base.statistic, nullptr, nullptr,
                                       base.settings.get(), &base.root.Log(), base.view, peers, base.clock);
  window_->SetDragView(&drag);
  for (int id = 1; id <= 4; ++id) {
    zoom_views_.push_back(std::make_unique<RecordingZoomView>(Form(id), border_width, border_height));
    Form(id).SetView(zoom_views_.back().get());
    window_->ZoomMark(id).SetView(&Mark(id));
  }
  window_->FullScreen().Set(true);
  // Discards the events of the set-up, so that a test's first Zooms() holds only its own.
  base.Take("kdm_zoom");
  return *window_;
}

unsigned ZoomRig::Show(const FrameSpec& spec) {
  LCommonInfo frame = base.Frame(spec);
  return window_->ShowFrame(frame);
}

void ZoomRig::Drag(int x0, int y0, int x1, int y1) {
  // One past the debounce time, so the press counts even right after an earlier drag.
  base.clock.Advance(Clock::Ticks(TGImgFrm::kDownDebounceMs + 1));
  window_->GestureDown(0, x0, y0);
  window_->GestureMove(x1, y1);
  window_->FormPaint();
  window_->GestureUp(0, x1, y1);
}

}  // namespace kd::testing
