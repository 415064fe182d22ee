// What recording standard cameras costs the client against what peers run. N emulated RTSP cameras (H.264,
// 1920x1080, 25 frames a second, 4 Mbit/s) in a child process on loopback are recorded for a fixed window by the
// client's own StandardLoader (one per camera, into its frame queue), a thread moving the recorded frames to
// the drive's recording queue as the analysis thread does, and one ThreadSaveDisk writing the minutes into a
// temporary folder. Then, in the same run, the same cameras are recorded for the same window by
// `ffmpeg -rtsp_transport tcp -i URL -c copy -f segment -segment_time 60`, one process per camera.
//
// Printed: the CPU time per camera of each (this process's own from getrusage, the emulator being in the
// child; ffmpeg's from wait4), their ratio (goal: at most 0.5), the frames the emulator sent to the client
// against the frames its archive describes (the cameras stop sending at the window's end and the loaders
// read what is in flight before they close, so that the two must be equal), the stream's bit rate as recorded, the
// extra resident memory per camera (VmRSS at the window's end against before the loaders and the recorder started;
// goal: at most 8 MiB) and the load average after each half.
//
// Usage: bench_ingest [CAMERAS] [SECONDS] [--client-cores=LIST]   (defaults 4 and 20; LIST as taskset takes it,
// "0,1" or "0-1": the client and its ffmpeg children run on those cores alone and the emulator on the others;
// other arguments starting with -- are ignored, so that scripts/bench may pass Google Benchmark's flags to
// every benchmark).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "camsim/standard_camera.h"
#include "client/acquisition/standard_loader.h"
#include "client/archive/archive_places.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/thread_save_disk.h"
#include "client/core/frame_queues.h"
#include "foundation/clock.h"
#include "settings/archive_index/stream_minute.h"

extern "C" char** environ;  // posix_spawnp passes it on to ffmpeg

