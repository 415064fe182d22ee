// The real Kaleidan program's built-in servers asked by real remote clients on loopback: curl for live
// pictures over TLS, line-protocol clients for streams, property changes, the dispatcher's state and the
// recorded archive; a plain port in use at the start. The cameras are camsim's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "camsim/tests/emulator_fixture.h"
#include "client/core/gui/tests/program_fixture.h"
#include "client/core/program_registry_key.h"
#include "client/server/tests/modes_fixture.h"
#include "client/server/tests/test_certificate.h"
#include "client/server/tests/test_client.h"
#include "client/users/kd_users.h"
#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "foundation/file_views.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/camera_types/camera_property.h"
#include "settings/tests/settings_test_root.h"
#include "testing/free_port.h"
#include "testing/run_program.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::HeaderValue;
using testing::WaitFor;

constexpr const char* kKeyPassword = "key-Pw-7";
constexpr const char* kPassword = "Remote-pw-9";
// QV0420: 1600 × 1200.
constexpr int kWidth = 1600;
constexpr int kHeight = 1200;
// The mean sample of camsim's scene lies near 220 at the default brightness and near 35 at the darkest.
constexpr double kDark = 100;

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The picture decoded: its size and the mean of every sample (0 black … 255 white); width 0 when it is no
// JPEG.
struct Picture {
  int width = 0;
  int height = 0;
  double mean = 0;
};

Picture Decode(const std::string& jpeg) {
  GMemoryStream stream;
  stream.Write(jpeg.data(), static_cast<std::uint32_t>(jpeg.size()));
  stream.SetPosition(0);
  WinBitmap bitmap(nullptr, 1, 1, 24);
  try {
    ImcodecImport().Decompress(stream, &bitmap, 1, 1, 0, 0);
  } catch (const std::exception&) {
    return {};
  }
  Picture picture{bitmap.Width(), bitmap.Height(), 0};
  double sum = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width() * 3; ++x) sum += row[x];
  }
  picture.mean = sum / (3.0 * bitmap.Width() * bitmap.Height());
  return picture;
}

// "YYYY-MM-DD hh:mm:ss.zzz", which sorts as the times do.
std::string TimeText(const std::vector<int>& fields) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", fields.at(0), fields.at(1), fields.at(2),
                fields.at(3), fields.at(4), fields.at(5), fields.at(6));
  return text;
}

// The time of a frame header.
std::string HeaderTime(const std::string& header) {
  std::vector<int> fields;
  for (const char* key : {"year", "month", "day", "hour", "minute", "second", "millisecond"}) {
    fields.push_back(std::stoi(HeaderValue(header, key)));
  }
  return TimeText(fields);
}

// What a stream or playback client reads next: a camera's property line or a frame.
struct Item {
  std::string line;
  std::string picture;
  bool IsFrame() const { return HeaderValue(line, "mode") != "set"; }
};

class KaleidanServerTest : public testing::ClientProgramTest {
 protected:
  KaleidanServerTest() : httpPort_(FreeLoopbackPort()), sslPort_(FreeLoopbackPort()) {
    WriteTestCertificates(App() / "cert", kKeyPassword);
    fs::create_directories(Root() / "D");
    {
      SystemRoot root = SystemRoot::Open(Root());
      EXPECT_TRUE(DriveTable(root.Registry()).SetFolder('D', Root() / "D"));
    }
    WriteSettings({"250", "250"});
  }

