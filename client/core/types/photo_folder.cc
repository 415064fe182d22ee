#include "client/core/types/photo_folder.h"

#include <string>

namespace kd {

std::filesystem::path PhotoCameraFolder(std::string_view photo_folder, int camera) {
  std::string folder(photo_folder);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return std::filesystem::path(folder + "cam" + std::to_string(camera));
}

}  // namespace kd
