// The main window's way to the add-camera dialog.
#include "setuptool/gui/main_form.h"

namespace kd {

// The dialog TFormAddCam is not in this tree yet: no dialog opens.
AddCamDialogFunction AddCamDialog() { return {}; }

}  // namespace kd
