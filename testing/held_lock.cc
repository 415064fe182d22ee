#include "testing/held_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd {

namespace {

// The child's steps, each a byte the parent reads back when the step fails.
enum Step : char { kIds = 'i', kOpen = 'o', kLock = 'l', kExec = 'x' };

const char* StepText(char step) {
  switch (step) {
    case kIds:
      return "cannot take the account's ids";
    case kOpen:
      return "cannot open the file";
    case kLock:
      return "cannot lock the file";
    case kExec:
      return "cannot run the program";
    default:
      return "ended before it held the lock";
  }
}

}  // namespace

HeldLock::HeldLock(const std::filesystem::path& file, Kind kind, off_t offset, std::optional<Account> account,
                   const std::filesystem::path& program) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return;
  }
  const std::string path = file.string();
  const std::string run = program.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only system calls from here: the parent may have threads. Every descriptor the parent had goes first: the
    // exec closes those that close with it, and a process's record locks go with any descriptor of their file.
    ::close(report[0]);
    if (report[1] > 3) ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    const auto fail = [&](Step step) {
      const char said[2] = {static_cast<char>(step), static_cast<char>(errno)};
      (void)!::write(report[1], said, sizeof said);
      ::_exit(1);
    };
    if (account) {
      const gid_t groups[] = {account->group};
      if (::setgroups(1, groups) != 0 || ::setgid(account->group) != 0 || ::setuid(account->uid) != 0) fail(kIds);
    }
    const int fd = ::open(path.c_str(), O_RDONLY);  // kept across the exec
    if (fd < 0) fail(kOpen);
    struct flock byte {};
    byte.l_type = F_RDLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = offset;
    byte.l_len = 1;
    switch (kind) {
      case Kind::kFlockShared:
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) fail(kLock);
        break;
      case Kind::kFlockExclusive:
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) fail(kLock);
        break;
      case Kind::kByteRead:
        if (::fcntl(fd, F_OFD_SETLK, &byte) != 0) fail(kLock);
        break;
      case Kind::kProcessByteRead:
        if (::fcntl(fd, F_SETLK, &byte) != 0) fail(kLock);
        break;
    }
    // The report's end closes with the exec: the parent then knows the lock is held by the program.
    ::execl(run.c_str(), run.c_str(), "infinity", static_cast<char*>(nullptr));
    fail(kExec);
  }
  ::close(report[1]);
  if (pid_ < 0) {
    ::close(report[0]);
    failure_ = "fork failed";
    return;
  }
  char said[2] = {0, 0};
  ssize_t got = 0;
  do {
    got = ::read(report[0], said, sizeof said);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got != 0) {
    failure_ = std::string(StepText(said[0])) + ": " + std::strerror(static_cast<unsigned char>(said[1]));
    Release();
  }
}

HeldLock::~HeldLock() { Release(); }

void HeldLock::Release() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace kd
