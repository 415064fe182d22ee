/*
 * Keeps a locked map from number to mailbox and one process-wide pointer to the services that new
 * mailboxes pick up. Deliveries, counts and switch-offs call into the mailboxes with the registry
 * lock held, so another thread cannot remove a mailbox halfway through a call.
 * ScopedMailboxServices objects chain through the pointer each one replaced.
 */
#include "foundation/mailbox_services.h"

#include <atomic>
#include <mutex>

#include "foundation/gexception.h"
#include "foundation/mop.h"

namespace kd {

namespace {

std::atomic<const MailboxServices*> installed{nullptr};

}  // namespace

void MailboxRegistry::Enter(int number, QueueOperations& mailbox) {
  std::lock_guard lock(lock_);
  // Only the address is kept, so a mailbox must be removed before it is destroyed.
  mailboxes_[number] = &mailbox;
}

// Waits for a delivery running on another thread; an unknown number is ignored.
void MailboxRegistry::Remove(int number) {
  std::lock_guard lock(lock_);
  mailboxes_.erase(number);
}

int MailboxRegistry::PutToAll(const Event& event) {
  std::lock_guard lock(lock_);
  int taken = 0;
  for (const auto& [number, mailbox] : mailboxes_) {
    if (mailbox->Put(event)) ++taken;
  }
  return taken;
}

bool MailboxRegistry::PutTo(int number, const Event& event) {
  std::lock_guard lock(lock_);
  const auto it = mailboxes_.find(number);
  return it != mailboxes_.end() && it->second->Put(event);
}

std::size_t MailboxRegistry::Size() const {
  std::lock_guard lock(lock_);
  return mailboxes_.size();
}

std::int64_t MailboxRegistry::QueuedEvents() const {
  std::lock_guard lock(lock_);
  std::int64_t queued = 0;
  for (const auto& [number, mailbox] : mailboxes_) queued += mailbox->Count();
  return queued;
}

std::vector<int> MailboxRegistry::DisableAll() {
  std::lock_guard lock(lock_);
  std::vector<int> numbers;
  numbers.reserve(mailboxes_.size());
  for (const auto& [number, mailbox] : mailboxes_) {
    mailbox->SetEnabled(false);
    numbers.push_back(number);
  }
  return numbers;
}

// services_ is declared before previous_, so the copy is complete before its address is published.
ScopedMailboxServices::ScopedMailboxServices(MailboxServices services)
    : services_(services), previous_(installed.exchange(&services_)) {}

// Nested scopes must end in reverse order, else the pointer put back is to one that has already
// ended.
ScopedMailboxServices::~ScopedMailboxServices() { installed.store(previous_); }

const MailboxServices& InstalledMailboxServices() {
  const MailboxServices* services = installed.load();
  if (services == nullptr) throw GException(0, "mailbox services are not installed", 0);
  return *services;
}

}  // namespace kd
