/*
 * Tests the pools behind two kinds of counted handle, KdBitmap and KdStream. Copies of a handle
 * share one buffer; when the last one lets go, the buffer becomes free in its pool and a later
 * request can get it again. Bitmaps are matched by exact size, streams by capacity. The tests see
 * this through buffer addresses, where an equal address means reuse, and through the pool figures.
 * The pools outlive a single test, so the fixture empties them first and checks at the end that no
 * buffer is still in use.
 */
#include "foundation/frame_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kd {
namespace {

// The byte total covers free and used buffers together, so moving a buffer between the two leaves
// it unchanged.
void ExpectInfo(const PoolInfo& info, std::int32_t free_buffers, std::int32_t used_buffers, std::int64_t bytes) {
  EXPECT_EQ(info.free_buffers, free_buffers);
  EXPECT_EQ(info.used_buffers, used_buffers);
  EXPECT_EQ(info.total_bytes, bytes);
  EXPECT_EQ(info.reserved, 0);
}

// Every case starts from empty pools and must leave no handle behind.
class FrameBuffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ClearPool drops only free buffers. One still held from an earlier test would show up as used
    // in the checks below.
    KdBitmap::ClearPool();
    KdStream::ClearPool();
    ExpectInfo(KdBitmap::GetPoolInfo(), 0, 0, 0);
    ExpectInfo(KdStream::GetPoolInfo(), 0, 0, 0);
  }
  // The handles are locals of the test body and are gone by now, so a remaining use means a lost
  // release.
  void TearDown() override {
    EXPECT_EQ(KdBitmap::GetPoolInfo().used_buffers, 0);
    EXPECT_EQ(KdStream::GetPoolInfo().used_buffers, 0);
  }
};

using KdBitmapTest = FrameBuffersTest;
using KdStreamTest = FrameBuffersTest;

// One zero among width, height and depth is enough for an empty handle, and the pool figures do
// not move. The kept bitmap makes the figures non-zero, so that a change in either direction would
// show.
TEST_F(KdBitmapTest, ASizeOfZeroGivesAnEmptyHandle) {
  KdBitmap kept(16, 16, 24);
  const PoolInfo before = KdBitmap::GetPoolInfo();
  for (const auto& [w, h, b] : {std::tuple(0, 480, 24), std::tuple(640, 0, 24), std::tuple(640, 480, 0)}) {
    KdBitmap empty(w, h, b);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetBitmap(), nullptr);
    KdBitmap copy = empty;
    EXPECT_TRUE(copy.IsEmpty());
  }
  ExpectInfo(KdBitmap::GetPoolInfo(), before.free_buffers, before.used_buffers, before.total_bytes);
  EXPECT_TRUE(KdBitmap().IsEmpty());
}

// A reused bitmap keeps its old pixels, so a new holder has to overwrite whatever it does not want
// to show.
TEST_F(KdBitmapTest, OnlyTheExactSizeIsReusedWithItsPixels) {
  KdBitmap first(640, 480, 24);
  WinBitmap* bitmap = first.GetBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 640);
  EXPECT_EQ(bitmap->Height(), 480);
  EXPECT_EQ(bitmap->BitsPerPixel(), 24);
  std::memcpy(bitmap->ScanLine(0), "pixels", 6);
  first.Release();
  EXPECT_TRUE(first.IsEmpty());

  KdBitmap again(640, 480, 24);
  EXPECT_EQ(again.GetBitmap(), bitmap);
  EXPECT_EQ(std::memcmp(again.GetBitmap()->ScanLine(0), "pixels", 6), 0);
  again.Release();

  KdBitmap grey(640, 480, 8);
  // The turned bitmap needs as many bytes as the free one, 921600, yet gets a buffer of its own:
  // the dimensions are compared, not the byte count.
  KdBitmap turned(480, 640, 24);
  EXPECT_NE(grey.GetBitmap(), bitmap);
  EXPECT_NE(turned.GetBitmap(), bitmap);
  EXPECT_EQ(grey.GetBitmap()->BitsPerPixel(), 8);
  EXPECT_EQ(turned.GetBitmap()->Width(), 480);
  ExpectInfo(KdBitmap::GetPoolInfo(), 1, 2, 640 * 480 * 3 + 640 * 480 + 480 * 640 * 3);
}

