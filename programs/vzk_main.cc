// vzk: copies Kaleidan.ini of the current folder into the suite's shared data folder.
#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "foundation/data_folder.h"
#include "foundation/kdexception.h"
#include "foundation/start_failure.h"
#include "inicopy/copy_settings_file.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/root/system_root.h"

int main() {
  // A copy that was refused or failed has said so on standard error and still ends with 0: installers' scripts
  // run this without looking at the result. A copier that could not start at all (no current folder, no
  // system root, a program running on it, no data folder it may write into) fails and writes nothing.
  try {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return kd::SayStartFailed("vzk", "no current folder: " + error.message());
    const kd::SystemRoot root = kd::OpenRootToRun();
    // A client (or the set-up tool) that runs writes its own settings over the copy when it ends: the copy
    // holds the client's guard, so none runs and none starts meanwhile.
    const std::optional<kd::NamedMutex> guard = kd::NamedMutex::TryCreate(root, kd::kKaleidanVorn);
    if (!guard) {
      const kd::NamedMutex::Held held = kd::NamedMutex::WhoHolds(root, kd::kKaleidanVorn);
      return kd::SayStartFailed(
          "vzk", (held.by_suite_program ? "the client or Camseeder runs on the system root " + root.Folder().string() +
                                              " (" + held.holder.Text() + ")"
                                        : held.text) +
                     ": it would write its own settings over the copy when it ends; stop it first");
    }
    // The same for a client of another root that names this data folder (a copy of this root): it holds the
    // folder's guard.
    std::string refused;
    const std::string data_folder = kd::ForceDataFolder(root, &refused);
    std::optional<kd::NamedMutex> data_guard;
    try {
      data_guard = kd::TakeDataFolderGuard(data_folder, !refused.empty());
    } catch (const kd::EKDException& e) {
      return kd::SayStartFailed(
          "vzk", e.Message() + (e.code == EBUSY ? ": it would write its own settings over the copy when it ends; "
                                                  "stop it first"
                                                : ""));
    }
    const kd::CopyResult result = kd::CopySettingsFile(root, current);
    if (result.outcome == kd::CopyResult::Outcome::kNoDataFolder) return kd::kStartFailed;
  } catch (const std::exception& e) {
    return kd::SayStartFailed("vzk", e.what());
  }
  return 0;
}
