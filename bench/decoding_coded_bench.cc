// Frames of a standard camera decoded per second for the live view (the decoders' own path: one libavcodec
// decoder fed in order, the picture made into a pooled 24-bit bitmap at the size shown) against `ffmpeg
// -threads 1 -i FILE -f null -` on the same stream, both timed in processor time in one run, so that a shared
// machine weighs on both alike. The stream: the emulator's scene at 1920 x 1080, 25 frames a second, a key
// frame a second, about 4 Mbit/s. Goal: at least 0.9 x ffmpeg's rate. The views: the single view at the
// picture's own size and in a window that shows it at 1600 x 900 (the picture made at that size), and a grid
// cell of a camera without a sub-stream (half each side, block means). ffmpeg's -f null makes no picture, so
// beside that ratio `ratio_to_ffmpeg_view` weighs the view's rate against ffmpeg making each picture at the
// size shown (24-bit BGR, fast bilinear, its cheapest scaling). `keyframes_cost_share` is what motion on the
// main stream's key frames alone (a quarter of each side) costs against ffmpeg decoding every frame. The load
// average is reported with the figures. BM_CodedZoomPicture weighs a zoomed camera's pictures before and after
// the zoom window got its part alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapters/media/stream_encoder.h"
#include "camsim/scene_renderer.h"
#include "client/decoding/coded_decoding.h"
#include "foundation/halve_bitmap.h"

namespace kd {
namespace {

constexpr int kCodedBenchWidth = 1920;
constexpr int kCodedBenchHeight = 1080;
constexpr int kCodedBenchFrames = 100;
constexpr int kCodedBenchFps = 25;

struct CodedBenchStream {
  std::shared_ptr<const StreamStretch> stretch;
  std::vector<KdStream> units;
  std::vector<bool> keys;
  std::filesystem::path file;   // the same units back to back, Annex B, for ffmpeg
  std::filesystem::path first;  // the first unit alone: ffmpeg's own start, taken off its figure

  ~CodedBenchStream() {
    std::error_code ignored;
    if (!file.empty()) std::filesystem::remove_all(file.parent_path(), ignored);
  }
};

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ChildrenSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ffmpeg's processor time to decode the file on one thread, the best of `runs`; negative when it fails.
// `output` goes before the null output: nothing, or the conversion the view makes.
double FfmpegSeconds(const std::filesystem::path& file, media::Codec codec, int runs, const std::string& output) {
  const std::string format = codec == media::Codec::kH265 ? "hevc" : "h264";
  const std::string command = "ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -f " + format + " -i '" +
                              file.string() + "' " + output + " -f null - >/dev/null 2>&1";
  double best = -1;
  for (int run = 0; run < runs; ++run) {
    const double before = ChildrenSeconds();
    if (std::system(command.c_str()) != 0) return -1;
    const double spent = ChildrenSeconds() - before;
    if (best < 0 || spent < best) best = spent;
  }
  return best;
}

// ffmpeg's decoding alone: the whole file less a start on its first frame.
double FfmpegDecodeSeconds(const CodedBenchStream& stream, media::Codec codec, const std::string& output = {}) {
  const double whole = FfmpegSeconds(stream.file, codec, 2, output);
  const double start = FfmpegSeconds(stream.first, codec, 2, output);
  if (whole <= 0 || start < 0 || whole <= start) return -1;
  return whole - start;
}

const CodedBenchStream& BenchStream(media::Codec codec) {
  static std::map<media::Codec, std::unique_ptr<CodedBenchStream>> made;
  auto& stream = made[codec];
  if (stream) return *stream;
  stream = std::make_unique<CodedBenchStream>();
  media::StreamEncoder::Options options;
  options.codec = codec;
  options.width = kCodedBenchWidth;
  options.height = kCodedBenchHeight;
  options.fps = kCodedBenchFps;
  options.key_interval = kCodedBenchFps;
  options.bit_rate = 4'000'000;
  media::StreamEncoder encoder(options);
  char folder_template[] = "/tmp/kd-coded-bench-XXXXXX";
  const char* folder = mkdtemp(folder_template);
  if (folder == nullptr) std::abort();
  stream->file = std::filesystem::path(folder) / "stream.bin";
  stream->first = std::filesystem::path(folder) / "first.bin";
  std::ofstream out(stream->file, std::ios::binary);
  for (int n = 0; n < kCodedBenchFrames; ++n) {
    camsim::SceneRequest request;
    request.sensor_width = request.width = kCodedBenchWidth;
    request.sensor_height = request.height = kCodedBenchHeight;
    request.time_ms = 1'765'000'000'000 + n * (1000 / kCodedBenchFps);
    request.frame = static_cast<std::uint64_t>(n);
    const media::Frame frame = encoder.Encode(camsim::SceneRenderer::RenderRgb(request));
    out.write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::streamsize>(frame.bytes.size()));
    if (n == 0) {
      std::ofstream(stream->first, std::ios::binary)
          .write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::streamsize>(frame.bytes.size()));
    }
    KdStream unit(static_cast<int>(frame.bytes.size()));
    unit.GetStream()->Write(reinterpret_cast<const char*>(frame.bytes.data()),
                            static_cast<std::int32_t>(frame.bytes.size()));
    stream->units.push_back(std::move(unit));
    stream->keys.push_back(frame.key);
  }
  out.close();
  auto stretch = std::make_shared<StreamStretch>();
  stretch->codec = codec == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264;
  stretch->width = kCodedBenchWidth;
  stretch->height = kCodedBenchHeight;
  stretch->parameter_sets = encoder.Format().parameter_sets;
  stream->stretch = std::move(stretch);
  return *stream;
}

