// BM_SeekForward: ArchiveView::Seek forward over 10 recorded minutes of 120 frames each (20 KB frames) on one
// drive, every delivered frame's bytes read once, with steps 1 and 8 (the fast-forward stride).
// Playback as the player drives it, each against a baseline on the same files in the same run:
// - BM_SeekToMinute: SetCurrent to a random recorded minute of 16 cameras on two drives and Seek(1) until the
//   frame is delivered, against BM_RawMinuteRead: descriptor2.dat read, img.dat opened, the frame pread.
// - BM_PlayRead: Seek(1) over five minutes of 2 MP frames, each frame's bytes read into its own pooled stream
//   as the playback thread does, against BM_RawSequentialRead: the same frames pread in order.
// - BM_PlayDecode/scale: the playback thread's work step (navigator, read, decode, push to the display queue)
//   against BM_RawReadDecode/scale: pread plus TurboJPEG decoding at the same scale.
// - BM_TimeLineCount: one time-line redraw's count over 16 cameras x 30 days of recorded minutes (no goal).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "camsim/scene_renderer.h"
#include "client/archive/archive_player.h"
#include "client/archive/archive_view.h"
#include "client/archive/tests/minute_fixture.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/thread_archive_view.h"
#include "client/core/archive_services.h"
#include "foundation/conversions.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr int kMinutes = 10;
constexpr int kFrames = 120;

struct ForwardReader {
  void Image(const FileDescriptorRead::Record&, GSpecialPartFileStream& frame, const DateTime&) {
    buffer.resize(frame.GetSize());
    bytes += frame.Read(buffer.data(), frame.GetSize());
    ++frames;
  }
  void Out() { out = true; }
  std::vector<char> buffer;
  std::int64_t bytes = 0;
  std::int64_t frames = 0;
  bool out = false;
};

