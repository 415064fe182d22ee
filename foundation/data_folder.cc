#include "foundation/data_folder.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "foundation/kdexception.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/path_changer.h"
#include "platform/fd/make_folders.h"
#include "platform/process/process.h"
#include "platform/root/system_root.h"

namespace kd {

namespace {

constexpr std::string_view kProductKey = "\\Software\\5E0F3A71C2B94D8E9A16F04B7D23C8A9\\Kaleidan";

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// A non-empty text value, or nothing; a store that cannot be read counts as a missing value.
std::optional<std::string> ReadText(const SystemRoot& root, std::string_view key, std::string_view name) {
  try {
    std::optional<std::string> text = root.Registry().ReadString(RegistryRoot::kLocalMachine, key, name);
    if (text && !text->empty()) return text;
  } catch (const std::system_error&) {
  }
  return std::nullopt;
}

}  // namespace

std::string GetDataFolder(const SystemRoot& root) {
  if (const auto common = ReadText(root, SystemRoot::kShellFoldersKey, SystemRoot::kCommonAppData)) {
    return WithSlash(*common) + "Video Application/";
  }
  // The drive the program runs from; here the machine's first fixed drive.
  const std::string drive = ReadText(root, DriveTable::kKeyPath, "C").value_or((root.Folder() / "C").string());
  return WithSlash(drive) + "Video Storage/Video Application/";
}

std::string ForceDataFolder(const SystemRoot& root, std::string* why) {
  const std::string folder = GetDataFolder(root);
  if (why != nullptr) why->clear();
  FolderRefusal refusal;
  try {
    // Below the root the folders are judged against it, so one shared with the root's group stays so.
    MakeFoldersBelow(root.Folder(), folder, kWidestFolderMode, &refusal);
  } catch (const std::system_error& e) {
    // Not thrown: each file in the folder is refused at its own open, which names the folder again.
    if (why == nullptr) return folder;
    *why = e.code().value() == EPERM && !refusal.folder.empty()
               ? "the data folder " + folder + " is refused: its folder " + refusal.folder + " of " +
                     OwnerText(refusal.owner) + " may be changed by an account the system root does not trust"
               : "the data folder " + folder + " cannot be made: " + e.code().message();
  }
  return folder;
}

std::optional<NamedMutex> TakeDataFolderGuard(const std::string& folder, bool refused) {
  constexpr std::string_view kWhat = "the data folder";
  std::optional<NamedMutex> guard;
  try {
    guard = NamedMutex::TryCreate(folder, kWhat, kDataFolderMutex);
  } catch (const std::system_error& e) {
    if (refused) return std::nullopt;
    throw EKDException(e.what(), e.code().value());
  }
  if (!guard) {
    const NamedMutex::Held held = NamedMutex::WhoHolds(folder, kWhat, kDataFolderMutex);
    throw EKDException("the data folder " + folder + " is in use by " + held.holder.Text(), EBUSY);
  }
  return guard;
}

SystemRoot OpenRootToRun(uid_t self) {
  const auto refuse = [self](const std::filesystem::path& folder, std::string_view what) {
    if (std::optional<std::string> line = RootRefusal(folder, what, self)) throw EKDException(*line, EPERM);
  };
  const std::filesystem::path folder = std::filesystem::absolute(SystemRoot::DefaultFolder()).lexically_normal();
  refuse(folder, "the system root");
  std::error_code error;
  const bool made = !std::filesystem::exists(folder, error);
  if (self == 0 && made) {
    // Made root's alone, and judged again: another account may have put its own folder at the name first.
    MakeOwnFolders(folder, 0700);
    refuse(folder, "the system root");
  }
  SystemRoot root = SystemRoot::Open(folder);
  if (self != 0) return root;
  const std::filesystem::path data = GetDataFolder(root);
  refuse(data, "the data folder");
  if (!std::filesystem::exists(data, error)) {
    ForceDataFolder(root);
    refuse(data, "the data folder");
  }
  return root;
}

std::string GetInstallPath(const SystemRoot& root) {
  if (const auto path = ReadText(root, kProductKey, "Path")) return WithSlash(*path);
  const std::filesystem::path folder = ProgramFolder();
  if (folder.empty()) return {};
  return WithSlash(folder.string());
}

}  // namespace kd