// The free bitmaps work as a queue: a was released before b, so c gets the buffer of a and d that
// of b.
TEST_F(KdBitmapTest, AmongEqualSizesTheFirstReleasedComesBackFirst) {
  KdBitmap a(64, 48, 24);
  KdBitmap b(64, 48, 24);
  WinBitmap* first = a.GetBitmap();
  WinBitmap* second = b.GetBitmap();
  a.Release();
  b.Release();
  KdBitmap c(64, 48, 24);
  KdBitmap d(64, 48, 24);
  EXPECT_EQ(c.GetBitmap(), first);
  EXPECT_EQ(d.GetBitmap(), second);
}

// The scale belongs to the handle and travels with a copy, while the pixels are shared. A count
// too low would free the buffer while a still holds it, and one too high would keep it from
// becoming free after the last release.
TEST_F(KdBitmapTest, SharedBufferIsFreedByTheLastHandle) {
  KdBitmap a(100, 100, 24);
  a.SetScale(2);
  {
    KdBitmap b = a;
    EXPECT_EQ(b.GetBitmap(), a.GetBitmap());
    EXPECT_EQ(b.GetScale(), 2);
    const KdBitmap& itself = a;
    a = itself;  // self-assignment changes no count
    b = a;       // nor does assignment between sharers
    ExpectInfo(KdBitmap::GetPoolInfo(), 0, 1, 30000);
  }
  ExpectInfo(KdBitmap::GetPoolInfo(), 0, 1, 30000);
  a.Release();
  EXPECT_EQ(a.GetScale(), 0);
  ExpectInfo(KdBitmap::GetPoolInfo(), 1, 0, 30000);
}

TEST_F(KdBitmapTest, AssignmentReleasesTheOldBufferAndTakesTheScale) {
  KdBitmap small(10, 10, 8);
  KdBitmap large(100, 100, 24);
  large.SetScale(4);
  WinBitmap* small_bitmap = small.GetBitmap();
  // This drops the only handle of the small buffer, which leaves 10 * 10 * 1 = 100 bytes free and
  // 100 * 100 * 3 = 30000 in use.
  small = large;
  EXPECT_EQ(small.GetBitmap(), large.GetBitmap());
  EXPECT_EQ(small.GetScale(), 4);
  ExpectInfo(KdBitmap::GetPoolInfo(), 1, 1, 100 + 30000);

  // A move empties its source, scale included, and passes the use on without changing the count.
  KdBitmap moved = std::move(large);
  EXPECT_TRUE(large.IsEmpty());
  EXPECT_EQ(large.GetScale(), 0);
  EXPECT_EQ(moved.GetScale(), 4);
  small.Release();
  ExpectInfo(KdBitmap::GetPoolInfo(), 1, 1, 100 + 30000);
  // The temporary takes the small buffer from the pool, and the assignment then releases the large
  // one. The figures come out the same with the roles swapped: 30000 bytes are free and 100 in
  // use.
  moved = KdBitmap(10, 10, 8);
  EXPECT_EQ(moved.GetBitmap(), small_bitmap);
  ExpectInfo(KdBitmap::GetPoolInfo(), 1, 1, 100 + 30000);
}

