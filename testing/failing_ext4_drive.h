#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kd::testing {

// An ext4 image made by the test (sparse, mkfs.ext4 with the given options) and mounted on a folder through a loop
// device (mount -o loop,errors=continue, so a failed write leaves the file system writable). Meant for a child
// process with a mount namespace of its own; the destructor unmounts it (lazily where it is busy).
class Ext4Image {
 public:
  Ext4Image(const std::filesystem::path& image, const std::filesystem::path& folder, std::uint64_t bytes,
            const std::vector<std::string>& mkfs_options);
  ~Ext4Image();
  Ext4Image(const Ext4Image&) = delete;
  Ext4Image& operator=(const Ext4Image&) = delete;

  bool Mounted() const { return mounted_; }
  // Why the image could not be made or mounted (or unmounted); empty while all went well.
  const std::string& Reason() const { return reason_; }
  // Mounts the image on the folder; false with the reason when not.
  bool Mount();
  // Unmounts it (which drops its cached pages); false with the reason when not.
  bool Unmount();

  // What this machine lacks for such an image (root, loop devices, the programs, and `also`); empty when a mount
  // may work here.
  static std::string Missing(const std::vector<std::string>& also = {});

 private:
  std::filesystem::path image_;
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string reason_;
};

// An ext4 image without a journal, on a loop device (mount -o loop), whose image file lies on a small tmpfs of
// its own: once that tmpfs is full (Fill), every write-back to a block of the image not yet written fails, as a
// USB drive that resets or a full share fails, and the kernel reports it once per open file. Mounted with
// errors=continue, so a failed write-back leaves the file system writable. Meant for a child process with a
// mount namespace of its own, so that nothing outlasts a child that dies; the destructor unmounts both.
class FailingExt4Drive {
 public:
  // `backing`: an empty folder for the tmpfs holding the image; `folder`: the drive's folder, where the image
  // is mounted. The image is `image_bytes` long (sparse), the tmpfs a little larger.
  FailingExt4Drive(const std::filesystem::path& backing, const std::filesystem::path& folder,
                   std::uint64_t image_bytes);
  ~FailingExt4Drive();
  FailingExt4Drive(const FailingExt4Drive&) = delete;
  FailingExt4Drive& operator=(const FailingExt4Drive&) = delete;

  bool Mounted() const { return image_ && image_->Mounted(); }
  // Why the drive could not be mounted; empty while all went well.
  const std::string& Reason() const { return image_ ? image_->Reason() : reason_; }

  // Fills the tmpfs below the image: writes to blocks of the image not yet written fail from now on. False when
  // the tmpfs kept room.
  bool Fill();
  // Gives the tmpfs its room back.
  void Unfill();
  // Unmounts the image (which drops its cached pages) and mounts it again; false with the reason when not.
  bool Remount();

  // What this machine lacks for such a drive (root, loop devices, the programs); empty when a mount may work.
  static std::string Missing();

 private:
  std::filesystem::path backing_;
  bool backing_mounted_ = false;
  std::optional<Ext4Image> image_;
  std::string reason_;
};

}  // namespace kd::testing
