#pragma once

#include <functional>
#include <map>
#include <utility>

#include "foundation/pool.h"

namespace kd {

// An ordered map whose nodes come from pools of its own (the tables and lists of the camera loader).
template <class Key, class Value, class Compare = std::less<Key>>
using LoaderMap = std::map<Key, Value, Compare, gallocator<std::pair<const Key, Value>>>;

// The map under `first` and then `second` of a two-level table, or null; inserts nothing, so any number of
// threads may look up at once.
template <class Table>
const typename Table::mapped_type::mapped_type* FindTwoLevels(const Table& table, const typename Table::key_type& first,
                                                              const typename Table::mapped_type::key_type& second) {
  const auto outer = table.find(first);
  if (outer == table.end()) return nullptr;
  const auto inner = outer->second.find(second);
  return inner == outer->second.end() ? nullptr : &inner->second;
}

}  // namespace kd
