/*
 * Checks a string map that keeps its keys in unsigned byte order and carries its own read cursor.
 * The tests fill an array through Make, Insert or operator[], move the cursor with Reset and Next,
 * and compare what Rest, Keys or ToString gives. The cursor is state inside the array: Rest uses
 * it up, so a full walk needs a Reset first, which Keys does. Fixed cases cover lookup, copying,
 * moving and references; a random test then compares the array with std::map, and the last one
 * uses arrays from several threads.
 */
#include "foundation/associative_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/kdexception.h"

namespace kd {
namespace {

using Pair = AssociativeArray::Pair;

// Goes through Insert, so a key repeated in pairs keeps its first value. No Reset is made, so the
// cursor of the result is at the end.
AssociativeArray Make(const std::vector<Pair>& pairs) {
  AssociativeArray array;
  for (const auto& pair : pairs) array.Insert(pair);
  return array;
}

// Everything Next gives from the cursor on.
std::vector<std::string> Rest(AssociativeArray& array) {
  // Leaves the cursor at the end: a second call without a Reset gives an empty list.
  std::vector<std::string> keys;
  while (!array.IsEnd()) keys.push_back(array.Next().first);
  return keys;
}

// Rewinds first, so it gives the whole key list wherever the cursor stood, and leaves the cursor
// at the end.
std::vector<std::string> Keys(AssociativeArray& array) {
  array.Reset();
  return Rest(array);
}

// The call must throw EAAException with exactly this text and code 0. An exception of another type
// is not caught here and fails the test by escaping.
void ExpectAAException(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception, wanted " << text;
  } catch (const EAAException& e) {
    EXPECT_EQ(e.Message(), text);
    EXPECT_EQ(e.code, 0);
  }
}

TEST(AssociativeArrayTest, GetOfAMissingKeyThrows) {
  AssociativeArray array = Make({{"cams", "1"}});
  // "cam" is a prefix of the stored "cams", so a comparison that stopped at the shorter length
  // would wrongly find it.
  ExpectAAException([&] { array.Get("cam"); }, "key: \"cam\" not found");
  ExpectAAException([&] { array.Get(""); }, "key: \"\" not found");
  const AssociativeArray& constant = array;
  ExpectAAException([&] { constant.Get("x y"); }, "key: \"x y\" not found");
  // Unlike operator[], a Get that misses must not add the key, so three misses leave one pair.
  EXPECT_EQ(array.ToString(), "cams=1");

  array.Get("cams") = "2";
  EXPECT_EQ(constant.Get("cams"), "2");
}

// Small arrays are scanned and large ones searched: every size on both sides of the change finds each of
// its keys (of one length, sharing prefixes, or a prefix of another) and misses the near ones.
TEST(AssociativeArrayTest, GetFindsEveryKeyWhateverTheSize) {
  // The empty key, the bytes 0x01 and 0xff after the same letter, and pairs such as value and
  // valuf catch a search that goes wrong on length, byte sign or the last character.
  const std::vector<std::string> keys = {"cam",
                                         "cams",
                                         "ca",
                                         "value",
                                         "valuf",
                                         "",
                                         "kdm_camera_property_x",
                                         "kdm_camera_property_y",
                                         "x",
                                         "result",
                                         "register",
                                         "page",
                                         "a\xff",
                                         "a\x01",
                                         "left",
                                         "top"};
  // Each size stores the first keys of the list and must miss the others: at size 1 only "cam" is
  // there, and "cams" and "ca" have to throw.
  for (std::size_t size = 1; size <= keys.size(); ++size) {
    SCOPED_TRACE(size);
    AssociativeArray array;
    // The value carries the key's index, so a search that lands on a neighbouring pair shows as a
    // wrong value.
    for (std::size_t k = 0; k < size; ++k) array[keys[k]] = "v" + std::to_string(k);
    const AssociativeArray& constant = array;
    for (std::size_t k = 0; k < size; ++k) {
      EXPECT_EQ(array.Get(keys[k]), "v" + std::to_string(k)) << keys[k];
      EXPECT_EQ(constant.Get(keys[k]), "v" + std::to_string(k)) << keys[k];
    }
    for (std::size_t k = size; k < keys.size(); ++k) {
      ExpectAAException([&] { constant.Get(keys[k]); }, "key: \"" + keys[k] + "\" not found");
    }
    array.Get(keys[size - 1]) = "changed";
    EXPECT_EQ(constant.Get(keys[size - 1]), "changed");
  }
}

TEST(AssociativeArrayTest, IndexInsertsEmptyAndInsertKeepsOldValue) {
  AssociativeArray array;
  EXPECT_TRUE(array.IsEmpty());
  // Reading through operator[] already creates the key with an empty value, which is why IsEmpty
  // changes on the next line.
  EXPECT_EQ(array["new"], "");
  EXPECT_FALSE(array.IsEmpty());
  EXPECT_EQ(array.ToString(), "new=");
  array["new"] = "set";
  // Insert leaves an existing key's value alone; only assigning through a reference replaces it.
  array.Insert({"new", "other"});
  EXPECT_EQ(array.Get("new"), "set");
  // The empty string is an ordinary key. It sorts before all others and prints as a bare "=".
  array.Insert({"", ""});
  EXPECT_EQ(array.ToString(), "=&new=set");

  array.Erase("new");
  // Erasing a key that is not there does nothing and does not throw.
  array.Erase("absent");
  EXPECT_EQ(array.ToString(), "=");
  array.Clear();
  EXPECT_TRUE(array.IsEmpty());
  EXPECT_TRUE(array.IsEnd());
}

TEST(AssociativeArrayTest, KeysInUnsignedByteOrder) {
  // The first byte 0xC3 is 195 unsigned but -61 as a signed char, so a signed comparison would put
  // this key before "B". A prefix such as "a" comes before "ab".
  AssociativeArray array = Make({{"\xC3\xA9t\xC3\xA9", "4"}, {"ab", "3"}, {"a", "2"}, {"B", "1"}});
  EXPECT_EQ(Keys(array), (std::vector<std::string>{"B", "a", "ab", "\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(array.ToString(), "B=1&a=2&ab=3&\xC3\xA9t\xC3\xA9=4");
  array.Erase("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(array.ToString(), "B=1&a=2&ab=3");
  EXPECT_EQ(AssociativeArray().ToString(), "");
  // Nothing is escaped.
  EXPECT_EQ(Make({{"a&b", "c=d"}}).ToString(), "a&b=c=d");
}

TEST(AssociativeArrayTest, NextPastTheEndThrowsAndResetStartsAgain) {
  AssociativeArray empty;
  EXPECT_TRUE(empty.IsEnd());
  ExpectAAException([&] { empty.Next(); }, "Out of range");
  empty.Reset();
  EXPECT_TRUE(empty.IsEnd());

  AssociativeArray array = Make({{"x", "1"}, {"y", "2"}});
  array.Reset();
  EXPECT_EQ(array.Next(), (Pair{"x", "1"}));
  EXPECT_EQ(array.Next(), (Pair{"y", "2"}));
  EXPECT_TRUE(array.IsEnd());
  // The throw does not spoil the array: the Reset below makes it readable from the first pair
  // again.
  ExpectAAException([&] { array.Next(); }, "Out of range");
  array.Reset();
  EXPECT_EQ(array.Next(), (Pair{"x", "1"}));
}

// The cursor is a position in the map; the dispatcher's key walk relies on the end staying the end.
TEST(AssociativeArrayTest, CursorRulesOnInsert) {
  // Every case starts from the keys b and d. One Next leaves the cursor on d and two leave it at
  // the end. Inserting c with the cursor on d puts it behind the cursor, so only d remains to be
  // read.
  const struct {
    const char* name;
    int taken;  // Next calls after Reset before the insert; -1: never Reset
    const char* inserted;
    std::vector<std::string> rest;
  } cases[] = {
      {"a key after the cursor's pair is reached", 1, "e", {"d", "e"}},
      {"a key before the cursor's pair is not", 1, "c", {"d"}},
      {"nor one before every pair", 1, "a", {"d"}},
      {"at the cursor's own key changes nothing", 1, "d", {"d"}},
      {"the end stays the end (key after all)", 2, "z", {}},
      {"the end stays the end (key before all)", 2, "a", {}},
      {"a new array's cursor is at the end", -1, "a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AssociativeArray array = Make({{"b", "1"}, {"d", "2"}});
    if (c.taken >= 0) array.Reset();
    for (int i = 0; i < c.taken; ++i) array.Next();
    // The bare operator[] does the insert; for "d", which exists, it only looks the pair up.
    array[c.inserted];
    EXPECT_EQ(Rest(array), c.rest);
  }
}

TEST(AssociativeArrayTest, ErasingThePairAtTheCursorMovesItOn) {
  AssociativeArray array = Make({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  array.Reset();
  array.Next();
  // The cursor stands on b after one Next, so the erase has to carry it to c rather than leave it
  // on a freed pair.
  array.Erase("b");
  EXPECT_EQ(Rest(array), (std::vector<std::string>{"c"}));
  array.Reset();
  array.Erase("a");
  EXPECT_EQ(Rest(array), (std::vector<std::string>{"c"}));
}

TEST(AssociativeArrayTest, CopiesIterateAfterTheirOwnReset) {
  AssociativeArray source = Make({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  source.Reset();
  source.Next();

  // A copy takes the pairs but not the position: its cursor is at the end although the source's
  // stands on b.
  AssociativeArray copy(source);
  EXPECT_TRUE(copy.IsEnd());
  EXPECT_EQ(Keys(copy), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(source.Next().first, "b") << "the source's cursor is its own";

  AssociativeArray assigned = Make({{"old", "0"}});
  assigned = source;
  EXPECT_TRUE(assigned.IsEnd());
  EXPECT_EQ(assigned.ToString(), "a=1&b=2&c=3");
  const AssociativeArray& itself = assigned;
  // Both names are one object, so an assignment that emptied its target before copying would lose
  // the pairs.
  assigned = itself;  // self-assignment keeps the pairs
  EXPECT_EQ(assigned.ToString(), "a=1&b=2&c=3");

  // A move hands the position on with the pairs.
  source.Reset();
  source.Next();
  AssociativeArray moved(std::move(source));
  EXPECT_EQ(Rest(moved), (std::vector<std::string>{"b", "c"}));
  AssociativeArray at_end = std::move(moved);
  EXPECT_TRUE(at_end.IsEnd());
  // "z" sorts after every pair, yet a cursor that was moved over at the end must not pick it up.
  at_end["z"];
  EXPECT_TRUE(at_end.IsEnd());
}

// Callers keep the reference Get or operator[] gave while they add and remove other keys, and while the
// array moves: a pair stays where it is however the array grows past a page and its index past the first.
TEST(AssociativeArrayTest, ReferencesStayValidThroughInsertsErasesAndMoves) {
  AssociativeArray array;
  // This reference and the one to "c" are taken before the array grows, so they would dangle if
  // growth moved the pairs.
  std::string& first = array["m"];
  array["c"] = "3";
  const std::string& got = array.Get("c");
  for (int k = 0; k < 40; ++k) array["k" + std::to_string(k)] = std::to_string(k);
  for (int k = 0; k < 40; k += 3) array.Erase("k" + std::to_string(k));
  array.Insert({"a", "1"});
  first = "written";
  EXPECT_EQ(array.Get("m"), "written");
  EXPECT_EQ(got, "3");

  AssociativeArray moved(std::move(array));
  EXPECT_TRUE(array.IsEmpty());
  first += " again";
  EXPECT_EQ(moved.Get("m"), "written again");
  // Equal addresses show that the move handed over the pairs themselves and not copies of them.
  EXPECT_EQ(&moved.Get("c"), &got);
  AssociativeArray assigned;
  assigned = std::move(moved);
  EXPECT_EQ(&assigned["m"], &first);
}

// A pair is read from one cache line: the pool's pages start on a line, in copies and grown arrays too.
TEST(AssociativeArrayTest, EachPairLiesInOneCacheLine) {
  constexpr std::uintptr_t kLine = 64;
  // Where a std::string takes 32 bytes, Pair is exactly 64, so the check below passes only if each
  // pair starts on a line boundary.
  static_assert(sizeof(Pair) <= kLine);
  AssociativeArray array;
  for (int k = 0; k < 20; ++k) {
    array["key" + std::to_string(k)] = std::string(static_cast<std::size_t>(k), 'v');
    const AssociativeArray copy(array);
    for (const AssociativeArray* a : {&std::as_const(array), &copy}) {
      for (int i = 0; i <= k; ++i) {
        // The value follows the key in the pair.
        const auto pair = reinterpret_cast<std::uintptr_t>(&a->Get("key" + std::to_string(i))) - sizeof(std::string);
        EXPECT_LE(pair % kLine + sizeof(Pair), kLine) << k << " pairs, key" << i;
      }
    }
  }
}

// Any sequence of changes leaves the pairs, their order and the cursor as an ordered map with an iterator
// for a cursor has them, across the page and index sizes and with places freed and taken again.
TEST(AssociativeArrayTest, BehavesAsAnOrderedMapWithACursor) {
  using Model = std::map<std::string, std::string>;
  // The fixed seed makes a failing round repeat the same way.
  std::mt19937 random(50);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int keys = 1 + round;  // how many different keys the round draws from
    AssociativeArray array;
    Model model;
    auto cursor = model.end();
    for (int step = 0; step < 300; ++step) {
      // Up to two letters k stand before the number, as in "7", "k7" and "kk7", so keys differ in
      // length and share prefixes.
      const std::string key = std::string(static_cast<std::size_t>(random() % 3), 'k') +
                              std::to_string(random() % static_cast<unsigned>(keys));
      const std::string value = std::to_string(step);
      switch (random() % 7) {
        case 0:
        case 1:
          array[key] = value;
          model[key] = value;
          break;
        case 2:
          array.Insert({key, value});
          // try_emplace keeps an old value, as Insert does.
          model.try_emplace(key, value);
          break;
        case 3: {
          const auto found = model.find(key);
          // Erasing invalidates a std::map iterator to that pair, so the model's cursor steps on
          // before the erase.
          if (found != model.end() && found == cursor) ++cursor;
          if (found != model.end()) model.erase(found);
          array.Erase(key);
          break;
        }
        case 4:
          array.Reset();
          cursor = model.begin();
          break;
        case 5:
          ASSERT_EQ(array.IsEnd(), cursor == model.end());
          if (cursor != model.end()) {
            ASSERT_EQ(array.Next(), (Pair{cursor->first, cursor->second}));
            ++cursor;
          }
          break;
        default: {
          const auto found = model.find(key);
          if (found == model.end()) {
            ExpectAAException([&] { array.Get(key); }, "key: \"" + key + "\" not found");
          } else {
            ASSERT_EQ(array.Get(key), found->second);
          }
        }
      }
    }
    std::string expected;
    // Every pair adds at least "=", so an empty text reliably marks the first pair.
    for (const auto& [key, value] : model) expected += (expected.empty() ? "" : "&") + key + "=" + value;
    EXPECT_EQ(array.ToString(), expected);
    std::vector<std::string> rest;
    for (auto at = cursor; at != model.end(); ++at) rest.push_back(at->first);
    EXPECT_EQ(Rest(array), rest);
    AssociativeArray copy(array);
    EXPECT_TRUE(copy.IsEnd());
    EXPECT_EQ(copy.ToString(), expected);
    EXPECT_EQ(copy.IsEmpty(), model.empty());
  }
}

// Arrays of different threads share the locked page pool.
TEST(AssociativeArrayTest, ArraysOfManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &results] {
      std::string last;
      for (int round = 0; round < 300; ++round) {
        AssociativeArray array;
        for (int k = 0; k < 10; ++k) array["key" + std::to_string(k)] = std::to_string(t);
        AssociativeArray copy(array);
        // Clearing the original before reading the copy shows that the copy holds its own pairs.
        array.Clear();
        last = copy.ToString();
      }
      results[t] = last;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    std::string expected;
    // One-digit numbers sort as they count; a "key10" would come right after "key1" and break this
    // order.
    for (int k = 0; k < 10; ++k) expected += (k ? "&key" : "key") + std::to_string(k) + "=" + std::to_string(t);
    EXPECT_EQ(results[t], expected);
  }
}

}  // namespace
}  // namespace kd
