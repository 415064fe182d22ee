// The real Kaleidan program records emulated cameras to its archive drive and loses at most about a second
// of frames when it is killed; two accounts of a root shared with their group record there in turn.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/avifile/tests/clip_check.h"
#include "camsim/tests/emulator_fixture.h"
#include "client/core/gui/tests/program_fixture.h"
#include "clipexport/clip_exporter.h"
#include "foundation/data_folder.h"
#include "foundation/file_views.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/start_failure.h"
#include "foundation/win_bitmap.h"
#include "platform/camproto/camera_protocol.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/root/system_root.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/tests/settings_test_root.h"
#include "testing/child_process.h"
#include "testing/fuse_drive.h"
#include "testing/held_descriptors.h"
#include "testing/run_program.h"
#include "testing/signal_mask.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using testing::WaitFor;

constexpr int kCameras = 4;
// The client records a frame of each camera every this many ms; the frames between are only shown.
constexpr int kSaveIntervalMs = 250;
// What a kill may cost a camera, counted back from the newest frame the client had received whole: the
// recorder's ordering window and the second between its checkpoints, the frames only shown since the last
// one recorded, and a second for decoding, analysis and the flush on a loaded machine.
constexpr std::chrono::milliseconds kMostLost{500 + 1000 + kSaveIntervalMs + 1000};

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

// The value of `key` in one of the emulator's transcript lines: a string's text without its escapes, or a
// number's digits; empty when the line has no such field.
std::string TranscriptField(std::string_view line, std::string_view key) {
  const std::string name = "\"" + std::string(key) + "\":";
  const auto at = line.find(name);
  if (at == std::string_view::npos) return {};
  std::string value;
  std::size_t i = at + name.size();
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\') ++i;
      if (i < line.size()) value += line[i];
    }
    return value;
  }
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) value += line[i];
  return value;
}

class KaleidanRecordingTest : public testing::ClientProgramTest {
 protected:
  KaleidanRecordingTest() {
    fs::create_directories(Root() / "D");
    {
      SystemRoot root = SystemRoot::Open(Root());
      EXPECT_TRUE(DriveTable(root.Registry()).SetFolder('D', Root() / "D"));
    }
    WriteIni(Ini());
  }

  // FUSE and a mount namespace of this test's own, in which a drive is mounted: it goes with the test's process.
  // Skips the test where either is missing.
  void TakeOwnMountNamespace() {
    const std::string missing = testing::FuseExfatDrive::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "root without a mount namespace of its own";
    }
  }

  // Each camera recorded to its drive of `disks` (camera 1 first): by default every camera to drive D; `storage`:
  // the [storage] lines.
  static std::string Ini(const std::string& disks = std::string(kCameras, 'D'),
                         const std::string& storage = testing::kNoReserveStorage) {
    std::string ini = "[common]\r\ncameras=" + std::to_string(kCameras) + "\r\n[storage]\r\n" + storage;
    for (int k = 1; k <= kCameras; ++k) {
      ini += "[camera" + std::to_string(k) + "]\r\nip=" + camsim::TestAddress(k) +
             "\r\nmodel=4\r\ndisk=" + disks.at(static_cast<std::size_t>(k - 1)) +
             "\r\nsave_mode=0\r\nsave_interval=" + std::to_string(kSaveIntervalMs) + "\r\n";
    }
    return ini;
  }

  void StartCameras() {
    std::vector<std::string> cameras;
    for (int k = 1; k <= kCameras; ++k) cameras.push_back(camsim::TestAddress(k) + "=420");
    ClientProgramTest::StartCameras(CAMSIM_PROGRAM, cameras, {"--transcript", Transcript().string()});
  }

  // Every exchange the cameras had, a JSON line each once it has its result.
  fs::path Transcript() const { return folder_.path() / "camsim.jsonl"; }

  // By camera: when the client asked for the newest image that it received whole, the camera having had
  // its last acknowledgement. A frame the cameras were still sending, or never got to, is none of them.
  std::map<int, Clock::time_point> NewestFramesReceived() const {
    std::map<std::string, int> cameras;
    for (int k = 1; k <= kCameras; ++k) cameras[camsim::TestAddress(k)] = k;
    std::map<int, Clock::time_point> newest;
    std::istringstream lines(testing::ReadFile(Transcript()));
    for (std::string line; std::getline(lines, line);) {
      const auto camera = cameras.find(TranscriptField(line, "camera"));
      const std::string ms = TranscriptField(line, "time_ms");
      if (camera == cameras.end() || ms.empty() || ms.size() > 15 || TranscriptField(line, "kind") != "RRQ" ||
          TranscriptField(line, "result") != "ok" || !camproto::ParseImageName(TranscriptField(line, "file"))) {
        continue;
      }
      const Clock::time_point asked{std::chrono::milliseconds(std::stoll(ms))};
      auto [at, added] = newest.try_emplace(camera->second, asked);
      if (!added && asked > at->second) at->second = asked;
    }
    return newest;
  }

  void StartClient(const testing::SystemAccount* account = nullptr) {
    ClientProgramTest::StartClient(KALEIDAN_PROGRAM, account == nullptr ? fs::path() : folder_ / "app", account);
  }

  // Kills the client at once, as a power cut or the out-of-memory killer would; the kill's time.
  Clock::time_point KillClient() {
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(::kill(client_, SIGKILL), 0);
    EXPECT_EQ(testing::WaitForExit(client_), 128 + SIGKILL);
    client_ = -1;
    return now;
  }

  // Every minute of every camera on drive D (or the drive folder `drive`), read back with the recorder's own
  // reader. While the client runs its open minutes' images are locked: `images` false reads the descriptors alone.
  std::map<int, CameraArchive> ReadArchive(bool images, bool decode = false, const fs::path& drive = {}) {
    std::map<int, CameraArchive> archives;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(drive.empty() ? Root() / "D" : drive, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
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

  // Per camera, how long after `since` the client received its newest frame and the disk holds it.
  std::string Progress(Clock::time_point since) {
    const std::map<int, CameraArchive> archives = ReadArchive(false);
    const std::map<int, Clock::time_point> received = NewestFramesReceived();
    const auto after = [since](const std::optional<Clock::time_point>& time) {
      return time ? std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*time - since).count()) + " ms"
                  : std::string("none");
    };
    std::string text;
    for (int k = 1; k <= kCameras; ++k) {
      const auto archive = archives.find(k);
      const auto frame = received.find(k);
      text += "camera " + std::to_string(k) + " received " +
              after(frame == received.end() ? std::nullopt : std::optional(frame->second)) + ", on disk " +
              after(archive == archives.end() ? std::nullopt : archive->second.newest) + "\n";
    }
    return text;
  }

  // True when cameras 1 to `cameras` have each a frame on disk (drive D, or the drive folder `drive`) newer than
  // `since`, and `frames` frames in all.
  bool EveryCameraRecordedSince(Clock::time_point since, int frames = 1, int cameras = kCameras,
                                const fs::path& drive = {}) {
    const std::map<int, CameraArchive> archives = ReadArchive(false, false, drive);
    for (int k = 1; k <= cameras; ++k) {
      const auto found = archives.find(k);
      if (found == archives.end() || !found->second.newest || *found->second.newest <= since ||
          found->second.frames < frames) {
        return false;
      }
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
  // A loaded machine may bring a camera's first frames late: the count is waited for, then read back.
  ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(started + std::chrono::seconds(3), 4); })) << Log();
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
    ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(restarted); }))
        << "round " << round << ": " << Progress(restarted) << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(recording_ms(random)));
    const Clock::time_point killed = KillClient();
    const std::map<int, Clock::time_point> received = NewestFramesReceived();
    const std::map<int, CameraArchive> archives = ReadArchive(true);
    ASSERT_EQ(archives.size(), static_cast<std::size_t>(kCameras));
    for (const auto& [camera, archive] : archives) {
      EXPECT_TRUE(archive.faults.empty()) << "round " << round << ": " << archive.faults.front();
      ASSERT_TRUE(archive.newest) << "camera " << camera;
      ASSERT_TRUE(received.contains(camera)) << "camera " << camera << ": no frame received whole";
      // Frames the cameras had not yet delivered are none the kill lost.
      const Clock::time_point newest_received = received.at(camera);
      const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
      };
      EXPECT_LE(newest_received - *archive.newest, kMostLost)
          << "round " << round << ", camera " << camera << ": newest frame on disk "
          << ms(newest_received - *archive.newest) << " ms before the newest the client received, "
          << ms(killed - *archive.newest) << " ms before the kill";
    }
  }
}

