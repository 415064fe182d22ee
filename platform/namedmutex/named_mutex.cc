#include "platform/namedmutex/named_mutex.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/fd/make_folders.h"
#include "platform/process/process_handle.h"

namespace kd {

namespace {

// 16 hex digits from the kernel's random source; the pid and the clock where it cannot give them.
std::string RandomSuffix() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// How the texts name the root folder's mutexes' folder.
constexpr std::string_view kRootWhat = "the system root";

// The suite's programs, installed side by side in one folder.
constexpr std::string_view kSuitePrograms[] = {"Kaleidan",  "Camseeder",  "camseeder-net",
                                               "Reelsmith", "Procwarden", "vzk"};

[[noreturn]] void Fail(int error, std::string_view name, const std::string& what) {
  throw std::system_error(error, std::generic_category(), "named mutex " + std::string(name) + ": " + what);
}

struct flock Byte(short type, off_t offset) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = 1;
  return range;
}

// Whether another open file description holds a lock on the byte: asking for a write lock finds a read lock (the
// only kind a directory admits) and a write lock alike.
bool ByteHeld(int folder, off_t offset, int& error) {
  struct flock query = Byte(F_WRLCK, offset);
  while (::fcntl(folder, F_OFD_GETLK, &query) != 0) {
    if (errno != EINTR) {
      error = errno;
      return false;
    }
  }
  error = 0;
  return query.l_type != F_UNLCK;
}

// The folder's exclusive flock for the few calls between a taker's look at the byte and its lock on it, so that
// two takers never both find it free. Every account that may read the folder can take it, so the wait has a
// deadline, after which the holder is named.
class OrderLock {
 public:
  OrderLock(int folder, std::string_view name, std::string_view what, const std::string& path,
            std::chrono::milliseconds wait)
      : folder_(folder) {
    try {
      WaitForFlock(folder_, LOCK_EX, path, wait);
    } catch (const LockWaitExpired& e) {
      throw LockWaitExpired("named mutex " + std::string(name) + ": " + std::string(what) + " " + e.what());
    } catch (const std::system_error& e) {
      Fail(e.code().value(), name, "cannot lock " + std::string(what) + " " + path);
    }
  }
  ~OrderLock() { ::flock(folder_, LOCK_UN); }
  OrderLock(const OrderLock&) = delete;
  OrderLock& operator=(const OrderLock&) = delete;

 private:
  int folder_;
};

std::filesystem::path ThisProgramsFolder() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

}  // namespace

off_t NamedMutex::Offset(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<off_t>(hash >> 2);
}

std::optional<NamedMutex> NamedMutex::TryCreate(const SystemRoot& root, std::string_view name,
                                                std::chrono::milliseconds order_wait) {
  return TryCreate(root.Folder(), kRootWhat, name, order_wait);
}

std::optional<NamedMutex> NamedMutex::TryCreate(const std::filesystem::path& folder, std::string_view what,
                                                std::string_view name, std::chrono::milliseconds order_wait) {
  UniqueFd open = OpenFolder(folder);
  if (open.get() < 0) Fail(errno, name, "cannot open " + std::string(what) + " " + folder.string());
  return Take(std::move(open), folder, what, name, order_wait);
}

