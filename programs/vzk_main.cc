// vzk: copies Kaleidan.ini of the current folder into the suite's shared data folder.
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/data_folder.h"
#include "foundation/start_failure.h"
#include "inicopy/copy_settings_file.h"
#include "platform/root/system_root.h"

int main() {
  // A copy that was refused or failed has said so on standard error and still ends with 0: installers' scripts
  // run this without looking at the result. A copier that could not start at all (no current folder, no
  // system root, no data folder it may write into) fails.
  try {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return kd::SayStartFailed("vzk", "no current folder: " + error.message());
    const kd::SystemRoot root = kd::OpenRootToRun();
    const kd::CopyResult result = kd::CopySettingsFile(root, current);
    if (result.outcome == kd::CopyResult::Outcome::kNoDataFolder) return kd::kStartFailed;
  } catch (const std::exception& e) {
    return kd::SayStartFailed("vzk", e.what());
  }
  return 0;
}
