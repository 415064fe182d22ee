#pragma once

#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace kd {

// The notification-area icon. GUI thread only.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // A tray host exists on the desktop.
  virtual bool IsAvailable() const = 0;
  virtual bool IsVisible() const = 0;
  // False when there is no tray to show it in.
  virtual bool SetVisible(bool visible) = 0;
  // Null: no menu.
  virtual void SetContextMenu(QMenu* menu) = 0;
  virtual void SetToolTip(const QString& text) = 0;

  // The left button; set by the start window.
  std::function<void()> on_left_click;
};

// The desktop's own tray through Qt. Its picture is the application's icon, or our tray picture when the
// application has none.
class QtTrayIcon : public TrayIcon {
 public:
  QtTrayIcon();
  ~QtTrayIcon() override;

  bool IsAvailable() const override;
  bool IsVisible() const override;
  bool SetVisible(bool visible) override;
  void SetContextMenu(QMenu* menu) override;
  void SetToolTip(const QString& text) override;

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace kd
