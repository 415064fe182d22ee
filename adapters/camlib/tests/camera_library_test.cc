/*
 * Drives the camera library against emulated cameras and checks both what the calls return and
 * what the cameras saw. Attach pairs a client with a camera of the same number and gives it a
 * buffer; Fault then makes that camera misbehave, and the emulator's transcript shows which
 * transfers took place. The library's clients and time bounds are process-wide, so the fixture
 * sets patient bounds before a test and puts the defaults back after it, and TearDown removes the
 * clients.
 */
#include "adapters/camlib/camera_library.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <functional>
#include <thread>

#include "camsim/tests/emulator_fixture.h"
#include "platform/camproto/camera_protocol.h"

namespace kd {
namespace {

using camsim::TestAddress;
using Bytes = std::vector<std::uint8_t>;

// Globals because the callback is a plain function pointer and can carry no context. They outlive
// a test, so a test that counts must reset the counter first.
std::atomic<int> reinited_calls{0};
std::atomic<int> reinited_client{0};
void OnReinited(int client) {
  ++reinited_calls;
  reinited_client = client;
}

// Reads only the JPEG header. The result code is not looked at; width and height start at -1, so a
// header that cannot be read does not pass for an expected size.
std::pair<int, int> JpegSize(const std::uint8_t* jpeg, std::uint32_t size) {
  tjhandle handle = tjInitDecompress();
  int width = -1, height = -1, subsampling = 0, colours = 0;
  tjDecompressHeader3(handle, jpeg, size, &width, &height, &subsampling, &colours);
  tjDestroy(handle);
  return {width, height};
}

// Bounds that only a broken camera or library misses, also on a loaded machine; the tests of time-outs
// shorten them and make the camera silent.
camlib::TimeBounds PatientBounds() {
  camlib::TimeBounds bounds;
  bounds.packet = bounds.mac = bounds.image_packet = bounds.image_transfer = camsim::kPatience;
  return bounds;
}

class CameraLibraryTest : public camsim::EmulatorTest {
 protected:
  CameraLibraryTest() { camlib::SetTimeBoundsForTesting(PatientBounds()); }
  // Empty braces give a TimeBounds with its default values, such as 500 ms a packet, so no test
  // inherits another's bounds.
  ~CameraLibraryTest() override { camlib::SetTimeBoundsForTesting({}); }

  // Client n on camera n with a buffer of `size` bytes.
  camsim::EmulatedCamera& Attach(int n, const std::string& spec, std::uint32_t size = 3u << 20) {
    // The library writes images straight into buffers_[n], so the vector must not be resized while
    // the client lives. Map entries stay in place, so attaching a second client does not move the
    // first one's buffer. The default size is 3 MiB.
    camsim::EmulatedCamera& camera = AddCamera(n, spec);
    buffers_[n].assign(size, 0);
    EXPECT_EQ(camlib::CreateClient(n), 1);
    camlib::SetClientIp(n, TestAddress(n).c_str());
    camlib::SetClientBuffer(n, buffers_[n].data(), size);
    return camera;
  }
  // Starts from the camera's present plan, so earlier faults stay in force; call SetFaults({})
  // first to have one fault alone. A failed ASSERT here leaves only this helper, not the calling
  // test.
  void Fault(camsim::EmulatedCamera& camera, const char* name, const char* value = "") {
    camsim::FaultPlan faults = camera.Faults();
    ASSERT_TRUE(faults.Set(name, value));
    camera.SetFaults(faults);
  }
  // Waits for the transcript to settle, so that a transfer still being finished is not missed in
  // the count.
  std::size_t Exchanges() {
    EXPECT_TRUE(emulator_->GetTranscript().AwaitSettled());
    return emulator_->GetTranscript().Entries().size();
  }
  struct Fetched {
    int result = 0;
    std::uint8_t* image = nullptr;
    std::uint32_t size = 0;
  };
  // The size goes in as the buffer's capacity and comes back as the image length, where 0 means no
  // image.
  Fetched Window(int n, bool half, int x, int y, int width, int height, int quality = 0) {
    Fetched f;
    std::uint32_t third = 0;
    f.size = static_cast<std::uint32_t>(buffers_[n].size());
    f.result = camlib::GetWindowImageQ(n, &f.image, &f.size, &third, half ? 1 : 0, 0, quality, x, y, width, height);
    return f;
  }
  // Runs before the fixture is destroyed, so the clients go while their buffers still exist.
  // Numbers never created are passed too; a test that creates a client above 4 must extend the
  // range.
  void TearDown() override {
    for (int n = 1; n <= 4; ++n) camlib::DestroyClient(n);
  }

