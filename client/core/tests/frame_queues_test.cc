/*
 * Tests the containers that hold frame records: plain FIFOs, a queue ordered by time, two queues
 * that throw when popped empty, a store of the latest frame per camera and a store of zoom
 * windows. The builder functions give their records a buffer each, so comparing buffer pointers
 * tells a shared image from a copied one. Pool counters read before and after show whether buffers
 * were given back. The last test runs producer and consumer threads under one lock.
 */
#include "client/core/frame_queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/class_library.h"

namespace kd {
namespace {

LoaderInfo Frame(int camera, int sequence, const char* text = "") {
  LoaderInfo frame;
  frame.camera = camera;
  frame.sequence = sequence;
  frame.text = text;
  frame.stream = KdStream(16);
  return frame;
}

// zoom, dx and dy identify the window in ZoomVector; id is stored with the record but is not part
// of the key.
LoaderInfo ZoomFrame(int camera, int zoom, int dx, int dy, int id, int sequence) {
  LoaderInfo frame = Frame(camera, sequence);
  frame.zoom.zoom = zoom;
  frame.zoom.dx = dx;
  frame.zoom.dy = dy;
  frame.zoom.id = id;
  return frame;
}

KDZoomInfo Window(int zoom, int dx, int dy) { return KDZoomInfo{zoom, dx, dy}; }

TEST(FrameFifoTest, FirstInFirstOutWithImagesAndEmptyTexts) {
  FrameFifo fifo;
  std::vector<LoaderInfo> pushed;
  for (int i = 1; i <= 3; ++i) {
    pushed.push_back(Frame(1, i, "text"));
    fifo.push(pushed.back());
  }
  ASSERT_EQ(fifo.size(), 3u);
  for (const auto& expected : pushed) {
    // Copied before pop, which destroys the front element. Copy construction shares the image but
    // resets the text, hence the empty text expected below.
    const LoaderInfo taken(fifo.front());
    fifo.pop();
    EXPECT_EQ(taken.sequence, expected.sequence);
    EXPECT_EQ(taken.stream.GetStream(), expected.stream.GetStream());
    EXPECT_EQ(taken.text, "");
  }
  EXPECT_TRUE(fifo.empty());
}

TEST(TimeOrderedQueueTest, EarliestFrameFirst) {
  TimeOrderedQueue<LCommonInfo> queue;
  const DateTime times[] = {DateTime::Encode(2024, 5, 1, 10, 0, 0, 0), DateTime::Encode(2024, 5, 1, 9, 59, 59, 0),
                            DateTime::Encode(2024, 5, 1, 10, 0, 1, 0)};
  for (const DateTime time : times) {
    LCommonInfo frame;
    frame.time = time;
    queue.push(frame);
  }
  for (const int index : {1, 0, 2}) {
    ASSERT_FALSE(queue.empty());
    EXPECT_EQ(queue.top().time, times[index]);
    queue.pop();
  }
  EXPECT_TRUE(queue.empty());
}

TEST(PrintQueueTest, PopOnEmptyThrowsAndTheQueueStillWorks) {
  PrintQueue queue;
  EXPECT_TRUE(queue.Empty());
  try {
    queue.Pop();
    FAIL() << "no exception";
  } catch (const PrintQueue::EQException& e) {
    EXPECT_STREQ(e.what(), "queue is empty");
    EXPECT_EQ(e.code, 0);
  }
  queue.Push(Frame(2, 5, "print me"));
  EXPECT_FALSE(queue.Empty());
  const LoaderInfo taken = queue.Pop();
  EXPECT_EQ(taken.camera, 2);
  EXPECT_EQ(taken.sequence, 5);
  EXPECT_EQ(taken.text, "");
  EXPECT_TRUE(queue.Empty());
}

TEST(PrimaryQueueZoomTest, FailedPopThroughTheGuardLeavesTheLockFree) {
  PrimaryQueueZoom queue;
  try {
    // Pop throws while hold owns the lock, so unwinding has to release it.
    PrimaryQueueZoom::Guard hold(queue);
    queue.Pop();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "queue is empty");
  }
  // Another thread takes the lock in the producer's pattern; a lock left held would keep it waiting.
  std::promise<void> done;
  std::thread producer([&] {
    queue.Lock();
    // Size and Push stay under one hold of the lock, so no other producer can take the last place
    // between them and push the queue past 16.
    if (queue.Size() < 16) queue.Push(Frame(1, 1));
    queue.Unlock();
    done.set_value();
  });
  // The time limit turns a lock left held into a failed test instead of a hang.
  const bool finished = done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!finished) {
    producer.detach();
    FAIL() << "the lock was still held";
  }
  producer.join();
  PrimaryQueueZoom::Guard hold(queue);
  ASSERT_EQ(queue.Size(), 1u);
  EXPECT_EQ(queue.Pop().sequence, 1);
  EXPECT_TRUE(queue.Empty());
}

