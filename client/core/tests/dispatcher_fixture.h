#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/current.h"
#include "client/core/dispatcher.h"
#include "client/core/tests/stand_in_parts.h"
#include "foundation/clock.h"
#include "foundation/mailbox_services.h"
#include "foundation/mop.h"
#include "foundation/unique_number.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

// An owner of a real mailbox with handlers of the names it is given; what it handles it notes.
class MailboxOwner {
 public:
  explicit MailboxOwner(std::vector<std::string> names);
  void Note(Event& event) { handled.push_back(event.GetName()); }
  int Number() const { return mailbox->GetNumber(); }

  MOP<MailboxOwner>::HandlerTable table;
  std::unique_ptr<MOP<MailboxOwner>> mailbox;
  std::vector<std::string> handled;
};

// Sends a request from its own mailbox on a thread of its own and waits for the answer (SendAndWait).
class Asker {
 public:
  explicit Asker(Event request);
  ~Asker();
  // The answer the wait ended with; nothing when it failed.
  std::optional<Event> Join();
  // Waits until the request is in the message list.
  bool AwaitSent(SndMessage& messages);
  int Number() const { return owner_.Number(); }

 private:
  MailboxOwner owner_{{}};
  Event request_;
  std::optional<Event> answer_;
  std::thread thread_;
};

// One client core in a temporary root: the central object over a real Kaleidan.ini, the mailbox services
// installed over its registry and message list, a clock that stands still, and a Dispatcher made on demand.
class DispatcherTest : public GuiTest {
 protected:
  DispatcherTest();
  ~DispatcherTest() override;

  // Builds the central object over `ini` and the Dispatcher over it.
  void Build(const std::string& ini = "[common]\r\ncameras=2\r\n");
  // Every event the GUI queue holds, in its order.
  std::vector<Event> TakeGui();
  static Event Request(const std::string& name, unsigned char flags = Event::kToHandle, int sender = 0);

  SettingsTestRoot root_;
  StandInParts parts_;
  SettableClock clock_;
  std::unique_ptr<Current> current_;
  std::unique_ptr<UniqueNumber> numbering_;
  std::unique_ptr<ScopedMailboxServices> services_;
  GuiLiveness* gui_ = nullptr;  // handed to the Dispatcher when set before Build
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace kd::testing