TEST_F(KdBitmapTest, PoolInfoAndClearPool) {
  KdBitmap used(100, 100, 24);
  // The first buffer is in use, so this makes a second one and frees it at once. The next handle
  // takes that same one, so the total stops at two buffers, 60000 bytes.
  KdBitmap(100, 100, 24).Release();
  { KdBitmap freed(100, 100, 24); }
  ExpectInfo(KdBitmap::GetPoolInfo(), 1, 1, 60000);

  KdBitmap::ClearPool();
  ExpectInfo(KdBitmap::GetPoolInfo(), 0, 1, 30000);
  // The handle in use still owns live pixels (the address sanitizer checks this write).
  used.GetBitmap()->Fill(1, 2, 3);
  // Row 99, byte 299 is the last byte of the image, 100 pixels of 3 bytes each, and holds the
  // third value given to Fill.
  EXPECT_EQ(used.GetBitmap()->ScanLine(99)[299], 3);
  // A buffer that was in use during ClearPool still goes back to the pool when released.
  used.Release();
  ExpectInfo(KdBitmap::GetPoolInfo(), 1, 0, 30000);
}

// Unlike a zero, a negative side throws, and so does a size of 100000 * 100000 * 4 =
// 40,000,000,000 bytes. Neither may leave a buffer counted.
TEST_F(KdBitmapTest, ARefusedBitmapTakesNothing) {
  EXPECT_THROW(KdBitmap(-5, 10, 24), EWBitmap);
  EXPECT_THROW(KdBitmap(100000, 100000, 32), EWBitmap);
  ExpectInfo(KdBitmap::GetPoolInfo(), 0, 0, 0);
}

// The request gets the smallest free buffer that fits: 8192 goes to the small one, 8193 to the
// large one. If none fits, it gets the largest, so a holder may receive less capacity than it
// asked for, as with 100000. Each handle dies at the end of its round, so every case finds both
// buffers free.
TEST_F(KdStreamTest, AFreeBufferIsAlwaysReused) {
  struct Case {
    int asked;
    std::uint32_t capacity;
  };
  const Case cases[] = {{10000, 65536}, {100000, 65536}, {0, 8192}, {8192, 8192}, {8193, 65536}, {1, 8192}};
  KdStream small(8192);
  KdStream large(65536);
  const GHSTMemoryStream* small_stream = small.GetStream();
  const GHSTMemoryStream* large_stream = large.GetStream();
  small.Release();
  large.Release();
  for (const Case& c : cases) {
    KdStream stream(c.asked);
    EXPECT_EQ(stream.GetStream()->GetCapacity(), c.capacity) << c.asked;
    EXPECT_EQ(stream.GetStream(), c.capacity == 8192 ? small_stream : large_stream) << c.asked;
    ExpectInfo(KdStream::GetPoolInfo(), 1, 1, 8192 + 65536);
  }
}

// A new stream's capacity is rounded up to a multiple of 8192, so 10000 becomes 16384. A request
// for 0 still gives a usable handle, unlike a bitmap of size zero.
TEST_F(KdStreamTest, WithoutAFreeBufferANewOneIsMade) {
  KdStream stream(10000);
  EXPECT_EQ(stream.GetStream()->GetCapacity(), 16384u);
  EXPECT_EQ(stream.GetTStream(), stream.GetStream());
  KdStream none(0);
  EXPECT_FALSE(none.IsEmpty());
  EXPECT_EQ(none.GetStream()->GetCapacity(), 0u);
  ExpectInfo(KdStream::GetPoolInfo(), 0, 2, 16384);
}

TEST_F(KdStreamTest, TieBreaksAmongEqualCapacities) {
  KdStream a(65536);
  KdStream b(65536);
  KdStream c(65536);
  const GHSTMemoryStream* first = a.GetStream();
  const GHSTMemoryStream* last = c.GetStream();
  a.Release();
  b.Release();
  c.Release();
  // A fitting request takes the one released first; the fallback to the largest the one released last.
  KdStream fitting(10000);
  // The buffers of b and c are left, both too small for this request, so the fallback chooses
  // between them.
  KdStream larger(100000);
  EXPECT_EQ(fitting.GetStream(), first);
  EXPECT_EQ(larger.GetStream(), last);
}

