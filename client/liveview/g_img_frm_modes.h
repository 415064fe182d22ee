#pragma once

#include "client/liveview/g_img_frm.h"

namespace kd {

// The picture sources and show regimes the live view's own files name.
inline constexpr IMAGE_SOURCE kLive{1};
inline constexpr IMAGE_SOURCE kArchive{2};
inline constexpr SHOW_REGIME kAllCameras{1};
inline constexpr SHOW_REGIME kOneCamera{2};

}  // namespace kd
