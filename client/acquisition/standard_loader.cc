#include "client/acquisition/standard_loader.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "client/core/kd_statistic.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "foundation/glog.h"
#include "foundation/mop.h"

namespace kd {

namespace {

// The loader's thread only looks at its mailbox and the camera's on/off switch: the streams wait on their own.
constexpr unsigned kStandardLoaderInterval = 200;
// How long a change of the keys waits for a stream's thread to leave the old stream: its pass ends at once when it
// is stopped, so only a hung pass takes longer.
constexpr std::chrono::milliseconds kStreamLetGo{2000};

bool SameStandardSource(const StandardSource& a, const StandardSource& b) {
  return a.MainToOpen() == b.MainToOpen() && a.SubToOpen() == b.SubToOpen() && a.udp == b.udp;
}

}  // namespace

StandardStreamThread::StandardStreamThread(GLog* log, KDSetup* settings) : KDBaseThread(log, settings) {
  SetIntervalDirect(0);
}

bool StandardStreamThread::Read(std::shared_ptr<StandardStream> stream, std::chrono::milliseconds deadline) {
  std::shared_ptr<StandardStream> before;
  std::unique_lock hold(lock_);
  before = std::exchange(stream_, std::move(stream));
  changed_.notify_all();
  if (!before) return true;
  // Its pass ends at once; the thread goes on with the new one.
  before->Stop();
  return changed_.wait_for(hold, deadline, [&] { return passing_ != before.get(); });
}

void StandardStreamThread::Step() {
  std::shared_ptr<StandardStream> stream;
  {
    std::lock_guard hold(lock_);
    stream = stream_;
    passing_ = stream.get();
  }
  if (stream) stream->Pass();
  {
    std::lock_guard hold(lock_);
    passing_ = nullptr;
  }
  changed_.notify_all();
}

void StandardStreamThread::AwaitNextStep(std::chrono::milliseconds) {
  // A stream's pass waits on its own; without one (or with one stopped) the thread waits for one, beating while
  // it does.
  std::unique_lock hold(lock_);
  changed_.wait_for(hold, kIdleBeat, [this] { return (stream_ != nullptr && !stream_->Stopped()) || IsTerminated(); });
}

void StandardStreamThread::WakeForStop() {
  std::lock_guard hold(lock_);
  if (stream_) stream_->Stop();
  changed_.notify_all();
}

StandardLoader::StandardLoader(GLog* log, KDSetup* settings, KDStatistic* statistic, int camera, StandardSource source,
                               FrameFifo& frames, GSysCriticalSection& frames_lock, std::uint32_t capacity,
                               PrimaryQueueZoom& zoom, PrintQueue* print, Clock& clock, StandardLimits limits,
                               CodedLiveFeeds* live)
    : Loader(log, settings, statistic, camera, frames, frames_lock, capacity, zoom, print),
      clock_(clock),
      limits_(limits),
      live_(live),
      source_(std::move(source)) {
  SetIntervalDirect(kStandardLoaderInterval);
  AddHandler("kdm_camera_source_changed", &StandardLoader::OnSourceChanged);
  AddHandler("kdm_photo", &StandardLoader::OnPhoto);
  // Made here, suspended, so that whoever counts the workers once they are made counts these too; both, whether
  // or not the keys name a sub-stream now, since a change of the keys may add one.
  mainThread_ = KDBaseThread::Create<StandardStreamThread>(Log(), Settings());
  subThread_ = KDBaseThread::Create<StandardStreamThread>(Log(), Settings());
  MakeStreams();
}

StandardLoader::~StandardLoader() {
  // A loader stopped before it ran, or whose teardown did not run, still ends its threads here.
  StopStreams();
}

void StandardLoader::MakeStreams() {
  const auto say = [this](const std::string& text) { Say(text); };
  const auto dropped = [this] { statistic_->Add(STATISTIC{1}, firstCamera_, 1); };
  const std::uint64_t generation = generation_.load() + 1;
  auto main = std::make_shared<StandardStream>(
      StandardStream::Source{source_.MainToOpen(), CameraText(source_.main), source_.udp}, limits_, clock_, say,
      [this, generation](StandardStream::Frame&& frame) { return Push(std::move(frame), false, generation); }, dropped);
  std::shared_ptr<StandardStream> sub;
  if (source_.sub) {
    sub = std::make_shared<StandardStream>(
        StandardStream::Source{*source_.SubToOpen(), CameraText(*source_.sub) + " sub-stream", source_.udp}, limits_,
        clock_, say,
        [this, generation](StandardStream::Frame&& frame) { return Push(std::move(frame), true, generation); },
        dropped);
  }
  // A camera switched off opens no session, not even before the first step looks.
  const bool held = !Switch(cmENABLED);
  main->Hold(held);
  if (sub) sub->Hold(held);
  {
    std::lock_guard hold(streamsLock_);
    generation_ = generation;
    main_ = main;
    sub_ = sub;
    // A stop asked before they were in place finds them stopped here.
    if (IsTerminated()) {
      main_->Stop();
      if (sub_) sub_->Stop();
    }
  }
  mainThread_->Read(std::move(main), kStreamLetGo);
  subThread_->Read(std::move(sub), kStreamLetGo);
}

void StandardLoader::RunStreams() {
  for (StandardStreamThread* thread : {mainThread_.get(), subThread_.get()}) {
    if (thread != nullptr) thread->Activate();
  }
}

void StandardLoader::DropStreams() {
  {
    std::lock_guard hold(streamsLock_);
    // Frames the old streams still hand on are refused from here.
    generation_ += 1;
    if (main_) main_->Stop();
    if (sub_) sub_->Stop();
  }
  // The passes end at once whatever the camera does; a thread whose pass hangs is the watchdog's to name.
  for (StandardStreamThread* thread : {mainThread_.get(), subThread_.get()}) {
    if (thread != nullptr) thread->Read(nullptr, kStreamLetGo);
  }
  std::lock_guard hold(streamsLock_);
  main_.reset();
  sub_.reset();
}

void StandardLoader::StopStreams() {
  WakeForStop();
  // Owned threads stop and are waited for as they go; the streams they read go after them.
  mainThread_.reset();
  subThread_.reset();
}

std::string StandardLoader::CameraText(const RtspAddress& address) const {
  return "[Loader] camera " + std::to_string(firstCamera_) + " (" + address.Printable() + ")";
}

void StandardLoader::Say(const std::string& text) {
  if (Log() != nullptr) Log()->Write(text);
  Mailbox().Print(text);
}

std::uint64_t StandardLoader::DroppedFrames() const {
  std::lock_guard hold(streamsLock_);
  return (main_ ? main_->Dropped() : 0) + (sub_ ? sub_->Dropped() : 0);
}

void StandardLoader::Prepare() { RunStreams(); }

void StandardLoader::Step() {
  // A camera switched off in its settings keeps no session open; switched on again, it opens one at once.
  const bool held = !Switch(cmENABLED);
  if (main_) main_->Hold(held);
  if (sub_) sub_->Hold(held);
}

void StandardLoader::WakeForStop() {
  std::lock_guard hold(streamsLock_);
  if (main_) main_->Stop();
  if (sub_) sub_->Stop();
}

void StandardLoader::BeforeDestruction() {
  // Stopped and joined, but freed only with the loader: a stop of every worker (TerminateAll) that runs now holds
  // the stream threads too, and joins them after this.
  WakeForStop();
  for (StandardStreamThread* thread : {mainThread_.get(), subThread_.get()}) {
    if (thread == nullptr) continue;
    thread->Terminate();
    thread->WaitFor();
  }
  // Its viewers wait for the next loader's key frame rather than take the last group for live.
  if (live_ != nullptr) live_->Reset(firstCamera_);
}

void StandardLoader::OnSourceChanged(Event& event) {
  if (StrToIntDef(event.Get("cam"), 0) != firstCamera_) return;
  std::string why;
  std::optional<StandardSource> changed;
  try {
    changed = Settings()->StandardSourceOf(firstCamera_, &why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (changed && !sourceRefused_ && SameStandardSource(*changed, source_)) return;
  if (!changed && sourceRefused_) return;  // said already, and nothing runs
  // The sessions end at once whatever the camera does, so the new address is asked within the stop's second.
  DropStreams();
  if (live_ != nullptr) live_->Reset(firstCamera_);
  const std::string camera = "[Loader] camera " + std::to_string(firstCamera_);
  if (!changed) {
    sourceRefused_ = true;
    Say(camera + ": its keys were changed and " +
        (why.empty() ? std::string("make it no standard camera: no stream is read until the client starts again")
                     : "do not parse (" + why + "): no stream is read until they do"));
    return;
  }
  sourceRefused_ = false;
  source_ = std::move(*changed);
  Say(camera + ": its keys were changed: reading " + source_.main.Printable() +
      (source_.sub ? " and " + source_.sub->Printable() : std::string()));
  MakeStreams();
}

void StandardLoader::OnPhoto(Event& event) {
  const int camera = StrToIntDef(event.Get("cam"), -1);
  const int mode = StrToIntDef(event.Get("mode"), 0);
  if ((camera != 0 && camera != firstCamera_) || mode < 1 || mode > 2) return;
  photoAsked_ = static_cast<std::uint8_t>(mode);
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

bool StandardLoader::Push(StandardStream::Frame&& frame, bool substream, std::uint64_t generation) {
  // A stream being dropped hands on nothing more: its camera's viewers start again at the new streams' key frame.
  if (generation != generation_.load()) return false;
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
  info.coded.presentationMs =
      static_cast<std::uint16_t>(std::clamp<std::int64_t>(frame.presentation.count(), 0, 0xFFFF));
  if (!substream && Switch(cmSAVE_ENABLED)) info.flags |= kFrameForRecording;
  // A photo is the main stream's: the decoders give it the picture of this frame (or of the next one that
  // decodes); an MJPEG frame is a picture already and is printed as a maker's camera's is.
  const std::uint8_t photo = substream ? 0 : photoAsked_.exchange(0);
  if (photo != 0) info.flags |= kFramePhoto;
  if (photo == 2 && info.IsCoded()) info.flags |= kFramePrint;
  info.stream = KdStream(static_cast<int>(size));
  GMemoryStream& bytes = *info.stream.GetStream()->GetStream();
  bytes.SetSize(0);
  bytes.SetPosition(0);
  bytes.Write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::uint32_t>(size));
  bytes.SetPosition(0);
  // Live viewers follow the camera, not the decoding side's queue.
  if (live_ != nullptr) live_->Publish(info);
  std::optional<LoaderInfo> printed;
  if (photo == 2 && !info.IsCoded()) printed = info;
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
  if (refused) {
    // The photo waits for the next frame that is taken.
    if (photo != 0) photoAsked_ = photo;
    return false;
  }
  if (printed && printQueue_ != nullptr) printQueue_->Push(*printed);
  statistic_->Add(STATISTIC{0}, firstCamera_, 1);
  statistic_->AddEx(STATISTIC_EX{0}, firstCamera_, static_cast<std::int64_t>(size / 1024));
  return true;
}

}  // namespace kd
