#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/rtp_packetizer.h"
#include "adapters/media/rtsp_session.h"
#include "adapters/media/stream_encoder.h"
#include "adapters/media/video_decoder.h"
#include "foundation/sanitizers.h"
#include "foundation/win_bitmap.h"
#include "platform/fd/unique_fd.h"

#if KD_ADDRESS_SANITIZER
// libx265 keeps buffers of every encoder it opened until the process ends: its own, not this tree's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace kd::media {
namespace {

// A picture that changes with n, so that the encoder has work to do.
std::vector<std::uint8_t> Picture(int width, int height, int n) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(x + n * 3);
      p[1] = static_cast<std::uint8_t>(y * 2);
      p[2] = static_cast<std::uint8_t>((x ^ y) + n);
    }
  return rgb;
}

class Codecs : public testing::TestWithParam<Codec> {};

TEST_P(Codecs, EncodedKeyFramesComeAtTheIntervalAndDecode) {
  StreamEncoder::Options options;
  options.codec = GetParam();
  options.width = 96;
  options.height = 64;
  options.key_interval = 4;
  StreamEncoder encoder(options);
  std::vector<Frame> frames;
  for (int n = 0; n < 9; ++n) frames.push_back(encoder.Encode(Picture(96, 64, n)));
  // Every JPEG stands alone.
  for (int n = 0; n < 9; ++n)
    EXPECT_EQ(frames[static_cast<std::size_t>(n)].key, GetParam() == Codec::kMjpeg || n % 4 == 0) << n;
  EXPECT_EQ(encoder.Format().parameter_sets.empty(), GetParam() == Codec::kMjpeg);
  VideoDecoder decoder(encoder.Format());
  int pictures = 0;
  for (const Frame& frame : frames) pictures += decoder.Decode(frame);
  EXPECT_EQ(pictures, 9);
  EXPECT_EQ(decoder.Width(), 96);
  EXPECT_EQ(decoder.Height(), 64);
}

TEST_P(Codecs, PacketsKeepToTheSizeAndTheSdpNamesTheCodec) {
  StreamEncoder::Options options;
  options.codec = GetParam();
  options.width = 320;
  options.height = 240;
  StreamEncoder encoder(options);
  Frame key = encoder.Encode(Picture(320, 240, 0));
  std::vector<std::vector<std::uint8_t>> packets;
  RtpPacketizer packetizer(encoder.Format(), 500, [&](std::span<const std::uint8_t> packet, bool rtcp) {
    if (!rtcp) packets.emplace_back(packet.begin(), packet.end());
  });
  const std::string sdp = packetizer.Sdp();
  const char* names[] = {"H264/90000", "H265/90000", "a=control:streamid=0"};
  EXPECT_NE(sdp.find(GetParam() == Codec::kH265   ? names[1]
                     : GetParam() == Codec::kH264 ? names[0]
                                                  : "m=video"),
            std::string::npos)
      << sdp;
  EXPECT_NE(sdp.find(names[2]), std::string::npos) << sdp;
  packetizer.Send(key, 1000);
  packetizer.Send(encoder.Encode(Picture(320, 240, 1)), 1000 - 3600);  // back in time
  ASSERT_GT(packets.size(), 2u);
  std::uint32_t first = 0, last = 0;
  for (const auto& packet : packets) {
    EXPECT_LE(packet.size(), 500u);
    ASSERT_GE(packet.size(), 12u);
    EXPECT_EQ(packet[0] >> 6, 2) << "RTP version 2";
    std::uint32_t time = static_cast<std::uint32_t>(packet[4]) << 24 | packet[5] << 16 | packet[6] << 8 | packet[7];
    if (&packet == &packets.front()) first = time;
    last = time;
  }
  EXPECT_EQ(static_cast<std::int32_t>(last - first), -3600) << "the caller's times, even backwards";
}

