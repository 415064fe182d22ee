/*
 * Drives the codec library directly through its handle interface, with handlers that record in a
 * Sink what they were asked for and hand out memory from that same Sink. The suite registers the
 * handlers once, because they are process-wide; each fixture test then creates a handle whose
 * instance pointer is its own Sink. Two global counters follow the library's allocations, and
 * TearDown expects them balanced once the handle is destroyed. The last test needs no handle and
 * only looks entries up by name.
 */
#include "platform/imcodec/imcodec.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/imcodec/tests/jpeg_test_pictures.h"

namespace kd::imcodec {
namespace {

// What the handlers saw; the layer hands back the instance given to Create as their first argument.
struct Sink {
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> output;
  int width = 0;
  int height = 0;
  int bytes_per_pixel = 0;
  int lines = 0;
  int stream_requests = 0;
  std::uint32_t last_written = 0;
  std::uint32_t last_wanted = 0;
  bool throw_on_bitmap = false;
};

struct BitmapRefused : std::runtime_error {
  BitmapRefused() : std::runtime_error("refused") {}
};

std::uint8_t* OnBitmap(void* instance, int width, int height, int bytes_per_pixel, std::uint8_t** pixels) {
  auto& sink = *static_cast<Sink*>(instance);
  // Throws before anything is recorded or assigned, so the Sink keeps the values of the previous
  // decode.
  if (sink.throw_on_bitmap) throw BitmapRefused();
  sink.width = width;
  sink.height = height;
  sink.bytes_per_pixel = bytes_per_pixel;
  // Rows are rounded up to 4 bytes as the handler contract demands: 5 pixels of 3 bytes make 15,
  // and (15 + 3) / 4 * 4 gives 16.
  sink.pixels.assign(static_cast<std::size_t>((width * bytes_per_pixel + 3) / 4 * 4) * height, 0);
  *pixels = sink.pixels.data();
  return *pixels;
}

std::uint32_t OnStream(void* instance, std::uint8_t** buffer, std::uint32_t written, std::uint32_t* wanted) {
  auto& sink = *static_cast<Sink*>(instance);
  sink.stream_requests++;
  sink.last_written = written;
  sink.last_wanted = *wanted;
  // Resizing a vector keeps its leading bytes, which meets the promise to keep the first `written`
  // ones. The storage may move, so the buffer pointer has to be taken afterwards.
  sink.output.resize(*wanted);
  *buffer = sink.output.data();
  return *wanted;
}

int OnLine(void* instance) {
  static_cast<Sink*>(instance)->lines++;
  return 0;
}

// Counts the blocks the layer holds, to show it gives back all it takes on every path.
int g_blocks_held = 0;
int g_blocks_taken = 0;
void* CountingAlloc(int, std::uint32_t size) {
  ++g_blocks_held;
  ++g_blocks_taken;
  // malloc(0) may return null, which the library would take for running out of memory.
  return std::malloc(size == 0 ? 1 : size);
}
void CountingDealloc(int, void* block) {
  --g_blocks_held;
  std::free(block);
}

class ImcodecLayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DefineHandlerRequestDecompressBitmap(OnBitmap);
    DefineHandlerRequestCompressStream(OnStream);
    DefineHandlerAfterLineOperation(OnLine);
    DefineHandlerAlloc(CountingAlloc);
    DefineHandlerDealloc(CountingDealloc);
  }

  void SetUp() override {
    // The counters are reset before Create, so that the handle's own state is counted as a held
    // block.
    g_blocks_held = 0;
    g_blocks_taken = 0;
    handle_ = Create(&sink_);
    ASSERT_NE(handle_, 0u);
  }
  void TearDown() override {
    Destroy(handle_);
    EXPECT_EQ(g_blocks_held, 0);
  }

  Sink sink_;
  Handle handle_ = 0;
};

