/*
 * Gives a root process a tmpfs of its own over a standard folder. The checks come first, then the
 * private mount namespace, then the mount. A failure after the namespace is made leaves the
 * process in it.
 */
#include "testing/root_only_folder.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd {

namespace {

// lstat describes a link itself, so a link to a fitting folder fails the directory test. Mode 0755
// passes; 0775 and 1777 do not.
bool RootsAlone(const char* folder) {
  struct stat info {};
  return ::lstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::filesystem::path> MountRootOnlyFolder(std::string& why) {
  if (::geteuid() != 0) {
    why = "only root can mount a folder of its own";
    return std::nullopt;
  }
  // Whoever may write "/" could put another folder in place of one below it, whatever that
  // folder's own mode.
  if (!RootsAlone("/")) {
    why = "\"/\" is not root's alone here";
    return std::nullopt;
  }
  // Nothing mounted here reaches the system's own mount table.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
    return std::nullopt;
  }
  for (const char* folder : {"/mnt", "/srv", "/media", "/opt"}) {
    if (!RootsAlone(folder)) continue;
    // A failed mount ends the search; only an unfit folder moves it on to the next.
    if (::mount("none", folder, "tmpfs", 0, "size=64m,mode=0755") != 0) {
      why = std::string("cannot mount a tmpfs over ") + folder + ": " + std::strerror(errno);
      return std::nullopt;
    }
    return std::filesystem::path(folder);
  }
  why = "none of /mnt, /srv, /media and /opt is a folder of root's alone";
  return std::nullopt;
}

}  // namespace kd
