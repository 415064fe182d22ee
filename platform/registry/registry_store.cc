#include "platform/registry/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/fd/durable_write.h"
#include "platform/fd/file_lock.h"
#include "platform/fd/lock_holder.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A refusal of the door in the words every program logs (FileRefusalText); any other error as the system says.
[[noreturn]] void ThrowOpenError(int error, const std::filesystem::path& file) {
  if (RefusedByTheDoor(error)) ThrowErrno(error, "registry store: " + FileRefusalText(file, error));
  ThrowErrno(error, "registry store: cannot open " + file.string());
}

[[noreturn]] void ThrowTooLarge(const std::filesystem::path& file) {
  ThrowErrno(EFBIG, "registry store: " + file.string() + " is larger than 64 MiB");
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Lets go of an flock taken without waiting.
class Unlocking {
 public:
  explicit Unlocking(int fd) : fd_(fd) {}
  ~Unlocking() { ::flock(fd_, LOCK_UN); }
  Unlocking(const Unlocking&) = delete;
  Unlocking& operator=(const Unlocking&) = delete;

 private:
  int fd_;
};

}  // namespace

bool RegistryStore::FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size && SameTime(modified, other.modified) &&
         SameTime(changed, other.changed);
}

RegistryStore::RegistryStore(std::filesystem::path file)
    : file_(std::move(file)),
      lock_file_(file_.string() + ".lock"),
      anchor_(file_.has_parent_path() ? file_.parent_path() : ".") {}

RegistryStore::~RegistryStore() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

int RegistryStore::LockDescriptor() {
  const pid_t self = ::getpid();
  if (lock_fd_ >= 0 && lock_owner_ == self) return lock_fd_;
  if (lock_fd_ >= 0) {
    // Inherited through fork: its flock would be the parent's lock, so this process needs its own.
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  // In a root shared with its group the lock is the group's too (0660), so each account of it locks it.
  int fd = OpenSaveLockFile(anchor_, lock_file_).release();
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A reader without write access still locks through a read-only descriptor.
    fd = OpenFileBelow(anchor_, lock_file_, O_RDONLY).release();
  }
  if (fd < 0) ThrowOpenError(errno, lock_file_);
  lock_fd_ = fd;
  lock_owner_ = self;
  return fd;
}

void RegistryStore::Load(bool force) {
  // A FIFO in the store's place is refused at once rather than read: every program reads it at its start.
  UniqueFd fd = OpenFileBelow(anchor_, file_, O_RDONLY);
  if (fd.get() < 0) {
    if (errno != ENOENT) ThrowOpenError(errno, file_);
    // A missing file is an empty registry; its stamp is all zero.
    if (force || !loaded_ || !(*loaded_ == FileStamp{})) {
      tree_ = RegistryTree();
      loaded_ = FileStamp{};
    }
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ThrowErrno(errno, "registry store: cannot examine " + file_.string());
  const FileStamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  if (!force && loaded_ && *loaded_ == stamp) return;

  // Any account of a shared root may write it: a file no registry could grow to is refused, never read whole.
  if (static_cast<std::uintmax_t>(st.st_size) > kLargestFile) ThrowTooLarge(file_);
  const std::optional<std::string> text = ReadAll(fd.get(), kLargestFile);
  if (!text && errno == EFBIG) ThrowTooLarge(file_);
  if (!text) ThrowErrno(errno, "registry store: cannot read " + file_.string());
  std::size_t bad_line = 0;
  std::optional<RegistryTree> tree = RegistryTree::Parse(*text, &bad_line);
  if (!tree) {
    throw std::system_error(std::make_error_code(std::errc::bad_message), "registry store: " + file_.string() +
                                                                              ": line " + std::to_string(bad_line) +
                                                                              " is not a key, a value or a comment");
  }
  tree_ = std::move(*tree);
  loaded_ = stamp;
}

void RegistryStore::Save(const RegistryTree& tree) { ReplaceFileBelow(anchor_, file_, tree.Serialize(), 0600); }

FileLockGuard RegistryStore::Lock(int operation) {
  try {
    return FileLockGuard(LockDescriptor(), operation, lock_file_, lock_wait_);
  } catch (const LockWaitExpired& e) {
    throw LockWaitExpired("registry store: " + std::string(e.what()));
  }
}

template <typename Read>
auto RegistryStore::Query(Read read) {
  std::lock_guard<std::mutex> guard(mutex_);
  const FileLockGuard lock = Lock(LOCK_SH);
  Load(false);
  return read(static_cast<const RegistryTree&>(tree_));
}

bool RegistryStore::Change(const std::function<bool(RegistryTree&)>& change) {
  std::lock_guard<std::mutex> guard(mutex_);
  const FileLockGuard lock = Lock(LOCK_EX);
  // Always read afresh: a stamp can look unchanged when a rewrite reuses an inode within one clock tick,
  // and a change built on a stale tree would drop another program's values.
  Load(true);
  try {
    if (!change(tree_)) return false;
    Save(tree_);
  } catch (...) {
    loaded_.reset();  // tree_ may hold a change that was not written: the next call reads the file again
    throw;
  }
  // Note the new file's stamp so that the next query does not read our own write again.
  struct stat st {};
  if (::stat(file_.c_str(), &st) == 0) {
    loaded_ = FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  } else {
    loaded_.reset();
  }
  return true;
}

bool RegistryStore::OpenKey(RegistryRoot root, std::string_view path, bool create) {
  if (Query([&](const RegistryTree& tree) { return tree.KeyExists(root, path); })) return true;
  if (!create) return false;
  bool exists = false;
  Change([&](RegistryTree& tree) {
    if (tree.KeyExists(root, path)) {
      exists = true;
      return false;
    }
    exists = tree.CreateKey(root, path);
    return exists;
  });
  return exists;
}

bool RegistryStore::KeyExists(RegistryRoot root, std::string_view path) {
  return Query([&](const RegistryTree& tree) { return tree.KeyExists(root, path); });
}

bool RegistryStore::ValueExists(RegistryRoot root, std::string_view path, std::string_view name) {
  return Query([&](const RegistryTree& tree) { return tree.ValueExists(root, path, name); });
}

std::optional<RegistryValue> RegistryStore::ReadValue(RegistryRoot root, std::string_view path, std::string_view name) {
  return Query([&](const RegistryTree& tree) { return tree.ReadValue(root, path, name); });
}

std::optional<std::string> RegistryStore::ReadString(RegistryRoot root, std::string_view path, std::string_view name) {
  std::optional<RegistryValue> value = ReadValue(root, path, name);
  if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(std::move(*value));
}

RegistryStore::UnwaitedRead RegistryStore::ReadStringUnwaited(RegistryRoot root, std::string_view path,
                                                              std::string_view name, bool name_holder) {
  UnwaitedRead read;
  // Another caller of this process may be waiting for the lock file itself, with the store's mutex held.
  std::unique_lock<std::mutex> guard(mutex_, std::try_to_lock);
  if (!guard.owns_lock()) {
    read.state = UnwaitedRead::State::kBusy;
    return read;
  }
  const int fd = LockDescriptor();
  while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) ThrowErrno(errno, "registry store: cannot lock " + lock_file_.string());
    read.state = UnwaitedRead::State::kLocked;
    if (name_holder) read.holder = FindLockHolder(fd, {.kind = LockWanted::Kind::kFlock, .exclusive = false}).Text();
    return read;
  }
  const Unlocking unlocking(fd);
  Load(false);
  std::optional<RegistryValue> value = tree_.ReadValue(root, path, name);
  if (value && std::holds_alternative<std::string>(*value)) read.text = std::get<std::string>(std::move(*value));
  return read;
}

