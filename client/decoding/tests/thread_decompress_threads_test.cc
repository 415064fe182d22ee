#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/decoding/tests/decoder_rig.h"
#include "client/decoding/thread_decompress.h"
#include "platform/imcodec/tests/jpeg_test_pictures.h"

namespace kd::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Cameras 1..cameras - 4 are single-sensor, the last four numbers one four-sensor camera. One feeder per
// camera number queues `frames` frames as a loader does (never more than 4 waiting), the decoders run on
// their own threads, and a window drains the display and analysis queues as the live view and the motion
// analysis do.
void RunDecoders(int cameras, int decoders, int frames) {
  DecoderRig rig(cameras);
  std::vector<DecoderRig::Decoder> threads;
  for (int i = 0; i < decoders; ++i) threads.push_back(rig.MakeDecoder());
  rig.Offer("kdm_idle", {{"value", "0"}});
  rig.Offer("show_change", {{"regime", "all"}});
  for (auto& decoder : threads) decoder->Activate();

  std::map<int, jpeg_test::Decoded> expected;
  for (int camera = 1; camera <= cameras; ++camera) {
    expected[camera] = jpeg_test::ReferenceDecode(SceneJpeg(320, 240, camera), 1, true);
  }

  std::atomic<int> feeders_done{0};
  std::vector<std::thread> feeders;
  for (int camera = 1; camera <= cameras; ++camera) {
    feeders.emplace_back([&, camera] {
      const bool four_sensor = camera > cameras - 4;
      for (int sequence = 1; sequence <= frames; ++sequence) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (rig.CameraQueueSize(camera) >= 4 && Clock::now() < deadline) std::this_thread::yield();
        // Distinct times, one millisecond apart per camera, all within the age limit.
        DecoderFrameSpec spec{.camera = camera, .age_ms = frames - sequence, .sequence = sequence};
        spec.model = four_sensor ? CAMERA_MODEL{8} : CAMERA_MODEL{2};
        rig.Queue(rig.Frame(spec, SceneJpeg(320, 240, camera)));
      }
      feeders_done.fetch_add(1);
    });
  }

  std::map<int, std::vector<LCommonInfo>> shown;  // per camera, in the order the window took them
  std::set<std::pair<int, int>> analysed;
  int analysed_twice = 0;
  bool batches_in_order = true;
  bool finished = false;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!finished && Clock::now() < deadline) {
    bool taken = feeders_done.load() == cameras;
    for (int camera = 1; taken && camera <= cameras; ++camera) taken = rig.CameraQueueSize(camera) == 0;
    if (taken) {
      // The decoders finish the frames in hand; the drain below is the last.
      threads.clear();
      finished = true;
    }
    for (int camera = 1; camera <= cameras; ++camera) {
      const std::vector<LCommonInfo> batch = rig.DrainDisplay(camera);
      for (std::size_t i = 1; i < batch.size(); ++i) {
        batches_in_order = batches_in_order && batch[i - 1].time.Value() <= batch[i].time.Value();
      }
      shown[camera].insert(shown[camera].end(), batch.begin(), batch.end());
    }
    for (const LCommonInfo& record : rig.DrainAnalysis()) {
      analysed_twice += analysed.insert({record.camera, record.sequence}).second ? 0 : 1;
    }
    std::this_thread::yield();
  }
  for (auto& feeder : feeders) feeder.join();
  ASSERT_TRUE(finished) << "the frames were not all taken in time";

  EXPECT_TRUE(batches_in_order);
  EXPECT_EQ(analysed_twice, 0);
  for (int camera = 1; camera <= cameras; ++camera) {
    SCOPED_TRACE(camera);
    std::set<int> sequences;
    EXPECT_FALSE(shown[camera].empty());
    for (const LCommonInfo& record : shown[camera]) {
      EXPECT_EQ(record.camera, camera);
      EXPECT_TRUE(sequences.insert(record.sequence).second) << "shown twice: " << record.sequence;
      const WinBitmap& bitmap = *record.bitmap.GetBitmap();
      const jpeg_test::Decoded& reference = expected[camera];
      ASSERT_EQ(bitmap.Width(), reference.width);
      ASSERT_EQ(bitmap.Height(), reference.height);
      EXPECT_EQ(std::memcmp(bitmap.Record().bits, reference.bytes.data(), reference.bytes.size()), 0);
    }
  }
}

TEST(ThreadDecompressThreadsTest, TwoDecodersOnEightCameraNumbers) { RunDecoders(8, 2, 40); }

TEST(ThreadDecompressThreadsTest, FourDecodersOnSixteenCameras) { RunDecoders(16, 4, 20); }

}  // namespace
}  // namespace kd::testing
