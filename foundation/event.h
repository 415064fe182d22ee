#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/associative_array.h"

namespace kd {

// The one message record of the system: a name, text parameters (the pairs of the base), a priority and
// flag bits. Events are values: queues copy them and no two threads share one.
class Event : public AssociativeArray {
 public:
  // Ids count in 64 bits, so they never wrap and "older first" holds for the life of the process.
  using Id = std::uint64_t;

  // Flag bits.
  static constexpr unsigned char kToHandle = 1;     // a command, notification or request; clear in an answer
  static constexpr unsigned char kWantsAnswer = 2;  // with kToHandle clear: this is the answer
  static constexpr unsigned char kOneQueued = 4;    // a mailbox takes it only while none of its name waits
  static constexpr unsigned char kNoAutoAnswer = 16;
  static constexpr signed char kDefaultPriority = 5;

  // Every constructor but the copy takes a new id; the sender id is 0.
  Event();
  Event(std::string name, signed char priority);
  // Copies all pairs of `other` by walking its cursor, which is left at its end.
  Event(std::string name, AssociativeArray& other);
  Event(std::string name, std::string key, std::string value, signed char priority);

  const std::string& GetName() const noexcept { return name_; }
  // std::hash of the name, worked out at the first call: a broadcast offers one event to many handler
  // tables, which all look it up by this.
  std::size_t NameHash() const noexcept {
    if (!name_hashed_) {
      name_hash_ = std::hash<std::string_view>{}(name_);
      name_hashed_ = true;
    }
    return name_hash_;
  }
  Id GetId() const noexcept { return id_; }
  signed char GetPriority() const noexcept { return priority_; }
  void SetPriority(signed char priority) noexcept { priority_ = priority; }
  unsigned char GetFlags() const noexcept { return flags_; }
  void SetFlags(unsigned char flags) noexcept { flags_ = flags; }
  Event& AddFlags(unsigned char flags) noexcept;
  Event& RemoveFlags(unsigned char flags) noexcept;
  int GetSenderId() const noexcept { return sender_id_; }
  void SetSenderId(int sender_id) noexcept { sender_id_ = sender_id; }
  // Sets the parameter, inserting the key when absent.
  Event& Set(std::string_view key, std::string value);

  void SetIdForTesting(Id id) noexcept { id_ = id; }

 private:
  Id id_;
  std::string name_;
  mutable std::size_t name_hash_ = 0;  // valid once name_hashed_; an event is never shared between threads
  mutable bool name_hashed_ = false;
  int sender_id_ = 0;
  signed char priority_ = kDefaultPriority;
  unsigned char flags_ = kToHandle;
};

// The order of every event queue, for a max-heap (std::priority_queue<Event, ..., EventLess>): the higher
// priority is greater; at equal priority the older event (smaller id) is greater, so it is served first.
struct EventLess {
  bool operator()(const Event& a, const Event& b) const noexcept {
    if (a.GetPriority() != b.GetPriority()) return a.GetPriority() < b.GetPriority();
    return a.GetId() > b.GetId();
  }
};

}  // namespace kd
