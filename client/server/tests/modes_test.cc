// The short modes over a real server and real settings: commands, settings, the INI file and live pictures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/server/server_process_real.h"
#include "client/server/tests/modes_fixture.h"
#include "client/server/tests/test_certificate.h"
#include "foundation/fatal_exit.h"
#include "foundation/frame_buffers.h"
#include "foundation/kd_system.h"
#include "foundation/real_system.h"
#include "foundation/tests/fake_power.h"
#include "platform/fd/open_beneath.h"
#include "settings/camera_types/camera_property.h"
#include "testing/run_program.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

std::string PoolFigures(const PoolInfo& info) {
  return std::to_string(info.free_buffers) + " " + std::to_string(info.used_buffers) + " " +
         std::to_string(info.total_bytes >> 20) + "Mb";
}

// Moves the clock on in 100 ms steps while it lives; `action` runs once when the clock reaches `at`.
class Ticker {
 public:
  explicit Ticker(SettableClock& clock, Clock::Ticks at = Clock::Ticks::max(), std::function<void()> action = {})
      : thread_([this, &clock, at, action] {
          bool done = false;
          while (!stop_.load()) {
            clock.Advance(100ms);
            if (!done && clock.TickNow() >= at) {
              action();
              done = true;
            }
            // A pause of the real clock, not a yield: the server's threads run lowered, and a ticker that only
            // yields can move 30 s of the test clock before one of them looks at it again.
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~Ticker() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ModesTest : public testing::ModesFixture {
 protected:
  ModesTest()
      : ModesFixture("[httpserver]\r\nssl_pwd=" + std::string(kKeyPassword) +
                     "\r\n[test]\r\ndeveloper=dev-Secret\r\n") {
    ResetFatalExitForTesting();
    SetFatalExitHook([this](int code) { exits_.push_back(code); });
    GSystem::SetSystemPowerForTesting(&power_);
  }
  ~ModesTest() override {
    server_.reset();
    GSystem::SetSystemPowerForTesting(nullptr);
    EnableRestartSystem(false);
    ResetFatalExitForTesting();
  }

  // Three passes of the processor's loop, each shown by a property line that the pass handles: a handler
  // that repeats its answer would write it before one of them.
  // `connected`: how many processors serve a connection now, all of which take the update.
  void ExpectQuietPasses(TestClient& client, int connected = 1) {
    for (int pass = 0; pass < 3; ++pass) {
      // Refused until the processor's mailbox is switched on, at the end of the first request's start.
      ASSERT_TRUE(Eventually([&] { return OfferPropertyUpdate() == connected; }));
      EXPECT_EQ(client.ReadLine().value_or("<nothing>"), PropertyLine()) << "pass " << pass;
    }
  }
  std::vector<std::string> Names(const std::vector<Event>& events) {
    std::vector<std::string> names;
    for (const Event& e : events) names.push_back(e.GetName());
    return names;
  }

  testing::FakePower power_;
  std::vector<int> exits_;
};

// ---- commands answer once per request line ----

TEST_F(ModesTest, CommandsActOncePerRequestLine) {
  StartServer(0);
  struct Row {
    std::string query;
    std::vector<std::string> lines;
    std::vector<std::string> events;
    bool restarts_enabled = false;
  };
  const std::vector<Row> rows = {
      {"mode=terminate", {"ok"}, {}},
      {"mode=restart", {"ok"}, {"restart"}},
      {"mode=shutdown", {"TCP ?answer=no"}, {"external_shutdown"}},
      {"mode=shutdown&timer=65", {"TCP ?answer=ok"}, {"external_shutdown"}, true},
      {"mode=unshutdown", {"mode=unshutdown&result=1&wait=50"}, {}},
      {"mode=recreate&object=server", {"accepted"}, {"kdm_test_recreate"}},
      {"mode=form&x=1", {"accepted"}, {"form"}},
      {"mode=alarm2", {}, {}},
      {"mode=set&object=camera&regime=set&cam=0&property=1",
       {},
       {"kdm_set_deflt_camera_properties", "kdm_set_deflt_camera_properties", "kdm_set_deflt_camera_properties"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    EnableRestartSystem(row.restarts_enabled);
    power_.scheduled.clear();
    exits_.clear();
    auto client = LoggedIn(row.query + "&wait=50");
    for (const std::string& line : row.lines) EXPECT_EQ(client->ReadLine().value_or("<nothing>"), line);
    ExpectQuietPasses(*client);
    const std::vector<Event> events = TakeEvents();
    EXPECT_EQ(Names(events), row.events);
    for (const Event& e : events) {
      if (e.GetName() == "restart") {
        EXPECT_EQ(e.GetPriority(), 7);
      }
      if (e.GetName() == "kdm_test_recreate" || e.GetName() == "form") {
        Request request;
        request.Parse("TCP ?" + row.query + "&wait=50");
        EXPECT_EQ(e.ToString(), request.ToString()) << "all the request's parameters, credentials are not kept";
      }
    }
    EXPECT_EQ(exits_, row.query == "mode=terminate" ? std::vector<int>{0} : std::vector<int>{});
    if (row.query == "mode=shutdown&timer=65") {
      EXPECT_EQ(power_.scheduled, (std::vector<testing::FakePower::Request>{{65, "external_shutdown"}}));
    } else {
      EXPECT_TRUE(power_.scheduled.empty());
    }
    // The next row counts its own processor alone: wait until this connection's processor has let go, or an
    // update meant for the next one could land here.
    client.reset();
    ASSERT_TRUE(Eventually([&] { return OfferPropertyUpdate() == 0; }));
  }
  // Every restart request and its cancelling is logged with user and peer.
  EXPECT_NE(LogText().find("machine restart in 65 s asked by user \"u\" from 127.0.0.1"), std::string::npos);
  EXPECT_NE(LogText().find("machine restart cancelled by user \"u\" from 127.0.0.1"), std::string::npos);
}

TEST_F(ModesTest, ReadOnlyReportsRepeatAtEveryPass) {
  StartServer(0);
  // Nothing else takes pooled buffers here, so the figures stand still.
  const std::string expected =
      "streams: " + PoolFigures(KdStream::GetPoolInfo()) + " / bitmaps: " + PoolFigures(KdBitmap::GetPoolInfo());
  auto client = LoggedIn("mode=test_a&wait=50");
  EXPECT_EQ(client->ReadLine().value_or(""), expected);
  EXPECT_EQ(client->ReadLine().value_or(""), expected) << "again at the next pass";

  auto log = LoggedIn("mode=log&wait=50");
  ExpectQuietPasses(*log, 2);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(ModesTest, WaitsForAnswersNobodyGives) {
  StartServer(0);
  // show: nothing written; the connection ends when the mailbox clock passes 32 s.
  {
    auto client = LoggedIn("mode=show&cam=2");
    const std::optional<Event> show = AwaitEvent("show");
    ASSERT_TRUE(show);
    EXPECT_EQ(show->Get("cam"), "2");
    mailClock_.Advance(33s);
    EXPECT_EQ(client->ReadToEnd(), "");
    EXPECT_TRUE(client->SawEnd());
  }
  // loader: "no answered" after 32 s, and a second line waits afresh.
  {
    auto client = LoggedIn("mode=loader&cam=1");
    const std::optional<Event> camera = AwaitEvent("camera");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->ToString(), "cam=1") << "mode is removed before forwarding";
    mailClock_.Advance(33s);
    EXPECT_EQ(client->ReadLine().value_or(""), "no answered");
    client->Send("TCP ?mode=loader&cam=2\r\n");
    const std::optional<Event> second = AwaitEvent("camera");
    ASSERT_TRUE(second);
    ASSERT_TRUE(Answer(*second, {{"state", "ok"}}));
    EXPECT_EQ(client->ReadLine().value_or(""), "cam=2&state=ok");
  }
  {
    auto client = LoggedIn("mode=loader&cam=x");
    EXPECT_EQ(client->ReadToEnd(), "");
    EXPECT_TRUE(client->SawEnd());
  }
  // test_image: an answer naming a memory address is refused; nothing is written.
  {
    auto client = LoggedIn("mode=test_image&regime=x");
    const std::optional<Event> test = AwaitEvent("test_image_x");
    ASSERT_TRUE(test);
    ASSERT_TRUE(Answer(*test, {{"image_memory", "4096"}}));
    EXPECT_EQ(client->ReadToEnd(), "");
    EXPECT_TRUE(client->SawEnd());
    TakeEvents();
    EXPECT_NE(std::find(prints_.begin(), prints_.end(), "test_image: answer of test_image_x refused"), prints_.end());
  }
  // settings: the event's name carries object, regime and camera, which are no longer parameters.
  {
    auto client = LoggedIn("mode=settings&object=camera&regime=get&cam=1&x=5");
    const std::optional<Event> settings = AwaitEvent("kdm_settings_camera_get_1");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->ToString(), "x=5");
    mailClock_.Advance(33s);
    EXPECT_EQ(client->ReadToEnd(), "");
  }
  // A camera's answer goes out without its password or the credentials in its addresses.
  {
    auto client = LoggedIn("mode=settings&object=camera&regime=get&cam=3");
    const std::optional<Event> settings = AwaitEvent("kdm_settings_camera_get_3");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(Answer(*settings, {{"url", "rtsp://admin:Cam-Pw9@10.0.0.5/main"},
                                   {"substream_url", "rtsp://admin:Cam-Pw9@10.0.0.5/sub"},
                                   {"user", "admin"},
                                   {"password", "Cam-Pw9"},
                                   {"transport", "tcp"}}));
    EXPECT_EQ(
        client->ReadLine().value_or(""),
        "password=***&substream_url=rtsp://10.0.0.5:554/sub&transport=tcp&url=rtsp://10.0.0.5:554/main&user=admin");
  }
}

TEST_F(ModesTest, SetupAndMotionForwardTheirParameters) {
  StartServer(0);
  auto client = LoggedIn("mode=setup&regime=get&port=1", "l");
  const std::optional<Event> setup = AwaitEvent("setup_get");
  ASSERT_TRUE(setup);
  ASSERT_TRUE(Answer(*setup, {{"port", "4250"}}));
  EXPECT_EQ(client->ReadLine().value_or(""), "TCP ?mode=setup&port=4250&regime=get");

  auto motion = LoggedIn("mode=motion&regime=get&row=3");
  EXPECT_EQ(motion->ReadLine().value_or(""), "mode=motion&regime=get&row=3");
  const std::optional<Event> get = AwaitEvent("motion_get");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->ToString(), "mode=motion&regime=get&row=3");
}

// Every event name built from a client's text stays inside its prefix: none names a command of the
// dispatcher but setup_get and setup_set.
TEST_F(ModesTest, ClientTextReachesNoOtherCommand) {
  StartServer(0);
  const std::set<std::string> commands = {"print",
                                          "setup_set",
                                          "setup_get",
                                          "state",
                                          "camsize",
                                          "time",
                                          "runtime",
                                          "system",
                                          "external_shutdown",
                                          "port",
                                          "ssl_port",
                                          "max_inet_full_freq",
                                          "clear_memory",
                                          "idle",
                                          "kdm_use_realtime_updated",
                                          "kdm_show_change",
                                          "kdm_set_camera_property",
                                          "kdm_test_recreate",
                                          "test"};
  std::set<std::string> reached;
  for (const char* mode : {"setup", "motion", "ini", "test_image", "settings"}) {
    for (const char* text : {"get", "set", "xyz", "test", "", "state", "external_shutdown", "test_recreate"}) {
      SCOPED_TRACE(std::string(mode) + " " + text);
      auto client = LoggedIn(std::string("mode=") + mode + "&regime=" + text + "&object=" + text + "&cam=" + text);
      client->Close();
      // Waits for answers end with the mailbox clock; the closed connection ends its processor.
      ASSERT_TRUE(Eventually([&] {
        mailClock_.Advance(33s);
        return statistic_.GetCommon(STATISTIC_COMMON{0}) == 0;
      }));
      for (const Event& e : TakeEvents()) {
        if (commands.count(e.GetName()) != 0) reached.insert(e.GetName());
      }
    }
  }
  EXPECT_EQ(reached, (std::set<std::string>{"setup_get", "setup_set"}));
}

// ---- settings ----

TEST_F(ModesTest, CameraPropertiesByRegime) {
  StartServer(0);
  std::vector<std::string> camera1;
  for (int p = 3; p <= 71; ++p) {
    if (!setup_->IsSupported(static_cast<CAMERA_PROPERTY>(p), 1)) continue;
    const std::string value = setup_->GetCameraProperty(1, static_cast<CAMERA_PROPERTY>(p));
    std::string range;
    try {
      const auto [low, high] = setup_->GetPropertyRange(static_cast<CAMERA_PROPERTY>(p), 1);
      range = "&max=" + std::to_string(high) + "&min=" + std::to_string(low);
    } catch (const EKDSetupException&) {
    }
    camera1.push_back("TCP ?cam=1" + range + "&mode=set&object=camera&property=" + std::to_string(p) +
                      "&regime=get&value=" + value);
  }
  ASSERT_GT(camera1.size(), 10u);
  auto client = LoggedIn("mode=set&object=camera&regime=get&cam=1&property=258&wait=50");
  for (int round = 0; round < 2; ++round) {
    for (const std::string& line : camera1) EXPECT_EQ(client->ReadLine().value_or(""), line) << "round " << round;
  }
  // Camera 0 reads cameras 1 to 3 in order.
  auto all = LoggedIn("mode=set&object=camera&regime=get&cam=0&property=12&wait=15000");
  for (int cam = 1; cam <= 3; ++cam) {
    EXPECT_EQ(testing::HeaderValue(all->ReadLine().value_or(""), "cam"), std::to_string(cam));
  }

  struct Row {
    std::string query;
    std::vector<std::string> cams;  // of kdm_set_camera_property, in order
  };
  for (const Row& row : std::vector<Row>{{"object=camera&regime=set&cam=0&property=258&value=7", {"1", "2", "3"}},
                                         {"object=Camera&regime=set&cam=1&property=12&value=7", {}},
                                         {"object=camera&regime=set&cam=4&property=12&value=7", {}},
                                         {"object=camera&regime=set&cam=2&property=11&value=abc", {"2"}}}) {
    SCOPED_TRACE(row.query);
    client.reset();
    all.reset();
    // Every earlier connection has ended, so the passes below are this one's alone.
    ASSERT_TRUE(Eventually([&] { return statistic_.GetCommon(STATISTIC_COMMON{0}) == 0; }));
    auto set = LoggedIn("mode=set&" + row.query + "&wait=50");
    ExpectQuietPasses(*set);
    std::vector<std::string> cams;
    for (const Event& e : TakeEvents()) {
      ASSERT_EQ(e.GetName(), "kdm_set_camera_property");
      cams.push_back(e.Get("cam"));
      EXPECT_EQ(e.Get("property"), row.query.find("258") != std::string::npos ? "2" : e.Get("property"));
    }
    EXPECT_EQ(cams, row.cams);
  }
}

TEST_F(ModesTest, IniFileGoesOutWithoutItsSecrets) {
  StartServer(0);
  std::ifstream in(setup_->GetFileName(), std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_NE(file.find("ssl_pwd=" + std::string(kKeyPassword)), std::string::npos);
  std::string expected = file;
  expected.replace(expected.find("ssl_pwd=") + 8, std::string(kKeyPassword).size(), "***");
  expected.replace(expected.find("developer=") + 10, std::string("dev-Secret").size(), "***");

  auto client = Connect();
  client->Send("GET /?mode=ini&regime=get&login=u&pwd=" + std::string(kPassword) + " HTTP/1.1\r\n\r\n");
  const std::string answer = client->ReadToEnd();
  const std::string header =
      "TCP ?mode=auth&regime=3\r\nHTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(expected.size()) + "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(answer, header + expected);
  EXPECT_EQ(answer.find(kKeyPassword), std::string::npos);
  EXPECT_EQ(answer.find("dev-Secret"), std::string::npos);

  auto line = LoggedIn("mode=ini&regime=get");
  EXPECT_EQ(line->ReadLine().value_or(""), "TCP ?error=not_supported&mode=ini");
  line->Send("TCP ?mode=ini&regime=xyz\r\n");
  EXPECT_EQ(line->ReadLine().value_or(""), "TCP ?mode=bad_request");
  line->Send("TCP ?mode=setup_ini\r\n");
  EXPECT_EQ(line->ReadLine().value_or(""), "TCP ?error=not_supported&mode=setup_ini");
}

// In a root its group shares (02770) another account may plant Kaleidan.ini as a link to a private file: the
// server reads the file through the settings store's door, refuses it, ends the request as for any file it
// cannot read, and sends no byte of the private file; the refusal is logged once, however often it is asked.
TEST_F(ModesTest, APlantedSettingsFileInASharedRootIsRefusedAndNothingOfItSent) {
  StartServer(0);
  const std::filesystem::path file = setup_->GetFileName();
  const std::filesystem::path secret = root_.Folder() / "secret.ini";
  WriteBytes(secret, "[httpserver]\r\nssl_pwd=only-root-may-read-this\r\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(root_.Root().Folder().c_str(), 02770), 0);
  ASSERT_EQ(::chmod(root_.DataFolder().c_str(), 02770), 0);
  std::filesystem::remove(file);
  std::filesystem::create_symlink(secret, file);
  for (const char* mode : {"mode=ini&regime=get", "mode=setup_ini"}) {
    auto client = Connect();
    client->Send("GET /?" + std::string(mode) + "&login=u&pwd=" + kPassword + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client->ReadToEnd(), "TCP ?mode=auth&regime=3\r\n");
  }
  const std::string log = root_.LogText();
  const std::string refusal = FileRefusalText(file, ELOOP);
  EXPECT_NE(log.find(refusal), std::string::npos) << log;
  EXPECT_EQ(log.find(refusal), log.rfind(refusal)) << log;
  EXPECT_EQ(log.find("only-root-may-read-this"), std::string::npos);
}

// Lines the settings store reads its own way: what it takes for [test] developer or a password is masked.
TEST(MaskIniSecrets, MasksWhatTheSettingsStoreReadsAsASecret) {
  const struct {
    const char* file;
    const char* served;
  } cases[] = {
      {"[test]\r\n[x]junk=1\r\ndeveloper=dev-Secret\r\n", "[test]\r\n[x]junk=1\r\ndeveloper=***\r\n"},
      {"[ test ]\r\ndeveloper=dev-Secret\r\n", "[ test ]\r\ndeveloper=***\r\n"},
      {"[test] x\r\ndeveloper=kept\r\n", "[test] x\r\ndeveloper=kept\r\n"},
      {"[s]\r\n  ssl_pwd\t= 'k3y' \r\r\n", "[s]\r\n  ssl_pwd\t=***\r\n"},
      {"[s]\r\n[pwd='x]'\r\n", "[s]\r\n[pwd=***\r\n"},
      {"[s]\r\n[pwd=x]\r\n", "[s]\r\n[pwd=x]\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskIniSecrets(c.file), c.served) << c.file;
}

// A standard camera's section: its password masked, its addresses served without a user and password.
TEST(MaskIniSecrets, ServesAStandardCamerasAddressesWithoutCredentials) {
  const std::string file =
      "[camera3]\r\nurl = \"rtsp://admin:Cam%40Pw9@10.0.0.5/Streaming/101\"\r\nuser=admin\r\npassword=Cam@Pw9\r\n"
      "substream_url=rtsp://admin:Cam%40Pw9@10.0.0.5:8554/sub\r\ntransport=udp\r\n[camera4]\r\n"
      "url=rtsp://10.0.0.6/main\r\n";
  const std::string served = MaskIniSecrets(file);
  EXPECT_EQ(served,
            "[camera3]\r\nurl =rtsp://10.0.0.5:554/Streaming/101\r\nuser=admin\r\npassword=***\r\n"
            "substream_url=rtsp://10.0.0.5:8554/sub\r\ntransport=udp\r\n[camera4]\r\nurl=rtsp://10.0.0.6/main\r\n");
  EXPECT_EQ(served.find("Cam"), std::string::npos);
  EXPECT_EQ(MaskIniSecrets(served), served);
}

TEST(MaskIniSecrets, KeepsEveryOtherByte) {
  const std::string in =
      "[httpserver]\r\nssl_pwd = "
      "a&b\r\nport=1\r\n;pwd=x\r\n[Test]\r\ndeveloper=dd\r\nPassWord=p\n[other]\r\ndeveloper=k";
  EXPECT_EQ(MaskIniSecrets(in),
            "[httpserver]\r\nssl_pwd =***\r\nport=1\r\n;pwd=x\r\n[Test]\r\ndeveloper=***\r\nPassWord=***\n[other]\r\n"
            "developer=k");
}

// ---- live ----

TEST_F(ModesTest, LivePictureByAgeAndStore) {
  StartServer(0);
  const DateTime now = DateTime::Now(clock_);
  const double second = 1.0 / 86'400;
  const std::string fresh = Jpeg(320, 240, 1000);
  const std::string old = Jpeg(320, 240, 2000);
  const std::string newer = Jpeg(320, 240, 3000);

  StorePicture(1, 1, DateTime(now.Value() - 5 * second), fresh);
  {
    auto client = LoggedIn("mode=live&cam=1");
    EXPECT_EQ(client->ReadToEnd(), fresh);
    EXPECT_TRUE(TakeEvents().empty()) << "no picture request for a fresh picture";
  }
  StorePicture(0, 2, DateTime(now.Value() - 40 * second), old);
  {
    Ticker ticker(clock_);
    auto client = LoggedIn("mode=live&cam=2&resolution=full");
    EXPECT_EQ(client->ReadToEnd(), old);
    const std::optional<Event> ask = AwaitEvent("kdm_inet_image");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->ToString(), "cam=2&resolution=full");
    EXPECT_EQ(ask->GetPriority(), 4);
    EXPECT_NE(ask->GetFlags() & Event::kOneQueued, 0);
  }
  {
    // A loader's picture arrives 2.5 s after the request.
    auto client = LoggedIn("mode=live&cam=3&resolution=Quarter");
    const std::optional<Event> ask = AwaitEvent("kdm_inet_image");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->Get("resolution"), "Quarter");
    const Clock::Ticks start = clock_.TickNow();
    Ticker ticker(clock_, start + 2500ms, [&] { StorePicture(2, 3, DateTime::Now(clock_), newer); });
    EXPECT_EQ(client->ReadToEnd(), newer);
    EXPECT_GE(clock_.TickNow() - start, 2500ms);
  }
  // No picture ever: after 30 s of the clock, the error line. A request the loader could not serve is gone, so
  // the wait asks again, twice a second of the clock at most.
  TakeEvents();
  {
    const Clock::Ticks start = clock_.TickNow();
    Ticker ticker(clock_);
    auto client = LoggedIn("mode=live&cam=2&resolution=zoom");
    EXPECT_EQ(client->ReadToEnd(), "TCP ?cam=2&error=no_picture&mode=live\r\n");
    EXPECT_GE(clock_.TickNow() - start, 30s);
    std::vector<Event> events = TakeEvents();
    EXPECT_GE(events.size(), 2u);
    EXPECT_LE(events.size(), 61u);
    for (const Event& event : events) EXPECT_EQ(event.ToString(), "cam=2&resolution=zoom");
  }
  for (const char* cam : {"x", "9", "0"}) {
    SCOPED_TRACE(cam);
    auto client = LoggedIn(std::string("mode=live&cam=") + cam);
    const std::string rest = client->ReadToEnd();
    EXPECT_EQ(rest, std::string(cam) == "x" ? "" : "TCP ?cam=" + std::string(cam) + "&error=no_picture&mode=live\r\n");
    EXPECT_TRUE(TakeEvents().empty());
  }
  auto http = Connect();
  http->Send("GET /?mode=live&cam=9&login=u&pwd=" + std::string(kPassword) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(http->ReadToEnd(),
            "TCP ?mode=auth&regime=3\r\nHTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
            "0\r\nConnection: close\r\n\r\n");
}

class LiveCurl : public ModesTest, public ::testing::WithParamInterface<int> {};

TEST_P(LiveCurl, SavesTheStoredJpegAfterTheLoginLine) {
  StartServer(GetParam());
  const std::string picture = Jpeg(640, 480, 5000);
  StorePicture(1, 1, DateTime::Now(clock_), picture);
  const std::filesystem::path out = temp_ / "live.jpg";
  const std::string scheme = GetParam() == 1 ? "https" : "http";
  std::vector<std::string> args = {"/usr/bin/curl", "-s", "--max-time", "20", "--http0.9", "-o", out.string()};
  if (GetParam() == 1) {
    args.push_back("--cacert");
    args.push_back(CertFolder() + "/root.pem");
  }
  args.push_back(scheme + "://127.0.0.1:" + std::to_string(Port()) + "/?mode=live&cam=1&login=u&pwd=" + kPassword);
  EXPECT_EQ(RunProgram(args).exit_code, 0);
  EXPECT_EQ(ReadBytes(out), "TCP ?mode=auth&regime=3\r\n" + picture);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, LiveCurl, ::testing::Values(0, 1));

}  // namespace
}  // namespace kd