// The mode bits of a name, not following a link.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// What in the root does not keep the group's access or gives others some: a file whose group bits are not
// its owner's or with any bit for others, a folder without the group's full access and the setgid bit or
// with any bit for others. `older` is a folder an older build left 2775, which keeps that mode.
std::vector<std::string> NotSharedWithTheGroup(const fs::path& root, const fs::path& older) {
  std::vector<std::string> faults;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (error) break;
    const mode_t mode = ModeOf(it->path());
    const mode_t bits = mode & 07777;
    bool shared = true;
    if (S_ISDIR(mode)) {
      shared = it->path() == older ? bits == 02775 : (bits & 02070) == 02070 && (bits & 07) == 0;
    } else if (S_ISREG(mode)) {
      shared = ((bits >> 3) & 07) == ((bits >> 6) & 07) && (bits & 07) == 0 && (bits & 07000) == 0;
    }
    if (!shared) {
      std::ostringstream text;
      text << it->path().lexically_relative(root).string() << " " << std::oct << bits;
      faults.push_back(text.str());
    }
  }
  return faults;
}

// The README's shared root: an administrator gives an empty root to a group (02770, setgid, owned by root), and
// two accounts of the group, each with a umask of 077, run the programs on it.
// A root copied while its client records, with cp -a and with cp -al (whose files share their bytes with the
// original's): the copy's registry names the original's data folder and drive D by their paths. The copy's client
// ends with status 1 and one line that names the data folder and the running client, before it opens any log:
// the recording goes on, with its one log, its settings and every minute as they were (none set aside). Once the
// original's client has ended, the copy's starts, on the original's data folder its registry names.
TEST_F(KaleidanRecordingTest, AClientOfARootCopiedWhileItsClientRecordsRefusesToStartBesideIt) {
#if defined(__SANITIZE_THREAD__)
  // Built with the thread sanitizer, the emulated cameras' pictures time out before they reach the client.
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  const std::string program = fs::canonical(KALEIDAN_PROGRAM).string();
  // Minutes set aside by the recorder (".1", ".2", ...) anywhere on drive D.
  const auto set_aside = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(Root() / "D")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(std::string(kImageFileName) + ".") ||
          name.starts_with(std::string(kDescriptorFileName) + ".")) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  };
  StartCameras();
  int round = 0;
  for (const std::string option : {"-a", "-al"}) {
    SCOPED_TRACE("cp " + option);
    const fs::path copy = folder_ / ("copy" + std::to_string(++round));
    const fs::path said = folder_ / ("copy" + std::to_string(round) + ".txt");
    const auto start_on_copy = [&] {
      return Spawn({"/usr/bin/env", "KALEIDAN_ROOT=" + copy.string(), KALEIDAN_PROGRAM}, said);
    };
    const Clock::time_point started = Clock::now();
    StartClient();
    ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(started); })) << Progress(started) << Log();
    // A file replaced while cp reads the folder (a minute's descriptor at its checkpoint) may be gone by the time
    // cp opens it: the copy is made again then.
    std::string copied;
    for (int attempt = 0; attempt < 5; ++attempt) {
      fs::remove_all(copy);
      const ProgramOutput made = RunProgram({"/bin/cp", option, Root().string(), copy.string()});
      copied = made.exit_code == 0 ? "" : made.err;
      if (copied.empty()) break;
    }
    ASSERT_EQ(copied, "");
    const std::string settings = testing::ReadFile(Data() / "Kaleidan.ini");
    const std::string log = Log();

    EXPECT_EQ(WaitForChildProcess(start_on_copy(), std::chrono::seconds(90)).value_or(-1), kStartFailed);
    EXPECT_EQ(testing::CountOf(testing::ReadFile(said), "Kaleidan: the data folder " + Data().string() +
                                                            "/ is in use by pid " + std::to_string(client_) + " (" +
                                                            OwnerText(::geteuid()) + ", " + program + ")\n"),
              1)
        << testing::ReadFile(said);
    EXPECT_EQ(testing::CountOf(Log(), "Log open/created"), testing::CountOf(log, "Log open/created"))
        << "the copy's client opened the running client's log";
    EXPECT_EQ(testing::ReadFile(Data() / "Kaleidan.ini"), settings);
    EXPECT_EQ(set_aside(), std::vector<std::string>{});
    const Clock::time_point refused = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(refused); })) << "the recording stopped";

    ASSERT_EQ(::kill(client_, SIGTERM), 0);
    EXPECT_EQ(WaitForChildProcess(client_, std::chrono::seconds(90)).value_or(-1), 0);
    client_ = -1;
    for (const auto& [camera, archive] : ReadArchive(true, true)) {
      EXPECT_EQ(archive.undecodable, 0) << "camera " << camera;
      EXPECT_TRUE(archive.faults.empty()) << archive.faults.front();
    }
    const int starts = testing::CountOf(Log(), "started=success");
    client_ = start_on_copy();
    ASSERT_TRUE(WaitFor([&] { return testing::CountOf(Log(), "started=success") > starts; }))
        << testing::ReadFile(said) << Log();
    ASSERT_EQ(::kill(client_, SIGTERM), 0);
    EXPECT_EQ(WaitForChildProcess(client_, std::chrono::seconds(90)).value_or(-1), 0) << testing::ReadFile(said);
    client_ = -1;
  }
}

