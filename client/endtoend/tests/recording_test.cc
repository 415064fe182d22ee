// Recording on the real client with the run script's cameras: a 430 and a 420 (cameras 1 and 2) and the
// four-sensor 860 (cameras 3 to 6), every camera recording with the settings' defaults (a frame a second).
// Three minutes in the grid, then camera 4 alone with the window hidden in the tray; afterwards the archive
// is read back minute by minute and every camera number must have its frames, in time order, in every minute
// of both.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/endtoend/tests/in_process_client.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"
#include "settings/archive_index/file_descriptor_read.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::InProcessClient;
using testing::PumpUntil;
using WallClock = std::chrono::system_clock;
using Moment = WallClock::time_point;

constexpr int kCameraNumbers = 6;
// The settings' default archive interval.
constexpr auto kInterval = 1000ms;
// A phase's first seconds, while the loaders and the camera take the new view, are not judged.
constexpr auto kSettle = 5s;
// The longest silence a recording camera may show on a loaded machine under the address sanitizer, far below
// a lost minute.
constexpr auto kLongestGap = 10s;

Moment MinuteStart(Moment t) {
  const std::time_t seconds = WallClock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_sec = 0;
  return WallClock::from_time_t(std::mktime(&local));
}

// Every recorded frame's time per camera number, read with the archive's own reader from the minute
// folders (camera/year/month/day/hour/minute) below `root`.
std::map<int, std::vector<Moment>> ReadArchive(const fs::path& root) {
  std::map<int, std::vector<Moment>> frames;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() != kDescriptorFileName) continue;
    const fs::path folder = entry.path().parent_path();
    std::vector<int> numbers;
    for (fs::path at = folder; numbers.size() < 6 && at.has_filename(); at = at.parent_path()) {
      char* end = nullptr;
      const std::string name = at.filename().string();
      const long value = std::strtol(name.c_str(), &end, 10);
      if (name.empty() || *end != '\0') break;
      numbers.push_back(static_cast<int>(value));
    }
    if (numbers.size() < 6) continue;
    std::tm minute{};
    minute.tm_min = numbers[0];
    minute.tm_hour = numbers[1];
    minute.tm_mday = numbers[2];
    minute.tm_mon = numbers[3] - 1;
    minute.tm_year = numbers[4] - 1900;
    minute.tm_isdst = -1;
    const Moment start = WallClock::from_time_t(std::mktime(&minute));
    FileDescriptorRead reader;
    EXPECT_TRUE(reader.Open(folder, false)) << folder;
    // A minute's records follow img.dat, each frame where the one before ends, as the clip export reads them.
    EXPECT_TRUE(FileDescriptorRead::BackToBackEnd(reader.Records()).has_value()) << folder;
    for (const FileDescriptorRead::Record& record : reader.Records()) {
      frames[numbers[5]].push_back(start + std::chrono::milliseconds(record.ms));
    }
  }
  for (auto& [camera, times] : frames) std::sort(times.begin(), times.end());
  return frames;
}

