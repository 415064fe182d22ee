#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // addresses. "run" in the root, or the folder MakeRunFolder took instead. It guards nothing: any account of a
  // shared root's group may rename it.
  const std::filesystem::path& RunFolder() const { return run_folder_; }
  // Makes "run" when missing with the root's group access and the sticky bit (MakeGroupFolder), so every
  // account of the group may put its files there, and takes it. Where "run" is no folder this account may keep
  // its files in (a link, a file, a folder of another account other than the group's shared one), or with
  // `instead` (a name there is taken), this run takes this account's own "run.XXXXXXXX" in the root instead:
  // one of an earlier run, else a fresh one, made and opened through the root folder's descriptor and checked
  // to be this account's. RunFolder() names it from then on, and `said` gets one line that says so. False,
  // errno set, when no folder can be had.
  bool MakeRunFolder(std::string* said = nullptr, bool instead = false);
  // Where a running program's run-time files may be, for a second start to find them: "run", then the root's
  // "run.*" names, those owned by `preferred` first; at most kMostRunFolders names, found among the first
  // kMostRootEntries entries of the root.
  std::vector<std::string> RunFolderNames(std::optional<uid_t> preferred) const;
  static constexpr int kMostRunFolders = 16;
  static constexpr int kMostRootEntries = 4096;
  RegistryStore& Registry() const { return *registry_; }
  // True when this opening made the presets.
  bool Preset() const { return preset_; }

 private:
  SystemRoot(std::filesystem::path folder, std::unique_ptr<RegistryStore> registry, bool preset);

  std::filesystem::path folder_;
  std::filesystem::path run_folder_;
  std::unique_ptr<RegistryStore> registry_;
  bool preset_;
};

}  // namespace kd