  std::map<int, Bytes> buffers_;
};

TEST_F(CameraLibraryTest, ClientsWithoutCamerasAndUnknownClients) {
  EXPECT_EQ(camlib::CreateClient(1), 1);
  // 0 and 1025 lie just outside the valid range 1..1024.
  EXPECT_EQ(camlib::CreateClient(0), 0);
  EXPECT_EQ(camlib::CreateClient(1025), 0);
  // Creating a client causes no traffic; it works with no camera present.
  EXPECT_EQ(emulator_->GetTranscript().Entries().size(), 0u);
  try {
    camlib::Model(9);
    FAIL() << "no exception";
  } catch (const GIdException& e) {
    EXPECT_STREQ(e.what(), "no client");
  }
  // Too few parts, a part above 255, letters and too many parts all throw; the client stays
  // usable, as the good address afterwards shows.
  for (const char* bad : {"10.0.0", "1.2.3.999", "a.b.c.d", "1.2.3.4.5", ""}) {
    EXPECT_THROW(camlib::SetClientIp(1, bad), GIdException) << bad;
  }
  EXPECT_EQ(camlib::SetClientIp(1, "10.0.0.1"), 1);
}

TEST_F(CameraLibraryTest, UpdateVersionIsPageNeutral) {
  camsim::EmulatedCamera& camera = Attach(1, "860/61620,mini");
  // Register values are two bytes, high byte first: 0 * 256 + 4 selects page 4 through register
  // 127. UpdateVersion must leave that page selected, which the last check reads from the camera
  // itself.
  std::uint8_t page[2] = {0, 4};
  ASSERT_EQ(camlib::SetQV0400Register(1, 127, page), 1);
  ASSERT_EQ(camlib::UpdateVersion(1), 1);
  EXPECT_EQ(camlib::Model(1), 860);
  EXPECT_EQ(camlib::Version(1), 61620u);
  EXPECT_NE(camlib::Mini(1), 0);
  EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.Page(); }), 4);
}

TEST_F(CameraLibraryTest, MacOfALiveAndOfASilentAddress) {
  Attach(1, "420/61705,mac=02-12-34-56-78-9A");
  const IP live(TestAddress(1));
  // Bytes 0 to 3 of the record carry the address in, and bytes 4 to 9 carry the MAC out. IP counts
  // its parts from 1.
  std::uint8_t record[10] = {static_cast<std::uint8_t>(live[1]), static_cast<std::uint8_t>(live[2]),
                             static_cast<std::uint8_t>(live[3]), static_cast<std::uint8_t>(live[4])};
  EXPECT_EQ(camlib::GetMac(record), 1);
  EXPECT_EQ(Bytes(record + 4, record + 10), (Bytes{0x02, 0x12, 0x34, 0x56, 0x78, 0x9A}));
  camlib::TimeBounds bounds = PatientBounds();
  // Nobody will answer at the silent address, so the patient bound would be waited out in full.
  bounds.mac = std::chrono::milliseconds(50);
  camlib::SetTimeBoundsForTesting(bounds);
  const IP silent(TestAddress(99));
  // The 9s are there to be overwritten: they show that GetMac clears the MAC field when no answer
  // comes.
  std::uint8_t nobody[10] = {static_cast<std::uint8_t>(silent[1]),
                             static_cast<std::uint8_t>(silent[2]),
                             static_cast<std::uint8_t>(silent[3]),
                             static_cast<std::uint8_t>(silent[4]),
                             9,
                             9,
                             9,
                             9,
                             9,
                             9};
  EXPECT_EQ(camlib::GetMac(nobody), 0);
  EXPECT_EQ(Bytes(nobody + 4, nobody + 10), Bytes(6, 0));
}