// A picture red above and blue below comes out the right way up in the system's bottom-up BGR bitmap, at
// the decoded size and at a quarter of it; a second picture replaces the first.
TEST_P(Codecs, PictureCopiesIntoABitmapTheRightWayUpAtAnySize) {
  StreamEncoder::Options options;
  options.codec = GetParam();
  options.width = 128;
  options.height = 96;
  options.key_interval = 2;
  StreamEncoder encoder(options);
  auto halves = [](std::uint8_t top_r, std::uint8_t bottom_b) {
    std::vector<std::uint8_t> rgb(128u * 96u * 3u, 0);
    for (std::size_t y = 0; y < 96; ++y)
      for (std::size_t x = 0; x < 128; ++x) rgb[(y * 128 + x) * 3 + (y < 48 ? 0 : 2)] = y < 48 ? top_r : bottom_b;
    return rgb;
  };
  VideoDecoder decoder(encoder.Format());
  WinBitmap before(nullptr, 16, 16, 24);
  EXPECT_THROW(decoder.CopyPicture(before), MediaError);
  ASSERT_EQ(decoder.Decode(encoder.Encode(halves(230, 20))), 1);
  for (int divisor : {1, 4}) {
    WinBitmap picture(nullptr, 128 / divisor, 96 / divisor, 8);
    decoder.CopyPicture(picture);
    ASSERT_EQ(picture.BitsPerPixel(), 24);
    const std::uint8_t* top = picture.ScanLine(2) + 3 * (picture.Width() / 2);  // B, G, R
    const std::uint8_t* bottom = picture.ScanLine(picture.Height() - 3) + 3 * (picture.Width() / 2);
    EXPECT_GT(top[2], 180) << divisor;
    EXPECT_LT(top[0], 60) << divisor;
    EXPECT_LT(bottom[2], 60) << divisor;
    EXPECT_LT(bottom[0], 60) << divisor;
  }
  ASSERT_EQ(decoder.Decode(encoder.Encode(halves(20, 230))), 1);
  WinBitmap second(nullptr, 64, 48, 24);
  decoder.CopyPicture(second);
  EXPECT_LT(second.ScanLine(1)[3 * 32 + 2], 60);
  EXPECT_GT(second.ScanLine(46)[3 * 32 + 0], 180);
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, Codecs, testing::Values(Codec::kH264, Codec::kH265, Codec::kMjpeg),
                         [](const auto& info) { return std::string(CodecName(info.param)); });

class BFrameCodecs : public testing::TestWithParam<Codec> {};

// A main-profile camera's stream: frames in decoding order, presentation times that go back and forth, every
// group closed so that each key frame decodes what follows it alone, and the pictures out in presentation order.
TEST_P(BFrameCodecs, FramesComeInDecodingOrderAndPicturesInPresentationOrder) {
  StreamEncoder::Options options;
  options.codec = GetParam();
  options.width = 96;
  options.height = 64;
  options.key_interval = 12;
  options.max_b_frames = 2;
  StreamEncoder encoder(options);
  EXPECT_THROW(encoder.Encode(Picture(96, 64, 0)), MediaError) << "one frame a picture cannot be promised";
  std::vector<Frame> frames;
  for (int n = 0; n < 36; ++n) encoder.Put(Picture(96, 64, n), frames);
  encoder.Finish(frames);
  ASSERT_EQ(frames.size(), 36u);
  int back = 0;
  std::vector<std::int64_t> presented;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& frame = frames[i];
    EXPECT_EQ(frame.key, i % 12 == 0) << i;
    EXPECT_LE(frame.dts, frame.pts) << i;
    if (i > 0) {
      EXPECT_GT(frame.dts, frames[i - 1].dts) << i;
      back += frame.pts < frames[i - 1].pts ? 1 : 0;
    }
    presented.push_back(frame.pts);
  }
  EXPECT_GE(back, 6) << "B-frames come after the frame they precede";
  std::sort(presented.begin(), presented.end());
  for (std::size_t i = 0; i < presented.size(); ++i) EXPECT_EQ(presented[i], static_cast<std::int64_t>(i));
  // Each group decodes alone from its key frame, its pictures in presentation order.
  for (std::size_t group = 0; group < 3; ++group) {
    VideoDecoder decoder(encoder.Format());
    std::vector<std::int64_t> shown;
    for (std::size_t i = group * 12; i < group * 12 + 12; ++i) {
      if (decoder.Decode(frames[i]) > 0) shown.push_back(decoder.PictureTime());
      if (i == group * 12) {
        EXPECT_GE(decoder.ReorderDepth(), 1) << "the parameter sets say how deep";
      }
    }
    EXPECT_GE(shown.size(), 12u - static_cast<std::size_t>(decoder.ReorderDepth()));
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(shown.front(), static_cast<std::int64_t>(group * 12));
  }
}

INSTANTIATE_TEST_SUITE_P(MainProfile, BFrameCodecs, testing::Values(Codec::kH264, Codec::kH265),
                         [](const auto& info) { return std::string(CodecName(info.param)); });

TEST(BFrames, AreRefusedForMjpegAndPastFour) {
  StreamEncoder::Options options;
  options.codec = Codec::kMjpeg;
  options.max_b_frames = 1;
  EXPECT_THROW(StreamEncoder{options}, MediaError);
  options.codec = Codec::kH264;
  options.max_b_frames = 5;
  EXPECT_THROW(StreamEncoder{options}, MediaError);
}

