#pragma once

// The containers that carry frame records between the loader, decoder, analysis, recording, display,
// print and server threads. Every container stores copies, so a frame's bytes are shared, never copied.
// A record leaves a container as a copy made under the container's lock; the work on it happens after.
// Lock order: a container lock may be held while a pool lock is taken, never the other way round.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <queue>
#include <vector>

#include "client/core/alarm_info.h"
#include "client/core/frame_records.h"
#include "foundation/critical_section.h"
#include "foundation/kdexception.h"
#include "foundation/pool.h"

namespace kd {

// First in, first out, without a lock or a limit of its own. A list and not a deque: each queued record
// takes exactly one pooled block and nothing from the general heap once the pool has grown, where a
// deque's buffers of several records come from the heap. The pool is the FIFO's own, unlocked, since
// the FIFO's lock already guards it: a shared pool's lock taken twice per record inside that lock made
// the decoders' FIFOs 40 % slower than a plain deque under contention.
using FrameFifo = std::queue<LoaderInfo, std::list<LoaderInfo, gallocator<LoaderInfo>>>;

// One FIFO per camera, index = camera number - 1, all under one lock that the owner keeps beside them.
using FrameFifos = std::vector<FrameFifo, gallocator<FrameFifo>>;

// Earliest frame on top; frames of the same millisecond come out in no fixed order. A storage array for
// exactly one record comes from the record type's pool, a larger one from the general heap.
template <class Record>
using TimeOrderedQueue =
    std::priority_queue<Record, std::vector<Record, gallocator_static<Record>>, CmpBaseInfoForTime>;

// Frames to be printed; every operation takes the queue's own lock.
class PrintQueue : private FrameFifo {
 public:
  class EQException : public EKDException {
   public:
    EQException() : EKDException("queue is empty", 0) {}
  };

  void Push(const LoaderInfo& frame);
  // Throws EQException when empty, leaving the queue unchanged.
  LoaderInfo Pop();
  bool Empty();
  std::size_t Size();

 private:
  GSysCriticalSection lock_;
};

// Zoom frames waiting to be decoded. The operations do not lock: callers hold the queue's lock around
// each step (test the size and push, or test for empty and pop), best through a Guard.
class PrimaryQueueZoom : private FrameFifo {
 public:
  // Holds the queue's lock for its lifetime, so a Pop that throws still releases it.
  class Guard {
   public:
    explicit Guard(PrimaryQueueZoom& queue) : hold_(queue.lock_) {}

   private:
    std::lock_guard<GSysCriticalSection> hold_;
  };

  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }

  void Push(const LoaderInfo& frame) { push(frame); }
  // Throws the class library's Exception "queue is empty" when empty.
  LoaderInfo Pop();
  bool Empty() const { return empty(); }
  std::size_t Size() const { return size(); }

 private:
  GSysCriticalSection lock_;
};

// The latest decoded frame of each camera in one image size. Entries are never removed.
class VideoVector {
 public:
  // Stores the frame by assignment (its text and busy mark included) under its camera number.
  void Set(const LCommonInfo& frame);
  // A copy of the camera's latest frame, or a default record made at the call when there is none.
  LCommonInfo Get(std::uint32_t camera);
  // The latest frame's time, or 0 when there is none.
  DateTime GetTime(std::uint32_t camera);

 private:
  using Frames = std::map<std::uint32_t, LCommonInfo, std::less<std::uint32_t>,
                          gallocator<std::pair<const std::uint32_t, LCommonInfo>>>;

  Frames frames_;  // guarded by lock_
  GSysCriticalSection lock_;
};

// The latest compressed frame of each zoom window of each camera. The windows come from remote
// requests, so a camera keeps at most kWindowsPerCamera of them: a new window in a full camera drops the
// one set least recently. Clear empties the whole store.
class ZoomVector {
 public:
  static constexpr std::size_t kWindowsPerCamera = 64;

  void Set(const LoaderInfo& frame);
  // A copy of the window's latest frame; EKDException "not found" (code 0) for an unknown camera or window.
  LoaderInfo Get(std::int32_t camera, const KDZoomInfo& window);
  void Clear();
  // The windows stored, over all cameras.
  int Size();

 private:
  struct Entry {
    LoaderInfo frame;
    std::uint64_t last_set = 0;  // value of sets_ when the window was last set
  };
  using Windows = std::map<KDZoomInfo, Entry>;

  GSysCriticalSection lock_;
  std::map<std::int32_t, Windows> cameras_;  // guarded by lock_
  std::uint64_t sets_ = 0;                   // guarded by lock_
};

// A time-ordered queue whose lock is its owner's, held around each call. Its consumer waits there for work
// (WaitUntil, woken by every push), not on a clock; a producer may wait there for room (WaitForRoom, woken once the
// queue has drained to the room it asked for, not at every pop: a producer woken per record would take the lock
// from the consumer at each one, and on a busy machine keep it while it waits for a core).
template <class Record>
class WaitableQueue : public TimeOrderedQueue<Record> {
 public:
  void push(const Record& record) {
    TimeOrderedQueue<Record>::push(record);
    changed_.notify_all();
  }
  void pop() {
    TimeOrderedQueue<Record>::pop();
    if (room_waiters_ > 0 && this->size() <= room_) changed_.notify_all();
  }
  // Wakes the waiters to look again (a stop); call it with the queue's lock held.
  void Notify() { changed_.notify_all(); }
  // Waits with the queue's lock held once by `lock` until `done()` or `deadline`; the lock is let go meanwhile.
  template <class Lock, class Done>
  bool WaitUntil(Lock& lock, std::chrono::steady_clock::time_point deadline, Done done) {
    return changed_.wait_until(lock, deadline, done);
  }
  // The same until at most `room` records are queued.
  template <class Lock>
  bool WaitForRoom(Lock& lock, std::chrono::steady_clock::time_point deadline, std::size_t room) {
    ++room_waiters_;
    room_ = room;
    const bool found = changed_.wait_until(lock, deadline, [&] { return this->size() <= room; });
    --room_waiters_;
    return found;
  }

 private:
  std::condition_variable_any changed_;
  int room_waiters_ = 0;  // under the queue's lock
  std::size_t room_ = 0;
};

// The containers of the central object as the worker threads receive them; each comes with its lock.
// Decoded frames for the motion analysis, and per camera number (index number - 1) for the display.
using AnalysisQueue = WaitableQueue<LCommonInfo>;
using DisplayQueues = std::vector<TimeOrderedQueue<LCommonInfo>>;
// Frames to be written to one archive drive, and the queues of all drives by letter.
using RecordingQueue = WaitableQueue<LoaderInfo>;
using RecordingQueues = std::map<char, RecordingQueue>;
// Decoded frames with their motion marks for the motion window: exactly one queue.
using MotionQueues = std::vector<TimeOrderedQueue<LVideoMotionInfo>>;
using AlarmQueue = std::priority_queue<AlarmInfo>;
// The latest decoded frame per camera, one store for each of full, half and quarter size.
using LatestFrameStores = std::vector<std::unique_ptr<VideoVector>>;

}  // namespace kd
