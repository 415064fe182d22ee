/*
 * Builds the surroundings a decoder works in and lets a test feed and inspect them. Frames made by
 * Frame go into the camera or zoom queue, a decoder from MakeDecoder works on those same queues,
 * and the Drain methods empty the display and analysis queues. Events travel separately, out
 * through the mailbox registry and back through the message list. Camera numbers start at 1 while
 * the per-camera queues are indexed from 0.
 */
#include "client/decoding/tests/decoder_rig.h"

#include <map>
#include <mutex>
#include <tuple>

#include "camsim/scene_renderer.h"
#include "foundation/date_time.h"

namespace kd::testing {

DecoderRig::DecoderRig(int cameras, const std::string& extra_ini)
    : fifos(static_cast<std::size_t>(cameras)),
      display(static_cast<std::size_t>(cameras)),
      clock_(Clock::WallTime(std::chrono::milliseconds(1'765'000'000'000))),
      services_({numbering_, registry_, messages_, MailboxTiming{&clock_}}),
      statistic_(cameras) {
  // The file must be written before Build reads it. The extra text follows the cameras line
  // directly, so keys placed before any section header of its own fall under [common].
  root_.WriteIni("[common]\r\ncameras=" + std::to_string(cameras) + "\r\n" + extra_ini);
  settings_ = root_.Build();
}

DecoderRig::~DecoderRig() = default;

DecoderRig::Decoder DecoderRig::MakeDecoder() {
  // The decoder gets the addresses of the rig's own queues, locks and statistic, so the rig has to
  // outlive it.
  return KDBaseThread::Create<ThreadDecompress>(&root_.Log(), settings_.get(), &statistic_, &fifos, &fifos_lock, 4u,
                                                &zoom, &analysis, &analysis_lock, &display, &display_lock, clock_);
}

void DecoderRig::Offer(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
  Event event(name, Event::kDefaultPriority);
  for (auto& [key, value] : parameters) event.Set(key, std::move(value));
  registry_.PutToAll(event);
}

void DecoderRig::Offer(const Event& event) { registry_.PutToAll(event); }

std::vector<std::string> DecoderRig::TakePrints() {
  std::vector<std::string> lines;
  while (!messages_.Empty()) {
    Event event = messages_.Receive();
    // Receive has already removed the event, so events with other names are dropped here and a
    // later call won't find them.
    if (event.GetName() == "print") lines.push_back(event.Get("message"));
  }
  return lines;
}

LoaderInfo DecoderRig::Frame(const DecoderFrameSpec& spec, std::span<const std::uint8_t> jpeg) const {
  LoaderInfo frame;
  frame.camera = spec.camera;
  frame.regime = spec.regime;
  frame.flags = spec.flags;
  frame.model = spec.model;
  frame.status = spec.status;
  frame.zoom.id = spec.zoom_id;
  frame.sequence = spec.sequence;
  frame.source = IMAGE_SOURCE{1};
  // With the clock at its starting 1'765'000'000'000 ms, an age of 250 gives 1'764'999'999'750.
  // Moving the clock later doesn't change frames already made.
  frame.time = DateTime::FromWallTime(clock_.WallNow() - std::chrono::milliseconds(spec.age_ms));
  if (!jpeg.empty()) {
    frame.stream = KdStream(static_cast<int>(jpeg.size()));
    GMemoryStream& stream = *frame.stream.GetStream()->GetStream();
    stream.Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
  }
  return frame;
}

void DecoderRig::Queue(const LoaderInfo& frame) {
  std::lock_guard hold(fifos_lock);
  // The camera must lie between 1 and the count given to the constructor; camera 1 uses index 0.
  fifos[static_cast<std::size_t>(frame.camera - 1)].push(frame);
}

void DecoderRig::QueueZoom(const LoaderInfo& frame) {
  PrimaryQueueZoom::Guard hold(zoom);
  zoom.Push(frame);
}

void DecoderRig::FillDisplay(int camera, int n) {
  std::lock_guard hold(display_lock);
  for (int i = 0; i < n; ++i) display[static_cast<std::size_t>(camera - 1)].push(LCommonInfo{});
}

void DecoderRig::FillAnalysis(int n) {
  std::lock_guard hold(analysis_lock);
  for (int i = 0; i < n; ++i) analysis.push(LCommonInfo{});
}

std::size_t DecoderRig::CameraQueueSize(int camera) {
  std::lock_guard hold(fifos_lock);
  return fifos[static_cast<std::size_t>(camera - 1)].size();
}

std::vector<LCommonInfo> DecoderRig::DrainDisplay(int camera) {
  std::vector<LCommonInfo> records;
  std::lock_guard hold(display_lock);
  auto& queue = display[static_cast<std::size_t>(camera - 1)];
  // The record is copied from the top before the loop's pop removes it, and the queue is left
  // empty.
  for (; !queue.empty(); queue.pop()) records.push_back(queue.top());
  return records;
}

std::vector<LCommonInfo> DecoderRig::DrainAnalysis() {
  std::vector<LCommonInfo> records;
  std::lock_guard hold(analysis_lock);
  for (; !analysis.empty(); analysis.pop()) records.push_back(analysis.top());
  return records;
}

const std::vector<std::uint8_t>& SceneJpeg(int width, int height, int camera) {
  static std::mutex lock;
  static std::map<std::tuple<int, int, int>, std::vector<std::uint8_t>> made;
  std::lock_guard hold(lock);
  // A new key yields an empty vector, which marks a picture still to be rendered. Map entries stay
  // in place when others are added, so returned references remain valid. The lock is held through
  // rendering, so simultaneous callers wait instead of rendering twice.
  auto& jpeg = made[{width, height, camera}];
  if (jpeg.empty()) {
    camsim::SceneRequest request;
    request.sensor_width = request.width = width;
    request.sensor_height = request.height = height;
    request.camera = camera;
    request.time_ms = 1'765'000'000'000;
    jpeg = camsim::SceneRenderer::Render(request);
  }
  return jpeg;
}

}  // namespace kd::testing
