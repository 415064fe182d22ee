#include "client/core/types/photo_folder.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/fd/make_folders.h"

namespace kd {

std::filesystem::path PhotoCameraFolder(std::string_view photo_folder, int camera) {
  std::string folder(photo_folder);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return std::filesystem::path(folder + "cam" + std::to_string(camera));
}

UniqueFd MakePhotoFolder(std::string_view photo_folder, int camera, std::string_view date) {
  const std::filesystem::path camera_folder = PhotoCameraFolder(photo_folder, camera);
  const std::filesystem::path folder = camera_folder.has_parent_path() ? camera_folder.parent_path() : ".";
  MakeFolders(folder);
  const UniqueFd photos = OpenFolder(folder);
  std::string below = camera_folder.filename().string();
  if (!date.empty()) below += "/" + std::string(date);
  UniqueFd made = photos.get() < 0 ? UniqueFd() : MakeFoldersBeneath(photos.get(), below);
  if (made.get() < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make the folder " + (folder / below).string());
  }
  return made;
}

}  // namespace kd