class KaleidanRecordingTestOnASharedRoot : public KaleidanRecordingTest {
 protected:
  static constexpr gid_t kGroup = 4300;

  // The client and the set-up tool copied with the files beside them into the test's folder, which every
  // account may enter (a checkout under /root is out of other accounts' reach); each account's home; the
  // administrator's root; then, as the first account, `first_step`, drive D and the settings (the cameras'
  // drives `disks`, and the [storage] lines `storage`).
  void ShareTheRoot(const std::function<bool()>& first_step, const std::string& disks = std::string(kCameras, 'D'),
                    const std::string& storage = testing::kNoReserveStorage) {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    testing::CopyProgramsForAccounts({KALEIDAN_PROGRAM, CAMSEEDER_PROGRAM}, Bin());
    for (const testing::SystemAccount* account : {&first_, &second_}) {
      fs::create_directory(account->home);
      ASSERT_EQ(::chown(account->home.c_str(), account->uid, kGroup), 0);
    }
    fs::create_directory(folder_ / "app");
    fs::remove_all(Root());
    fs::create_directory(Root());
    ASSERT_EQ(::chown(Root().c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(Root().c_str(), 02770), 0);
    const std::string ini = Ini(disks, storage);  // here: the cameras' addresses follow the test process's id
    ASSERT_EQ(As(first_,
                 [&] {
                   SystemRoot root = SystemRoot::Open(Root());
                   if (!first_step()) return 1;
                   MakeFoldersBelow(Root(), Root() / "D");
                   if (!DriveTable(root.Registry()).SetFolder('D', Root() / "D")) return 2;
                   if (ForceDataFolder(root) != Data().string() + "/") return 3;
                   ReplaceFileAtomically(Data() / "Kaleidan.ini", ini, 0600);
                   return 0;
                 }),
              0);
  }

  fs::path Bin() const { return folder_ / "bin"; }

  // `body` in a child process that runs as `account`; its result, 250 when the account cannot be taken.
  static int As(const testing::SystemAccount& account, const std::function<int()>& body) {
    return RunInChildProcess([&] {
      const gid_t groups[] = {account.gid};
      if (::setgroups(1, groups) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) return 250;
      ::umask(account.umask);
      return body();
    });
  }

  // The client as `account`, until cameras 1 to `cameras` have recorded since its start.
  void StartRecording(const testing::SystemAccount& account, int cameras = kCameras) {
    const Clock::time_point started = Clock::now();
    ClientProgramTest::StartClient((Bin() / "Kaleidan").string(), folder_ / "app", &account);
    ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(started, 1, cameras); }))
        << testing::ReadFile(folder_ / "client.log") << Log();
  }

  // Ends the client with SIGTERM, as a service manager does.
  void StopRecording() {
    ASSERT_EQ(::kill(client_, SIGTERM), 0);
    const std::optional<int> ended = WaitForChildProcess(client_, std::chrono::seconds(90));
    client_ = -1;
    ASSERT_TRUE(ended) << "the client did not end on SIGTERM\n" << testing::ReadFile(folder_ / "client.log") << Log();
  }

  const testing::SystemAccount first_{4301, kGroup, 077, folder_ / "home4301"};
  const testing::SystemAccount second_{4302, kGroup, 077, folder_ / "home4302"};
};

