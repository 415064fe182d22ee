// The clip export run against its parts: decoding alone, encoding alone, plain copies of the same bytes.
// Frames come from the camera emulator's scene at 1600 × 1200 and its default quality, recorded as one
// minute by the archive's own writer on tmpfs when there is one; clips go to the same file system.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camsim/scene_renderer.h"
#include "client/archive/file_descriptor_read_save.h"
#include "client/core/frame_records.h"
#include "client/core/snd_message.h"
#include "clipexport/clip_exporter.h"
#include "foundation/date_time.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "platform/drives/drive_table.h"
#include "platform/registry/registry_store.h"
#include "settings/archive_index/archive_paths.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

// Times a clip export of one recorded minute and, separately, the work it is made of. The first
// call of TheArchive() renders the frames, records them to disk through the archive's writer and
// keeps the same bytes in memory. Decoding, encoding and AVI appending start from the copies in
// memory; the plain copies and the full export read the recorded files. Each timed iteration does
// the work of kFrames frames, so items per second reads as frames per second in every benchmark
// here.
constexpr int kFrames = 60;
constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

// Answers the exporter's questions at once from two public fields and drops status, progress and
// messages, so no window work enters the timing. Both fields have to be set before the exporter
// runs.
class NullWindow : public ClipWindow {
 public:
  void ShowStatus(const StatusText&) override {}
  void ShowEstimate(const std::string&) override {}
  void SetProgress(int) override {}
  std::optional<fs::path> ChooseOutputFile(const fs::path&, ClipForm) override { return output; }
  std::optional<FourCC> ChooseCompressor(const std::vector<EncoderCatalogue::Choice>&) override { return compressor; }
  void ShowError(const std::string&) override {}
  void Fatal() override {}
  void RunFinished() override {}
  // Until it is set, ChooseOutputFile() returns an optional that holds an empty path, not nullopt.
  fs::path output;
  std::optional<FourCC> compressor;
};

// One recorded minute of rendered frames, made once for the whole run.
struct Archive {
  Archive() {
    // QGuiApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals of this constructor.
    static int argc = 1;
    static char name[] = "bench_clipexport";
    static char* argv[] = {name, nullptr};
    // Qt picks its platform plugin while the application object is constructed, so this has to
    // come first; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = std::make_unique<QGuiApplication>(argc, argv);
    const fs::path parent = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process id keeps two runs at the same time out of each other's folder.
    folder = parent / ("kd_bench_clipexport_" + std::to_string(::getpid()));
    fs::create_directories(folder / "D");
    registry = std::make_unique<RegistryStore>(folder / "registry");
    drives = std::make_unique<DriveTable>(*registry);
    drives->SetFolder('D', folder / "D");
    settings = folder / "Kaleidan.ini";
    FILE* file = std::fopen(settings.c_str(), "wb");
    // Section, disk letter and camera number belong together: the writer records camera 1 on D,
    // and RunExport() asks for camera "1".
    std::fputs("[camera1]\r\ndisk=D\r\n", file);
    std::fclose(file);

    tm minute;
    minute.year = 2007, minute.month = 12, minute.day = 5, minute.hour = 10, minute.minute = 0;
    minute.second = 0, minute.millisecond = 0;
    SndMessage messages;
    FileDescriptorReadSave writer(*drives, messages, [](std::chrono::milliseconds) { return false; });
    writer.Open(ArchiveFolderPath('D', "Video Storage\\3D91B6E27F044C5A8E3B19A6D0F47C25\\camera\\", 1, minute), 4096);
    for (int i = 0; i < kFrames; ++i) {
      camsim::SceneRequest request;
      request.sensor_width = request.width = kWidth;
      request.sensor_height = request.height = kHeight;
      request.frame = static_cast<std::uint64_t>(i);
      request.time_ms = 1196848800000 + i * 900;
      // Kept in memory for the decode, encode and append benchmarks, while the same bytes go
      // through the writer below.
      frames.push_back(camsim::SceneRenderer::Render(request));
      LoaderInfo info;
      info.camera = 1;
      // Frames lie 900 ms apart, split into whole seconds and a rest: frame 7 is at 6300 ms, which
      // gives 6 s and 300 ms. Frame 59, the last, is at 53100 ms, so all of them belong to the one
      // minute folder opened above.
      info.time = DateTime::Encode(2007, 12, 5, 10, 0, i * 900 / 1000, i * 900 % 1000);
      info.stream = KdStream(static_cast<int>(frames.back().size()));
      info.stream.GetStream()->Write(frames.back().data(), static_cast<std::int32_t>(frames.back().size()));
      writer.AppendFrame(info);
    }
    writer.Save();
    // The path arguments must match those given to writer.Open(), or CopyFrames() would look in
    // another folder. Resolving the letter D relies on the SetFolder() call above.
    minute_folder = *ResolveDrivePath(
        *drives, ArchiveFolderPath('D', "Video Storage\\3D91B6E27F044C5A8E3B19A6D0F47C25\\camera\\", 1, minute));
  }
  ~Archive() { fs::remove_all(folder); }

