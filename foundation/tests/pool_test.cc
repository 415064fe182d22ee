/*
 * Checks the element pools and the allocators over them, then the number formatting that shares
 * this test program. Raw addresses show how chunks are carved up and that released elements are
 * reused. The container tests rely on the rule that allocator copies share pools while container
 * copies get a new one, and destroy the source container before using the survivor. A threaded
 * test hammers one static pool.
 */
#include "foundation/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/gexception.h"
#include "foundation/number_text.h"

namespace kd {
namespace {

// Element types that only the test named after them uses, so their static pools start empty.
struct Record48 {
  std::uint64_t words[6];
};
static_assert(sizeof(Record48) == 48);
struct ThreadedRecord48 {
  std::uint64_t words[6];
};
// Exactly fills a chunk's room of 8184 bytes: the same room gives 1023 elements of 8 bytes, or 170
// of 48 with 24 bytes left over.
struct Largest {
  char bytes[8184];
};
// One byte more than a chunk has room for.
struct TooBig {
  char bytes[8185];
};

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// A fresh pool hands out one chunk from its top element downwards, then takes a new chunk; a released
// element comes back first.
struct LayoutCase {
  const char* name;
  std::size_t element_size;
  std::size_t per_chunk;
  std::function<void*()> allocate;
  std::function<void(void*)> release;
};

void ExpectChunkLayout(const LayoutCase& c) {
  SCOPED_TRACE(c.name);
  std::vector<void*> taken;
  // Takes one element more than a chunk holds, so the last one must come from a second chunk.
  for (std::size_t i = 0; i <= c.per_chunk; ++i) taken.push_back(c.allocate());
  const std::uintptr_t first = Address(taken[0]);
  // The first element lies highest, so the lowest is per_chunk - 1 steps down: for 48 bytes, 169 *
  // 48 = 8112 below it.
  const std::uintptr_t chunk = first - (c.per_chunk - 1) * c.element_size;
  for (std::size_t i = 0; i < c.per_chunk; ++i) {
    ASSERT_EQ(Address(taken[i]), first - i * c.element_size) << "element " << i;
  }
  const std::uintptr_t next = Address(taken[c.per_chunk]);
  EXPECT_TRUE(next < chunk || next >= chunk + pool_internal::kChunkSize) << "element past the chunk's room";

  // An element from the middle shows that reuse follows the release and not the address order.
  c.release(taken[5]);
  void* again = c.allocate();
  EXPECT_EQ(again, taken[5]);
  c.release(again);
  for (std::size_t i = 0; i < taken.size(); ++i) {
    // Element 5 went back just above; releasing it again would put it into the pool twice.
    if (i != 5) c.release(taken[i]);
  }
}

TEST(PoolTest, ChunkLayoutOfEveryKind) {
  Pool<Record48> pool;
  Pool_Static<char> chars;  // a private instance, so the count starts from an empty pool
  gallocator<Record48> own;
  const LayoutCase cases[] = {
      {"Pool_Static<48 bytes>", 48, 170, [] { return Pool_Static<Record48>::Instance().Allocate(); },
       [](void* p) { Pool_Static<Record48>::Instance().Release(static_cast<Record48*>(p)); }},
      {"Pool_Static<char>", 8, 1023, [&] { return chars.Allocate(); },
       [&](void* p) { chars.Release(static_cast<char*>(p)); }},
      {"Pool<48 bytes>", 48, 170, [&] { return pool.Allocate(); },
       [&](void* p) { pool.Release(static_cast<Record48*>(p)); }},
      {"gallocator<48 bytes>", 48, 170, [&] { return own.allocate(1); },
       [&](void* p) { own.deallocate(static_cast<Record48*>(p), 1); }},
  };
  for (const auto& c : cases) ExpectChunkLayout(c);
  EXPECT_EQ(Pool_Static<Record48>::Instance().ElementSize(), 48u);
  // One char still takes 8 bytes, which is why its chunk holds 1023 elements and not 8184.
  EXPECT_EQ(chars.ElementSize(), 8u);

  // The largest element that fits takes a chunk of its own.
  Pool<Largest> largest;
  Largest* a = largest.Allocate();
  Largest* b = largest.Allocate();
  std::fill(std::begin(a->bytes), std::end(a->bytes), 'a');
  // Filling both to the last byte while both are held would expose an overlap in the check on a
  // below.
  std::fill(std::begin(b->bytes), std::end(b->bytes), 'b');
  EXPECT_EQ(a->bytes[8183], 'a');
  largest.Release(a);
  EXPECT_EQ(largest.Allocate(), a);
}

TEST(PoolTest, ElementTooBigForAChunkThrows) {
  // Runs the callable and requires a GException with exactly this text and code 0; returning
  // normally counts as a failure.
  auto expect_text = [](const std::function<void()>& make, const char* text) {
    try {
      make();
      ADD_FAILURE() << "no exception for " << text;
    } catch (const GException& e) {
      EXPECT_STREQ(e.what(), text);
      EXPECT_EQ(e.GetCode(), 0);
    }
  };
  expect_text([] { Pool_Static<TooBig> pool; }, "Pool_Static: size of element is too big");
  expect_text([] { Pool_Static<TooBig>::Instance(); }, "Pool_Static: size of element is too big");
  expect_text([] { gallocator_static<TooBig>().allocate(1); }, "Pool_Static: size of element is too big");
  expect_text([] { Pool<TooBig> pool; }, "Pool: size of element is too big");
  expect_text([] { gallocator<TooBig> allocator; }, "Pool: size of element is too big");
  // A rebound copy learns it at its first single element.
  gallocator<char> small;
  // Rebinding itself must not throw, since containers rebind allocators to types they may not
  // allocate singly.
  gallocator<TooBig> rebound(small);
  expect_text([&] { rebound.allocate(1); }, "Pool: size of element is too big");

  // Arrays never touch the pool, so they work for any element size.
  gallocator_static<TooBig> arrays;
  TooBig* two = arrays.allocate(2);
  // Index 8184 is the last byte of the second element, so the write reaches the very end of the
  // array.
  two[1].bytes[8184] = 1;
  arrays.deallocate(two, 2);
}

TEST(PoolTest, AllocatorCopiesShareTheirPools) {
  gallocator<int> a;
  gallocator<int> b(a);
  gallocator<double> rebound(a);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(gallocator<int>(rebound) == a);
  // A default-constructed allocator has pools of its own, and so does the one a container copy
  // asks for; equality means sharing pools.
  EXPECT_FALSE(a == gallocator<int>());
  EXPECT_FALSE(a == a.select_on_container_copy_construction());

  // Freed through a copy, the element goes back to the pool it came from.
  int* p = a.allocate(1);
  b.deallocate(p, 1);
  EXPECT_EQ(a.allocate(1), p);
  a.deallocate(p, 1);
  // A rebound copy of the same element size serves from that pool too.
  gallocator<std::int64_t> same_size(a);
  int* q = a.allocate(1);
  std::int64_t* r = same_size.allocate(1);
  EXPECT_NE(Address(q), Address(r));
  same_size.deallocate(r, 1);
  // The slot freed as an int64 comes back as an int, which is possible only if both types draw on
  // one pool.
  EXPECT_EQ(Address(a.allocate(1)), Address(r));
}

using List = std::list<std::string, gallocator<std::string>>;
using Map = std::map<int, std::string, std::less<>, gallocator<std::pair<const int, std::string>>>;

List MakeList(int from, int count) {
  List list;
  // The long text makes each string own heap memory besides its pooled node, so skipped
  // destructors or stale nodes are easier to notice.
  for (int i = from; i < from + count; ++i) list.push_back("value " + std::to_string(i) + " long enough for the heap");
  return list;
}

std::set<std::uintptr_t> NodeAddresses(const List& list) {
  std::set<std::uintptr_t> addresses;
  for (const auto& s : list) addresses.insert(Address(&s));
  return addresses;
}

TEST(PoolTest, ContainersNeverShareElements) {
  List a = MakeList(0, 50);
  List b = MakeList(0, 50);
  const auto of_a = NodeAddresses(a);
  a.clear();  // a's nodes wait in a's pool
  // If the lists shared a pool, these 50 nodes would be the ones a has just released.
  for (int i = 0; i < 50; ++i) b.push_back("more");
  for (auto address : NodeAddresses(b)) EXPECT_EQ(of_a.count(address), 0u);

  // A copy allocates from a new pool of its own.
  List original = MakeList(0, 20);
  List copy(original);
  EXPECT_FALSE(copy.get_allocator() == original.get_allocator());
  EXPECT_EQ(copy, original);
  const auto of_original = NodeAddresses(original);
  // Clearing the original frees 20 nodes, which the copy's 20 additions would pick up if the pools
  // were shared.
  original.clear();
  for (int i = 0; i < 20; ++i) copy.push_back("more");
  for (auto address : NodeAddresses(copy)) EXPECT_EQ(of_original.count(address), 0u);
}

// Each case hands the elements of a container that is then destroyed over to another; the survivor must
// still own valid nodes (a freed pool shows up under the address sanitizer).
TEST(PoolTest, ElementsOutliveTheContainerTheyCameFrom) {
  const List expected = MakeList(0, 300);
  const std::function<List(std::unique_ptr<List>&)> hand_over[] = {
      [](std::unique_ptr<List>& from) { return List(std::move(*from)); },
      [](std::unique_ptr<List>& from) {
        // The destination starts with five nodes from its own pool, so the move must also dispose
        // of those and take over the source's allocator.
        List to = MakeList(1000, 5);
        to = std::move(*from);
        return to;
      },
      [](std::unique_ptr<List>& from) {
        List to = MakeList(1000, 5);
        // After the swap the source holds the five nodes and their pool, and destroying it must
        // not disturb the 300 taken over.
        to.swap(*from);
        return to;
      },
      [](std::unique_ptr<List>& from) {
        List to = MakeList(1000, 5);
        std::swap(to, *from);
        return to;
      },
      [](std::unique_ptr<List>& from) {
        // Splicing requires equal allocators, so the destination is built from the source's
        // allocator and shares its pools.
        List to(from->get_allocator());
        to.splice(to.end(), *from);
        return to;
      },
  };
  for (std::size_t i = 0; i < std::size(hand_over); ++i) {
    SCOPED_TRACE(i);
    auto from = std::make_unique<List>(MakeList(0, 300));
    List to = hand_over[i](from);
    // The source goes before the first comparison, so the nodes stay valid only if the survivor
    // keeps their pool alive.
    from.reset();
    EXPECT_EQ(to, expected);
    // Adding and removing a node shows that the survivor's allocator still works; 300 + 1 - 1
    // leaves the size as expected.
    to.push_back("after");
    to.pop_front();
    EXPECT_EQ(to.size(), expected.size());
  }
}

TEST(PoolTest, MapNodesOutliveTheMapTheyCameFrom) {
  auto fill = [](int count) {
    Map map;
    for (int i = 0; i < count; ++i) map.emplace(i, std::string(40, static_cast<char>('a' + i % 26)));
    return map;
  };
  const Map expected = fill(200);
  {
    auto from = std::make_unique<Map>(fill(200));
    Map to(std::move(*from));
    from.reset();
    EXPECT_EQ(to, expected);
  }
  {
    auto from = std::make_unique<Map>(fill(200));
    Map to = fill(3);
    to = std::move(*from);
    from.reset();
    EXPECT_EQ(to, expected);
  }
  {
    auto from = std::make_unique<Map>(fill(200));
    Map to = fill(3);
    to.swap(*from);
    from.reset();
    EXPECT_EQ(to, expected);
  }
  {
    auto from = std::make_unique<Map>(fill(200));
    // Like splice, merge relinks nodes and needs equal allocators. The destination is empty, so no
    // key collides and the source ends up empty.
    Map to(from->get_allocator());
    to.merge(*from);
    EXPECT_TRUE(from->empty());
    from.reset();
    EXPECT_EQ(to, expected);
  }
  {
    auto from = std::make_unique<Map>(fill(200));
    // A copy has its own nodes and pool, so it can outlive the source and erase half of its 200
    // entries.
    Map to(*from);
    from.reset();
    EXPECT_EQ(to, expected);
    to.erase(to.begin(), std::next(to.begin(), 100));
    EXPECT_EQ(to.size(), 100u);
  }
}

TEST(PoolTest, StaticPoolServesManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  // Each thread holds 400 elements at once, more than two chunks of 170, so threads keep taking
  // new chunks as well as reused elements.
  constexpr int kHeld = 400;
  std::vector<std::thread> threads;
  // Every thread writes only its own slot, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      auto& pool = Pool_Static<ThreadedRecord48>::Instance();
      std::vector<ThreadedRecord48*> held;
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kHeld; ++i) {
          ThreadedRecord48* r = pool.Allocate();
          // As i stays below 400, no two threads write the same value: thread 2 writes 2000000 to
          // 2000399. An element handed out twice would therefore show a foreign value.
          std::fill(std::begin(r->words), std::end(r->words), static_cast<std::uint64_t>(t * 1000000 + i));
          held.push_back(r);
        }
        for (int i = 0; i < kHeld; ++i) {
          if (held[i]->words[5] != static_cast<std::uint64_t>(t * 1000000 + i)) ++failures[t];
          pool.Release(held[i]);
        }
        held.clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(PoolTest, PooledStringsWork) {
  PooledString text("a text longer than the short-string buffer of the library");
  PooledString copy = text;
  copy += "!";
  EXPECT_EQ(copy.substr(0, text.size()), text);
  // Room for one string is a single element and so comes from the static pool, not from the array
  // path.
  std::vector<PooledString, gallocator_static<PooledString>> one{PooledString("x")};
  EXPECT_EQ(one.front(), "x");
}

// Only bases 8 and 16 are honoured; the other bases tried here, among them 2, 0 and -16, give
// decimal. Zero must still yield one digit, and the largest 64-bit value must fit even in octal.
TEST(NumberToTextTest, Bases) {
  const struct {
    std::uint64_t number;
    int base;
    const char* text;
  } cases[] = {
      {255, 16, "ff"},
      {255, 8, "377"},
      {255, 10, "255"},
      {255, 2, "255"},
      {255, 0, "255"},
      {255, -16, "255"},
      {0, 16, "0"},
      {0, 8, "0"},
      {4294967295u, 16, "ffffffff"},
      {18446744073709551615u, 10, "18446744073709551615"},
      {18446744073709551615u, 8, "1777777777777777777777"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberToText(c.number, c.base), c.text) << c.number << " base " << c.base;
  }
}

}  // namespace
}  // namespace kd
