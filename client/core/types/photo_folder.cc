/*
 * Builds the path of a camera's photo folder and creates it, with an optional date folder inside.
 * Backslashes in the configured folder become slashes first, so the path splits properly on this
 * platform.
 */
#include "client/core/types/photo_folder.h"

#include <string>

#include "platform/fd/make_folders.h"

namespace kd {

std::filesystem::path PhotoCameraFolder(std::string_view photo_folder, int camera) {
  std::string folder(photo_folder);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  // Without the separator "photos" would run into "cam3"; an empty folder stays relative.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return std::filesystem::path(folder + "cam" + std::to_string(camera));
}

UniqueFd MakePhotoFolder(const std::filesystem::path& system_root, std::string_view photo_folder, int camera,
                         std::string_view date) {
  const std::filesystem::path camera_folder = PhotoCameraFolder(photo_folder, camera);
  // A bare "cam3" has no parent, so the current directory stands in.
  const std::filesystem::path folder = camera_folder.has_parent_path() ? camera_folder.parent_path() : ".";
  std::filesystem::path target = camera_folder;
  if (!date.empty()) target /= date;
  // The anchor: the system root for a photo folder below it, else the photo folder itself.
  return MakeFoldersBelow(LiesBelow(system_root, folder) ? system_root : folder, target);
}

}  // namespace kd