std::optional<std::int32_t> RegistryStore::ReadInteger(RegistryRoot root, std::string_view path,
                                                       std::string_view name) {
  const std::optional<RegistryValue> value = ReadValue(root, path, name);
  if (!value || !std::holds_alternative<std::int32_t>(*value)) return std::nullopt;
  return std::get<std::int32_t>(*value);
}

bool RegistryStore::WriteString(RegistryRoot root, std::string_view path, std::string_view name,
                                std::string_view value) {
  return Change([&](RegistryTree& tree) { return tree.WriteValue(root, path, name, std::string(value)); });
}

bool RegistryStore::WriteInteger(RegistryRoot root, std::string_view path, std::string_view name, std::int32_t value) {
  return Change([&](RegistryTree& tree) { return tree.WriteValue(root, path, name, value); });
}

bool RegistryStore::WriteValues(RegistryRoot root, std::string_view path,
                                const std::vector<std::pair<std::string, RegistryValue>>& values, bool create) {
  return Change([&](RegistryTree& tree) {
    if (!tree.KeyExists(root, path) && (!create || !tree.CreateKey(root, path))) return false;
    for (const auto& [name, value] : values) tree.WriteValue(root, path, name, value);
    return true;
  });
}

std::vector<std::string> RegistryStore::SubKeyNames(RegistryRoot root, std::string_view path) {
  return Query([&](const RegistryTree& tree) { return tree.SubKeyNames(root, path); });
}

std::vector<std::string> RegistryStore::ValueNames(RegistryRoot root, std::string_view path) {
  return Query([&](const RegistryTree& tree) { return tree.ValueNames(root, path); });
}

bool RegistryStore::DeleteKey(RegistryRoot root, std::string_view path) {
  return Change([&](RegistryTree& tree) { return tree.DeleteKey(root, path); });
}

bool RegistryStore::DeleteValue(RegistryRoot root, std::string_view path, std::string_view name) {
  return Change([&](RegistryTree& tree) { return tree.DeleteValue(root, path, name); });
}

bool RegistryStore::CreateIfMissing(const std::function<void(RegistryTree&)>& fill) {
  return Change([&](RegistryTree& tree) {
    if (loaded_ && !(*loaded_ == FileStamp{})) return false;  // Load(true) found a file
    tree = RegistryTree();
    fill(tree);
    return true;
  });
}

}  // namespace kd