  std::uint64_t Bytes() const {
    std::uint64_t bytes = 0;
    for (const auto& f : frames) bytes += f.size();
    return bytes;
  }

  std::unique_ptr<QGuiApplication> application;
  fs::path folder;
  fs::path settings;
  fs::path minute_folder;
  std::unique_ptr<RegistryStore> registry;
  // Built from *registry, so it is declared after it and destroyed before it.
  std::unique_ptr<DriveTable> drives;
  std::vector<std::vector<std::uint8_t>> frames;
};

Archive& TheArchive() {
  static Archive archive;
  return archive;
}

void Decode(ImcodecImport& codec, const std::vector<std::uint8_t>& jpeg, WinBitmap& picture, int scale) {
  // The JPEG is copied into a fresh stream on every call, so BM_DecodeOnly counts that copy too.
  // Writing leaves the position at the end, hence the step back to 0 before decoding.
  GMemoryStream stream(static_cast<std::uint32_t>(jpeg.size()));
  stream.Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
  stream.SetPosition(0);
  codec.Decompress(stream, &picture, scale, 1, 1, 0);
}

void BM_DecodeOnly(benchmark::State& state) {
  auto& archive = TheArchive();
  ImcodecImport codec;
  WinBitmap picture;
  for (auto _ : state)
    for (const auto& frame : archive.frames) Decode(codec, frame, picture, static_cast<int>(state.range(0)));
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_DecodeOnly)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

// The benchmarks pass indexes into this table, so its order is tied to their argument lists:
// BM_EncodeOnly's {1, 2, 3} leaves out the uncompressed entry at 0.
const FourCC kCodecs[] = {kFourCCUncompressed, kFourCCMsvc, kFourCCXvid, kFourCCMjpg};

void BM_EncodeOnly(benchmark::State& state) {
  auto& archive = TheArchive();
  const FourCC fourcc = kCodecs[state.range(0)];
  ImcodecImport codec;
  WinBitmap picture;
  // One picture is decoded and stamped before the loop and then encoded again and again. Only
  // encoding is timed, and a codec that stores differences between frames sees a still scene.
  Decode(codec, archive.frames[0], picture, static_cast<int>(state.range(1)));
  PainterFont font("Arial", 50, 400, 30);
  picture.TextOut(0, 0, "05.12.07 10:00:00", font, 255);
  VideoEncoder encoder(*EncoderCatalogue::Find(fourcc));
  const PixelSurface& surface = picture.MemoryDc().Surface();
  // The size comes from the decoded surface, so the encoder follows whatever size the chosen scale
  // produced.
  encoder.Open(surface.width, surface.height, 40);
  for (auto _ : state)
    for (int i = 0; i < kFrames; ++i) benchmark::DoNotOptimize(encoder.Encode(surface));
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetLabel(FourCCText(fourcc));
}
BENCHMARK(BM_EncodeOnly)->ArgsProduct({{1, 2, 3}, {1, 2, 8}})->Unit(benchmark::kMillisecond);