std::string Clock(Moment t) {
  const std::time_t seconds = WallClock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// The camera's frames within [from, to): no silence longer than kLongestGap, and in every minute that lies
// wholly inside, at least half the frames of the archive interval (a loaded machine fetches late, never
// early) and none beyond the interval's own count.
void ExpectRecorded(const std::string& phase, int camera, const std::vector<Moment>& times, Moment from, Moment to) {
  SCOPED_TRACE(phase + ", camera " + std::to_string(camera) + ", " + Clock(from) + " to " + Clock(to));
  std::vector<Moment> inside;
  for (const Moment t : times) {
    if (t >= from && t < to) inside.push_back(t);
  }
  ASSERT_FALSE(inside.empty()) << "nothing recorded";
  Moment previous = from;
  for (const Moment t : inside) {
    EXPECT_LE(t - previous, kLongestGap) << "silent from " << Clock(previous) << " to " << Clock(t);
    previous = t;
  }
  EXPECT_LE(to - previous, kLongestGap) << "silent from " << Clock(previous);

  const auto per_minute = std::chrono::duration_cast<std::chrono::milliseconds>(1min) / kInterval;
  int whole_minutes = 0;
  for (Moment minute = MinuteStart(from) + 1min; minute + 1min <= to; minute += 1min) {
    ++whole_minutes;
    const auto count =
        std::count_if(inside.begin(), inside.end(), [&](Moment t) { return t >= minute && t < minute + 1min; });
    EXPECT_GE(count, per_minute / 2) << "in the minute from " << Clock(minute);
    // The timer may come due 25 ms early: at most one more frame in a minute.
    EXPECT_LE(count, per_minute + 2) << "in the minute from " << Clock(minute);
  }
  EXPECT_GE(whole_minutes, 1);
}

TEST(RecordingTest, EveryCameraNumberRecordsEveryMinuteInTheGridAndAloneInTheTray) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  // Recording as the settings' defaults have it; live pictures twice a second a camera number (speed 10)
  // rather than as fast as the decoders take them, so that the emulated cameras keep up on a loaded machine
  // and under the address sanitizer.
  InProcessClient client({{"430", 5}, {"420", 4}, {"860", 8}}, {}, "speed=10\r\n");
  Moment grid_from;
  Moment grid_to;
  Moment alone_from;
  Moment alone_to;
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    const auto showing = [&](int camera) { return core.Stored(IMAGE_SOURCE{1}, camera) != nullptr; };
    ASSERT_TRUE(PumpUntil(
        [&] {
          for (int camera = 1; camera <= kCameraNumbers; ++camera) {
            if (!showing(camera)) return false;
          }
          return true;
        },
        120s))
        << "not every camera on its tile\n"
        << client.ClientLog();

    // Three minutes in the grid of all cameras.
    grid_from = WallClock::now() + kSettle;
    grid_to = grid_from + 3min;
    ASSERT_TRUE(PumpUntil([&] { return WallClock::now() >= grid_to; }, 4min));
    // The grid still shows every sensor of the 860.
    for (int camera = 3; camera <= kCameraNumbers; ++camera) {
      const LCommonInfo* shown = core.Stored(IMAGE_SOURCE{1}, camera);
      ASSERT_NE(shown, nullptr) << "camera " << camera;
      EXPECT_LT(std::chrono::abs(shown->time.ToWallTime() - WallClock::now()), kLongestGap)
          << "camera " << camera << "'s tile stands still";
    }

    // Camera 4 alone (its numeric-pad key), then the window to the tray, until a whole minute has passed.
    core.SwitchShowByKey(4);
    core.HideClick();
    ASSERT_TRUE(PumpUntil([&] { return !window.isVisible() || window.isMinimized(); }))
        << "the window did not go to the tray";
    // Without a system tray (the offscreen platform) the window is minimised instead; hidden here as the tray
    // hides it, so that the live view goes idle.
    if (window.isVisible()) window.hide();
    ASSERT_TRUE(PumpUntil([&] {
      const std::vector<Event> idle = client.Events().Seen("kdm_idle");
      return !idle.empty() && idle.back().Get("value") == "1";
    })) << "the live view did not go idle";
    alone_from = WallClock::now() + kSettle;
    alone_to = MinuteStart(alone_from) + 2min + 1s;
    // On past the judged time: frames a busy recorder still buffers when the client stops are not written.
    ASSERT_TRUE(PumpUntil([&] { return WallClock::now() >= alone_to + 15s; }, 3min));
  });
  if (HasFailure()) return;

  // The shut-down saved every minute still open.
  const std::map<int, std::vector<Moment>> archive = ReadArchive(client.Root().Folder());
  for (int camera = 1; camera <= kCameraNumbers; ++camera) {
    const auto found = archive.find(camera);
    ASSERT_NE(found, archive.end()) << "camera " << camera << " recorded nothing";
    ExpectRecorded("grid", camera, found->second, grid_from, grid_to);
    ExpectRecorded("camera 4 alone in the tray", camera, found->second, alone_from, alone_to);
  }
}

}  // namespace
}  // namespace kd