// Arguments: codec (0 H.264, 1 H.265), divisor of each side (1 single view, 2 grid; 0: no picture made, the
// decoding's own share), key frames only (motion), the width the single view shows the picture at (0: as the
// divisor makes it; the height in the picture's proportion).
void BM_CodedLiveDecode(benchmark::State& state) {
  const auto codec = state.range(0) == 0 ? media::Codec::kH264 : media::Codec::kH265;
  const int divisor = static_cast<int>(state.range(1));
  const bool keys_only = state.range(2) != 0;
  const int shown_width = static_cast<int>(state.range(3));
  const int shown_height = shown_width * kCodedBenchHeight / kCodedBenchWidth;
  const int view_width = shown_width > 0 ? shown_width : divisor > 0 ? kCodedBenchWidth / divisor : 0;
  const int view_height = shown_width > 0 ? shown_height : divisor > 0 ? kCodedBenchHeight / divisor : 0;
  const CodedBenchStream& stream = BenchStream(codec);
  // ffmpeg runs before and after the rounds, so that both sides meet the same machine; the better figure counts.
  double ffmpeg_seconds = FfmpegDecodeSeconds(stream, codec);
  if (ffmpeg_seconds <= 0) {
    state.SkipWithError("ffmpeg did not decode the stream");
    return;
  }
  // ffmpeg making a picture of the view's size too: 24-bit BGR, its cheapest scaling.
  const std::string view_output = divisor > 0 ? "-vf scale=" + std::to_string(view_width) + ":" +
                                                    std::to_string(view_height) + ":flags=fast_bilinear -pix_fmt bgr24"
                                              : std::string();
  double ffmpeg_view_seconds = divisor > 0 ? FfmpegDecodeSeconds(stream, codec, view_output) : -1;
  std::int64_t decoded = 0;
  double spent = 0;
  for (auto _ : state) {
    StreamDecode decode;
    const double before = ThreadSeconds();
    for (std::size_t n = 0; n < stream.units.size(); ++n) {
      if (keys_only && !stream.keys[n]) {
        decode.Skip();
        continue;
      }
      LoaderInfo frame;
      frame.stream = stream.units[n];
      frame.coded.stretch = stream.stretch;
      frame.coded.key = stream.keys[n];
      frame.sequence = static_cast<std::int32_t>(n);
      std::string refusal;
      if (decode.Feed(frame, refusal) == StreamDecode::Fed::kPicture) {
        if (shown_width > 0) {
          KdBitmap picture = decode.PictureAt(shown_width, shown_height);
          benchmark::DoNotOptimize(picture.GetBitmap());
        } else if (divisor > 0) {
          KdBitmap picture = decode.Picture(divisor);
          benchmark::DoNotOptimize(picture.GetBitmap());
        }
        ++decoded;
      }
    }
    spent += ThreadSeconds() - before;
  }
  const double after = FfmpegDecodeSeconds(stream, codec);
  if (after > 0 && after < ffmpeg_seconds) ffmpeg_seconds = after;
  if (divisor > 0) {
    const double view_after = FfmpegDecodeSeconds(stream, codec, view_output);
    if (view_after > 0 && (ffmpeg_view_seconds <= 0 || view_after < ffmpeg_view_seconds)) {
      ffmpeg_view_seconds = view_after;
    }
  }
  const double frames = static_cast<double>(decoded);
  const double all_frames = static_cast<double>(state.iterations()) * kCodedBenchFrames;
  state.counters["frames_per_cpu_s"] = frames / spent;
  state.counters["ffmpeg_frames_per_cpu_s"] = kCodedBenchFrames / ffmpeg_seconds;
  // The stream's frames handled per processor second, against ffmpeg decoding every one of them.
  state.counters["ratio_to_ffmpeg"] = (all_frames / spent) / (kCodedBenchFrames / ffmpeg_seconds);
  // Against ffmpeg converting each picture as the view does: the same work on both sides.
  if (divisor > 0 && !keys_only && ffmpeg_view_seconds > 0) {
    state.counters["ratio_to_ffmpeg_view"] = (all_frames / spent) / (kCodedBenchFrames / ffmpeg_view_seconds);
  }
  if (keys_only) state.counters["keyframes_cost_share"] = (spent / all_frames) / (ffmpeg_seconds / kCodedBenchFrames);
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_average"] = load[0];
}

