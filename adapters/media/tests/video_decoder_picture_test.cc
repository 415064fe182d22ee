#include "adapters/media/video_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/stream_encoder.h"

namespace kd::media {
namespace {

// Left half one colour, right half another, so that the order of the bytes and the scaling both show.
std::vector<std::uint8_t> TwoHalves(int width, int height, int n) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3];
      p[0] = x < width / 2 ? 200 : 40;                // red
      p[1] = static_cast<std::uint8_t>(30 + 20 * n);  // green
      p[2] = x < width / 2 ? 60 : 220;                // blue
    }
  return rgb;
}

bool Near(int a, int b) { return std::abs(a - b) <= 6; }

class PictureCodecs : public ::testing::TestWithParam<Codec> {};

TEST_P(PictureCodecs, GivesEachFramesPictureInABitmapsOrderAtTheSizeAsked) {
  StreamEncoder::Options options;
  options.codec = GetParam();
  options.width = 128;
  options.height = 64;
  options.key_interval = 3;
  StreamEncoder encoder(options);
  VideoDecoder decoder(encoder.Format());
  std::vector<std::uint8_t> bgr;
  EXPECT_FALSE(decoder.Take(64, 32, bgr)) << "no picture before the first frame";
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(decoder.Decode(encoder.Encode(TwoHalves(128, 64, n)))) << n;
    EXPECT_EQ(decoder.Width(), 128);
    EXPECT_EQ(decoder.Height(), 64);
    ASSERT_TRUE(decoder.Take(64, 32, bgr));
    ASSERT_EQ(bgr.size(), 64u * 32u * 3u);
    const std::uint8_t* left = &bgr[(16 * 64 + 8) * 3];
    const std::uint8_t* right = &bgr[(16 * 64 + 56) * 3];
    EXPECT_TRUE(Near(left[0], 60) && Near(left[1], 30 + 20 * n) && Near(left[2], 200))
        << n << ": " << int{left[0]} << " " << int{left[1]} << " " << int{left[2]};
    EXPECT_TRUE(Near(right[0], 220) && Near(right[1], 30 + 20 * n) && Near(right[2], 40))
        << n << ": " << int{right[0]} << " " << int{right[1]} << " " << int{right[2]};
  }
  EXPECT_THROW(decoder.Take(0, 32, bgr), MediaError);
  EXPECT_THROW(decoder.Take(64, VideoDecoder::kMaxSide + 1, bgr), MediaError);
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, PictureCodecs, ::testing::Values(Codec::kH264, Codec::kH265, Codec::kMjpeg),
                         [](const auto& info) { return std::string(CodecName(info.param)); });

}  // namespace
}  // namespace kd::media