// Two accounts start the client in turn. Each records every camera, reads back what the other recorded as the
// server's playback does, and adds to the one log; the first starts again after the second. Whatever is made or
// replaced keeps the group's access and gives others none, a folder an older build left 2775 stays so, and the
// other account can neither re-mode nor rename the root, whose folder the running client's guard locks, nor take
// that guard.
TEST_F(KaleidanRecordingTestOnASharedRoot, TwoAccountsOfASharedRootRecordAndPlayBackInTurn) {
#if defined(__SANITIZE_THREAD__)
  // Built with the thread sanitizer, the emulated cameras' pictures time out before they reach the client.
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start the client as the group's accounts";
  const fs::path older = Root() / "D" / "Video Storage";
  ASSERT_NO_FATAL_FAILURE(ShareTheRoot([&] {
    MakeFoldersBelow(Root(), older);
    return ::chmod(older.c_str(), 02775) == 0;
  }));
  EXPECT_EQ(NotSharedWithTheGroup(Root(), older), std::vector<std::string>{});

  StartCameras();
  int turn = 0;
  for (const testing::SystemAccount* account : {&first_, &second_, &first_}) {
    const testing::SystemAccount& other = account == &first_ ? second_ : first_;
    SCOPED_TRACE("turn " + std::to_string(turn++) + " of account " + std::to_string(account->uid));
    ASSERT_NO_FATAL_FAILURE(StartRecording(*account));
    EXPECT_EQ(As(other,
                 [&] {
                   if (::chmod(Root().c_str(), 0777) == 0 || errno != EPERM) return 1;
                   if (::rename(Root().c_str(), (folder_ / "moved").c_str()) == 0) return 2;
                   return NamedMutex::TryCreate(SystemRoot::Open(Root()), kKaleidanVorn) ? 3 : 0;
                 }),
              0)
        << "the other account re-moded the root (1), renamed it (2) or took the running client's guard (3)";
    ASSERT_NO_FATAL_FAILURE(StopRecording());

    // The other account plays back every minute, this turn's with the rest, with the recorder's own reader.
    EXPECT_EQ(As(other,
                 [&] {
                   const std::map<int, CameraArchive> archives = ReadArchive(true);
                   if (archives.size() != static_cast<std::size_t>(kCameras)) return 1;
                   for (const auto& [camera, archive] : archives) {
                     if (archive.frames == 0 || !archive.faults.empty()) return 2;
                   }
                   return 0;
                 }),
              0)
        << "1: a camera's minutes are missing, 2: a camera's minutes do not read back whole";
    EXPECT_EQ(NotSharedWithTheGroup(Root(), older), std::vector<std::string>{});
    EXPECT_EQ(ModeOf(older) & 07777, 02775u);
  }
  const std::string log = Log();
  EXPECT_EQ(testing::CountOf(log, "Log open/created"), 3) << log;
  for (const char* name : {"Kaleidan.ini", "Kaleidan.old", "kdlog.dat"}) {
    EXPECT_TRUE(fs::exists(Data() / name)) << name;
  }
  for (const char* name : {"registry", "registry.lock"}) EXPECT_TRUE(fs::exists(Root() / name)) << name;
}

// One client per archive, the accounts taking each part in turn. With no program running, the other account
// leaves a run/ of its own without the sticky bit and 0600 files at every name the guards once had there: the
// client starts and records every camera. While it records, the other account renames that run/ away, makes a
// new one without the sticky bit, removes and makes again the old guard files, and then starts its own client
// and the set-up tool: both end with their refusal, the recording goes on, and its minutes read back whole.
TEST_F(KaleidanRecordingTestOnASharedRoot, NoAccountRunsASecondClientOrTheToolBesideARecordingOne) {
#if defined(__SANITIZE_THREAD__)
  // Built with the thread sanitizer, the emulated cameras' pictures time out before they reach the client.
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start the programs as the group's accounts";
  ASSERT_NO_FATAL_FAILURE(ShareTheRoot([] { return true; }));
  const fs::path run = Root() / "run";
  const std::string guards[] = {"Global_Kaleidan_vorn.lock", "Global_6C2E1F95-B37D-4A08-9F61-E5D48A0C3B17.lock"};
  const auto leave = [&] {
    std::error_code error;
    fs::rename(run, Root() / ("run.before" + std::to_string(::getuid())), error);
    fs::create_directory(run);
    for (const std::string& guard : guards) {
      fs::remove(run / guard);
      const int fd = ::open((run / guard).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      ::close(fd);
    }
    return ::chmod(run.c_str(), 02770) == 0;
  };
  StartCameras();
  int turn = 0;
  for (const testing::SystemAccount* account : {&first_, &second_}) {
    const testing::SystemAccount& other = account == &first_ ? second_ : first_;
    SCOPED_TRACE("turn " + std::to_string(turn++) + " of account " + std::to_string(account->uid));
    ASSERT_EQ(As(other, [&] { return leave() ? 0 : 1; }), 0);
    ASSERT_NO_FATAL_FAILURE(StartRecording(*account));
    ASSERT_EQ(As(other,
                 [&] {
                   fs::rename(run, Root() / ("run.away" + std::to_string(::getuid())));
                   return leave() ? 0 : 1;
                 }),
              0);
    const fs::path refused = folder_ / ("refused" + std::to_string(turn) + ".log");
    const pid_t client = Spawn({(Bin() / "Kaleidan").string()}, refused, folder_ / "app", &other);
    const pid_t tool = Spawn({(Bin() / "Camseeder").string()}, refused, folder_ / "app", &other);
    EXPECT_EQ(WaitForChildProcess(client, std::chrono::seconds(90)).value_or(-1), kStartFailed);
    EXPECT_EQ(HowItEnded(TerminateOnceCaught(tool, std::chrono::seconds(90))), "exit " + std::to_string(kStartFailed));
    const std::string said = testing::ReadFile(refused);
    // Another account's client is no process this account may look into: its lock is said as another process's.
    const std::string held = "the system root " + Root().string() + " is locked by another process";
    EXPECT_EQ(testing::CountOf(said, "Kaleidan: named mutex "), 1) << said;
    EXPECT_EQ(testing::CountOf(said, "Camseeder: cannot start: named mutex "), 1) << said;
    EXPECT_EQ(testing::CountOf(said, held), 2) << said;

    const Clock::time_point refusals_ended = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(refusals_ended); })) << "the recording stopped";
    ASSERT_NO_FATAL_FAILURE(StopRecording());
    for (const auto& [camera, archive] : ReadArchive(true, true)) {
      EXPECT_EQ(archive.undecodable, 0) << "camera " << camera;
      EXPECT_TRUE(archive.faults.empty()) << archive.faults.front();
    }
  }
  EXPECT_EQ(testing::CountOf(Log(), "Log open/created"), 2) << "a refused client opened the log";
}

