/*
 * Pins down how the JPEG block pool reuses memory: a released block is filed under the size it was
 * made for, and a later request takes the tightest fit. Each test but the last builds its own
 * pool, so the calls before a request decide which pointer comes back. The destruction test gives
 * its pool a counting heap, and the last test goes through the codec handlers to the global pool,
 * which outlives it.
 */
#include "foundation/jpeg_alloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace kd {
namespace {

using JpegPool = JpegAlloc::Pool;

TEST(JpegAllocPool, ServesTheSmallestFreeBlockThatHoldsTheRequestFirstReleasedFirst) {
  JpegPool pool;
  unsigned char* b80 = pool.Alloc(80);
  unsigned char* first100 = pool.Alloc(100);
  unsigned char* second100 = pool.Alloc(100);
  unsigned char* b150 = pool.Alloc(150);
  pool.Free(first100);
  pool.Free(second100);
  pool.Free(b80);
  pool.Free(b150);

  EXPECT_EQ(pool.Alloc(100), first100);
  // The free sizes are now 80, 100 and 150: 80 is too small for 90, and 100 fits more tightly than
  // 150.
  EXPECT_EQ(pool.Alloc(90), second100);
  EXPECT_EQ(pool.Alloc(120), b150);

  // Released under the size it was made for, not the 120 it last served.
  pool.Free(b150);
  EXPECT_EQ(pool.Alloc(150), b150);

  // Larger than every free block: a new one, and the free 80 stays free.
  unsigned char* big = pool.Alloc(4000);
  EXPECT_NE(big, b80);
  std::memset(big, 0xAB, 4000);
  EXPECT_EQ(pool.Alloc(80), b80);
}

TEST(JpegAllocPool, ZeroGetsAOneByteBlockThatServesOnlyZero) {
  JpegPool pool;
  unsigned char* zero = pool.Alloc(0);
  ASSERT_NE(zero, nullptr);
  zero[0] = 1;
  pool.Free(zero);
  // The zero block is filed under size 0, so even a request for one byte passes it over.
  unsigned char* one = pool.Alloc(1);
  EXPECT_NE(one, zero);
  EXPECT_EQ(pool.Alloc(0), zero);
}

TEST(JpegAllocPool, SecondReleaseAndForeignBlocksAreIgnored) {
  JpegPool pool;
  unsigned char* block = pool.Alloc(64);
  pool.Free(block);
  pool.Free(block);
  pool.Free(nullptr);
  unsigned char foreign[64];
  pool.Free(foreign);
  // Had the second release listed the block again, this request and the next would both receive
  // it.
  EXPECT_EQ(pool.Alloc(64), block);
  unsigned char* next = pool.Alloc(64);
  EXPECT_NE(next, block);
  EXPECT_NE(next, foreign);
}

// Blocks still handed out go with the pool; the leak sanitizer checks that nothing stays behind.
// The blocks of the heap that the test below hands its pool; one test at a time uses them.
std::set<void*> g_live_blocks;
void* CountedAllocate(std::size_t size) {
  void* block = std::malloc(size);
  if (block != nullptr) g_live_blocks.insert(block);
  return block;
}
void CountedRelease(void* block) {
  EXPECT_EQ(g_live_blocks.erase(block), 1u) << "released a block it did not take, or twice";
  std::free(block);
}

TEST(JpegAllocPool, DestructionFreesBlocksStillHandedOut) {
  auto pool = std::make_unique<JpegPool>(JpegPool::Heap{&CountedAllocate, &CountedRelease});
  for (std::uint32_t size = 1; size < 40; ++size) pool->Alloc(size * 100);
  // A released block stays with the pool instead of returning to the heap, so this one still
  // counts as live below.
  pool->Free(pool->Alloc(7));
  EXPECT_EQ(g_live_blocks.size(), 40u) << "39 handed out and one free";
  pool.reset();
  EXPECT_TRUE(g_live_blocks.empty()) << g_live_blocks.size() << " blocks never went back";
}

TEST(JpegAllocPool, ThreadsAllocateAndReleaseAtOnceWithoutSharingABlock) {
  JpegPool pool;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&pool, &clashes, t] {
      const auto mark = static_cast<unsigned char>(t + 1);
      for (int round = 0; round < 2000; ++round) {
        // Sizes run from 16 to 527 and overlap between threads, so blocks pass from one thread to
        // another; a block held by two at once would show a foreign mark.
        const std::uint32_t size = 16 + static_cast<std::uint32_t>((round * 37 + t * 11) % 512);
        unsigned char* block = pool.Alloc(size);
        std::memset(block, mark, size);
        std::this_thread::yield();
        for (std::uint32_t i = 0; i < size; ++i) {
          if (block[i] != mark) {
            ++clashes;
            break;
          }
        }
        pool.Free(block);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(clashes.load(), 0);
}

TEST(JpegAllocPool, HandlersServeFromTheGlobalPool) {
  void* block = ImcodecAlloc(0, 333);
  ASSERT_NE(block, nullptr);
  ImcodecDealloc(0, block);
  // The block made for 333 bytes can serve 300, which shows that the handler released it into this
  // pool.
  EXPECT_EQ(JpegAlloc::GlobalPool().Alloc(300), block);
  JpegAlloc::GlobalPool().Free(static_cast<unsigned char*>(block));
}

}  // namespace
}  // namespace kd
