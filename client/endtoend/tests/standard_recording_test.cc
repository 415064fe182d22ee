// Standard cameras beside a maker's one on the real client: the emulator's RTSP cameras, H.264 and H.265, each
// over TCP and over UDP, and with B-frames, all with Digest, recorded at once for a minute as they send
// their streams, each shown on its tile. The client is started again on the same archive and records on; its
// console's player then plays the minutes recorded before, each camera's tile a changing picture. Once it has
// shut down, every frame the archive describes decodes, from the archive alone, in increasing time. The B-frames
// camera (frames in decoding order, RTP times going back at each B-frame) is recorded in decoding order, those
// times never taken for a clock going back, its pictures coming out at the presentation times recorded, the
// session's first group among them (over UDP its key frame comes without a time), and its first minute's first
// groups' clip shows every frame in presentation order a frame interval apart.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/mp4_writer.h"
#include "adapters/media/tests/encoded_stream.h"
#include "adapters/media/video_decoder.h"
#include "camsim/standard_camera.h"
#include "client/archive/archive_player.h"
#include "client/archive/gui/t_form_archive.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/win_bitmap.h"
#include "platform/fd/unique_fd.h"
#include "settings/archive_index/stream_format.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::InProcessClient;
using testing::Pump;
using testing::PumpUntil;
using testing::StreamMinutesOf;

constexpr int kFirstStandardNumber = 2;  // after the maker's 430
constexpr int kFps = 25;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
// Recorded by every camera at once before the restart, and after it.
constexpr auto kRecorded = 60s;
constexpr auto kRecordedAfterRestart = 5s;
constexpr IMAGE_SOURCE kLiveSource{1};
constexpr IMAGE_SOURCE kArchiveSource{2};

struct StandardRecordingCase {
  const char* name;
  media::Codec codec;
  bool udp;
  int b_frames = 0;
};

constexpr StandardRecordingCase kStandardRecordingCases[] = {
    {"H.264 over TCP", media::Codec::kH264, false},
    {"H.264 over UDP", media::Codec::kH264, true},
    {"H.265 over TCP", media::Codec::kH265, false},
    {"H.265 over UDP", media::Codec::kH265, true},
    {"H.264 with B-frames over TCP", media::Codec::kH264, false, 2},
    {"H.265 with B-frames over UDP", media::Codec::kH265, true, 2},
};
constexpr int kStandardCameras = static_cast<int>(std::size(kStandardRecordingCases));

int StandardNumberOf(int index) { return kFirstStandardNumber + index; }

// A frame as the archive holds it: its decoding time in milliseconds since the epoch of DateTime.
struct RecordedFrame {
  std::int64_t ms = 0;
  bool key = false;
};

std::int64_t MinuteStartMs(const std::string& key) {
  const auto field = [&](std::size_t at, std::size_t length) { return std::atoi(key.substr(at, length).c_str()); };
  const DateTime start = DateTime::Encode(field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), 0, 0);
  return std::llround(start.Value() * 86'400'000.0);
}

