#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kd::testing {

// A btrfs image of a test mounted on a folder through a loop device (mount -o loop, which lets the device go
// once unmounted), where the test makes subvolumes. stat gives each subvolume a device of its own, while the
// kernel's lock table and mountinfo give the file system's. Meant for a child process with a mount namespace
// of its own, so that nothing outlasts a child that dies; the destructor unmounts.
class BtrfsDrive {
 public:
  BtrfsDrive(const std::filesystem::path& image, const std::filesystem::path& folder, std::uint64_t bytes);
  ~BtrfsDrive();
  BtrfsDrive(const BtrfsDrive&) = delete;
  BtrfsDrive& operator=(const BtrfsDrive&) = delete;

  bool Mounted() const { return mounted_; }
  // Why the drive could not be mounted or a subvolume made; empty while all went well.
  const std::string& Reason() const { return reason_; }
  // Makes the subvolume `name` in the drive's folder; false with the reason when it cannot.
  bool MakeSubvolume(const std::string& name);

  // What this machine lacks for such a drive (root, loop devices, btrfs in the kernel, the programs); empty
  // when a mount may work here.
  static std::string Missing();

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace kd::testing
