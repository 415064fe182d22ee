#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/stream_encoder.h"
#include "adapters/media/video_decoder.h"
#include "foundation/win_bitmap.h"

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

// Colours inside what the conversion does not clip, gradients both ways under a grey wave: fine detail in
// brightness, colour that changes slowly (a reduced 4:2:0 picture has half its own size of colour, as the
// whole picture has).
std::vector<std::uint8_t> GreyWaveOnGradients(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double wave = 30 * std::sin(x * 2 * std::numbers::pi / 48) + 10 * std::sin(y * 2 * std::numbers::pi / 32);
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3];
      p[0] = static_cast<std::uint8_t>(std::lround(60 + 100.0 * x / width + wave));
      p[1] = static_cast<std::uint8_t>(std::lround(128 + wave));
      p[2] = static_cast<std::uint8_t>(std::lround(60 + 100.0 * y / height + wave));
    }
  return rgb;
}

class PictureCodecs : public ::testing::TestWithParam<Codec> {
 protected:
  static constexpr int kWaveWidth = 256;
  static constexpr int kWaveHeight = 128;

  // The grey wave on gradients encoded in the codec under test and decoded into `decoder_`.
  void DecodeGreyWave() {
    StreamEncoder::Options options;
    options.codec = GetParam();
    options.width = kWaveWidth;
    options.height = kWaveHeight;
    options.bit_rate = 4'000'000;
    StreamEncoder encoder(options);
    decoder_.emplace(encoder.Format());
    ASSERT_EQ(decoder_->Decode(encoder.Encode(GreyWaveOnGradients(kWaveWidth, kWaveHeight))), 1);
  }

  std::optional<VideoDecoder> decoder_;
};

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

// A grid cell's picture (a half, a quarter, an eighth each side) made straight from the decoded picture
// equals the whole picture converted and then averaged over each block: within 8 of 255 on every channel of
// every pixel and 2 on average (measured 6 and 1.5 at an eighth; libswscale's fast bilinear reduction was
// 27 and 2.7 off at a half, 52 and 16 at an eighth). A size that is no such fraction comes at the size asked.
TEST_P(PictureCodecs, ACellsReducedPictureIsTheWholePictureAveragedOverEachBlock) {
  ASSERT_NO_FATAL_FAILURE(DecodeGreyWave());
  VideoDecoder& decoder = *decoder_;
  WinBitmap whole(nullptr, kWaveWidth, kWaveHeight, 24);
  decoder.CopyPicture(whole);
  for (int divisor : {2, 4, 8}) {
    WinBitmap cell(nullptr, kWaveWidth / divisor, kWaveHeight / divisor, 24);
    decoder.CopyPicture(cell);
    int worst = 0;
    double all = 0;
    for (int y = 0; y < cell.Height(); ++y)
      for (int x = 0; x < cell.Width(); ++x)
        for (int channel = 0; channel < 3; ++channel) {
          int total = 0;
          for (int v = 0; v < divisor; ++v)
            for (int u = 0; u < divisor; ++u) total += whole.ScanLine(y * divisor + v)[(x * divisor + u) * 3 + channel];
          const int mean = (total + divisor * divisor / 2) / (divisor * divisor);
          const int off = std::abs(cell.ScanLine(y)[x * 3 + channel] - mean);
          worst = std::max(worst, off);
          all += off;
        }
    const double average = all / (cell.Width() * cell.Height() * 3.0);
    EXPECT_LE(worst, 8) << "divisor " << divisor;
    EXPECT_LE(average, 2.0) << "divisor " << divisor;
  }
  WinBitmap third(nullptr, kWaveWidth / 3, kWaveHeight / 3, 24);
  decoder.CopyPicture(third);
  auto channel_mean = [](const WinBitmap& picture, int channel) {
    double total = 0;
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) total += picture.ScanLine(y)[x * 3 + channel];
    return total / (picture.Width() * picture.Height());
  };
  for (int channel = 0; channel < 3; ++channel)
    EXPECT_NEAR(channel_mean(third, channel), channel_mean(whole, channel), 3.0) << channel;
}

