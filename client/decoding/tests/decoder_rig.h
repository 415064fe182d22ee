#pragma once

// What the decoder tests stand on: settings over a temporary root, the real mailbox services and message
// list, a clock the test sets, and the client core's queues with their locks, as the engine gives them to
// its decoders.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/core/frame_queues.h"
#include "client/core/kd_statistic.h"
#include "client/core/snd_message.h"
#include "client/decoding/thread_decompress.h"
#include "foundation/clock.h"
#include "foundation/mailbox_services.h"
#include "foundation/unique_number.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

// One frame as a loader queues it.
struct DecoderFrameSpec {
  int camera = 1;
  IMAGE_REGIME regime{2};
  std::uint16_t flags = 0;
  std::int64_t age_ms = 0;  // how long before the clock's now it was taken
  CAMERA_MODEL model{2};
  std::int32_t status = kFrameHasPicture;
  std::int32_t zoom_id = 0;
  std::int32_t sequence = 1;
};

class DecoderRig {
 public:
  using Decoder = KDBaseThread::Owned<ThreadDecompress>;

  // `setup` changes the settings file before the settings are built: "[common]" "cameras" is written.
  explicit DecoderRig(int cameras, const std::string& extra_ini = "");
  ~DecoderRig();

  // Built suspended; the test drives Step and the mailbox on its own thread, or starts it.
  Decoder MakeDecoder();
  // Offers the event to every mailbox, as the dispatcher does; each decoder handles it at its next pass.
  void Offer(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters);
  void Offer(const Event& event);
  // The print lines sent so far, in order, taken from the message list.
  std::vector<std::string> TakePrints();

  LoaderInfo Frame(const DecoderFrameSpec& spec, std::span<const std::uint8_t> jpeg) const;
  void Queue(const LoaderInfo& frame);  // into its camera's frame queue
  void QueueZoom(const LoaderInfo& frame);
  // Records without picture, to make a queue hold n.
  void FillDisplay(int camera, int n);
  void FillAnalysis(int n);
  std::size_t CameraQueueSize(int camera);

  // The records now in the queues, taken out in time order.
  std::vector<LCommonInfo> DrainDisplay(int camera);
  std::vector<LCommonInfo> DrainAnalysis();

  KDSetup& Settings() { return *settings_; }
  SettingsTestRoot& Root() { return root_; }
  SettableClock& Clock() { return clock_; }
  KDStatistic& Statistic() { return statistic_; }

  FrameFifos fifos;
  GSysCriticalSection fifos_lock;
  PrimaryQueueZoom zoom;
  AnalysisQueue analysis;
  GSysCriticalSection analysis_lock;
  DisplayQueues display;
  GSysCriticalSection display_lock;

 private:
  SettingsTestRoot root_;
  std::unique_ptr<KDSetup> settings_;
  SettableClock clock_;
  UniqueNumber numbering_{1};
  MailboxRegistry registry_;
  SndMessage messages_{clock_};
  ScopedMailboxServices services_;
  KDStatistic statistic_;
};

// Camera-like JPEG frames of the emulator's scene, made once per size.
const std::vector<std::uint8_t>& SceneJpeg(int width, int height, int camera = 1);

}  // namespace kd::testing
