#include "camsim/camera_emulator.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <cstdio>
#include <future>

#include "adapters/net/gid_udp.h"
#include "camsim/tests/emulator_fixture.h"
#include "platform/camproto/camera_protocol.h"

namespace kd::camsim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using camproto::StatusRecord;

struct Picture {
  Bytes jpeg;
  StatusRecord record{};
  int width = 0;
  int height = 0;
};

Picture Split(Bytes file) {
  Picture picture;
  if (file.size() < camproto::kStatusRecordSize) return picture;
  std::copy(file.end() - camproto::kStatusRecordSize, file.end(), picture.record.begin());
  file.resize(file.size() - camproto::kStatusRecordSize);
  picture.jpeg = std::move(file);
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colours = 0;
  if (tjDecompressHeader3(handle, picture.jpeg.data(), picture.jpeg.size(), &picture.width, &picture.height,
                          &subsampling, &colours) != 0) {
    picture.width = picture.height = -1;
  }
  tjDestroy(handle);
  return picture;
}

double MeanLuminance(const Bytes& jpeg, int width, int height) {
  Bytes gray(static_cast<std::size_t>(width) * height);
  tjhandle handle = tjInitDecompress();
  tjDecompress2(handle, jpeg.data(), jpeg.size(), gray.data(), width, 0, height, TJPF_GRAY, 0);
  tjDestroy(handle);
  double sum = 0;
  for (const std::uint8_t value : gray) sum += value;
  return sum / static_cast<double>(gray.size());
}

class CameraEmulatorTest : public EmulatorTest {
 protected:
  void Write(int n, int reg, int value) {
    ClientFor(n).Put("reg_set",
                     camproto::RegisterWritePayload(static_cast<std::uint8_t>(reg), static_cast<std::uint16_t>(value)));
  }
  unsigned Read(int n, int reg) {
    TftpClient client = ClientFor(n);
    client.Put("reg_sset", Bytes{static_cast<std::uint8_t>(reg)});
    const Bytes value = client.Get("reg_get", 16);
    return value.at(0) * 256u + value.at(1);
  }
  void Parameter(int n, int number, std::int32_t value) {
    ClientFor(n).Put("par_set", camproto::ParameterPayload(static_cast<std::uint8_t>(number), value));
  }
  Picture Image(int n, const camproto::ImageRequest& request) {
    return Split(ClientFor(n).Get(camproto::BuildImageName(request), 16 << 20));
  }
  Picture Image(int n, std::string_view name) { return Split(ClientFor(n).Get(name, 16 << 20)); }
};

camproto::ImageRequest Request(camproto::Resolution resolution, std::optional<camproto::ImageWindow> window = {},
                               int quality = 0) {
  return {resolution, window, quality, 0};
}

TEST_F(CameraEmulatorTest, PagesKeepRegistersApartExceptTheSharedOnes) {
  AddCamera(1, "430/61705,mini,autoiris");
  Write(1, 127, 3);
  Write(1, 40, 111);
  Write(1, 127, 4);
  Write(1, 40, 222);
  EXPECT_EQ(Read(1, 40), 222u);
  Write(1, 127, 3);
  EXPECT_EQ(Read(1, 40), 111u);
  for (const int page : {0, 1, 3, 4}) {
    Write(1, 127, page);
    EXPECT_EQ(Read(1, 127), static_cast<unsigned>(page));
    EXPECT_EQ(Read(1, 66), 222u);
    EXPECT_EQ(Read(1, 80) & 2, 2u);
    EXPECT_EQ(Read(1, 98), 430u);
    EXPECT_EQ(Read(1, 122), 430u);
    EXPECT_EQ(Read(1, 123), 61705u);
    EXPECT_EQ(Read(1, 26), 0xAAAAu);
  }
}

