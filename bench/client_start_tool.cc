// client_start_tool: what bench/archive_start.sh cannot do in a shell, for the benchmark of the client's start on a
// large archive.
//
//   client_start_tool lay-out DRIVE DAYS CAMERAS LAST_DAY
//     Records DAYS days of every minute of cameras 1..CAMERAS, ending with the day LAST_DAY (YYYY-MM-DD), below the
//     drive's folder DRIVE as the recorder leaves them: each minute's folder (0755) holds an img.dat of one small
//     frame and its descriptor2.dat (0644). Minutes are made in time order with the cameras interleaved, as a
//     station records them, so the file system places them as it would. DAYS 0 makes nothing.
//   client_start_tool check DRIVE DAYS CAMERAS LAST_DAY
//     Indexes the drive with the client's own scan and checks that it holds exactly those minutes, and that the
//     client's reader finds the frame of the first and of the last minute and that it decodes. Prints the scan's
//     time.
//   client_start_tool read DRIVE cold|warm [hours]
//     Times three reads of the drive's archive, one after another in this process: a plain walk that lists every
//     folder with d_type alone (minute folders included; left out with `hours`: cold, a year's takes the better
//     part of an hour), the same walk down to the hour folders (the folders the index lists), and the client's
//     own index scan. `cold` drops the kernel's caches (needs root) before each;
//     `warm` walks once first. Prints each time and the index's memory: the growth of resident memory (VmRSS)
//     and of the heap in use over the scan, in all and per minute indexed.
//   client_start_tool run DRIVE CAMERAS SECONDS LOG -- PROGRAM [ARGUMENT...]
//     Starts PROGRAM (its output to LOG) with NOTIFY_SOCKET naming a datagram socket of this tool and measures from
//     the exec: READY=1 sent by the program's own process (other senders are ignored, as a service manager
//     ignores them), and the first byte in an img.dat of a minute from the exec's minute on, below DRIVE, for any
//     camera and for every camera of 1..CAMERAS. Then it ends the program (SIGTERM, SIGKILL 60 s later) and prints
//     one line: "ready_ms=R any_ms=A every_ms=E cameras=K" ("-" for what did not happen). It gives up SECONDS after
//     the exec; SIGTERM or SIGINT end the program and the tool at once. Status 0 when READY=1 came and every
//     camera recorded, 1 otherwise.

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/archive_bench_root.h"
#include "foundation/conversions.h"
#include "foundation/file_views.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/unique_fd.h"
#include "platform/registry/registry_store.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "testing/notify_socket.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The archive's folders below a drive's folder, as the settings name them by default.
std::vector<std::string> BaseNames() {
  std::string product(kArchiveProductId);
  std::erase(product, '-');
  return {"Video Storage", product, "camera"};
}

std::string BaseText() {
  std::string text;
  for (const std::string& name : BaseNames()) text += name + "\\";
  return text;
}

// An 8 x 8 grey JPEG without Huffman tables, as motion-JPEG cameras send their frames (decoders take the standard
// tables): 97 bytes, which ext4 with inline data keeps in the file's inode, so a minute costs no data block.
std::vector<std::uint8_t> SmallFrame() {
  std::vector<std::uint8_t> frame = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  frame.insert(frame.end(), 64, 0x01);
  const std::uint8_t rest[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01,
                               0x01, 0x11, 0x00,                                            // 8 x 8, one component
                               0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,  // the scan
                               0x2B,                                                        // DC 0, end of block
                               0xFF, 0xD9};
  frame.insert(frame.end(), std::begin(rest), std::end(rest));
  return frame;
}

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

[[noreturn]] void FailErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// A decimal number from the command line within [low, high].
int Number(std::string_view text, int low, int high, std::string_view what) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    Fail(std::string(what) + " \"" + std::string(text) + "\" is no number from " + std::to_string(low) + " to " +
         std::to_string(high));
  }
  return value;
}

std::chrono::year_month_day Day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') Fail("\"" + std::string(text) + "\" is no YYYY-MM-DD");
  const std::chrono::year_month_day day{
      std::chrono::year(Number(text.substr(0, 4), 1970, 9999, "the year")),
      std::chrono::month(static_cast<unsigned>(Number(text.substr(5, 2), 1, 12, "the month"))),
      std::chrono::day(static_cast<unsigned>(Number(text.substr(8, 2), 1, 31, "the day")))};
  if (!day.ok()) Fail("\"" + std::string(text) + "\" is no day of the calendar");
  return day;
}

