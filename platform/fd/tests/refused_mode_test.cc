// Drives that keep no modes (FAT, exFAT, NTFS, CIFS, FUSE) refuse a change of mode or owner: every path that
// changes a mode keeps the file as the file system shows it and goes on, and only that refusal is taken.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/fd/durable_write.h"
#include "platform/fd/file_lock.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"
#include "testing/child_process.h"
#include "testing/fuse_drive.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

// A namespace of its own: the tests of this folder compile as one unit.
namespace kd::refused_mode_test {
namespace {

namespace fs = std::filesystem;

struct stat LookAt(const fs::path& name) {
  struct stat info {};
  ::lstat(name.c_str(), &info);
  return info;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whether nothing but `names` lies in `folder`: no temporary file of a replacement stays.
bool OnlyThese(const fs::path& folder, std::initializer_list<std::string_view> names) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (std::find(names.begin(), names.end(), entry.path().filename().native()) == names.end()) return false;
    ++count;
  }
  return count == names.size();
}

// What a file system of fixed modes shows of everything on it.
struct Shown {
  uid_t owner;
  gid_t group;
  mode_t file;
  mode_t folder;
};

// The checks of one path: empty when the path did its work and what it made shows as `shown` says, else
// what went wrong.
using PathRun = std::function<std::string(const fs::path& drive, const Shown& shown)>;

std::string Checked(const fs::path& name, const Shown& shown, bool folder) {
  const struct stat info = LookAt(name);
  const mode_t mode = folder ? shown.folder : shown.file;
  if ((folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) || info.st_uid != shown.owner ||
      info.st_gid != shown.group || (info.st_mode & 07777) != mode) {
    return name.filename().string() + " is not as the drive shows everything";
  }
  return "";
}

std::string ErrorText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Every path of the programs that changes a mode, on a drive of fixed modes and owners.
const struct {
  const char* name;
  PathRun run;
} kModePaths[] = {
    {"a settings file made and replaced (durable write by its path)",
     [](const fs::path& drive, const Shown& shown) {
       const fs::path ini = drive / "Kaleidan.ini";
       for (const char* content : {"[one]\r\n", "[two]\r\n"}) {
         try {
           ReplaceFileAtomically(ini, content, 0600);
         } catch (const ReplaceFileError& error) {
           return std::string(error.what());
         }
         if (ReadBytes(ini) != content) return std::string("Kaleidan.ini does not hold what was written");
       }
       return Checked(ini, shown, false);
     }},
    {"a minute's descriptor in its open folder, two files in one pass",
     [](const fs::path& drive, const Shown& shown) {
       const UniqueFd minute = MakeFoldersBelow(drive, drive / "Video Storage" / "camera" / "1" / "00");
       const std::span<const std::uint8_t> descriptor[] = {Bytes("records")};
       const std::span<const std::uint8_t> photo[] = {Bytes("BM")};
       const FileReplacement files[] = {
           {.path = drive / "Video Storage/camera/1/00/descriptor2.dat",
            .folder = minute.get(),
            .pieces = descriptor,
            .mode = 0644},
           {.path = drive / "photo.bmp", .anchor = drive, .pieces = photo, .mode = 0644},
       };
       try {
         ReplaceFilesAtomically(files);
         ReplaceFileBelow(drive, drive / "Video Storage" / "camera" / "1" / "00" / "descriptor2.dat", "more", 0644);
       } catch (const ReplaceFileError& error) {
         return std::string(error.what());
       }
       if (ReadBytes(drive / "photo.bmp") != "BM" ||
           ReadBytes(drive / "Video Storage/camera/1/00/descriptor2.dat") != "more") {
         return std::string("a replaced file does not hold what was written");
       }
       if (!OnlyThese(drive / "Video Storage/camera/1/00", {"descriptor2.dat"})) {
         return std::string("a temporary file stayed");
       }
       return Checked(drive / "photo.bmp", shown, false) +
              Checked(drive / "Video Storage/camera/1/00/descriptor2.dat", shown, false);
     }},
    {"folders made on a path, shared and this account's own",
     [](const fs::path& drive, const Shown& shown) {
       try {
         MakeFolders(drive / "ProgramData" / "Video Application");
         MakeOwnFolders(drive / "own" / "root", 0700);
       } catch (const std::system_error& error) {
         return std::string(error.what());
       }
       return Checked(drive / "ProgramData" / "Video Application", shown, true) +
              Checked(drive / "own" / "root", shown, true);
     }},
    {"folders made and taken below the anchor, and the run-time folder",
     [](const fs::path& drive, const Shown& shown) {
       const UniqueFd anchor = OpenFolder(drive);
       FolderRefusal refusal;
       if (MakeFoldersBeneath(anchor.get(), "Video Storage/camera/2/2026", kWidestFolderMode, &refusal).get() < 0) {
         return ErrorText("MakeFoldersBeneath", errno) + " " + refusal.folder;
       }
       const UniqueFd again = OpenFolderToWrite(drive, drive / "Video Storage" / "camera" / "2" / "2026");
       if (again.get() < 0) return ErrorText("OpenFolderToWrite", errno);
       if (const int error = TakeFolder(anchor.get(), again.get()); error != 0) return ErrorText("TakeFolder", error);
       const UniqueFd run = MakeGroupFolder(anchor.get(), "run");
       if (run.get() < 0) return ErrorText("MakeGroupFolder", errno);
       if (MakeGroupFolder(anchor.get(), "run").get() < 0) return ErrorText("MakeGroupFolder again", errno);
       return Checked(drive / "Video Storage" / "camera" / "2" / "2026", shown, true) +
              Checked(drive / "run", shown, true);
     }},
    {"a clip made and emptied, a lock and a log shared in place",
     [](const fs::path& drive, const Shown& shown) {
       for (int round = 0; round < 2; ++round) {
         UniqueFd clip = CreateOrEmpty(drive / "clip.avi", 0644);
         if (clip.get() < 0) return ErrorText("CreateOrEmpty", errno);
         if (!WriteAll(clip.get(), std::string_view("RIFF"))) return ErrorText("write", errno);
       }
       const UniqueFd lock = OpenSaveLockFile(drive / "Kaleidan.ini.lock");
       if (lock.get() < 0) return ErrorText("OpenSaveLockFile", errno);
       const UniqueFd anchored = OpenSaveLockFile(drive, drive / "registry.lock");
       if (anchored.get() < 0) return ErrorText("OpenSaveLockFile below the anchor", errno);
       const UniqueFd folder = OpenFolder(drive);
       const UniqueFd log = OpenFileIn(folder.get(), "kdlog.dat", O_WRONLY | O_CREAT | O_APPEND, 0644);
       if (log.get() < 0) return ErrorText("OpenFileIn", errno);
       if (!ShareFileIn(folder.get(), log.get(), 0644)) return ErrorText("ShareFileIn", errno);
       return Checked(drive / "clip.avi", shown, false) + Checked(drive / "Kaleidan.ini.lock", shown, false) +
              Checked(drive / "registry.lock", shown, false) + Checked(drive / "kdlog.dat", shown, false);
     }},
};

constexpr uid_t kDriveUser = 4321;  // the drive's account where the mount names one
constexpr gid_t kOperators = 4320;  // the programs' group
constexpr uid_t kProgramAccount = 4322;

// Runs `body` in a child as `uid` of the one group `gid`; its result, 250 when the account cannot be taken.
int As(uid_t uid, gid_t gid, const std::function<int()>& body) {
  return RunInChildProcess([&] {
    const gid_t groups[] = {gid};
    if (::setgroups(1, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 250;
    ::umask(077);
    return body();
  });
}

// An exFAT drive through FUSE, mounted the two usual ways: open to all with every file root's, and for a
// desktop user with the programs' group. Every path that changes a mode does its work there, as an account
// that owns nothing on the drive and as root, and what it made shows as the drive shows everything.
TEST(RefusedModeTest, OnAnExfatDriveEveryPathThatChangesAModeDoesItsWork) {
  const std::string missing = testing::FuseExfatDrive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const struct {
    const char* name;
    std::string options;
    Shown shown;
  } mountings[] = {
      {"umask=0000", "umask=0000", {0, 0, 0777, 0777}},
      {"a desktop user's with the programs' group",
       "uid=" + std::to_string(kDriveUser) + ",gid=" + std::to_string(kOperators) + ",dmask=007,fmask=117",
       {kDriveUser, kOperators, 0660, 0770}},
  };
  const TempFolder temp;
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const fs::path report = temp / "report";
  for (const auto& mounting : mountings) {
    for (const uid_t account : {kProgramAccount, uid_t{0}}) {
      const std::string who = account == 0 ? "root" : "uid " + std::to_string(account);
      SCOPED_TRACE(std::string(mounting.name) + ", as " + who);
      fs::remove(report);
      const int status = RunInChildProcess([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          WriteBytes(report, "root without a mount namespace of its own");
          return 77;
        }
        const fs::path drive = temp / "drive";
        fs::remove_all(drive);
        fs::remove(temp / "exfat.img");
        fs::create_directory(drive);
        testing::FuseExfatDrive mounted(temp / "exfat.img", drive, 32 << 20, mounting.options);
        if (!mounted.Mounted()) {
          WriteBytes(report, mounted.Reason());
          return 77;
        }
        // The faults, one line a path, written by the account into a file root reads afterwards.
        WriteBytes(report, "");
        if (::chown(report.c_str(), account, kOperators) != 0) return 1;
        return As(account, kOperators, [&] {
          std::string faults;
          for (const auto& path : kModePaths) {
            std::string fault;
            try {
              fault = path.run(drive, mounting.shown);
            } catch (const std::exception& error) {
              fault = error.what();
            }
            if (!fault.empty()) faults += std::string(path.name) + ": " + fault + "\n";
          }
          WriteBytes(report, faults);
          return faults.empty() ? 0 : 2;
        });
      });
      if (status == 77) GTEST_SKIP() << ReadBytes(report);
      EXPECT_EQ(status, 0) << ReadBytes(report);
    }
  }
}

// In the calling process: every change of a mode fails with `error`, as a file system refuses it. True when
// done; call it in a child.
#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;  // none known: no filter
#endif

bool RefuseModeChanges(int error) {
  if (kArchitecture == 0) return false;
  const std::uint32_t refusal = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, refusal),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A path that changes a mode, on a file system that refuses every change with a given error: `prepare` lays
// out what it meets (before the refusals), `run` gives 0 when it did its work, else its errno.
struct RefusedPath {
  const char* name;
  std::function<void(const fs::path& folder)> prepare;
  std::function<int(const fs::path& folder)> run;
  int when_tolerated = 0;  // what `run` gives when the refusal is the file system's way
};

int Thrown(const std::function<void()>& work) {
  try {
    work();
    return 0;
  } catch (const std::system_error& error) {
    return error.code().value();
  }
}

int FdOrErrno(const UniqueFd& fd) { return fd.get() >= 0 ? 0 : errno; }

const RefusedPath kRefusedPaths[] = {
    {"the durable write", [](const fs::path& folder) { WriteBytes(folder / "Kaleidan.ini", "old"); },
     [](const fs::path& folder) {
       const int error = Thrown([&] { ReplaceFileAtomically(folder / "Kaleidan.ini", "new", 0600); });
       // Refused or not, no temporary file stays, and a failure keeps the old file.
       if (!OnlyThese(folder, {"Kaleidan.ini"}) || ReadBytes(folder / "Kaleidan.ini") != (error == 0 ? "new" : "old")) {
         return 255;
       }
       return error;
     }},
    {"a clip made", [](const fs::path&) {},
     [](const fs::path& folder) { return FdOrErrno(CreateOrEmpty(folder / "clip.avi", 0644)); }},
    {"a log shared in a shared folder",
     [](const fs::path& folder) {
       ::chmod(folder.c_str(), 02770);
       WriteBytes(folder / "kdlog.dat", "");
       ::chmod((folder / "kdlog.dat").c_str(), 0600);
     },
     [](const fs::path& folder) {
       const UniqueFd where = OpenFolder(folder);
       const UniqueFd log(::open((folder / "kdlog.dat").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
       return ShareFileIn(where.get(), log.get(), 0644) ? 0 : errno;
     }},
    {"folders made on a path in a shared folder", [](const fs::path& folder) { ::chmod(folder.c_str(), 02770); },
     [](const fs::path& folder) { return Thrown([&] { MakeFolders(folder / "ProgramData" / "Video Application"); }); }},
    {"folders of this account's own", [](const fs::path&) {},
     [](const fs::path& folder) { return Thrown([&] { MakeOwnFolders(folder / "root", 0700); }); }},
    {"folders made below a shared anchor", [](const fs::path& folder) { ::chmod(folder.c_str(), 02770); },
     [](const fs::path& folder) {
       const UniqueFd anchor = OpenFolder(folder);
       return FdOrErrno(MakeFoldersBeneath(anchor.get(), "Video Storage/camera"));
     }},
    {"the run-time folder", [](const fs::path&) {},
     [](const fs::path& folder) {
       const UniqueFd anchor = OpenFolder(folder);
       return FdOrErrno(MakeGroupFolder(anchor.get(), "run"));
     }},
    // Left more open than the anchor allows, it stays refused.
    {"an own folder too open to take",
     [](const fs::path& folder) {
       fs::create_directory(folder / "hour");
       ::chmod((folder / "hour").c_str(), 0777);
     },
     [](const fs::path& folder) {
       const UniqueFd anchor = OpenFolder(folder);
       return FdOrErrno(MakeFoldersBeneath(anchor.get(), "hour/minute"));
     },
     EPERM},
};

// Only EPERM, ENOTSUP and EOPNOTSUPP are a file system's refusal; any other error of a mode change is the
// failure it is.
TEST(RefusedModeTest, OnlyAFileSystemsRefusalIsTakenAsDone) {
  if (RunInChildProcess([] { return RefuseModeChanges(EIO) ? 0 : 1; }) != 0) {
    GTEST_SKIP() << "no system call filter here";
  }
  const struct {
    int error;
    bool tolerated;
  } errors[] = {{EPERM, true}, {ENOTSUP, true}, {EOPNOTSUPP, true}, {EIO, false}, {EACCES, false}, {EROFS, false}};
  for (const auto& e : errors) {
    EXPECT_EQ(ModeChangeRefused(e.error), e.tolerated) << std::strerror(e.error);
    for (const RefusedPath& path : kRefusedPaths) {
      SCOPED_TRACE(std::string(path.name) + ", refused with " + std::strerror(e.error));
      const TempFolder temp;
      const fs::path folder = temp / "folder";
      fs::create_directory(folder);
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
      path.prepare(folder);
      const int result = RunInChildProcess([&] {
        const ScopedUmask umask(077);
        if (!RefuseModeChanges(e.error)) return 254;
        return path.run(folder);
      });
      EXPECT_EQ(result, e.tolerated ? path.when_tolerated : e.error) << std::strerror(result);
    }
  }
}

}  // namespace
}  // namespace kd::refused_mode_test
