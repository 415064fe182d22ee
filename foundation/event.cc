/*
 * Numbers events as they are constructed and fills in their name, priority and parameters. The
 * modifying methods return the event itself, so calls can be chained.
 */
#include "foundation/event.h"

#include <utility>

#include "foundation/unique_number.h"

namespace kd {

namespace {

// The event numbering of the process: ids start at 1 in the order of construction.
Event::Id NextEventId() {
  static UniqueNumber numbering(0);
  return numbering.Next();
}

}  // namespace

Event::Event() : id_(NextEventId()) {}

Event::Event(std::string name, signed char priority)
    : id_(NextEventId()), name_(std::move(name)), priority_(priority) {}

Event::Event(std::string name, AssociativeArray& other) : id_(NextEventId()), name_(std::move(name)) {
  // The walk must start at the first pair, wherever an earlier reader left the cursor. The
  // priority keeps its default.
  other.Reset();
  while (!other.IsEnd()) Insert(other.Next());
}

Event::Event(std::string name, std::string key, std::string value, signed char priority)
    : id_(NextEventId()), name_(std::move(name)), priority_(priority) {
  Insert({std::move(key), std::move(value)});
}

Event& Event::AddFlags(unsigned char flags) noexcept {
  flags_ |= flags;
  return *this;
}

Event& Event::RemoveFlags(unsigned char flags) noexcept {
  // The complement is computed as an int, so it is cast back to the width of the flags.
  flags_ &= static_cast<unsigned char>(~flags);
  return *this;
}

Event& Event::Set(std::string_view key, std::string value) {
  (*this)[key] = std::move(value);
  return *this;
}

}  // namespace kd