std::optional<NamedMutex> NamedMutex::TryCreate(int folder, const std::filesystem::path& path, std::string_view what,
                                                std::string_view name, std::chrono::milliseconds order_wait) {
  // A description of its own: the lock goes with the description, never with the caller's descriptor.
  UniqueFd open(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (open.get() < 0) Fail(errno, name, "cannot open " + std::string(what) + " " + path.string());
  return Take(std::move(open), path, what, name, order_wait);
}

std::optional<NamedMutex> NamedMutex::Take(UniqueFd folder, const std::filesystem::path& path, std::string_view what,
                                           std::string_view name, std::chrono::milliseconds order_wait) {
  const std::string text = path.string();
  const off_t offset = Offset(name);
  const OrderLock order(folder.get(), name, what, text, order_wait);
  int error = 0;
  if (ByteHeld(folder.get(), offset, error)) return std::nullopt;
  if (error != 0) Fail(error, name, "cannot ask about the lock on " + std::string(what) + " " + text);
  struct flock mine = Byte(F_RDLCK, offset);
  while (::fcntl(folder.get(), F_OFD_SETLK, &mine) != 0) {
    if (errno != EINTR) Fail(errno, name, "cannot lock " + std::string(what) + " " + text);
  }
  return NamedMutex(std::move(folder), path, std::string(what));
}

std::string NamedMutex::WritersFile(std::string_view name) {
  const std::size_t slash = name.rfind('\\');
  return "." + std::string(slash == std::string_view::npos ? name : name.substr(slash + 1)) + ".lock";
}

std::optional<NamedMutex> NamedMutex::TryCreateForWriters(int folder, const std::filesystem::path& path,
                                                          std::string_view what, std::string_view name, Held* held) {
  const std::string file = WritersFile(name);
  const std::string text = std::string(what) + " " + path.string() + ": its guard " + file;
  const off_t offset = Offset(name);
  // The folder's writers may plant anything at the name: a link is not followed, a FIFO or a device never
  // waited on, and only a regular file carries the lock.
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const auto examine = [&](int open) {
    struct stat info {};
    if (::fstat(open, &info) != 0) Fail(errno, name, "cannot examine " + text);
    if (!S_ISREG(info.st_mode)) Fail(EINVAL, name, text + " is not a regular file");
    return info;
  };
  // Whether the name still is the file open as `info`, and of that one link alone.
  const auto named = [&](const struct stat& info, bool& alone) {
    struct stat now {};
    if (::fstatat(folder, file.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    alone = now.st_nlink == 1;
    return now.st_dev == info.st_dev && now.st_ino == info.st_ino;
  };
  const auto lock = [&](int open) {
    struct flock mine = Byte(F_WRLCK, offset);
    while (::fcntl(open, F_OFD_SETLK, &mine) != 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EACCES) Fail(errno, name, "cannot lock " + text);
      return false;
    }
    return true;
  };
  // The handle keeps the folder, to judge its name again.
  const auto made = [&](UniqueFd locked) {
    NamedMutex mutex(std::move(locked), path, std::string(what));
    mutex.writers_folder_ = UniqueFd(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (mutex.writers_folder_.get() < 0) Fail(errno, name, "cannot keep " + std::string(what) + " " + path.string());
    mutex.name_ = std::string(name);
    return mutex;
  };
  // A name swapped between the open and the lock is opened again, a few times at most.
  for (int round = 0; round < 4; ++round) {
    UniqueFd open(::openat(folder, file.c_str(), kFlags | O_CREAT | O_EXCL, 0660));
    if (open.get() >= 0) {
      // The umask may have narrowed it, and every writer of the folder, of any account of its group, opens it.
      ::fchmod(open.get(), 0660);
    } else if (errno == EEXIST) {
      open = UniqueFd(::openat(folder, file.c_str(), kFlags));
    }
    if (open.get() < 0) Fail(errno, name, "cannot open " + text + " for writing");
    const struct stat info = examine(open.get());
    if (!lock(open.get())) {
      if (held != nullptr) {
        held->holder = FindLockHolder(open.get(), {.kind = LockWanted::Kind::kRecord, .start = offset, .length = 1});
        held->by_suite_program = held->holder.pid > 0 && RunsSuiteProgram(held->holder.pid, ThisProgramsFolder());
        held->text = "named mutex " + std::string(name) + ": " + std::string(what) + " " + path.string() +
                     " is locked by " + held->holder.Text();
      }
      return std::nullopt;
    }
    bool alone = false;
    if (!named(info, alone)) continue;
    if (alone) return made(std::move(open));
    // A copy made with its files' links (cp -al) shares the file with another folder. Nobody guards through it
    // while this lock is held, so the folder gets a file of its own, locked before it takes the name.
    // Named at random: a member of the group cannot foresee, and so cannot plant, the name.
    const std::string fresh = file + "." + RandomSuffix();
    UniqueFd own(::openat(folder, fresh.c_str(), kFlags | O_CREAT | O_EXCL, 0660));
    if (own.get() < 0) Fail(errno, name, "cannot make a guard of its own for " + text);
    ::fchmod(own.get(), 0660);
    const struct stat own_info = examine(own.get());
    if (!lock(own.get()) || ::renameat(folder, fresh.c_str(), folder, file.c_str()) != 0) {
      const int error = errno;
      ::unlinkat(folder, fresh.c_str(), 0);
      Fail(error == 0 ? EAGAIN : error, name, "cannot give " + text + " a file of its own");
    }
    if (named(own_info, alone) && alone) return made(std::move(own));
  }
  Fail(EAGAIN, name, text + " changed at every try");
}

NamedMutex::Judgement NamedMutex::JudgeAgainForWriters(Held* held) {
  const std::string file = WritersFile(name_);
  const UniqueFd named(::openat(writers_folder_.get(), file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat now {};
  struct stat mine {};
  const bool same = named.get() >= 0 && ::fstat(named.get(), &now) == 0 && ::fstat(folder_.get(), &mine) == 0 &&
                    now.st_dev == mine.st_dev && now.st_ino == mine.st_ino;
  if (same && now.st_nlink == 1) return Judgement::kHeld;
  // Its own file under a second link: let go, so that the taking below, which never waits, finds it free and gives
  // the folder a file of its own. Otherwise the old lock stays until the new one is had: the file it is on may
  // still guard the folder under another name.
  if (same) folder_ = UniqueFd();
  std::optional<NamedMutex> again = TryCreateForWriters(writers_folder_.get(), path_, what_, name_, held);
  if (!again) {
    folder_ = UniqueFd();
    return Judgement::kTaken;
  }
  folder_ = std::move(again->folder_);
  return Judgement::kPutBack;
}

bool NamedMutex::ExistsForWriters(const std::filesystem::path& folder, std::string_view name) {
  const UniqueFd open(
      ::open((folder / WritersFile(name)).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  int error = 0;
  return open.get() >= 0 && ByteHeld(open.get(), Offset(name), error);
}

bool NamedMutex::Exists(const SystemRoot& root, std::string_view name) { return Exists(root.Folder(), name); }

bool NamedMutex::Exists(const std::filesystem::path& folder, std::string_view name) {
  const UniqueFd open = OpenFolder(folder);
  int error = 0;
  return open.get() >= 0 && ByteHeld(open.get(), Offset(name), error);
}

NamedMutex::Held NamedMutex::WhoHolds(const SystemRoot& root, std::string_view name) {
  return WhoHolds(root.Folder(), kRootWhat, name);
}

NamedMutex::Held NamedMutex::WhoHolds(const std::filesystem::path& folder, std::string_view what,
                                      std::string_view name) {
  Held held;
  const UniqueFd open = OpenFolder(folder);
  if (open.get() >= 0) {
    held.holder = FindLockHolder(open.get(), {.kind = LockWanted::Kind::kRecord, .start = Offset(name), .length = 1});
  }
  held.by_suite_program = held.holder.pid > 0 && RunsSuiteProgram(held.holder.pid, ThisProgramsFolder());
  held.text = "named mutex " + std::string(name) + ": " + std::string(what) + " " + folder.string() + " is locked by " +
              held.holder.Text();
  return held;
}

bool NamedMutex::RunsSuiteProgram(pid_t pid, const std::filesystem::path& folder) {
  const std::optional<FileIdentity> program = ExecutableOf(pid);
  if (!program) return false;
  if (program == ExecutableOf(::getpid())) return true;
  for (const std::string_view name : kSuitePrograms) {
    if (program == IdentityOf(folder / name)) return true;
  }
  return false;
}

std::optional<std::string> NamedMutex::HostOnlyNotice() const {
  struct statfs info {};
  if (::fstatfs(folder_.get(), &info) != 0) return std::nullopt;
  const char* kind = nullptr;
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case NFS_SUPER_MAGIC:
      kind = "NFS";
      break;
    case SMB_SUPER_MAGIC:
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
      kind = "CIFS";
      break;
    case FUSE_SUPER_MAGIC:
      kind = "FUSE";
      break;
    default:
      return std::nullopt;
  }
  if (what_ != kRootWhat) {
    return what_ + " " + path_.string() + " lies on " + kind +
           ": its guard holds on this host only, and a program on another host that shares it is not kept out";
  }
  return "the system root " + path_.string() + " lies on " + kind +
         ": its guards (one client per root, no set-up tool beside it) hold on this host only, and a program "
         "on another host that shares the root is not kept out";
}

}  // namespace kd
