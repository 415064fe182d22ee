/*
 * Defines the two service pointers the windows share, initially null.
 */
#include "client/core/widgets/form_services.h"

namespace kd {

CreateInfoServices* CreateInfo = nullptr;
FormBaseServices* FormBase = nullptr;

}  // namespace kd
