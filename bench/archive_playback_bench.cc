// Playing back through the archive navigator: ArchiveView::Seek forward over 10 recorded minutes of 120
// frames each (20 KB frames, written by the real writer) on one drive, every delivered frame's bytes read
// once, as a player that decodes would, with steps 1 and 8 (the fast-forward stride). Reported per frame
// delivered; a new minute costs two reads of its descriptor and the opening of its img.dat.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "client/archive/archive_view.h"
#include "client/archive/index/archive_service_thread_safety.h"
#include "client/archive/index/archive_time_record.h"
#include "client/archive/tests/minute_fixture.h"

namespace kd {
namespace {

constexpr int kMinutes = 10;
constexpr int kFrames = 120;

struct Reader {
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
  Reader reader;
  for (auto _ : state) {
    ArchiveViewUse<Reader> view(&reader, 1, std::string(testing::ArchiveTestRoot::kBase), {&store});
    view.BindCurrentImage(&Reader::Image);
    view.BindOutOfRange(&Reader::Out);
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

}  // namespace
}  // namespace kd