TEST_F(CameraLibraryTest, WindowImagesHaveTheAskedSize) {
  Attach(1, "420/61705");
  struct Case {
    bool half;
    int x, y, width, height;
    int expected_width, expected_height;
  };
  // Half resolution halves each side of the window, so 1600 x 1200 gives 800 x 600. A width and
  // height of 0 ask for the whole 1600 x 1200 picture.
  const Case cases[] = {{false, 0, 0, 1600, 1200, 1600, 1200},
                        {true, 0, 0, 1600, 1200, 800, 600},
                        {false, 320, 240, 640, 480, 640, 480},
                        {false, 0, 0, 0, 0, 1600, 1200}};
  for (const Case& c : cases) {
    const Fetched f = Window(1, c.half, c.x, c.y, c.width, c.height);
    ASSERT_EQ(f.result, 1);
    // The image pointer is the client's own buffer, so the next image overwrites this one.
    EXPECT_EQ(f.image, buffers_[1].data());
    EXPECT_EQ(JpegSize(f.image, f.size), std::pair(c.expected_width, c.expected_height));
  }
  std::uint8_t* image = nullptr;
  std::uint32_t size = 0, third = 0;
  // This call has no resolution argument and asks for half, so a 320 x 240 window arrives as 160 x
  // 120.
  ASSERT_EQ(camlib::GetWindowImage(1, &image, &size, &third, 0, 0, 0, 320, 240), 1);
  EXPECT_EQ(JpegSize(image, size), std::pair(160, 120));
  EXPECT_EQ(emulator_->GetTranscript().Entries().back().file, "image?res=half;x0=0;y0=0;x1=320;y1=240;");
}

// Images come in windows of blocks; registers stay lock-step; a camera that answers no option still gives
// whole images, block by block.
TEST_F(CameraLibraryTest, ImagesAskForWindowsRegistersDoNot) {
  camsim::EmulatedCamera& camera = Attach(1, "420/61705");
  std::uint8_t value[2] = {};
  ASSERT_EQ(camlib::GetQV0400Register(1, 122, value), 1);
  ASSERT_EQ(Window(1, false, 0, 0, 0, 0).result, 1);
  Fault(camera, "no-oack");
  const Fetched lock_step = Window(1, false, 0, 0, 0, 0);
  ASSERT_EQ(lock_step.result, 1);
  EXPECT_EQ(JpegSize(lock_step.image, lock_step.size), std::pair(1600, 1200));
  ASSERT_TRUE(emulator_->GetTranscript().AwaitSettled());
  std::vector<std::string> seen;
  for (const camsim::TranscriptEntry& entry : emulator_->GetTranscript().Entries()) {
    const std::size_t end = entry.file.find(';');  // the image's resolution, not its other fields
    // Cuts "image?res=full;x0=0;..." to "image?res=full;" and keeps names without a semicolon
    // whole.
    const std::string file = end == std::string::npos ? entry.file : entry.file.substr(0, end + 1);
    seen.push_back(entry.kind + " " + file + " " + entry.options + " " + entry.result);
  }
  // One register read costs two transfers: a write that selects the register, then a read of its
  // value. The window is still asked for when the camera ignores options, so the last two entries
  // are alike.
  EXPECT_EQ(seen, (std::vector<std::string>{"WRQ reg_sset blksize=1450; ok", "RRQ reg_get blksize=1450; ok",
                                            "RRQ image?res=full; blksize=1450;windowsize=32; ok",
                                            "RRQ image?res=full; blksize=1450;windowsize=32; ok"}));
}

TEST_F(CameraLibraryTest, LastPacketFollowsOnlyGoodTransfers) {
  camsim::EmulatedCamera& camera = Attach(1, "420/61705,mac=02-00-00-00-00-05");
  const std::uint8_t* packet = camlib::GetLastPacket(1);
  // Before the first transfer the packet is 92 zero bytes, not a null pointer.
  EXPECT_EQ(Bytes(packet, packet + 92), Bytes(92, 0));

  Fault(camera, "small-image");
  Fetched small = Window(1, true, 0, 0, 320, 240);
  EXPECT_EQ(small.size, 900u);
  EXPECT_EQ(packet[camproto::status::kMac + 5], 0x05);
  const Bytes good(packet, packet + 92);

  // Clears the small-image fault, so that only the early end acts on the next transfer.
  camera.SetFaults({});
  Fault(camera, "end-early", "3");
  Fetched cut = Window(1, false, 0, 0, 1600, 1200);
  // A cut transfer gives size 0 without throwing, and the status kept from the previous good image
  // stays untouched.
  EXPECT_EQ(cut.size, 0u);
  EXPECT_EQ(Bytes(packet, packet + 92), good);
  // The address stays the same for the client; new status appears behind a pointer fetched
  // earlier.
  EXPECT_EQ(camlib::GetLastPacket(1), packet);
}