// A stream handed out again must not carry its former frame's size into the next user's appends.
TEST_F(KdStreamTest, AReusedStreamStartsEmpty) {
  KdStream stream(8192);
  GHSTMemoryStream* inner = stream.GetStream();
  inner->Write("former frame", 12);
  const char* block = inner->GetBuffer();
  stream.Release();

  KdStream again(100);
  ASSERT_EQ(again.GetStream(), inner);
  EXPECT_EQ(inner->GetSize(), 0);
  EXPECT_EQ(inner->GetPosition(), 0);
  EXPECT_EQ(inner->GetCapacity(), 8192u);
  // Only size and position were reset. The block and its capacity stay, so reuse needs no new
  // allocation.
  EXPECT_EQ(inner->GetBuffer(), block);
  inner->Write("new", 3);
  EXPECT_EQ(std::string(inner->GetBuffer(), inner->GetStream()->GetSize()), "new");
}

TEST_F(KdStreamTest, SharingAndClearPool) {
  KdStream a(20000);
  KdStream b = a;
  a = b;
  const KdStream& itself = b;
  b = itself;
  a.Release();
  // 20000 bytes round up to 3 * 8192 = 24576. The copies and self-assignments above leave b as the
  // one holder.
  ExpectInfo(KdStream::GetPoolInfo(), 0, 1, 24576);
  KdStream(8192).Release();
  ExpectInfo(KdStream::GetPoolInfo(), 1, 1, 24576 + 8192);
  KdStream::ClearPool();
  ExpectInfo(KdStream::GetPoolInfo(), 0, 1, 24576);
  b.GetStream()->Write("still here", 10);
  KdStream moved = std::move(b);
  EXPECT_TRUE(b.IsEmpty());
  moved.Release();
  ExpectInfo(KdStream::GetPoolInfo(), 1, 0, 24576);
}

// The status display gathers the figures while a loader fills the stream it holds: the capacity that the
// writes grow is read by the other thread (the thread sanitizer checks this).
TEST_F(KdStreamTest, FiguresAreGatheredWhileAHolderGrowsItsStream) {
  KdStream held(0);
  std::atomic<bool> done{false};
  std::thread reader([&done] {
    while (!done.load()) {
      const PoolInfo info = KdStream::GetPoolInfo();
      EXPECT_EQ(info.used_buffers, 1);
      // Capacity grows in steps of 8192, so any other remainder would mean a half-updated figure.
      EXPECT_EQ(info.total_bytes % 8192, 0);
    }
  });
  const std::string chunk(5000, 'x');
  for (int i = 0; i < 200; ++i) held.GetStream()->Write(chunk.data(), static_cast<std::int32_t>(chunk.size()));
  done = true;
  reader.join();
  // 200 writes of 5000 bytes make 1,000,000, which needs 123 blocks of 8192, or 1,007,616 bytes.
  EXPECT_EQ(KdStream::GetPoolInfo().total_bytes, std::int64_t{1'007'616});
}

