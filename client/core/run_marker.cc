/*
 * Tells a starting client whether the run before it ended properly and how far its recordings got.
 * The RunMarker constructor reads a mark left in the data folder before it writes its own, and End
 * removes that one. FindLastMinutes searches the archive folders for each camera's newest minute,
 * and UnendedRunLine joins the old mark's text and those minutes into one line.
 */
#include "client/core/run_marker.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

std::string TwoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// The numbers that name the folders in `folder` ("2024", "03"), highest first; other names are passed over.
std::vector<int> NumberedFolders(int folder, std::size_t digits) {
  std::vector<int> numbers;
  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // `folder` stays open for the caller's openat. Both share one read position, so a second listing
  // of the same descriptor would not start at the front.
  const int listing_fd = ::dup(folder);
  if (listing_fd < 0) return numbers;
  DIR* listing = ::fdopendir(listing_fd);
  // When fdopendir fails it has not taken the descriptor over, so it is closed here.
  if (listing == nullptr) {
    ::close(listing_fd);
    return numbers;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // With two digits "03" passes, while "3", "003" and "0a" do not; stoi below therefore gets
    // nothing but a few digits and cannot throw.
    if (name.size() != digits || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    numbers.push_back(std::stoi(std::string(name)));
  }
  ::closedir(listing);
  // An ascending sort through reverse iterators leaves the highest number first: 3, 12, 1 become
  // 12, 3, 1.
  std::sort(numbers.rbegin(), numbers.rend());
  return numbers;
}

// The newest minute below a camera's folder, depth first from the highest names; `budget` counts the folders
// looked into.
std::optional<tm> NewestMinuteIn(int camera_folder, int& budget) {
  static constexpr std::size_t kDigits[] = {4, 2, 2, 2, 2};  // year, month, day, hour, minute
  int fields[5] = {};
  // Returns true once a minute folder is open at level 5, with `fields` holding the path to it. A
  // branch without one is given up for the next lower number: if 2024/03 holds no day, 2024/02 is
  // tried and overwrites the month. It is a std::function because it calls itself.
  std::function<bool(int, int)> descend = [&](int folder, int level) {
    if (level == 5) return true;
    // With a budget of 1 this folder is still listed; the next one brings the budget to -1, and
    // the check after the recursive call then ends the search at every level instead of trying
    // more siblings.
    if (--budget < 0) return false;
    for (const int number : NumberedFolders(folder, kDigits[level])) {
      const std::string name = level == 0 ? std::to_string(number) : TwoDigits(number);
      const UniqueFd next(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // A link, a plain file or a folder that has gone meanwhile is passed over.
      if (next.get() < 0) continue;
      fields[level] = number;
      if (descend(next.get(), level + 1)) return true;
      if (budget < 0) return false;
    }
    return false;
  };
  if (!descend(camera_folder, 0)) return std::nullopt;
  tm minute;
  minute.year = fields[0];
  minute.month = fields[1];
  minute.day = fields[2];
  minute.hour = fields[3];
  minute.minute = fields[4];
  return minute;
}

std::string MinuteText(const tm& t) {
  return std::to_string(t.year) + "-" + TwoDigits(t.month) + "-" + TwoDigits(t.day) + " " + TwoDigits(t.hour) + ":" +
         TwoDigits(t.minute);
}

}  // namespace

RunMarker::RunMarker(const std::filesystem::path& anchor, const std::filesystem::path& folder, const Clock& clock) {
  const std::filesystem::path file = folder / kFileName;
  folder_ = OpenFolderToWrite(anchor, folder);
  if (folder_.get() < 0) {
    failure_ = "cannot open " + folder.string() + ": " + std::strerror(errno);
    return;
  }
  // Something else in the mark's place (a link, a FIFO) is no mark of a client's run; the write below replaces it.
  if (const UniqueFd last = OpenToReadIn(folder_.get(), kFileName); last.get() >= 0) {
    // No more than this buffer is read. A mark that is empty or cannot be read still counts as an
    // unended run, which is why unended_ gets a text in that case too.
    char text[kLargest];
    const ssize_t got = ::read(last.get(), text, sizeof text);
    std::string said(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    unended_ = said.empty() ? std::string("no details") : said;
  }
  const std::string mark =
      "pid " + std::to_string(::getpid()) + ", started " + DateTimeToStr(DateTime::Now(clock)) + "\n";
  // A mark that cannot be written is reported through failure_ and does not stop the start.
  // marked_ is set only after the write succeeded, so End removes nothing when this run left no
  // mark.
  try {
    ReplaceFileAtomically(folder_.get(), file, {reinterpret_cast<const std::uint8_t*>(mark.data()), mark.size()}, 0600);
    marked_ = true;
  } catch (const std::system_error& e) {
    failure_ = e.what();
  }
}

void RunMarker::End() {
  if (!marked_) return;
  marked_ = false;
  ::unlinkat(folder_.get(), std::string(kFileName).c_str(), 0);
  // The removal reaches the disk before the end goes on, so that a power cut right after it is not taken for a kill.
  ::fsync(folder_.get());
}

std::vector<LastMinute> FindLastMinutes(DriveTable& drives, const KDSetup& settings) {
  std::vector<LastMinute> minutes;
  const std::string base = JoinFolderNames(SplitFolderNames(settings.GetArchiveFolder()));
  // One budget for all drives and cameras: once it is used up, the remaining cameras are not
  // looked at, and the minutes found so far are returned.
  int budget = kLastMinuteFolders;
  for (const char drive : settings.GetArchiveDrives()) {
    for (int camera = 1; camera <= settings.GetCameraCount() && budget > 0; ++camera) {
      // With the base "Archive" camera 3 gives "Archive/3", with an empty base just "3".
      const std::string relative = (base.empty() ? "" : base + "/") + std::to_string(camera);
      FolderBelowDrive opened;
      try {
        opened = OpenBelowDrive(drives, drive, relative);
      } catch (const std::system_error&) {
        return minutes;  // the drive table cannot be read now
      }
      if (opened.folder.get() < 0) continue;
      if (const std::optional<tm> minute = NewestMinuteIn(opened.folder.get(), budget)) {
        minutes.push_back({camera, drive, *minute});
      }
    }
  }
  return minutes;
}

std::string UnendedRunLine(std::string_view last_run, const std::vector<LastMinute>& minutes) {
  std::string line = "The last run (" + std::string(last_run) + ") ended without its end: killed, crashed or cut off";
  if (minutes.empty()) return line + "; no camera had recorded a minute";
  line += "; recording continues from the last minutes it left:";
  for (std::size_t i = 0; i < minutes.size(); ++i) {
    // Two entries read " camera 1 2024-03-05 07:09 (drive D), camera 2 2024-03-05 07:08 (drive
    // D)"; a camera found on two drives appears twice.
    line += (i == 0 ? " camera " : ", camera ") + std::to_string(minutes[i].camera) + " " +
            MinuteText(minutes[i].minute) + " (drive " + std::string(1, minutes[i].drive) + ")";
  }
  return line;
}

}  // namespace kd