std::string Digits(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

// Makes the folder `name` in the open folder `parent` (0755) and opens it.
UniqueFd MakeFolder(int parent, const std::string& name, bool may_exist) {
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && !(may_exist && errno == EEXIST)) FailErrno("mkdir " + name);
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) FailErrno("open " + name);
  return folder;
}

void MakeFile(int folder, std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::string text(name);
  UniqueFd file(::openat(folder, text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) FailErrno("create " + text);
  if (::write(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) FailErrno("write " + text);
  if (!file.Close()) FailErrno("close " + text);
}

// The open folders of one camera's newest minute.
struct CameraFolders {
  UniqueFd camera, year, month, day, hour;
  int y = -1, m = -1, d = -1, h = -1;
};

int LayOut(const fs::path& drive, int days, int cameras, std::chrono::year_month_day last) {
  if (days == 0) return 0;
  ::umask(0);
  UniqueFd base(::open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base.get() < 0) FailErrno("open " + drive.string());
  for (const std::string& name : BaseNames()) base = MakeFolder(base.get(), name, true);
  std::vector<CameraFolders> folders(static_cast<std::size_t>(cameras));
  for (int camera = 1; camera <= cameras; ++camera) {
    folders[static_cast<std::size_t>(camera - 1)].camera = MakeFolder(base.get(), std::to_string(camera), false);
  }
  const std::vector<std::uint8_t> frame = SmallFrame();
  const FileDescriptorRead::Record record{0, 0, static_cast<std::uint32_t>(frame.size()), 0};
  const std::vector<std::uint8_t> descriptor = FileDescriptorRead::BuildDescriptor(0, {&record, 1});
  const std::chrono::sys_days first = std::chrono::sys_days(last) - std::chrono::days(days - 1);
  for (int n = 0; n < days; ++n) {
    const std::chrono::year_month_day day(first + std::chrono::days(n));
    const int y = static_cast<int>(day.year());
    const int m = static_cast<int>(static_cast<unsigned>(day.month()));
    const int d = static_cast<int>(static_cast<unsigned>(day.day()));
    for (int hour = 0; hour < 24; ++hour) {
      for (int minute = 0; minute < 60; ++minute) {
        for (CameraFolders& f : folders) {
          if (f.y != y) {
            f.year = MakeFolder(f.camera.get(), Digits(y, 4), false);
            f.y = y;
            f.m = -1;
          }
          if (f.m != m) {
            f.month = MakeFolder(f.year.get(), Digits(m, 2), false);
            f.m = m;
            f.d = -1;
          }
          if (f.d != d) {
            f.day = MakeFolder(f.month.get(), Digits(d, 2), false);
            f.d = d;
            f.h = -1;
          }
          if (f.h != hour) {
            f.hour = MakeFolder(f.day.get(), Digits(hour, 2), false);
            f.h = hour;
          }
          const UniqueFd folder = MakeFolder(f.hour.get(), Digits(minute, 2), false);
          MakeFile(folder.get(), kImageFileName, frame);
          MakeFile(folder.get(), kDescriptorFileName, descriptor);
        }
      }
    }
    std::fprintf(stderr, "client_start_tool: day %d of %d laid out\n", n + 1, days);
  }
  return 0;
}

// A temporary folder of this process, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "client-start-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) FailErrno("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the frame of the minute back through the client's reader and decodes it; a text saying what is wrong, or
// nothing.
std::optional<std::string> FrameProblem(ArchiveServiceThreadSafety& index, int camera, const tm& minute) {
  const std::string where = "camera " + std::to_string(camera) + " " + CameraMinutePath(camera, minute, '/');
  const UniqueFd folder = index.OpenMinute(camera, minute);
  FileDescriptorRead reader;
  if (folder.get() < 0 || !reader.OpenAt(folder.get(), true)) return where + ": the reader cannot open the minute";
  if (reader.Count() != 1) return where + ": " + std::to_string(reader.Count()) + " records";
  FileDescriptorRead::Record record;
  GSpecialPartFileStream part;
  if (!reader.Extract(0, record, part)) return where + ": the record lies past img.dat's end";
  std::vector<std::uint8_t> bytes(record.size);
  if (part.Read(reinterpret_cast<char*>(bytes.data()), record.size) != record.size || bytes != SmallFrame()) {
    return where + ": img.dat does not hold the frame";
  }
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colours = 0;
  std::vector<std::uint8_t> pixels(64);
  const bool decoded =
      decoder != nullptr &&
      tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &width, &height, &subsampling, &colours) == 0 &&
      width == 8 && height == 8 &&
      tjDecompress2(decoder, bytes.data(), bytes.size(), pixels.data(), 8, 8, 8, TJPF_GRAY, 0) == 0;
  if (decoder != nullptr) tjDestroy(decoder);
  if (!decoded) return where + ": the frame does not decode";
  return std::nullopt;
}

int Check(const fs::path& drive, int days, int cameras, std::chrono::year_month_day last) {
  const ScratchFolder scratch;
  RegistryStore registry(scratch.Path() / "registry");
  DriveTable drives(registry);
  if (!drives.SetFolder('D', drive)) Fail("the drive table takes no folder for D");
  const Clock::time_point start = Clock::now();
  ArchiveServiceThreadSafety index(BaseText(), 'D', drives);
  const Clock::duration scan = Clock::now() - start;

  std::vector<int> expected;
  if (days > 0) {
    for (int camera = 1; camera <= cameras; ++camera) expected.push_back(camera);
  }
  std::vector<std::string> problems;
  if (index.GetCameras() != expected)
    problems.push_back("the index does not hold cameras 1 to " + std::to_string(cameras));
  const std::chrono::sys_days first_day = std::chrono::sys_days(last) - std::chrono::days(days - 1);
  const auto minute_of = [&](int n, int hour, int minute) {
    const std::chrono::year_month_day day(first_day + std::chrono::days(n));
    return MakeTm(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
                  static_cast<int>(static_cast<unsigned>(day.day())), hour, minute, 0);
  };
  long minutes = 0;
  for (int camera = 1; camera <= cameras && days > 0; ++camera) {
    const tm first = minute_of(0, 0, 0);
    const tm newest = minute_of(days - 1, 23, 59);
    if (CompareTmMinute(index.GetFirst(camera), first) != 0 || CompareTmMinute(index.GetLast(camera), newest) != 0) {
      problems.push_back("camera " + std::to_string(camera) + " begins or ends elsewhere");
    }
    long lacking = 0;
    std::string first_lacking;
    for (int n = 0; n < days; ++n) {
      for (int hour = 0; hour < 24; ++hour) {
        for (int minute = 0; minute < 60; ++minute) {
          const tm time = minute_of(n, hour, minute);
          if (index.Contains(camera, time)) {
            ++minutes;
          } else if (lacking++ == 0) {
            first_lacking = CameraMinutePath(camera, time, '/');
          }
        }
      }
    }
    if (lacking > 0) {
      problems.push_back("camera " + std::to_string(camera) + ": " + std::to_string(lacking) + " of " +
                         std::to_string(days * 1440) + " minutes missing, the first " + first_lacking);
    }
    if (camera == 1 || camera == cameras) {
      for (const tm& minute : {first, newest}) {
        if (std::optional<std::string> problem = FrameProblem(index, camera, minute)) problems.push_back(*problem);
      }
    }
  }
  const double seconds = std::chrono::duration<double>(scan).count();
  std::printf("indexed %ld minute folders of %zu cameras in %.3f s", minutes, index.GetCameras().size(), seconds);
  if (minutes > 0) std::printf(" (%.2f us a minute folder)", seconds * 1e6 / static_cast<double>(minutes));
  std::printf("\n");
  for (const std::string& problem : problems) std::fprintf(stderr, "client_start_tool: %s\n", problem.c_str());
  return problems.empty() ? 0 : 1;
}

// ---- read ----

void DropCaches() {
  ::sync();
  UniqueFd control(::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC));
  if (control.get() < 0 || ::write(control.get(), "3", 1) != 1) FailErrno("dropping the caches (root only)");
}