namespace {

namespace fs = std::filesystem;
using IngestClock = std::chrono::steady_clock;

constexpr int kIngestFps = 25;
constexpr int kIngestBitRate = 4'000'000;
constexpr const char* kIngestUser = "viewer";
constexpr const char* kIngestPassword = "b3nch";

// Reads or writes exactly `size` bytes of a pipe; false at its end or on an error.
bool IngestPipeIo(int fd, void* data, std::size_t size, bool write) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t done = write ? ::write(fd, bytes, size) : ::read(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// The emulated cameras in a child process, so that their encoding and sending is no part of what this
// process's CPU time and memory measure. The child answers 'c' with each camera's frames sent so far, takes
// 's' (every camera stops sending, its sessions kept), 'x' (and closes them) and 'r' (back to normal), and
// ends at 'q' or when the pipe closes.
class IngestCameras {
 public:
  // `emulator_cores`, when given, are the cores the child runs on.
  IngestCameras(int count, const std::optional<cpu_set_t>& emulator_cores) : count_(count) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork");
    if (child_ == 0) {
      if (emulator_cores && ::sched_setaffinity(0, sizeof *emulator_cores, &*emulator_cores) != 0) ::_exit(1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::_exit(Serve(to_child[0], from_child[1]));
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
    ports_.resize(static_cast<std::size_t>(count));
    if (!IngestPipeIo(from_, ports_.data(), ports_.size() * sizeof(std::uint16_t), false)) {
      throw std::runtime_error("the cameras did not start");
    }
  }
  ~IngestCameras() {
    const char quit = 'q';
    IngestPipeIo(to_, const_cast<char*>(&quit), 1, true);
    ::close(to_);
    ::close(from_);
    ::waitpid(child_, nullptr, 0);
  }

  std::uint16_t Port(int index) const { return ports_[static_cast<std::size_t>(index)]; }
  std::string Url(int index, bool with_user) const {
    return std::string("rtsp://") + (with_user ? std::string(kIngestUser) + ":" + kIngestPassword + "@" : "") +
           "127.0.0.1:" + std::to_string(Port(index)) + "/main";
  }
  enum class Sending : char { kStalled = 's', kClosed = 'x', kNormal = 'r' };
  void Set(Sending sending) {
    const char command = static_cast<char>(sending);
    char done = 0;
    if (!IngestPipeIo(to_, const_cast<char*>(&command), 1, true) || !IngestPipeIo(from_, &done, 1, false)) {
      throw std::runtime_error("the cameras' process is gone");
    }
  }
  // Frames sent so far, all cameras together.
  std::uint64_t FramesSent() {
    const char ask = 'c';
    std::uint64_t sent = 0;
    if (!IngestPipeIo(to_, const_cast<char*>(&ask), 1, true) || !IngestPipeIo(from_, &sent, sizeof sent, false)) {
      throw std::runtime_error("the cameras' process is gone");
    }
    return sent;
  }

 private:
  int Serve(int commands, int answers) {
    try {
      std::vector<std::unique_ptr<kd::camsim::StandardCamera>> cameras(static_cast<std::size_t>(count_));
      // Encoding a loop of 1080p pictures takes a while: the cameras are made side by side.
      std::vector<std::thread> makers;
      for (int i = 0; i < count_; ++i) {
        makers.emplace_back([&cameras, i] {
          kd::camsim::StandardCameraConfig config;
          config.address = "127.0.0.1";
          config.port = 0;
          config.codec = kd::media::Codec::kH264;
          config.width = 1920;
          config.height = 1080;
          config.fps = kIngestFps;
          config.key_interval = kIngestFps;
          config.sub_width = 0;
          config.sub_height = 0;
          config.bit_rate = kIngestBitRate;
          config.user = kIngestUser;
          config.password = kIngestPassword;
          cameras[static_cast<std::size_t>(i)] = std::make_unique<kd::camsim::StandardCamera>(config, i + 1, 0);
        });
      }
      for (std::thread& maker : makers) maker.join();
      std::vector<std::uint16_t> ports;
      for (auto& camera : cameras) {
        camera->Start();
        ports.push_back(camera->Port());
      }
      if (!IngestPipeIo(answers, ports.data(), ports.size() * sizeof(std::uint16_t), true)) return 1;
      char command = 0;
      while (IngestPipeIo(commands, &command, 1, false) && command != 'q') {
        if (command == 'c') {
          std::uint64_t sent = 0;
          for (auto& camera : cameras) sent += camera->FramesSent();
          if (!IngestPipeIo(answers, &sent, sizeof sent, true)) return 1;
          continue;
        }
        for (auto& camera : cameras) {
          kd::camsim::FaultPlan faults = camera->Faults();
          faults.stall = command == 's' || command == 'x';
          faults.close = command == 'x';
          camera->SetFaults(faults);
        }
        if (!IngestPipeIo(answers, &command, 1, true)) return 1;
      }
      for (auto& camera : cameras) camera->Stop();
      return 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "cameras: %s\n", error.what());
      return 1;
    }
  }

  int count_;
  pid_t child_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::vector<std::uint16_t> ports_;
};

double IngestSeconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }
double IngestCpuSeconds(const rusage& usage) { return IngestSeconds(usage.ru_utime) + IngestSeconds(usage.ru_stime); }

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return IngestCpuSeconds(usage);
}

// VmRSS of this process in bytes.
std::int64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return -1;
}

std::string LoadAverage() {
  double loads[3] = {};
  if (::getloadavg(loads, 3) != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", loads[0], loads[1], loads[2]);
  return text;
}

// CPU seconds of this process's threads so far, summed by thread name: where the client's time goes.
std::map<std::string, double> CpuByThreadName() {
  std::map<std::string, double> by_name;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream file(task.path() / "stat");
    std::string text;
    std::getline(file, text);
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::vector<std::string> values;
    while (values.size() < 13 && fields >> field) values.push_back(field);
    if (values.size() < 13) continue;
    // After the name: state is field 3, utime 14 and stime 15.
    by_name[text.substr(open + 1, close - open - 1)] +=
        (std::atof(values[11].c_str()) + std::atof(values[12].c_str())) / tick;
  }
  return by_name;
}

struct IngestArchive {
  std::uint64_t frames = 0;
  std::uint64_t image_bytes = 0;
  int minutes = 0;
};

// The frames the minutes below `root` describe, and the bytes of their img.dat.
IngestArchive DescribedFrames(const fs::path& root) {
  IngestArchive archive;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() != kd::kStreamDescriptorFileName) continue;
    kd::StreamMinuteRead minute;
    if (!minute.Open(entry.path().parent_path(), false)) continue;
    ++archive.minutes;
    archive.frames += static_cast<std::uint64_t>(minute.Count());
    std::error_code error;
    const auto size = fs::file_size(entry.path().parent_path() / "img.dat", error);
    if (!error) archive.image_bytes += size;
  }
  return archive;
}

