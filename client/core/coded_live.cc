/*
 * Keeps, for each camera and stream, the coded frames since the newest key frame and hands copies
 * of them to readers. Publish numbers a frame, adds it to its group or drops it, wakes the readers
 * waiting in WaitAfter and then calls the listeners. The groups are shared under lock_, while the
 * listeners have a lock of their own, taken by Publish only after lock_ is left. Stream records
 * are never erased, so a reader can wait on one while lock_ is released.
 */
#include "client/core/coded_live.h"

#include <algorithm>
#include <utility>

namespace kd {

CodedLiveFeeds::Stream* CodedLiveFeeds::Find(int camera, bool substream) const {
  const auto key = std::make_pair(camera, substream);
  const auto found = streams_.find(key);
  if (found != streams_.end()) return found->second.get();
  // A full table turns away only streams not yet known; those with a record go on working.
  if (streams_.size() >= limits_.maxStreams) return nullptr;
  return streams_.emplace(key, std::make_unique<Stream>()).first->second.get();
}

void CodedLiveFeeds::Publish(const LoaderInfo& frame) {
  if (!frame.IsCoded() || frame.stream.IsEmpty()) return;
  const std::size_t size = frame.stream.GetStream()->GetStream()->GetSize();
  LiveCodedFrame live;
  live.time = frame.time;
  live.arrived = std::chrono::steady_clock::now();
  live.key = frame.coded.key;
  live.stretch = frame.coded.stretch;
  live.bytes = frame.stream;
  // The dropped frames' buffers go back to their pool after the lock is left.
  std::vector<LiveCodedFrame> dropped;
  {
    std::lock_guard hold(lock_);
    Stream* stream = Find(frame.camera, frame.coded.substream);
    if (stream == nullptr) return;
    // A frame dropped below uses up a number too. The group is emptied whenever that happens, so
    // numbers inside a group have no gaps.
    live.number = ++stream->last;
    // A frame of another stretch than the group's can only start a group: decoding cannot cross it.
    const bool joins =
        !stream->waitingForKey && !stream->group.empty() && stream->group.front().stretch == live.stretch;
    if (live.key) {
      dropped.swap(stream->group);
      stream->bytes = 0;
      stream->waitingForKey = false;
    } else if (!joins) {
      dropped.swap(stream->group);
      stream->bytes = 0;
      stream->waitingForKey = true;
    }
    if (!stream->waitingForKey) {
      // The frame that would pass a bound goes with the group: with 600 held, the 601st drops them
      // all and itself. A key frame larger than maxBytes is dropped even though it starts an empty
      // group.
      if (stream->group.size() >= limits_.maxFrames || stream->bytes + size > limits_.maxBytes) {
        dropped.insert(dropped.end(), std::make_move_iterator(stream->group.begin()),
                       std::make_move_iterator(stream->group.end()));
        stream->group.clear();
        stream->bytes = 0;
        stream->waitingForKey = true;
      } else {
        stream->bytes += size;
        stream->group.push_back(std::move(live));
      }
    }
    // Readers are woken for a dropped frame as well; they find the group empty and wait on.
    stream->changed.notify_all();
  }
  Tell(frame.camera, frame.coded.substream);
}

void CodedLiveFeeds::Tell(int camera, bool substream) const {
  // Publishers share this lock, so a listener can be called on several threads at once. Adding or
  // ending a Listening inside the call would block on it.
  const std::shared_lock hold(listenersLock_);
  for (const Listener& listener : listeners_) listener(camera, substream);
}

CodedLiveFeeds::Listening CodedLiveFeeds::Listen(Listener listener) const {
  const std::unique_lock hold(listenersLock_);
  Listening listening;
  // List iterators stay valid while other listeners come and go, so the handle can keep its place.
  listening.at_ = listeners_.insert(listeners_.end(), std::move(listener));
  listening.feeds_ = this;
  return listening;
}

CodedLiveFeeds::Listening::Listening(Listening&& other) noexcept
    : feeds_(std::exchange(other.feeds_, nullptr)), at_(other.at_) {}

CodedLiveFeeds::Listening& CodedLiveFeeds::Listening::operator=(Listening&& other) noexcept {
  if (this != &other) {
    // Takes over the registration held so far and ends it when this block is left.
    Listening ended(std::move(*this));
    feeds_ = std::exchange(other.feeds_, nullptr);
    at_ = other.at_;
  }
  return *this;
}

CodedLiveFeeds::Listening::~Listening() {
  if (feeds_ == nullptr) return;
  const std::unique_lock hold(feeds_->listenersLock_);
  feeds_->listeners_.erase(at_);
}

void CodedLiveFeeds::Reset(int camera) {
  // Declared before the lock, so the frames are freed after it is released. The stream's last
  // number is kept, and numbering goes on from there.
  std::vector<LiveCodedFrame> dropped;
  std::lock_guard hold(lock_);
  for (const bool substream : {false, true}) {
    const auto found = streams_.find(std::make_pair(camera, substream));
    if (found == streams_.end()) continue;
    Stream& stream = *found->second;
    dropped.insert(dropped.end(), std::make_move_iterator(stream.group.begin()),
                   std::make_move_iterator(stream.group.end()));
    stream.group.clear();
    stream.bytes = 0;
    stream.waitingForKey = true;
    stream.changed.notify_all();
  }
}

std::vector<LiveCodedFrame> CodedLiveFeeds::Group(int camera, bool substream) const {
  std::lock_guard hold(lock_);
  const auto found = streams_.find(std::make_pair(camera, substream));
  if (found == streams_.end()) return {};
  return found->second->group;
}

std::uint64_t CodedLiveFeeds::Newest(int camera, bool substream) const {
  std::lock_guard hold(lock_);
  const auto found = streams_.find(std::make_pair(camera, substream));
  return found == streams_.end() || found->second->group.empty() ? 0 : found->second->group.back().number;
}

std::shared_ptr<const StreamStretch> CodedLiveFeeds::Stretch(int camera, bool substream) const {
  std::lock_guard hold(lock_);
  const auto found = streams_.find(std::make_pair(camera, substream));
  // The front frame speaks for the whole group, since only frames of its stretch may join.
  return found == streams_.end() || found->second->group.empty() ? nullptr : found->second->group.front().stretch;
}

// Needs lock_ held by the caller.
void CodedLiveFeeds::Collect(const Stream& stream, std::uint64_t after, std::size_t most, Read& read) const {
  read.frames.clear();
  read.restarted = false;
  read.newest = 0;
  if (stream.group.empty()) return;
  read.newest = stream.group.back().number;
  std::size_t from = 0;
  // With 10 to 14 held, after 11 gives 12 to 14, after 14 gives nothing, and after 5 restarts at
  // 10.
  if (after != 0 && after + 1 >= stream.group.front().number) {
    // Numbers within a group are consecutive.
    from =
        static_cast<std::size_t>(std::min<std::uint64_t>(after + 1 - stream.group.front().number, stream.group.size()));
  } else {
    read.restarted = after != 0;
  }
  // A `most` of 0 counts as 1, or WaitAfter could not end before its deadline.
  const std::size_t to = std::min(stream.group.size(), from + std::max<std::size_t>(most, 1));
  read.frames.assign(stream.group.begin() + static_cast<std::ptrdiff_t>(from),
                     stream.group.begin() + static_cast<std::ptrdiff_t>(to));
}

CodedLiveFeeds::Read CodedLiveFeeds::WaitAfter(int camera, bool substream, std::uint64_t after,
                                               std::chrono::steady_clock::time_point deadline, std::size_t most) const {
  Read read;
  WaitAfter(camera, substream, after, deadline, most, read);
  return read;
}

void CodedLiveFeeds::WaitAfter(int camera, bool substream, std::uint64_t after,
                               std::chrono::steady_clock::time_point deadline, std::size_t most, Read& read) const {
  // The frames replaced are let go before the lock is taken; their room stays.
  read.frames.clear();
  std::unique_lock hold(lock_);
  // Makes the record if needed, so a reader can wait before the first frame is published.
  Stream* stream = Find(camera, substream);
  if (stream == nullptr) {
    read.frames.clear();
    read.restarted = false;
    read.newest = 0;
    return;
  }
  Collect(*stream, after, most, read);
  // A deadline already past is no wait: a reader that only looks makes no system call.
  if (read.frames.empty() && deadline <= std::chrono::steady_clock::now()) return;
  while (read.frames.empty()) {
    if (stream->changed.wait_until(hold, deadline) == std::cv_status::timeout) {
      // A frame may have come between the timeout and getting the lock back, so the group is read
      // once more.
      Collect(*stream, after, most, read);
      return;
    }
    Collect(*stream, after, most, read);
  }
}

}  // namespace kd