// This process's resident memory, in bytes.
std::int64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10) * 1024;
  }
  Fail("/proc/self/status gives no VmRSS");
}

int Read(const fs::path& drive, bool cold, bool whole) {
  const std::string archive = (drive / BaseNames()[0] / BaseNames()[1] / BaseNames()[2]).string();
  const auto timed = [&](auto&& read) {
    if (cold) DropCaches();
    const Clock::time_point start = Clock::now();
    read();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  if (!cold) bench::PlainWalk(archive, whole ? bench::kWalkAllLevels : bench::kWalkToHours);
  long folders = 0;
  const double all = whole ? timed([&] { folders = bench::PlainWalk(archive, bench::kWalkAllLevels); }) : 0.0;
  const double to_hours = timed([&] { bench::PlainWalk(archive, bench::kWalkToHours); });

  const ScratchFolder scratch;
  RegistryStore registry(scratch.Path() / "registry");
  DriveTable drives(registry);
  if (!drives.SetFolder('D', drive)) Fail("the drive table takes no folder for D");
  ::malloc_trim(0);
  const std::int64_t resident = ResidentBytes();
  const std::int64_t heap = bench::HeapInUse();
  std::optional<ArchiveServiceThreadSafety> index;
  // As the client reads it: step by step into an index beside its users, each camera's newest hours first.
  const double scan = timed([&] {
    index.emplace(BaseText(), 'D', drives, nullptr, IndexScan::kBeside);
    ArchiveScan steps(drives, 'D', BaseText(), nullptr);
    while (index->ScanRunning()) index->TakeScanned(steps.Next());
  });
  ::malloc_trim(0);
  const double resident_growth = static_cast<double>(ResidentBytes() - resident);
  const double heap_growth = static_cast<double>(bench::HeapInUse() - heap);

  long minutes = 0;
  for (const int camera : index->GetCameras()) {
    for (tm at = index->GetFirst(camera); at.minute != -1; at = index->GetNext(camera, at)) ++minutes;
  }
  const double per = minutes > 0 ? 1.0 / static_cast<double>(minutes) : 0.0;
  std::printf("%s read, %ld minutes indexed:\n", cold ? "cold" : "warm", minutes);
  if (whole) std::printf("  plain walk, all %ld folders: %8.2f s\n", folders, all);
  std::printf("  plain walk, down to hours:   %8.2f s\n", to_hours);
  std::printf("  index scan:                  %8.2f s  (%.2f x the walk to hours)\n", scan, scan / to_hours);
  std::printf("  index memory: %.1f MB resident, %.1f MB heap; %.2f and %.2f bytes a minute\n", resident_growth / 1e6,
              heap_growth / 1e6, resident_growth * per, heap_growth * per);
  return 0;
}

// ---- run ----

// Watches the archive's folders for the first byte of each camera's minute from `since` on: the folders on the
// way to that minute that exist, and every folder made below a watched one afterwards (the run's own).
class FirstFrames {
 public:
  // The most folders watched: the run makes a handful a camera.
  static constexpr std::size_t kMostWatches = 8192;

  FirstFrames(const fs::path& drive, int cameras, const std::tm& since)
      : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        cameras_(cameras),
        since_{since.tm_year + 1900, since.tm_mon + 1, since.tm_mday, since.tm_hour, since.tm_min} {
    if (inotify_.get() < 0) FailErrno("inotify_init1");
    Watch(drive, {});
  }

  int Fd() const { return inotify_.get(); }

  // Reads what the kernel reports; false once the watches overflowed and the rest cannot be told.
  bool Read(Clock::time_point now) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got <= 0) return true;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          RescanAll(now);
          continue;
        }
        const auto found = watches_.find(event->wd);
        if (found == watches_.end() || event->len == 0 || at > got) continue;
        const std::string name(event->name, ::strnlen(event->name, event->len));
        Entry(found->second, name, (event->mask & IN_ISDIR) != 0, now);
      }
    }
  }

  // When each camera's first byte was seen, by camera number.
  const std::map<int, Clock::time_point>& Seen() const { return seen_; }

 private:
  struct Watched {
    fs::path path;
    std::vector<std::string> levels;  // the names below the drive's folder
  };

  // Watches `path` if it exists and lists it: what came before the watch counts too.
  void Watch(const fs::path& path, const std::vector<std::string>& levels) {
    if (watches_.size() >= kMostWatches) return;
    const int wd =
        ::inotify_add_watch(inotify_.get(), path.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return;
    if (!watches_.try_emplace(wd, Watched{path, levels}).second) return;
    List(watches_.at(wd), Clock::now());
  }

  void List(const Watched& folder, Clock::time_point now) {
    DIR* listing = ::opendir(folder.path.c_str());
    if (listing == nullptr) return;
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] == '.' || entries.size() >= 256) continue;
      entries.emplace_back(entry->d_name, entry->d_type == DT_DIR);
    }
    ::closedir(listing);
    for (const auto& [name, is_folder] : entries) Entry(folder, name, is_folder, now);
  }

  void RescanAll(Clock::time_point now) {
    std::vector<Watched> all;
    for (const auto& [wd, folder] : watches_) all.push_back(folder);
    for (const Watched& folder : all) List(folder, now);
  }

  // An entry of a watched folder: a folder on the way to a minute from `since_` on is watched, an img.dat with a
  // byte in such a minute is its camera's first frame. Older folders are never entered.
  void Entry(const Watched& folder, const std::string& name, bool is_folder, Clock::time_point now) {
    const std::size_t depth = folder.levels.size();
    if (depth < base_.size()) {
      if (is_folder && name == base_[depth]) Follow(folder, name);
      return;
    }
    // Below the base: camera, year, month, day, hour, minute; then the minute's files.
    const std::size_t level = depth - base_.size();
    if (level < 6) {
      if (!is_folder || !IsNumber(name, level == 0 ? 0 : level == 1 ? 4 : 2)) return;
      if (level == 0 && (std::stoi(name) < 1 || std::stoi(name) > cameras_)) return;
      if (level > 0 && !FromSince(folder.levels, name)) return;
      Follow(folder, name);
      return;
    }
    if (level != 6 || name != kImageFileName) return;
    const int camera = std::stoi(folder.levels[base_.size()]);
    if (seen_.contains(camera)) return;
    struct stat info {};
    if (::stat((folder.path / name).c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      seen_.emplace(camera, now);
    }
  }

  void Follow(const Watched& folder, const std::string& name) {
    std::vector<std::string> levels = folder.levels;
    levels.push_back(name);
    for (const auto& [wd, watched] : watches_) {
      if (watched.levels == levels) return;
    }
    Watch(folder.path / name, levels);
  }

  static bool IsNumber(const std::string& name, std::size_t width) {
    if (name.empty() || name.size() > 4 || (width != 0 && name.size() != width)) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  // Whether the time that the folder `name` below `levels` stands for (year, or year and month, ... down to the
  // minute) is that of `since_` or later, compared as far as it goes.
  bool FromSince(const std::vector<std::string>& levels, const std::string& name) const {
    std::vector<int> time;
    for (std::size_t i = base_.size() + 1; i < levels.size(); ++i) time.push_back(std::stoi(levels[i]));
    time.push_back(std::stoi(name));
    return !std::lexicographical_compare(time.begin(), time.end(), since_.begin(), since_.begin() + time.size());
  }

  const std::vector<std::string> base_ = BaseNames();
  UniqueFd inotify_;
  int cameras_;
  std::array<int, 5> since_;  // year, month, day, hour, minute
  std::map<int, Watched> watches_;
  std::map<int, Clock::time_point> seen_;
};

// Waits up to `limit` for the child to end; whether it did.
bool Reaped(pid_t child, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    ::usleep(20'000);
  }
}

void EndChild(pid_t child) {
  ::kill(child, SIGTERM);
  if (Reaped(child, 60s)) return;
  ::kill(child, SIGKILL);
  Reaped(child, 10s);
}

std::string Millis(std::optional<Clock::duration> span) {
  if (!span) return "-";
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*span).count());
}

