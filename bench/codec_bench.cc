// The codec binding against raw TurboJPEG on the same camera-like frames, one thread.
// Goals: decode at least 0.95 x raw at full size and 0.9 x raw scaled (also with the per-row hook the
// decoder threads use); compress at least 0.9 x raw.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

// Compares decoding and compressing through ImcodecImport with direct TurboJPEG calls on identical
// input. CameraFrame() draws a synthetic scene, compresses it once per size and keeps the JPEG;
// the benchmark functions fetch it before their loops, so preparing the input is not timed. The
// compress pair first decodes that JPEG into a bitmap and starts from there. Registration happens
// in the initializer of kRegistered, which runs before main().
struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

// A textured scene: gradients, a brick pattern with hard edges, a few discs and sensor noise.
std::vector<std::uint8_t> Scene(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  // A fixed seed gives the same picture in every run, so results stay comparable. The generator
  // relies on unsigned arithmetic wrapping at 2^32.
  std::uint32_t noise = 12345;
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Bricks are 100 wide and 40 high with lines of 3 pixels, and every second row is shifted by
      // 50. At x = 50, y = 45 the row index is 1, so (50 + 50) % 100 = 0 and the pixel is mortar.
      const bool mortar = (y % 40) < 3 || ((x + (y / 40 % 2) * 50) % 100) < 3;
      const int dx = x % 400 - 200;
      const int dy = y % 300 - 150;
      // One disc of radius 90 in the middle of each 400 x 300 tile; the first centre is at (200,
      // 150), the next to its right at (600, 150).
      const bool disc = dx * dx + dy * dy < 90 * 90;
      for (int c = 0; c < 3; ++c) {
        noise = noise * 1664525u + 1013904223u;
        int v = (x * (c + 1) / 11 + y * (3 - c) / 7) % 256;
        if (mortar) v = 200;
        if (disc) v = 60 + 50 * c;
        // Takes the top byte, since the low bits of such a generator repeat quickly, and turns it
        // into -6 to 6. A base value of 255 can reach 261, so the clamp below is needed to keep
        // the cast from wrapping.
        v += static_cast<int>((noise >> 24) % 13) - 6;
        pixels[i++] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  return pixels;
}

struct Frame {
  int width;
  int height;
  std::vector<std::uint8_t> jpeg;
};

const Frame& CameraFrame(int width, int height) {
  // Callers hold references to the frames, so each sits in its own allocation: the vector may grow
  // for a new size without moving the older ones. There is no lock, so calls must come from one
  // thread.
  static std::vector<std::unique_ptr<Frame>> frames;
  for (const auto& f : frames) {
    if (f->width == width && f->height == height) return *f;
  }
  const auto pixels = Scene(width, height);
  TjHandle tj(tjInitCompress());
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // The null pointer and zero size make TurboJPEG allocate the output, which is why it is copied
  // and then released with tjFree(). A pitch of 0 means tightly packed rows, as Scene() writes
  // them.
  tjCompress2(tj.get(), pixels.data(), width, 0, height, TJPF_BGR, &jpeg, &size, TJSAMP_420, 90, 0);
  auto frame = std::make_unique<Frame>(Frame{width, height, std::vector<std::uint8_t>(jpeg, jpeg + size)});
  tjFree(jpeg);
  return *frames.emplace_back(std::move(frame));
}

void LoadStream(GMemoryStream& stream, const Frame& frame) {
  stream.Clear();
  stream.Write(reinterpret_cast<const char*>(frame.jpeg.data()), static_cast<std::uint32_t>(frame.jpeg.size()));
  stream.SetPosition(0);
}

void SetFrameCounters(benchmark::State& state, const Frame& frame) {
  // The library divides a kIsRate counter by the measured time: 200 iterations in 4 s show as 50
  // frames/s.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(frame.width) + "x" + std::to_string(frame.height));
}

void ImcodecDecode(benchmark::State& state, int width, int height, std::uint8_t mode, int scale) {
  const Frame& frame = CameraFrame(width, height);
  ImcodecImport codec;
  WinBitmap target;
  GMemoryStream stream;
  // Loaded once outside the loop, so copying the JPEG into the stream is not part of the decode
  // time.
  LoadStream(stream, frame);
  for (auto _ : state) {
    codec.Decompress(stream, &target, scale, mode, 1, 0);
    benchmark::ClobberMemory();
  }
  SetFrameCounters(state, frame);
}

void RawDecode(benchmark::State& state, int width, int height, std::uint8_t mode, int scale) {
  const Frame& frame = CameraFrame(width, height);
  TjHandle tj(tjInitDecompress());
  // TurboJPEG scales by a fraction, so scale 4 becomes 1/4, and TJSCALED rounds up: 2592 x 1944
  // gives 648 x 486.
  const tjscalingfactor factor{1, scale};
  const int w = TJSCALED(width, factor);
  const int h = TJSCALED(height, factor);
  const int stride = static_cast<int>(BitmapStride(w, 24));
  std::vector<std::uint8_t> target(static_cast<std::size_t>(stride) * h);
  // Bottom-up rows match the layout of a Windows bitmap. Mode 2 trades accuracy for speed with the
  // fast DCT and fast upsampling; mode 1 adds neither.
  const int flags = TJFLAG_BOTTOMUP | (mode == 2 ? TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE : 0);
  for (auto _ : state) {
    if (tjDecompress2(tj.get(), frame.jpeg.data(), frame.jpeg.size(), target.data(), w, stride, h, TJPF_BGR, flags) !=
        0) {
      // After SkipWithError() the loop has to be left explicitly; the library then reports the
      // message in place of a time.
      state.SkipWithError(tjGetErrorStr2(tj.get()));
      break;
    }
    benchmark::ClobberMemory();
  }
  SetFrameCounters(state, frame);
}

// The decoder threads' hook: counts rows (the yield itself is the scheduler's cost, not the codec's).
struct RowCounter {
  void OnLine() { ++rows; }
  std::uint64_t rows = 0;
};

void ImcodecDecodeWithLineHook(benchmark::State& state, int width, int height) {
  const Frame& frame = CameraFrame(width, height);
  RowCounter counter;
  // The codec receives the counter's address, so the counter is declared first and outlives it.
  ImcodecImportUse<RowCounter> codec(&counter, nullptr, &RowCounter::OnLine, nullptr);
  WinBitmap target;
  GMemoryStream stream;
  LoadStream(stream, frame);
  for (auto _ : state) {
    codec.Decompress(stream, &target, 1, 1, 1, 0);
    benchmark::ClobberMemory();
  }
  // Uses the count, so the compiler cannot drop the increments as work without effect.
  benchmark::DoNotOptimize(counter.rows);
  SetFrameCounters(state, frame);
}

// The source picture: a camera frame decoded at the given scale into a 24-bit bitmap.
void DecodedSource(WinBitmap& source, const Frame& frame, int scale) {
  ImcodecImport codec;
  GMemoryStream stream;
  LoadStream(stream, frame);
  codec.Decompress(stream, &source, scale, 1, 1, 0);
}

void ImcodecCompress(benchmark::State& state, int width, int height, int scale, int quality, std::uint8_t mode) {
  const Frame& frame = CameraFrame(width, height);
  WinBitmap source;
  DecodedSource(source, frame, scale);
  ImcodecImport codec;
  GMemoryStream stream;
  for (auto _ : state) {
    codec.Compress(source, stream, quality, mode);
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = stream.GetSize();
}

void RawCompress(benchmark::State& state, int width, int height, int scale, int quality, std::uint8_t mode) {
  const Frame& frame = CameraFrame(width, height);
  WinBitmap source;
  DecodedSource(source, frame, scale);
  TjHandle tj(tjInitCompress());
  // tjBufSize() gives the largest size a JPEG of these dimensions can need, which TJFLAG_NOREALLOC
  // requires because TurboJPEG may then not enlarge the buffer.
  std::vector<std::uint8_t> buffer(tjBufSize(source.Width(), source.Height(), TJSAMP_420));
  const int flags = TJFLAG_NOREALLOC | TJFLAG_BOTTOMUP | (mode == 2 ? TJFLAG_FASTDCT : 0);
  unsigned long size = 0;
  for (auto _ : state) {
    // Pointer and size are set again for each frame, because the call overwrites size with the
    // length of the JPEG it made.
    unsigned char* out = buffer.data();
    size = buffer.size();
    // With bottom-up rows TurboJPEG expects the address of the picture's last row, here
    // ScanLine(1199) for a height of 1200, and steps forward by the stride.
    if (tjCompress2(tj.get(), source.ScanLine(source.Height() - 1), source.Width(),
                    static_cast<int>(BitmapStride(source.Width(), 24)), source.Height(), TJPF_BGR, &out, &size,
                    TJSAMP_420, quality, flags) != 0) {
      state.SkipWithError(tjGetErrorStr2(tj.get()));
      break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(size);
}

struct Size {
  const char* name;
  int width;
  int height;
};
constexpr Size kFrames[] = {{"2MP", 1600, 1200}, {"5MP", 2592, 1944}};

// Each case is registered next to its raw baseline, so the two run back to back on the same frames.
const bool kRegistered = [] {
  for (const Size& f : kFrames) {
    for (std::uint8_t mode : {1, 2}) {
      for (int scale : {1, 2, 4}) {
        const std::string suffix =
            std::string("/") + f.name + "/mode" + std::to_string(mode) + "/scale" + std::to_string(scale);
        benchmark::RegisterBenchmark(("BM_ImcodecDecode" + suffix).c_str(), ImcodecDecode, f.width, f.height, mode,
                                     scale)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_RawDecode" + suffix).c_str(), RawDecode, f.width, f.height, mode, scale)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  for (const Size& f : kFrames) {
    benchmark::RegisterBenchmark((std::string("BM_ImcodecDecodeWithLineHook/") + f.name).c_str(),
                                 ImcodecDecodeWithLineHook, f.width, f.height)
        ->Unit(benchmark::kMillisecond);
  }
  // Whole frames, and a remote client's half copy of a 2 MP frame.
  struct Source {
    const char* name;
    int width;
    int height;
    int scale;
  };
  // Width and height are those of the JPEG, while the name gives the bitmap that gets compressed:
  // 1600 x 1200 at scale 2 is 800x600.
  const Source sources[] = {{"2MP", 1600, 1200, 1}, {"5MP", 2592, 1944, 1}, {"800x600", 1600, 1200, 2}};
  struct Setting {
    const char* name;
    int quality;
    std::uint8_t mode;
  };
  const Setting settings[] = {{"q50mode2", 50, 2}, {"q85mode1", 85, 1}};
  for (const Source& s : sources) {
    for (const Setting& q : settings) {
      const std::string suffix = std::string("/") + s.name + "/" + q.name;
      benchmark::RegisterBenchmark(("BM_ImcodecCompress" + suffix).c_str(), ImcodecCompress, s.width, s.height, s.scale,
                                   q.quality, q.mode)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_RawCompress" + suffix).c_str(), RawCompress, s.width, s.height, s.scale,
                                   q.quality, q.mode)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace kd
