/*
 * Puts Qt widgets under the headless zoom and tile-drag logic. ZoomWidgets is the entry: it builds
 * one FormZoomWindow and one MarkEdges for each zoom id, hands them to the core as views, and
 * watches the video widget for camera drops and wheel turns. Calls from the core arrive through
 * the view interfaces and end in widget calls; user actions travel the other way, as Qt events
 * passed to the form or the core inside Guarded. The core must still be alive when ZoomWidgets is
 * destroyed, because the destructor takes the views back from it.
 */
#include "client/liveview/window/zoom_widgets.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <charconv>

#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"

namespace kd {

namespace {

// A ColorRef holds red in its lowest byte, then green, then blue: 0x008000 gives red 0, green 128,
// blue 0.
QColor ToColour(ColorRef colour) { return QColor(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF); }

// TRect excludes its right and bottom, while a QRect made from two points includes both corners,
// hence the minus one: {0, 0, 320, 280} becomes a QRect 320 wide and 280 high.
QRect ZoomRect(const TRect& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

}  // namespace

// --- FormZoomWindow ---------------------------------------------------------------------------------------------

FormZoomWindow::FormZoomWindow(TFormZoom& form, TGImgFrm& core, QWidget* video)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), form_(form), core_(core), video_(video) {
  setObjectName(QString::fromStdString(form.Name()));
  setWindowTitle("Zoom");
  setAutoFillBackground(true);
  // Qt deletes the surface with this window, its parent.
  surface_ = new DisplaySurface(this);
  surface_->setObjectName("ZoomArea");
  setGeometry(600, 680, 389, 291);
  surface_->setGeometry(rect());
  surface_->Canvas().Fill(TRect{0, 0, width(), height()}, WindowColour());
}

WindowCanvas& FormZoomWindow::Canvas() { return surface_->Canvas(); }

ColorRef FormZoomWindow::WindowColour() {
  const QColor colour = palette().color(QPalette::Window);
  return Rgb(static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
             static_cast<std::uint8_t>(colour.blue()));
}

void FormZoomWindow::FillRect(const TRect& rect, ColorRef colour) {
  surface_->Canvas().Fill(rect, colour);
  Invalidate(rect);
}

void FormZoomWindow::Invalidate(const TRect& rect) { surface_->Present(ZoomRect(rect)); }

void FormZoomWindow::SetCaption(const std::u16string& caption) { setWindowTitle(QString::fromStdU16String(caption)); }

// Activating the window also raises WindowActivate, so the form becomes the current zoom as if the
// user had clicked it.
void FormZoomWindow::BringToFront() {
  raise();
  activateWindow();
}

void FormZoomWindow::KeepOnTop() { KeepStayOnTop(this); }

TRect FormZoomWindow::Bounds() { return FrameBounds(*this); }

// Takes the outer size and gives Qt the client size. With a frame of 400x320 around a client area
// of 389x291 the border is 11x29, so Resize(411, 309) makes the client area 400x280.
void FormZoomWindow::Resize(int outer_width, int outer_height) {
  // The border stays as it is: the client area takes the rest.
  const QRect frame = frameGeometry();
  // The flag tells resizeEvent that the size comes from the program, so it refits the surface but
  // does not correct the size again.
  resizing_ = true;
  resize(outer_width - (frame.width() - width()), outer_height - (frame.height() - height()));
  resizing_ = false;
}

bool FormZoomWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Guarded(this, [this] { form_.FormActivate(); });
  return QWidget::event(event);
}

// A spontaneous hide comes from the window system, for instance on minimising, and does not count
// as closing. A hide by the program or the close button saves the place and gives the zoom id back
// through FormHide.
void FormZoomWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) Guarded(this, [this] { form_.FormHide(); });
}

void FormZoomWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  surface_->setGeometry(rect());
  if (resizing_) return;
  // Qt asks no leave to resize: a size the rule changes or refuses is corrected at once.
  const QRect frame = frameGeometry();
  const int border_width = frame.width() - width();
  const int border_height = frame.height() - height();
  // The resize rule works on outer sizes, so the border is added before the check and taken off
  // again for the comparison below.
  int w = event->size().width() + border_width;
  int h = event->size().height() + border_height;
  // CanResize rewrites w and h. With a border of 10x30 and an aspect of 4:3, a client area dragged
  // to 500x300 is asked as 510x330 and comes back as 410x330, a client area of 400x300.
  if (!TFormZoom::CanResize(w, h, border_width, border_height, form_.Aspect())) {
    // A refused size falls back to the one before; w and h must be set anew, as the rule may have
    // cut them already.
    w = event->oldSize().width() + border_width;
    h = event->oldSize().height() + border_height;
    // The first resize has no valid old size, so there is nothing to go back to.
    if (event->oldSize().isEmpty()) return;
  }
  // This raises a nested resizeEvent, which ends at the resizing_ test; without that test the
  // correction would call itself.
  if (w - border_width != width() || h - border_height != height()) Resize(w, h);
}

