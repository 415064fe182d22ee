// Remote archive playback: SPNewStorage driven directly (Start, then Step in a loop without the processor's
// pause) over a connected loopback socket, on minutes of 2 MP camsim frames written by the minute writer,
// each against a baseline of the same frames in the same run:
// - BM_NewStorageFull against BM_ReadRecordedFrames: the frames pread from img.dat and written to the
//   same kind of socket.
// - BM_NewStorage/{half,quarter} against BM_RawReencode/{2,4}: pread, TurboJPEG decoding at that scale and
//   encoding at quality 50.
// - BM_ScalePda/{pda1,pda2}: SPStream's small-screen pictures (188 x 142, 240 x 180) of 800 x 600 stored
//   pictures, against BM_RawScalePda: TurboJPEG half-size decoding, the same halftone stretch and encoding
//   at quality 50.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/archive/tests/minute_fixture.h"
#include "client/server/connection.h"
#include "client/server/sp_new_storage.h"
#include "client/server/sp_stream.h"
#include "client/server/tests/modes_fixture.h"
#include "foundation/conversions.h"
#include "foundation/mop.h"
#include "foundation/pixel_stretch.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

namespace asio = boost::asio;

constexpr int kMinutes = 2;
// Frames are two seconds apart, so a minute is filled from second 0 to 38. More than 30 frames
// would push the seconds passed to DateTime::Encode past 59.
constexpr int kFramesPerMinute = 20;
constexpr const char* kRange = "20240305100000000";
// The end, 10:10, lies well after the last written minute, 10:01, so the range covers all 40
// frames.
constexpr const char* kRangeEnd = "20240305101000000";

std::string DiskLines() { return "[camera1]\r\n" + KDSetup::PropertyIniConformity::GetKey(cmDISK) + "=D\r\n"; }

// Settings whose camera 1 records on D, with minutes 10:00 and 10:01 of 5 March 2024 of 2 MP frames.
class Archive : public testing::ModesFixture {
 public:
  // Writes the minutes first, then points drive D at their folder and builds the settings again,
  // so that the settings in use are made with that drive mapping in place.
  Archive() : ModesFixture(DiskLines()) {
    for (int m = 0; m < kMinutes; ++m) {
      std::vector<testing::TestFrame> frames;
      for (int i = 0; i < kFramesPerMinute; ++i) {
        testing::TestFrame frame;
        frame.time = DateTime::Encode(2024, 3, 5, 10, m, i * 2, 0);
        // The scene time runs on across minutes: minute 1, frame 3 gives (60 + 6) * 1000 = 66000,
        // so no two frames are rendered for the same moment.
        const std::string jpeg = Jpeg(1600, 1200, (m * 60 + i * 2) * 1000, 1);
        frame.bytes.assign(jpeg.begin(), jpeg.end());
        frames.push_back(std::move(frame));
      }
      // One failed minute keeps the flag false, and the short circuit skips writing the later
      // ones. BM_NewStorage tests the flag before it starts.
      written = written && testing::WriteMinute(archive, 1, MakeTm(2024, 3, 5, 10, m, 0), frames);
    }
    root_.Drives().SetFolder('D', archive.DriveFolder());
    // The old settings are destroyed before their replacement is built, so the two never exist
    // together.
    setup_.reset();
    setup_ = root_.Build();
    PutServerSettings(*setup_);
  }
  // Built on the first call and shared by the benchmarks, so the frames are rendered and written
  // once per process.
  static Archive& Get() {
    static Archive instance;
    return instance;
  }
  KDSetup* Settings() { return setup_.get(); }
  KDStatistic* Statistic() { return &statistic_; }
  LatestFrameStores* Stores() { return &stores_; }

  testing::ArchiveTestRoot archive;
  bool written = true;

 private:
  void TestBody() override {}
};