// The clip export tool's window as its user answers it: the clip goes to `clip`, as Motion JPEG where this
// machine has it (the recorded pictures as they are), else uncompressed; what it shows is kept.
class ClipAnswers : public ClipWindow {
 public:
  explicit ClipAnswers(fs::path clip) : clip_(std::move(clip)) {}
  void ShowStatus(const StatusText& text) override { shown.push_back(text.english + text.suffix); }
  void ShowEstimate(const std::string&) override {}
  void SetProgress(int) override {}
  std::optional<fs::path> ChooseOutputFile(const fs::path&, ClipForm) override { return clip_; }
  std::optional<FourCC> ChooseCompressor(const std::vector<EncoderCatalogue::Choice>& choices) override {
    const bool mjpg = std::any_of(choices.begin(), choices.end(),
                                  [](const EncoderCatalogue::Choice& choice) { return choice.handler == kFourCCMjpg; });
    return mjpg ? kFourCCMjpg : kFourCCUncompressed;
  }
  void ShowError(const std::string& text) override { shown.push_back("error: " + text); }
  void Fatal() override { shown.push_back("fatal"); }
  void RunFinished() override {}

  std::vector<std::string> shown;

 private:
  fs::path clip_;
};

// Drive D is an exFAT drive through FUSE, mounted the two usual ways: open to all with every file shown as
// root's (umask=0000), and for a desktop user with the client's group (uid=, gid=, dmask=007, fmask=117). The
// client runs as an account of the group that owns nothing on it, so every change of a mode is refused.
class KaleidanRecordingTestOnAnExfatDrive : public KaleidanRecordingTestOnASharedRoot {
 protected:
  static constexpr uid_t kDriveUser = 4303;

  // Records every camera onto the drive mounted with `options` until each has a second minute's worth of
  // frames, stops the client, and checks what it left: every minute with its descriptor, read back whole, and
  // no log line that refused anything. Then the account exports camera 1 from the drive onto the drive.
  void RecordAndExport(const std::string& options) {
    const fs::path drive = Root() / "D";
    const testing::FuseExfatDrive mounted(folder_ / "exfat.img", drive, std::uint64_t{1} << 30, options);
    if (!mounted.Mounted()) GTEST_SKIP() << mounted.Reason();
    const Clock::time_point started = Clock::now();
    ASSERT_NO_FATAL_FAILURE(StartRecording(first_));
    // Frames over more than a second, so that checkpoints have replaced each open minute's descriptor.
    ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(started, 8); })) << Progress(started) << Log();
    ASSERT_NO_FATAL_FAILURE(StopRecording());

    int minutes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
      if (entry.path().filename() != kImageFileName) continue;
      ++minutes;
      EXPECT_TRUE(fs::exists(entry.path().parent_path() / kDescriptorFileName)) << entry.path().parent_path();
    }
    EXPECT_GE(minutes, kCameras);
    const std::map<int, CameraArchive> archives = ReadArchive(true, true);
    ASSERT_EQ(archives.size(), static_cast<std::size_t>(kCameras));
    for (const auto& [camera, archive] : archives) {
      EXPECT_GE(archive.frames, 8) << "camera " << camera;
      EXPECT_EQ(archive.undecodable, 0) << "camera " << camera;
      EXPECT_TRUE(archive.faults.empty()) << archive.faults.front();
    }
    const std::string log = Log();
    for (const char* refusal : {"refused", "not permitted", "cannot"}) {
      EXPECT_EQ(log.find(refusal), std::string::npos) << refusal << "\n" << log;
    }

    // The export, as the same account: every frame of camera 1 into a clip on the drive.
    const int frames = archives.at(1).frames;
    const fs::path said = folder_ / "export.txt";
    WriteBytes(said, "");
    ASSERT_EQ(::chown(said.c_str(), first_.uid, first_.gid), 0);
    const fs::path clip = drive / "camera1.avi";
    const QDateTime begin = QDateTime::fromSecsSinceEpoch(Clock::to_time_t(started) - 120);
    const QDateTime end = QDateTime::fromSecsSinceEpoch(Clock::to_time_t(Clock::now()) + 120);
    EXPECT_EQ(
        As(first_,
           [&] {
             const UniqueFd out(::open(said.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
             if (out.get() < 0 || ::dup2(out.get(), 2) < 0) return 1;
             const SystemRoot root = SystemRoot::Open(Root());
             DriveTable drives(root.Registry());
             const RealClock clock;
             ClipAnswers window(clip);
             ClipExporter exporter(window, drives, Data() / "Kaleidan.ini", clock, QLocale::c(), Root());
             exporter.SetStamp(false);
             exporter.Run(
                 {.camera = "1", .begin = begin, .end = end, .codec = CodecChoice::kCodecsList, .form = std::nullopt});
             for (const std::string& line : window.shown) {
               if (!line.empty()) std::cerr << line << "\n";  // an empty status clears the line
             }
             if (exporter.Selection().totalFrames != frames) return 2;
             return window.shown.back() == "Processed frames: " + std::to_string(frames) ? 0 : 3;
           }),
        0)
        << "1: no output, 2: not every frame of camera 1 found, 3: not every frame processed\n"
        << testing::ReadFile(said);
    EXPECT_EQ(testing::ReadFile(said), "Processed frames: " + std::to_string(frames) + "\n");
    const clip_test::Probe probe = clip_test::ProbeClip(clip);
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.frames, frames);
  }

  void SetUp() override { TakeOwnMountNamespace(); }
};