void FormZoomWindow::wheelEvent(QWheelEvent* event) {
  // The wheel turns over the zoom window, but the core expects coordinates of the video widget, so
  // the point goes by way of the screen.
  const QPoint at = video_->mapFromGlobal(event->globalPosition().toPoint());
  const bool up = event->angleDelta().y() > 0;
  Guarded(this, [&] { core_.MouseWheel(up, at.x(), at.y()); });
  event->accept();
}

// --- MarkEdges ----------------------------------------------------------------------------------------------------

MarkEdges::MarkEdges(QWidget* video) {
  // The loop variable is a reference to the pointer, so each new widget lands in the array.
  for (QWidget*& edge : edges_) {
    edge = new QWidget(video);
    // A plain child widget paints no background of its own; with this set, the Window colour
    // chosen by ColourEdges becomes visible.
    edge->setAutoFillBackground(true);
    edge->setAttribute(Qt::WA_TransparentForMouseEvents);
    edge->hide();
  }
}

void MarkEdges::PlaceEdge(int edge, const TRect& rect) {
  edges_[static_cast<std::size_t>(edge)]->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
}

// Raising on each show keeps the edges above sibling widgets that were raised since.
void MarkEdges::ShowEdges(bool visible) {
  for (QWidget* edge : edges_) {
    edge->setVisible(visible);
    if (visible) edge->raise();
  }
}

void MarkEdges::ColourEdges(ColorRef colour) {
  for (QWidget* edge : edges_) {
    QPalette colours = edge->palette();
    colours.setColor(QPalette::Window, ToColour(colour));
    edge->setPalette(colours);
  }
}

// --- QtScreens -----------------------------------------------------------------------------------------------------

ScreenInfo::Size QtScreens::Desktop() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  // The virtual geometry spans the screens together: two of 1920x1080 side by side give 3840x1080.
  const QRect all = screen->virtualGeometry();
  return {all.width(), all.height()};
}

ScreenInfo::Size QtScreens::PrimaryScreen() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? Size{screen->geometry().width(), screen->geometry().height()} : Size{};
}

std::vector<ScreenInfo::Size> QtScreens::Monitors() const {
  std::vector<Size> sizes;
  for (const QScreen* screen : QGuiApplication::screens()) {
    sizes.push_back({screen->geometry().width(), screen->geometry().height()});
  }
  return sizes;
}

// --- ZoomWidgets --------------------------------------------------------------------------------------------------

ZoomWidgets::ZoomWidgets(TGImgFrm& core, QWidget* video) : core_(core), video_(video) {
  drop_frame_ = new QLabel(video);
  drop_frame_->setObjectName("Image2");
  // Mouse events pass through to the video widget, which would otherwise lose them while the label
  // lies under the pointer.
  drop_frame_->setAttribute(Qt::WA_TransparentForMouseEvents);
  drop_frame_->hide();
  drag_icon_ = new QLabel(video);
  drag_icon_->setObjectName("TntPanel1");
  drag_icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  drag_icon_->setFixedSize(25, 19);
  drag_icon_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  // The raised panel takes one pixel on each side of the 25x19 label, which leaves 23x17 for the
  // picture.
  QPixmap icon(23, 17);
  icon.fill(Qt::darkGray);
  {
    // The painter has a block of its own so that it has finished with the pixmap before the label
    // takes it.
    QPainter painter(&icon);
    painter.setPen(Qt::white);
    painter.drawRect(3, 3, 16, 10);
  }
  drag_icon_->setPixmap(icon);
  drag_icon_->hide();
  for (int id = 1; id <= core.GetZooms().Count(); ++id) {
    windows_.push_back(std::make_unique<FormZoomWindow>(*core.GetZooms().Form(id), core, video));
    // SetView at once asks the window for its starting size, so the window must exist by now. Ids
    // start at 1, the vectors at 0, which Window() and Mark() even out.
    core.GetZooms().Form(id)->SetView(windows_.back().get());
    marks_.push_back(std::make_unique<MarkEdges>(video));
    core.ZoomMark(id).SetView(marks_.back().get());
  }
  core.SetDragView(this);
  // Screens set by someone else are left alone; own_screens_ makes the destructor take back just
  // what was set here.
  if (core.Screen() == nullptr) {
    core.SetScreen(&screens_);
    own_screens_ = true;
  }
  // Without this Qt delivers no drag events to the video widget, and the filter would see none.
  video->setAcceptDrops(true);
  video->installEventFilter(this);
}

