#pragma once

#include <string>
#include <vector>

#include "settings/setup2.h"

namespace kd {

class SystemRoot;

// The tool's own settings, Installer.ini in the data folder: the language code (0 automatic, 1 .. 13) and the
// mode (1 Basic, 2 Advanced). Read once at construction, written once by Save.
class InstallerIni {
 public:
  // LoadInstallerIni: appends "Loading ini file." and, when the file existed, "ini loaded." to `debug`.
  InstallerIni(const SystemRoot& root, std::vector<std::string>& debug);

  // The stored language, "0" supplied when missing; a text that is no integer gives 0.
  int Language();
  // The stored mode, "1" supplied when missing; read in the C locale and truncated; a text that is no
  // number or a value outside 1 .. 2 gives 1.
  int Mode();
  void SetLanguage(int language);
  void SetMode(int mode);
  bool Loaded() const { return loaded_; }

  // Writes the file; a failure is ignored, as nothing else is lost with it.
  void Save() noexcept;

  Setup2 installerIni;

 private:
  bool loaded_ = false;
};

}  // namespace kd