TEST(VideoVectorTest, LatestFramePerCamera) {
  VideoVector store;
  EXPECT_EQ(store.GetTime(3), DateTime());

  LCommonInfo frame;
  // Fills the LoaderInfo part only. Assignment, unlike construction, keeps the text, so frame
  // really holds "kept" when it is stored.
  static_cast<LoaderInfo&>(frame) = Frame(3, 11, "kept");
  frame.time = DateTime::Encode(2024, 5, 1, 12, 0, 0, 250);
  frame.bitmap = KdBitmap(8, 8, 24);
  store.Set(frame);
  frame.sequence = 12;
  store.Set(frame);

  const LCommonInfo latest = store.Get(3);
  EXPECT_EQ(latest.camera, 3);
  EXPECT_EQ(latest.sequence, 12);
  EXPECT_EQ(latest.time, frame.time);
  EXPECT_EQ(latest.stream.GetStream(), frame.stream.GetStream());
  EXPECT_EQ(latest.bitmap.GetBitmap(), frame.bitmap.GetBitmap());
  EXPECT_EQ(latest.text, "");
  EXPECT_EQ(store.GetTime(3), frame.time);

  const DateTime before = DateTime::Now();
  // An unknown camera does not throw: Get returns a default record stamped with the current time,
  // which the two clock readings enclose.
  const LCommonInfo none = store.Get(4);
  const DateTime after = DateTime::Now();
  EXPECT_LE(before, none.time);
  EXPECT_LE(none.time, after);
  EXPECT_EQ(none.status, kFrameHasPicture);
  EXPECT_TRUE(none.stream.IsEmpty());
  EXPECT_TRUE(none.bitmap.IsEmpty());
  // The default record returned for camera 4 was not stored: its time is still the empty one.
  EXPECT_EQ(store.GetTime(4), DateTime());
}

void ExpectNotFound(ZoomVector& store, int camera, KDZoomInfo window) {
  try {
    store.Get(camera, window);
    ADD_FAILURE() << "found " << camera << ": " << window.zoom << "," << window.dx << "," << window.dy;
  } catch (const EKDException& e) {
    EXPECT_STREQ(e.what(), "not found");
    EXPECT_EQ(e.code, 0);
  }
}

TEST(ZoomVectorTest, OneEntryPerWindowUntilCleared) {
  ZoomVector store;
  store.Set(ZoomFrame(1, 2, 10, 10, 1, 100));
  // Same window with another id: the entry is overwritten, so the size stays 1 and the stored id
  // becomes 7.
  store.Set(ZoomFrame(1, 2, 10, 10, 7, 101));
  EXPECT_EQ(store.Size(), 1);
  const LoaderInfo latest = store.Get(1, Window(2, 10, 10));
  EXPECT_EQ(latest.sequence, 101);
  EXPECT_EQ(latest.zoom.id, 7);
  ExpectNotFound(store, 1, Window(2, 10, 11));
  ExpectNotFound(store, 2, Window(2, 10, 10));

  store.Set(ZoomFrame(2, 2, 10, 10, 0, 5));
  EXPECT_EQ(store.Size(), 2);
  store.Clear();
  EXPECT_EQ(store.Size(), 0);
  ExpectNotFound(store, 1, Window(2, 10, 10));
}