// The frames' bytes read from img.dat at their records and written into one file.
void CopyFrames(bool as_chunks) {
  auto& archive = TheArchive();
  FileDescriptorRead reader;
  reader.Open(archive.minute_folder, false);
  const int in = ::open((archive.minute_folder / "img.dat").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((archive.folder / "copy.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::uint8_t> buffer;
  for (const auto& record : reader.Records()) {
    // Eight bytes are kept free in front of the frame, and the read goes behind them in both
    // modes. A 100000-byte record thus costs the same read either way, then a write of 100000
    // bytes, or of 100008 with as_chunks. Reusing the buffer limits allocation to records larger
    // than those before.
    buffer.resize(record.size + 8);
    benchmark::DoNotOptimize(::pread(in, buffer.data() + 8, record.size, record.offset));
    if (as_chunks) {
      benchmark::DoNotOptimize(::write(out, buffer.data(), buffer.size()));
    } else {
      benchmark::DoNotOptimize(::write(out, buffer.data() + 8, record.size));
    }
  }
  ::close(in);
  ::close(out);
}

void BM_PlainCopy(benchmark::State& state) {
  for (auto _ : state) CopyFrames(false);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State& state) {
  for (auto _ : state) CopyFrames(true);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

void RunExport(benchmark::State& state, FourCC fourcc, int scale, bool stamp) {
  auto& archive = TheArchive();
  NullWindow window;
  window.output = archive.folder / "clip.avi";
  window.compressor = fourcc;
  ClipExporter exporter(window, *archive.drives, archive.settings, RealClock::Instance());
  exporter.SetStamp(stamp);
  // Reports 2^50 bytes free, so the outcome does not depend on how full the file system is.
  exporter.SetFreeSpaceQuery([](const fs::path&) { return std::int64_t{1} << 50; });
  ClipChoices choices;
  choices.camera = "1";
  choices.begin = QDateTime(QDate(2007, 12, 5), QTime(10, 0, 0));
  // The last frame is at 53.1 s, so a range ending at second 59 takes in all 60, as the item count
  // below assumes.
  choices.end = QDateTime(QDate(2007, 12, 5), QTime(10, 0, 59));
  choices.scale = scale;
  choices.period = 40;
  choices.codec = CodecChoice::kCodecsList;
  for (auto _ : state) {
    exporter.Run(choices);
    // Each run writes a new clip, as an operator's export does: emptying the last one's pages is not counted.
    state.PauseTiming();
    fs::remove(window.output);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetLabel(FourCCText(fourcc));
}

void BM_Export(benchmark::State& state) {
  RunExport(state, kCodecs[state.range(0)], static_cast<int>(state.range(1)), true);
}
BENCHMARK(BM_Export)->ArgsProduct({{0, 1, 2, 3}, {1, 2, 8}})->Unit(benchmark::kMillisecond);

// Full size, no stamp and MJPG: nothing in these settings asks for a change to the recorded JPEG
// pictures.
void BM_PassThrough(benchmark::State& state) { RunExport(state, kFourCCMjpg, 1, false); }
BENCHMARK(BM_PassThrough)->Unit(benchmark::kMillisecond);

void BM_AviAppend(benchmark::State& state) {
  auto& archive = TheArchive();
  AviVideoFormat format;
  format.handler = kFourCCMjpg;
  format.period_ms = 40;
  format.format.size = sizeof(BitmapInfoHeader);
  format.format.width = kWidth;
  format.format.height = kHeight;
  format.format.compression = kFourCCMjpg;
  for (auto _ : state) {
    // A new writer for each iteration, so opening, headers and closing are timed along with the
    // chunks. The frames come from memory and are appended as they are, without reading the
    // archive or running a codec.
    AviWriter writer;
    writer.Open(archive.folder / "append.avi");
    // Small segments, so the run includes the segment switches.
    writer.SetSegmentLimitForTesting(std::uint64_t{1} << 20);
    writer.WriteHeaders(format);
    for (const auto& frame : archive.frames) writer.AppendChunk(frame, true);
    writer.Close();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AviAppend)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kd
