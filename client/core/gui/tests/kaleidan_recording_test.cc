// The real Kaleidan program records emulated cameras to its archive drive and loses at most about a second
// of frames when it is killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camsim/tests/emulator_fixture.h"
#include "client/core/gui/tests/program_fixture.h"
#include "foundation/file_views.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "settings/archive_index/file_descriptor_read.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using testing::WaitFor;

constexpr int kCameras = 4;

// What the archive of one camera holds: every minute read back with its images.
struct CameraArchive {
  int minutes = 0;
  int frames = 0;
  int undecodable = 0;
  std::vector<std::string> faults;  // minutes that do not read back whole
  std::optional<Clock::time_point> newest;
};

// The minute folder .../camera/<k>/YYYY/MM/DD/hh/mm as a local time.
std::optional<Clock::time_point> MinuteStart(const fs::path& folder) {
  std::vector<int> parts;
  fs::path p = folder;
  for (int i = 0; i < 5; ++i, p = p.parent_path()) {
    try {
      parts.insert(parts.begin(), std::stoi(p.filename().string()));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  std::tm fields{};
  fields.tm_year = parts[0] - 1900;
  fields.tm_mon = parts[1] - 1;
  fields.tm_mday = parts[2];
  fields.tm_hour = parts[3];
  fields.tm_min = parts[4];
  fields.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&fields));
}

class KaleidanRecordingTest : public testing::ClientProgramTest {
 protected:
  KaleidanRecordingTest() {
    fs::create_directories(Root() / "D");
    {
      SystemRoot root = SystemRoot::Open(Root());
      EXPECT_TRUE(DriveTable(root.Registry()).SetFolder('D', Root() / "D"));
    }
    std::string ini = "[common]\r\ncameras=" + std::to_string(kCameras) + "\r\n";
    for (int k = 1; k <= kCameras; ++k) {
      ini += "[camera" + std::to_string(k) + "]\r\nip=" + camsim::TestAddress(k) +
             "\r\nmodel=4\r\ndisk=D\r\nsave_mode=0\r\nsave_interval=250\r\n";
    }
    WriteIni(ini);
  }

  void StartCameras() {
    std::vector<std::string> cameras;
    for (int k = 1; k <= kCameras; ++k) cameras.push_back(camsim::TestAddress(k) + "=420");
    ClientProgramTest::StartCameras(CAMSIM_PROGRAM, cameras);
  }

  void StartClient() { ClientProgramTest::StartClient(KALEIDAN_PROGRAM); }

  // Kills the client at once, as a power cut or the out-of-memory killer would; the kill's time.
  Clock::time_point KillClient() {
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(::kill(client_, SIGKILL), 0);
    EXPECT_EQ(testing::WaitForExit(client_), 128 + SIGKILL);
    client_ = -1;
    return now;
  }

  // Every minute of every camera on drive D, read back with the recorder's own reader. While the client
  // runs its open minutes' images are locked: `images` false reads the descriptors alone.
  std::map<int, CameraArchive> ReadArchive(bool images, bool decode = false) {
    std::map<int, CameraArchive> archives;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(Root() / "D", error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (error) break;
      if (it->path().filename() != kDescriptorFileName) continue;
      const fs::path minute = it->path().parent_path();
      const std::optional<Clock::time_point> start = MinuteStart(minute);
      // .../camera/<k>/YYYY/MM/DD/hh/mm
      const int camera =
          std::stoi(minute.parent_path().parent_path().parent_path().parent_path().parent_path().filename().string());
      CameraArchive& archive = archives[camera];
      ++archive.minutes;
      FileDescriptorRead reader;
      if (!start || !reader.Open(minute, images)) {
        archive.faults.push_back(minute.string() + ": does not open");
        continue;
      }
      const auto image_size = fs::file_size(minute / kImageFileName);
      // The records frame img.dat whole in their own order, each starting where the one before ends, so
      // reading size after size gives what the offsets name (a late frame lies last, its record too).
      const std::optional<std::uint64_t> back_to_back = FileDescriptorRead::BackToBackEnd(reader.Records());
      if (!back_to_back) archive.faults.push_back(minute.string() + ": records not in img.dat's order");
      const std::uint64_t end = back_to_back.value_or(0);
      for (int i = 0; i < reader.Count(); ++i) {
        FileDescriptorRead::Record record = reader.Records()[static_cast<std::size_t>(i)];
        GSpecialPartFileStream part;
        if (images && !reader.Extract(static_cast<unsigned>(i), record, part)) {
          archive.faults.push_back(minute.string() + ": frame " + std::to_string(i) + " does not read back");
          break;
        }
        ++archive.frames;
        const Clock::time_point time = *start + std::chrono::milliseconds(record.ms);
        if (!archive.newest || time > *archive.newest) archive.newest = time;
        if (decode && !Decodes(part)) ++archive.undecodable;
      }
      if (end > image_size) archive.faults.push_back(minute.string() + ": records past img.dat");
    }
    return archives;
  }

