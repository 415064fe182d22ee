// A standard camera's hour played from the archive as the browser plays it: /api/archive/1/play.mp4 of a
// 60-minute range through the real server over loopback, read as fast as the socket gives it. Reported: the
// process's resident memory growth over the whole stream (goal < 16 MiB whatever the range: the server holds
// one group of frames at a time) beside the stream's size, and the bytes a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapters/media/tests/encoded_stream.h"
#include "client/server/server.h"
#include "client/server/tests/modes_fixture.h"
#include "client/server/tests/web_reply.h"
#include "client/server/web_clip.h"
#include "client/server/web_sessions.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/tests/stream_minute_fixture.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

constexpr int kPlayedMinutes = 60;
constexpr int kPlayedFps = 25;
constexpr int kPlayedKeyInterval = 50;

// Local milliseconds of 2024-03-05 10:00.
constexpr std::int64_t kPlayedStart = 19'787LL * 86'400'000 + 10LL * 3'600'000;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Camera 1 a standard camera with an hour of 1280x720 H.264 at 25 frames a second from 10:00: the same real
// access units (a key frame every 2 s) in every minute.
class PlayedHour : public testing::ModesFixture {
 public:
  PlayedHour()
      : ModesFixture("[camera1]\r\n" + KDSetup::PropertyIniConformity::GetKey(cmDISK) +
                     "=D\r\nurl=rtsp://127.0.0.1:8554/cam1\r\n") {
    const media::testing::EncodedStream stream =
        media::testing::EncodeStream(media::Codec::kH264, kPlayedKeyInterval * 2, kPlayedKeyInterval, 1280, 720);
    StreamStretch stretch;
    stretch.width = 1280;
    stretch.height = 720;
    stretch.parameter_sets = stream.format.parameter_sets;
    std::vector<testing::StreamTestFrame> frames;
    for (int i = 0; i < 60 * kPlayedFps; ++i) {
      frames.push_back({static_cast<std::uint32_t>(i * 1000 / kPlayedFps), i % kPlayedKeyInterval == 0,
                        stream.frames[static_cast<std::size_t>(i % (kPlayedKeyInterval * 2))].bytes});
    }
    for (int m = 0; m < kPlayedMinutes; ++m) {
      testing::WriteStreamMinute(archive, 1, MakeTm(2024, 3, 5, 10 + m / 60, m % 60, 0), {stretch}, frames);
    }
    root_.Drives().SetFolder('D', archive.DriveFolder());
    setup_.reset();
    setup_ = root_.Build();
    PutServerSettings(*setup_);
    ServerServices services = Services();
    services.webSessions = std::make_shared<WebSessions>(clock_);
    services.clipSlots = std::make_shared<WebClipSlots>();
    server_ = std::make_unique<Server>(0, std::move(services));
    server_->ListenOnForTesting("127.0.0.1", 0);
    server_->SetActive(true);
  }
  static PlayedHour& Get() {
    static PlayedHour instance;
    return instance;
  }
  // A viewer's session: its cookie and secret.
  std::pair<std::string, std::string> LogIn() {
    const std::string host = "127.0.0.1:" + std::to_string(Port());
    const std::string body = std::string("name=v&password=") + kPassword;
    auto client = Connect();
    client->Send("POST /api/login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                 "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    const WebReply reply = ReadWebReply(*client).value_or(WebReply{});
    const std::string cookie = reply.SessionCookie();
    const std::size_t start = cookie.find('=') + 1;
    return {cookie.substr(start, cookie.find(';') - start), reply.SessionSecret()};
  }
  std::unique_ptr<TestClient> Play(const std::pair<std::string, std::string>& session) {
    const std::string host = "127.0.0.1:" + std::to_string(Port());
    auto client = Connect();
    client->Send("GET /api/archive/1/play.mp4?from=" + std::to_string(kPlayedStart) +
                 "&to=" + std::to_string(kPlayedStart + kPlayedMinutes * 60'000LL) + " HTTP/1.1\r\nHost: " + host +
                 "\r\nCookie: kd_session=" + session.first + "\r\nX-KD-Session-Secret: " + session.second +
                 "\r\nSec-Fetch-Site: same-origin\r\n\r\n");
    return client;
  }

  testing::ArchiveTestRoot archive;

 private:
  void TestBody() override {}
};

void BM_PlayAnHour(benchmark::State& state) {
  PlayedHour& hour = PlayedHour::Get();
  const auto session = hour.LogIn();
  std::vector<char> buffer(1 << 16);
  double bytes = 0;
  long growth = 0;
  for (auto _ : state) {
    const long before = ResidentKiB();
    long most = before;
    auto client = hour.Play(session);
    std::size_t got = 0;
    std::size_t total = 0;
    while ((got = client->Receive(buffer.data(), buffer.size())) > 0) {
      total += got;
      if (total % (64 << 20) < got) most = std::max(most, ResidentKiB());
    }
    most = std::max(most, ResidentKiB());
    growth = std::max(growth, most - before);
    bytes += static_cast<double>(total);
    if (total < (1u << 20)) state.SkipWithError("the stream was not played");
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.counters["stream_MiB"] = bytes / state.iterations() / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PlayAnHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace kd