TEST_F(CameraLibraryTest, SensorZoomAndIrisAreReadWithoutATransfer) {
  camsim::EmulatedCamera& camera = Attach(1, "860/61705");
  // Set before the image is fetched, because the later reads cause no transfer and can only report
  // what came with it.
  camera.With([](camsim::CameraState& s) { s.SetIrisStatus(2); });
  std::uint8_t* image = nullptr;
  std::uint32_t size = 0, third = 0;
  ASSERT_EQ(camlib::GetDefaultImage(1, &image, &size, &third), 1);
  const std::size_t before = Exchanges();
  // Both start values differ from the expected ones, so a call that wrote nothing would fail the
  // checks.
  std::int32_t sensor = 0, zoom = 7;
  camlib::GetQV0400Parameter(1, 53, &sensor);
  camlib::GetQV0400Parameter(1, 58, &zoom);
  EXPECT_EQ(sensor, 1);
  EXPECT_EQ(zoom, 0);
  EXPECT_EQ(camlib::GetIrisStatus(1), 2);
  EXPECT_EQ(Exchanges(), before);
}

TEST_F(CameraLibraryTest, SingleCaptureAndFlashCalibration) {
  Attach(1, "420/61705");
  EXPECT_EQ(camlib::GetSingleCapture(1), 0);
  EXPECT_EQ(camlib::SetSingleCapture(1, 1), 1);
  EXPECT_EQ(camlib::GetSingleCapture(1), 1);
  // With single capture on, an untriggered request gives size 0. One trigger releases one image,
  // and the request after that is empty again.
  EXPECT_EQ(Window(1, true, 0, 0, 320, 240).size, 0u);
  EXPECT_EQ(camlib::TriggerSingleCapture(1), 1);
  EXPECT_GT(Window(1, true, 0, 0, 320, 240).size, 1000u);
  EXPECT_EQ(Window(1, true, 0, 0, 320, 240).size, 0u);
  EXPECT_EQ(camlib::GetCalibrationNumber(1), 1000);
  EXPECT_EQ(camlib::SetCalibrateFlash(1), 1);
  EXPECT_EQ(camlib::GetCalibrationNumber(1), 1001);
}

TEST_F(CameraLibraryTest, RefusedAndUnansweredRegisterCalls) {
  camsim::EmulatedCamera& camera = Attach(1, "420/61705");
  std::uint8_t value[2] = {0x01, 0x02};
  EXPECT_EQ(camlib::SetQV0400Register(1, 60, value), 1);
  std::uint8_t read[2] = {};
  EXPECT_EQ(camlib::GetQV0400Register(1, 60, read), 1);
  // The high byte comes first: 1 * 256 + 2 = 258.
  EXPECT_EQ(read[0] * 256 + read[1], 258);
  Fault(camera, "refuse-writes");
  EXPECT_EQ(camlib::SetQV0400Register(1, 60, value), 0);
  std::int32_t parameter = 1;
  // The fault that turns a register write into 0 does not show in this call's result, which stays
  // 1.
  EXPECT_EQ(camlib::SetQV0400Parameter(1, 45, &parameter), 1);
  camera.SetFaults({});
  Fault(camera, "silence");
  camlib::TimeBounds bounds = PatientBounds();
  // The packet bound covers both register and parameter calls, so shortening it alone is enough
  // here.
  bounds.packet = std::chrono::milliseconds(60);
  camlib::SetTimeBoundsForTesting(bounds);
  EXPECT_THROW(camlib::SetQV0400Register(1, 60, value), GIdETimeout);
  EXPECT_THROW(camlib::SetQV0400Parameter(1, 45, &parameter), GIdETimeout);
}

TEST_F(CameraLibraryTest, RestartCallbackOnceAfterTheFlagWasSeenOff) {
  Attach(1, "420/61705");
  camlib::SetReinitedFunction(&OnReinited);
  reinited_calls = 0;
  ASSERT_EQ(camlib::UpdateVersion(1), 1);  // the baseline: flag on at power-on
  EXPECT_EQ(reinited_calls, 0);
  // Writing 0 to register 14 on page 3 switches the restart flag off. The next image lets the
  // library see it off, which must happen before a later "on" counts as a restart.
  std::uint8_t page[2] = {0, 3}, clear[2] = {0, 0};
  camlib::SetQV0400Register(1, 127, page);
  camlib::SetQV0400Register(1, 14, clear);
  Window(1, true, 0, 0, 320, 240);
  EXPECT_EQ(reinited_calls, 0);
  EXPECT_EQ(emulator_->Execute("reinit " + TestAddress(1)), "ok");
  // The first image after the restart reports it; the second image and the UpdateVersion see the
  // flag still on and must not report it again, so the count stays 1.
  Window(1, true, 0, 0, 320, 240);
  Window(1, true, 0, 0, 320, 240);
  ASSERT_EQ(camlib::UpdateVersion(1), 1);
  EXPECT_EQ(reinited_calls, 1);
  EXPECT_EQ(reinited_client, 1);

  Attach(2, "420/61705");
  // For a new client the first sight of the flag is only a baseline, although it is on.
  Window(2, true, 0, 0, 320, 240);
  EXPECT_EQ(reinited_calls, 1);
}