  // Both cameras on drive D, recording every `save_intervals` ms (0: at every step of their loaders), and
  // the servers on the test's ports.
  void WriteSettings(const std::vector<std::string>& save_intervals) {
    std::string ini = "[common]\r\ncameras=2\r\n";
    for (int k = 1; k <= 2; ++k) {
      ini += "[camera" + std::to_string(k) + "]\r\nip=" + camsim::TestAddress(k) +
             "\r\nmodel=4\r\ndisk=D\r\nsave_mode=0\r\nsave_interval=" + save_intervals.at(k - 1) + "\r\n";
    }
    // The shared machine's disk may be short of the default 10 GB reserve: keep every recorded minute.
    ini += std::string("[storage]\r\n") + testing::kNoReserveStorage;
    ini += "[httpserver]\r\nenabled=1\r\nhttp_port=" + std::to_string(httpPort_) +
           "\r\nssl_port=" + std::to_string(sslPort_) + "\r\nssl_pwd=" + kKeyPassword + "\r\n";
    WriteIni(ini);
  }

  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // Built with the thread sanitizer, camsim and the client are too slow for a single frame to arrive
    // within the camera time-out: the loaders attach and time out again and again.
    GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  }

  fs::path App() const { return folder_.path() / "app"; }

  // Both emulated cameras and the client, whose servers are waited for.
  void Start() {
    StartCameras(CAMSIM_PROGRAM, {camsim::TestAddress(1) + "=420", camsim::TestAddress(2) + "=420"});
    StartClient(KALEIDAN_PROGRAM, App());
    ASSERT_TRUE(WaitFor([&] { return Accepts(httpPort_) && Accepts(sslPort_); })) << Log();
  }

  // The administrator "u" saved into the root's registry, as the user window would.
  void AddAccount() {
    SystemRoot root = SystemRoot::Open(Root());
    KDUsers users(root.Registry(), GetProgramRegistryKey() + "Kaleidan");
    users.SaveUser(AuthInfo("u", kPassword, 1), false);
  }

  // curl's answer to the query over TLS, checked against the test's root certificate: its exit code and
  // the bytes it wrote.
  std::pair<std::optional<int>, std::string> CurlLive(const std::string& query) {
    // A file of each request's own: requests may run side by side.
    const fs::path out = folder_.path() / ("live-" + std::to_string(++curls_) + ".out");
    const ProgramOutput result = RunProgram({"/usr/bin/curl", "-s", "--max-time", "60", "--http0.9", "--cacert",
                                             (App() / "cert" / "root.pem").string(), "-o", out.string(),
                                             "https://127.0.0.1:" + std::to_string(sslPort_) + "/?" + query});
    return {result.exit_code, testing::ReadFile(out)};
  }

  SSL_CTX* Tls() {
    if (!tls_) tls_ = MakeClientTls((App() / "cert" / "root.pem").string());
    return tls_.get();
  }

  // A line-protocol client whose first request is `query` with "u"'s credentials, past its login answer.
  std::unique_ptr<TestClient> LoggedIn(bool tls, const std::string& query) {
    TestClient::Options options;
    options.timeout = std::chrono::seconds(60);
    if (tls) options.tls = Tls();
    auto client = std::make_unique<TestClient>(tls ? sslPort_ : httpPort_, options);
    if (tls) {
      EXPECT_TRUE(client->Handshake());
    }
    client->Send("TCP ?" + query + "&login=u&pwd=" + kPassword + "\r\n");
    EXPECT_EQ(client->ReadLine().value_or("<nothing>"), "TCP ?mode=auth&regime=3");
    return client;
  }

  // The first line after the login answer that is no camera's property line.
  std::string AnswerTo(const std::string& query) {
    auto client = LoggedIn(false, query);
    for (;;) {
      const std::optional<std::string> line = client->ReadLine();
      if (!line) return "<nothing>";
      if (HeaderValue(*line, "mode") != "set") return *line;
    }
  }

  // The next line of a stream client, with the picture when it is a frame's header.
  static std::optional<Item> ReadItem(TestClient& client) {
    Item item;
    const std::optional<std::string> line = client.ReadLine();
    if (!line) return std::nullopt;
    item.line = *line;
    if (!item.IsFrame()) return item;
    if (client.ReadBytes(4).size() != 4) return std::nullopt;
    item.picture = client.ReadBytes(std::stoul(HeaderValue(item.line, "size")));
    return item;
  }

  // Calls `found` with the minute folder and its time fields (seconds and milliseconds 0) for every file
  // named `name` in a minute folder of the camera on drive D.
  template <typename Found>
  void ForEachMinute(int camera, const fs::path& name, Found found) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(Root() / "D", error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      // .../camera/<k>/YYYY/MM/DD/hh/mm/<name>
      const fs::path minute = it->path().parent_path();
      if (error || it->path().filename() != name ||
          minute.parent_path().parent_path().parent_path().parent_path().parent_path().filename() !=
              std::to_string(camera)) {
        continue;
      }
      std::vector<int> fields(7);
      fs::path part_of_time = minute;
      for (int f = 4; f >= 0; --f, part_of_time = part_of_time.parent_path()) {
        fields[static_cast<std::size_t>(f)] = std::stoi(part_of_time.filename().string());
      }
      found(minute, fields);
    }
  }

  // Every frame the camera recorded on drive D by its time, with its recorded bytes.
  std::map<std::string, std::string> Recorded(int camera) {
    std::map<std::string, std::string> frames;
    ForEachMinute(camera, kDescriptorFileName, [&](const fs::path& minute, std::vector<int> fields) {
      FileDescriptorRead reader;
      if (!reader.Open(minute, true)) return;
      for (int i = 0; i < reader.Count(); ++i) {
        FileDescriptorRead::Record record;
        GSpecialPartFileStream part;
        if (!reader.Extract(static_cast<unsigned>(i), record, part)) break;
        std::string bytes(record.size, '\0');
        bytes.resize(part.Read(bytes.data(), record.size));
        fields[5] = static_cast<int>(record.ms / 1000);
        fields[6] = static_cast<int>(record.ms % 1000);
        frames[TimeText(fields)] = bytes;
      }
    });
    return frames;
  }

  // Recorded frames of the camera in the minutes before the one being written. The written minute is the
  // newest with pictures: its index reaches the disk later, so the recorded frames cannot tell it.
  int ClosedFrames(int camera) {
    std::string current;
    ForEachMinute(camera, "img.dat", [&](const fs::path&, const std::vector<int>& fields) {
      current = std::max(current, TimeText(fields));
    });
    int frames = 0;
    for (const auto& frame : Recorded(camera)) frames += frame.first < current;
    return frames;
  }

  std::uint16_t httpPort_;
  std::uint16_t sslPort_;
  std::atomic<int> curls_{0};
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, &SSL_CTX_free};
};

