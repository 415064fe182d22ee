#include "foundation/desktop_folder.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace kd {

namespace {

// The value of `<key>"..."` (XDG_PICTURES_DIR=, XDG_VIDEOS_DIR=) on one line of user-dirs.dirs: a shell-quoted text
// that may begin with $HOME; nothing when the line is another one or is not in that form.
std::optional<std::string> UserDirEntry(std::string_view line, std::string_view kKey, const std::string& home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
  line.remove_prefix(kKey.size());
  if (line.size() < 2 || line.front() != '"') return std::nullopt;
  const std::size_t close = line.find_last_of('"');
  if (close == 0) return std::nullopt;
  const std::string_view quoted = line.substr(1, close - 1);

  std::string value;
  std::size_t i = 0;
  constexpr std::string_view kHome = "$HOME";
  if (quoted.substr(0, kHome.size()) == kHome && (quoted.size() == kHome.size() || quoted[kHome.size()] == '/')) {
    value = home;
    i = kHome.size();
  }
  for (; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    value += quoted[i];
  }
  return value;
}

// The user folder named by `key` in user-dirs.dirs, else $HOME/<fallback>; only when it exists.
std::optional<std::filesystem::path> UserFolder(std::string_view key, std::string_view fallback) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and ignored.
  const std::filesystem::path config_folder =
      config != nullptr && config[0] == '/' ? std::filesystem::path(config) : std::filesystem::path(home) / ".config";

  std::filesystem::path folder = std::filesystem::path(home) / fallback;
  std::ifstream dirs(config_folder / "user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    // The last entry wins, as when the shell sources the file; an entry must name an absolute folder.
    if (std::optional<std::string> entry = UserDirEntry(line, key, home);
        entry && !entry->empty() && entry->front() == '/') {
      folder = *entry;
    }
  }
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> GetMyPicturesFolder() { return UserFolder("XDG_PICTURES_DIR=", "Pictures"); }

std::optional<std::filesystem::path> GetMyVideosFolder() { return UserFolder("XDG_VIDEOS_DIR=", "Videos"); }

}  // namespace kd