TEST_F(CameraEmulatorTest, RestartFlagUntilClearedAndAfterAnUnlockedReset) {
  struct Case {
    const char* spec;
    int flag_register;
    bool needs_unlock;
  };
  const Case cases[] = {{"420/61705", 14, true}, {"860/61705", 85, true}, {"410/50411", 14, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    EmulatedCamera& camera = AddCamera(++n, c.spec);
    const auto request = Request(camproto::Resolution::kDefault);
    EXPECT_EQ(Image(n, request).record[0] & 1, 1);
    Write(n, 127, 3);
    EXPECT_EQ(Read(n, c.flag_register), 1u);
    Write(n, c.flag_register, 0);
    EXPECT_EQ(Image(n, request).record[0] & 1, 0);
    Write(n, 126, 1);  // without the unlock word
    EXPECT_EQ(camera.With([](CameraState& s) { return s.ReinitFlag(); }), !c.needs_unlock);
    Write(n, 127, 3);
    Write(n, c.flag_register, 0);
    Write(n, 112, camproto::kCommandUnlockWord);
    Write(n, 126, 1);
    EXPECT_TRUE(camera.With([](CameraState& s) { return s.ReinitFlag(); }));
    EXPECT_EQ(camera.With([](CameraState& s) { return s.Resets(); }), c.needs_unlock ? 1 : 2);
    EXPECT_EQ(Read(n, 127), 0u);  // a power cycle starts on page 0
    EXPECT_EQ(Image(n, request).record[0] & 1, 1);

    // Saving to flash is guarded the same way.
    Write(n, 127, 3);
    Write(n, 113, 0);
    EXPECT_EQ(camera.With([](CameraState& s) { return s.FlashSaves(); }), c.needs_unlock ? 0 : 1);
    Write(n, 112, camproto::kCommandUnlockWord);
    Write(n, 113, 0);
    EXPECT_EQ(camera.With([](CameraState& s) { return s.FlashSaves(); }), c.needs_unlock ? 1 : 2);
  }
}

TEST_F(CameraEmulatorTest, GeometryFollowsRequestsAndParameters) {
  AddCamera(1, "420/61705");
  AddCamera(2, "410/51616");
  Picture full = Image(1, Request(camproto::Resolution::kFull, camproto::ImageWindow{32, 16, 672, 496}));
  EXPECT_EQ(full.width, 640);
  EXPECT_EQ(full.height, 480);
  Picture half = Image(1, Request(camproto::Resolution::kHalf));
  EXPECT_EQ(half.width, 800);
  EXPECT_EQ(half.height, 600);
  for (const auto& [number, value] : std::vector<std::pair<int, int>>{{29, 160}, {30, 8}, {31, 960}, {32, 720}}) {
    Parameter(1, number, value);
    Parameter(2, number, value);
  }
  Write(1, 127, 3);
  EXPECT_EQ(Read(1, 70), 160u);
  EXPECT_EQ(Read(1, 71), 8u);
  EXPECT_EQ(Read(1, 72), 960u);
  EXPECT_EQ(Read(1, 73), 720u);
  Write(2, 127, 4);
  EXPECT_EQ(Read(2, 4), 160u + 960 + 7);
  EXPECT_EQ(Read(2, 3), 8u + 720 + 7);
  full = Image(1, Request(camproto::Resolution::kFull));
  EXPECT_EQ(full.width, 960);
  EXPECT_EQ(full.height, 720);
}

TEST_F(CameraEmulatorTest, PictureFollowsQualityBrightnessAndTime) {
  AddCamera(1, "420/61705");
  const auto window = camproto::ImageWindow{0, 0, 640, 480};
  const Picture fine = Image(1, Request(camproto::Resolution::kFull, window, 1));
  const Picture coarse = Image(1, Request(camproto::Resolution::kFull, window, 5));
  EXPECT_GT(fine.jpeg.size(), coarse.jpeg.size());

  Write(1, 127, 3);
  Write(1, 2, 50);
  const Picture dark = Image(1, Request(camproto::Resolution::kHalf, window));
  Write(1, 2, 180);
  const Picture bright = Image(1, Request(camproto::Resolution::kHalf, window));
  EXPECT_GT(MeanLuminance(bright.jpeg, bright.width, bright.height),
            MeanLuminance(dark.jpeg, dark.width, dark.height) + 20);

  const Picture before = Image(1, Request(camproto::Resolution::kHalf, window));
  clock_.Advance(std::chrono::seconds(1));
  const Picture after = Image(1, Request(camproto::Resolution::kHalf, window));
  EXPECT_NE(before.jpeg, after.jpeg);
}

// The caption's black box with white glyphs lies at the bottom left; the top left, where the client's photo
// stamp and the clip export's stamp go, shows the scene (no pixel of the scene is near black).
TEST_F(CameraEmulatorTest, TimeStampIsDrawnAtTheBottomLeft) {
  AddCamera(1, "420/61705");
  const Picture pictures[] = {
      Image(1, Request(camproto::Resolution::kFull)),
      Image(1, Request(camproto::Resolution::kHalf, camproto::ImageWindow{320, 256, 960, 736}))};
  for (const Picture& picture : pictures) {
    SCOPED_TRACE(std::to_string(picture.width) + " x " + std::to_string(picture.height));
    ASSERT_GT(picture.width, 0);
    Bytes gray(static_cast<std::size_t>(picture.width) * picture.height);
    tjhandle handle = tjInitDecompress();
    ASSERT_EQ(tjDecompress2(handle, picture.jpeg.data(), picture.jpeg.size(), gray.data(), picture.width, 0,
                            picture.height, TJPF_GRAY, 0),
              0);
    tjDestroy(handle);
    // The band the caption's first characters take, 8 glyph rows high, at the top and at the bottom.
    const int scale = std::max(1, picture.width / 400);
    const int band_width = 60 * scale;
    const int band_height = 8 * scale;
    auto dark_share = [&](int top) {
      int dark = 0;
      for (int y = top; y < top + band_height; ++y) {
        for (int x = 4 * scale; x < 4 * scale + band_width; ++x)
          dark += gray[static_cast<std::size_t>(y) * picture.width + x] < 25;
      }
      return static_cast<double>(dark) / (band_width * band_height);
    };
    EXPECT_GT(dark_share(picture.height - 12 * scale), 0.4) << "the stamp's box at the bottom left";
    EXPECT_LT(dark_share(4 * scale), 0.02) << "nothing of the stamp at the top left";
  }
}

TEST_F(CameraEmulatorTest, FourSensorCameraRotatesZoomsAndReports) {
  AddCamera(1, "880/61705");
  const auto request = Request(camproto::Resolution::kDefault);
  Write(1, 127, 3);
  EXPECT_EQ(Read(1, 98), 880u);
  EXPECT_EQ(Read(1, 122), 860u);
  Write(1, 208, 0b1010);  // sensors 2 and 4
  Write(1, 209, 0b0010);  // sensor 2 at full resolution
  std::vector<int> sensors;
  for (int i = 0; i < 4; ++i) {
    const Picture picture = Image(1, request);
    const int sensor = picture.record[camproto::status::kSensor];
    sensors.push_back(sensor);
    const bool full = (picture.record[camproto::status::kImageFlags] & 0x04) != 0;
    EXPECT_EQ(full, sensor == 2);
    EXPECT_EQ(picture.width, full ? 1600 : 800);
    EXPECT_EQ(picture.record[camproto::status::kZoomFlag], 0);
  }
  EXPECT_EQ(sensors, (std::vector<int>{2, 4, 2, 4}));

  // A hardware zoom window on sensor 4: left, right, top, bottom at 223, 227, 231, 235.
  for (const auto& [reg, value] : std::vector<std::pair<int, int>>{{223, 400}, {227, 720}, {231, 300}, {235, 540}}) {
    Write(1, reg, value);
  }
  Write(1, 210, 0b1000);
  Picture zoom = Image(1, request);
  EXPECT_EQ(zoom.record[camproto::status::kSensor], 2);
  zoom = Image(1, request);
  EXPECT_EQ(zoom.record[camproto::status::kSensor], 4);
  EXPECT_EQ(zoom.record[camproto::status::kZoomFlag], 1);
  EXPECT_EQ(zoom.width, 320);
  EXPECT_EQ(zoom.height, 240);
  EXPECT_EQ(camproto::GetBigEndian16(zoom.record, camproto::status::kOriginXFour), 400);
  EXPECT_EQ(camproto::GetBigEndian16(zoom.record, camproto::status::kOriginYFour), 300);

  // Photo sensors first: sensor 4 twice in a row would not happen by rotation alone.
  Parameter(1, 57, 0b1000);
  EXPECT_EQ(Image(1, request).record[camproto::status::kSensor], 4);
  // The window registers move the picture's origin.
  Write(1, 210, 0);
  Write(1, 216, 50);
  Write(1, 218, 20);
  const Picture moved = Image(1, request);
  EXPECT_EQ(camproto::GetBigEndian16(moved.record, camproto::status::kOriginXFour), 100);
  EXPECT_EQ(camproto::GetBigEndian16(moved.record, camproto::status::kOriginYFour), 40);
}

TEST_F(CameraEmulatorTest, QV0431ReportsItsWindowAndModeByte) {
  EmulatedCamera& camera = AddCamera(1, "431/61705");
  const Picture tall = Image(1, Request(camproto::Resolution::kFull, camproto::ImageWindow{64, 100, 1984, 1188}));
  EXPECT_EQ(tall.height, 1088);
  EXPECT_EQ(camproto::GetBigEndian16(tall.record, camproto::status::kOriginX431), 64);
  EXPECT_EQ(camproto::GetBigEndian16(tall.record, camproto::status::kOriginY431), 100);
  EXPECT_EQ(camproto::GetBigEndian16(tall.record, camproto::status::kWindowBottom431), 1188);
  EXPECT_EQ(tall.record[camproto::status::kModeByte431], 0);
  camera.ToggleMode();
  EXPECT_EQ(Image(1, Request(camproto::Resolution::kHalf)).record[camproto::status::kModeByte431], 1);
  EXPECT_EQ(emulator_->Execute("mode " + TestAddress(1)), "ok");
  EXPECT_EQ(Image(1, Request(camproto::Resolution::kHalf)).record[camproto::status::kModeByte431], 0);
}

TEST_F(CameraEmulatorTest, MotionBytesOnlyWhileSwitchedOn) {
  struct Case {
    const char* spec;
    std::size_t offset;
  };
  int n = 0;
  for (const Case& c : {Case{"420/61705", 16}, Case{"431/61705", 21}}) {
    SCOPED_TRACE(c.spec);
    AddCamera(++n, c.spec);
    const auto request = Request(camproto::Resolution::kHalf, camproto::ImageWindow{0, 0, 320, 240});
    const auto motion = [&](const Picture& p) {
      return Bytes(p.record.begin() + static_cast<long>(c.offset), p.record.begin() + static_cast<long>(c.offset + 64));
    };
    EXPECT_EQ(motion(Image(n, request)), Bytes(64, 0));
    Parameter(n, 45, 1);
    const Bytes on = motion(Image(n, request));
    EXPECT_NE(on, Bytes(64, 0));
    EXPECT_EQ(std::count(on.begin(), on.end(), 200), 1);
    Parameter(n, 45, 0);
    EXPECT_EQ(motion(Image(n, request)), Bytes(64, 0));
  }
}

TEST_F(CameraEmulatorTest, SingleCaptureAnswersEmptyUntilTriggered) {
  AddCamera(1, "420/61705");
  TftpClient client = ClientFor(1);
  client.Put("sc_set", Bytes{1});
  EXPECT_EQ(client.Get("sc_get", 4), Bytes{1});
  const std::string name = camproto::BuildImageName(Request(camproto::Resolution::kHalf));
  EXPECT_TRUE(client.Get(name, 1 << 24).empty());
  client.Put("sc_trigger", {});
  EXPECT_GT(client.Get(name, 1 << 24).size(), 1000u);
  EXPECT_TRUE(client.Get(name, 1 << 24).empty());
  client.Put("sc_set", Bytes{0});
  EXPECT_GT(client.Get(name, 1 << 24).size(), 1000u);
}

TEST_F(CameraEmulatorTest, SixteenCamerasAnswerAtTheSameTime) {
  for (int n = 1; n <= 16; ++n) AddCamera(n, n % 5 == 0 ? "860/61705" : "410/61705");
  std::vector<std::future<unsigned>> reads;
  for (int n = 1; n <= 16; ++n) {
    reads.push_back(std::async(std::launch::async, [this, n] {
      Write(n, 127, 3);
      Image(n, Request(camproto::Resolution::kHalf, camproto::ImageWindow{0, 0, 320, 240}));
      return Read(n, 122);
    }));
  }
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(reads[n - 1].get(), n % 5 == 0 ? 860u : 410u) << n;
}

TEST_F(CameraEmulatorTest, SetAddressMovesTheCameraOnLoopback) {
  EmulatedCamera& camera = AddCamera(1, "420/61705,mac=02-00-00-00-00-07");
  ASSERT_TRUE(emulator_->HasResponder());
  const std::string moved = TestAddress(200);
  GTIdUDPClient udp;
  udp.SetPort(emulator_->TftpPort());
  udp.SetBroadcastDestination(IP("127.0.0.1"));
  udp.Broadcast(camproto::BuildSetAddress({2, 0, 0, 0, 0, 7}, *ParseAddress(moved)));
  // The camera moves on its own strand and shows the new address once it answers there.
  ASSERT_TRUE(WaitUntil([&] { return camera.Address() == moved; }));

  TftpClient old_address = ClientFor(1);
  old_address.SetReceiveTimeout(std::chrono::milliseconds(100));
  EXPECT_THROW(old_address.Get("info", 64), GIdETimeout);
  TftpClient new_address = ClientFor(1);
  new_address.SetHost(IP(moved));
  EXPECT_TRUE(camproto::DecodeInfo(new_address.Get("info", 64)).has_value());
}

TEST_F(CameraEmulatorTest, DiscoveryFromTheResponderAndFromEachCamera) {
  AddCamera(1, "420/61705,mac=02-00-00-00-00-01");
  AddCamera(2, "860/61705,mac=02-00-00-00-00-02");
  GTIdUDPClient udp;
  udp.SetPort(emulator_->TftpPort());
  udp.SetBroadcastDestination(IP("127.0.0.1"));
  udp.Broadcast(camproto::BuildDiscoveryRequest());
  std::set<std::string> found;
  for (int i = 0; i < 2; ++i) {
    Bytes reply(camproto::kReplyBufferSize);
    IP sender;
    udp.Receive(reply, static_cast<int>(kPatience.count()), &sender);
    const auto message = camproto::ParseCameraReply(reply);
    ASSERT_TRUE(message);
    EXPECT_EQ(AddressText(message->address), sender.ToString());
    found.insert(MacText(message->mac));
  }
  EXPECT_EQ(found, (std::set<std::string>{"02-00-00-00-00-01", "02-00-00-00-00-02"}));

  // Unicast to one camera: only that one answers, here with the identity at offset 3.
  FaultPlan faults;
  faults.identity_offset = 3;
  emulator_->Find(TestAddress(2))->SetFaults(faults);
  udp.SetBroadcastDestination(IP(TestAddress(2)));
  udp.Broadcast(camproto::BuildDiscoveryRequest());
  Bytes reply(camproto::kReplyBufferSize);
  udp.Receive(reply, static_cast<int>(kPatience.count()));
  EXPECT_EQ(reply.size(), 35u);
  EXPECT_EQ(MacText(camproto::ParseCameraReply(reply)->mac), "02-00-00-00-00-02");
  Bytes more(camproto::kReplyBufferSize);
  EXPECT_THROW(udp.Receive(more, 50), GIdETimeout);

  // A camera announcing another address still answers from its own.
  emulator_->Find(TestAddress(2))->SetFaults({});
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(2) + " discovery-address " + TestAddress(1)), "ok");
  udp.Broadcast(camproto::BuildDiscoveryRequest());
  Bytes announced(camproto::kReplyBufferSize);
  IP sender;
  udp.Receive(announced, static_cast<int>(kPatience.count()), &sender);
  EXPECT_EQ(AddressText(camproto::ParseCameraReply(announced)->address), TestAddress(1));
  EXPECT_EQ(sender.ToString(), TestAddress(2));

  // Made-up cameras after the reply: naming the addresses that follow the camera's own (and another MAC for
  // the camera), or all announcing the camera's own address.
  struct Row {
    std::vector<std::string> faults;
    std::vector<std::string> replies;
  };
  const Row rows[] = {
      {{"discovery-mac 00-00-00-00-00-00", "discovery-spoof 3"},
       {"00-00-00-00-00-00 " + TestAddress(2), "02-5F-00-00-00-01 " + TestAddress(3),
        "02-5F-00-00-00-02 " + TestAddress(4), "02-5F-00-00-00-03 " + TestAddress(5)}},
      {{"discovery-clones 2"},
       {"02-00-00-00-00-02 " + TestAddress(2), "02-5E-40-00-00-01 " + TestAddress(2),
        "02-5E-40-00-00-02 " + TestAddress(2)}},
  };
  for (const Row& row : rows) {
    emulator_->Find(TestAddress(2))->SetFaults({});
    for (const std::string& fault : row.faults) {
      ASSERT_EQ(emulator_->Execute("fault " + TestAddress(2) + " " + fault), "ok");
    }
    udp.Broadcast(camproto::BuildDiscoveryRequest());
    std::vector<std::string> replies;
    for (std::size_t i = 0; i < row.replies.size(); ++i) {
      Bytes reply(camproto::kReplyBufferSize);
      udp.Receive(reply, static_cast<int>(kPatience.count()), &sender);
      EXPECT_EQ(sender.ToString(), TestAddress(2));
      const auto message = camproto::ParseCameraReply(reply);
      ASSERT_TRUE(message);
      replies.push_back(MacText(message->mac) + " " + AddressText(message->address));
    }
    EXPECT_EQ(replies, row.replies);
  }
}

