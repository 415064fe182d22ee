#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace kd {

// The folder of one camera's photos: the "photo_folder" text, with '\' and '/' both taken as separators and
// a separator added when missing (an empty text stays the current folder), then "cam" and the camera number.
std::filesystem::path PhotoCameraFolder(std::string_view photo_folder, int camera);

// A photo's file: readable by everyone on the PC, writable by its owner only.
inline constexpr mode_t kPhotoFileMode = 0644;

}  // namespace kd
