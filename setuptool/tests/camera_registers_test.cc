/*
 * Runs the setup tool's register and image calls against an emulated camera and compares the
 * requests that reached it. A test adds a camera, points a client at its address, makes its calls
 * and then reads the transcript through Exchanges. In those lines a reg_set payload is one
 * register byte and two value bytes in hex, while a register read shows as its number written to
 * reg_sset followed by a read of reg_get.
 */
#include "setuptool/camera_registers.h"

#include <gtest/gtest.h>

#include "camsim/tests/emulator_fixture.h"

namespace kd {
namespace {

using camsim::TestAddress;
using Bytes = std::vector<std::uint8_t>;

// Each exchange as "kind file payload", e.g. "WRQ reg_set 7f0003".
std::vector<std::string> Exchanges(camsim::CameraEmulator& emulator, int n) {
  // Waits until the transcript has settled, so that the last exchange of a call just made is in
  // the list.
  EXPECT_TRUE(emulator.GetTranscript().AwaitSettled());
  std::vector<std::string> lines;
  for (const auto& entry : emulator.GetTranscript().EntriesOf(TestAddress(n))) {
    std::string line = entry.kind + " " + entry.file;
    if (!entry.payload.empty()) {
      line += " ";
      for (const std::uint8_t byte : entry.payload) {
        // Two hex digits and the terminating zero.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        line += pair;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

class CameraRegistersTest : public camsim::EmulatorTest {
 protected:
  TftpClient Client(int n) {
    TftpClient client;
    // Comes before the receive timeout is set, so that the longer one replaces the tool's own.
    ConfigureSetupToolClient(client);
    client.SetHost(IP(TestAddress(n)));
    client.SetReceiveTimeout(camsim::kPatience);  // the tool's 500 ms is for cameras, not for a loaded test machine
    return client;
  }
};

TEST_F(CameraRegistersTest, WriteSendsHighByteFirstAndRefusesOutOfRange) {
  AddCamera(1, "410/61705");
  TftpClient client = Client(1);
  WriteRegister(client, 127, 4);
  WriteRegister(client, 60, 0);
  WriteRegister(client, 61, 258);
  WriteRegister(client, 62, 65535);
  // The nearest values outside the range on either side. Both throw before anything is sent, which
  // is why the transcript below holds four writes and no more.
  for (const int bad : {65536, -1}) {
    try {
      WriteRegister(client, 62, bad);
      ADD_FAILURE() << bad;
    } catch (const GIdException& e) {
      EXPECT_STREQ(e.what(), "register value must be less then 65536");
    }
  }
  // 258 is 0102 in hex, so its two different bytes prove the order; register 61 is 3d.
  EXPECT_EQ(Exchanges(*emulator_, 1), (std::vector<std::string>{"WRQ reg_set 7f0004", "WRQ reg_set 3c0000",
                                                                "WRQ reg_set 3d0102", "WRQ reg_set 3effff"}));
  // Read after the transcript was compared, so its own requests do not appear there.
  EXPECT_EQ(ReadRegister(client, 62), 65535u);
}

// Each query writes 3 to register 127 again, even straight after another query, and then reads
// register 123, 80 or 26 (7b, 50 and 1a in hex).
TEST_F(CameraRegistersTest, QueriesSelectThePageFirst) {
  AddCamera(1, "430/61705,autoiris,mini");
  TftpClient client = Client(1);
  EXPECT_EQ(ReadVersion(client), 61705u);
  EXPECT_TRUE(ReadAutoIris(client));
  EXPECT_TRUE(ReadMSuffix(client));
  EXPECT_EQ(Exchanges(*emulator_, 1),
            (std::vector<std::string>{"WRQ reg_set 7f0003", "WRQ reg_sset 7b", "RRQ reg_get", "WRQ reg_set 7f0003",
                                      "WRQ reg_sset 50", "RRQ reg_get", "WRQ reg_set 7f0003", "WRQ reg_sset 1a",
                                      "RRQ reg_get"}));
}

// Register 122 (7a) is read for every model here, and for 860 and 880 register 98 (62) follows to
// tell them apart. The page is not selected a second time for that read.
TEST_F(CameraRegistersTest, ModelReadsRegister98OnlyAfter860) {
  struct Case {
    const char* spec;
    int model;
    bool reads_98;
  };
  const Case cases[] = {{"880", 9, true}, {"860", 8, true}, {"410", 2, false}, {"999", 3, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    // Each case gets a camera with its own number and address, so its transcript starts empty.
    AddCamera(++n, c.spec);
    TftpClient client = Client(n);
    EXPECT_EQ(ReadModel(client), CAMERA_MODEL{static_cast<std::uint8_t>(c.model)});
    std::vector<std::string> expected = {"WRQ reg_set 7f0003", "WRQ reg_sset 7a", "RRQ reg_get"};
    if (c.reads_98) expected.insert(expected.end(), {"WRQ reg_sset 62", "RRQ reg_get"});
    EXPECT_EQ(Exchanges(*emulator_, n), expected);
  }
}

TEST_F(CameraRegistersTest, SensorWindowOfTheQV0431) {
  camsim::EmulatedCamera& camera = AddCamera(1, "431/61705");
  TftpClient client = Client(1);
  // Registers 70 to 73 take 0, 0, 1920 and 1200 (0780 and 04b0 in hex), and 81 to 84 take 0, 0,
  // 1280 and 800 (0500 and 0320). The emulator's two windows then confirm that the values landed
  // as origin and size.
  WriteSensorWindow(client);
  EXPECT_EQ(Exchanges(*emulator_, 1),
            (std::vector<std::string>{"WRQ reg_set 7f0003", "WRQ reg_set 460000", "WRQ reg_set 470000",
                                      "WRQ reg_set 480780", "WRQ reg_set 4904b0", "WRQ reg_set 510000",
                                      "WRQ reg_set 520000", "WRQ reg_set 530500", "WRQ reg_set 540320"}));
  EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.ReadoutWindow(); }), (camsim::Window{0, 0, 1920, 1200}));
  EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.SecondWindow(); }), (camsim::Window{0, 0, 1280, 800}));
}

TEST_F(CameraRegistersTest, ShortRegisterAnswerIsAFailedRead) {
  camsim::EmulatedCamera& camera = AddCamera(1, "420");
  camsim::FaultPlan faults;
  // The camera answers with too few bytes; the read must throw rather than return a value made
  // from part of an answer.
  faults.short_register_read = true;
  camera.SetFaults(faults);
  TftpClient client = Client(1);
  EXPECT_THROW(ReadRegister(client, 122), GIdException);
}

TEST_F(CameraRegistersTest, TestImagesByModel) {
  AddCamera(1, "431/61705");
  AddCamera(2, "999");
  for (const int n : {1, 2}) {
    TftpClient client = Client(n);
    const CAMERA_MODEL model = ReadModel(client);
    const Bytes image = ReadTestImage(client, model);
    // An ASSERT, since the next line indexes the image; FF is the first byte of every JPEG.
    ASSERT_GT(image.size(), 1000u);
    EXPECT_EQ(image[0], 0xFF);
    // Reading the model left its exchanges in the transcript first, so just the last entry is the
    // image request.
    EXPECT_EQ(Exchanges(*emulator_, n).back(), "RRQ " + std::string(TestImageName(model)));
  }
  EXPECT_EQ(TestImageName(CAMERA_MODEL{6}), "image?res=half;quality=15;doublescan=1;");
  EXPECT_EQ(TestImageName(CAMERA_MODEL{3}), "image?res=half;x0=0;y0=0;x1=320;y1=240;");
}

}  // namespace
}  // namespace kd