BENCHMARK(BM_CodedLiveDecode)
    ->ArgNames({"codec", "divisor", "keys_only", "shown_width"})
    ->Args({0, 0, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({0, 1, 0, 1600})
    ->Args({0, 2, 0, 0})
    ->Args({0, 4, 1, 0})
    ->Args({1, 0, 0, 0})
    ->Args({1, 1, 0, 0})
    ->Args({1, 1, 0, 1600})
    ->Args({1, 2, 0, 0})
    ->Args({1, 4, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// A zoomed camera: processor time per frame of the decoders' thread (and of the window's halving of a whole
// picture for its cell, which the decoders' half spares), one zoom window of 600 x 338 (the largest) on the
// camera at `zoom` (the part 1/zoom of each side, in the middle). Modes: 0 the cell before (the whole picture,
// which the window halves for the cell and cuts for the zoom window), 1 the cell now (the cell's half by block
// means and the part alone at the window's size), 2 the single view before (the whole picture), 3 the single
// view now (1280 x 720 shown, and the part), 4 the part alone. `decode_ms_per_frame` is the decoding alone, the same in each.
void BM_CodedZoomPicture(benchmark::State& state) {
  const int zoom = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  constexpr int kWindowWidth = 600;
  constexpr int kWindowHeight = 338;
  const int part_width = (kCodedBenchWidth + zoom / 2) / zoom;
  const int part_height = (kCodedBenchHeight + zoom / 2) / zoom;
  const TRect part{(kCodedBenchWidth - part_width) / 2, (kCodedBenchHeight - part_height) / 2,
                   (kCodedBenchWidth - part_width) / 2 + part_width,
                   (kCodedBenchHeight - part_height) / 2 + part_height};
  const CodedBenchStream& stream = BenchStream(media::Codec::kH264);
  std::int64_t pictures = 0;
  double spent = 0;
  double decoding = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      // The first pass decodes alone, the second makes the pictures too.
      StreamDecode decode;
      const double before = ThreadSeconds();
      for (std::size_t n = 0; n < stream.units.size(); ++n) {
        LoaderInfo frame;
        frame.stream = stream.units[n];
        frame.coded.stretch = stream.stretch;
        frame.coded.key = stream.keys[n];
        frame.sequence = static_cast<std::int32_t>(n);
        std::string refusal;
        if (decode.Feed(frame, refusal) != StreamDecode::Fed::kPicture || pass == 0) continue;
        if (mode == 0 || mode == 2) {
          KdBitmap whole = decode.Picture(1);
          if (mode == 0) {
            KdBitmap half(kCodedBenchWidth / 2, kCodedBenchHeight / 2, 24);
            benchmark::DoNotOptimize(HalveBitmap(whole.GetBitmap(), half.GetBitmap()));
          }
          benchmark::DoNotOptimize(whole.GetBitmap());
        } else if (mode == 4) {
          KdBitmap zoomed = decode.PicturePart(part, kWindowWidth, kWindowHeight);
          benchmark::DoNotOptimize(zoomed.GetBitmap());
        } else {
          KdBitmap shown = mode == 1 ? decode.Picture(2) : decode.PictureAt(1280, 720);
          KdBitmap zoomed = decode.PicturePart(part, kWindowWidth, kWindowHeight);
          if (zoomed.IsEmpty()) {
            state.SkipWithError("no part made");
            return;
          }
          benchmark::DoNotOptimize(shown.GetBitmap());
        }
        ++pictures;
      }
      (pass == 0 ? decoding : spent) += ThreadSeconds() - before;
    }
  }
  const double frames = static_cast<double>(state.iterations()) * kCodedBenchFrames;
  state.counters["ms_per_frame"] = 1000.0 * spent / frames;
  state.counters["decode_ms_per_frame"] = 1000.0 * decoding / frames;
  state.counters["pictures_ms_per_frame"] = 1000.0 * (spent - decoding) / frames;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_average"] = load[0];
}

BENCHMARK(BM_CodedZoomPicture)
    ->ArgNames({"zoom", "mode"})
    ->ArgsProduct({{2, 4, 10}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
}  // namespace kd