  static bool Decodes(GSpecialPartFileStream& part) {
    GMemoryStream bytes;
    bytes.SetSize(static_cast<std::uint32_t>(part.GetSize()));
    if (part.Read(bytes.GetBuffer(), bytes.GetSize()) != bytes.GetSize()) return false;
    bytes.SetPosition(0);
    WinBitmap picture;
    ImcodecImport codec;
    try {
      codec.Decompress(bytes, &picture, 1, 1, 1, 0);
    } catch (const std::exception&) {
      return false;
    }
    return picture.Width() == 1600 && picture.Height() == 1200;
  }

  // True when every camera has a frame on disk newer than `since`.
  bool EveryCameraRecordedSince(Clock::time_point since) {
    const std::map<int, CameraArchive> archives = ReadArchive(false);
    for (int k = 1; k <= kCameras; ++k) {
      const auto found = archives.find(k);
      if (found == archives.end() || !found->second.newest || *found->second.newest <= since) return false;
    }
    return true;
  }
};

TEST_F(KaleidanRecordingTest, RecordsEveryCameraAndLosesAtMostASecondToAKill) {
#if defined(__SANITIZE_THREAD__)
  // Built with the thread sanitizer, the chain from camera to disk takes seconds: the bound on what a kill
  // loses means nothing there.
  GTEST_SKIP() << "the loss bound is a release build's";
#endif
  StartCameras();
  const Clock::time_point started = Clock::now();
  StartClient();
  ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(started + std::chrono::seconds(3)); })) << Log();
  KillClient();
  for (const auto& [camera, archive] : ReadArchive(true, true)) {
    EXPECT_GE(archive.frames, 4) << "camera " << camera;
    EXPECT_EQ(archive.undecodable, 0) << "camera " << camera;
    EXPECT_TRUE(archive.faults.empty()) << archive.faults.front();
  }

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> recording_ms(2000, 6000);
  for (int round = 0; round < 6; ++round) {
    const Clock::time_point restarted = Clock::now();
    StartClient();
    ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(restarted); })) << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(recording_ms(random)));
    const Clock::time_point killed = KillClient();
    const std::map<int, CameraArchive> archives = ReadArchive(true);
    ASSERT_EQ(archives.size(), static_cast<std::size_t>(kCameras));
    for (const auto& [camera, archive] : archives) {
      EXPECT_TRUE(archive.faults.empty()) << "round " << round << ": " << archive.faults.front();
      ASSERT_TRUE(archive.newest) << "camera " << camera;
      // A second of frames at most, plus a second for the chain from camera to disk on a loaded machine.
      EXPECT_LE(killed - *archive.newest, std::chrono::seconds(2))
          << "round " << round << ", camera " << camera << ": newest frame "
          << std::chrono::duration_cast<std::chrono::milliseconds>(killed - *archive.newest).count()
          << " ms before the kill";
    }
  }
}

}  // namespace
}  // namespace kd
