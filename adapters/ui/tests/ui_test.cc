#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "adapters/ui/message_box.h"
#include "adapters/ui/termination_bridge.h"
#include "adapters/ui/tests/widget_application.h"
#include "testing/child_process.h"

namespace kd {
namespace {

void StartApp() { EnsureWidgetApplication(); }

TEST(TerminationBridgeTest, SignalsArriveOnTheGuiThreadAndTheHandlersReturnAfterwards) {
  StartApp();
  std::vector<int> received;
  {
    TerminationBridge bridge([&](int signal) {
      EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
      received.push_back(signal);
    });
    EXPECT_THROW(TerminationBridge([](int) {}), std::logic_error);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    QDeadlineTimer deadline(20000);
    while (received.size() < 2 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  }
  EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Whatever the starting process left (the signals blocked, SIGINT ignored), a program that has no bridge
// yet ends at once on either signal.
TEST(TerminationBridgeTest, BeforeTheBridgeEitherSignalEndsTheProgramAtOnce) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const pid_t child = StartChildProcess([signal] {
      sigset_t both;
      sigemptyset(&both);
      sigaddset(&both, SIGTERM);
      sigaddset(&both, SIGINT);
      ::pthread_sigmask(SIG_BLOCK, &both, nullptr);
      std::signal(SIGINT, SIG_IGN);
      EndAtOnceOnTermination();
      ::raise(signal);
      return 0;
    });
    EXPECT_EQ(WaitForChildProcess(child), 128 + signal);
  }
}

TEST(TerminationBridgeTest, ARedirectionTakesTheSignalsWhileItLives) {
  StartApp();
  std::vector<std::string> taken;
  TerminationBridge bridge([&](int) { taken.push_back("program"); });
  const auto take = [&](std::size_t count) {
    ::raise(SIGTERM);
    QDeadlineTimer deadline(20000);
    while (taken.size() < count && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  };
  EXPECT_FALSE(bridge.Signalled());
  {
    const TerminationBridge::Redirection window(bridge, [&](int) { taken.push_back("window"); });
    take(1);
  }
  take(2);
  EXPECT_EQ(taken, (std::vector<std::string>{"window", "program"}));
  EXPECT_TRUE(bridge.Signalled());
}

// Keeps the calling thread working, never waiting, for `length`.
void Work(std::chrono::milliseconds length) {
  const auto end = std::chrono::steady_clock::now() + length;
  volatile std::uint64_t sum = 0;
  while (std::chrono::steady_clock::now() < end) sum = sum + 1;
}

// A signal that comes while the start keeps the GUI thread busy (here working for several times the time a
// wait may take) waits for the event loop and ends the program through the bridge, not by the signal.
TEST(TerminationBridgeTest, ASignalDuringABusyStartIsTakenByTheEventLoop) {
  const pid_t child = StartChildProcess([] {
    StartApp();
    TerminationBridge bridge([](int) { QCoreApplication::exit(7); }, std::chrono::milliseconds(200));
    ::raise(SIGTERM);
    Work(std::chrono::seconds(1));
    return QCoreApplication::exec();
  });
  EXPECT_EQ(WaitForChildProcess(child, std::chrono::seconds(60)), 7);
}

// A start that stays busy past its limit is ended by the signal all the same.
TEST(TerminationBridgeTest, AStartBusyPastItsLimitIsEndedByTheSignal) {
  const pid_t child = StartChildProcess([] {
    StartApp();
    TerminationBridge bridge([](int) { QCoreApplication::exit(7); }, std::chrono::milliseconds(100),
                             std::chrono::milliseconds(300));
    ::raise(SIGTERM);
    Work(std::chrono::seconds(60));
    return 2;
  });
  EXPECT_EQ(WaitForChildProcess(child, std::chrono::seconds(60)), 128 + SIGTERM);
}

// Once the GUI thread has run its events, a signal waits for the loop however long the thread is busy (a
// long end joining its threads): the pick-up deadline is for a start alone.
TEST(TerminationBridgeTest, AfterTheFirstEventsASignalWaitsForTheLoopPastTheDeadline) {
  const pid_t child = StartChildProcess([] {
    StartApp();
    TerminationBridge bridge([](int) { QCoreApplication::exit(7); }, std::chrono::milliseconds(200));
    QCoreApplication::processEvents();
    ::raise(SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return QCoreApplication::exec();
  });
  EXPECT_EQ(WaitForChildProcess(child, std::chrono::seconds(60)), 7);
}

// A GUI thread that waits and never takes the signal (a start held by a file that never answers, or asleep)
// is ended by it once it has waited the stuck time, as before the bridge; with the default times long before
// the sleep ends (which returns 2).
TEST(TerminationBridgeTest, AGuiThreadThatWaitsWithoutTakingTheSignalIsEndedByIt) {
  struct Case {
    const char* name;
    int signal;
    std::chrono::milliseconds stuck_after;
    bool in_read;  // else asleep
  };
  const Case cases[] = {
      {"SIGTERM, read", SIGTERM, std::chrono::milliseconds(200), true},
      {"SIGINT, read", SIGINT, std::chrono::milliseconds(200), true},
      {"SIGTERM, asleep, default times", SIGTERM, TerminationBridge::kStuckAfter, false},
  };
  for (const Case& c : cases) {
    const pid_t child = StartChildProcess([c] {
      StartApp();
      TerminationBridge bridge([](int) { QCoreApplication::exit(7); }, c.stuck_after);
      int never[2];
      if (::pipe(never) != 0) return 1;
      ::raise(c.signal);
      char byte = 0;
      if (c.in_read)
        while (::read(never[0], &byte, 1) != 0) {
        }
      else
        std::this_thread::sleep_for(TerminationBridge::kBusyLimit / 2);
      return 2;
    });
    EXPECT_EQ(WaitForChildProcess(child, std::chrono::seconds(60)), 128 + c.signal) << c.name;
  }
}

// Answers the next box with `button` once it is shown, and notes its texts.
struct Answer {
  explicit Answer(QMessageBox::StandardButton b) : button(b) {}
  QMessageBox::StandardButton button;
  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  void Arm() {
    QTimer::singleShot(0, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return Arm();
      text = box->text();
      title = box->windowTitle();
      icon = box->icon();
      box->button(button)->click();
    });
  }
};

TEST(MessageBoxTest, BoxesShowTheirTextsAndReturnTheAnswer) {
  StartApp();
  for (const auto button : {QMessageBox::Yes, QMessageBox::No}) {
    Answer answer(button);
    answer.Arm();
    EXPECT_EQ(AskYesNo("Do you want to quit program?", "Reelsmith"), button == QMessageBox::Yes);
    EXPECT_EQ(answer.text, "Do you want to quit program?");
    EXPECT_EQ(answer.title, "Reelsmith");
    EXPECT_EQ(answer.icon, QMessageBox::Question);
  }
  Answer error(QMessageBox::Ok);
  error.Arm();
  ShowError("[Reelsmith] File \"x\"  not found", "Error");
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_EQ(error.text, "[Reelsmith] File \"x\"  not found");
  for (const auto button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
    Answer answer(button);
    answer.Arm();
    EXPECT_EQ(MessageBox(nullptr, "Save?", "Camseeder", {BoxButtons::kYesNoCancel, BoxIcon::kWarning}), button);
    EXPECT_EQ(answer.icon, QMessageBox::Warning);
  }
}

}  // namespace
}  // namespace kd
