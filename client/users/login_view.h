#pragma once

namespace kd {

enum class LoginStatus {
  kNone,          // the status text emptied
  kAccepted,      // "accepted", green
  kAccessDenied,  // "access denied", red
  kTooManyErrors  // "too many errors", red
};

// What the start window does for the login controller; the login window implements it on the GUI thread.
class LoginView {
 public:
  virtual ~LoginView() = default;

  virtual void ShowWindow() = 0;
  // Empties the status and both fields and shows the login dialog.
  virtual void ShowLoginDialog() = 0;
  virtual void CloseLoginDialog() = 0;
  virtual void ClearPassword() = 0;
  virtual void ShowStatus(LoginStatus status) = 0;
  // Switches the main window's commands and the settings windows.
  virtual void SetAdminRights(bool on) = 0;
  virtual void SetArchiveRights(bool on) = 0;
  // Logged in: the tray icon's right click opens the main window's menu; otherwise no menu.
  virtual void SetTrayMenu(bool logged_in) = 0;
  // Whether the desktop has a notification area yet.
  virtual bool TrayAvailable() = 0;
  virtual bool TrayIconVisible() = 0;
  // False when the system refused to add or remove the icon.
  virtual bool SetTrayIconVisible(bool visible) = 0;
};

}  // namespace kd
