#include "foundation/associative_array.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "foundation/kdexception.h"
#include "foundation/pool.h"

namespace kd {

// kPagePairs places for pairs, a bit each while it holds one. The first page of an array also holds the
// array's index until it outgrows it. Pages start on a cache line, so that the index and each 64-byte pair
// fill one line each: from the pool's 16-byte alignment every pair straddled two, and reading an event's
// two values touched four lines instead of three.
struct alignas(64) AssociativeArray::Page {
  Pair* index[kPagePairs];
  Page* next = nullptr;
  std::uint32_t used = 0;
  alignas(Pair) std::byte places[kPagePairs][sizeof(Pair)];

  static constexpr std::uint32_t kFull = (1u << kPagePairs) - 1;

  static Page* Make() { return ::new (Pool_Static<Page>::Instance().Allocate()) Page; }
  static void Release(Page* page) noexcept { Pool_Static<Page>::Instance().Release(page); }

  bool Holds(const Pair* pair) const noexcept {
    const auto* at = reinterpret_cast<const std::byte*>(pair);
    return at >= places[0] && at < places[kPagePairs];
  }
  std::uint32_t PlaceOf(const Pair* pair) const noexcept {
    return static_cast<std::uint32_t>((reinterpret_cast<const std::byte*>(pair) - places[0]) / sizeof(Pair));
  }
  Pair* At(std::uint32_t place) noexcept { return std::launder(reinterpret_cast<Pair*>(places[place])); }
};

void AssociativeArray::ThrowNotFound(std::string_view key) {
  std::string text = "key: \"";
  text.append(key);
  text += "\" not found";
  throw EAAException(std::move(text));
}

AssociativeArray::AssociativeArray(const AssociativeArray& other) {
  if (other.size_ == 0) return;
  try {
    pages_ = Page::Make();
    if (other.size_ <= kPagePairs) {
      order_ = pages_->index;
      capacity_ = kPagePairs;
    } else {
      spilled_ = std::make_unique<Pair*[]>(other.size_);
      order_ = spilled_.get();
      capacity_ = other.size_;
    }
    for (std::uint32_t i = 0; i < other.size_; ++i) {
      void* const place = TakePlace();
      try {
        order_[i] = ::new (place) Pair(*other.order_[i]);
      } catch (...) {
        FreePlace(static_cast<Pair*>(place));
        throw;
      }
      ++size_;
    }
  } catch (...) {
    Clear();
    throw;
  }
  cursor_ = size_;
}

AssociativeArray::AssociativeArray(AssociativeArray&& other) noexcept { *this = std::move(other); }

AssociativeArray& AssociativeArray::operator=(const AssociativeArray& other) {
  if (this != &other) *this = AssociativeArray(other);
  return *this;
}

// The pages stay where they are, so the index, the pairs and the cursor's position hold in the new owner.
AssociativeArray& AssociativeArray::operator=(AssociativeArray&& other) noexcept {
  if (this != &other) {
    Clear();
    pages_ = std::exchange(other.pages_, nullptr);
    spilled_ = std::move(other.spilled_);
    order_ = std::exchange(other.order_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    cursor_ = std::exchange(other.cursor_, 0);
  }
  return *this;
}

std::uint32_t AssociativeArray::LowerBound(std::string_view key) const noexcept {
  const auto found = std::partition_point(order_, order_ + size_,
                                          [key](const Pair* pair) { return std::string_view(pair->first) < key; });
  return static_cast<std::uint32_t>(found - order_);
}

AssociativeArray::Pair* AssociativeArray::SearchSorted(std::string_view key) const noexcept {
  const std::uint32_t at = LowerBound(key);
  return at < size_ && order_[at]->first == key ? order_[at] : nullptr;
}

void AssociativeArray::ReserveOne() {
  if (size_ < capacity_) return;
  if (pages_ == nullptr) {
    pages_ = Page::Make();
    order_ = pages_->index;
    capacity_ = kPagePairs;
    return;
  }
  const std::uint32_t capacity = capacity_ * 2;
  auto grown = std::make_unique<Pair*[]>(capacity);
  std::copy(order_, order_ + size_, grown.get());
  spilled_ = std::move(grown);
  order_ = spilled_.get();
  capacity_ = capacity;
}

// Pages are searched from the first; a new page goes second, so the page being filled is found at once.
void* AssociativeArray::TakePlace() {
  Page* page = pages_;
  while (page != nullptr && page->used == Page::kFull) page = page->next;
  if (page == nullptr) {
    page = Page::Make();
    page->next = pages_->next;
    pages_->next = page;
  }
  const auto place = static_cast<std::uint32_t>(std::countr_one(page->used));
  page->used |= 1u << place;
  return page->places[place];
}

// `pair` is destroyed already or was never built. A page other than the first goes back once empty.
void AssociativeArray::FreePlace(Pair* pair) noexcept {
  Page* before = nullptr;
  Page* page = pages_;
  while (!page->Holds(pair)) {
    before = page;
    page = page->next;
  }
  page->used &= ~(1u << page->PlaceOf(pair));
  if (page->used == 0 && before != nullptr) {
    before->next = page->next;
    Page::Release(page);
  }
}

template <class Key>
AssociativeArray::Pair& AssociativeArray::Emplace(Key&& key, std::string&& value) {
  const std::string_view wanted(key);
  const std::uint32_t at = LowerBound(wanted);
  if (at < size_ && order_[at]->first == wanted) return *order_[at];
  ReserveOne();
  void* const place = TakePlace();
  Pair* pair;
  try {
    pair = ::new (place) Pair(std::string(std::forward<Key>(key)), std::move(value));
  } catch (...) {
    FreePlace(static_cast<Pair*>(place));
    throw;
  }
  std::memmove(order_ + at + 1, order_ + at, (size_ - at) * sizeof(Pair*));
  order_[at] = pair;
  ++size_;
  // A key before the cursor's pair is passed; the end stays the end.
  if (at <= cursor_) ++cursor_;
  return *pair;
}

std::string& AssociativeArray::operator[](std::string_view key) {
  if (Pair* const found = Find(key); found != nullptr) return found->second;
  return Emplace(key, std::string()).second;
}

void AssociativeArray::Insert(Pair pair) { Emplace(std::move(pair.first), std::move(pair.second)); }

void AssociativeArray::Erase(std::string_view key) {
  const std::uint32_t at = LowerBound(key);
  if (at == size_ || order_[at]->first != key) return;
  Pair* const pair = order_[at];
  std::memmove(order_ + at, order_ + at + 1, (size_ - at - 1) * sizeof(Pair*));
  --size_;
  // The cursor must not be left on a freed pair: at it, it moves on to the following one.
  if (at < cursor_) --cursor_;
  pair->~Pair();
  FreePlace(pair);
  if (size_ == 0) Clear();
}

void AssociativeArray::Clear() noexcept {
  for (Page* page = pages_; page != nullptr;) {
    for (std::uint32_t place = 0; place < kPagePairs; ++place) {
      if ((page->used >> place & 1u) != 0) page->At(place)->~Pair();
    }
    Page::Release(std::exchange(page, page->next));
  }
  pages_ = nullptr;
  spilled_.reset();
  order_ = nullptr;
  capacity_ = 0;
  size_ = 0;
  cursor_ = 0;
}

AssociativeArray::Pair AssociativeArray::Next() {
  if (IsEnd()) throw EAAException("Out of range");
  Pair pair = *order_[cursor_];
  ++cursor_;
  return pair;
}

std::string AssociativeArray::ToString() const {
  std::string text;
  for (std::uint32_t i = 0; i < size_; ++i) {
    if (i > 0) text += '&';
    text += order_[i]->first;
    text += '=';
    text += order_[i]->second;
  }
  return text;
}

}  // namespace kd
