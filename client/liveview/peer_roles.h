#pragma once

#include "foundation/rect.h"

namespace kd {

// The drag carrying a camera from the camera tree: its decimal number under this type.
inline constexpr char kCameraMimeType[] = "application/x-kaleidan-camera";

// The other windows as the live view's commands call them. Each window's own unit implements its role;
// the live view holds a null pointer for a window that does not exist and tests it before every call.

// A tool window the live view opens and closes.
class ToolFormRole {
 public:
  virtual ~ToolFormRole() = default;
  // Moves the window to the screen point, pulled back to fit the first monitor, makes it visible and
  // brings it to the front.
  virtual void ShowFormAt(int left, int top) = 0;
  // Makes it visible and gives it the focus where it stands.
  virtual void ShowForm() = 0;
  virtual void HideForm() = 0;
  // Its bounds on the screen.
  virtual TRect FormBounds() = 0;
};

// A tool window that works on one camera at a time: the camera settings editor, the iris window and the
// motion settings window.
class CameraFormRole : public ToolFormRole {
 public:
  // The number of cameras the window lists.
  virtual int GetCameraCount() = 0;
  // Selects the camera; a camera the window does not list (0 among them) selects its first camera.
  virtual void SetCamera(int camera) = 0;
};

// The camera tree.
class CameraTreeRole {
 public:
  virtual ~CameraTreeRole() = default;
  // The camera of the selected node; 0 when no node or a node that is not a camera is selected.
  virtual int GetSelectedCamera() = 0;
};

// A window of the View menu's panels: the camera tree and the settings chooser. Its own show and hide call the
// live view's check-mark sync back.
class PanelFormRole {
 public:
  virtual ~PanelFormRole() = default;
  virtual bool IsFormVisible() = 0;
  virtual void ShowForm() = 0;
  virtual void CloseForm() = 0;
};

// A window that follows the camera the operator pressed on in the live view.
class CameraSelectRole {
 public:
  virtual ~CameraSelectRole() = default;
  virtual void SelectCamera(int camera) = 0;
};

}  // namespace kd