ZoomWidgets::~ZoomWidgets() {
  // The filter goes first, so no event of the video widget reaches an object that is being taken
  // down.
  video_->removeEventFilter(this);
  core_.SetDragView(nullptr);
  if (own_screens_) core_.SetScreen(nullptr);
  for (int id = 1; id <= core_.GetZooms().Count(); ++id) {
    // A window still open is closed the usual way: its place is saved and the camera told.
    if (Window(id).isVisible()) Guarded(video_, [&] { Window(id).hide(); });
    // This comes after the hide, because FormHide reads the window's bounds through the view. The
    // windows and marks die after this body, so the core must hold no pointer to them by then.
    core_.GetZooms().Form(id)->SetView(nullptr);
    core_.ZoomMark(id).SetView(nullptr);
  }
}

void ZoomWidgets::ShowDragIcon(bool visible) {
  drag_icon_->setVisible(visible);
  if (visible) drag_icon_->raise();
}

void ZoomWidgets::MoveDragIcon(int x, int y) { drag_icon_->move(x, y); }

void ZoomWidgets::ShowDropFrame(const TRect& rect, bool visible) {
  // An empty rectangle leaves the last picture and place as they are and changes the visibility
  // alone.
  if (rect.Width() > 0 && rect.Height() > 0) {
    QPixmap frame(rect.Width(), rect.Height());
    frame.fill(video_->palette().color(QPalette::Window));
    QPainter painter(&frame);
    painter.setPen(video_->palette().color(QPalette::WindowText));
    // A one-pixel pen draws one pixel beyond the given width and height, so a 100x80 frame is
    // drawn as 99x79 to keep its right and bottom lines inside the pixmap.
    painter.drawRect(0, 0, rect.Width() - 1, rect.Height() - 1);
    painter.end();
    drop_frame_->setPixmap(frame);
    drop_frame_->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
  }
  drop_frame_->setVisible(visible);
  if (visible) {
    drop_frame_->raise();
    // The icon is raised after the frame, so it stays on top while dragging.
    drag_icon_->raise();
  }
}

int ZoomWidgets::DraggedCamera(const QDropEvent& event) {
  if (event.mimeData() == nullptr || !event.mimeData()->hasFormat(kCameraMimeType)) {
    return 0;
  }
  const QByteArray text = event.mimeData()->data(kCameraMimeType);
  int camera = 0;
  const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), camera);
  // The whole text must be a number: "12" gives 12, while "12x" or an empty text gives 0, which
  // callers treat as no camera.
  return error == std::errc{} && end == text.constData() + text.size() ? camera : 0;
}

bool ZoomWidgets::eventFilter(QObject* watched, QEvent* event) {
  if (watched != video_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // The enter event derives from the move event in Qt, so one cast serves both.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      const QPoint at = drag->position().toPoint();
      const int camera = DraggedCamera(*drag);
      bool accept = false;
      Guarded(video_, [&] { accept = camera != 0 && core_.CameraDragOver(camera, at.x(), at.y()); });
      // Qt sends moves only after an accepted enter, so a camera is let in even where the entry
      // point itself takes no drop.
      if (event->type() == QEvent::DragEnter && camera != 0) {
        drag->accept();  // the moves that follow decide place by place
      }
      if (accept) {
        drag->acceptProposedAction();
      } else if (event->type() == QEvent::DragMove) {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QPoint at = drop->position().toPoint();
      const int camera = DraggedCamera(*drop);
      bool accept = false;
      Guarded(video_, [&] {
        // The place is asked about once more, since the drop carries its own position.
        accept = camera != 0 && core_.CameraDragOver(camera, at.x(), at.y());
        if (accept) core_.CameraDragDrop(camera, at.x(), at.y());
      });
      if (accept) {
        drop->acceptProposedAction();
      } else {
        drop->ignore();
      }
      return true;
    }
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      // The position is already in the video widget's coordinates and needs no mapping, unlike a
      // wheel turn over a zoom window.
      const QPoint at = wheel->position().toPoint();
      const bool up = wheel->angleDelta().y() > 0;
      Guarded(video_, [&] { core_.MouseWheel(up, at.x(), at.y()); });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kd