void BM_SeekForward(benchmark::State& state) {
  testing::ArchiveTestRoot root;
  for (int m = 0; m < kMinutes; ++m) {
    const tm minute = MakeTm(2008, 3, 4, 10, m, 0);
    if (!testing::WriteMinute(root, 1, minute, testing::KnownFrames(1, minute, kFrames, 20'000))) {
      state.SkipWithError("minute not written");
      return;
    }
  }
  ArchiveServiceThreadSafety store(std::string(testing::ArchiveTestRoot::kBase), 'D', root.Drives());
  ForwardReader reader;
  for (auto _ : state) {
    ArchiveViewUse<ForwardReader> view(&reader, 1, std::string(testing::ArchiveTestRoot::kBase), {&store});
    view.BindCurrentImage(&ForwardReader::Image);
    view.BindOutOfRange(&ForwardReader::Out);
    view.SetTimes(MakeTm(2008, 3, 4, 9, 59, 0), MakeTm(2008, 3, 4, 10, 30, 0));
    view.SetCurrent(DateTime::Encode(2008, 3, 4, 9, 59, 0, 0));
    view.SetStep(static_cast<int>(state.range(0)));
    view.ForgetFrame();
    reader.out = false;
    while (!reader.out) view.Seek(1);
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(reader.frames), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(reader.bytes);
}
BENCHMARK(BM_SeekForward)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

constexpr int kPlaybackCameras = 16;
constexpr int kSeekHours = 4;  // of two frames a minute per camera
constexpr int kPlayMinutes = 5;

tm Minute(int index) {
  const DateTime t = DateTime(DateTime::Encode(2008, 3, 4, 0, 0, 0, 0).Value() + index / 1440.0);
  tm m = TmFromDateTime(t);
  m.second = 0;
  m.millisecond = -1;
  return m;
}

// POSIX file handle closed with its owner.
struct Fd {
  explicit Fd(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// The first record of a minute read the plain way: (offset, size).
std::pair<std::uint32_t, std::uint32_t> FirstRecord(const std::filesystem::path& folder) {
  Fd descriptor(folder / "descriptor2.dat");
  char bytes[1 + FileDescriptorRead::kRecordSize];
  if (::read(descriptor.fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return {0, 0};
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::memcpy(&offset, bytes + 1 + 4, 4);
  std::memcpy(&size, bytes + 1 + 8, 4);
  return {offset, size};
}

// --- Seek latency ---------------------------------------------------------------------------------------------

struct SeekArchive {
  SeekArchive() : rig(Disks(), "DE") {
    for (int camera = 1; camera <= kPlaybackCameras; ++camera) {
      for (int i = 0; i < kSeekHours * 60; ++i) {
        const tm minute = Minute(i);
        rig.WriteFrames(camera % 2 == 1 ? 'D' : 'E', camera, minute, testing::FlatJpegFrames(camera, minute, {5, 35}));
      }
    }
  }
  static std::vector<std::string> Disks() {
    std::vector<std::string> disks;
    for (int camera = 1; camera <= kPlaybackCameras; ++camera) disks.push_back(camera % 2 == 1 ? "D" : "E");
    return disks;
  }
  static SeekArchive& Get() {
    static SeekArchive archive;
    return archive;
  }
  testing::RecordingRig rig;
};

struct Sink {
  void Image(const FileDescriptorRead::Record& record, GSpecialPartFileStream& frame, const DateTime&) {
    buffer.resize(record.size);
    bytes += frame.Read(buffer.data(), record.size);
    delivered = true;
  }
  void Out() { out = true; }
  std::vector<char> buffer;
  std::int64_t bytes = 0;
  bool delivered = false;
  bool out = false;
};

void BM_SeekToMinute(benchmark::State& state) {
  SeekArchive& archive = SeekArchive::Get();
  KDSetup& settings = archive.rig.Settings();
  Sink sink;
  std::vector<std::unique_ptr<ArchiveViewUse<Sink>>> views;
  for (int camera = 1; camera <= kPlaybackCameras; ++camera) {
    views.push_back(std::make_unique<ArchiveViewUse<Sink>>(&sink, camera, settings.GetArchiveFolder(),
                                                           ArchiveServicesOfCamera(settings, camera)));
    views.back()->BindCurrentImage(&Sink::Image);
    views.back()->BindOutOfRange(&Sink::Out);
    views.back()->SetTimes(TmToDateTimeMinute(Minute(0)), TmToDateTimeMinute(Minute(kSeekHours * 60)));
  }
  std::mt19937 random(7);
  for (auto _ : state) {
    const int camera = static_cast<int>(random() % kPlaybackCameras);
    const int index = static_cast<int>(random() % (kSeekHours * 60));
    ArchiveViewUse<Sink>& view = *views[static_cast<std::size_t>(camera)];
    view.SetCurrent(TmToDateTimeMinute(Minute(index)));
    view.ForgetFrame();
    sink.delivered = false;
    while (!sink.delivered && !sink.out) view.Seek(1);
  }
  state.SetBytesProcessed(sink.bytes);
}
BENCHMARK(BM_SeekToMinute)->Unit(benchmark::kMicrosecond);

void BM_RawMinuteRead(benchmark::State& state) {
  SeekArchive& archive = SeekArchive::Get();
  std::mt19937 random(7);
  std::vector<char> buffer;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const int camera = static_cast<int>(random() % kPlaybackCameras) + 1;
    const int index = static_cast<int>(random() % (kSeekHours * 60));
    const std::filesystem::path folder = archive.rig.MinuteFolder(camera % 2 == 1 ? 'D' : 'E', camera, Minute(index));
    const auto [offset, size] = FirstRecord(folder);
    Fd image(folder / "img.dat");
    buffer.resize(size);
    bytes += ::pread(image.fd, buffer.data(), size, offset);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RawMinuteRead)->Unit(benchmark::kMicrosecond);

// --- Playback rate --------------------------------------------------------------------------------------------

struct PlayArchive {
  PlayArchive() : rig({"D"}, "D") {
    camsim::SceneRequest request;
    request.sensor_width = request.width = 1600;
    request.sensor_height = request.height = 1200;
    for (int m = 0; m < kPlayMinutes; ++m) {
      std::vector<testing::TestFrame> frames;
      for (int i = 0; i < 120; ++i) {
        request.time_ms = 1'765'000'000'000 + (m * 120 + i) * 500;
        testing::TestFrame frame;
        frame.time = DateTime(TmToDateTimeMinute(Minute(m)).Value() + i * 0.5 / 86400.0);
        frame.bytes = camsim::SceneRenderer::Render(request);
        frames.push_back(std::move(frame));
      }
      rig.WriteFrames('D', 1, Minute(m), frames);
    }
  }
  static PlayArchive& Get() {
    static PlayArchive archive;
    return archive;
  }
  testing::RecordingRig rig;
};

// Reads each delivered frame into its own pooled stream, as the playback thread does.
struct StreamSink {
  void Image(const FileDescriptorRead::Record& record, GSpecialPartFileStream& frame, const DateTime&) {
    KdStream stream(static_cast<int>(record.size));
    GMemoryStream& memory = *stream.GetStream()->GetStream();
    memory.Resize(record.size);
    const std::uint32_t got = frame.Read(memory.At(0), record.size);
    memory.SetSize(got);
    bytes += got;
    ++frames;
  }
  void Out() { out = true; }
  std::int64_t bytes = 0;
  std::int64_t frames = 0;
  bool out = false;
};

void BM_PlayRead(benchmark::State& state) {
  KDSetup& settings = PlayArchive::Get().rig.Settings();
  StreamSink sink;
  ArchiveViewUse<StreamSink> view(&sink, 1, settings.GetArchiveFolder(), ArchiveServicesOfCamera(settings, 1));
  view.BindCurrentImage(&StreamSink::Image);
  view.BindOutOfRange(&StreamSink::Out);
  view.SetTimes(TmToDateTimeMinute(Minute(0)), TmToDateTimeMinute(Minute(kPlayMinutes)));
  for (auto _ : state) {
    view.Seek(1);
    if (sink.out) {
      sink.out = false;
      view.Rewind(-1);
    }
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(sink.frames), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(sink.bytes);
}
BENCHMARK(BM_PlayRead)->Unit(benchmark::kMicrosecond);

// Every frame of the five minutes: (img.dat, offset, size), in playback order.
struct RawFrame {
  std::filesystem::path image;
  std::uint32_t offset;
  std::uint32_t size;
};
const std::vector<RawFrame>& RawFrames() {
  static const std::vector<RawFrame> frames = [] {
    std::vector<RawFrame> all;
    testing::RecordingRig& rig = PlayArchive::Get().rig;
    for (int m = 0; m < kPlayMinutes; ++m) {
      const auto records = rig.Described('D', 1, Minute(m));
      for (const auto& record : *records) {
        all.push_back({rig.MinuteFolder('D', 1, Minute(m)) / "img.dat", record.offset, record.size});
      }
    }
    return all;
  }();
  return frames;
}

void BM_RawSequentialRead(benchmark::State& state) {
  const std::vector<RawFrame>& frames = RawFrames();
  std::vector<char> buffer;
  std::int64_t bytes = 0;
  std::int64_t count = 0;
  std::size_t next = 0;
  std::unique_ptr<Fd> image;
  std::filesystem::path open;
  for (auto _ : state) {
    const RawFrame& frame = frames[next];
    next = (next + 1) % frames.size();
    if (open != frame.image) {
      image = std::make_unique<Fd>(frame.image);
      open = frame.image;
    }
    buffer.resize(frame.size);
    bytes += ::pread(image->fd, buffer.data(), frame.size, frame.offset);
    ++count;
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RawSequentialRead)->Unit(benchmark::kMicrosecond);

void BM_PlayDecode(benchmark::State& state) {
  testing::RecordingRig& rig = PlayArchive::Get().rig;
  DisplayQueues display(1);
  GSysCriticalSection lock;
  auto thread = KDBaseThread::Create<ThreadArchiveView>(&rig.Log(), &rig.Settings(), &display, &lock);
  const auto send = [&](const std::string& name, const std::string& key, const std::string& value) {
    Event event(name, 5);
    event.Set(key, value);
    rig.Mailboxes().PutToAll(event);
    thread->Mailbox().ProcessEvents();
  };
  const char* quality = state.range(0) == 1 ? "0" : state.range(0) == 2 ? "1" : "2";
  Event params("kdm_archive_params", 5);
  params.Set("time1", DateTimeToDigits(TmToDateTimeMinute(Minute(0))))
      .Set("time2", DateTimeToDigits(TmToDateTimeMinute(Minute(kPlayMinutes))))
      .Set("quality", quality)
      .Set("speed", "10");
  rig.Mailboxes().PutToAll(params);
  thread->Mailbox().ProcessEvents();
  Event enabled("kdm_archive_enabled", 5);
  enabled.Set("cam", "1").Set("enabled", "1");
  rig.Mailboxes().PutToAll(enabled);
  thread->Mailbox().ProcessEvents();
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (thread->PlayingCameras().empty()) send("kdm_archive_rewind", "rewind", "-1");
    if (thread->PlayingCameras().empty()) send("kdm_archive_play", "play", "1");
    thread->Step();
    std::lock_guard hold(lock);
    while (!display[0].empty()) {
      display[0].pop();
      ++frames;
    }
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayDecode)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

void BM_RawReadDecode(benchmark::State& state) {
  const std::vector<RawFrame>& frames = RawFrames();
  const int scale = static_cast<int>(state.range(0));
  std::unique_ptr<void, TjDestroy> handle(tjInitDecompress());
  std::vector<unsigned char> jpeg;
  std::vector<unsigned char> picture;
  std::size_t next = 0;
  std::unique_ptr<Fd> image;
  std::filesystem::path open;
  std::int64_t count = 0;
  for (auto _ : state) {
    const RawFrame& frame = frames[next];
    next = (next + 1) % frames.size();
    if (open != frame.image) {
      image = std::make_unique<Fd>(frame.image);
      open = frame.image;
    }
    jpeg.resize(frame.size);
    const ssize_t got = ::pread(image->fd, jpeg.data(), frame.size, frame.offset);
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    tjDecompressHeader3(handle.get(), jpeg.data(), static_cast<unsigned long>(got), &width, &height, &subsampling,
                        &colourspace);
    width = (width + scale - 1) / scale;
    height = (height + scale - 1) / scale;
    const int pitch = (width * 3 + 3) / 4 * 4;
    picture.resize(static_cast<std::size_t>(pitch) * height);
    tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(got), picture.data(), width, pitch, height,
                  TJPF_BGR, TJFLAG_BOTTOMUP);
    ++count;
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawReadDecode)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// --- Time line ------------------------------------------------------------------------------------------------

class CountingView : public ArchivePlayer::View {
 public:
  void ShowRange(DateTime, DateTime) override {}
  void ShowRangeLabels(const std::string&, const std::string&) override {}
  void ShowSliderMaximum(int) override {}
  void ShowSliderPosition(int) override {}
  void ShowTime(const std::string&) override {}
  void ShowCamera(int) override {}
  void EnableChoices(bool) override {}
  void ShowChoices(const ArchivePlayer::Choices&) override {}
  void ShowSelectionTimes(const std::string&, const std::string&) override {}
  int TimeLineWidth() override { return 1000; }
  void FillTimeLine(int, int, unsigned long, bool) override {}
  void DrawTimeLineColumn(int, unsigned long) override { ++columns; }
  ArchivePlayer::Cursor GetCursor() override { return ArchivePlayer::Cursor::kDefault; }
  void SetCursor(ArchivePlayer::Cursor) override {}
  std::int64_t columns = 0;
};

void BM_TimeLineCount(benchmark::State& state) {
  constexpr int kDays = 30;
  testing::RecordingRig rig(std::vector<std::string>(kPlaybackCameras, "D"), "D");
  ArchiveServiceThreadSafety& index = *rig.Settings().GetArchiveService('D');
  for (int camera = 1; camera <= kPlaybackCameras; ++camera) {
    for (int i = 0; i < kDays * 1440; ++i) index.Add(camera, Minute(i));
  }
  CountingView view;
  ArchivePlayer player(&rig.Settings(), view);
  player.SetRange(Minute(0), Minute(kDays * 1440));
  for (auto _ : state) player.DrawTimeLine();
  state.counters["minutes"] = static_cast<double>(kPlaybackCameras) * kDays * 1440;
}
BENCHMARK(BM_TimeLineCount)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kd
