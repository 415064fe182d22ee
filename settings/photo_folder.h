#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/said_refusals.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"

namespace kd {

// The folder of one camera's photos: the "photo_folder" text, with '\' and '/' both taken as separators and
// a separator added when missing (an empty text stays the current folder), then "cam" and the camera number.
std::filesystem::path PhotoCameraFolder(std::string_view photo_folder, int camera);

// The photo folder itself that the "photo_folder" text names, as PhotoCameraFolder reads it ("." for an empty
// text).
std::filesystem::path PhotoFolderOf(std::string_view photo_folder);

// Why a program run as root (`self` 0) writes no photo into the photo folder (RootRefusal: another account may
// write it or change its path), its one line; nothing where it may (or for another account).
std::optional<std::string> PhotoFolderRefusal(std::string_view photo_folder, uid_t self = ::geteuid());

// Makes the photo folder (its missing parents too) and below it PhotoCameraFolder's "cam<n>" and, when
// `date` is not empty, the folder `date` in it, each 0755 at most whatever the umask (02770 in a folder
// shared with its group); returns the last one open. A photo folder below the system root's folder
// `system_root` is made and judged against the root as MakeFoldersBelow does, every folder below the root
// included; one elsewhere (or with an empty `system_root`) is the user's choice and taken as it is, and
// its "cam<n>" and date folders are judged against it. Below the anchor nothing is followed through a
// link, so that no other account's link leads a photo elsewhere. Throws std::system_error (EPERM names a
// refused folder, also in `refusal` when given).
UniqueFd MakePhotoFolder(const std::filesystem::path& system_root, std::string_view photo_folder, int camera,
                         std::string_view date, FolderRefusal* refusal = nullptr);

// A photo's file: readable by everyone on the PC, writable by its owner only.
inline constexpr mode_t kPhotoFileMode = 0644;

class GLog;

// One writer's photos (a camera's loader, the motion analyser, the live window): each goes into its camera's
// folder made and judged by MakePhotoFolder (run as root, in a photo folder PhotoFolderRefusal takes, judged
// before and after it is made) and replaces its name there, so that a name planted in its place is
// replaced, never written through. A photo that cannot be written is one line in the client's log that names
// it and why (FileRefusalText), said once per folder and cause however many photos meet it: a refused folder
// would otherwise fill the log at every motion. The writer's thread only.
class PhotoWriter {
 public:
  // `who` heads each line ("[who] ..."); `log` may be null.
  PhotoWriter(GLog* log, std::string who);

  // Where one photo goes: its folder, made, judged and open, and its file.
  struct Place {
    UniqueFd folder;
    std::filesystem::path file;
  };
  // The place of the photo `name` of `camera` (in its folder `date` when not empty) in the photo folder
  // `photo_folder`, judged against `system_root` where it lies below it. Throws EKDException whose text is the
  // refusal's line and whose code the errno.
  Place Prepare(const std::filesystem::path& system_root, std::string_view photo_folder, int camera,
                std::string_view date, std::string_view name);
  // Replaces the photo's file in its folder with `bytes` (kPhotoFileMode). Throws as Prepare does.
  void Write(const Place& place, std::span<const std::uint8_t> bytes);

 private:
  // Logs the refusal's line the first time for `folder` and the cause, then throws it.
  [[noreturn]] void Refuse(const std::string& line, const std::string& folder, int error);

  GLog* const log_;
  const std::string who_;
  SaidRefusals said_;
};

}  // namespace kd
