#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/fd/unique_fd.h"

namespace kd::testing {

// Makes the empty image file of a test's drive, `bytes` long (sparse), for mkfs and a loop device: "" once
// made, else why not.
std::string MakeDriveImage(const std::filesystem::path& image, std::uint64_t bytes);

// An exFAT image of a test mounted through FUSE (mount.exfat-fuse on a loop device) on a folder, as a desktop
// mounts a USB drive for its user: the drive's folder belongs to `owner` and every account may write it.
// Meant for a child process with a mount namespace of its own: the FUSE daemon is killed with the process
// that made it and the loop device lets go of the image once unused, so nothing outlasts a child that dies.
// The destructor unmounts, waits for the daemon (10 s at most) and lets the loop device go.
class FuseExfatDrive {
 public:
  FuseExfatDrive(const std::filesystem::path& image, const std::filesystem::path& folder, std::uint64_t bytes,
                 uid_t owner);
  // The same with the mount's own options, as an administrator writes them: "umask=0000" shows every file
  // as the mounting account's (root's) and open to all; "uid=U,gid=G,dmask=007,fmask=117" as U's and G's.
  FuseExfatDrive(const std::filesystem::path& image, const std::filesystem::path& folder, std::uint64_t bytes,
                 const std::string& options);
  ~FuseExfatDrive();
  FuseExfatDrive(const FuseExfatDrive&) = delete;
  FuseExfatDrive& operator=(const FuseExfatDrive&) = delete;

  bool Mounted() const { return mounted_; }
  // Why the drive could not be mounted; empty once mounted.
  const std::string& Reason() const { return reason_; }

  // Kills the FUSE daemon, as a crash does: the mount stays, and every access to it fails (ENOTCONN).
  void KillDaemon();
  // Unmounts what is left of the drive and mounts the same image there again, as a drive that comes back; false
  // (and Reason) when the mount did not come.
  bool MountAgain();

  // What this machine lacks for such a drive (root, /dev/fuse, loop devices, the programs); empty when a
  // mount may work here.
  static std::string Missing();

 private:
  bool Attach(const std::filesystem::path& image);
  bool Mount(const std::filesystem::path& folder, const std::string& options);

  std::filesystem::path folder_;
  std::string options_;
  UniqueFd loop_;
  std::string loop_name_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace kd::testing