TEST_F(CameraLibraryTest, ImageLargerThanTheBufferIsNoImage) {
  camsim::EmulatedCamera& camera = AddCamera(1, "420/61705");
  // The library is told of 100000 bytes only. The 64 behind them hold 0x5A, so a write past the
  // end shows up.
  Bytes memory(100000 + 64, 0x5A);
  ASSERT_EQ(camlib::CreateClient(1), 1);
  camlib::SetClientIp(1, TestAddress(1).c_str());
  camlib::SetClientBuffer(1, memory.data(), 100000);
  Fault(camera, "large-image", "150000");
  std::uint8_t* image = nullptr;
  // Starts at 7 to show that the failing call itself sets the size to 0.
  std::uint32_t size = 7, third = 0;
  EXPECT_EQ(camlib::GetWindowImageQ(1, &image, &size, &third, 1, 0, 0, 0, 0, 320, 240), 0);
  EXPECT_EQ(size, 0u);
  for (std::size_t i = 100000; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0x5A) << i;
}

// A camera that answers nothing: each exchange fails with a time-out that names the file, the camera and the
// limits, so that the log line built from it says what timed out.
TEST_F(CameraLibraryTest, ATimeOutNamesTheExchangeTheCameraAndTheLimits) {
  camsim::EmulatedCamera& camera = Attach(1, "420/61705");
  camlib::TimeBounds bounds;
  // The block limit and the whole-image limit differ, so the expected texts show which one is
  // reported where.
  bounds.packet = bounds.mac = bounds.image_packet = std::chrono::milliseconds(300);
  bounds.image_transfer = std::chrono::milliseconds(900);
  camlib::SetTimeBoundsForTesting(bounds);
  Fault(camera, "silence");
  const std::string with = "\" with " + TestAddress(1) + ": timed out (";
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string text;
  };
  std::uint8_t value[2] = {0, 1};
  // The register read fails in its first transfer, the write that selects the register, so its
  // text says "write of". The image text carries the full request and both limits.
  const Case cases[] = {
      {"image", [&] { Window(1, true, 0, 0, 320, 240); },
       "image request \"image?res=half;x0=0;y0=0;x1=320;y1=240;quality=0;doublescan=0;" + with +
           "300 ms a block, 900 ms the whole image)"},
      {"register read", [&] { camlib::GetQV0400Register(1, 5, value); },
       "write of \"" + std::string(camproto::kFileRegisterSelect) + with + "no answer within 300 ms)"},
      {"identity", [&] { camlib::UpdateVersion(1); },
       "read of \"" + std::string(camproto::kFileInfo) + with + "no answer within 300 ms)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const GIdETimeout& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST_F(CameraLibraryTest, DestroyFromAnotherThreadEndsAHeldRead) {
  camsim::EmulatedCamera& camera = Attach(1, "420/61705");
  // The camera holds the answer far past every bound: only the cancel can end the read.
  Fault(camera, "delay", "600000");
  std::thread destroyer([this] {
    // Waits until the transfer has begun, so that the destroy hits a read in progress and not a
    // client that is still idle.
    EXPECT_TRUE(emulator_->GetTranscript().AwaitBegun(1, camsim::kPatience));
    camlib::DestroyClient(1);
  });
  try {
    Window(1, true, 0, 0, 320, 240);
    ADD_FAILURE() << "no exception";
  } catch (const GIdException& e) {
    // The failure names the request and the camera.
    const std::string text = e.what();
    EXPECT_TRUE(text.starts_with("image request \"image?res=half;x0=0;y0=0;x1=320;y1=240;")) << text;
    EXPECT_TRUE(text.ends_with("\" with " + camsim::TestAddress(1) + ": transfer cancelled")) << text;
  }
  destroyer.join();
  // The cancelled client is gone as well: further calls throw as for one never created.
  EXPECT_THROW(camlib::Model(1), GIdException);
}

}  // namespace
}  // namespace kd
