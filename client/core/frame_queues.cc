/*
 * Records come out as copies taken before the pop, with one lock hold spanning the test for empty,
 * the copy and the pop, so two consumers cannot get the same record. PrintQueue and the two
 * latest-frame stores lock inside their methods; the zoom queue's Pop counts on a lock its caller
 * already holds. The queues hand over a record once, while the stores keep theirs until a newer
 * frame with the same key replaces it.
 */
#include "client/core/frame_queues.h"

#include <algorithm>
#include <mutex>

#include "foundation/class_library.h"

namespace kd {

void PrintQueue::Push(const LoaderInfo& frame) {
  std::lock_guard hold(lock_);
  push(frame);
}

LoaderInfo PrintQueue::Pop() {
  std::lock_guard hold(lock_);
  if (empty()) throw EQException();
  LoaderInfo taken(front());
  pop();
  return taken;
}

bool PrintQueue::Empty() {
  std::lock_guard hold(lock_);
  return empty();
}

std::size_t PrintQueue::Size() {
  std::lock_guard hold(lock_);
  return size();
}

LoaderInfo PrimaryQueueZoom::Pop() {
  if (empty()) throw Exception("queue is empty");
  LoaderInfo taken(front());
  pop();
  return taken;
}

void VideoVector::Set(const LCommonInfo& frame) {
  std::lock_guard hold(lock_);
  // The entry is default-made and then assigned: inserting the frame directly would copy-construct
  // it and lose its text and busy mark.
  auto stored = frames_.try_emplace(static_cast<std::uint32_t>(frame.camera)).first;
  stored->second = frame;
}

LCommonInfo VideoVector::Get(std::uint32_t camera) {
  LCommonInfo latest;
  {
    std::lock_guard hold(lock_);
    const auto stored = frames_.find(camera);
    if (stored != frames_.end()) latest = stored->second;
  }
  // Handed out as a copy, which starts with an empty text like every record leaving a container.
  return LCommonInfo(latest);
}

DateTime VideoVector::GetTime(std::uint32_t camera) {
  std::lock_guard hold(lock_);
  const auto stored = frames_.find(camera);
  // Zero marks an unknown camera here, whereas the default record from Get carries the current
  // time.
  return stored == frames_.end() ? DateTime() : stored->second.time;
}

void ZoomVector::Set(const LoaderInfo& frame) {
  std::lock_guard hold(lock_);
  Windows& windows = cameras_[frame.camera];
  const auto [stored, added] = windows.try_emplace(frame.zoom);
  stored->second.frame = frame;
  // The counter runs over all cameras, but marks are compared within one. With 64 windows marked 1
  // to 64, setting the first again gives it 65; a new window then gets 66 and the one marked 2 is
  // dropped.
  stored->second.last_set = ++sets_;
  if (added && windows.size() > kWindowsPerCamera) {
    // The window just set has the newest mark, so it is never the one dropped.
    windows.erase(std::min_element(windows.begin(), windows.end(),
                                   [](const auto& a, const auto& b) { return a.second.last_set < b.second.last_set; }));
  }
}

LoaderInfo ZoomVector::Get(std::int32_t camera, const KDZoomInfo& window) {
  std::lock_guard hold(lock_);
  const auto windows = cameras_.find(camera);
  if (windows == cameras_.end()) throw EKDException("not found", 0);
  const auto stored = windows->second.find(window);
  if (stored == windows->second.end()) throw EKDException("not found", 0);
  return LoaderInfo(stored->second.frame);
}

void ZoomVector::Clear() {
  std::lock_guard hold(lock_);
  cameras_.clear();
}

int ZoomVector::Size() {
  std::lock_guard hold(lock_);
  std::size_t windows = 0;
  for (const auto& camera : cameras_) windows += camera.second.size();
  return static_cast<int>(windows);
}

}  // namespace kd
