#pragma once

#include <set>
#include <string>

class QDockWidget;
class QMenu;
class QWidget;

namespace kd {

class Event;
class KDSetup;
class KDUsers;
class KdLanguage;

// A window of the client as the start-up and the hidden base form see it. The window classes implement
// this and whichever role interfaces below apply to them; the base form asks for a role with dynamic_cast
// and skips a window that lacks it.
class ClientForm {
 public:
  virtual ~ClientForm() = default;
  // The component name ("GImgFrm", "FPreview", …): the object named in log lines and settings keys.
  virtual std::string Name() const = 0;
  virtual QWidget* Widget() = 0;
  // A broadcast event from the GUI queue; windows without a handler for its name do nothing.
  virtual void ProcessEvent(Event&) {}
  virtual void Localize() {}
};

// The set of every window the start-up made, ordered by address as the start-up walks it.
using FormSet = std::set<ClientForm*>;

// The windows that paint continuously get a refresh step on every tick.
class RefreshTickRole {
 public:
  virtual ~RefreshTickRole() = default;
  virtual void RefreshTick() = 0;
};

// Windows that show camera names.
class CameraNameRole {
 public:
  virtual ~CameraNameRole() = default;
  virtual void SetCameraName(int camera, const std::u16string& name) = 0;
};

// The main live-view window.
class MainWindowRole {
 public:
  virtual ~MainWindowRole() = default;
  virtual void DisplayChanged() = 0;
  virtual void UpdateDockColors() = 0;
  virtual void KeepZoomWindowsOnTop() = 0;
  // The tool windows 1 (left), 2 (left) and 3 (bottom) that other windows are docked into.
  virtual QDockWidget* ToolWindow(int number) = 0;
  // The logged-in operator's rights: the settings commands and ending the client; the archive.
  virtual void SetAdminRights(bool on) = 0;
  virtual void SetArchiveRights(bool on) = 0;
  // The video's pop-up menu Menu1, which the tray icon also offers while somebody is logged in.
  virtual QMenu* PopupMenu() = 0;
};

// The start and login window.
class StartWindowRole {
 public:
  virtual ~StartWindowRole() = default;
  virtual void Init(KDSetup* settings, KDUsers* users, const FormSet* forms, KdLanguage* language, bool show) = 0;
  virtual void ShowPreview() = 0;
  virtual bool IsAccessGranted() = 0;
  virtual void CloseAll() = 0;
  virtual void SetInTray(bool in_tray) = 0;
  virtual void SetLoggedIn(bool logged_in) = 0;
  virtual void ApplyColor(int color) = 0;
  virtual void ApplyFontColor(int color) = 0;
};

// The settings chooser colours the font of its panels.
class FontColorRole {
 public:
  virtual ~FontColorRole() = default;
  virtual void ApplyFontColor(int color) = 0;
};

// The settings chooser clears its selected panel when a window it opened is closed.
class SettingsChooserRole {
 public:
  virtual ~SettingsChooserRole() = default;
  virtual void Unselect() = 0;
};

// A window whose client area takes docked windows (the settings chooser).
class DockSiteRole {
 public:
  virtual ~DockSiteRole() = default;
  // Reparents `form` into the client area, filling it.
  virtual void ManualDock(QWidget* form) = 0;
};

}  // namespace kd
