#include "client/server/tests/modes_fixture.h"

#include "camsim/scene_renderer.h"
#include "client/server/request.h"
#include "foundation/imcodec_import.h"
#include "settings/camera_types/camera_property.h"

namespace kd::testing {

namespace {

// The server's own notices of every connection.
bool IsConnectionNotice(const Event& event) {
  return event.GetName() == "kdm_connect_to_server" || event.GetName() == "kdm_disconnect_from_server";
}

}  // namespace

ModesFixture::ModesFixture(const std::string& extra_ini, uid_t drives_for, int cameras) : root_(drives_for) {
  root_.WriteIni("[common]\r\ncameras=" + std::to_string(cameras) + "\r\n" + extra_ini);
  setup_ = root_.Build();
  PutServerSettings(*setup_);
  if (cameras == 3) setup_->SetCamera(3, KDSetup::Camera(CAMERA_MODEL{1}, false, 0, 3));
  AddUser("u", kPassword, 1);
  AddUser("v", kPassword, 2);
  AddUser("l", kPassword, 3);
}

ModesFixture::~ModesFixture() {
  server_.reset();
  setup_.reset();
}

std::unique_ptr<TestClient> ModesFixture::LoggedIn(const std::string& query, const std::string& user) {
  auto client = Connect();
  client->Send("TCP ?" + query + "&login=" + user + "&pwd=" + kPassword + "\r\n");
  EXPECT_EQ(client->ReadLine().value_or(""), "TCP ?mode=auth&regime=3");
  return client;
}

std::vector<Event> ModesFixture::TakeEvents() {
  std::vector<Event> events = std::move(skipped_);
  skipped_.clear();
  while (!messages_.Empty()) {
    Event event = messages_.Receive();
    if (event.GetName() == "print") {
      prints_.push_back(event.Get("message"));
    } else if (!IsConnectionNotice(event)) {
      events.push_back(event);
    }
  }
  return events;
}

std::optional<Event> ModesFixture::AwaitEvent(const std::string& name) {
  for (auto it = skipped_.begin(); it != skipped_.end(); ++it) {
    if (it->GetName() == name) {
      Event found = *it;
      skipped_.erase(it);
      return found;
    }
  }
  std::optional<Event> found;
  Eventually([&] {
    while (!messages_.Empty()) {
      Event event = messages_.Receive();
      if (event.GetName() == name) {
        found = event;
        return true;
      }
      if (event.GetName() == "print") {
        prints_.push_back(event.Get("message"));
      } else if (!IsConnectionNotice(event)) {
        skipped_.push_back(event);
      }
    }
    return false;
  });
  return found;
}

bool ModesFixture::Answer(Event request, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) request.Set(key, value);
  request.RemoveFlags(Event::kToHandle);
  return mailboxes_.PutTo(request.GetSenderId(), request);
}

void ModesFixture::StorePicture(int store, int camera, const DateTime& time, const std::string& bytes) {
  LCommonInfo frame;
  frame.camera = camera;
  frame.time = time;
  frame.stream = KdStream(static_cast<int>(bytes.size()));
  frame.stream.GetStream()->GetStream()->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  stores_[static_cast<std::size_t>(store)]->Set(frame);
}

std::string ModesFixture::Jpeg(int width, int height, std::int64_t time_ms, int camera) {
  camsim::SceneRequest request;
  request.sensor_width = request.width = width;
  request.sensor_height = request.height = height;
  request.time_ms = time_ms;
  request.camera = camera;
  const std::vector<std::uint8_t> bytes = camsim::SceneRenderer::Render(request);
  return {bytes.begin(), bytes.end()};
}

int ModesFixture::OfferPropertyUpdate() {
  Event event("kdm_camera_property_updated", 5);
  event.Set("cam", "1");
  event.Set("property", std::to_string(cmBRIGHTNESS));
  return mailboxes_.PutToAll(event);
}

std::string ModesFixture::PropertyLine() {
  const auto [low, high] = setup_->GetPropertyRange(cmBRIGHTNESS, 1);
  return "TCP ?cam=1&max=" + std::to_string(high) + "&min=" + std::to_string(low) +
         "&mode=set&object=camera&property=" + std::to_string(cmBRIGHTNESS) +
         "&regime=get&value=" + setup_->GetCameraProperty(1, cmBRIGHTNESS);
}

std::optional<ReadFrame> ReadOneFrame(TestClient& client, bool prefixed) {
  ReadFrame frame;
  const std::optional<std::string> header = client.ReadLine();
  if (!header) return std::nullopt;
  frame.header = *header;
  if (prefixed) {
    const std::string length = client.ReadBytes(4);
    if (length.size() != 4) return std::nullopt;
    frame.length = 0;
    for (unsigned char c : length) frame.length = (*frame.length << 8) | c;
  }
  const std::string size = HeaderValue(frame.header, "size");
  if (size.empty()) return frame;
  frame.picture = client.ReadBytes(std::stoul(size));
  return frame;
}

std::string HeaderValue(const std::string& header, const std::string& key) {
  Request request;
  request.Parse(header);
  try {
    return request.Get(key);
  } catch (const EAAException&) {
    return "";
  }
}

std::pair<int, int> JpegSize(const std::string& jpeg) {
  GMemoryStream stream;
  stream.Write(jpeg.data(), static_cast<std::uint32_t>(jpeg.size()));
  stream.SetPosition(0);
  WinBitmap bitmap(nullptr, 1, 1, 24);
  ImcodecImport codec;
  codec.Decompress(stream, &bitmap, 1, 2, 0, 0);
  return {bitmap.Width(), bitmap.Height()};
}

}  // namespace kd::testing