TEST(ZoomVectorTest, FullCameraDropsTheWindowSetLeastRecently) {
  // The pool is shared by the whole process, so counts are compared with this starting value and
  // not with zero.
  const int used_before = KdStream::GetPoolInfo().used_buffers;
  ZoomVector store;
  for (int dx = 0; dx < 64; ++dx) store.Set(ZoomFrame(1, 2, dx, 0, 0, dx));
  store.Set(ZoomFrame(2, 2, 0, 0, 0, 0));  // another camera has a limit of its own
  // Setting window 0 again makes window 1 the least recent.
  store.Set(ZoomFrame(1, 2, 0, 0, 0, 1000));
  // Six new windows push out the six set least recently, 1 to 6. Window 0 survives through its
  // second Set, leaving 0 and 7 to 69, which is 64.
  for (int dx = 64; dx < 70; ++dx) store.Set(ZoomFrame(1, 2, dx, 0, 0, dx));

  EXPECT_EQ(store.Size(), 64 + 1);
  EXPECT_EQ(store.Get(1, Window(2, 0, 0)).sequence, 1000);
  for (int dx = 1; dx <= 6; ++dx) ExpectNotFound(store, 1, Window(2, dx, 0));
  for (int dx = 7; dx < 70; ++dx) EXPECT_EQ(store.Get(1, Window(2, dx, 0)).sequence, dx);
  EXPECT_EQ(store.Get(2, Window(2, 0, 0)).sequence, 0);
  // Only the stored windows hold buffers: the dropped ones went back to the pool.
  EXPECT_EQ(KdStream::GetPoolInfo().used_buffers, used_before + 65);
  store.Clear();
  EXPECT_EQ(KdStream::GetPoolInfo().used_buffers, used_before);
}

// Loaders push into their cameras' FIFOs and decoders visit the FIFOs in turn, all under one lock, as the
// frame path does: each record arrives once, in order within its camera, and every share is given back.
TEST(FrameFifoConcurrencyTest, ProducersAndConsumersUnderOneLock) {
  constexpr int kCameras = 16;
  constexpr int kConsumers = 4;
  constexpr int kFrames = 2000;

  // All 32000 records share this one buffer, so the threads work its share count hard while the
  // pool counters should end where they began.
  KdStream shared(256);
  const PoolInfo held = KdStream::GetPoolInfo();

  FrameFifos fifos(kCameras);
  GSysCriticalSection lock;
  std::vector<int> next_sequence(kCameras, 1);  // guarded by lock
  int out_of_order = 0;                         // guarded by lock
  std::atomic<int> taken{0};

  std::vector<std::thread> threads;
  for (int camera = 1; camera <= kCameras; ++camera) {
    threads.emplace_back([&, camera] {
      for (int sequence = 1; sequence <= kFrames; ++sequence) {
        LoaderInfo frame;
        frame.camera = camera;
        frame.sequence = sequence;
        frame.stream = shared;
        // hold is declared after frame and so destroyed first: the thread gives up its own share
        // outside the lock, and share counting must stand concurrent use.
        std::lock_guard hold(lock);
        fifos[camera - 1].push(frame);
      }
    });
  }
  for (int consumer = 0; consumer < kConsumers; ++consumer) {
    threads.emplace_back([&, consumer] {
      // Consumers start at FIFOs 0 to 3 and step round all 16. They stop on the total taken,
      // because an empty FIFO may just be waiting for its loader.
      for (int index = consumer; taken.load() < kCameras * kFrames; index = (index + 1) % kCameras) {
        LoaderInfo frame;
        {
          std::lock_guard hold(lock);
          FrameFifo& fifo = fifos[index];
          if (fifo.empty()) continue;
          frame = LoaderInfo(fifo.front());
          fifo.pop();
          // Checked while still locked: two consumers may take frames 5 and 6 of one camera, and
          // after unlocking their checks could run in the wrong order.
          if (frame.sequence != next_sequence[index]) ++out_of_order;
          next_sequence[index] = frame.sequence + 1;
        }
        ++taken;
        EXPECT_EQ(frame.stream.GetStream(), shared.GetStream());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(taken.load(), kCameras * kFrames);
  EXPECT_EQ(out_of_order, 0);
  for (int index = 0; index < kCameras; ++index) EXPECT_EQ(next_sequence[index], kFrames + 1) << index;
  for (const auto& fifo : fifos) EXPECT_TRUE(fifo.empty());
  const PoolInfo after = KdStream::GetPoolInfo();
  EXPECT_EQ(after.used_buffers, held.used_buffers);
  EXPECT_EQ(after.free_buffers, held.free_buffers);
  // The last share goes here and the buffer joins the free set. Had a record leaked its share, the
  // free count would not rise.
  shared.Release();
  EXPECT_EQ(KdStream::GetPoolInfo().free_buffers, held.free_buffers + 1);
}

}  // namespace
}  // namespace kd
