#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/same_text.h"

namespace kd {

// An ordered map of text keys to text values with one built-in iteration cursor. Keys order by unsigned
// byte value ("B" < "a" < "ab"). Nothing is escaped. No lock of its own: an array belongs to one thread
// at a time.
//
// An event has few pairs, so they lie side by side in pages of kPagePairs from one locked pool of the
// process, beside an index of them in key order: a copy takes one page where a tree took a node a pair,
// and a lookup reads one short list. A pair never moves while it exists, so a reference from Get or
// operator[] stays valid through inserts and erases of other keys and through a move of the array.
//
// The cursor is a position in the key order: a key inserted behind it is reached later, one inserted
// before it is not, and a cursor at the end stays there. Iterate with Reset, then Next while !IsEnd.
class AssociativeArray {
 public:
  using Pair = std::pair<std::string, std::string>;

  AssociativeArray() = default;
  // A copy's cursor is at its end: iterate it after its own Reset.
  AssociativeArray(const AssociativeArray& other);
  // The pairs, their places and the cursor's position go to the new array; `other` is left empty.
  AssociativeArray(AssociativeArray&& other) noexcept;
  AssociativeArray& operator=(const AssociativeArray& other);
  AssociativeArray& operator=(AssociativeArray&& other) noexcept;
  ~AssociativeArray() { Clear(); }

  // EAAException `key: "<key>" not found` when absent.
  std::string& Get(std::string_view key) {
    Pair* const found = Find(key);
    if (found == nullptr) ThrowNotFound(key);
    return found->second;
  }
  const std::string& Get(std::string_view key) const {
    const Pair* const found = Find(key);
    if (found == nullptr) ThrowNotFound(key);
    return found->second;
  }
  // Inserts the key with an empty value when absent.
  std::string& operator[](std::string_view key);
  // Inserts only when the key is absent; an existing value stays.
  void Insert(Pair pair);
  void Erase(std::string_view key);
  void Clear() noexcept;
  bool IsEmpty() const noexcept { return size_ == 0; }

  void Reset() noexcept { cursor_ = 0; }
  bool IsEnd() const noexcept { return cursor_ >= size_; }
  // The pair at the cursor, then the cursor moves on; EAAException "Out of range" at the end.
  Pair Next();

  // key=value pairs in key order joined by '&'; the empty text for no pair.
  std::string ToString() const;
  // Calls f(key, value) for every pair in key order; the cursor stays where it is.
  template <typename F>
  void ForEachPair(F&& f) const {
    for (std::uint32_t i = 0; i < size_; ++i) f(order_[i]->first, order_[i]->second);
  }

 private:
  static constexpr std::uint32_t kPagePairs = 6;
  // Up to this many pairs a lookup reads the index in turn (a key of another length is passed over
  // unread); more are searched by halves.
  static constexpr std::uint32_t kScannedPairs = 8;
  struct Page;

  Pair* Find(std::string_view key) const noexcept {
    if (size_ > kScannedPairs) return SearchSorted(key);
    for (std::uint32_t i = 0; i < size_; ++i) {
      if (SameText(order_[i]->first, key)) return order_[i];
    }
    return nullptr;
  }
  Pair* SearchSorted(std::string_view key) const noexcept;
  // The index position of the first pair whose key is not less than `key`.
  std::uint32_t LowerBound(std::string_view key) const noexcept;
  // The pair of `key`, inserted with `value` when absent.
  template <class Key>
  Pair& Emplace(Key&& key, std::string&& value);
  // Room in the index for one more pair.
  void ReserveOne();
  // A free place for a pair, in a page of this array; a new page when all are full.
  void* TakePlace();
  void FreePlace(Pair* pair) noexcept;
  [[noreturn]] static void ThrowNotFound(std::string_view key);

  Page* pages_ = nullptr;             // the first page holds the index while it fits there
  std::unique_ptr<Pair*[]> spilled_;  // the index once it outgrew the first page
  Pair** order_ = nullptr;            // the index: the pairs in key order
  std::uint32_t capacity_ = 0;        // room in the index
  std::uint32_t size_ = 0;
  std::uint32_t cursor_ = 0;  // a position in the index; size_ at the end
};

}  // namespace kd
