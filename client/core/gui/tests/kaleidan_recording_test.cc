// The real Kaleidan program records emulated cameras to its archive drive and loses at most about a second
// of frames when it is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camsim/tests/emulator_fixture.h"
#include "client/archive/index/file_descriptor_read.h"
#include "foundation/file_views.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace kd {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr int kCameras = 4;
constexpr auto kPatience = std::chrono::seconds(90);

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child with the test's environment plus `extra`, its outputs into `output`.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra, const fs::path& output) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra.begin(), extra.end());
  std::vector<char*> args;
  std::vector<char*> env;
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WaitFor(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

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

class KaleidanRecordingTest : public ::testing::Test {
 protected:
  KaleidanRecordingTest() {
    fs::create_directories(Data());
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
    std::ofstream(Data() / "Kaleidan.ini", std::ios::binary) << ini;
  }

  ~KaleidanRecordingTest() override {
    if (client_ > 0) {
      ::kill(client_, SIGKILL);
      Wait(client_);
    }
    if (camsim_ > 0) {
      ::kill(camsim_, SIGTERM);
      Wait(camsim_);
    }
  }

  fs::path Root() const { return folder_.path() / "root"; }
  fs::path Data() const { return Root() / "ProgramData" / "Video Application"; }
  std::vector<std::string> Environment() const {
    return {"KALEIDAN_ROOT=" + Root().string(), "QT_QPA_PLATFORM=offscreen",
            "KALEIDAN_CAMERA_PORT_OFFSET=" + std::to_string(camsim::TestPortOffset())};
  }

  void StartCameras() {
    std::vector<std::string> argv{CAMSIM_PROGRAM};
    for (int k = 1; k <= kCameras; ++k) argv.push_back(camsim::TestAddress(k) + "=420");
    const fs::path log = folder_.path() / "camsim.log";
    camsim_ = Spawn(argv, Environment(), log);
    ASSERT_GT(camsim_, 0);
    ASSERT_TRUE(WaitFor([&] {
      const std::string text = ReadFile(log);
      int ready = 0;
      for (auto at = text.find(" ready"); at != std::string::npos; at = text.find(" ready", at + 1)) ++ready;
      return ready == kCameras;
    })) << ReadFile(log);
  }

  void StartClient() {
    client_ = Spawn({KALEIDAN_PROGRAM}, Environment(), folder_.path() / "client.log");
    ASSERT_GT(client_, 0);
  }

  // Kills the client at once, as a power cut or the out-of-memory killer would; the kill's time.
  Clock::time_point KillClient() {
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(::kill(client_, SIGKILL), 0);
    EXPECT_EQ(Wait(client_), 128 + SIGKILL);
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
      std::uint64_t end = 0;
      for (int i = 0; i < reader.Count(); ++i) {
        FileDescriptorRead::Record record = reader.Records()[static_cast<std::size_t>(i)];
        GSpecialPartFileStream part;
        if ((images && !reader.Extract(static_cast<unsigned>(i), record, part)) || record.offset != end) {
          archive.faults.push_back(minute.string() + ": frame " + std::to_string(i) + " does not read back");
          break;
        }
        end = std::uint64_t{record.offset} + record.size;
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

  TempFolder folder_;
  pid_t camsim_ = -1;
  pid_t client_ = -1;
};

TEST_F(KaleidanRecordingTest, RecordsEveryCameraAndLosesAtMostASecondToAKill) {
  StartCameras();
  const Clock::time_point started = Clock::now();
  StartClient();
  ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(started + std::chrono::seconds(3)); }))
      << ReadFile(Data() / "kdlog.dat");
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