struct ClientFigures {
  double cpu_seconds = 0;
  double wall_seconds = 0;
  std::uint64_t sent = 0;
  std::uint64_t moved = 0;  // frames the loaders gave for recording
  std::uint64_t described = 0;
  std::uint64_t image_bytes = 0;
  std::uint64_t dropped = 0;
  std::int64_t extra_resident = 0;
  std::string load;
  std::map<std::string, double> threads;
  std::vector<std::string> recorder_said;
  std::map<std::string, int> loader_said;  // by the first words said
};

// The client's half: loaders, the mover and the recorder for `seconds`, then everything stopped and the
// archive counted.
ClientFigures RecordWithClient(IngestCameras& cameras, int count, int seconds) {
  std::vector<std::string> disks;
  for (int i = 0; i < count; ++i) {
    disks.push_back("D\r\nurl=" + cameras.Url(i, false) + "\r\nuser=" + kIngestUser +
                    "\r\npassword=" + kIngestPassword + "\r\ntransport=tcp\r\nsave_enabled=1");
  }
  kd::testing::RecordingRig rig(disks, "D");
  kd::FrameFifos fifos(static_cast<std::size_t>(count));
  kd::GSysCriticalSection fifos_lock;
  kd::PrimaryQueueZoom zoom;
  kd::PrintQueue print;
  const kd::ArchivePlaces places{rig.Root().Drives(), rig.Messages(), kd::RealClock::Instance()};

  ClientFigures figures;
  const std::int64_t resident_before = ResidentBytes();
  const std::uint64_t sent_before = cameras.FramesSent();
  const double cpu_before = ProcessCpuSeconds();
  const auto start = IngestClock::now();
  {
    auto recorder = kd::KDBaseThread::Create<kd::ThreadSaveDisk>(&rig.Log(), &rig.Settings(), &rig.Statistic(),
                                                                 rig.Queue('D'), rig.Lock(), 'D', places);
    recorder->Activate();
    std::vector<kd::KDBaseThread::Owned<kd::StandardLoader>> loaders;
    for (int camera = 1; camera <= count; ++camera) {
      std::string why;
      const std::optional<kd::StandardSource> source = rig.Settings().StandardSourceOf(camera, &why);
      if (!source) throw std::runtime_error("camera " + std::to_string(camera) + ": " + why);
      loaders.push_back(kd::KDBaseThread::Create<kd::StandardLoader>(
          &rig.Log(), &rig.Settings(), &rig.Statistic(), camera, *source, fifos[static_cast<std::size_t>(camera - 1)],
          fifos_lock, 4u, zoom, &print));
      loaders.back()->Activate();
    }
    // The analysis thread's part: frames marked for recording go to the drive's queue; the messages are read.
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> moved{0};
    const auto move_frames = [&] {
      std::vector<kd::LoaderInfo> taken;
      {
        std::lock_guard hold(fifos_lock);
        for (kd::FrameFifo& fifo : fifos) {
          for (; !fifo.empty(); fifo.pop()) {
            if ((fifo.front().flags & kd::kFrameForRecording) != 0) taken.push_back(std::move(fifo.front()));
          }
        }
      }
      moved += taken.size();
      for (const kd::LoaderInfo& frame : taken) rig.Push('D', frame);
      while (!rig.Messages().Empty()) rig.Messages().Receive();
    };
    std::thread mover([&] {
      while (!stop) {
        move_frames();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    figures.extra_resident = ResidentBytes() - resident_before;
    figures.load = LoadAverage();
    figures.threads = CpuByThreadName();
    // The cameras stop sending and the loaders take what is on its way, until no frame has come for a second
    // (at most 20 s): then every frame sent has been handed on or lost, none is in flight.
    const auto settle = [&moved] {
      const auto settle_deadline = IngestClock::now() + std::chrono::seconds(20);
      for (std::uint64_t seen = moved.load(); IngestClock::now() < settle_deadline;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::uint64_t now_moved = moved.load();
        if (now_moved == seen) break;
        seen = now_moved;
      }
    };
    cameras.Set(IngestCameras::Sending::kStalled);
    settle();
    figures.sent = cameras.FramesSent() - sent_before;
    // Where a session reads through libavformat (UDP, MJPEG), a camera's last frame waits in its parser for
    // the next one's start and the session's end hands it on; the client's own TCP reader holds none back.
    cameras.Set(IngestCameras::Sending::kClosed);
    settle();
    loaders.clear();
    stop = true;
    mover.join();
    move_frames();
    figures.moved = moved.load();
    cameras.Set(IngestCameras::Sending::kNormal);
    for (int camera = 1; camera <= count; ++camera) figures.dropped += recorder->CodedFramesDropped(camera);
    recorder.reset();
  }
  // What the recorder said of the frames it refused, to read beside their count.
  std::istringstream log(rig.Root().LogText());
  for (std::string line; std::getline(log, line);) {
    if (line.find("the frames are counted") != std::string::npos) figures.recorder_said.push_back(line);
    // The loaders' faults (a stall, a refusal, times anchored again): what a loss beside them comes from.
    // Counted by their first words, without the figures and the time the line ends with.
    if (line.find("[Loader]") != std::string::npos) {
      std::string said = line.substr(line.find(": ") + 2);
      said = said.substr(0, std::min<std::size_t>(said.find_first_of("0123456789"), 48));
      ++figures.loader_said[said];
    }
  }
  figures.wall_seconds = std::chrono::duration<double>(IngestClock::now() - start).count();
  figures.cpu_seconds = ProcessCpuSeconds() - cpu_before;
  const IngestArchive archive = DescribedFrames(rig.Root().Folder());
  figures.described = archive.frames;
  figures.image_bytes = archive.image_bytes;
  return figures;
}

struct FfmpegFigures {
  double cpu_seconds = 0;
  std::uint64_t sent = 0;
  std::uintmax_t bytes = 0;
  int failed = 0;
  std::string load;
};

// The peers' half: one ffmpeg per camera for `seconds`, ended with SIGINT (it closes its file), its CPU time
// from wait4.
FfmpegFigures RecordWithFfmpeg(IngestCameras& cameras, int count, int seconds, const fs::path& folder) {
  FfmpegFigures figures;
  const std::uint64_t sent_before = cameras.FramesSent();
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const fs::path out = folder / ("cam" + std::to_string(i + 1));
    fs::create_directories(out);
    const std::string url = cameras.Url(i, true);
    const std::string pattern = (out / "OUT%03d.mp4").string();
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-loglevel", "error",   "-rtsp_transport", "tcp", "-i",   url,
        "-c",     "copy",     "-f",        "segment", "-segment_time",   "60",  pattern};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("ffmpeg could not be started (is it installed?)");
    }
    children.push_back(child);
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  figures.load = LoadAverage();
  for (const pid_t child : children) ::kill(child, SIGINT);
  for (const pid_t child : children) {
    int status = 0;
    rusage usage{};
    // SIGINT ends it within a moment; one that hangs is killed after 10 s.
    const auto deadline = IngestClock::now() + std::chrono::seconds(10);
    pid_t ended = 0;
    while ((ended = ::wait4(child, &status, WNOHANG, &usage)) == 0 && IngestClock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::wait4(child, &status, 0, &usage);
      ++figures.failed;
    } else if (!(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255)) &&
               !(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)) {
      ++figures.failed;  // 255 is its answer to the SIGINT that ends it
    }
    figures.cpu_seconds += IngestCpuSeconds(usage);
  }
  figures.sent = cameras.FramesSent() - sent_before;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) figures.bytes += entry.file_size();
  }
  return figures;
}

