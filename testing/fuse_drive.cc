#include "testing/fuse_drive.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "testing/run_program.h"

namespace kd::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr long kFuseMagic = 0x65735546;

// Waits up to `limit` for the child to end; its status, or nothing while it runs.
std::optional<int> WaitForEnd(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return status;
    if (ended < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

std::string MakeDriveImage(const fs::path& image, std::uint64_t bytes) {
  const UniqueFd file(::open(image.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
  if (file.get() < 0 || ::ftruncate(file.get(), static_cast<off_t>(bytes)) != 0) {
    return "cannot make the image: " + std::string(std::strerror(errno));
  }
  return "";
}

std::string FuseExfatDrive::Missing() {
  if (::geteuid() != 0) return "only root mounts an exFAT image through FUSE";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices here";
  if (!FindSystemProgram("mount.exfat-fuse")) return "mount.exfat-fuse (package exfat-fuse) is not installed";
  if (!FindSystemProgram("mkfs.exfat")) return "mkfs.exfat (package exfatprogs) is not installed";
  return "";
}

FuseExfatDrive::FuseExfatDrive(const fs::path& image, const fs::path& folder, std::uint64_t bytes, uid_t owner)
    : FuseExfatDrive(image, folder, bytes, "uid=" + std::to_string(owner) + ",gid=" + std::to_string(owner)) {}

FuseExfatDrive::FuseExfatDrive(const fs::path& image, const fs::path& folder, std::uint64_t bytes,
                               const std::string& options)
    : folder_(folder), options_(options) {
  reason_ = Missing();
  if (!reason_.empty()) return;
  reason_ = MakeDriveImage(image, bytes);
  if (!reason_.empty()) return;
  // 32 KiB clusters, as a large exFAT drive has them.
  const ProgramOutput made = RunProgram({FindSystemProgram("mkfs.exfat")->native(), "-c", "32K", image.native()});
  if (made.exit_code != 0) {
    reason_ = "mkfs.exfat failed: " + made.err;
    return;
  }
  if (Attach(image)) Mount(folder, options);
}

bool FuseExfatDrive::Attach(const fs::path& image) {
  const UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  const UniqueFd file(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (control.get() < 0 || file.get() < 0) {
    reason_ = "cannot open the loop control or the image: " + std::string(std::strerror(errno));
    return false;
  }
  // Another process may take the free device first: a few tries.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) break;
    const std::string name = "/dev/loop" + std::to_string(number);
    UniqueFd loop(::open(name.c_str(), O_RDWR | O_CLOEXEC));
    if (loop.get() < 0) {
      reason_ = "no free loop device: " + name + ": " + std::strerror(errno);
      return false;
    }
    if (::ioctl(loop.get(), LOOP_SET_FD, file.get()) != 0) {
      if (errno == EBUSY) continue;
      break;
    }
    // The device lets go of the image once nothing holds it: the mount, the daemon and this object.
    loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop.get(), LOOP_SET_STATUS64, &info) != 0) {
      ::ioctl(loop.get(), LOOP_CLR_FD, 0);
      break;
    }
    loop_ = std::move(loop);
    loop_name_ = name;
    return true;
  }
  reason_ = "cannot attach the image to a loop device: " + std::string(std::strerror(errno));
  return false;
}

bool FuseExfatDrive::Mount(const fs::path& folder, const std::string& options) {
  const std::string program = FindSystemProgram("mount.exfat-fuse")->native();
  const pid_t parent = ::getpid();
  daemon_ = ::fork();
  if (daemon_ < 0) {
    reason_ = "fork failed";
    return false;
  }
  if (daemon_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    for (const int fd : {0, 1, 2}) ::dup2(null, fd);
    // -d keeps the daemon in the foreground, a child of this process.
    ::execl(program.c_str(), "mount.exfat-fuse", "-d", "-o", options.c_str(), loop_name_.c_str(), folder.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) == 0 && info.f_type == kFuseMagic) {
      mounted_ = true;
      return true;
    }
    if (const std::optional<int> status = WaitForEnd(daemon_, 0ms)) {
      daemon_ = -1;
      reason_ = "mount.exfat-fuse refused the mount (status " + std::to_string(*status) + ")";
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  reason_ = "the mount did not appear within 20 s";
  return false;
}

void FuseExfatDrive::KillDaemon() {
  if (daemon_ <= 0) return;
  ::kill(daemon_, SIGKILL);
  WaitForEnd(daemon_, 10s);
  daemon_ = -1;
}

bool FuseExfatDrive::MountAgain() {
  KillDaemon();
  if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
  mounted_ = false;
  reason_.clear();
  // A client run as root (as the tests run it) may write into the bare folder between the unmount and this
  // mount, which FUSE then refuses as not empty; the service's account cannot write root's mount folder.
  return Mount(folder_, options_.empty() ? "nonempty" : options_ + ",nonempty");
}

FuseExfatDrive::~FuseExfatDrive() {
  if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
  if (daemon_ > 0) {
    // The daemon ends once its file system is unmounted; one that does not is ended.
    if (!WaitForEnd(daemon_, 10s)) {
      ::kill(daemon_, SIGKILL);
      WaitForEnd(daemon_, 10s);
    }
  }
}

}  // namespace kd::testing