// Every frame the archive describes for the camera, in order, decoded from the archive alone: each minute from its
// first frame, a key frame, with its stretches' parameter sets; each picture of the main stream's size.
// `reanchored`: the camera's times were anchored again (each picture's order is then checked no more).
std::vector<RecordedFrame> DecodeEveryDescribedFrame(const fs::path& root, int camera,
                                                     const StandardRecordingCase& standard, bool reanchored) {
  std::vector<RecordedFrame> recorded;
  const auto minutes = StreamMinutesOf(root, camera);
  EXPECT_FALSE(minutes.empty()) << "no minute of camera " << camera;
  for (const auto& [key, folder] : minutes) {
    SCOPED_TRACE(folder.string());
    StreamMinuteRead minute;
    if (!minute.Open(folder, true)) {
      ADD_FAILURE() << "the minute does not open";
      continue;
    }
    const StreamDescriptor& descriptor = minute.Descriptor();
    if (minute.Count() <= 0) {
      ADD_FAILURE() << "an empty minute";
      continue;
    }
    EXPECT_TRUE(descriptor.records.front().flags & StreamDescriptor::kKeyFlag) << "a minute begins at a key frame";
    const std::int64_t start = MinuteStartMs(key);
    std::unique_ptr<media::VideoDecoder> decoder;
    std::size_t stretch = descriptor.stretches.size();
    int pictures = 0;
    int delayed = 0;
    int silent = 0;  // frames that gave no picture
    std::int64_t last_shown = -1;
    // Each picture comes out in presentation order: its recorded time (decoding time and delay) never goes back.
    const auto take = [&](int made) {
      pictures += made;
      if (made == 0) return;
      EXPECT_EQ(decoder->Width(), kWidth) << "the main stream is recorded, never the sub-stream";
      if (!reanchored) {
        EXPECT_GE(decoder->PictureTime(), last_shown) << "a picture shown before the one before it";
      }
      last_shown = decoder->PictureTime();
    };
    for (int i = 0; i < minute.Count(); ++i) {
      const auto& record = descriptor.records[static_cast<std::size_t>(i)];
      const bool key_frame = (record.flags & StreamDescriptor::kKeyFlag) != 0;
      recorded.push_back({start + record.ms, key_frame});
      delayed += record.presentation > 0 ? 1 : 0;
      if (descriptor.StretchOf(static_cast<std::size_t>(i)) != stretch) {
        if (decoder) take(decoder->Flush());
        stretch = descriptor.StretchOf(static_cast<std::size_t>(i));
        const StreamStretch& made = descriptor.stretches[stretch];
        EXPECT_EQ(made.codec, standard.codec == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264);
        EXPECT_TRUE(key_frame) << "stretch " << stretch << " begins at frame " << i << ", no key frame";
        decoder = std::make_unique<media::VideoDecoder>(MediaFormatOf(made));
        last_shown = -1;
      }
      const std::vector<std::uint8_t> bytes = minute.Read(static_cast<unsigned>(i));
      if (bytes.empty()) {
        ADD_FAILURE() << "frame " << i << " is not in img.dat";
        continue;
      }
      const int pictures_before = pictures;
      try {
        take(decoder->Decode(bytes, key_frame, std::int64_t{record.ms} + record.presentation));
      } catch (const media::MediaError& error) {
        ADD_FAILURE() << "frame " << i << " does not decode: " << error.what();
      }
      if (standard.b_frames == 0 && pictures == pictures_before) {
        ++silent;
        EXPECT_TRUE(standard.udp) << "frame " << i << " gave no picture at once";
      }
    }
    take(decoder->Flush());
    if (standard.udp) {
      // A machine loaded so that it reads its UDP socket too late loses packets: the frames they damaged are
      // recorded as they came, and may give no picture. A few at most.
      EXPECT_LE(silent, std::max(3, minute.Count() / 100)) << "frames without a picture";
      EXPECT_EQ(pictures + silent, minute.Count()) << "every other frame gives its picture";
    } else {
      EXPECT_EQ(pictures, minute.Count()) << "every frame gives its picture";
    }
    if (standard.b_frames > 0) {
      EXPECT_GE(delayed, minute.Count() / 4) << "the frames B-frames follow are recorded with their delay";
    } else {
      EXPECT_EQ(delayed, 0);
    }
  }
  return recorded;
}