// "0,1", "0-3,6": the cores named; nothing when the list does not parse or names none of this machine's.
std::optional<cpu_set_t> IngestCoreList(const std::string& text) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  std::istringstream parts(text);
  for (std::string part; std::getline(parts, part, ',');) {
    int first = -1;
    int last = -1;
    char dash = 0;
    std::istringstream range(part);
    range >> first;
    if (range >> dash) {
      if (dash != '-' || !(range >> last)) return std::nullopt;
    } else {
      last = first;
    }
    if (first < 0 || last < first || last >= CPU_SETSIZE) return std::nullopt;
    for (int core = first; core <= last; ++core) CPU_SET(core, &cores);
  }
  if (CPU_COUNT(&cores) == 0) return std::nullopt;
  return cores;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> numbers;
  std::optional<cpu_set_t> client_cores;
  std::optional<cpu_set_t> emulator_cores;
  constexpr std::string_view kCoresFlag = "--client-cores=";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(kCoresFlag)) {
      client_cores = IngestCoreList(argv[i] + kCoresFlag.size());
      cpu_set_t all;
      if (!client_cores || ::sched_getaffinity(0, sizeof all, &all) != 0) {
        std::fprintf(stderr, "bench_ingest: %s: not a list of cores\n", argv[i]);
        return 2;
      }
      CPU_AND(&*client_cores, &*client_cores, &all);
      emulator_cores.emplace();
      CPU_XOR(&*emulator_cores, &all, &*client_cores);
      if (CPU_COUNT(&*client_cores) == 0 || CPU_COUNT(&*emulator_cores) == 0) {
        std::fprintf(stderr, "bench_ingest: %s leaves the client or the emulator no core\n", argv[i]);
        return 2;
      }
      continue;
    }
    if (std::strncmp(argv[i], "--", 2) == 0) continue;
    numbers.push_back(std::atoi(argv[i]));
  }
  const int count = numbers.size() > 0 ? numbers[0] : 4;
  const int seconds = numbers.size() > 1 ? numbers[1] : 20;
  if (count < 1 || count > 64 || seconds < 1 || seconds > 600) {
    std::fprintf(stderr, "usage: %s [CAMERAS 1..64] [SECONDS 1..600]\n", argv[0]);
    return 2;
  }
  try {
    ::signal(SIGPIPE, SIG_IGN);
    IngestCameras cameras(count, emulator_cores);
    // The emulator is forked off already: from here on this process, its threads and the ffmpegs it starts
    // inherit the client's cores.
    if (client_cores && ::sched_setaffinity(0, sizeof *client_cores, &*client_cores) != 0) {
      throw std::runtime_error("the client's cores could not be set");
    }
    const ClientFigures client = RecordWithClient(cameras, count, seconds);
    char folder_name[] = "/tmp/kd-ingest-ffmpeg-XXXXXX";
    if (::mkdtemp(folder_name) == nullptr) throw std::runtime_error("mkdtemp");
    const fs::path folder = folder_name;
    const FfmpegFigures ffmpeg = RecordWithFfmpeg(cameras, count, seconds, folder);
    fs::remove_all(folder);

    const double client_per_camera = client.cpu_seconds / count;
    const double ffmpeg_per_camera = ffmpeg.cpu_seconds / count;
    const double ratio = ffmpeg_per_camera > 0 ? client_per_camera / ffmpeg_per_camera : 0;
    const double mib_per_camera = static_cast<double>(client.extra_resident) / count / (1 << 20);
    const double mbit = static_cast<double>(client.image_bytes) * 8 / count / client.wall_seconds / 1e6;
    cpu_set_t mine;
    const int cores = ::sched_getaffinity(0, sizeof mine, &mine) == 0 ? CPU_COUNT(&mine) : 0;
    std::printf("cameras %d, H.264 1920x1080 at %d/s, window %d s, client on %d of %u cores\n", count, kIngestFps,
                seconds, cores, std::thread::hardware_concurrency());
    std::printf(
        "client: CPU %.3f s per camera (%.1f%% of a core), frames sent %llu, queued for recording %llu, described %llu "
        "(lost %lld),"
        " refused by the recorder %llu, %.2f Mbit/s per camera as recorded\n",
        client_per_camera, 100 * client_per_camera / client.wall_seconds, static_cast<unsigned long long>(client.sent),
        static_cast<unsigned long long>(client.moved), static_cast<unsigned long long>(client.described),
        static_cast<long long>(client.sent) - static_cast<long long>(client.described),
        static_cast<unsigned long long>(client.dropped), mbit);
    for (const std::string& line : client.recorder_said) std::printf("recorder said: %s\n", line.c_str());
    for (const auto& [text, times] : client.loader_said)
      std::printf("loaders said %d times: %s...\n", times, text.c_str());
    std::printf("client threads' CPU seconds at the window's end:");
    for (const auto& [name, cpu] : client.threads) std::printf(" %s %.2f", name.c_str(), cpu);
    std::printf("\n");
    std::printf("ffmpeg: CPU %.3f s per camera, frames sent %llu, %.2f MB written, %d failed\n", ffmpeg_per_camera,
                static_cast<unsigned long long>(ffmpeg.sent), static_cast<double>(ffmpeg.bytes) / 1e6, ffmpeg.failed);
    std::printf("ratio client/ffmpeg CPU per camera: %.3f (goal <= 0.5) %s\n", ratio, ratio <= 0.5 ? "ok" : "MISSED");
    std::printf("extra resident memory per camera: %.2f MiB (goal <= 8) %s\n", mib_per_camera,
                mib_per_camera <= 8 ? "ok" : "MISSED");
    std::printf("load average: after the client %s, after ffmpeg %s\n", client.load.c_str(), ffmpeg.load.c_str());
    // A goal missed is a figure to read, not a failed run: only a run that could not measure fails.
    return ffmpeg.failed == 0 && client.described > 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_ingest: %s\n", error.what());
    return 1;
  }
}