// Every minute the client records on such a drive has its descriptor, plays back whole and exports, and
// nothing on the way is refused.
TEST_F(KaleidanRecordingTestOnAnExfatDrive, RecordsWholeMinutesOnADriveThatKeepsNoModes) {
#if defined(__SANITIZE_THREAD__)
  // Built with the thread sanitizer, the emulated cameras' pictures time out before they reach the client.
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  // A reserve below the drive's size, so the keeper leaves the minutes of this test alone.
  ASSERT_NO_FATAL_FAILURE(
      ShareTheRoot([] { return true; }, std::string(kCameras, 'D'), "free_space_disk_=0.05\r\ntrigger_=0.02\r\n"));
  StartCameras();
  const struct {
    const char* name;
    std::string options;
  } mountings[] = {
      {"open to all, every file root's", "umask=0000"},
      {"a desktop user's, with the client's group",
       "uid=" + std::to_string(kDriveUser) + ",gid=" + std::to_string(kGroup) + ",dmask=007,fmask=117"},
  };
  for (const auto& mounting : mountings) {
    SCOPED_TRACE(mounting.name);
    fs::remove(folder_ / "exfat.img");
    ASSERT_NO_FATAL_FAILURE(RecordAndExport(mounting.options));
    if (IsSkipped()) return;
  }
}

// Run as root, a drive whose folder lies in a desktop user's folder records nothing: its refusal is one line in
// the log naming the drive, its folder and the user, and the other cameras record on drive D.
TEST_F(KaleidanRecordingTest, AsRootADriveInADesktopUsersFolderRecordsNothingWhileTheRestRecord) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root and give a folder to another account";
  constexpr uid_t kUser = 1000;
  const fs::path home = folder_ / "home";
  const fs::path drive = home / "archive";
  fs::create_directories(drive);
  ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
  {
    SystemRoot root = SystemRoot::Open(Root());
    ASSERT_TRUE(DriveTable(root.Registry()).SetFolder('E', drive));
  }
  WriteIni(Ini("DDDE"));
  StartCameras();
  const Clock::time_point started = Clock::now();
  StartClient();
  ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(started, 1, kCameras - 1); }))
      << Progress(started) << Log();
  ASSERT_EQ(::kill(client_, SIGTERM), 0);
  EXPECT_EQ(WaitForChildProcess(client_, std::chrono::seconds(90)).value_or(-1), 0) << Log();
  client_ = -1;
  EXPECT_TRUE(fs::is_empty(drive)) << "nothing is recorded on the refused drive";
  EXPECT_FALSE(ReadArchive(false).contains(kCameras)) << "nor elsewhere for its camera";
  const std::string line = "as root the programs refuse drive E: " + drive.string() + ": " + home.string() +
                           " belongs to " + OwnerText(kUser) + "; run them as ";
  EXPECT_EQ(testing::CountOf(Log(), line), 1) << Log();
}

// The names and sizes of the files below a folder.
std::map<fs::path, std::uintmax_t> FilesBelow(const fs::path& folder) {
  std::map<fs::path, std::uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path()] = entry.file_size();
  }
  return files;
}

