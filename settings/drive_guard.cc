#include "settings/drive_guard.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/namedmutex/named_mutex.h"

namespace kd {

DriveTable::GuardTaker DriveGuards() {
  return [](char upper, int folder, const std::filesystem::path& path) {
    const std::string what = std::string("drive ") + upper + ":";
    DriveTable::FolderGuard guard;
    if (std::optional<NamedMutex> mutex = NamedMutex::TryCreate(folder, path, what, kDriveGuardName)) {
      guard.held = std::make_shared<NamedMutex>(std::move(*mutex));
      return guard;
    }
    const NamedMutex::Held held = NamedMutex::WhoHolds(path, what, kDriveGuardName);
    guard.refusal = held.by_suite_program
                        ? what + " " + path.string() + " is recorded on by another client (" + held.holder.Text() + ")"
                        : what + " " + path.string() + " is refused: " + held.text;
    return guard;
  };
}

}  // namespace kd
