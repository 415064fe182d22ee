#include "adapters/ui/withdrawn_window_guard.h"

#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstring>

namespace kd {
namespace {

// Unmaps the window and tells the window manager, if one runs, that it is withdrawn: a synthetic UnmapNotify to
// the root, as the inter-client conventions ask, since a manager may not see the unmap of a window it never
// reparented.
void Withdraw(const QWindow& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());
  xcb_unmap_window(connection, id);
  for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection)); screen.rem > 0;
       xcb_screen_next(&screen)) {
    xcb_unmap_notify_event_t notify{};
    notify.response_type = XCB_UNMAP_NOTIFY;
    notify.event = screen.data->root;
    notify.window = id;
    // A sent event is always 32 bytes long.
    char bytes[32] = {};
    static_assert(sizeof notify <= sizeof bytes);
    std::memcpy(bytes, &notify, sizeof notify);
    xcb_send_event(connection, false, screen.data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, bytes);
  }
  xcb_flush(connection);
}

}  // namespace

WithdrawnWindowGuard::WithdrawnWindowGuard(QWidget& window, std::function<bool()> keep_withdrawn)
    : QObject(&window), window_(window), keep_withdrawn_(std::move(keep_withdrawn)) {
  window_.installEventFilter(this);
  Watch();
}

void WithdrawnWindowGuard::Watch() {
  QWindow* native = window_.windowHandle();
  if (native == watched_) return;
  if (watched_ != nullptr) watched_->removeEventFilter(this);
  watched_ = native;
  if (watched_ != nullptr) watched_->installEventFilter(this);
}

bool WithdrawnWindowGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_) {
    if (event->type() == QEvent::WinIdChange) Watch();
    return false;
  }
  if (watched != watched_ || event->type() != QEvent::Expose || window_.isVisible() || !watched_->isExposed()) {
    return false;
  }
  if (!keep_withdrawn_()) return false;
  Withdraw(*watched_);
  // Taken here: Qt would otherwise paint the hidden window's last picture into it first.
  return true;
}

}  // namespace kd
