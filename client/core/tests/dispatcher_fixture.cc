#include "client/core/tests/dispatcher_fixture.h"

#include "client/core/message_lines.h"
#include "foundation/fatal_exit.h"
#include "foundation/kdexception.h"

namespace kd::testing {

MailboxOwner::MailboxOwner(std::vector<std::string> names) {
  for (std::string& name : names) table.emplace(std::move(name), &MailboxOwner::Note);
  mailbox = std::make_unique<MOP<MailboxOwner>>(this, &table);
}

Asker::Asker(Event request) : request_(std::move(request)) {
  thread_ = std::thread([this] {
    try {
      owner_.mailbox->SendAndWait(request_);
      answer_ = request_;
    } catch (const EMOPException&) {
    }
  });
}

Asker::~Asker() {
  owner_.mailbox->SetEnabled(false);  // ends a wait still running
  if (thread_.joinable()) thread_.join();
}

std::optional<Event> Asker::Join() {
  thread_.join();
  return answer_;
}

bool Asker::AwaitSent(SndMessage& messages) {
  for (int i = 0; i < 10'000 && messages.Empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return !messages.Empty();
}

DispatcherTest::DispatcherTest() {
  ResetFatalExitForTesting();
  MessageLines::TakeAll();
}

DispatcherTest::~DispatcherTest() {
  dispatcher_.reset();
  services_.reset();
  current_.reset();
  ResetFatalExitForTesting();
  MessageLines::TakeAll();
}

void DispatcherTest::Build(const std::string& ini) {
  root_.WriteIni(ini);
  current_ = std::make_unique<Current>(&root_.Log(), root_.Places(), parts_, CamlibResolve, clock_);
  numbering_ = std::make_unique<UniqueNumber>(1);
  services_ = std::make_unique<ScopedMailboxServices>(
      MailboxServices{*numbering_, current_->mailboxes, current_->messages, MailboxTiming{&clock_}});
  dispatcher_ = std::make_unique<Dispatcher>(*current_, parts_, clock_, nullptr, gui_);
}

std::vector<Event> DispatcherTest::TakeGui() {
  std::vector<Event> events;
  while (current_->guiQueue.Size() > 0) events.push_back(current_->guiQueue.Pop());
  return events;
}

Event DispatcherTest::Request(const std::string& name, unsigned char flags, int sender) {
  Event event(name, Event::kDefaultPriority);
  event.SetFlags(flags);
  event.SetSenderId(sender);
  return event;
}

}  // namespace kd::testing
