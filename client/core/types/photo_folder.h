#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/fd/unique_fd.h"

namespace kd {

// The folder of one camera's photos: the "photo_folder" text, with '\' and '/' both taken as separators and
// a separator added when missing (an empty text stays the current folder), then "cam" and the camera number.
std::filesystem::path PhotoCameraFolder(std::string_view photo_folder, int camera);

// Makes the photo folder (its missing parents too) and below it PhotoCameraFolder's "cam<n>" and, when
// `date` is not empty, the folder `date` in it, each 0755 at most whatever the umask (02770 in a folder
// shared with its group); returns the last one open. A photo folder below the system root's folder
// `system_root` is made and judged against the root as MakeFoldersBelow does, every folder below the root
// included; one elsewhere (or with an empty `system_root`) is the user's choice and taken as it is, and
// its "cam<n>" and date folders are judged against it. Below the anchor nothing is followed through a
// link, so that no other account's link leads a photo elsewhere. Throws std::system_error (EPERM names a
// refused folder).
UniqueFd MakePhotoFolder(const std::filesystem::path& system_root, std::string_view photo_folder, int camera,
                         std::string_view date);

// A photo's file: readable by everyone on the PC, writable by its owner only.
inline constexpr mode_t kPhotoFileMode = 0644;

}  // namespace kd