// Two roots whose registries name one drive folder, the second by a link to it: the client of the first records
// there, and the client of the second, started meanwhile, refuses that drive alone with one line naming the
// folder and the other client, and records its other cameras on its own drive E at once. Once the first client
// has ended, the second takes the drive: its camera of that drive records there, and it says so once.
TEST_F(KaleidanRecordingTest, TwoRootsThatNameOneDriveRecordThereOneClientAtATime) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  const fs::path second_root = folder_ / "second-root";
  const fs::path link = folder_ / "shared-drive";
  const fs::path second_e = second_root / "E";
  fs::create_directory_symlink(Root() / "D", link);
  {
    SystemRoot root = SystemRoot::Open(second_root);
    fs::create_directories(second_e);
    DriveTable drives(root.Registry());
    ASSERT_TRUE(drives.SetFolder('D', link));
    ASSERT_TRUE(drives.SetFolder('E', second_e));
  }
  const fs::path second_data = second_root / "ProgramData" / "Video Application";
  fs::create_directories(second_data);
  std::ofstream(second_data / "Kaleidan.ini", std::ios::binary) << Ini(std::string(kCameras - 1, 'E') + "D");
  StartCameras();
  const Clock::time_point started = Clock::now();
  StartClient();
  ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(started); })) << Progress(started) << Log();

  const fs::path second_log = folder_ / "second-client.log";
  const pid_t second = Spawn({"/usr/bin/env", "KALEIDAN_ROOT=" + second_root.string(), KALEIDAN_PROGRAM}, second_log);
  ASSERT_GT(second, 0);
  const auto stop = [](pid_t client) {
    ::kill(client, SIGTERM);
    return WaitForChildProcess(client, std::chrono::seconds(90)).value_or(-1);
  };
  const auto second_said = [&] { return testing::ReadFile(second_data / "kdlog.dat"); };
  const Clock::time_point second_started = Clock::now();
  const bool recorded = WaitFor([&] { return EveryCameraRecordedSince(second_started, 1, kCameras - 1, second_e); });
  const std::string line =
      "drive D: " + link.string() + " is recorded on by another client (pid " + std::to_string(client_) + " (";
  EXPECT_EQ(testing::CountOf(second_said(), line), 1) << second_said();
  EXPECT_EQ(stop(client_), 0) << Log();
  client_ = -1;
  const std::map<fs::path, std::uintmax_t> first_left = FilesBelow(Root() / "D");
  const bool taken = recorded && WaitFor([&] { return FilesBelow(Root() / "D") != first_left; });
  const bool recorded_after =
      taken && WaitFor([&] {
        return testing::CountOf(second_said(), "Recorder of drive D: the drive is recorded on again") == 1;
      });
  EXPECT_EQ(stop(second), 0) << second_said();
  ASSERT_TRUE(recorded) << "the second client did not record on its drive E\n" << second_said();
  EXPECT_TRUE(taken) << "the second client did not take the drive once the first had ended\n" << second_said();
  EXPECT_TRUE(recorded_after) << second_said();
  EXPECT_EQ(testing::CountOf(second_said(), "Recorder of drive D: the drive is recorded on again"), 1) << second_said();
  EXPECT_EQ(testing::CountOf(second_said(), line), 1) << second_said();
  EXPECT_EQ(testing::CountOf(Log(), "is recorded on by another client"), 0) << Log();
}

// An account of its own records on drives in a desktop user's folder only what it walks to. The user replaced
// one drive's folder (E) by a link to another archive of the account's before the start, and puts one in the
// place of a drive missing at the start (F) while the client records. Neither link is followed: E is refused
// with one line naming the link and the user, F stays disabled, and below the link's target not a byte changes,
// while cameras 1 and 2 record on drive D.
TEST_F(KaleidanRecordingTestOnASharedRoot, AUsersLinkInADrivesPlaceLeadsNowhere) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start the client as an account and give folders to others";
  constexpr uid_t kUser = 1000;
  ASSERT_NO_FATAL_FAILURE(ShareTheRoot([] { return true; }, "DDEF"));
  const fs::path home = folder_ / "home1000";
  const fs::path target = first_.home / "another-archive";
  ASSERT_EQ(As(first_,
               [&] {
                 // What a followed link would record into and free space from.
                 const fs::path minute = target / "Video Storage" / "camera" / "3" / "2008" / "03" / "04" / "10" / "14";
                 fs::create_directories(minute);
                 WriteBytes(minute / "img.dat", std::string(4096, 'm'));
                 WriteBytes(minute / "descriptor2.dat", std::string(64, 'd'));
                 SystemRoot root = SystemRoot::Open(Root());
                 DriveTable drives(root.Registry());
                 return drives.SetFolder('E', home / "archive") && drives.SetFolder('F', home / "later") ? 0 : 1;
               }),
            0);
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
  const auto link = [&](const fs::path& name) {
    fs::create_directory_symlink(target, name);
    ASSERT_EQ(::lchown(name.c_str(), kUser, kUser), 0);
  };
  link(home / "archive");
  const std::map<std::string, std::string> before = FolderSnapshot(target);
  ASSERT_FALSE(before.empty());

  StartCameras();
  ASSERT_NO_FATAL_FAILURE(StartRecording(first_, 2));
  link(home / "later");
  const Clock::time_point linked = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(linked, 1, 2); })) << Progress(linked) << Log();
  ASSERT_NO_FATAL_FAILURE(StopRecording());
  EXPECT_EQ(FolderSnapshot(target), before) << "nothing below the link's target changed";
  const std::string refused = "drive E: " + (home / "archive").string() +
                              " is refused: " + (home / "archive").string() +
                              " is a symbolic link where another account could change the path (" + home.string() +
                              " belongs to " + OwnerText(kUser) + ")";
  EXPECT_EQ(testing::CountOf(Log(), refused), 1) << Log();
}

