#include "foundation/associative_array.h"

#include "foundation/kdexception.h"

namespace kd {

void AssociativeArray::ThrowNotFound(std::string_view key) {
  std::string text = "key: \"";
  text.append(key);
  text += "\" not found";
  throw EAAException(std::move(text));
}

AssociativeArray::AssociativeArray(const AssociativeArray& other) : pairs_(other.pairs_) {}

AssociativeArray::AssociativeArray(AssociativeArray&& other) noexcept { *this = std::move(other); }

AssociativeArray& AssociativeArray::operator=(const AssociativeArray& other) {
  if (this != &other) {
    pairs_ = other.pairs_;
    cursor_ = pairs_.end();
  }
  return *this;
}

// A moved map keeps its nodes, so a cursor on a pair stays valid; only the end belongs to each map.
AssociativeArray& AssociativeArray::operator=(AssociativeArray&& other) noexcept {
  if (this != &other) {
    const bool at_end = other.IsEnd();
    const Map::iterator cursor = other.cursor_;
    pairs_ = std::move(other.pairs_);
    cursor_ = at_end ? pairs_.end() : cursor;
    other.cursor_ = other.pairs_.end();
  }
  return *this;
}

AssociativeArray::Map::iterator AssociativeArray::SearchTree(std::string_view key) { return pairs_.find(key); }

AssociativeArray::Map::const_iterator AssociativeArray::SearchTree(std::string_view key) const {
  return pairs_.find(key);
}

std::string& AssociativeArray::operator[](std::string_view key) {
  auto place = pairs_.lower_bound(key);
  if (place == pairs_.end() || place->first != key) place = pairs_.emplace_hint(place, key, std::string());
  return place->second;
}

void AssociativeArray::Insert(Pair pair) { pairs_.try_emplace(std::move(pair.first), std::move(pair.second)); }

void AssociativeArray::Erase(std::string_view key) {
  const auto found = pairs_.find(key);
  if (found == pairs_.end()) return;
  // The cursor must not be left on a freed node; it moves on to the following pair.
  if (cursor_ == found) ++cursor_;
  pairs_.erase(found);
}

void AssociativeArray::Clear() {
  pairs_.clear();
  cursor_ = pairs_.end();
}

AssociativeArray::Pair AssociativeArray::Next() {
  if (IsEnd()) throw EAAException("Out of range");
  Pair pair(cursor_->first, cursor_->second);
  ++cursor_;
  return pair;
}

std::string AssociativeArray::ToString() const {
  std::string text;
  bool first = true;
  for (const auto& [key, value] : pairs_) {
    if (!first) text += '&';
    first = false;
    text += key;
    text += '=';
    text += value;
  }
  return text;
}

}  // namespace kd