// POSIX file handle closed with its owner.
struct Fd {
  // A failed open leaves -1 here, which the destructor does not close.
  explicit Fd(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice, and the second close could hit a descriptor
  // opened since under that number.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// Every recorded frame in playback order: its minute's img.dat and the record's offset and size.
struct RawFrame {
  // An index into RawFrames::images, not a descriptor. It equals the minute's number because one
  // image is added per minute.
  int image;
  std::uint32_t offset;
  std::uint32_t size;
};
// Reads each minute's descriptor once and keeps only where the frames lie. The baselines then need
// a single pread per frame and no index work inside the timed loop.
struct RawFrames {
  RawFrames() {
    Archive& archive = Archive::Get();
    for (int m = 0; m < kMinutes; ++m) {
      const std::filesystem::path folder = archive.archive.MinuteFolder(1, MakeTm(2024, 3, 5, 10, m, 0));
      images.push_back(std::make_unique<Fd>(folder / kImageFileName));
      const std::vector<std::uint8_t> descriptor = testing::ReadFile(folder / kDescriptorFileName);
      std::uint8_t flags = 0;
      std::vector<FileDescriptorRead::Record> records;
      FileDescriptorRead::ParseDescriptor(descriptor, flags, records);
      for (const FileDescriptorRead::Record& record : records) frames.push_back({m, record.offset, record.size});
    }
  }
  // Held through pointers because Fd can be neither copied nor moved, which a growing vector would
  // require.
  std::vector<std::unique_ptr<Fd>> images;
  std::vector<RawFrame> frames;
};

// A connected loopback pair: the server side as the processor's Connection, the client side drained by a
// thread that counts the bytes.
class Line {
 public:
  // One thread can play both ends: the kernel completes the connect from the listening queue
  // before accept is called. The drain thread starts last, when the client socket is connected.
  Line() {
    asio::ip::tcp::acceptor acceptor(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket accepted(io_);
    acceptor.accept(accepted);
    // The descriptor and the peer address are read before the socket is moved into the Connection,
    // since the moved-from socket no longer has them. raw_ is only a borrowed number and is not
    // closed here.
    raw_ = accepted.native_handle();
    ServerLimits limits;
    limits.write_stall = std::chrono::milliseconds(5000);
    const asio::ip::tcp::endpoint peer = accepted.remote_endpoint();
    connection_ = std::make_unique<Connection>(std::move(accepted), peer, nullptr, limits);
    // Keeps the receive buffer from filling up, which would stall the sender and put the wait into
    // the measurement. The thread ends when recv reports the end of the stream or an error.
    drain_ = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const ssize_t got = ::recv(client_.native_handle(), buffer.data(), buffer.size(), 0);
        if (got <= 0) return;
        received_ += got;
      }
    });
  }
  // The server side goes first: its closing makes the drain thread's recv return, and only then
  // can the join finish.
  ~Line() {
    connection_->Disconnect();
    connection_.reset();
    drain_.join();
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Connection& Server() { return *connection_; }
  // The server side's descriptor, for the baseline's plain writes.
  int Raw() const { return raw_; }
  // Counts what the client has taken out so far, so it can trail what the server has already sent.
  std::int64_t Received() const { return received_.load(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket client_{io_};
  int raw_ = -1;
  std::unique_ptr<Connection> connection_;
  std::thread drain_;
  std::atomic<std::int64_t> received_{0};
};

// A send may accept only part of the data, so the loop moves on by what was taken. MSG_NOSIGNAL
// makes a closed peer an error return instead of a SIGPIPE that would end the process.
void WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

// The storage is declared after the line and so destroyed before it, which matters because
// info.thread points at the line's Connection.
void BM_NewStorage(benchmark::State& state, const char* resolution) {
  Archive& archive = Archive::Get();
  if (!archive.written) {
    state.SkipWithError("minutes not written");
    return;
  }
  Line line;
  ConnectionInfo info;
  info.command = "TCP";
  info.thread = &line.Server();
  SPNewStorage storage(archive.Settings(), archive.Statistic(), nullptr, RealClock::Instance());
  // The first request names camera, resolution and range. Restarts carry only mode, pause and
  // rewind, and so rely on what the storage kept from the first Start; a Reset between passes
  // would have to be followed by a full request.
  const auto start = [&](bool first) {
    AssociativeArray request;
    request["mode"] = "newstorage";
    request["pause"] = "0";
    request["rewind"] = "-1";
    if (first) {
      request["cam"] = "1";
      request["resolution"] = resolution;
      request["time1"] = kRange;
      request["time2"] = kRangeEnd;
    }
    storage.Start(info, request);
  };
  start(true);
  // Every step sends a frame but the one that finds the range's end.
  std::int64_t frames = 0;
  for (auto _ : state) {
    // An empty Playing() means the previous step finished the range. The restart is part of the
    // timed work but happens only once per pass.
    if (storage.Playing().empty()) start(false);
    storage.Step();
    // An iteration that leaves nothing playing is not counted, so the counter is a rate of frames
    // and not of iterations.
    if (!storage.Playing().empty()) ++frames;
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["bytes_out"] = benchmark::Counter(static_cast<double>(line.Received()), benchmark::Counter::kIsRate);
  storage.Reset();
}
// Wall time is used so that waiting on the socket counts too.
BENCHMARK_CAPTURE(BM_NewStorage, full, "full")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewStorage, half, "half")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewStorage, quarter, "quarter")->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of full-size playback: each frame pread and written, with a header line, to the socket.
void BM_ReadRecordedFrames(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the files open and the list parsed between calls.
  static const RawFrames raw;
  Line line;
  std::vector<char> buffer;
  std::size_t next = 0;
  for (auto _ : state) {
    const RawFrame& frame = raw.frames[next];
    next = (next + 1) % raw.frames.size();
    // The buffer allocates only when a frame is larger than the ones before it, so later passes
    // reuse its memory.
    buffer.resize(frame.size);
    // pread takes the offset itself, so there is no seek and no file position to keep between
    // frames.
    const ssize_t got =
        ::pread(raw.images[static_cast<std::size_t>(frame.image)]->fd, buffer.data(), frame.size, frame.offset);
    // The size is cast to the signed type so that an error's -1 compares correctly and also counts
    // as a short read.
    if (got != static_cast<ssize_t>(frame.size)) {
      state.SkipWithError("short read");
      break;
    }
    const std::string head = "TCP ?cam=1&mode=newstorage&size=" + std::to_string(frame.size) + "\r\n";
    WriteAll(line.Raw(), head.data(), head.size());
    WriteAll(line.Raw(), buffer.data(), buffer.size());
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadRecordedFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

// unique_ptr<void> needs its own deleter, as a void pointer cannot be deleted; this one releases
// compressor and decompressor handles alike.
struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// Bottom-up BGR pixels encoded at quality 50, as the server re-encodes; the JPEG is dropped.
bool EncodeAtHalfQuality(void* encoder, const unsigned char* pixels, int width, int stride, int height) {
  // A null buffer with size 0 makes TurboJPEG allocate the output itself, so it has to be released
  // with tjFree. That happens before the result is returned, on failure as well.
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const bool done = tjCompress2(encoder, pixels, width, stride, height, TJPF_BGR, &out, &out_size, TJSAMP_420, 50,
                                TJFLAG_BOTTOMUP) == 0;
  benchmark::DoNotOptimize(out_size);
  tjFree(out);
  return done;
}

// The floor of re-encoded playback: pread, TurboJPEG decoding at the scale, encoding at quality 50.
void BM_RawReencode(benchmark::State& state) {
  static const RawFrames raw;
  const int scale = static_cast<int>(state.range(0));
  std::unique_ptr<void, TjDestroy> decoder(tjInitDecompress());
  std::unique_ptr<void, TjDestroy> encoder(tjInitCompress());
  std::vector<unsigned char> jpeg;
  std::vector<unsigned char> picture;
  std::size_t next = 0;
  for (auto _ : state) {
    const RawFrame& frame = raw.frames[next];
    next = (next + 1) % raw.frames.size();
    jpeg.resize(frame.size);
    const ssize_t got =
        ::pread(raw.images[static_cast<std::size_t>(frame.image)]->fd, jpeg.data(), frame.size, frame.offset);
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    tjDecompressHeader3(decoder.get(), jpeg.data(), static_cast<unsigned long>(got), &width, &height, &subsampling,
                        &colourspace);
    // Rounded up as TurboJPEG does for its scaled sizes. It picks the largest factor that fits the
    // requested size: at scale 2 a width of 1601 becomes 801, while 800 would be too narrow for
    // one half and select a smaller factor.
    width = (width + scale - 1) / scale;
    height = (height + scale - 1) / scale;
    // Rows are padded to a multiple of four bytes, as in a Windows bitmap: 400 pixels take 1200
    // bytes as they are, while 101 pixels take 303 and become 304.
    const int pitch = (width * 3 + 3) / 4 * 4;
    picture.resize(static_cast<std::size_t>(pitch) * height);
    if (tjDecompress2(decoder.get(), jpeg.data(), static_cast<unsigned long>(got), picture.data(), width, pitch, height,
                      TJPF_BGR, TJFLAG_BOTTOMUP) != 0) {
      state.SkipWithError("decoding failed");
      break;
    }
    if (!EncodeAtHalfQuality(encoder.get(), picture.data(), width, pitch, height)) {
      state.SkipWithError("encoding failed");
      break;
    }
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawReencode)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The stream's mailbox stand-in: its picture requests are counted, not delivered.
class CountingMailbox final : public QueueOperations {
 public:
  void ProcessEvents() override {}
  void Send(Event&) override { ++sent; }
  void SendAndWait(Event&) override { ++sent; }
  void Print(const std::string&) override {}
  bool Put(const Event&) override { return true; }
  void SetEnabled(bool) override {}
  int Count() override { return 0; }
  int sent = 0;
};

// Half-size pictures of a 2 MP camera.
const std::vector<std::string>& PdaRing() {
  // Eight different pictures, encoded once on first use. BM_ScalePda and BM_RawScalePda cycle
  // through the same ones, so both work on equal input.
  static const std::vector<std::string> ring = [] {
    std::vector<std::string> pictures;
    for (int i = 0; i < 8; ++i) pictures.push_back(testing::ModesFixture::Jpeg(800, 600, i * 40, 1));
    return pictures;
  }();
  return ring;
}

// The pictures come from the fixture's in-memory stores, not from the recorded minutes, so the
// written flag is not tested here. Mailbox, request table and line are declared before the stream
// because it holds pointers to them.
void BM_ScalePda(benchmark::State& state, const char* resolution) {
  Archive& archive = Archive::Get();
  const std::vector<std::string>& ring = PdaRing();
  Line line;
  ConnectionInfo info;
  info.command = "TCP";
  info.thread = &line.Server();
  CountingMailbox mailbox;
  PictureRequestTable requests;
  SPStream stream(archive.Settings(), archive.Statistic(), &mailbox, archive.Stores(), nullptr, &requests,
                  RealClock::Instance());
  AssociativeArray request;
  request["mode"] = "stream";
  request["cam"] = "1";
  request["resolution"] = resolution;
  stream.Start(info, request);
  const double first = DateTime::Encode(2024, 3, 5, 10, 0, 0, 0).Value();
  std::int64_t n = 0;
  for (auto _ : state) {
    // A newer picture for every step, stored outside the timing.
    state.PauseTiming();
    // DateTime counts in days, and 86,400,000 is the number of milliseconds in one, so picture n
    // is n ms after 10:00. Picture 8 reuses ring[0] but is stamped 10:00:00.008, still later than
    // picture 7.
    archive.StorePicture(1, 1, DateTime(first + static_cast<double>(n) / 86'400'000.0),
                         ring[static_cast<std::size_t>(n) % ring.size()]);
    ++n;
    state.ResumeTiming();
    stream.Step();
  }
  stream.Reset();
  state.counters["frames"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["bytes_out"] = benchmark::Counter(static_cast<double>(line.Received()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_ScalePda, pda1, "pda1")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScalePda, pda2, "pda2")->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of a small-screen picture: half-size decoding, the halftone stretch, encoding at quality 50.
void BM_RawScalePda(benchmark::State& state) {
  // Argument 1 selects the pda1 size and any other value the pda2 size, matching the two captures
  // of BM_ScalePda.
  const int width = state.range(0) == 1 ? SPStream::kPda1Width : SPStream::kPda2Width;
  const int height = state.range(0) == 1 ? SPStream::kPda1Height : SPStream::kPda2Height;
  const std::vector<std::string>& ring = PdaRing();
  std::unique_ptr<void, TjDestroy> decoder(tjInitDecompress());
  std::unique_ptr<void, TjDestroy> encoder(tjInitCompress());
  const int target_stride = (width * 3 + 3) / 4 * 4;
  // The target is allocated once, as its size is fixed for the run; each iteration overwrites it.
  std::vector<unsigned char> target(static_cast<std::size_t>(target_stride) * height);
  std::vector<unsigned char> picture;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& jpeg = ring[next];
    next = (next + 1) % ring.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    int source_width = 0;
    int source_height = 0;
    int subsampling = 0;
    int colourspace = 0;
    tjDecompressHeader3(decoder.get(), bytes, jpeg.size(), &source_width, &source_height, &subsampling, &colourspace);
    // The half size is rounded up, as in BM_RawReencode; the ring's 800 x 600 becomes 400 x 300.
    source_width = (source_width + 1) / 2;
    source_height = (source_height + 1) / 2;
    const int stride = (source_width * 3 + 3) / 4 * 4;
    picture.resize(static_cast<std::size_t>(stride) * source_height);
    if (tjDecompress2(decoder.get(), bytes, jpeg.size(), picture.data(), source_width, stride, source_height, TJPF_BGR,
                      TJFLAG_BOTTOMUP) != 0) {
      state.SkipWithError("decoding failed");
      break;
    }
    // Both surfaces keep their rows bottom-up, so the stretch does not flip the picture, and the
    // encoder's bottom-up flag restores the upright order at the end.
    const PixelSurface source_surface{picture.data(), source_width, source_height, stride, 24, nullptr};
    const PixelSurface target_surface{target.data(), width, height, target_stride, 24, nullptr};
    if (!StretchPixels(target_surface, PixelArea{0, 0, width, height}, source_surface,
                       PixelArea{0, 0, source_width, source_height}, kStretchHalftone)) {
      state.SkipWithError("stretch failed");
      break;
    }
    if (!EncodeAtHalfQuality(encoder.get(), target.data(), width, target_stride, height)) {
      state.SkipWithError("encoding failed");
      break;
    }
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawScalePda)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kd
