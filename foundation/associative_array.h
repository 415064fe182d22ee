#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/pool.h"
#include "foundation/same_text.h"

namespace kd {

// An ordered map of text keys to text values with one built-in iteration cursor. Keys order by unsigned
// byte value ("B" < "a" < "ab"). Nothing is escaped. The map nodes of every array in the process come from
// one locked pool. No lock of its own: an array belongs to one thread at a time.
//
// The cursor is a position in the map: a key inserted behind it is reached later, one inserted before it
// is not, and a cursor at the end stays there. Iterate with Reset, then Next while !IsEnd.
class AssociativeArray {
 public:
  using Pair = std::pair<std::string, std::string>;

  AssociativeArray() = default;
  // A copy's cursor is at its end: iterate it after its own Reset.
  AssociativeArray(const AssociativeArray& other);
  AssociativeArray(AssociativeArray&& other) noexcept;
  AssociativeArray& operator=(const AssociativeArray& other);
  AssociativeArray& operator=(AssociativeArray&& other) noexcept;
  ~AssociativeArray() = default;

  // EAAException `key: "<key>" not found` when absent.
  std::string& Get(std::string_view key) {
    const Map::iterator found = Find(*this, key);
    if (found == pairs_.end()) ThrowNotFound(key);
    return found->second;
  }
  const std::string& Get(std::string_view key) const {
    const Map::const_iterator found = Find(*this, key);
    if (found == pairs_.end()) ThrowNotFound(key);
    return found->second;
  }
  // Inserts the key with an empty value when absent.
  std::string& operator[](std::string_view key);
  // Inserts only when the key is absent; an existing value stays.
  void Insert(Pair pair);
  void Erase(std::string_view key);
  void Clear();
  bool IsEmpty() const noexcept { return pairs_.empty(); }

  void Reset() noexcept { cursor_ = pairs_.begin(); }
  bool IsEnd() const noexcept { return cursor_ == pairs_.end(); }
  // The pair at the cursor, then the cursor moves on; EAAException "Out of range" at the end.
  Pair Next();

  // key=value pairs in key order joined by '&'; the empty text for no pair.
  std::string ToString() const;
  // Calls f(key, value) for every pair in key order; the cursor stays where it is.
  template <typename F>
  void ForEachPair(F&& f) const {
    for (const auto& [key, value] : pairs_) f(key, value);
  }

 private:
  using Map =
      std::map<std::string, std::string, std::less<>, gallocator_static<std::pair<const std::string, std::string>>>;

  // An event's few parameters are scanned rather than searched, inline: a key of another length is passed
  // over unread, where the tree compares the key at every level and once more at the end.
  static constexpr std::size_t kScannedPairs = 8;
  template <typename Self>
  static auto Find(Self& self, std::string_view key) -> decltype(self.pairs_.begin()) {
    if (self.pairs_.size() > kScannedPairs) return self.SearchTree(key);
    auto pair = self.pairs_.begin();
    while (pair != self.pairs_.end() && !SameText(pair->first, key)) ++pair;
    return pair;
  }
  Map::iterator SearchTree(std::string_view key);
  Map::const_iterator SearchTree(std::string_view key) const;
  [[noreturn]] static void ThrowNotFound(std::string_view key);

  Map pairs_;
  Map::iterator cursor_ = pairs_.end();
};

}  // namespace kd
