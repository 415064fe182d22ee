#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/mailbox_services.h"
#include "foundation/pool.h"

namespace kd {

// What the dispatcher and the owners see of a mailbox.
class QueueOperations {
 public:
  virtual ~QueueOperations() = default;
  virtual void ProcessEvents() = 0;
  virtual void Send(Event& event) = 0;
  virtual void SendAndWait(Event& event) = 0;
  virtual void Print(const std::string& text) = 0;
  virtual bool Put(const Event& event) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual int Count() = 0;
};

// The mailbox of an object with a thread of its own: it takes the events its owner has handlers for, queues
// them by priority and runs the handlers on the owner's thread, sends events and print lines to the message
// list, and can wait for the answer to a request.
//
// Threads: Put on the dispatcher's; ProcessEvents, Send, SendAndWait and the handlers on the owner's.
// Locks: the enabled lock, then the queue lock (after the registry lock); handlers run under neither.
class MOP_BASE : public QueueOperations {
 public:
  ~MOP_BASE() override;
  MOP_BASE(const MOP_BASE&) = delete;
  MOP_BASE& operator=(const MOP_BASE&) = delete;

  int GetNumber() const noexcept { return number_; }

  // Handles queued events, highest priority (then oldest) first, while enabled: at most as many as were
  // queued when it began, so the owner's loop runs between passes however fast events arrive.
  void ProcessEvents() override;
  // Sends the event with this mailbox as sender.
  void Send(Event& event) override;
  // Sends the event as a request and handles the owner's events until its answer has been handled; the
  // event then holds the answer. EMOPException "already waiting" when called during a wait (from a
  // handler), "no answered" when no answer came within the time-out or the mailbox was disabled. A wait
  // that fails stops waiting, so a late answer is an ordinary event and the next request can be made.
  void SendAndWait(Event& event) override;
  void Print(const std::string& text) override;
  // Takes a copy of the event when enabled and, for a request, when the owner has a handler of its name
  // and (with flag 4) none of that name waits here; an answer of any name is taken.
  bool Put(const Event& event) override;
  // Disabled, the mailbox refuses everything and stops handling; enabling ends a wait that is marked.
  void SetEnabled(bool enabled) override;
  int Count() override;
  virtual bool IsEnabled();

  bool IsWaitingForTesting() const noexcept { return waiting_.load(); }

 protected:
  // Takes the next number of the installed numbering; GException when no services are installed.
  MOP_BASE();

  // The most derived constructor and destructor enter and remove the mailbox, so the dispatcher never
  // reaches it half built.
  void Register();
  void Unregister() noexcept;

  virtual bool HasHandler(std::string_view name) const = 0;
  // Runs the common handler and the named one; false when the owner has no handler of the name.
  virtual bool RunHandlers(Event& event) = 0;

 private:
  std::optional<Event> PopFromMailbox();
  void Dispatch(Event& event);
  void Reply(Event& event);
  void StopWaiting() noexcept;
  void Wake();

  const MailboxServices services_;
  const int number_;
  std::atomic<bool> waiting_{false};
  std::atomic<Event::Id> awaited_id_{0};  // event ids start at 1: 0 matches nothing

  GSysCriticalSection queue_lock_;    // guards queue_ and queued_names_
  GSysCriticalSection enabled_lock_;  // guards enabled_ and, with it, the clearing of waiting_ on enable
  std::vector<Event, gallocator_static<Event>> queue_;  // a heap by EventLess
  std::multiset<std::string, std::less<>, gallocator<std::string>> queued_names_;
  bool enabled_ = true;
  bool registered_ = false;

  // Wakes a waiting request as soon as an event arrives or the mailbox is disabled.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::uint64_t wake_count_ = 0;  // guarded by wake_mutex_
};

template <class T>
class MOP final : public MOP_BASE {
 public:
  using Handler = void (T::*)(Event&);
  using HandlerTable = std::map<std::string, Handler, std::less<>>;

  // The table is the owner's, filled before the mailbox is built and not changed afterwards.
  MOP(T* owner, const HandlerTable* table, Handler common_handler = nullptr)
      : owner_(owner), table_(table), common_handler_(common_handler) {
    Register();
  }
  ~MOP() override { Unregister(); }

 private:
  bool HasHandler(std::string_view name) const override { return table_->find(name) != table_->end(); }

  bool RunHandlers(Event& event) override {
    const auto it = table_->find(event.GetName());
    if (it == table_->end()) return false;
    if (common_handler_ != nullptr) (owner_->*common_handler_)(event);
    (owner_->*(it->second))(event);
    return true;
  }

  T* const owner_;
  const HandlerTable* const table_;
  const Handler common_handler_;
};

}  // namespace kd
