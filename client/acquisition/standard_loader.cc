#include "client/acquisition/standard_loader.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "client/core/kd_statistic.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "foundation/mop.h"

namespace kd {

StandardSubStreamThread::StandardSubStreamThread(GLog* log, KDSetup* settings, StandardStream& stream)
    : KDBaseThread(log, settings), stream_(stream) {
  SetIntervalDirect(0);
}

void StandardSubStreamThread::Step() { stream_.Pass(); }

void StandardSubStreamThread::WakeForStop() { stream_.Stop(); }

StandardLoader::StandardLoader(GLog* log, KDSetup* settings, KDStatistic* statistic, int camera, StandardSource source,
                               FrameFifo& frames, GSysCriticalSection& frames_lock, std::uint32_t capacity,
                               PrimaryQueueZoom& zoom, PrintQueue* print, Clock& clock, StandardLimits limits,
                               CodedLiveFeeds* live)
    : Loader(log, settings, statistic, camera, frames, frames_lock, capacity, zoom, print),
      clock_(clock),
      limits_(limits),
      live_(live),
      source_(std::move(source)) {
  SetIntervalDirect(0);
  const auto say = [this](const std::string& text) { Say(text); };
  const auto dropped = [this] { statistic_->Add(STATISTIC{1}, firstCamera_, 1); };
  main_ = std::make_unique<StandardStream>(
      StandardStream::Source{source_.MainToOpen(), CameraText(source_.main), source_.udp}, limits, clock_, say,
      [this](StandardStream::Frame&& frame) { return Push(std::move(frame), false); }, dropped);
  if (source_.sub) {
    sub_ = std::make_unique<StandardStream>(
        StandardStream::Source{*source_.SubToOpen(), CameraText(*source_.sub) + " sub-stream", source_.udp}, limits,
        clock_, say, [this](StandardStream::Frame&& frame) { return Push(std::move(frame), true); }, dropped);
    // Made here, suspended, so that whoever counts the workers once they are made counts it too; it runs from
    // this loader's start (or the workers' common start) on.
    subThread_ = KDBaseThread::Create<StandardSubStreamThread>(log, settings, *sub_);
  }
  // A camera switched off opens no session, not even before the first step looks.
  const bool held = !Switch(cmENABLED);
  main_->Hold(held);
  if (sub_) sub_->Hold(held);
}

StandardLoader::~StandardLoader() {
  // A loader stopped before it ran, or whose teardown did not run, still ends its second thread here.
  subThread_.reset();
}

std::string StandardLoader::CameraText(const RtspAddress& address) const {
  return "[Loader] camera " + std::to_string(firstCamera_) + " (" + address.Printable() + ")";
}

void StandardLoader::Say(const std::string& text) {
  if (Log() != nullptr) Log()->Write(text);
  Mailbox().Print(text);
}

std::uint64_t StandardLoader::DroppedFrames() const { return main_->Dropped() + (sub_ ? sub_->Dropped() : 0); }

void StandardLoader::Prepare() {
  if (subThread_) subThread_->Activate();
}

void StandardLoader::Step() {
  // A camera switched off in its settings keeps no session open; switched on again, it opens one at once.
  const bool held = !Switch(cmENABLED);
  main_->Hold(held);
  if (sub_) sub_->Hold(held);
  main_->Pass();
}

void StandardLoader::WakeForStop() {
  main_->Stop();
  if (subThread_) subThread_->Terminate();
}

void StandardLoader::BeforeDestruction() {
  WakeForStop();
  if (subThread_) subThread_->WaitFor();
  // Its viewers wait for the next loader's key frame rather than take the last group for live.
  if (live_ != nullptr) live_->Reset(firstCamera_);
}

bool StandardLoader::Switch(CAMERA_PROPERTY property) {
  try {
    return StrToTruncatedInt(Settings()->GetCameraProperty(firstCamera_, property)) != 0;
  } catch (const std::exception&) {
    return true;  // both switches' default: a value that cannot be read records, never loses
  }
}

bool StandardLoader::QueueFull(std::size_t size) const {
  // std::queue hides its container; its own protected member is the one way to read it.
  struct Waiting : FrameFifo {
    static const FrameFifo::container_type& Of(const FrameFifo& fifo) { return fifo.*(&Waiting::c); }
  };
  const std::size_t count = frameQueue_->size();
  if (count >= std::max<std::size_t>(capacity_, limits_.maxWaitingFrames)) return true;
  // Counted only past the decoders' usual backlog, so a queue that keeps up costs nothing.
  if (count <= capacity_) return false;
  std::size_t bytes = size;
  for (const LoaderInfo& waiting : Waiting::Of(*frameQueue_)) {
    if (!waiting.stream.IsEmpty()) bytes += waiting.stream.GetStream()->GetStream()->GetSize();
  }
  return bytes > limits_.maxWaitingBytes;
}

bool StandardLoader::Push(StandardStream::Frame&& frame, bool substream) {
  const std::size_t size = frame.bytes.size();
  LoaderInfo info;
  info.camera = firstCamera_;
  info.status = kFrameHasPicture;
  info.model = CAMERA_MODEL{0};
  info.source = IMAGE_SOURCE{1};
  info.regime = IMAGE_REGIME{static_cast<std::uint8_t>(substream ? 2 : 1)};
  info.time = DateTime::FromWallTime(frame.time);
  info.coded.stretch = std::move(frame.stretch);
  info.coded.key = frame.key;
  info.coded.substream = substream;
  if (!substream && Switch(cmSAVE_ENABLED)) info.flags |= kFrameForRecording;
  info.stream = KdStream(static_cast<int>(size));
  GMemoryStream& bytes = *info.stream.GetStream()->GetStream();
  bytes.SetSize(0);
  bytes.SetPosition(0);
  bytes.Write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::uint32_t>(size));
  bytes.SetPosition(0);
  // Live viewers follow the camera, not the decoding side's queue.
  if (live_ != nullptr) live_->Publish(info);
  bool refused = false;
  bool say_full = false;
  {
    std::lock_guard hold(*framesLock_);
    refused = QueueFull(size);
    if (refused) {
      say_full = !overflowSaid_;
      overflowSaid_ = true;
    } else {
      overflowSaid_ = false;
      info.sequence = static_cast<std::int32_t>(++sequence_[firstCamera_]);
      frameQueue_->push(std::move(info));
    }
  }
  if (say_full) {
    Say(CameraText(source_.main) + ": frames waiting past the queue's bound (the decoding side is behind): " +
        "refused and counted until it drains");
  }
  if (refused) return false;
  statistic_->Add(STATISTIC{0}, firstCamera_, 1);
  statistic_->AddEx(STATISTIC_EX{0}, firstCamera_, static_cast<std::int64_t>(size / 1024));
  return true;
}

}  // namespace kd