// A view's size that no block mean reaches (a window smaller than the picture; at most half of it, where block
// means come first; odd sides) comes at the size asked and shows the whole picture: against libswscale's
// area-averaged picture of the same size, within a bound on every channel of every pixel and on average
// (measured 4 to 8 and 0.6 to 1.6 down to half the size; 15 and 4.2 at a sixth, where the wave's period is
// 8 pixels).
TEST_P(PictureCodecs, AViewsPictureIsTheWholePictureAtTheSizeShown) {
  ASSERT_NO_FATAL_FAILURE(DecodeGreyWave());
  VideoDecoder& decoder = *decoder_;
  struct ShownCase {
    int width, height;
    int worst;
    double average;
  };
  for (const ShownCase& c : {ShownCase{200, 100, 10, 2.0}, ShownCase{213, 107, 10, 2.0}, ShownCase{100, 50, 12, 2.5},
                             ShownCase{45, 23, 22, 5.5}}) {
    const int width = c.width;
    const int height = c.height;
    WinBitmap shown(nullptr, width, height, 24);
    decoder.CopyPicture(shown);
    ASSERT_EQ(shown.Width(), width);
    ASSERT_EQ(shown.Height(), height);
    std::vector<std::uint8_t> area;
    ASSERT_TRUE(decoder.Take(width, height, area));
    int worst = 0;
    double all = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width * 3; ++x) {
        const int off = std::abs(shown.ScanLine(y)[x] - area[static_cast<std::size_t>(y * width * 3 + x)]);
        worst = std::max(worst, off);
        all += off;
      }
    const double average = all / (width * height * 3.0);
    EXPECT_LE(worst, c.worst) << width << "x" << height;
    EXPECT_LE(average, c.average) << width << "x" << height;
  }
}

// libswscale's converters write rows in blocks of 16 pixels; a row of another width still ends where it ends:
// every row's left edge keeps its own colour (the row beside it would spill its right half's colour there)
// and nothing lands past the bitmap's rows.
TEST_P(PictureCodecs, RowsOfAWidthOutsideSixteenPixelBlocksEndWhereTheyEnd) {
  for (const auto& [width, height] : {std::pair{104, 64}, std::pair{200, 48}}) {
    StreamEncoder::Options options;
    options.codec = GetParam();
    options.width = width;
    options.height = height;
    StreamEncoder encoder(options);
    VideoDecoder decoder(encoder.Format());
    ASSERT_EQ(decoder.Decode(encoder.Encode(TwoHalves(width, height, 0))), 1);
    for (int divisor : {1, 2}) {
      WinBitmap picture(nullptr, width / divisor, height / divisor, 24);
      decoder.CopyPicture(picture);
      for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* left = picture.ScanLine(y);
        ASSERT_TRUE(Near(left[0], 60) && Near(left[2], 200))
            << width << "x" << height << "/" << divisor << " row " << y << ": " << int{left[0]} << " " << int{left[2]};
      }
    }
    std::vector<std::uint8_t> bgr;
    ASSERT_TRUE(decoder.Take(width, height, bgr));
    EXPECT_EQ(bgr.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    EXPECT_TRUE(Near(bgr[0], 60) && Near(bgr[2], 200));
  }
}

// How far `shown` is from `region` of `whole`: each pixel against the whole picture's pixel under its centre.
struct PartOff {
  int worst = 0;
  double average = 0;
};
PartOff PartOffFromWhole(const WinBitmap& shown, const WinBitmap& whole, const VideoDecoder::Part& region) {
  PartOff off;
  for (int y = 0; y < shown.Height(); ++y)
    for (int x = 0; x < shown.Width(); ++x) {
      const int sx = std::clamp(region.left + (2 * x + 1) * region.width / (2 * shown.Width()), 0, whole.Width() - 1);
      const int sy = std::clamp(region.top + (2 * y + 1) * region.height / (2 * shown.Height()), 0, whole.Height() - 1);
      for (int channel = 0; channel < 3; ++channel) {
        const int d = std::abs(shown.ScanLine(y)[x * 3 + channel] - whole.ScanLine(sy)[sx * 3 + channel]);
        off.worst = std::max(off.worst, d);
        off.average += d;
      }
    }
  off.average /= shown.Width() * shown.Height() * 3.0;
  return off;
}

