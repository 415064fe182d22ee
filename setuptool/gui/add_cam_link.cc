// The main window's way to the add-camera dialog.
#include "setuptool/gui/main_form.h"
#include "setuptool/gui/t_form_add_cam.h"

namespace kd {

AddCamDialogFunction AddCamDialog() { return RunAddCameraDialog; }

}  // namespace kd
