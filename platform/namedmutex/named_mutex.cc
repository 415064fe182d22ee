#include "platform/namedmutex/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fd/make_folders.h"

namespace kd {

namespace {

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

// Whether another open file description holds a lock on the byte: a read lock is what a holder sets, and a
// directory admits no other kind.
bool Held(int folder, off_t offset, int& error) {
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

// The root folder's exclusive flock for the few calls between a taker's look at the byte and its lock on it,
// so that two takers never both find it free. Every account that may read the root can take it, so the wait
// has a deadline: anyone holding it longer is a running program.
class OrderLock {
 public:
  OrderLock(int folder, std::string_view name, const std::string& path, std::chrono::milliseconds wait)
      : folder_(folder) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(folder_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) Fail(errno, name, "cannot lock the system root " + path);
      if (std::chrono::steady_clock::now() >= deadline) {
        Fail(EWOULDBLOCK, name,
             "another running program has held the lock of the system root " + path + " for " +
                 std::to_string(wait.count()) + " ms");
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  ~OrderLock() { ::flock(folder_, LOCK_UN); }
  OrderLock(const OrderLock&) = delete;
  OrderLock& operator=(const OrderLock&) = delete;

 private:
  int folder_;
};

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
  const std::string path = root.Folder().string();
  UniqueFd folder = OpenFolder(root.Folder());
  if (folder.get() < 0) Fail(errno, name, "cannot open the system root " + path);
  const off_t offset = Offset(name);
  const OrderLock order(folder.get(), name, path, order_wait);
  int error = 0;
  if (Held(folder.get(), offset, error)) return std::nullopt;
  if (error != 0) Fail(error, name, "cannot ask about the lock on the system root " + path);
  struct flock mine = Byte(F_RDLCK, offset);
  while (::fcntl(folder.get(), F_OFD_SETLK, &mine) != 0) {
    if (errno != EINTR) Fail(errno, name, "cannot lock the system root " + path);
  }
  return NamedMutex(std::move(folder));
}

bool NamedMutex::Exists(const SystemRoot& root, std::string_view name) {
  const UniqueFd folder = OpenFolder(root.Folder());
  int error = 0;
  return folder.get() >= 0 && Held(folder.get(), Offset(name), error);
}

}  // namespace kd
