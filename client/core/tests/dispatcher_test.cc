// The Dispatcher's routing, its commands and the key walk, driven turn by turn over a real central object,
// real queues and real mailboxes of stand-in owners.
#include "client/core/dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/core/message_lines.h"
#include "client/core/tests/dispatcher_fixture.h"
#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "foundation/fatal_exit.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

using testing::Asker;
using testing::MailboxOwner;

class RoutingTest : public testing::DispatcherTest {
 protected:
  void SetUp() override {
    parts_.absent = {"loader", "decoder", "analyzer", "keeper", "recorder", "view", "print", "server"};
    Build("[common]\r\ncameras=2\r\n[camera]\r\nmax_inet_full_freq=7\r\n");
    ASSERT_TRUE(dispatcher_->Turn());  // routes the start's "kdm_use_realtime_updated"
    TakeGui();
    MessageLines::TakeAll();
  }
};

TEST_F(RoutingTest, AWaitedStateRequestIsAnsweredInTheSameTurnAndOfferedToNoMailbox) {
  MailboxOwner listener({"state"});
  Asker asker(Request("state"));
  ASSERT_TRUE(asker.AwaitSent(current_->messages));
  ASSERT_TRUE(dispatcher_->Turn());
  std::optional<Event> answer = asker.Join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Get("state"), "0");
  EXPECT_EQ(answer->GetFlags(), Event::kWantsAnswer);
  EXPECT_EQ(listener.mailbox->Count(), 0);
  EXPECT_TRUE(dispatcher_->GetPendingAnswers().empty());
}

TEST_F(RoutingTest, AnUnknownNameNoMailboxTakesGoesToTheGuiOnly) {
  MailboxOwner listener({"other"});
  current_->messages.Send(Request("nobody_knows", Event::kToHandle | Event::kWantsAnswer, listener.Number()));
  ASSERT_TRUE(dispatcher_->Turn());
  const std::vector<Event> gui = TakeGui();
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(gui[0].GetName(), "nobody_knows");
  EXPECT_EQ(listener.mailbox->Count(), 0);
  EXPECT_TRUE(dispatcher_->GetPendingAnswers().empty());
}

TEST_F(RoutingTest, ACommandWithoutAWaitRunsAndIsThenOfferedToTheMailboxes) {
  MailboxOwner loader({"kdm_set_camera_property"});
  Event event = Request("kdm_set_camera_property");
  event.Set("property", "25");
  current_->zoomFrames.Set(LoaderInfo{});
  current_->messages.Send(event);
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(current_->zoomFrames.Size(), 0);  // the command's housekeeping ran
  EXPECT_EQ(loader.mailbox->Count(), 1);
}

TEST_F(RoutingTest, TwoAcceptorsOneAnswerReachesTheRequesterTheSecondIsDropped) {
  MailboxOwner first({"ask"});
  MailboxOwner second({"ask"});
  Asker asker(Request("ask"));
  ASSERT_TRUE(asker.AwaitSent(current_->messages));
  ASSERT_TRUE(dispatcher_->Turn());
  ASSERT_EQ(dispatcher_->GetPendingAnswers().size(), 1u);
  const Dispatcher::WaitInfo info = dispatcher_->GetPendingAnswers().begin()->second;
  EXPECT_EQ(info.acceptors, 2);
  EXPECT_EQ(info.sender, asker.Number());
  first.mailbox->ProcessEvents();  // each handles and answers automatically
  second.mailbox->ProcessEvents();
  ASSERT_TRUE(dispatcher_->Turn());
  std::optional<Event> answer = asker.Join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetSenderId(), 0);
  EXPECT_TRUE(dispatcher_->GetPendingAnswers().empty());
  // Request, then both answers, each copied to the GUI.
  EXPECT_EQ(TakeGui().size(), 3u);
}