// The first two groups of pictures of a minute (where it begins the recording: the session's first, whose key
// frame may have come without a time, and the next) written as the clip export writes them (each frame's
// recorded time and delay), read back by ffprobe: every frame decodes, the first (a key frame) is shown first and
// each after it a frame interval later. The recording's last group is left out: the client's stop may cut it
// (a minute that holds fewer groups must be followed by another, `followed`, so that its last is whole).
void ExpectFirstGroupsClipInPresentationOrder(const fs::path& folder, bool followed, const fs::path& clip) {
  SCOPED_TRACE("the clip of " + folder.string());
  StreamMinuteRead minute;
  ASSERT_TRUE(minute.Open(folder, true));
  const StreamDescriptor& descriptor = minute.Descriptor();
  {
    const UniqueFd file(::open(clip.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_GE(file.get(), 0);
    media::Mp4Writer writer(file.get(), MediaFormatOf(descriptor.stretches[descriptor.StretchOf(0)]));
    int keys = 0;
    for (std::size_t i = 0; i < descriptor.records.size() && descriptor.StretchOf(i) == descriptor.StretchOf(0); ++i) {
      const auto& record = descriptor.records[i];
      keys += (record.flags & StreamDescriptor::kKeyFlag) != 0 ? 1 : 0;
      if (keys > 2) break;
      writer.Add(minute.Read(static_cast<unsigned>(i)), (record.flags & StreamDescriptor::kKeyFlag) != 0, record.ms,
                 record.presentation);
    }
    writer.Finish();
    ASSERT_TRUE(keys > 2 || followed) << "the only minute holds fewer than three groups";
  }
  const media::testing::Mp4Probe probe = media::testing::ProbeMp4(clip);
  fs::remove(clip);
  EXPECT_EQ(probe.errors, "");
  ASSERT_GT(probe.packets.size(), 2u);
  EXPECT_EQ(probe.frames, static_cast<long>(probe.packets.size())) << "every frame decodes";
  std::vector<double> shown;
  for (const auto& packet : probe.packets) shown.push_back(packet.time);
  EXPECT_EQ(*std::min_element(shown.begin(), shown.end()), shown.front()) << "the key frame shown first";
  EXPECT_FALSE(std::is_sorted(shown.begin(), shown.end())) << "B-frames: packets in decoding order";
  std::sort(shown.begin(), shown.end());
  for (std::size_t i = 1; i < shown.size(); ++i) {
    EXPECT_NEAR(shown[i] - shown[i - 1], 1.0 / kFps, 0.0021) << "frame " << i << " in presentation order";
  }
}

// What a tile shows: the frame's time, and a sum over its picture's pixels that tells one picture from another.
struct ShownPicture {
  double time = 0;
  std::uint64_t sum = 0;
  int width = 0;
};

std::optional<ShownPicture> ShownOn(TGImgFrm& core, IMAGE_SOURCE source, int camera) {
  const LCommonInfo* shown = core.Stored(source, camera);
  if (shown == nullptr || shown->bitmap.IsEmpty()) return std::nullopt;
  const GBBitmap& picture = *shown->bitmap.GetBitmap();
  ShownPicture seen{shown->time.Value(), 0, picture.Width()};
  const int row_bytes = picture.Width() * picture.BitsPerPixel() / 8;
  for (int y = 0; y < picture.Height(); y += 3) {
    const std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < row_bytes; x += 7) seen.sum = seen.sum * 31 + row[x];
  }
  return seen;
}

TEST(StandardRecordingTest, RecordsTheStreamAsSentAndEveryDescribedFrameDecodes) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  std::vector<std::unique_ptr<camsim::StandardCamera>> cameras;
  std::string sections;
  for (int index = 0; index < kStandardCameras; ++index) {
    const StandardRecordingCase& standard = kStandardRecordingCases[index];
    camsim::StandardCameraConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    config.codec = standard.codec;
    config.width = kWidth;
    config.height = kHeight;
    config.fps = kFps;
    config.key_interval = kFps;
    config.sub_width = 320;
    config.sub_height = 180;
    config.auth = camsim::RtspAuthScheme::kDigest;
    config.user = "viewer";
    config.password = "pa:ss@w0rd";
    config.b_frames = standard.b_frames;
    cameras.push_back(std::make_unique<camsim::StandardCamera>(config, index + 1, 0));
    cameras.back()->Start();
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(cameras.back()->Port());
    sections += "[camera" + std::to_string(StandardNumberOf(index)) + "]\r\nurl=" + url +
                "/main\r\nsubstream_url=" + url + "/sub\r\nuser=viewer\r\npassword=pa:ss@w0rd\r\n" +
                (standard.udp ? "transport=udp\r\n" : "");
  }
  InProcessClient client({{"430", 5}}, sections, "save_enabled=0\r\n", kStandardCameras);
  // "camera N (rtsp://HOST:PORT/main", as the log names a camera's main stream.
  const auto main_stream_of = [&](int index) {
    return "camera " + std::to_string(StandardNumberOf(index)) +
           " (rtsp://127.0.0.1:" + std::to_string(cameras[static_cast<std::size_t>(index)]->Port()) + "/main";
  };
  // Every standard camera's tile shows its live stream, and the picture moves on.
  const auto every_tile_moves = [&](TGImgFrm& core) {
    for (int index = 0; index < kStandardCameras; ++index) {
      SCOPED_TRACE(kStandardRecordingCases[index].name);
      const int camera = StandardNumberOf(index);
      ASSERT_TRUE(PumpUntil([&] { return ShownOn(core, kLiveSource, camera).has_value(); }, 60s))
          << "the standard camera never showed on its tile\n"
          << client.ClientLog();
      const double first = ShownOn(core, kLiveSource, camera)->time;
      ASSERT_TRUE(PumpUntil(
          [&] {
            const auto shown = ShownOn(core, kLiveSource, camera);
            return shown && shown->time != first;
          },
          20s))
          << "its tile stands still";
    }
  };

  client.Run([&](GImgFrmWindow& window) {
    every_tile_moves(window.Core());
    if (HasFatalFailure()) return;
    Pump(std::chrono::duration_cast<std::chrono::milliseconds>(kRecorded));
  });
  if (HasFailure()) return;
  // What the archive held at the first shut-down, per camera: its frames and the last one's time.
  std::vector<std::size_t> before_restart;
  for (int index = 0; index < kStandardCameras; ++index) {
    std::size_t count = 0;
    for (const auto& [key, folder] : StreamMinutesOf(client.Root().Folder(), StandardNumberOf(index))) {
      StreamMinuteRead minute;
      if (minute.Open(folder, true)) count += static_cast<std::size_t>(minute.Count());
    }
    before_restart.push_back(count);
  }

  // Started again on the same archive: it records on, and its player plays the minutes recorded before.
  const DateTime restarted = DateTime::Now();
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    every_tile_moves(core);
    if (HasFatalFailure()) return;
    Pump(std::chrono::duration_cast<std::chrono::milliseconds>(kRecordedAfterRestart));

    window.Frame().Command("ToolButton14")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return FormArchive != nullptr && FormArchive->isVisible(); }))
        << "the player did not open";
    ArchivePlayer& player = FormArchive->Player();
    ASSERT_TRUE(PumpUntil([&] { return core.Source(StandardNumberOf(0)).Get() == kArchiveSource; }))
        << "the tiles did not turn to the archive";
    // From the range's start, the first minute recorded, at a paced speed (96 ms a frame).
    player.ArchViewSpeedBarRelease(7);
    Pump(200ms);
    player.TransportClick(0);  // to the start
    Pump(500ms);
    player.TransportClick(6);  // play forward
    // Each tile's pictures as they change: a few different pictures, times moving on, of the main stream's size.
    std::map<int, std::vector<ShownPicture>> played;
    const auto enough = [&] {
      for (int index = 0; index < kStandardCameras; ++index) {
        const int camera = StandardNumberOf(index);
        const auto shown = ShownOn(core, kArchiveSource, camera);
        std::vector<ShownPicture>& seen = played[camera];
        if (shown && (seen.empty() || seen.back().sum != shown->sum)) seen.push_back(*shown);
      }
      for (const auto& [camera, seen] : played) {
        if (seen.size() < 6) return false;
      }
      return played.size() == static_cast<std::size_t>(kStandardCameras);
    };
    EXPECT_TRUE(PumpUntil(enough, 60s)) << "a standard camera's tile did not play a changing picture";
    for (int index = 0; index < kStandardCameras; ++index) {
      SCOPED_TRACE(kStandardRecordingCases[index].name);
      const std::vector<ShownPicture>& seen = played[StandardNumberOf(index)];
      std::set<std::uint64_t> different;
      for (std::size_t i = 0; i < seen.size(); ++i) {
        different.insert(seen[i].sum);
        // The player may decode at a half or a quarter of the size.
        EXPECT_TRUE(seen[i].width > 0 && kWidth % seen[i].width == 0) << "a picture " << seen[i].width << " wide";
        if (i > 0) {
          EXPECT_GT(seen[i].time, seen[i - 1].time) << "played forward";
        }
      }
      EXPECT_GE(different.size(), 6u) << "the picture changes";
      if (!seen.empty()) {
        EXPECT_LT(seen.back().time, restarted.Value()) << "pictures of the minutes recorded before the restart";
      }
    }
  });
  for (const auto& camera : cameras) camera->Stop();
  if (HasFailure()) return;
  EXPECT_EQ(client.ClientLog().find("pa:ss@w0rd"), std::string::npos) << "the password reached the log";
  // B-frames' times going back a frame or two are no clock going back. A machine starved for seconds (two
  // loaded cores) delays the emulated cameras' frames or their reading past a second: those times are anchored
  // again, as they must be, and said as a jump or a drift.
  EXPECT_EQ(client.ClientLog().find("went back"), std::string::npos) << client.ClientLog();

  // The archive alone, after the restart: every frame decodes, times increase across minutes and the restart, a
  // minute of each camera before it, and its recording went on after it.
  for (int index = 0; index < kStandardCameras; ++index) {
    const StandardRecordingCase& standard = kStandardRecordingCases[index];
    SCOPED_TRACE(standard.name);
    const std::vector<RecordedFrame> frames = DecodeEveryDescribedFrame(
        client.Root().Folder(), StandardNumberOf(index), standard,
        client.ClientLog().find(main_stream_of(index) + "): its stream's times") != std::string::npos);
    ASSERT_GE(frames.size(), before_restart[static_cast<std::size_t>(index)]);
    for (std::size_t i = 1; i < frames.size(); ++i) {
      EXPECT_GE(frames[i].ms, frames[i - 1].ms) << "frame " << i << " goes back in time";
    }
    const std::size_t first_run = before_restart[static_cast<std::size_t>(index)];
    ASSERT_GT(first_run, 0u) << client.ClientLog();
    // A loaded machine may lose the session's first seconds; never most of the minute.
    const auto recorded_seconds = std::chrono::duration_cast<std::chrono::seconds>(kRecorded).count();
    EXPECT_GE(first_run, static_cast<std::size_t>(recorded_seconds * kFps / 2)) << client.ClientLog();
    EXPECT_GE(frames[first_run - 1].ms - frames.front().ms, (recorded_seconds - 5) * 1000)
        << "a minute recorded before the restart";
    ASSERT_GT(frames.size(), first_run) << "nothing recorded after the restart\n" << client.ClientLog();
    EXPECT_TRUE(frames[first_run].key) << "the recording after the restart goes on from a key frame";
    if (standard.b_frames > 0) {
      const auto minutes = StreamMinutesOf(client.Root().Folder(), StandardNumberOf(index));
      ExpectFirstGroupsClipInPresentationOrder(minutes.begin()->second, minutes.size() > 1,
                                               client.Root().Folder() / "first-groups.mp4");
    }
  }
}

}  // namespace
}  // namespace kd
