#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/critical_section.h"

namespace kd {

class Event;
class QueueOperations;
class UniqueNumber;

// Where mailboxes hand what they send: the client core's message list implements it, so the foundation
// never depends on the client core.
class MessageList {
 public:
  virtual ~MessageList() = default;
  // Stores a copy of the event.
  virtual void Send(const Event& event) = 0;
  // Stores a "print" line with the text and the moment it was made.
  virtual void Print(const std::string& text) = 0;
};

// Every mailbox of the process by number. Its lock is the first of the event path: the registry lock, then
// a mailbox's enabled lock, then its queue lock. Mailboxes enter and leave it on their own threads.
class MailboxRegistry {
 public:
  MailboxRegistry() = default;
  MailboxRegistry(const MailboxRegistry&) = delete;
  MailboxRegistry& operator=(const MailboxRegistry&) = delete;

  // An existing entry of the number is replaced.
  void Enter(int number, QueueOperations& mailbox);
  void Remove(int number);

  // Offers the event to every mailbox in ascending order of number; returns how many took it.
  int PutToAll(const Event& event);
  // Offers it to one mailbox; false when there is none of that number or it refused.
  bool PutTo(int number, const Event& event);
  std::size_t Size() const;
  // The events queued in every registered mailbox, summed; each mailbox counts under its own lock while
  // the registry lock is held.
  std::int64_t QueuedEvents() const;
  // Switches every registered mailbox off, under the registry lock, and returns their numbers in ascending
  // order. The mailboxes stay registered: they belong to their owners, who free them.
  std::vector<int> DisableAll();

 private:
  mutable GSysCriticalSection lock_;  // guards mailboxes_
  std::map<int, QueueOperations*> mailboxes_;
};

// How long a request waits for its answer and how often it looks; tests shorten nothing but the clock.
struct MailboxTiming {
  const Clock* clock = &RealClock::Instance();
  Clock::Ticks answer_timeout{32'000};
  std::chrono::milliseconds poll{10};
};

// The program-wide objects every mailbox needs: the numbering (start 1, so the first mailbox is 2), the
// registry and the message list. A mailbox keeps the ones installed when it was built.
struct MailboxServices {
  UniqueNumber& numbering;
  MailboxRegistry& registry;
  MessageList& messages;
  MailboxTiming timing;
};

// Installs the services for its lifetime; the ones installed before come back at its end. The client
// installs them at the start of its initialisation; each test installs fresh ones.
class ScopedMailboxServices {
 public:
  explicit ScopedMailboxServices(MailboxServices services);
  ~ScopedMailboxServices();
  ScopedMailboxServices(const ScopedMailboxServices&) = delete;
  ScopedMailboxServices& operator=(const ScopedMailboxServices&) = delete;

 private:
  MailboxServices services_;
  const MailboxServices* previous_;
};

// The installed services; GException when none are installed (a mailbox built too early).
const MailboxServices& InstalledMailboxServices();

}  // namespace kd