TEST_F(RoutingTest, AnswersWithoutAPendingEntryAreDroppedAndOldEntriesExpire) {
  MailboxOwner waiting({});
  MailboxOwner silent({"ask"});
  current_->messages.Send(Request("ask", Event::kWantsAnswer, 0));  // an answer nobody waits for
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(waiting.mailbox->Count(), 0);

  current_->messages.Send(Request("ask", Event::kToHandle | Event::kWantsAnswer, waiting.Number()));
  ASSERT_TRUE(dispatcher_->Turn());
  ASSERT_EQ(dispatcher_->GetPendingAnswers().size(), 1u);
  clock_.Advance(Dispatcher::kAnswerLifetime);
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(dispatcher_->GetPendingAnswers().size(), 1u);
  clock_.Advance(Clock::Ticks(1));
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_TRUE(dispatcher_->GetPendingAnswers().empty());
  silent.mailbox->ProcessEvents();  // the late answer finds no entry
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(waiting.mailbox->Count(), 0);
}

TEST_F(RoutingTest, AMessageListCommandsClientErrorIsShownAndTheEventStillOffered) {
  MailboxOwner idle({"kdm_idle"});
  current_->messages.Send(Request("kdm_idle"));  // "value" missing
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(MessageLines::TakeAll().lines, std::vector<std::string>{"key: \"value\" not found"});
  EXPECT_EQ(idle.mailbox->Count(), 1);
  EXPECT_EQ(FatalExitCode(), -1);
}

TEST_F(RoutingTest, TheGuiSeesAMessageListEventBeforeItsCommandAndAnInputEventAfter) {
  Event print = Request("print");
  print.Set("message", "x").Set("date", "733000").Set("time", "0");
  current_->messages.Send(print);
  ASSERT_TRUE(dispatcher_->Turn());
  std::vector<Event> gui = TakeGui();
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(gui[0].GetPriority(), 5);

  Event time = Request("time");
  time.Set("time", "1");
  current_->inputQueue.Push(time);
  ASSERT_TRUE(dispatcher_->Turn());
  gui = TakeGui();
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(gui[0].Get("time").size(), 17u);
}

TEST_F(RoutingTest, TheInputQueueYieldsOneEventATurnTheMessageListAll) {
  for (int i = 0; i < 10; ++i) {
    current_->inputQueue.Push(Request("posted"));
    current_->messages.Send(Request("sent"));
  }
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(TakeGui().size(), 11u);
  for (int turn = 1; turn < 10; ++turn) {
    ASSERT_TRUE(dispatcher_->Turn());
    EXPECT_EQ(TakeGui().size(), 1u) << turn;
  }
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_TRUE(TakeGui().empty());
}

// The answer of a walk request, routed back to an asker.
class WalkTest : public RoutingTest {
 protected:
  Event Walk(const std::string& regime, const std::vector<std::pair<std::string, std::string>>& keys) {
    Event request = Request("setup_" + regime);
    request.Set("mode", "setup").Set("regime", regime);
    for (const auto& [key, value] : keys) request.Set(key, value);
    Asker asker(request);
    EXPECT_TRUE(asker.AwaitSent(current_->messages));
    EXPECT_TRUE(dispatcher_->Turn());
    std::optional<Event> answer = asker.Join();
    EXPECT_TRUE(answer);
    return answer ? *answer : request;
  }
};

