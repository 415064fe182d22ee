/*
 * Makes coded test streams in which a flat colour carries each picture's number, and reads that
 * number back from a decoded picture. EncodeNumbered paints and encodes the pictures and pairs
 * each coded frame with its times; the minute writers then store a run of those frames as an image
 * file and its descriptor. After the code under test has decoded a frame, NumberOf turns the
 * centre pixel back into the number. Painting and reading share the base and step constants, so
 * both directions must change together.
 */
#include "client/archive/tests/stream_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "adapters/media/stream_encoder.h"
#include "client/archive/tests/minute_fixture.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/stream_minute.h"

namespace kd::testing {

namespace {

constexpr int kNumberedStep = 14;
constexpr int kNumberedBase = 16;
constexpr double kNumberedMsOfDay = 86'400'000.0;

// Blue says the number's low four bits, green its high ones, 14 levels apart: far more than a coder's error on a flat
// picture.
void NumberedColour(int number, std::uint8_t& blue, std::uint8_t& green) {
  // Picture 45 is 2 * 16 + 13, so blue is 16 + 13 * 14 = 198 and green 16 + 2 * 14 = 44. The
  // highest level is 226, which fits a byte. Numbers repeat from 256 on: picture 256 looks like
  // picture 0.
  blue = static_cast<std::uint8_t>(kNumberedBase + (number % 16) * kNumberedStep);
  green = static_cast<std::uint8_t>(kNumberedBase + (number / 16 % 16) * kNumberedStep);
}

std::optional<int> NumberedOfColour(int blue, int green) {
  const auto level = [](int value) -> std::optional<int> {
    const double at = static_cast<double>(value - kNumberedBase) / kNumberedStep;
    const long nearest = std::lround(at);
    // A level may be off by 0.4 of a step, about 5 values: blue 203 still reads as 13, while 204
    // lies too near the middle between two levels and gives nothing.
    if (nearest < 0 || nearest > 15 || std::abs(at - static_cast<double>(nearest)) > 0.4) return std::nullopt;
    return static_cast<int>(nearest);
  };
  const std::optional<int> low = level(blue);
  const std::optional<int> high = level(green);
  if (!low || !high) return std::nullopt;
  return *high * 16 + *low;
}

}  // namespace

NumberedStream EncodeNumbered(media::Codec codec, int count, int key_interval, const DateTime& start, int step_ms,
                              int width, int height, int b_frames) {
  media::StreamEncoder::Options options;
  options.codec = codec;
  options.width = width;
  options.height = height;
  options.key_interval = key_interval;
  options.max_b_frames = b_frames;
  media::StreamEncoder encoder(options);
  std::vector<media::Frame> frames;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int n = 0; n < count; ++n) {
    std::uint8_t blue = 0, green = 0;
    NumberedColour(n, blue, green);
    for (std::size_t p = 0; p < rgb.size(); p += 3) {
      rgb[p] = 90;
      rgb[p + 1] = green;
      rgb[p + 2] = blue;
    }
    encoder.Put(rgb, frames);
  }
  // The encoder may hold pictures back, so the last ones reach `frames` only here.
  encoder.Finish(frames);
  NumberedStream stream;
  for (media::Frame& coded : frames) {
    NumberedFrame frame;
    frame.number = static_cast<int>(coded.pts);
    // Picture n is shown at start + n steps; a frame that B-frames follow is decoded before (earlier than start
    // for a stream's first frames: give a later start).
    frame.time = DateTime(start.Value() + static_cast<double>(coded.dts * step_ms) / kNumberedMsOfDay);
    // The two times add up to the picture's own: with 200 ms steps, pts 3 and dts 1 give a time
    // 200 ms after start and a delay of 400, so it is shown at 600 ms. The delay must fit 16 bits.
    frame.presentation = static_cast<std::uint16_t>((coded.pts - coded.dts) * step_ms);
    frame.frame = std::move(coded);
    stream.frames.push_back(std::move(frame));
  }
  stream.format = encoder.Format();
  return stream;
}

std::optional<int> NumberOf(const StreamPicture& picture) {
  if (picture.width < 1 || picture.height < 1) return std::nullopt;
  // Rows are packed without padding: in a 96 x 64 picture the centre is (32 * 96 + 48) * 3 = 9360.
  const std::size_t at =
      (static_cast<std::size_t>(picture.height / 2) * static_cast<std::size_t>(picture.width) + picture.width / 2) * 3;
  return NumberedOfColour(picture.bgr[at], picture.bgr[at + 1]);
}

std::optional<int> NumberOf(const GBBitmap& picture) {
  const std::uint8_t* pixel = picture.ScanLine(picture.Height() / 2) + 3 * (picture.Width() / 2);
  return NumberedOfColour(pixel[0], pixel[1]);
}

std::optional<int> NumberOfJpeg(std::span<const std::uint8_t> jpeg) {
  WinBitmap picture;
  if (!DecodeTestJpeg(jpeg, picture)) return std::nullopt;
  return NumberOf(picture);
}

void WriteStreamMinute(ArchiveTestRoot& root, int camera, const tm& minute, const NumberedStream& stream) {
  WriteStreamMinuteAt(root.MinuteFolder(camera, minute), minute, stream);
}

void WriteStreamMinuteAt(const std::filesystem::path& folder, const tm& minute, const NumberedStream& stream) {
  const double start = TmToDateTimeMinute(minute).Value();
  const double end = start + 60'000 / kNumberedMsOfDay;
  StreamDescriptor descriptor;
  StreamStretch stretch;
  stretch.codec = stream.format.codec == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264;
  stretch.width = static_cast<std::uint16_t>(stream.format.width);
  stretch.height = static_cast<std::uint16_t>(stream.format.height);
  stretch.parameter_sets = stream.format.parameter_sets;
  descriptor.stretches.push_back(stretch);
  std::vector<std::uint8_t> image;
  bool begun = false;
  for (const NumberedFrame& f : stream.frames) {
    // Times are fractions of a day in a double, so the difference is rounded; cutting it off could
    // turn 1500 ms into 1499.
    const long ms = std::lround((f.time.Value() - start) * kNumberedMsOfDay);
    if (ms < 0) continue;
    // Frames before the first key frame belong to the previous minute's tail and could not be
    // decoded from this one.
    if (!begun && !f.frame.key) continue;
    // Past the minute's end only until the next key frame, which begins the next minute.
    if (f.time.Value() >= end - 0.5 / kNumberedMsOfDay && f.frame.key) break;
    begun = true;
    StreamDescriptor::Record record;
    record.ms = static_cast<std::uint32_t>(ms);
    // Taken before the bytes are appended, so it is where this frame begins in img.dat.
    record.offset = static_cast<std::uint32_t>(image.size());
    record.size = static_cast<std::uint32_t>(f.frame.bytes.size());
    record.flags = f.frame.key ? StreamDescriptor::kKeyFlag : 0;
    record.presentation = f.presentation;
    descriptor.header_flags |= record.flags;
    descriptor.records.push_back(record);
    image.insert(image.end(), f.frame.bytes.begin(), f.frame.bytes.end());
  }
  // A failure returns from this function alone, before anything is written; the calling test runs
  // on.
  ASSERT_FALSE(descriptor.records.empty());
  std::filesystem::create_directories(folder);
  WriteFile(folder / "img.dat", image);
  WriteFile(folder / std::string(kStreamDescriptorFileName), descriptor.Build());
}

}  // namespace kd::testing
