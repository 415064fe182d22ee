/*
 * Puts the application's tray icon on the desktop through Qt and passes left clicks on to a
 * callback.
 */
#include "client/forms/tray_icon.h"

#include <QSystemTrayIcon>

#include "adapters/ui/tray_picture.h"

namespace kd {

QtTrayIcon::QtTrayIcon() : icon_(std::make_unique<QSystemTrayIcon>()) {
  icon_->setIcon(TrayPicture());
  // The callback is looked up at each click, so it may be set or replaced after construction.
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // The right button opens the context menu, which Qt does by itself.
                     if (reason == QSystemTrayIcon::Trigger && on_left_click) on_left_click();
                   });
}

// Defined here because the header just forward-declares QSystemTrayIcon, and unique_ptr needs the
// complete type to delete it.
QtTrayIcon::~QtTrayIcon() = default;

bool QtTrayIcon::IsAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool QtTrayIcon::IsVisible() const { return icon_->isVisible(); }

bool QtTrayIcon::SetVisible(bool visible) {
  if (!IsAvailable()) return false;
  icon_->setVisible(visible);
  return true;
}

void QtTrayIcon::SetContextMenu(QMenu* menu) { icon_->setContextMenu(menu); }

void QtTrayIcon::SetToolTip(const QString& text) { icon_->setToolTip(text); }

}  // namespace kd
