/*
 * Checks that PatchFrameHeight lowers a padded JPEG height by rewriting the frame header and
 * nothing else. Frames come from the emulator's renderer, are patched in place and compared byte
 * by byte with the original, then decoded with TurboJPEG to show that the shortened picture still
 * reads to its end. Input without a usable frame header must come back unchanged.
 */
#include "client/acquisition/jpeg_frame_height.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <memory>
#include <vector>

#include "camsim/scene_renderer.h"

namespace kd {
namespace {

struct Decoded {
  int width = 0;
  int height = 0;
  bool complete = false;
};

// Reports the header's size even when the pixels fail to decode; complete turns true only when
// both steps succeed.
Decoded Decode(const std::vector<std::uint8_t>& jpeg) {
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  Decoded decoded;
  int subsampling = 0;
  int colours = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &decoded.width, &decoded.height, &subsampling,
                          &colours) != 0) {
    return decoded;
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
  decoded.complete = tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), pixels.data(), decoded.width, 0,
                                   decoded.height, TJPF_RGB, 0) == 0;
  return decoded;
}

TEST(JpegFrameHeightTest, TheCamerasPaddedHeightsAreLoweredInTheFrameHeaderAlone) {
  struct Case {
    int height;
    bool half;
    FrameHeightPatch result;
    int decoded_height;
  };
  const Case cases[] = {
      {1088, false, FrameHeightPatch::kPatched, 1080},
      {1088, true, FrameHeightPatch::kPatched, 540},
      {1080, false, FrameHeightPatch::kUnchanged, 1080},
      {1024, true, FrameHeightPatch::kUnchanged, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.height << (c.half ? " half" : " full"));
    camsim::SceneRequest request;
    request.sensor_width = 1920;
    request.sensor_height = c.height;
    request.width = 1920;
    request.height = c.height;
    request.half = c.half;
    const std::vector<std::uint8_t> original = camsim::SceneRenderer::Render(request);
    std::vector<std::uint8_t> frame = original;
    EXPECT_EQ(PatchFrameHeight(frame), c.result);
    // One byte is enough because the high byte of the height stays: 1088 is 0x0440 and 1080 is
    // 0x0438; halved, 544 is 0x0220 and 540 is 0x021C.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) changed += frame[i] != original[i];
    EXPECT_EQ(changed, c.result == FrameHeightPatch::kPatched ? 1u : 0u);
    const Decoded decoded = Decode(frame);
    EXPECT_EQ(decoded.height, c.decoded_height);
    EXPECT_EQ(decoded.width, c.half ? 960 : 1920);
    EXPECT_TRUE(decoded.complete);
  }
}

TEST(JpegFrameHeightTest, BytesWithoutAFrameHeaderAreLeftAsTheyCame) {
  camsim::SceneRequest request;
  request.sensor_height = request.height = 1088;
  const std::vector<std::uint8_t> jpeg = camsim::SceneRenderer::Render(request);
  // Starts after the two-byte start marker and hops over segments: two marker bytes plus a
  // big-endian length that counts itself. Cutting at header + 6 below keeps marker, length,
  // precision and the high byte of the height, but not its low byte.
  std::size_t header = 2;
  while (jpeg[header + 1] != 0xC0) header += 2 + jpeg[header + 2] * 256u + jpeg[header + 3];

  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {0xFF, 0xD8},
      {'n', 'o', ' ', 'j', 'p', 'e', 'g', '!'},
      std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(header + 6)),
      {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x04, 0x40},  // a length below 2
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::uint8_t> bytes = cases[i];
    EXPECT_EQ(PatchFrameHeight(bytes), FrameHeightPatch::kNoFrameHeader) << "case " << i;
    EXPECT_EQ(bytes, cases[i]) << "case " << i;
  }
}

}  // namespace
}  // namespace kd
