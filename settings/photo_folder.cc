/*
 * Works out where a camera's photos go, makes the folders and writes the files. A folder text
 * becomes a camera folder, optionally with a date below it. PhotoWriter works in two steps:
 * Prepare checks and makes the folder and returns it open along with the file's path, and Write
 * then stores bytes through that result. Failures of either step that arrive as system errors or
 * refusals end in one routine that logs and throws.
 */
#include "settings/photo_folder.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "platform/drives/path_changer.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"

namespace kd {

// Backslashes become slashes, so "D:\shots" with camera 2 gives "D:/shots/cam2". An empty text
// gets no slash, which keeps the result relative ("cam2") instead of pointing at the file system
// root.
std::filesystem::path PhotoCameraFolder(std::string_view photo_folder, int camera) {
  std::string folder(photo_folder);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return std::filesystem::path(folder + "cam" + std::to_string(camera));
}

// Going through a camera folder normalises the text in the same way; the number 0 is dropped with
// the last component. "shots/" gives "shots", and an empty text gives ".".
std::filesystem::path PhotoFolderOf(std::string_view photo_folder) {
  const std::filesystem::path camera_folder = PhotoCameraFolder(photo_folder, 0);
  return camera_folder.has_parent_path() ? camera_folder.parent_path() : ".";
}

std::optional<std::string> PhotoFolderRefusal(std::string_view photo_folder, uid_t self) {
  return RootRefusal(PhotoFolderOf(photo_folder), "the photo folder", self);
}

UniqueFd MakePhotoFolder(const std::filesystem::path& system_root, std::string_view photo_folder, int camera,
                         std::string_view date, FolderRefusal* refusal) {
  const std::filesystem::path camera_folder = PhotoCameraFolder(photo_folder, camera);
  const std::filesystem::path folder = PhotoFolderOf(photo_folder);
  std::filesystem::path target = camera_folder;
  // An empty date makes the camera folder itself the target.
  if (!date.empty()) target /= date;
  // The anchor: the system root for a photo folder below it, else the photo folder itself.
  return MakeFoldersBelow(LiesBelow(system_root, folder) ? system_root : folder, target, kWidestFolderMode, refusal);
}

PhotoWriter::PhotoWriter(GLog* log, std::string who) : log_(log), who_(std::move(who)) {}

PhotoWriter::Place PhotoWriter::Prepare(const std::filesystem::path& system_root, std::string_view photo_folder,
                                        int camera, std::string_view date, std::string_view name) {
  std::filesystem::path folder = PhotoCameraFolder(photo_folder, camera);
  if (!date.empty()) folder /= date;
  Place place{.folder = UniqueFd(), .file = folder / name};
  // Run as root, judged before anything is made there, and again once made: another account may have put its
  // own folder at a name that was missing.
  const auto judge = [&] {
    if (const std::optional<std::string> refusal = PhotoFolderRefusal(photo_folder)) {
      Refuse(*refusal, PhotoFolderOf(photo_folder).string(), EPERM);
    }
  };
  judge();
  // Declared outside the try because the handler reads what MakePhotoFolder recorded in it.
  FolderRefusal refusal;
  try {
    place.folder = MakePhotoFolder(system_root, photo_folder, camera, date, &refusal);
  } catch (const std::system_error& e) {
    // A refused folder is the same one for every camera and day below it.
    const int error = e.code().value();
    // For EPERM the refused folder is the key under which the message is remembered; for other
    // errors it is the camera or day folder.
    Refuse(FileRefusalText(place.file, error, &refusal), error == EPERM ? refusal.folder : folder.string(), error);
  }
  judge();
  return place;
}

void PhotoWriter::Write(const Place& place, std::span<const std::uint8_t> bytes) {
  try {
    ReplaceFileAtomically(place.folder.get(), place.file, bytes, kPhotoFileMode);
  } catch (const std::system_error& e) {
    // Refuse rethrows the failure as EKDException with the same error number, so callers of
    // Prepare and Write meet one exception type for these errors.
    Refuse(FileRefusalText(place.file, e.code().value()), place.file.parent_path().string(), e.code().value());
  }
}

// Does not return: only the log line depends on said_, while the exception is thrown each time.
// Without a log, said_ is not asked at all.
void PhotoWriter::Refuse(const std::string& line, const std::string& folder, int error) {
  if (log_ != nullptr && said_.First(folder, error)) log_->Write("[" + who_ + "] " + line);
  throw EKDException(line, error);
}

}  // namespace kd