// Threads share handles of buffers filled beforehand while taking, filling and dropping their own;
// afterwards every buffer ever made is free and no use count was lost.
TEST_F(FrameBuffersTest, ThreadsShareAndReleaseHandles) {
  constexpr int kThreads = 8;
  constexpr int kIterations = 4000;
  std::vector<KdStream> shared_streams;
  std::vector<KdBitmap> shared_bitmaps;
  for (int i = 0; i < 4; ++i) {
    shared_streams.emplace_back(8192 * (i + 1));
    shared_streams.back().GetStream()->Write("shared", 6);
    // The shared bitmaps are 32 wide and the threads' own are 16 to 18 wide, so the width later
    // tells the two kinds apart.
    shared_bitmaps.emplace_back(32, 32, 24);
    shared_bitmaps.back().GetBitmap()->Fill(static_cast<std::uint8_t>(i), 0, 0);
  }

  // Every buffer a thread was handed; none is destroyed during the run, so addresses stay unique.
  std::vector<std::set<const void*>> made_streams(kThreads);
  std::vector<std::set<const void*>> made_bitmaps(kThreads);
  // Each thread writes only the elements at its own index here and in the sets above, so no lock
  // is needed.
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      KdStream streams[6];
      KdBitmap bitmaps[6];
      const std::string own = "thread " + std::to_string(t);
      for (int i = 0; i < kIterations; ++i) {
        // The two slots may be equal, so assignments and moves of a handle onto itself occur as
        // well.
        const unsigned slot = random() % 6;
        const unsigned other = random() % 6;
        const unsigned source = random() % 4;
        switch (random() % 8) {
          case 0:
            streams[slot] = shared_streams[source];
            bitmaps[slot] = KdBitmap(shared_bitmaps[source]);
            break;
          case 1:
            streams[slot] = streams[other];
            bitmaps[slot] = bitmaps[other];
            break;
          case 2:
            streams[slot].Release();
            bitmaps[slot] = std::move(bitmaps[other]);
            break;
          case 3: {
            KdStream fresh(static_cast<int>(random() % 20000));
            made_streams[t].insert(fresh.GetStream());
            // The text is written while this thread is the sole holder. It reads back as the name
            // alone only if the reused stream was emptied first.
            fresh.GetStream()->Write(own.data(), static_cast<std::int32_t>(own.size()));
            streams[slot] = fresh;
            break;
          }
          case 4: {
            KdBitmap fresh(16 + static_cast<int>(random() % 3), 16, 24);
            made_bitmaps[t].insert(fresh.GetBitmap());
            fresh.GetBitmap()->Fill(static_cast<std::uint8_t>(t), 0, 0);
            bitmaps[slot] = std::move(fresh);
            break;
          }
          default: {
            // Whatever a handle holds is either a shared buffer or one this thread filled.
            if (!streams[slot].IsEmpty()) {
              const GHSTMemoryStream* s = streams[slot].GetStream();
              const std::string text(s->GetBuffer(), s->GetStream()->GetSize());
              if (text != "shared" && text != own) ++faults[t];
            }
            if (!bitmaps[slot].IsEmpty()) {
              const WinBitmap* b = bitmaps[slot].GetBitmap();
              const int blue = b->ScanLine(0)[0];
              // A shared bitmap holds a first byte from 0 to 3 and an own one the thread's number.
              // Anything else means that a buffer was handed to a second holder while still in
              // use.
              if (b->Width() == 32 ? blue >= 4 : blue != t) ++faults[t];
            }
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;

  const PoolInfo streams_in_use = KdStream::GetPoolInfo();
  const PoolInfo bitmaps_in_use = KdBitmap::GetPoolInfo();
  // The handles local to the threads died with them, so only the four shared buffers of each kind
  // are still held.
  EXPECT_EQ(streams_in_use.used_buffers, 4);
  EXPECT_EQ(bitmaps_in_use.used_buffers, 4);
  shared_streams.clear();
  shared_bitmaps.clear();
  const PoolInfo streams = KdStream::GetPoolInfo();
  const PoolInfo bitmaps = KdBitmap::GetPoolInfo();
  EXPECT_EQ(streams.used_buffers, 0);
  EXPECT_EQ(bitmaps.used_buffers, 0);
  EXPECT_EQ(streams.free_buffers, streams_in_use.free_buffers + 4);
  EXPECT_EQ(bitmaps.free_buffers, bitmaps_in_use.free_buffers + 4);
  // A buffer freed by one thread may be taken by another and then stands in several sets; merging
  // them counts each address once. The shared buffers were never free during the run, so they are
  // in none of the sets and are added as 4.
  std::set<const void*> all_streams;
  std::set<const void*> all_bitmaps;
  for (int t = 0; t < kThreads; ++t) {
    all_streams.insert(made_streams[t].begin(), made_streams[t].end());
    all_bitmaps.insert(made_bitmaps[t].begin(), made_bitmaps[t].end());
  }
  EXPECT_EQ(streams.free_buffers, static_cast<std::int32_t>(all_streams.size()) + 4);
  EXPECT_EQ(bitmaps.free_buffers, static_cast<std::int32_t>(all_bitmaps.size()) + 4);
}

}  // namespace
}  // namespace kd