TEST_F(KaleidanServerTest, LivePicturesOnlyWithAnAccountAndTheDispatchersState) {
  Start();
  // Nobody gets in while no account exists.
  EXPECT_EQ(CurlLive(std::string("mode=live&cam=1&login=u&pwd=") + kPassword).second, "TCP ?mode=auth&regime=4\r\n");

  AddAccount();
  // A client that has just started may have no picture yet (the live mode answers none after 30 s): ask
  // again until one comes.
  const std::string head = "TCP ?mode=auth&regime=3\r\n";
  std::pair<std::optional<int>, std::string> answer;
  Picture live;
  ASSERT_TRUE(WaitFor(
      [&] {
        answer = CurlLive(std::string("mode=live&cam=1&login=u&pwd=") + kPassword);
        live = Decode(answer.second.substr(std::min(head.size(), answer.second.size())));
        return live.width != 0;
      },
      std::chrono::seconds(240)))
      << answer.second.substr(0, 200) << Log();
  EXPECT_EQ(answer.first, 0);
  EXPECT_EQ(answer.second.substr(0, head.size()), head);
  EXPECT_EQ(live.width, kWidth / 2) << "no resolution: the half store";
  EXPECT_EQ(live.height, kHeight / 2);

  // A wrong password is refused and may try again on the same connection.
  {
    TestClient client(httpPort_);
    client.Send("TCP ?mode=state&login=u&pwd=wrong\r\n");
    EXPECT_EQ(client.ReadLine().value_or("<nothing>"), "TCP ?mode=auth&regime=2");
    client.Send(std::string("TCP ?login=u&pwd=") + kPassword + "\r\n");
    EXPECT_EQ(client.ReadLine().value_or("<nothing>"), "TCP ?mode=auth&regime=3");
  }
  EXPECT_NE(Log().find("login refused: user \"u\" from 127.0.0.1"), std::string::npos) << Log();

  // The client core's dispatcher answers the state.
  EXPECT_EQ(AnswerTo("mode=state"), "TCP ?state=0");
}

// Live requests in the first seconds after a start are answered as soon as the camera has a picture, never
// after the 30 s wait with none: camera 1 does not answer while its request is made (its loader cannot serve
// the first ask, so the wait asks again), camera 2 records at every step (each ask meets an archive image,
// from which the half picture is cut).
TEST_F(KaleidanServerTest, LiveRequestsJustAfterTheStartGetTheFirstPictures) {
  WriteSettings({"250", "0"});
  AddAccount();
  StartCameras(CAMSIM_PROGRAM, {camsim::TestAddress(1) + "=420", camsim::TestAddress(2) + "=420"});
  ASSERT_EQ(Tell("fault " + camsim::TestAddress(1) + " silence"), "ok");
  StartClient(KALEIDAN_PROGRAM, App());
  ASSERT_TRUE(WaitFor([&] { return Accepts(httpPort_) && Accepts(sslPort_); })) << Log();
  // Camera 1's loader has met the silent camera: its next try comes seconds later.
  ASSERT_TRUE(WaitFor([&] { return Log().find("dll client 1 initilization failed") != std::string::npos; })) << Log();
  const auto live = [&](int camera) {
    return std::async(std::launch::async, [this, camera] {
      return CurlLive("mode=live&cam=" + std::to_string(camera) + "&login=u&pwd=" + kPassword);
    });
  };
  auto first = live(1);
  auto second = live(2);
  ASSERT_EQ(Tell("clear " + camsim::TestAddress(1)), "ok");
  const std::string head = "TCP ?mode=auth&regime=3\r\n";
  for (auto* answer : {&first, &second}) {
    const auto [code, bytes] = answer->get();
    EXPECT_EQ(code, 0);
    ASSERT_EQ(bytes.substr(0, head.size()), head) << bytes.substr(0, 200);
    const Picture picture = Decode(bytes.substr(head.size()));
    EXPECT_EQ(picture.width, kWidth / 2) << bytes.substr(0, 200) << Log();
    EXPECT_EQ(picture.height, kHeight / 2);
  }
}

