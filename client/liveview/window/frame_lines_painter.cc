/*
 * Draws frame lines in two ways. The window's own lines are filled straight into the video canvas
 * and remembered, so that the next Paint can wipe those that were dropped. The tool windows' lines
 * are held by overlay widgets that repaint themselves. The event filter keeps each overlay as
 * large as its tool window and on top of it, and reports changes through a callback so that the
 * owner can send new lines.
 */
#include "client/liveview/window/frame_lines_painter.h"

#include <QDockWidget>
#include <QEvent>
#include <QPainter>
#include <algorithm>

#include "adapters/display/display_surface.h"
#include "adapters/paint/surface_image.h"

namespace kd {

namespace {

QRect PainterRect(const TRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

// The tool window's own lines over whatever is docked into it; the pointer goes through.
class FrameLinesPainter::Layer : public QWidget {
 public:
  explicit Layer(QWidget* tool_window) : QWidget(tool_window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(tool_window->rect());
  }
  void SetLines(const std::vector<TGImgFrm::FrameLine>& lines) {
    if (lines == lines_) return;
    lines_ = lines;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    for (const TGImgFrm::FrameLine& line : lines_) {
      // The stroke is worked out at paint time from the layer's present size, so stored lines
      // still fit after a resize.
      painter.fillRect(PainterRect(TGImgFrm::LineStroke(line, width(), height())),
                       ToQColor(TGImgFrm::kFrameLineColour));
    }
  }

 private:
  std::vector<TGImgFrm::FrameLine> lines_;
};

FrameLinesPainter::FrameLinesPainter(DisplaySurface& video, const std::array<QDockWidget*, 3>& tool_windows,
                                     std::function<void()> changed)
    : video_(video), tool_windows_(tool_windows), changed_(std::move(changed)) {
  for (std::size_t i = 0; i < tool_windows_.size(); ++i) {
    layers_[i] = new Layer(tool_windows_[i]);
    tool_windows_[i]->installEventFilter(this);
  }
}

FrameLinesPainter::~FrameLinesPainter() {
  // The tool windows must still be alive here. The layers are not deleted, since their parents own
  // them.
  for (QDockWidget* tool_window : tool_windows_) tool_window->removeEventFilter(this);
}

void FrameLinesPainter::Paint(const TGImgFrm::FrameLines& lines, ColorRef background) {
  const TRect client{0, 0, video_.width(), video_.height()};
  std::vector<TRect> strokes;
  for (const TGImgFrm::FrameLine& line : lines.window) {
    strokes.push_back(TGImgFrm::LineStroke(line, client.Width(), client.Height()));
  }
  // The margins the lines lie in hold nothing else, so a line no longer asked for is simply wiped.
  for (const TRect& old : strokes_) {
    // Wiping comes before drawing, so an old stroke that crosses a new one cannot erase it.
    if (std::find(strokes.begin(), strokes.end(), old) != strokes.end()) continue;
    video_.Canvas().Fill(old, background);
    video_.Present(PainterRect(old));
  }
  // Strokes kept from last time are filled again as well: a wiped line may have crossed them, or
  // the canvas may have been cleared since.
  for (const TRect& stroke : strokes) {
    video_.Canvas().Fill(stroke, TGImgFrm::kFrameLineColour);
    video_.Present(PainterRect(stroke));
  }
  strokes_ = std::move(strokes);
  for (std::size_t i = 0; i < layers_.size(); ++i) layers_[i]->SetLines(lines.toolWindows[i]);
}

bool FrameLinesPainter::eventFilter(QObject* watched, QEvent* event) {
  const auto found = std::find(tool_windows_.begin(), tool_windows_.end(), watched);
  if (found == tool_windows_.end()) return false;
  Layer* layer = layers_[static_cast<std::size_t>(found - tool_windows_.begin())];
  switch (event->type()) {
    case QEvent::Resize:
      // The layer takes the new size before the callback, which may lead straight back into Paint.
      layer->setGeometry((*found)->rect());
      changed_();
      break;
    case QEvent::Show:
    case QEvent::Hide:
      changed_();
      break;
    case QEvent::ChildAdded:
      // Whatever is docked into the tool window later lies under its lines.
      layer->raise();
      break;
    default:
      break;
  }
  // False lets the tool window handle the event itself too.
  return false;
}

}  // namespace kd