struct WalkCase {
  const char* name;
  std::string regime;
  std::vector<std::pair<std::string, std::string>> keys;
  std::function<void(Event&, Current&)> check;
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class WalkTableTest : public WalkTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WalkTableTest, RunsOnlyTheQueries) {
  const WalkCase& c = GetParam();
  Event answer = Walk(c.regime, c.keys);
  EXPECT_EQ(answer.Get("mode"), "setup");
  EXPECT_EQ(answer.Get("regime"), c.regime);
  c.check(answer, *current_);
  // No query has a side effect on the client.
  EXPECT_EQ(FatalExitCode(), -1);
  EXPECT_FALSE(current_->externalShutdown.load());
  EXPECT_TRUE(MessageLines::TakeAll().lines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WalkTableTest,
    ::testing::Values(
        WalkCase{"Ports",
                 "get",
                 {{"port", ""}, {"ssl_port", ""}, {"xyz", "1"}},
                 [](Event& e, Current& c) {
                   EXPECT_EQ(e.Get("port"), c.settings->GetServer(spHTTP_PORT));
                   EXPECT_EQ(e.Get("ssl_port"), c.settings->GetServer(spSSL_PORT));
                   EXPECT_FALSE(e.Get("port").empty());
                   EXPECT_EQ(e.Get("xyz"), "ignore");
                 }},
        WalkCase{"OnlyModeAndRegime",
                 "get",
                 {},
                 [](Event& e, Current&) { EXPECT_EQ(e.ToString(), "mode=setup&regime=get"); }},
        WalkCase{
            "TimeDigits", "get", {{"time", "1"}}, [](Event& e, Current&) { EXPECT_EQ(e.Get("time").size(), 17u); }},
        WalkCase{"TimeParts",
                 "get",
                 {{"time", "2"}},
                 [](Event& e, Current&) {
                   EXPECT_THROW(e.Get("time"), EAAException);
                   for (const char* key : {"year", "month", "day", "hour", "minute", "second", "millisecond"}) {
                     EXPECT_NE(e[key], "ignore") << key;
                     EXPECT_NO_THROW(StrToInt(e[key])) << key;
                   }
                 }},
        WalkCase{
            "TimeNotANumber", "get", {{"time", "abc"}}, [](Event& e, Current&) { EXPECT_EQ(e.Get("time"), "error"); }},
        WalkCase{"Runtime",
                 "get",
                 {{"runtime", ""}},
                 [](Event& e, Current& c) {
                   EXPECT_EQ(e.Get("runtime"), ReplaceChar(DateTimeToStr(c.startTime), ' ', '_'));
                   EXPECT_EQ(e.Get("runtime").find(' '), std::string::npos);
                 }},
        WalkCase{"System",
                 "get",
                 {{"system", ""}},
                 [](Event& e, Current&) {
                   for (const char* key : {"qanalyzer", "qsave", "mem_phys_total", "mem_phys_available",
                                           "mem_virt_total", "mem_virt_available", "desktop_width", "desktop_height",
                                           "screen_width", "screen_height", "monitor_size", "processors"}) {
                     EXPECT_NO_THROW(e.Get(key)) << key;
                   }
                   EXPECT_EQ(e.Get("qanalyzer"), "2");
                   EXPECT_EQ(e.Get("monitor_size"), "0");
                   EXPECT_EQ(e.Get("mem_use").back(), '%');
                 }},
        WalkCase{"MaxInetFullFreqGet",
                 "get",
                 {{"max_inet_full_freq", ""}},
                 [](Event& e, Current&) { EXPECT_EQ(e.Get("max_inet_full_freq"), "7"); }},
        WalkCase{"MaxInetFullFreqSetRaisesToOne",
                 "set",
                 {{"max_inet_full_freq", "0"}},
                 [](Event&, Current& c) { EXPECT_EQ(c.settings->Get("camera", "max_inet_full_freq"), "1"); }},
        WalkCase{"CommandsThatActAreIgnored",
                 "get",
                 {{"kdm_test", ""},
                  {"kdm_test_recreate", ""},
                  {"object", "server"},
                  {"external_shutdown", ""},
                  {"print", "x"},
                  {"message", "m"},
                  {"date", "1"},
                  {"kdm_clear_memory", ""},
                  {"kdm_idle", ""},
                  {"value", "0"},
                  {"show_change", ""},
                  {"kdm_set_camera_property", ""},
                  {"property", "25"},
                  {"kdm_use_realtime_updated", ""},
                  {"setup_get", ""},
                  {"setup_set", ""},
                  {"ssl_pwd", ""}},
                 [](Event& e, Current&) {
                   for (const char* key : {"kdm_test", "kdm_test_recreate", "external_shutdown", "print",
                                           "kdm_clear_memory", "kdm_idle", "show_change", "kdm_set_camera_property",
                                           "kdm_use_realtime_updated", "setup_get", "setup_set", "ssl_pwd"}) {
                     EXPECT_EQ(e.Get(key), "ignore") << key;
                   }
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WalkTest, CamSizeListsEveryCamerasName) {
  dispatcher_.reset();
  current_.reset();
  services_.reset();
  Build("[common]\r\ncameras=3\r\n");
  ASSERT_TRUE(dispatcher_->Turn());
  MessageLines::TakeAll();
  Event answer = Walk("get", {{"camsize", ""}});
  EXPECT_EQ(answer.Get("camsize"), "3");
  for (int camera = 1; camera <= 3; ++camera) {
    EXPECT_EQ(answer.Get("cnm" + std::to_string(camera)), current_->settings->GetCameraProperty(camera, cmNAME));
  }
}

TEST_F(WalkTest, NothingActsThroughTheWalk) {
  current_->zoomFrames.Set(LoaderInfo{});
  Walk("set", {{"kdm_test_recreate", ""}, {"object", "server"}, {"kdm_clear_memory", ""}, {"external_shutdown", ""}});
  EXPECT_EQ(current_->zoomFrames.Size(), 1);
  EXPECT_FALSE(current_->externalShutdown.load());
  EXPECT_TRUE(parts_.server_journal.empty());
}

struct BadInputCase {
  const char* name;
  std::string event;
  std::vector<std::pair<std::string, std::string>> keys;
};

void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }

class BadInputTest : public RoutingTest, public ::testing::WithParamInterface<std::tuple<BadInputCase, bool>> {};

TEST_P(BadInputTest, IsRefusedForThatEventAndTheDispatcherGoesOn) {
  const auto& [c, from_input] = GetParam();
  Event event = Request(c.event);
  for (const auto& [key, value] : c.keys) event.Set(key, value);
  if (from_input) {
    current_->inputQueue.Push(event);
  } else {
    current_->messages.Send(event);
  }
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(MessageLines::TakeAll().lines.size(), 1u);
  EXPECT_NE(root_.LogText().find("[Dispatcher] \"" + c.event + "\" refused: "), std::string::npos);
  EXPECT_EQ(FatalExitCode(), -1);
  EXPECT_FALSE(dispatcher_->IsPaused());
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(dispatcher_->GetTurns(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Events, BadInputTest,
    ::testing::Combine(
        ::testing::Values(BadInputCase{"PropertyText", "kdm_set_camera_property", {{"property", "abc"}}},
                          BadInputCase{"PropertyTooLarge", "kdm_set_camera_property", {{"property", "1e30"}}},
                          BadInputCase{"PropertyMissing", "kdm_set_camera_property", {}},
                          BadInputCase{"IdleText", "kdm_idle", {{"value", "x"}}},
                          BadInputCase{"PrintDate", "print", {{"message", "m"}, {"date", "y"}, {"time", "0"}}},
                          BadInputCase{"TimeText", "time", {{"time", "abc"}}},
                          BadInputCase{"FrequencyInfinite",
                                       "max_inet_full_freq",
                                       {{"regime", "set"}, {"max_inet_full_freq", "inf"}}}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "FromInput" : "FromList");
    });

TEST_F(RoutingTest, AFaultOfACommandTakesTheFatalPath) {
  parts_.absent.erase("server");
  parts_.servers_throw_bad_alloc = true;
  Event recreate = Request("kdm_test_recreate");
  recreate.Set("object", "server");
  current_->messages.Send(recreate);
  EXPECT_FALSE(dispatcher_->Turn());
  EXPECT_EQ(FatalExitCode(), 1);
  const std::string log = root_.LogText();
  EXPECT_NE(log.find("FATAL ERROR, OBJECT: \"Dispatcher\""), std::string::npos) << log;
}

TEST_F(RoutingTest, PrintAddsItsLineAndLowersThePriority) {
  const DateTime moment = DateTime::Encode(2007, 12, 20, 13, 5, 7, 0);
  const TimeStamp stamp = moment.ToTimeStamp();
  Event print = Request("print", Event::kToHandle | Event::kWantsAnswer);
  print.Set("message", "x").Set("date", std::to_string(stamp.date)).Set("time", std::to_string(stamp.time));
  Asker asker(print);
  ASSERT_TRUE(asker.AwaitSent(current_->messages));
  ASSERT_TRUE(dispatcher_->Turn());
  std::optional<Event> answer = asker.Join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetPriority(), 2);
  const std::vector<std::string> lines = MessageLines::TakeAll().lines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "\"x\": " + DateTimeToStr(moment) + ", number = " + std::to_string(answer->GetId()));
}

TEST_F(RoutingTest, APrintedTextFromOutsideStaysOneLineWithoutTerminalControls) {
  // A remote client's request path, percent-decoded, as the server prints it.
  Event print = Request("print");
  print.Set("message", "primary request: GET /a\x1b[2J\r\n\"forged\": 20.12.2007 13:05:07\x07")
      .Set("date", "733000")
      .Set("time", "0");
  current_->messages.Send(print);
  ASSERT_TRUE(dispatcher_->Turn());
  const std::vector<std::string> lines = MessageLines::TakeAll().lines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("\"primary request: GET /a\\x1B[2J\\r\\n\"forged\": 20.12.2007 13:05:07\\x07\": "))
      << lines[0];
  EXPECT_EQ(lines[0].find_first_of("\r\n\x1b\x07"), std::string::npos);
}

TEST_F(RoutingTest, OnlyImageSizePropertiesRunTheHousekeeping) {
  for (const auto& [property, cleared] : {std::pair{"281", true}, std::pair{"27", false}, std::pair{"26", true}}) {
    current_->zoomFrames.Set(LoaderInfo{});
    Event event = Request("kdm_set_camera_property");
    event.Set("property", property);
    current_->messages.Send(event);
    ASSERT_TRUE(dispatcher_->Turn());
    EXPECT_EQ(current_->zoomFrames.Size() == 0, cleared) << property;
  }
}

TEST_F(RoutingTest, RecreateWantsAnObjectAndRecreatesRunningServers) {
  parts_.absent.erase("server");
  current_->messages.Send(Request("kdm_test_recreate"));
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_TRUE(parts_.server_journal.empty());
  EXPECT_TRUE(MessageLines::TakeAll().lines.empty());
  Event recreate = Request("kdm_test_recreate");
  recreate.Set("object", "server");
  current_->messages.Send(recreate);
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(parts_.server_journal, (std::vector<std::string>{"make 0", "probe 0", "make 1", "probe 1"}));
  current_->messages.Send(recreate);
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(parts_.server_journal, (std::vector<std::string>{"make 0", "probe 0", "make 1", "probe 1", "destroy 0",
                                                             "destroy 1", "make 0", "probe 0", "make 1", "probe 1"}));
}

TEST_F(RoutingTest, TestEndsTheClientWithoutRestartAndIdleAndShutdownAreNoted) {
  Event idle = Request("kdm_idle");
  idle.Set("value", "0");
  current_->inputQueue.Push(idle);
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_FALSE(dispatcher_->IsIdle());
  current_->messages.Send(Request("external_shutdown"));
  current_->messages.Send(Request("kdm_test"));
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_TRUE(current_->externalShutdown.load());
  EXPECT_EQ(FatalExitCode(), 0);
  EXPECT_FALSE(GetRestart());
}

}  // namespace
}  // namespace kd