// Each kind of picture a remote client asks for reaches it through the loaders and decoders: full size,
// quarter size, the small screen's and zoom windows that camsim cuts from its sensor.
TEST_F(KaleidanServerTest, StreamsEachPictureKindTheLoadersFetch) {
  Start();
  AddAccount();
  struct Row {
    const char* request;
    int width;
    int height;
    const char* zoom;
  };
  const std::vector<Row> rows = {
      {"resolution=full", kWidth, kHeight, "1"},
      {"resolution=quarter", kWidth / 4, kHeight / 4, "1"},
      {"resolution=pda1", 188, 142, "1"},
      // Zoom windows of a half and a quarter of the sensor, rounded up to its 32-column and 16-row steps.
      {"zoom=2&dx=0&dy=0", 800, 608, "2"},
      {"zoom=4&dx=50&dy=-50", 416, 304, "4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    auto client = LoggedIn(false, std::string("mode=stream&cam=2&wait=0&") + row.request);
    int frames = 0;
    while (frames < 2) {
      const std::optional<Item> item = ReadItem(*client);
      ASSERT_TRUE(item) << Log();
      if (!item->IsFrame()) continue;
      ++frames;
      EXPECT_EQ(HeaderValue(item->line, "cam"), "2");
      EXPECT_EQ(HeaderValue(item->line, "zoom"), row.zoom);
      const Picture picture = Decode(item->picture);
      EXPECT_EQ(picture.width, row.width);
      EXPECT_EQ(picture.height, row.height);
    }
  }
}

TEST_F(KaleidanServerTest, StreamsPropertyChangesAndTheRecordedArchive) {
  const DateTime started = DateTime::Now();
  Start();
  AddAccount();
  auto stream = LoggedIn(true, "mode=stream&cam=1&wait=0");
  // Frames of camera 1 at half size whose times advance.
  std::vector<std::string> times;
  while (times.size() < 3) {
    const std::optional<Item> item = ReadItem(*stream);
    ASSERT_TRUE(item) << Log();
    if (!item->IsFrame()) continue;
    EXPECT_EQ(HeaderValue(item->line, "cam"), "1");
    EXPECT_EQ(Decode(item->picture).width, kWidth / 2);
    const std::string time = HeaderTime(item->line);
    if (!times.empty()) {
      EXPECT_GT(time, times.back());
    }
    times.push_back(time);
  }

  // Automatic exposure dips the brightness for two seconds; the darkest brightness set meanwhile is the one
  // camsim keeps once the dip is over, and every client hears of that change once (and again at each new
  // attach, which announces every stored property: a slow machine can make camsim miss the loader's timeouts).
  const auto attaches = [&] { return testing::CountOf(Log(), "dll client 1 attached"); };
  const int attached = attaches();
  const std::string brightness = "mode=set&object=camera&regime=set&cam=1&property=" + std::to_string(cmBRIGHTNESS);
  auto setter = LoggedIn(
      false, "mode=set&object=camera&regime=set&cam=1&property=" + std::to_string(cmAUTO_EXPOSITION) + "&value=1");
  setter->Send("TCP ?" + brightness + "&value=-75\r\n");
  const std::string changed =
      "TCP ?cam=1&max=75&min=-75&mode=set&object=camera&property=" + std::to_string(cmBRIGHTNESS) +
      "&regime=get&value=-75";
  int lines = 0;
  int dark_frames = 0;
  std::chrono::steady_clock::time_point dark_since;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Dark for longer than the dip lasts.
  while (!(dark_frames >= 5 && std::chrono::steady_clock::now() - dark_since > std::chrono::seconds(3)) &&
         std::chrono::steady_clock::now() < until) {
    const std::optional<Item> item = ReadItem(*stream);
    ASSERT_TRUE(item) << Log();
    if (!item->IsFrame()) {
      lines += item->line == changed;
      continue;
    }
    const double mean = Decode(item->picture).mean;
    if (mean > kDark) {
      dark_frames = 0;
    } else if (dark_frames++ == 0) {
      dark_since = std::chrono::steady_clock::now();
    }
  }
  EXPECT_GE(dark_frames, 5) << "the brightness set during the dip was lost";
  if (attaches() == attached) {
    EXPECT_EQ(lines, 1) << Log();
  } else {
    EXPECT_GE(lines, 1) << Log();
  }

  // A value that is no number is refused for that one event; the client goes on.
  LoggedIn(false, "mode=set&object=camera&regime=set&cam=1&property=11&value=abc");
  EXPECT_EQ(AnswerTo("mode=state"), "TCP ?state=0");
  EXPECT_EQ(::kill(client_, 0), 0);

  // The frames the client recorded meanwhile, played back whole once their first minute is closed.
  const std::string range = "&time1=" + DateTimeToDigits(DateTime(started.Value() - 2.0 / 1440)) +
                            "&time2=" + DateTimeToDigits(DateTime(DateTime::Now().Value() + 2.0 / 1440));
  // A client that started in a minute's last second closes it with a frame or two: wait for five.
  ASSERT_TRUE(WaitFor([&] { return ClosedFrames(1) >= 5; }, std::chrono::seconds(150))) << Log();
  auto archive = LoggedIn(false, "mode=newstorage&cam=1&resolution=full&rewind=-1" + range);
  const std::map<std::string, std::string> recorded = Recorded(1);
  for (int frames = 0; frames < 5;) {
    // Property lines of either camera may come between the frames.
    const std::optional<Item> frame = ReadItem(*archive);
    ASSERT_TRUE(frame) << Log() << range;
    if (!frame->IsFrame()) continue;
    ++frames;
    EXPECT_EQ(HeaderValue(frame->line, "mode"), "newstorage");
    EXPECT_EQ(HeaderValue(frame->line, "cam"), "1");
    const auto found = recorded.find(HeaderTime(frame->line));
    ASSERT_NE(found, recorded.end()) << frame->line;
    EXPECT_TRUE(found->second == frame->picture) << frame->line << ": the recorded bytes unchanged";
    const Picture picture = Decode(frame->picture);
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
  }
}

// A plain port that an outgoing connection of another program held at the client's start (its local end, bound
// without sharing): the TLS server listens meanwhile, the plain one is tried again every few seconds and answers
// once the port is free. Each way is said once in the log.
TEST_F(KaleidanServerTest, APlainPortInUseAtTheStartIsListenedOnOnceFree) {
  HeldLoopbackPort held(httpPort_, false);
  ASSERT_EQ(held.Port(), httpPort_);
  StartClient(KALEIDAN_PROGRAM, App());
  const std::string failed =
      "[Server] http_port " + std::to_string(httpPort_) + ": cannot listen (Address already in use), tried again";
  ASSERT_TRUE(WaitFor([&] { return Accepts(sslPort_) && Log().find(failed) != std::string::npos; })) << Log();
  EXPECT_FALSE(Accepts(httpPort_));

  held.Release();
  const auto answers = [&] {
    try {
      TestClient client(httpPort_);
      return client.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n") &&
             client.ReadToEnd().find("HTTP/1.1 404 Not Found") != std::string::npos;
    } catch (const std::runtime_error&) {
      return false;  // not listening yet
    }
  };
  ASSERT_TRUE(WaitFor(answers)) << Log();
  const std::string log = Log();
  EXPECT_EQ(testing::CountOf(log, failed), 1) << log;
  EXPECT_EQ(testing::CountOf(log, "[Server] http_port " + std::to_string(httpPort_) + ": listening"), 1) << log;
  EXPECT_EQ(testing::CountOf(log, "[Server]"), 2) << log;
  EXPECT_EQ(log.find("ERRROR"), std::string::npos) << log;

  ASSERT_EQ(::kill(client_, SIGTERM), 0);
  EXPECT_EQ(testing::WaitForExit(client_), 0);
  client_ = -1;
}

}  // namespace
}  // namespace kd
