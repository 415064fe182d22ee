/*
 * Builds ext4 file systems for tests from an image file, and one whose storage can be made to run
 * out. Ext4Image goes through a check of the machine, the sparse image, mkfs and a loop mount, and
 * stops at the first step that fails with its reason kept. FailingExt4Drive puts such an image on
 * a small tmpfs. Filling that tmpfs leaves the image's holes without pages, so a later write-back
 * into a hole fails while the mounted file system itself still shows free space.
 */
#include "testing/failing_ext4_drive.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/fd/unique_fd.h"
#include "testing/fuse_drive.h"
#include "testing/run_program.h"

namespace kd::testing {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBackingSlack = 4 << 20;  // the tmpfs's room beyond the image, for mkfs's own blocks

}  // namespace

// Checks run in order and the first lack is returned. The constructors run this before they
// dereference FindSystemProgram's result, which is empty for a program that is not installed.
std::string Ext4Image::Missing(const std::vector<std::string>& also) {
  if (::geteuid() != 0) return "only root mounts an ext4 image on a loop device";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices here";
  if (!FindSystemProgram("mkfs.ext4")) return "mkfs.ext4 (package e2fsprogs) is not installed";
  if (!FindSystemProgram("mount")) return "mount (package mount) is not installed";
  for (const std::string& program : also) {
    if (!FindSystemProgram(program)) return program + " is not installed";
  }
  return "";
}

Ext4Image::Ext4Image(const fs::path& image, const fs::path& folder, std::uint64_t bytes,
                     const std::vector<std::string>& mkfs_options)
    : image_(image), folder_(folder) {
  reason_ = Missing();
  if (!reason_.empty()) return;
  // The image file must not exist yet, as MakeDriveImage opens it with O_EXCL.
  reason_ = MakeDriveImage(image_, bytes);
  if (!reason_.empty()) return;
  std::vector<std::string> command{FindSystemProgram("mkfs.ext4")->native(), "-q", "-F"};
  command.insert(command.end(), mkfs_options.begin(), mkfs_options.end());
  command.push_back(image_.native());
  const ProgramOutput made = RunProgram(command);
  if (made.exit_code != 0) {
    reason_ = "mkfs.ext4 failed: " + made.err;
    return;
  }
  Mount();
}

bool Ext4Image::Mount() {
  const ProgramOutput mounted = RunProgram({FindSystemProgram("mount")->native(), "-t", "ext4", "-o",
                                            "loop,errors=continue", image_.native(), folder_.native()});
  if (mounted.exit_code != 0) {
    reason_ = "the image does not mount: " + mounted.err;
    return false;
  }
  mounted_ = true;
  return true;
}

bool Ext4Image::Unmount() {
  // An image that is not mounted counts as unmounted. When the unmount fails, mounted_ stays true,
  // so the destructor tries again.
  if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) {
    reason_ = "cannot unmount the image: " + std::string(std::strerror(errno));
    return false;
  }
  mounted_ = false;
  return true;
}

Ext4Image::~Ext4Image() {
  // A plain unmount fails while files are open there; the lazy one takes the folder out of the
  // tree at once and finishes when the last user is gone.
  if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::string FailingExt4Drive::Missing() { return Ext4Image::Missing(); }

FailingExt4Drive::FailingExt4Drive(const fs::path& backing, const fs::path& folder, std::uint64_t image_bytes)
    : backing_(backing) {
  reason_ = Missing();
  if (!reason_.empty()) return;
  // For a 64 MiB image this is 67108864 + 4194304, so "size=71303168".
  const std::string size = "size=" + std::to_string(image_bytes + kBackingSlack);
  if (::mount("none", backing_.c_str(), "tmpfs", 0, (size + ",mode=0700").c_str()) != 0) {
    reason_ = "cannot mount the tmpfs below the image: " + std::string(std::strerror(errno));
    return;
  }
  // Set before the image is made, so the destructor unmounts the tmpfs even when mkfs or the loop
  // mount fails.
  backing_mounted_ = true;
  // No journal: a failed write-back of data is reported to the file's flush alone, as on a FAT drive. The inode
  // tables written now, so that only the blocks of files written later lie in the tmpfs's holes.
  image_.emplace(backing_ / "ext4.img", folder, image_bytes,
                 std::vector<std::string>{"-O", "^has_journal", "-E", "lazy_itable_init=0,nodiscard"});
}

// The filler stays in place after success and failure alike, until Unfill or the unmount of the
// tmpfs.
bool FailingExt4Drive::Fill() {
  const UniqueFd filler(::open((backing_ / "filler").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600));
  if (filler.get() < 0) return false;
  const std::vector<char> block(65536, 'f');
  std::size_t piece = block.size();
  // Down to single bytes, so that not one page of the tmpfs is left.
  while (piece > 0) {
    // A write that succeeds is repeated at the same size; only ENOSPC halves it. 65536 reaches 1
    // after 16 halvings, and the next one gives 0, which ends the loop.
    if (::write(filler.get(), block.data(), piece) < 0) {
      if (errno != ENOSPC) return false;
      piece /= 2;
    }
  }
  return true;
}

// A filler that was never made is no error here.
void FailingExt4Drive::Unfill() {
  std::error_code ignored;
  fs::remove(backing_ / "filler", ignored);
}

// Stops at the first step that fails: an image too busy to unmount stays mounted and is not
// mounted a second time.
bool FailingExt4Drive::Remount() { return image_ && image_->Unmount() && image_->Mount(); }

FailingExt4Drive::~FailingExt4Drive() {
  // The image first: the tmpfs below it is busy until then.
  image_.reset();
  if (backing_mounted_ && ::umount2(backing_.c_str(), 0) != 0) ::umount2(backing_.c_str(), MNT_DETACH);
}

}  // namespace kd::testing