TEST_F(ImcodecLayerTest, TakesItsWorkingMemoryThroughTheHandlersAndGivesItAllBack) {
  const auto picture = jpeg_test::SyntheticPicture(64, 48, 3, 1);
  const auto jpeg = jpeg_test::EncodeJpeg(picture, 64, 48, TJPF_BGR, TJSAMP_420, 90);
  ASSERT_EQ(Decompress(handle_, jpeg.data(), static_cast<std::uint32_t>(jpeg.size()), 1, kModeAccurate, 1, 0), 1);
  EXPECT_EQ(sink_.lines, 48);
  // The handle's state and the row table.
  EXPECT_GE(g_blocks_taken, 2);
  // The row table is already back; the one block left is the handle's state, which goes in
  // TearDown.
  EXPECT_EQ(g_blocks_held, 1);

  // A handler's exception passes through and the row table still goes back.
  sink_.throw_on_bitmap = true;
  EXPECT_THROW(Decompress(handle_, jpeg.data(), static_cast<std::uint32_t>(jpeg.size()), 1, kModeAccurate, 1, 0),
               BitmapRefused);
  EXPECT_EQ(g_blocks_held, 1);
}

TEST_F(ImcodecLayerTest, LastErrorIsCutToTheCallersBuffer) {
  const std::uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
  ASSERT_EQ(Decompress(handle_, garbage, sizeof garbage, 1, kModeAccurate, 1, 0), 0);
  int code = -1;
  char whole[256];
  GetLastJpegError(handle_, &code, whole, sizeof whole);
  EXPECT_GT(code, 0);
  // The whole text must be longer than the 8-byte buffer below, or nothing would be cut.
  ASSERT_GT(std::strlen(whole), 8u);

  char cut[8];
  // Filled with non-zero bytes, so the terminator can only come from the library: 7 characters and
  // a zero fill the 8 bytes.
  std::memset(cut, 'x', sizeof cut);
  GetLastJpegError(handle_, &code, cut, sizeof cut);
  EXPECT_EQ(std::string(cut), std::string(whole, 7));
}

TEST_F(ImcodecLayerTest, AsksForRoomOnceAndOnlyWhenTheBufferIsShort) {
  // 300 bytes a row: already a multiple of 4.
  const auto rows = jpeg_test::SyntheticPicture(100, 60, 3, 2);

  std::uint8_t* buffer = nullptr;
  std::uint32_t size = 0;
  ASSERT_EQ(Compress(handle_, rows.data(), 100, 60, 3, &buffer, &size, 75, kModeAccurate), 1);
  EXPECT_EQ(sink_.stream_requests, 1);
  // Nothing written yet: the request comes before any encoding, and it asks for the worst-case
  // size, so one is enough.
  EXPECT_EQ(sink_.last_written, 0u);
  EXPECT_EQ(sink_.last_wanted, tjBufSize(100, 60, TJSAMP_420));
  EXPECT_EQ(buffer, sink_.output.data());
  const jpeg_test::Header header = jpeg_test::ReadHeader({buffer, size});
  EXPECT_EQ(header.width, 100);
  EXPECT_EQ(header.height, 60);

  // Room enough already: written in place without a request.
  std::vector<std::uint8_t> roomy(tjBufSize(100, 60, TJSAMP_420));
  buffer = roomy.data();
  // `size` goes in as capacity and comes back as the JPEG length, so it must be set again before
  // each call.
  size = static_cast<std::uint32_t>(roomy.size());
  ASSERT_EQ(Compress(handle_, rows.data(), 100, 60, 3, &buffer, &size, 75, kModeAccurate), 1);
  EXPECT_EQ(sink_.stream_requests, 1);
  EXPECT_EQ(buffer, roomy.data());
  // The first JPEG is still in the Sink because the second call made no request; the same rows and
  // quality must give the same bytes in either buffer.
  EXPECT_EQ(std::vector<std::uint8_t>(roomy.begin(), roomy.begin() + size),
            std::vector<std::uint8_t>(sink_.output.begin(), sink_.output.begin() + size));
}

TEST(ImcodecLinkedLibrary, FindsEveryEntryButTheProcessorSwitch) {
  const Resolver& library = LinkedLibrary();
  int error = 0;
  ASSERT_TRUE(library.Open(error));
  for (const char* name : {"Create", "Destroy", "GetMaxSize", "Compress", "Decompress", "GetLastJpegError",
                           "DefineHandlerRequestDecompressBitmap", "DefineHandlerRequestCompressStream",
                           "DefineHandlerAfterLineOperation", "DefineHandlerJpegWarning", "DefineHandlerAlloc",
                           "DefineHandlerDealloc", "ReadHeader", "DecompressAfterReadHeader"}) {
    EXPECT_NE(library.Find(name, error), nullptr) << name;
  }
  EXPECT_EQ(library.Find("UseIntelIpp", error), nullptr);
  EXPECT_NE(error, 0);
}

}  // namespace
}  // namespace kd::imcodec
