/*
 * Collects the archive indexes of a camera's drives and folds their first and last recorded
 * minutes into one range across cameras.
 */
#include "client/core/archive_services.h"

#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/kd_setup.h"

namespace kd {

std::vector<ArchiveServiceThreadSafety*> ArchiveServicesOfCamera(const KDSetup& setup, int camera) {
  std::vector<ArchiveServiceThreadSafety*> services;
  for (const char letter : setup.GetArchiveDisks(camera)) {
    if (ArchiveServiceThreadSafety* service = setup.GetArchiveService(letter)) services.push_back(service);
  }
  return services;
}

std::u16string ArchiveBeingReadText(std::u16string text, char drive) {
  const std::size_t at = text.find(u"%s");
  // Going through unsigned char keeps a negative char from sign-extending: byte 0xE9 gives U+00E9,
  // not U+FFE9. Only the first "%s" is replaced.
  if (at != std::u16string::npos) text.replace(at, 2, 1, static_cast<char16_t>(static_cast<unsigned char>(drive)));
  return text;
}

std::pair<tm, tm> ArchiveTimeRange(const KDSetup& setup, int first_camera) {
  tm earliest = MakeEmptyTm();
  tm latest = MakeEmptyTm();
  for (int camera = first_camera == 0 ? 1 : first_camera; camera <= setup.GetCameraCount(); ++camera) {
    for (ArchiveServiceThreadSafety* service : ArchiveServicesOfCamera(setup, camera)) {
      const tm last = service->GetLastValid(camera);
      const tm first = service->GetFirstValid(camera);
      // An empty record never displaces a found one: once `earliest` holds a year, `first` needs
      // its own and must compare as -1, earlier. The next line swaps the operands to keep the
      // later minute.
      if (earliest.year == -1 || (first.year != -1 && CompareTmMinute(first, earliest) == -1)) earliest = first;
      if (latest.year == -1 || (last.year != -1 && CompareTmMinute(latest, last) == -1)) latest = last;
    }
  }
  return {earliest, latest};
}

}  // namespace kd
