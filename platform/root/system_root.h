#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/registry/registry_store.h"

namespace kd {

// The one folder that stands for a Windows machine's places: the registry store, the drive folders and the
// shared "Common AppData" folder live below it, and the named mutexes are locks on the folder itself. Every
// program on one root sees the same machine. The root is passed explicitly, so a test gives each case a root
// of its own.
class SystemRoot {
 public:
  static constexpr std::string_view kShellFoldersKey =
      "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  static constexpr std::string_view kCommonAppData = "Common AppData";

  // KALEIDAN_ROOT, else $XDG_DATA_HOME/kaleidan, else ~/.local/share/kaleidan (home from HOME or the
  // password database). Throws std::system_error when no home folder is known.
  static std::filesystem::path DefaultFolder();

  static SystemRoot Open();
  // Makes the folder (mode 0700) and its parents when missing. While the root has no registry store yet,
  // the opening presets "Common AppData" (<root>/ProgramData) and drive C (<root>/C) in a new store and
  // makes both folders; any later opening changes nothing. Failures throw std::system_error.
  static SystemRoot Open(const std::filesystem::path& folder);

  const std::filesystem::path& Folder() const { return folder_; }
  // The programs' run-time files: the launcher's wake socket, the set-up tool's record of its temporary
  // addresses. It guards nothing: any account of a shared root's group may rename it.
  std::filesystem::path RunFolder() const { return folder_ / "run"; }
  // Makes RunFolder() when missing with the root's group access and the sticky bit (MakeGroupFolder), so
  // every account of the group may put its files there; false, errno set, when it cannot be made.
  bool MakeRunFolder() const;
  RegistryStore& Registry() const { return *registry_; }
  // True when this opening made the presets.
  bool Preset() const { return preset_; }

 private:
  SystemRoot(std::filesystem::path folder, std::unique_ptr<RegistryStore> registry, bool preset);

  std::filesystem::path folder_;
  std::unique_ptr<RegistryStore> registry_;
  bool preset_;
};

}  // namespace kd
