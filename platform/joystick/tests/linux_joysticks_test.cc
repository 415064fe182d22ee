/*
 * Tests the joystick reader in two ways: with FIFOs in a temporary folder posing as device nodes,
 * and with a virtual joystick created through uinput. With a FIFO the test writes raw js_event
 * records and checks the decoded position; closing its write end plays the part of unplugging. The
 * uinput test goes through the kernel's real joystick interface and is skipped where the machine
 * does not offer it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/joystick/joystick_devices.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    // Cleared so that the destructor does not close the number again after an explicit Reset, when
    // it may already belong to another file.
    fd_ = -1;
  }

 private:
  int fd_;
};

class LinuxJoysticksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running at the same time apart; the removal below clears
    // what an interrupted run may have left.
    dir_ = fs::temp_directory_path() / ("kd_joystick_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A FIFO standing for a device node; the test holds it open for writing so reads see "no data yet".
  UniqueFd MakeNode(const std::string& name) {
    const fs::path node = dir_ / name;
    EXPECT_EQ(::mkfifo(node.c_str(), 0600), 0);
    // Opening a FIFO for both reading and writing does not block on Linux while no other end is
    // open. UniqueFd cannot be copied, but the returned temporary is built directly in the
    // caller's variable.
    return UniqueFd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
  }

  static void Send(const UniqueFd& writer, std::vector<js_event> events) {
    const auto size = static_cast<ssize_t>(events.size() * sizeof(js_event));
    // The few events sent here fit in one atomic pipe write, so the reader sees no partial record.
    // A failed ASSERT returns from Send only, not from the test.
    ASSERT_EQ(::write(writer.get(), events.data(), static_cast<std::size_t>(size)), size);
  }

  fs::path dir_;
};

js_event Axis(std::uint8_t number, std::int16_t value, bool init = false) {
  // The fields are time, value, type and number, in the order js_event declares them; the reader
  // does not use the time.
  return {0, value, static_cast<std::uint8_t>(JS_EVENT_AXIS | (init ? JS_EVENT_INIT : 0)), number};
}
js_event Button(std::uint8_t number, bool down, bool init = false) {
  return {0, static_cast<std::int16_t>(down ? 1 : 0),
          static_cast<std::uint8_t>(JS_EVENT_BUTTON | (init ? JS_EVENT_INIT : 0)), number};
}

TEST_F(LinuxJoysticksTest, CountsUpToTheHighestNode) {
  EXPECT_EQ(LinuxJoysticks(dir_ / "missing").DeviceCount(), 0u);
  EXPECT_EQ(LinuxJoysticks(dir_).DeviceCount(), 0u);

  UniqueFd js2 = MakeNode("js2");
  UniqueFd other = MakeNode("event3");
  UniqueFd bad = MakeNode("jsx");
  // Node 2 is the highest, so the count is 3, although ids 0 and 1 have no node. "event3" and
  // "jsx" do not count.
  EXPECT_EQ(LinuxJoysticks(dir_).DeviceCount(), 3u);

  JoystickPosition position;
  LinuxJoysticks devices(dir_);
  EXPECT_EQ(devices.ReadPosition(0, position), JoystickRead::kUnplugged);
  // Succeeds without any event, because `js2` still holds the write end: the read reports no data
  // yet, not end of file.
  EXPECT_EQ(devices.ReadPosition(2, position), JoystickRead::kOk);
}

TEST_F(LinuxJoysticksTest, DecodesEventsIntoPositionsAndButtons) {
  UniqueFd writer = MakeNode("js0");
  LinuxJoysticks devices(dir_);
  JoystickPosition position;

  // The initial-state events that every open device delivers first.
  Send(writer, {Axis(0, -32767, true), Axis(1, 0, true), Axis(2, 32767, true), Button(0, true, true),
                Button(3, true, true), Button(1, false, true)});
  // The events were sent before the device was opened; they wait in the FIFO, which the writer
  // keeps alive, and this first call opens and drains it.
  ASSERT_EQ(devices.ReadPosition(0, position), JoystickRead::kOk);
  EXPECT_EQ(position.x, 0u);
  EXPECT_EQ(position.y, 32768u);
  EXPECT_EQ(position.z, 65535u);
  EXPECT_EQ(position.buttons, 0b1001u);

  // Nothing pending: the state is kept.
  ASSERT_EQ(devices.ReadPosition(0, position), JoystickRead::kOk);
  EXPECT_EQ(position.x, 0u);
  EXPECT_EQ(position.buttons, 0b1001u);

  // Later events update the state; axes past Z and buttons past 31 are ignored; -32768 clamps.
  Send(writer, {Button(0, false), Axis(0, 16384), Axis(0, -32768), Axis(1, 32767), Axis(5, 100), Button(31, true),
                Button(40, true)});
  ASSERT_EQ(devices.ReadPosition(0, position), JoystickRead::kOk);
  // Both x events are drained in one call and the last one wins: 16384 is overwritten by -32768,
  // which lands on 0.
  EXPECT_EQ(position.x, 0u);
  EXPECT_EQ(position.y, 65535u);
  // No z event in this batch, so the earlier value stays.
  EXPECT_EQ(position.z, 65535u);
  // Button 0 is cleared, button 3 stays from before (0x8) and button 31 adds 0x80000000; button 40
  // has no bit.
  EXPECT_EQ(position.buttons, 0x80000008u);

  // The device going away (end of file) is "unplugged"; opened again it starts from a fresh state.
  writer.Reset();
  EXPECT_EQ(devices.ReadPosition(0, position), JoystickRead::kUnplugged);
  // The node is still in the folder, so it can be opened again. The new write end must exist
  // before the next read, or that read would find end of file.
  UniqueFd again(::open((dir_ / "js0").c_str(), O_RDWR | O_CLOEXEC));
  Send(again, {Axis(0, 0, true)});
  ASSERT_EQ(devices.ReadPosition(0, position), JoystickRead::kOk);
  EXPECT_EQ(position.x, 32768u);
  // Would still be 0x80000008 if the old state had outlived the unplugging.
  EXPECT_EQ(position.buttons, 0u);

  // Removing the name does not disturb the descriptor the reader already holds. The first read
  // below therefore sees end of file and drops the device; the second tries to open the node and
  // finds none.
  fs::remove(dir_ / "js0");
  again.Reset();
  EXPECT_EQ(devices.ReadPosition(0, position), JoystickRead::kUnplugged);
  EXPECT_EQ(devices.ReadPosition(0, position), JoystickRead::kUnplugged);
}

TEST_F(LinuxJoysticksTest, CapsNeedAJoystickDevice) {
  UniqueFd writer = MakeNode("js0");
  LinuxJoysticks devices(dir_);
  // The FIFO itself opens, so this fails at the ioctl, while the next case already fails at
  // opening.
  EXPECT_FALSE(devices.Caps(0));  // a FIFO answers no joystick request
  EXPECT_FALSE(devices.Caps(1));  // no node
}

// A virtual joystick made through uinput, read through the kernel's joystick interface.
TEST(LinuxJoysticksDeviceTest, PollsAVirtualJoystick) {
  UniqueFd input(::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (input.get() < 0) GTEST_SKIP() << "/dev/uinput is not usable here: " << std::strerror(errno);
  const char kName[] = "kd test joystick";
  // Event types, keys and axes have to be declared before UI_DEV_CREATE, which fixes what the
  // device offers.
  ASSERT_EQ(::ioctl(input.get(), UI_SET_EVBIT, EV_KEY), 0);
  ASSERT_EQ(::ioctl(input.get(), UI_SET_KEYBIT, BTN_TRIGGER), 0);
  ASSERT_EQ(::ioctl(input.get(), UI_SET_KEYBIT, BTN_THUMB), 0);
  ASSERT_EQ(::ioctl(input.get(), UI_SET_EVBIT, EV_ABS), 0);
  for (int axis : {ABS_X, ABS_Y, ABS_Z}) {
    ASSERT_EQ(::ioctl(input.get(), UI_SET_ABSBIT, axis), 0);
    uinput_abs_setup abs{};
    abs.code = static_cast<std::uint16_t>(axis);
    // 0..254 has a whole-number centre, 127, with equally many steps on both sides.
    abs.absinfo.minimum = 0;
    abs.absinfo.maximum = 254;
    abs.absinfo.value = 127;
    ASSERT_EQ(::ioctl(input.get(), UI_ABS_SETUP, &abs), 0);
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = 0x1234;
  setup.id.product = 0x5678;
  // Copies at most size - 1 bytes into a zeroed structure, so the name stays terminated.
  std::strncpy(setup.name, kName, sizeof setup.name - 1);
  ASSERT_EQ(::ioctl(input.get(), UI_DEV_SETUP, &setup), 0);
  ASSERT_EQ(::ioctl(input.get(), UI_DEV_CREATE), 0);
  // Removes the virtual device on every way out, skips and failed assertions included. Being
  // declared after `input`, it is destroyed first, while the descriptor is still open.
  struct Destroy {
    int fd;
    ~Destroy() { ::ioctl(fd, UI_DEV_DESTROY); }
  } destroy{input.get()};

  // Find our node among /dev/input/js* by its name; device nodes appear shortly after creation.
  int id = -1;
  // Up to 100 tries 20 ms apart, so about two seconds before giving up.
  for (int attempt = 0; attempt < 100 && id < 0; ++attempt) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/input", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("js", 0) != 0) continue;
      UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      char found[128] = {};
      // One byte less than the zeroed array is offered, so strcmp finds a terminator even when a
      // long name is cut.
      if (fd.get() >= 0 && ::ioctl(fd.get(), JSIOCGNAME(sizeof found - 1), found) >= 0 &&
          std::strcmp(found, kName) == 0) {
        id = std::stoi(name.substr(2));
      }
    }
    if (id < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (id < 0) GTEST_SKIP() << "no joystick node appeared for the uinput device (no joydev or no /dev/input)";

  LinuxJoysticks devices;
  EXPECT_GT(devices.DeviceCount(), static_cast<unsigned>(id));
  const std::optional<JoystickCaps> caps = devices.Caps(static_cast<unsigned>(id));
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->has_z);
  // The two keys declared above; the three axes likewise make has_z true.
  EXPECT_EQ(caps->button_count, 2u);
  EXPECT_EQ(caps->xmax, 65535u);

  auto emit = [&](std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    // The ASSERT leaves only the lambda, so the test goes on after a failed write.
    ASSERT_EQ(::write(input.get(), &event, sizeof event), static_cast<ssize_t>(sizeof event));
  };
  emit(EV_ABS, ABS_X, 254);
  emit(EV_KEY, BTN_THUMB, 1);
  // SYN_REPORT ends the group, marking the axis and button changes as one report.
  emit(EV_SYN, SYN_REPORT, 0);

  JoystickPosition position;
  // The events arrive asynchronously, and until then reads succeed with the initial state. After
  // about a second the loop gives up and the checks below fail with the last values seen.
  for (int attempt = 0; attempt < 100; ++attempt) {
    ASSERT_EQ(devices.ReadPosition(static_cast<unsigned>(id), position), JoystickRead::kOk);
    if (position.x == 65535u && position.buttons == 0b10u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(position.x, 65535u);
  // BTN_THUMB comes right after BTN_TRIGGER in the key codes, so it is button 1 and sets the
  // second bit.
  EXPECT_EQ(position.buttons, 0b10u);
}

}  // namespace
}  // namespace kd