TEST(RtspSession, RefusesAnAddressThatIsNotRtspAndSaysNoAnswerAsATimeout) {
  RtspSession::Options options;
  options.url = "http://127.0.0.1/";
  EXPECT_THROW(RtspSession{options}, MediaError);
  // A port where nothing listens: refused at once, said as a failure (not a hang).
  options.url = "rtsp://127.0.0.1:1/main";
  options.timeout = std::chrono::milliseconds(1000);
  EXPECT_THROW(RtspSession{options}, MediaError);
}

// The owner's stop flag ends an open that a server which takes the connection and never answers holds,
// long before the session's own deadline.
TEST(RtspSession, TheOwnersStopEndsAnOpenThatNoAnswerComesTo) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(listener.get(), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);  // the kernel takes the connection; nobody answers it
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  std::atomic<bool> stop{false};
  RtspSession::Options options;
  options.url = "rtsp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/main";
  options.timeout = std::chrono::seconds(60);
  options.stop = &stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  try {
    RtspSession session(options);
    ADD_FAILURE() << "the session opened";
  } catch (const MediaError& e) {
    EXPECT_EQ(e.What(), Failure::kTimeout) << e.what();
  }
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the deadline, not the stop";
}

TEST(ParameterSets, AreFoundAmongTheUnitsOfAnAccessUnit) {
  const std::vector<std::uint8_t> unit = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 9, 9};
  EXPECT_EQ(ParameterSetsOf(Codec::kH264, unit),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}));
  EXPECT_TRUE(ParameterSetsOf(Codec::kMjpeg, unit).empty());
}

// Where start codes sit at the edges, overlap, or are cut short: the units found, each without its start code
// and without the zero that leads a 4-byte one.
TEST(NalUnits, AreSplitAtEveryStartCode) {
  using Bytes = std::vector<std::uint8_t>;
  const struct {
    const char* name;
    Bytes unit;
    std::vector<Bytes> units;
  } cases[] = {
      {"empty", {}, {}},
      {"no start code", {1, 2, 3, 1, 0, 1}, {}},
      {"a start code alone", {0, 0, 1}, {}},
      {"a cut start code", {0, 0}, {}},
      {"a 1 in the first two bytes", {1, 0, 0, 1, 5}, {{5}}},
      {"three bytes", {0, 0, 1, 0x65, 7}, {{0x65, 7}}},
      {"four bytes, then three", {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68}, {{0x67, 1}, {0x68}}},
      {"back to back", {0, 0, 1, 0, 0, 1, 9}, {{9}}},
      {"a start code's 1 followed by 1s", {0, 0, 1, 1, 1, 0, 0, 1, 2}, {{1, 1}, {2}}},
      {"trailing zeros dropped", {0, 0, 1, 4, 0, 0}, {{4}}},
      {"a start code at the very end", {0, 0, 1, 4, 0, 0, 1}, {{4}}},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> found;
    for (const std::span<const std::uint8_t> nal : NalUnitsOf(c.unit)) found.emplace_back(nal.begin(), nal.end());
    EXPECT_EQ(found, c.units) << c.name;
  }
}

// A piece of a picture that a parser cut at parameter sets repeated before each slice: its first slice is not
// the picture's first (H.264 first_mb_in_slice > 0, H.265 first_slice_segment_in_pic_flag 0).
TEST(ContinuesPicture, IsTheFirstSlicesOwnMark) {
  using Bytes = std::vector<std::uint8_t>;
  const struct {
    const char* name;
    Codec codec;
    Bytes unit;
    bool continues;
  } cases[] = {
      {"h264 first slice of an IDR picture", Codec::kH264, {0, 0, 0, 1, 0x65, 0x88, 1}, false},
      {"h264 later slice after SPS and PPS",
       Codec::kH264,
       {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 0x40},
       true},
      {"h264 later slice of a P picture", Codec::kH264, {0, 0, 1, 0x41, 0x7F}, true},
      {"h264 access unit delimiter, then the first slice",
       Codec::kH264,
       {0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x41, 0x9A},
       false},
      {"h264 parameter sets alone", Codec::kH264, {0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2}, false},
      {"h264 slice without its header", Codec::kH264, {0, 0, 1, 0x65}, false},
      {"h265 first slice segment (IDR)", Codec::kH265, {0, 0, 0, 1, 0x26, 0x01, 0xAF}, false},
      {"h265 later slice segment after VPS", Codec::kH265, {0, 0, 1, 0x40, 0x01, 1, 0, 0, 1, 0x26, 0x01, 0x2F}, true},
      {"h265 trailing picture, later segment", Codec::kH265, {0, 0, 1, 0x02, 0x01, 0x10}, true},
      {"mjpeg", Codec::kMjpeg, {0, 0, 1, 0x41, 0x00}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ContinuesPicture(c.codec, c.unit), c.continues) << c.name;
}

}  // namespace
}  // namespace kd::media
