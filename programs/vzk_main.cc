// vzk: copies Kaleidan.ini of the current folder into the suite's shared data folder.
#include <exception>
#include <filesystem>
#include <system_error>

#include "inicopy/copy_settings_file.h"
#include "platform/root/system_root.h"

int main() {
  // Always 0, whatever happened: installers' scripts run this without looking at the result.
  try {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return 0;
    kd::CopySettingsFile(kd::SystemRoot::Open(), current);
  } catch (const std::exception&) {
  }
  return 0;
}