int Run(const fs::path& drive, int cameras, int seconds, const fs::path& log, char** program) {
  const ScratchFolder scratch;
  NotifySocket notify(scratch.Path() / "notify");
  UniqueFd output(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (output.get() < 0) FailErrno("open " + log.string());

  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigset_t before;
  if (::sigprocmask(SIG_BLOCK, &stops, &before) != 0) FailErrno("sigprocmask");
  UniqueFd stop_signals(::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC));
  if (stop_signals.get() < 0) FailErrno("signalfd");

  const std::time_t wall = std::time(nullptr);
  std::tm since{};
  ::localtime_r(&wall, &since);
  FirstFrames frames(drive, cameras, since);

  const pid_t parent = ::getpid();
  const Clock::time_point exec = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) FailErrno("fork");
  if (child == 0) {
    // Ends with this tool, whichever way it goes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(126);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, 0);
    ::dup2(output.get(), 1);
    ::dup2(output.get(), 2);
    ::setenv("NOTIFY_SOCKET", (scratch.Path() / "notify").c_str(), 1);
    ::execv(program[0], program);
    ::_exit(127);
  }

  const Clock::time_point deadline = exec + std::chrono::seconds(seconds);
  std::optional<Clock::duration> ready;
  std::string ended;
  for (;;) {
    pollfd waits[] = {{notify.Fd(), POLLIN, 0}, {frames.Fd(), POLLIN, 0}, {stop_signals.get(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ended = "deadline";
      break;
    }
    // Woken at least every 100 ms to see whether the program has ended.
    ::poll(waits, 3, static_cast<int>(std::min<long>(left, 100)));
    const Clock::time_point now = Clock::now();
    if (!ready && notify.SaidBy(child, "READY=1")) ready = now - exec;
    frames.Read(now);
    if (waits[2].revents & POLLIN) {
      ended = "stopped";
      break;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      ended = "program ended (" +
              (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status))) +
              ")";
      break;
    }
    if (ready && frames.Seen().size() == static_cast<std::size_t>(cameras)) break;
  }
  if (ended.rfind("program ended", 0) != 0) EndChild(child);

  std::optional<Clock::duration> any, every;
  for (const auto& [camera, when] : frames.Seen()) {
    if (!any || when - exec < *any) any = when - exec;
    if (!every || when - exec > *every) every = when - exec;
  }
  const bool complete = ready && frames.Seen().size() == static_cast<std::size_t>(cameras);
  if (!complete) every.reset();
  std::printf("ready_ms=%s any_ms=%s every_ms=%s cameras=%zu\n", Millis(ready).c_str(), Millis(any).c_str(),
              Millis(every).c_str(), frames.Seen().size());
  if (!ended.empty()) std::fprintf(stderr, "client_start_tool: %s\n", ended.c_str());
  return complete ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: client_start_tool lay-out DRIVE DAYS CAMERAS LAST_DAY\n"
               "       client_start_tool check DRIVE DAYS CAMERAS LAST_DAY\n"
               "       client_start_tool read DRIVE cold|warm [hours]\n"
               "       client_start_tool run DRIVE CAMERAS SECONDS LOG -- PROGRAM [ARGUMENT...]\n");
  return 2;
}

int Main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  if ((command == "lay-out" || command == "check") && argc == 6) {
    const fs::path drive = argv[2];
    const int days = Number(argv[3], 0, 366, "DAYS");
    const int cameras = Number(argv[4], 1, ArchiveService::kLastCamera, "CAMERAS");
    const std::chrono::year_month_day last = Day(argv[5]);
    return command == "lay-out" ? LayOut(drive, days, cameras, last) : Check(drive, days, cameras, last);
  }
  if (command == "read" && (argc == 4 || (argc == 5 && std::string_view(argv[4]) == "hours")) &&
      (std::string_view(argv[3]) == "cold" || std::string_view(argv[3]) == "warm")) {
    return Read(argv[2], std::string_view(argv[3]) == "cold", argc == 4);
  }
  if (command == "run" && argc >= 8 && std::string_view(argv[6]) == "--") {
    return Run(argv[2], Number(argv[3], 1, ArchiveService::kLastCamera, "CAMERAS"),
               Number(argv[4], 1, 86400, "SECONDS"), argv[5], argv + 7);
  }
  return Usage();
}

}  // namespace
}  // namespace kd

int main(int argc, char** argv) {
  try {
    return kd::Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "client_start_tool: %s\n", error.what());
    return 1;
  }
}
