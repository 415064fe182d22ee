/*
 * Feeds JPEG frames through a ThreadDecompress and checks what reaches the display and analysis
 * queues, mostly against a reference decode of the same bytes. Most tests use Started, which
 * applies settings, builds the decoder, has its mailbox handle the events and then runs one Step
 * per queued frame on the test's own thread. One test activates the decoder instead and lets a
 * second thread take the pictures as they are shown. The case tables pin down which scale, mode
 * and reduction a frame gets and which smaller JPEG copies go to analysis; the last test shows
 * what a corrupt or too wide picture leaves behind.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/decoding/tests/decoder_rig.h"
#include "client/decoding/thread_decompress.h"
#include "platform/imcodec/tests/jpeg_test_pictures.h"

namespace kd::testing {
namespace {

using RigSetup = std::function<void(DecoderRig&)>;
using Parameters = std::vector<std::pair<std::string, std::string>>;

// The picture equals what the library makes of the same bytes at that scale and mode, row for row.
void ExpectReference(const WinBitmap& bitmap, std::span<const std::uint8_t> jpeg, int scale, bool fast) {
  // An ASSERT that fails in this helper ends the helper alone, and the calling test runs on to its
  // next check.
  const jpeg_test::Decoded reference = jpeg_test::ReferenceDecode(jpeg, scale, fast);
  ASSERT_EQ(bitmap.Width(), reference.width);
  ASSERT_EQ(bitmap.Height(), reference.height);
  // Three components ask for 24 bits a pixel, one component for 8.
  ASSERT_EQ(bitmap.BitsPerPixel(), reference.components * 8);
  // The byte count uses the stored row width with its padding, so the buffers must agree on
  // padding too. The size check has to pass before memcmp, which reads that many bytes from both
  // sides.
  const std::size_t bytes = static_cast<std::size_t>(bitmap.Record().width_bytes) * bitmap.Height();
  ASSERT_EQ(reference.bytes.size(), bytes);
  EXPECT_EQ(std::memcmp(bitmap.Record().bits, reference.bytes.data(), bytes), 0);
}

// The rig in the grid, active, with the events given handled.
struct Started {
  // The order matters: setup runs before the decoder is made, so that settings read at
  // construction are already there. The two standing events go in ahead of the case's own, which
  // lets a case replace the grid with a later show_change.
  explicit Started(int cameras, const std::vector<std::pair<std::string, Parameters>>& events = {},
                   const RigSetup& setup = nullptr)
      : rig(cameras) {
    // A case that passes nullptr gives an empty function, which tests false here; calling it would
    // throw.
    if (setup) setup(rig);
    decoder = rig.MakeDecoder();
    rig.Offer("kdm_idle", {{"value", "0"}});
    rig.Offer("show_change", {{"regime", "all"}});
    for (const auto& [name, parameters] : events) rig.Offer(name, parameters);
    decoder->Mailbox().ProcessEvents();
  }
  // Handles the event at once, so the next Decode already runs under the new state.
  void Offer(const std::string& name, const Parameters& parameters) {
    rig.Offer(name, parameters);
    decoder->Mailbox().ProcessEvents();
  }
  // Queues the frame and runs one step; the camera's display record of it.
  std::vector<LCommonInfo> Decode(const DecoderFrameSpec& spec, std::span<const std::uint8_t> jpeg) {
    // Zoom frames, regime 5, have a queue of their own; other frames go to the queue of their
    // camera.
    if (spec.regime == IMAGE_REGIME{5}) {
      rig.QueueZoom(rig.Frame(spec, jpeg));
    } else {
      rig.Queue(rig.Frame(spec, jpeg));
    }
    decoder->Step();
    // Only the queue of the frame's own camera is drained. An empty result means that the frame
    // was not shown.
    return rig.DrainDisplay(spec.camera);
  }

  // Members are destroyed in reverse order, so the decoder goes first, while the rig's queues and
  // locks that it works on still exist. Keep the rig declared above it.
  DecoderRig rig;
  DecoderRig::Decoder decoder;
};

// Each case states the expected scale and whether the fast mode was used. The mode leaves no mark
// of its own on the record, so it is proved by comparing pixels with a reference decode made in
// that mode.
TEST(ThreadDecompressDecodeTest, ScaleAndModeFollowTheViewAndTheSwitches) {
  const auto& jpeg = SceneJpeg(640, 480);
  const Parameters single1 = {{"regime", "single"}, {"big_cam", "1"}};
  // With this setting the grid cases below expect scale 2 for camera 1, for half and full frames
  // alike; without it the same frames come out at scale 1.
  const RigSetup save_interval0 = [](DecoderRig& r) { r.Settings().SetCameraProperty(1, cmSAVE_INTERVAL, "0"); };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Parameters>> events;
    RigSetup setup;
    DecoderFrameSpec frame;
    int scale;
    bool fast;
  };
  // The full-resolution event names camera 1, so the frame has to come from that camera to be
  // affected.
  DecoderFrameSpec four_sensor{.camera = 1, .regime = IMAGE_REGIME{1}, .model = CAMERA_MODEL{8}};
  // The final number and flag of a case are the scale and the fast mode. At scale 2 the 640 by 480
  // picture must come out as 320 by 240.
  const Case cases[] = {
      {"grid, save_interval 0 and saving on", {}, save_interval0, DecoderFrameSpec{}, 2, true},
      {"grid, save_interval 0, full frame", {}, save_interval0, DecoderFrameSpec{.regime = IMAGE_REGIME{1}}, 2, true},
      {"four-sensor full-resolution camera in the grid",
       {{"kdm_0860_full_res_enabled_on_all_cameras_mode", {{"cam", "1"}, {"enabled", "1"}}}},
       nullptr,
       four_sensor,
       2,
       true},
      {"full frame", {}, nullptr, DecoderFrameSpec{.regime = IMAGE_REGIME{1}}, 1, true},
      {"zoom frame",
       {{"kdm_zoom", {{"enabled", "1"}, {"id", "3"}}}},
       nullptr,
       DecoderFrameSpec{.regime = IMAGE_REGIME{5}, .zoom_id = 3},
       1,
       true},
      {"half frame: the camera's scale", {}, nullptr, DecoderFrameSpec{}, 1, true},
      {"single view: picture quality 1 is the accurate mode",
       {{"show_change", single1}},
       nullptr,
       DecoderFrameSpec{},
       1,
       false},
      {"single view, decompress mode 1",
       {{"show_change", single1}, {"kdm_test_decompress_mode", {{"value", "1"}}}},
       nullptr,
       DecoderFrameSpec{},
       1,
       true},
      {"grid, decompress mode 2",
       {{"kdm_test_decompress_mode", {{"value", "2"}}}},
       nullptr,
       DecoderFrameSpec{},
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig and decoder for each case keep views, switches and settings from leaking into
    // the next one.
    Started s(4, c.events, c.setup);
    const auto shown = s.Decode(c.frame, jpeg);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].bitmap.GetScale(), c.scale);
    ExpectReference(*shown[0].bitmap.GetBitmap(), jpeg, c.scale, c.fast);
  }
}

// A tile that shows less than the picture gets it decoded that much smaller, but only where nothing else
// looks at the picture; the scale the rules give is kept beside the reduction.
TEST(ThreadDecompressDecodeTest, TilesGetSmallerPicturesOnlyWhereNothingElseLooks) {
  const auto& jpeg = SceneJpeg(640, 480);
  const RigSetup save_interval0 = [](DecoderRig& r) { r.Settings().SetCameraProperty(1, cmSAVE_INTERVAL, "0"); };
  // Turns on the save mode of camera 1. Its case also marks the frame for recording, and the two
  // together must hold the picture at full size.
  const RigSetup motion = [](DecoderRig& r) { r.Settings().SetCameraProperty(1, cmSAVE_MODE, "1"); };
  // Builds the event that tells a camera how much smaller its tile can take the picture: value 4
  // asks for a quarter of the width and height.
  const auto told = [](const char* camera, const char* value) {
    return std::pair<std::string, Parameters>{"kdm_tile_reduction", {{"cam", camera}, {"value", value}}};
  };
  // Here scale is the total, with the reduction already multiplied in, and reduction is the tile's
  // share of it.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Parameters>> events;
    RigSetup setup;
    DecoderFrameSpec frame;
    int scale;
    int reduction;
  };
  // The total stops at 8. Told 4 on top of scale 2 gives 2 x 4 = 8 with reduction 4; told 8 would
  // give 16, so the reduction is cut to 4 and the total is again 8. A refused value, such as 3, or
  // a camera outside 1 to 4 leaves both at 1.
  const Case cases[] = {
      {"half frame, told a half", {told("1", "2")}, nullptr, DecoderFrameSpec{}, 2, 2},
      {"recorded full frame at scale 2, told a quarter",
       {told("1", "4")},
       save_interval0,
       DecoderFrameSpec{.regime = IMAGE_REGIME{1}},
       8,
       4},
      {"told an eighth at scale 2: an eighth in all", {told("1", "8")}, save_interval0, DecoderFrameSpec{}, 8, 4},
      {"told, then told 1 again", {told("1", "4"), told("1", "1")}, nullptr, DecoderFrameSpec{}, 1, 1},
      {"another camera told", {told("2", "4")}, nullptr, DecoderFrameSpec{}, 1, 1},
      {"not a power of two", {told("1", "3")}, nullptr, DecoderFrameSpec{}, 1, 1},
      {"no such camera", {told("0", "4"), told("9", "4")}, nullptr, DecoderFrameSpec{}, 1, 1},
      {"a zoom window open",
       {told("1", "4"), {"kdm_zoom", {{"enabled", "1"}, {"id", "2"}}}},
       nullptr,
       DecoderFrameSpec{},
       1,
       1},
      {"single view",
       {told("1", "4"), {"show_change", {{"regime", "single"}, {"big_cam", "1"}}}},
       nullptr,
       DecoderFrameSpec{},
       1,
       1},
      {"motion analysis measures the picture",
       {told("1", "4")},
       motion,
       DecoderFrameSpec{.flags = kFrameForRecording},
       1,
       1},
      {"remote clients' half copy",
       {told("1", "4")},
       nullptr,
       DecoderFrameSpec{.regime = IMAGE_REGIME{1}, .flags = kFrameHalfScale},
       1,
       1},
      {"mode mark", {told("1", "4")}, nullptr, DecoderFrameSpec{.flags = kFrameModeMark}, 1, 1},
      {"model 1", {told("1", "4")}, nullptr, DecoderFrameSpec{.model = CAMERA_MODEL{1}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s(4, c.events, c.setup);
    const auto shown = s.Decode(c.frame, jpeg);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].bitmap.GetScale(), c.scale);
    EXPECT_EQ(shown[0].bitmap.GetReduction(), c.reduction);
    // The single view decodes in picture quality 1, the accurate mode; the grid in the fast one.
    const bool fast = std::string(c.name) != "single view";
    // The reference is decoded at the total scale, so a reduced picture must equal a direct decode
    // at that size and not a full decode shrunk afterwards.
    ExpectReference(*shown[0].bitmap.GetBitmap(), jpeg, c.scale, fast);
  }

  // A zoom window opened on a reduced camera gets the next frame at the rules' size.
  Started s(4, {told("1", "4")});
  // Proves that the reduction is in force before the zoom window opens; otherwise the return to
  // scale 1 below would show nothing.
  EXPECT_EQ(s.Decode(DecoderFrameSpec{.sequence = 1}, jpeg)[0].bitmap.GetScale(), 4);
  s.Offer("kdm_zoom", {{"enabled", "1"}, {"id", "1"}});
  const auto next = s.Decode(DecoderFrameSpec{.sequence = 2}, jpeg);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].bitmap.GetScale(), 1);
  EXPECT_EQ(next[0].bitmap.GetReduction(), 1);
  // The width is checked on the picture itself, since scale and reduction are only what the record
  // says about it.
  EXPECT_EQ(next[0].bitmap.GetBitmap()->Width(), 640);
}

// The camera's scale: 2 for every camera after "all" when the frame processed last was of model 1, 1 after
// "single" for the camera shown.
TEST(ThreadDecompressDecodeTest, ShowChangeSetsTheCamerasScale) {
  const auto& jpeg = SceneJpeg(640, 480);
  Started s(4);
  // The model 1 frame comes from camera 2 while the scale is checked on camera 1, which shows that
  // the effect is not tied to the camera that sent it.
  DecoderFrameSpec model1{.camera = 2, .model = CAMERA_MODEL{1}};
  ASSERT_EQ(s.Decode(model1, jpeg).size(), 1u);
  // The show_change offered by Started came before any frame was processed, so it has to be
  // repeated after the model 1 frame to pick up scale 2.
  s.Offer("show_change", {{"regime", "all"}});
  auto shown = s.Decode(DecoderFrameSpec{.camera = 1}, jpeg);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].bitmap.GetScale(), 2);
  ExpectReference(*shown[0].bitmap.GetBitmap(), jpeg, 2, true);

  // The single view undoes the scale of 2 for camera 1 and also switches to the accurate mode,
  // hence the false below.
  s.Offer("show_change", {{"regime", "single"}, {"big_cam", "1"}});
  shown = s.Decode(DecoderFrameSpec{.camera = 1}, jpeg);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].bitmap.GetScale(), 1);
  ExpectReference(*shown[0].bitmap.GetBitmap(), jpeg, 1, false);
}

TEST(ThreadDecompressDecodeTest, AGreyscaleJpegGivesAnEightBitPicture) {
  const auto pixels = jpeg_test::SyntheticPicture(320, 240, 1, 5);
  // Grey pixels encoded with grey subsampling give a JPEG with one component, for which the
  // reference expects 1 x 8 = 8 bits a pixel.
  const auto jpeg = jpeg_test::EncodeJpeg(pixels, 320, 240, TJPF_GRAY, TJSAMP_GRAY, 80);
  Started s(4);
  const auto shown = s.Decode(DecoderFrameSpec{}, jpeg);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].bitmap.GetBitmap()->BitsPerPixel(), 8);
  ExpectReference(*shown[0].bitmap.GetBitmap(), jpeg, 1, true);
}

// The first luminance quantiser of a JPEG: 16 for the standard table at quality 50.
int FirstQuantiser(std::span<const std::uint8_t> jpeg) {
  // The scan starts behind the two bytes of the start marker. After FF DB come two length bytes
  // and one byte for precision and table number, so the first table value sits at i + 5. The loop
  // bound keeps that read inside the data, and -1 means that no table was found.
  for (std::size_t i = 2; i + 5 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
  }
  return -1;
}

// Copies the stream's contents into a vector of its own, which stays valid after the record and
// its stream are gone.
std::vector<std::uint8_t> Bytes(const KdStream& stream) {
  const GMemoryStream& s = *stream.GetStream()->GetStream();
  const auto* data = reinterpret_cast<const std::uint8_t*>(s.GetBuffer());
  return {data, data + s.GetSize()};
}

// Looks at the analysis queue, where a frame and the smaller JPEG made from it arrive as separate
// records.
TEST(ThreadDecompressDecodeTest, ReducedCopiesForRemoteClients) {
  const auto& full = SceneJpeg(640, 480);
  const auto& half = SceneJpeg(320, 240);
  const RigSetup save_interval0 = [](DecoderRig& r) { r.Settings().SetCameraProperty(1, cmSAVE_INTERVAL, "0"); };
  struct Case {
    const char* name;
    RigSetup setup;
    DecoderFrameSpec frame;
    const std::vector<std::uint8_t>* jpeg;
    int copy_regime;  // 0: no copy
    int width;
    int height;
  };
  // Copy regimes 2 and 4 stand for half and quarter of the full frame. The sizes count from the
  // full frame, whatever scale it was decoded at: a quarter of 640 by 480 is 160 by 120, and a
  // half frame of 320 by 240 needs only a factor of 2 to get there.
  const Case cases[] = {
      {"full + half wanted", nullptr, DecoderFrameSpec{.regime = IMAGE_REGIME{1}, .flags = kFrameHalfScale}, &full, 2,
       320, 240},
      {"full + quarter wanted", nullptr, DecoderFrameSpec{.regime = IMAGE_REGIME{1}, .flags = kFrameQuarterScale},
       &full, 4, 160, 120},
      {"full + both wanted: the half copy only", nullptr,
       DecoderFrameSpec{.regime = IMAGE_REGIME{1}, .flags = kFrameHalfScale | kFrameQuarterScale}, &full, 2, 320, 240},
      {"half + quarter wanted: made at factor 2", nullptr, DecoderFrameSpec{.flags = kFrameQuarterScale}, &half, 4, 160,
       120},
      {"half + half wanted: none", nullptr, DecoderFrameSpec{.flags = kFrameHalfScale}, &half, 0, 0, 0},
      {"full decoded at scale 2 + half wanted: half the frame's size", save_interval0,
       DecoderFrameSpec{.regime = IMAGE_REGIME{1}, .flags = kFrameHalfScale}, &full, 2, 320, 240},
      {"full decoded at scale 2 + quarter wanted", save_interval0,
       DecoderFrameSpec{.regime = IMAGE_REGIME{1}, .flags = kFrameQuarterScale}, &full, 4, 160, 120},
      {"not decoded: decoded from its stream for the copy", nullptr,
       DecoderFrameSpec{.regime = IMAGE_REGIME{1}, .flags = kFrameHalfScale, .age_ms = 5000}, &full, 2, 320, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s(4, {}, c.setup);
    s.Decode(c.frame, *c.jpeg);
    std::vector<LCommonInfo> frames;
    std::vector<LCommonInfo> copies;
    // A copy's regime always differs from its frame's in this table, so the regime is enough to
    // tell them apart. A wrong second record of the frame's own regime would land in frames and
    // fail the count below.
    for (LCommonInfo& record : s.rig.DrainAnalysis()) {
      (record.regime == c.frame.regime ? frames : copies).push_back(record);
    }
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(copies.size(), c.copy_regime == 0 ? 0u : 1u);
    if (c.copy_regime == 0) continue;
    const LCommonInfo& copy = copies[0];
    EXPECT_EQ(copy.regime, IMAGE_REGIME(c.copy_regime));
    EXPECT_EQ(copy.source, IMAGE_SOURCE{0});
    EXPECT_EQ(copy.model, CAMERA_MODEL{3});
    // The copy carries none of the flags that asked for it, but keeps the camera and the time of
    // its frame.
    EXPECT_EQ(copy.flags, 0);
    EXPECT_EQ(copy.camera, 1);
    EXPECT_EQ(copy.time.Value(), frames[0].time.Value());
    EXPECT_EQ(copy.zoom.zoom, 1);
    // A copy travels as a JPEG stream alone, without a decoded picture, so its size has to be read
    // from the JPEG header.
    EXPECT_TRUE(copy.bitmap.IsEmpty());
    const std::vector<std::uint8_t> bytes = Bytes(copy.stream);
    const jpeg_test::Header header = jpeg_test::ReadHeader(bytes);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(FirstQuantiser(bytes), 16);
  }
}

// A window draws into every picture it takes, at once and on its own thread; the copies were made from the
// picture before it was shown, so they show the camera's scene and not the window's drawing.
TEST(ThreadDecompressDecodeTest, AWindowDrawingIntoShownPicturesLeavesTheCopiesClean) {
  const auto& full = SceneJpeg(640, 480);
  DecoderRig rig(1);
  auto decoder = rig.MakeDecoder();
  rig.Offer("kdm_idle", {{"value", "0"}});
  rig.Offer("show_change", {{"regime", "all"}});
  // Frame and copy both go to analysis, which takes records while it holds at most 32.
  constexpr int kFrames = 15;
  // Counts the records taken by the window thread. The test thread waits on it, so it must be
  // atomic, as must the stop flag.
  std::atomic<int> drawn{0};
  std::atomic<bool> stop{false};
  std::thread window([&] {
    while (!stop.load()) {
      LCommonInfo record;
      bool taken = false;
      {
        // The lock covers only the take from the queue. Drawing happens after it is released, so
        // it can overlap the decoder's work on the same or the next frame.
        std::lock_guard hold(rig.display_lock);
        if (!rig.display[0].empty()) {
          record = rig.display[0].top();
          rig.display[0].pop();
          taken = true;
        }
      }
      if (!taken) {
        std::this_thread::yield();
        continue;
      }
      // White over the whole picture is the trace to look for: a copy made after this would be far
      // from the scene.
      if (!record.bitmap.IsEmpty()) record.bitmap.GetBitmap()->Fill(255, 255, 255);
      drawn.fetch_add(1);
    }
  });
  // The window thread is already running, so pictures are taken from the first frame on.
  decoder->Activate();
  for (int i = 0; i < kFrames; ++i) {
    // Keep the frame queue at most half full, so no frame is dropped for backlog.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rig.CameraQueueSize(1) >= 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Every frame asks for a half copy, so 15 frames put 30 records into analysis, which is within
    // its limit of 32.
    rig.Queue(
        rig.Frame(DecoderFrameSpec{.regime = IMAGE_REGIME{1}, .flags = kFrameHalfScale, .sequence = i + 1}, full));
  }
  // The deadline turns a lost frame into a failed count below instead of a test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (drawn.load() < kFrames && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop.store(true);
  // No ASSERT may stand between the start of this thread and the join: it would return early and
  // destroy a std::thread that is still joinable, which ends the whole process.
  window.join();
  decoder.reset();
  ASSERT_EQ(drawn.load(), kFrames);

  // The copy is half the frame's size, so it is compared with the untouched frame decoded at scale
  // 2, 320 by 240.
  const jpeg_test::Decoded expected = jpeg_test::ReferenceDecode(full, 2, true);
  int copies = 0;
  for (const LCommonInfo& record : rig.DrainAnalysis()) {
    if (record.regime != IMAGE_REGIME{2}) continue;
    ++copies;
    const jpeg_test::Decoded copy = jpeg_test::ReferenceDecode(Bytes(record.stream), 1, true);
    ASSERT_EQ(copy.bytes.size(), expected.bytes.size());
    double difference = 0;
    for (std::size_t i = 0; i < copy.bytes.size(); ++i) difference += std::abs(copy.bytes[i] - expected.bytes[i]);
    // The copy has been through JPEG compression once more, so it cannot match byte for byte; a
    // mean difference below 12 of 255 per byte leaves room for that loss but not for a white
    // picture.
    EXPECT_LT(difference / static_cast<double>(copy.bytes.size()), 12.0) << record.sequence;
  }
  EXPECT_EQ(copies, kFrames);
}

TEST(ThreadDecompressDecodeTest, CodecFailuresLoseTheFrameAlone) {
  auto garbage = SceneJpeg(320, 240);
  // A JPEG begins with FF D8, so changing the first byte makes the codec refuse the data at the
  // header. The picture is a copy of its own, and the good one stays intact.
  garbage[0] = 0x12;
  const auto& good = SceneJpeg(320, 240);

  {
    SCOPED_TRACE("a corrupt frame after a too-old one: reported, nothing pushed, the camera still drained");
    Started s(4);
    // The too-old zoom frame of the same pass leaves the decoder draining the camera; the failed frame
    // does not change that.
    s.rig.QueueZoom(s.rig.Frame(DecoderFrameSpec{.camera = 2, .regime = IMAGE_REGIME{5}, .age_ms = 2000}, good));
    s.rig.Queue(s.rig.Frame(DecoderFrameSpec{.sequence = 2}, garbage));
    s.rig.Queue(s.rig.Frame(DecoderFrameSpec{.sequence = 3}, good));
    s.decoder->Step();
    // A single step has taken both frames of camera 1: the corrupt one did not stop it from going
    // on to frame 3.
    EXPECT_EQ(s.rig.CameraQueueSize(1), 0u);
    const auto shown = s.rig.DrainDisplay(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].sequence, 3);
    ExpectReference(*shown[0].bitmap.GetBitmap(), good, 1, true);
    // The failed frame must not reach analysis either, not even without its picture.
    for (const LCommonInfo& record : s.rig.DrainAnalysis()) EXPECT_NE(record.sequence, 2);
    const auto prints = s.rig.TakePrints();
    ASSERT_EQ(prints.size(), 1u);
    // An rfind from position 0 that returns 0 tests for a prefix. The rest of the text is left
    // open, except that a code must follow.
    EXPECT_EQ(prints[0].rfind("ERROR Not a JPEG file", 0), 0u) << prints[0];
    EXPECT_NE(prints[0].find(" code: "), std::string::npos) << prints[0];
  }
  {
    SCOPED_TRACE("a header 8193 pixels wide");
    Started s(4);
    auto wide = good;
    // Only the size in the header is changed, while the compressed data still holds 320 by 240
    // pixels. The frame is refused for its width, with a message of its own.
    jpeg_test::PatchFrameSize(wide, 8193, 240);
    EXPECT_TRUE(s.Decode(DecoderFrameSpec{}, wide).empty());
    EXPECT_EQ(s.rig.TakePrints(), std::vector<std::string>{"ERROR width code: 0"});
  }
  {
    SCOPED_TRACE("a corrupt frame passed to analysis undecoded: its copy fails");
    Started s(4);
    // At 5000 ms the frame is too old to be decoded for display, yet it still goes to analysis.
    // Its half copy then needs a decode of its own, and that is where the corrupt data is met.
    s.Decode(DecoderFrameSpec{.regime = IMAGE_REGIME{1}, .flags = kFrameHalfScale, .age_ms = 5000}, garbage);
    const auto analysed = s.rig.DrainAnalysis();
    // The frame itself arrives and only the copy is missing, so a failed copy does not cost the
    // record it was to be made from.
    ASSERT_EQ(analysed.size(), 1u);
    EXPECT_EQ(analysed[0].regime, IMAGE_REGIME{1});
    const auto prints = s.rig.TakePrints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].rfind("Error On Inet Image: Not a JPEG file", 0), 0u) << prints[0];
    EXPECT_NE(prints[0].find(", code: "), std::string::npos) << prints[0];
  }
}

}  // namespace
}  // namespace kd::testing
