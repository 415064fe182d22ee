#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/namedmutex/named_mutex.h"

namespace kd {

class SystemRoot;

// The named mutex the client holds while it runs and the set-up tool takes as its run guard: either program
// refuses to start while the other runs. The name is the contract between them, byte for byte.
inline constexpr std::string_view kKaleidanVorn = "Global\\Kaleidan_vorn";

// The named mutex a client holds on its data folder while it runs, besides kKaleidanVorn on its root: a root's
// registry names its data folder by its path, so a copy of the root (cp -a, cp -al) or another root may name
// the same folder, and two clients on one folder would write one log, one settings file and one archive.
inline constexpr std::string_view kDataFolderMutex = "Global\\Kaleidan_data";

// Where every program of the suite finds its shared files, read afresh from the root's registry store at
// each call (no state; any thread). Texts end in '/'.

// "Common AppData" of HKEY_LOCAL_MACHINE "\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell
// Folders" + "/Video Application/" when that value is a non-empty text; otherwise the folder of drive C in
// the drive table (<root>/C when the table names none) + "/Video Storage/Video Application/". Neither checks
// nor makes the folder; a store that cannot be read gives the fallback.
std::string GetDataFolder(const SystemRoot& root);

// GetDataFolder, the folder made first (with its missing parents, each 0755 at most whatever the umask) when
// it does not exist. Below the root each of its folders is judged against the root as the programs write into
// them (MakeFoldersBelow); one outside the root is the user's choice, taken as it is. A folder that cannot be
// made or taken gives `why` (when given) one line naming the data folder and the reason (a refused folder with
// its owner), and leaves it empty otherwise; every file in a refused folder is refused at its own open.
std::string ForceDataFolder(const SystemRoot& root, std::string* why = nullptr);

// Takes kDataFolderMutex on the data folder `folder` (ForceDataFolder's), held until the handle goes. Throws
// EKDException whose text is one line: "the data folder FOLDER is in use by pid 1234 (uid 4301 (alice),
// /opt/kaleidan/Kaleidan)" (or "by another process" where the system does not tell) with code EBUSY while
// another process holds it, else the folder that cannot be opened or locked and why, with that error's code.
// Where ForceDataFolder could not make or take the folder (`refused`, and it said why) such a failure gives
// nothing instead: nothing in that folder is the program's to write, each file being refused at its own open.
std::optional<NamedMutex> TakeDataFolderGuard(const std::string& folder, bool refused = false);

// The system root a program runs on (SystemRoot::Open()). A program run as root (`self` 0) refuses a root
// and a data folder that another account may write or whose path another account could change (RootRefusal):
// it would follow the names and links that account lays there. The root is judged before anything is made or
// written in it, and once more when it had to be made; a data folder not there yet is made first
// (ForceDataFolder) and then judged. Throws EKDException (code EPERM) whose text is the refusal's one line, and
// what SystemRoot::Open throws.
SystemRoot OpenRootToRun(uid_t self = ::geteuid());

// "Path" of HKEY_LOCAL_MACHINE "\Software\5E0F3A71C2B94D8E9A16F04B7D23C8A9\Kaleidan" when it is a non-empty
// text, else the folder of the running program (the suite is installed side by side in one folder), else
// the empty text when even that cannot be read. A value the installation records, which every account of
// a shared root may change: nothing is run or loaded from it. The programs find what they load as part of
// themselves in their own folder (ProgramFolder, platform/process).
std::string GetInstallPath(const SystemRoot& root);

}  // namespace kd
