#pragma once

#include <cstdint>
#include <string>

#include "setuptool/camera_info.h"

namespace kd {

// A listed camera record as a search and a check leave it: present, firmware 41229, its MAC sort key.
CameraInfo ListedCamera(const std::string& mac, const std::string& ip, int model, std::int32_t state = kInstalled,
                        const std::string& description = "");

}  // namespace kd
