/*
 * Keeps the tool's language and mode in Installer.ini in the data folder. The constructor loads
 * the file, the getters turn the stored text into numbers with a default for unusable text, and
 * the setters change the loaded settings, which reach the disk through Save.
 */
#include "setuptool/installer_ini.h"

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/data_folder.h"
#include "foundation/kdexception.h"
#include "platform/root/system_root.h"

namespace kd {

namespace {

constexpr const char* kSection = "settings";

}  // namespace

InstallerIni::InstallerIni(const SystemRoot& root, std::vector<std::string>& debug) {
  const std::string path = ForceDataFolder(root) + "Installer.ini";
  debug.emplace_back("Loading ini file.");
  try {
    installerIni.LoadExisting(path, root.Folder());
    loaded_ = true;
    debug.emplace_back("ini loaded.");
  } catch (const ESETException&) {
    // Reached when LoadExisting throws; loaded_ then keeps its earlier value, and the settings are
    // still bound to the path.
    installerIni.Load(path, root.Folder());
  }
}

int InstallerIni::Language() {
  const std::string text = installerIni.Put(kSection, "language", "0", false);
  try {
    return StrToIntAnyBase(text);
  } catch (const Exception&) {
    return 0;
  }
}

int InstallerIni::Mode() {
  const std::string text = installerIni.Put(kSection, "mode", "1", false);
  try {
    const int mode = StrToTruncatedInt(text);
    // Only 1 and 2 are modes: a stored 3 or 0 reads as 1, as does text that does not convert.
    return mode < 1 || mode > 2 ? 1 : mode;
  } catch (const Exception&) {
    return 1;
  }
}

void InstallerIni::SetLanguage(int language) { installerIni.Put(kSection, "language", std::to_string(language), true); }

void InstallerIni::SetMode(int mode) { installerIni.Put(kSection, "mode", std::to_string(mode), true); }

void InstallerIni::Save() noexcept {
  try {
    installerIni.Save();
  } catch (const std::exception&) {
    // The language and mode chosen in this run are lost; the tool works without them.
  }
}

}  // namespace kd