// A zoomed view's part (at an odd corner, larger, smaller, as large as it is, an exact half) comes at the size
// asked and shows that part of the whole picture: within 20 of 255 on every channel of every pixel and 5 on
// average of the whole picture's pixel under each pixel's centre (measured 14 and 4.3 at most, the smaller part
// being averaged where the comparison samples; the part starts on a chroma sample, at most a pixel further left
// and up). A part cut by the picture's edge shows what of it is inside.
TEST_P(PictureCodecs, AZoomedPartIsThatPartOfTheWholePictureAtTheSizeShown) {
  ASSERT_NO_FATAL_FAILURE(DecodeGreyWave());
  VideoDecoder& decoder = *decoder_;
  WinBitmap whole(nullptr, kWaveWidth, kWaveHeight, 24);
  decoder.CopyPicture(whole);
  struct PartCase {
    VideoDecoder::Part part;
    int width, height;
    VideoDecoder::Part inside;  // the part the picture holds
  };
  const PartCase cases[] = {
      {{37, 21, 90, 50}, 270, 150, {37, 21, 90, 50}},  // enlarged, odd corner
      {{37, 21, 90, 50}, 90, 50, {37, 21, 90, 50}},    // as large as it is
      {{37, 21, 90, 50}, 45, 25, {37, 21, 90, 50}},    // smaller
      {{32, 16, 128, 64}, 64, 32, {32, 16, 128, 64}},  // an exact half: block means
      {{215, 99, 64, 64}, 82, 58, {215, 99, 41, 29}},  // cut by the right and bottom edges
      {{-20, -9, 60, 40}, 80, 62, {0, 0, 40, 31}},     // cut by the left and top edges
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.part.left) + "," + std::to_string(c.part.top) + " " + std::to_string(c.width));
    WinBitmap shown(nullptr, c.width, c.height, 24);
    ASSERT_TRUE(decoder.CopyPicturePart(shown, c.part));
    ASSERT_EQ(shown.Width(), c.width);
    ASSERT_EQ(shown.Height(), c.height);
    const PartOff off = PartOffFromWhole(shown, whole, c.inside);
    EXPECT_LE(off.worst, 20);
    EXPECT_LE(off.average, 5.0);
    // The comparison tells parts apart: the same pixels against a part 12 pixels over are 22 or more off.
    VideoDecoder::Part over = c.inside;
    over.left += 12;
    EXPECT_GT(PartOffFromWhole(shown, whole, over).average, 15.0);
  }
}

// A part the picture does not hold (beyond an edge, of no width or height, a corner far out whose sum would
// wrap) is refused with nothing written: the caller takes the whole picture.
TEST_P(PictureCodecs, APartOutsideThePictureIsRefused) {
  ASSERT_NO_FATAL_FAILURE(DecodeGreyWave());
  VideoDecoder& decoder = *decoder_;
  for (const VideoDecoder::Part& part :
       {VideoDecoder::Part{kWaveWidth, 0, 40, 40}, VideoDecoder::Part{0, kWaveHeight + 5, 40, 40},
        VideoDecoder::Part{-50, 10, 50, 40}, VideoDecoder::Part{10, 10, 0, 40}, VideoDecoder::Part{10, 10, 40, -3},
        VideoDecoder::Part{2'147'483'000, 10, 2'000, 40}, VideoDecoder::Part{-2'147'483'000, 10, 2'000, 40}}) {
    WinBitmap shown(nullptr, 32, 16, 24);
    std::fill_n(shown.ScanLine(0), 32 * 3, std::uint8_t{7});
    EXPECT_FALSE(decoder.CopyPicturePart(shown, part)) << part.left << "," << part.top << " " << part.width;
    EXPECT_EQ(shown.ScanLine(0)[0], 7) << "nothing written";
  }
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, PictureCodecs, ::testing::Values(Codec::kH264, Codec::kH265, Codec::kMjpeg),
                         [](const auto& info) { return std::string(CodecName(info.param)); });

}  // namespace
}  // namespace kd::media