// A program a test starts holds none of the cameras' sockets, so none outlives the test with its addresses.
TEST_F(CameraEmulatorTest, AStartedProgramHoldsNoCameraSocket) {
  AddCamera(1, "420/61705");
  AddCamera(2, "860/61708");
  Read(1, 1);
  std::string listing;
  {
    FILE* child = ::popen("ls -l /proc/self/fd", "r");
    ASSERT_NE(child, nullptr);
    std::array<char, 4096> chunk{};
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), child)) > 0;) listing.append(chunk.data(), n);
    ASSERT_EQ(::pclose(child), 0);
  }
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

TEST_F(CameraEmulatorTest, ControlCommands) {
  EmulatedCamera& camera = AddCamera(1, "420/61705");
  EXPECT_EQ(emulator_->Execute("fault " + TestAddress(1) + " delay 250"), "ok");
  EXPECT_EQ(camera.Faults().delay_ms, 250);
  EXPECT_EQ(emulator_->Execute("fault " + TestAddress(1) + " no-such-fault"), "error bad fault 'no-such-fault'");
  EXPECT_EQ(emulator_->Execute("fault " + TestAddress(1) + " discovery-address 10.1.2.3"), "ok");
  EXPECT_EQ(camera.Faults().discovery_address, "10.1.2.3");
  EXPECT_NE(emulator_->Execute("fault " + TestAddress(1) + " discovery-address 10.1.2"), "ok");
  EXPECT_NE(emulator_->Execute("fault " + TestAddress(1) + " discovery-address"), "ok");
  EXPECT_EQ(emulator_->Execute("fault " + TestAddress(1) + " discovery-mac FF-FF-FF-FF-FF-FF"), "ok");
  EXPECT_EQ(camera.Faults().discovery_mac, "FF-FF-FF-FF-FF-FF");
  EXPECT_NE(emulator_->Execute("fault " + TestAddress(1) + " discovery-mac 00-00"), "ok");
  for (const char* fault :
       {"stuck-block 7", "wrong-ack", "drip 1000", "discovery-spoof 300", "discovery-clones 1000"}) {
    EXPECT_EQ(emulator_->Execute("fault " + TestAddress(1) + " " + fault), "ok") << fault;
  }
  EXPECT_EQ(camera.Faults().stuck_block, 7);
  EXPECT_TRUE(camera.Faults().wrong_ack);
  EXPECT_EQ(camera.Faults().drip_ms, 1000);
  EXPECT_EQ(camera.Faults().spoof_replies, 300);
  EXPECT_EQ(camera.Faults().clone_replies, 1000);
  EXPECT_EQ(emulator_->Execute("clear " + TestAddress(1)), "ok");
  EXPECT_EQ(camera.Faults().delay_ms, 0);
  EXPECT_EQ(emulator_->Execute("mac " + TestAddress(1) + " 02-AA-BB-CC-DD-EE"), "ok");
  EXPECT_EQ(MacText(camera.Mac()), "02-AA-BB-CC-DD-EE");
  EXPECT_EQ(emulator_->Execute("reinit 10.9.9.9").rfind("error", 0), 0u);
}

}  // namespace
}  // namespace kd::camsim
