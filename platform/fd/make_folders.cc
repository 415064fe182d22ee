#include "platform/fd/make_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/fd/open_beneath.h"

namespace kd {

namespace {

constexpr mode_t FolderMode(mode_t mode) { return mode & kWidestFolderMode; }

}  // namespace

void MakeFolders(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path made;
  for (const std::filesystem::path& name : folder.lexically_normal()) {
    made /= name;
    if (name.empty() || made == made.root_path()) continue;
    if (::mkdir(made.c_str(), FolderMode(mode)) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(made.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    throw std::system_error(error == EEXIST ? ENOTDIR : error, std::generic_category(),
                            "cannot make the folder " + made.string());
  }
}

UniqueFd MakeFoldersBeneath(int folder, std::string_view relative, mode_t mode) {
  UniqueFd at;
  int parent = folder;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string name(relative.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      errno = EXDEV;
      return UniqueFd();
    }
    // A name already there is whatever it is: the open below takes only a real folder.
    if (::mkdirat(parent, name.c_str(), FolderMode(mode)) != 0 && errno != EEXIST) return UniqueFd();
    UniqueFd next = OpenBeneath(parent, name, O_RDONLY | O_DIRECTORY);
    if (next.get() < 0) return UniqueFd();
    at = std::move(next);
    parent = at.get();
  }
  if (at.get() < 0) return OpenBeneath(folder, ".", O_RDONLY | O_DIRECTORY);
  return at;
}

UniqueFd OpenFolder(const std::filesystem::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace kd
