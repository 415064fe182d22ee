/*
 * Formats an image file as btrfs and mounts it on a folder for a test, using the system's own
 * programs. The constructor stops at the first step that fails and keeps its message as the
 * reason, leaving the drive unmounted. Subvolumes can be made once it is mounted.
 */
#include "testing/btrfs_drive.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "testing/fuse_drive.h"
#include "testing/run_program.h"

namespace kd::testing {

namespace {

namespace fs = std::filesystem;

// Whether the kernel has btrfs, or a module of it that the mount loads.
bool KernelHasBtrfs() {
  std::ifstream filesystems("/proc/filesystems");
  std::stringstream text;
  text << filesystems.rdbuf();
  // The tab before and the newline after keep longer names from matching. A module not yet loaded
  // is missing from this list, hence the look into the modules folder.
  if (text.str().find("\tbtrfs\n") != std::string::npos) return true;
  std::ifstream release("/proc/sys/kernel/osrelease");
  std::string version;
  std::getline(release, version);
  std::error_code error;
  return !version.empty() && fs::exists("/lib/modules/" + version + "/kernel/fs/btrfs", error);
}

}  // namespace

std::string BtrfsDrive::Missing() {
  if (::geteuid() != 0) return "only root mounts a btrfs image";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices here";
  if (!KernelHasBtrfs()) return "the kernel has no btrfs";
  for (const char* program : {"mkfs.btrfs", "btrfs"}) {
    if (!FindSystemProgram(program)) return std::string(program) + " (package btrfs-progs) is not installed";
  }
  if (!FindSystemProgram("mount")) return "mount (package mount) is not installed";
  return "";
}

BtrfsDrive::BtrfsDrive(const fs::path& image, const fs::path& folder, std::uint64_t bytes) : folder_(folder) {
  // Comes first because the lookups below are dereferenced unchecked; Missing has just found the
  // same programs.
  reason_ = Missing();
  if (!reason_.empty()) return;
  reason_ = MakeDriveImage(image, bytes);
  if (!reason_.empty()) return;
  const ProgramOutput made = RunProgram({FindSystemProgram("mkfs.btrfs")->native(), "-q", image.native()});
  if (made.exit_code != 0) {
    reason_ = "mkfs.btrfs failed: " + made.err;
    return;
  }
  const ProgramOutput mounted =
      RunProgram({FindSystemProgram("mount")->native(), "-t", "btrfs", "-o", "loop", image.native(), folder.native()});
  if (mounted.exit_code != 0) {
    reason_ = "the image does not mount: " + mounted.err;
    return;
  }
  // Set only after a successful mount, so the destructor never unmounts a folder this object did
  // not mount.
  mounted_ = true;
}

// Call it only while Mounted() is true: otherwise the btrfs program may not have been found.
bool BtrfsDrive::MakeSubvolume(const std::string& name) {
  const ProgramOutput made =
      RunProgram({FindSystemProgram("btrfs")->native(), "subvolume", "create", (folder_ / name).native()});
  if (made.exit_code == 0) return true;
  reason_ = "cannot make the subvolume " + name + ": " + made.err;
  return false;
}

BtrfsDrive::~BtrfsDrive() {
  // A busy drive refuses the plain unmount; MNT_DETACH then takes it out of the tree at once and
  // finishes when its last user is gone.
  if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace kd::testing
