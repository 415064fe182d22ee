#pragma once

#include <cstdint>
#include <string>

namespace kd {

class KDSetup;

// The name shown for a camera (numbers from 1): its stored cmNAME decoded, or the camera number in
// decimal when that decodes to nothing. Exceptions of the settings read pass through.
std::u16string GetCameraCaption(KDSetup& setup, std::int32_t camera);

}  // namespace kd
