#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/core/kd_event_queue.h"
#include "foundation/class_library.h"
#include "foundation/event.h"

namespace kd {

// Events reach member functions of the windows by name on the GUI thread. A handler table maps an event
// name (compared exactly, case included) to a member of its owner; a window's processor looks the name up
// and calls the member; the pump's processor also drains a KdEventQueue and offers every event to a default
// handler first. Processors own neither table nor queue, hold no lock and run on their owner's thread.
//
// A handler table is flat: its entries sorted by the hash of their names. The GUI drain offers each event to
// a dozen tables; with the event's cached name hash each costs a few integer comparisons, and names are
// compared only on a hash match.
template <class Handler>
class EventHandlerTable {
 public:
  EventHandlerTable() = default;
  EventHandlerTable(std::initializer_list<std::pair<std::string_view, Handler>> entries) {
    for (const auto& [name, handler] : entries) (*this)[name] = handler;
  }

  // The handler under `name`, inserted as null when absent.
  Handler& operator[](std::string_view name) {
    const std::size_t hash = std::hash<std::string_view>{}(name);
    auto entry = std::lower_bound(entries_.begin(), entries_.end(), hash,
                                  [](const Entry& e, std::size_t h) { return e.hash < h; });
    for (auto same = entry; same != entries_.end() && same->hash == hash; ++same) {
      if (same->name == name) return same->handler;
    }
    return entries_.insert(entry, Entry{hash, std::string(name), nullptr})->handler;
  }
  // The handler under the event's exact name, or null.
  Handler Find(const Event& event) const {
    const std::size_t hash = event.NameHash();
    auto entry = std::lower_bound(entries_.begin(), entries_.end(), hash,
                                  [](const Entry& e, std::size_t h) { return e.hash < h; });
    for (; entry != entries_.end() && entry->hash == hash; ++entry) {
      if (entry->name == event.GetName()) return entry->handler;
    }
    return nullptr;
  }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    std::size_t hash;
    std::string name;
    Handler handler;
  };
  std::vector<Entry> entries_;
};

class KdEventProcessorBase {
 protected:
  KdEventProcessorBase(void* owner, const void* table) : owner_(owner), table_(table) {}

  void* owner_;
  const void* table_;
};

template <class Owner>
class KdEventProcessorCommon : public KdEventProcessorBase {
 public:
  using Handler = void (Owner::*)(Event&);
  using Table = EventHandlerTable<Handler>;

  KdEventProcessorCommon(Owner* owner, const Table* table) : KdEventProcessorBase(owner, table) {}

  // The handler registered under the event's exact name, or null.
  Handler FindHandler(const Event& event) const { return static_cast<const Table*>(table_)->Find(event); }

 protected:
  Owner& owner() const { return *static_cast<Owner*>(owner_); }
};

template <class Window>
class KdEventProcessorForm : public KdEventProcessorCommon<Window> {
 public:
  using KdEventProcessorCommon<Window>::KdEventProcessorCommon;

  void Process(Event& event) {
    if (const auto handler = this->FindHandler(event)) (this->owner().*handler)(event);
  }
};

template <class Owner>
class KdEventProcessorThread : public KdEventProcessorCommon<Owner> {
 public:
  using typename KdEventProcessorCommon<Owner>::Handler;
  using typename KdEventProcessorCommon<Owner>::Table;

  KdEventProcessorThread(Owner* owner, KdEventQueue* queue, const Table* table, Handler default_handler)
      : KdEventProcessorCommon<Owner>(owner, table), queue_(queue), default_handler_(default_handler) {}

  // Drains the queue until it is empty. A KdEventQueue::Exception from a handler ends the drain as an
  // empty queue does (that event is lost); a class-library Exception is reported as a print event and
  // raised again, the rest staying queued; anything else passes through.
  void ProcessQueue() {
    for (;;) {
      std::optional<Event> event;
      try {
        event.emplace(queue_->Pop());
      } catch (const KdEventQueue::Exception&) {
        return;
      }
      try {
        if (default_handler_) (this->owner().*default_handler_)(*event);
        if (const auto handler = this->FindHandler(*event)) (this->owner().*handler)(*event);
      } catch (const KdEventQueue::Exception&) {
        return;
      } catch (const Exception& e) {
        PostPrintMessage(e.Message());
        throw;
      }
    }
  }

 private:
  KdEventQueue* queue_;
  Handler default_handler_;
};

}  // namespace kd