// Drive E is an exFAT drive through FUSE, owned by root as an administrator mounts it, for cameras 3 and 4; the
// client runs as root and records cameras 1 and 2 on drive D. The test's mount namespace holds the mount.
class KaleidanRecordingTestOnAFuseDrive : public KaleidanRecordingTest {
 protected:
  static constexpr int kFirstOnE = 3;

  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
    TakeOwnMountNamespace();
    if (IsSkipped()) return;
    fs::create_directories(DriveE());
    SystemRoot root = SystemRoot::Open(Root());
    ASSERT_TRUE(DriveTable(root.Registry()).SetFolder('E', DriveE()));
    WriteIni(Ini("DDEE"));
    RecordOnE();
  }

  fs::path DriveE() const { return Root() / "E"; }

  // Cameras 3 and 4 each have a frame on drive E newer than `since`.
  bool RecordedOnESince(Clock::time_point since) {
    const std::map<int, CameraArchive> archives = ReadArchive(false, false, DriveE());
    for (int k = kFirstOnE; k <= kCameras; ++k) {
      const auto found = archives.find(k);
      if (found == archives.end() || !found->second.newest || *found->second.newest <= since) return false;
    }
    return true;
  }

  // The client's descriptors whose files lie on drive E.
  std::vector<std::string> HeldOnE() const { return testing::HeldBelow(DriveE(), client_); }

  // Mounts drive E, starts the cameras and the client, and waits until cameras 3 and 4 record there: each test's
  // beginning.
  void RecordOnE() {
    drive_.emplace(folder_ / "exfat.img", DriveE(), std::uint64_t{1} << 30, "uid=0,gid=0,umask=022");
    if (!drive_->Mounted()) GTEST_SKIP() << drive_->Reason();
    StartCameras();
    const Clock::time_point started = Clock::now();
    StartClient();
    ASSERT_TRUE(WaitFor([&] { return RecordedOnESince(started) && !HeldOnE().empty(); })) << Progress(started) << Log();
  }

  void StopClient() {
    ASSERT_EQ(::kill(client_, SIGTERM), 0);
    EXPECT_EQ(WaitForChildProcess(client_, std::chrono::seconds(90)).value_or(-1), 0) << Log();
    client_ = -1;
  }

  std::optional<testing::FuseExfatDrive> drive_;
};

// A drive whose FUSE daemon died before the start answers ENOTCONN there: its cameras keep their recorder, the
// start says so once, and once the drive is mounted again its cameras record on it and its archive is read.
TEST_F(KaleidanRecordingTestOnAFuseDrive, ADriveDeadAtTheStartIsRecordedOnAndReadOnceMountedAgain) {
  testing::FuseExfatDrive& drive = *drive_;
  ASSERT_NO_FATAL_FAILURE(StopClient());
  const std::size_t minutes = ReadArchive(false, false, DriveE()).at(kFirstOnE).minutes;

  drive.KillDaemon();
  std::error_code error;
  ASSERT_FALSE(fs::is_directory(DriveE(), error)) << "the dead mount still answers";
  const std::size_t said_before = Log().size();
  const auto said = [&] { return Log().substr(said_before); };
  const Clock::time_point restarted = Clock::now();
  StartClient();
  const std::string dead = "drive E: its folder " + DriveE().string() +
                           " cannot be used now (Transport endpoint is not connected); its cameras keep their recorder";
  ASSERT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(restarted, 1, kFirstOnE - 1); }))
      << Progress(restarted) << said();
  EXPECT_EQ(testing::CountOf(said(), dead), 1) << said();

  ASSERT_TRUE(drive.MountAgain()) << drive.Reason();
  const Clock::time_point back = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return RecordedOnESince(back); })) << said();
  const std::string read = "Archive index of drive E: read ";
  ASSERT_TRUE(WaitFor([&] { return testing::CountOf(said(), read) == 1; })) << said();
  const std::string line = said().substr(said().find(read) + read.size());
  EXPECT_GE(std::stoul(line), minutes) << said();
  ASSERT_NO_FATAL_FAILURE(StopClient());
  const std::string log = said();
  EXPECT_EQ(testing::CountOf(log, "Recorder of drive E: the drive's folder can be used again"), 1) << log;
  EXPECT_EQ(testing::CountOf(log, "records nowhere"), 0) << log;
  EXPECT_EQ(testing::CountOf(log, "Recorder of drive E: cannot write"), 0) << log;
}

// The daemon of a drive being recorded on dies: the client lets go of every file and folder on it at once, so
// the administrator's remount (umount -l, mount.exfat-fuse) holds, and its cameras record on it again.
TEST_F(KaleidanRecordingTestOnAFuseDrive, ADriveWhoseDaemonDiesIsLetGoAndRecordedOnOnceMountedAgain) {
  testing::FuseExfatDrive& drive = *drive_;

  drive.KillDaemon();
  std::vector<std::string> held;
  EXPECT_TRUE(WaitFor([&] {
    held = HeldOnE();
    return held.empty();
  })) << "still held: "
      << (held.empty() ? std::string() : held.front()) << "\n"
      << Log();
  const std::string gone = "Recorder of drive E: the drive's folder " + DriveE().string() +
                           " cannot be used (Transport endpoint is not connected)";
  EXPECT_TRUE(WaitFor([&] { return testing::CountOf(Log(), gone) == 1; })) << Log();

  ASSERT_TRUE(drive.MountAgain()) << drive.Reason();
  const Clock::time_point back = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return RecordedOnESince(back); })) << Progress(back) << Log();
  std::error_code error;
  EXPECT_TRUE(fs::is_directory(DriveE(), error)) << "the new mount did not hold: " << error.message();
  EXPECT_TRUE(WaitFor([&] { return EveryCameraRecordedSince(back, 1, kFirstOnE - 1); })) << Progress(back);
  ASSERT_NO_FATAL_FAILURE(StopClient());
  const std::string log = Log();
  EXPECT_EQ(testing::CountOf(log, gone), 1) << log;
  EXPECT_EQ(testing::CountOf(log, "Recorder of drive E: the drive's folder can be used again"), 1) << log;
}

}  // namespace
}  // namespace kd
