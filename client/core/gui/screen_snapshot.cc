/*
 * Copies the sizes of Qt's screens on the GUI thread into members that another thread reads as
 * copies under the same lock.
 */
#include "client/core/gui/screen_snapshot.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace kd {

void ScreenSnapshot::Refresh() {
  Size primary;
  QRect desktop;
  std::vector<Size> monitors;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    primary = {screen->geometry().width(), screen->geometry().height()};
  }
  for (const QScreen* screen : QGuiApplication::screens()) {
    // A null rectangle adds nothing to a union, so the first screen sets it; two 1920x1080 screens
    // side by side give 3840x1080.
    desktop = desktop.united(screen->geometry());
    monitors.push_back({screen->geometry().width(), screen->geometry().height()});
  }
  // Locked only after Qt has answered, so readers never wait for the screen queries.
  std::lock_guard lock(mutex_);
  desktop_ = {desktop.width(), desktop.height()};
  primary_ = primary;
  monitors_ = std::move(monitors);
}

ScreenInfo::Size ScreenSnapshot::Desktop() const {
  std::lock_guard lock(mutex_);
  return desktop_;
}

ScreenInfo::Size ScreenSnapshot::PrimaryScreen() const {
  std::lock_guard lock(mutex_);
  return primary_;
}

std::vector<ScreenInfo::Size> ScreenSnapshot::Monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

}  // namespace kd
