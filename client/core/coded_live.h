#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "client/core/frame_records.h"

namespace kd {

// One frame of a standard camera's stream as the camera sent it, for the servers' live viewers.
struct LiveCodedFrame {
  std::uint64_t number = 0;  // from 1 per camera and stream; never reused, also across the camera's sessions
  DateTime time;
  std::chrono::steady_clock::time_point arrived;  // when it was published: its arrival at the client
  bool key = false;
  std::shared_ptr<const StreamStretch> stretch;
  KdStream bytes;  // shared with the frame queue's record; nobody writes it once published
};

// The newest group of pictures of each standard camera's main stream and sub-stream (from the newest key
// frame on), published by its loader as the frames come. A live viewer starts at the key frame and follows
// frame by frame; a JPEG for a viewer is decoded from the group; a viewer that fell behind the group is moved
// to its key frame. Bounded per stream: a group that outgrows the bound (a camera that sends no key frame) is
// dropped, and frames wait for the next key frame. Loaders publish, server threads read: every wait has a
// deadline.
struct CodedLiveLimits {
  std::size_t maxFrames = 600;  // 24 s at 25 frames a second
  std::size_t maxBytes = 48 * 1024 * 1024;
  std::size_t maxStreams = 1024;  // cameras × 2: a reader's camera number is bounded by the servers too
};

class CodedLiveFeeds {
 public:
  struct Read {
    std::vector<LiveCodedFrame> frames;  // in order; the first is a key frame when `restarted`
    bool restarted = false;              // the frames go on from a key frame, not from the one after `after`
    std::uint64_t newest = 0;            // the stream's newest frame when read (0: none), as Newest gives it
  };

  using Limits = CodedLiveLimits;

  explicit CodedLiveFeeds(Limits limits = {}) : limits_(limits) {}
  CodedLiveFeeds(const CodedLiveFeeds&) = delete;
  CodedLiveFeeds& operator=(const CodedLiveFeeds&) = delete;

  // A standard camera's coded frame (frame.IsCoded()); others are ignored.
  void Publish(const LoaderInfo& frame);
  // The camera's session ended: its groups are dropped; readers wait for the next key frame.
  void Reset(int camera);

  // The newest group: its key frame and every frame since. Empty while there is none.
  std::vector<LiveCodedFrame> Group(int camera, bool substream = false) const;
  // Up to `most` frames after frame number `after` (0: from the newest key frame), waiting until `deadline`
  // for at least one. A reader whose next frame is no longer held (it fell behind, or the group was dropped)
  // goes on from the newest key frame with `restarted`.
  Read WaitAfter(int camera, bool substream, std::uint64_t after, std::chrono::steady_clock::time_point deadline,
                 std::size_t most = 64) const;
  // The same into `read`, whose frames are replaced and whose room is kept: a reader that follows a stream frame
  // by frame allocates nothing per frame.
  void WaitAfter(int camera, bool substream, std::uint64_t after, std::chrono::steady_clock::time_point deadline,
                 std::size_t most, Read& read) const;
  // The stretch of the newest group, null while there is none.
  std::shared_ptr<const StreamStretch> Stretch(int camera, bool substream = false) const;
  // The newest frame's number for the stream, 0 for none.
  std::uint64_t Newest(int camera, bool substream = false) const;

  // Told of each frame published (its camera and whether of the sub-stream), on the publisher's thread once the
  // feeds' lock is left: a reader that serves many streams from one thread learns which have a frame without a
  // thread waiting on each. It must return at once (no wait, no call into the feeds).
  using Listener = std::function<void(int camera, bool substream)>;
  class Listening {
   public:
    Listening() = default;
    Listening(Listening&& other) noexcept;
    Listening& operator=(Listening&& other) noexcept;
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    // No call is under way once it returns.
    ~Listening();

   private:
    friend class CodedLiveFeeds;
    const CodedLiveFeeds* feeds_ = nullptr;
    std::list<Listener>::iterator at_;
  };
  // Called until the Listening ends, which must not be under a lock the listener takes.
  [[nodiscard]] Listening Listen(Listener listener) const;

  // One T kept with the feeds for their readers, made on first use (the servers' live video keeps there what it
  // builds of each frame once for all its viewers); it lives as long as the feeds.
  template <class T>
  T& Attached() const {
    std::lock_guard hold(attachedLock_);
    std::shared_ptr<void>& slot = attached_[std::type_index(typeid(T))];
    if (slot == nullptr) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  struct Stream {
    std::vector<LiveCodedFrame> group;  // from a key frame on
    std::size_t bytes = 0;
    std::uint64_t last = 0;  // the newest frame's number, published or not
    bool waitingForKey = true;
    mutable std::condition_variable changed;
  };

  // Under lock_: the stream's record, made on first use while fewer than maxStreams are known; null past it.
  Stream* Find(int camera, bool substream) const;
  void Collect(const Stream& stream, std::uint64_t after, std::size_t most, Read& read) const;

  void Tell(int camera, bool substream) const;

  const Limits limits_;
  mutable std::shared_mutex listenersLock_;  // shared while they are told, whole while one is added or removed
  mutable std::list<Listener> listeners_;
  mutable std::mutex lock_;
  mutable std::map<std::pair<int, bool>, std::unique_ptr<Stream>> streams_;
  mutable std::mutex attachedLock_;
  mutable std::map<std::type_index, std::shared_ptr<void>> attached_;
};

}  // namespace kd
