#include "foundation/gjoystick.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kd {
namespace {

// The device side, owned by the test and seen through a fake service that the joystick owns.
struct FakeDevice {
  bool unplugged = false;
  bool read_fails = false;
  bool caps_fail = false;
  JoystickCaps caps;
  JoystickPosition position;
};

struct FakeBus {
  std::vector<FakeDevice> devices;
  int reads = 0;
};

class FakeJoysticks : public JoystickDevices {
 public:
  explicit FakeJoysticks(FakeBus& bus) : bus_(bus) {}
  unsigned DeviceCount() override { return static_cast<unsigned>(bus_.devices.size()); }
  JoystickRead ReadPosition(unsigned id, JoystickPosition& position) override {
    ++bus_.reads;
    const FakeDevice& d = bus_.devices.at(id);
    if (d.unplugged) return JoystickRead::kUnplugged;
    if (d.read_fails) return JoystickRead::kFailed;
    position = d.position;
    return JoystickRead::kOk;
  }
  std::optional<JoystickCaps> Caps(unsigned id) override {
    const FakeDevice& d = bus_.devices.at(id);
    if (d.unplugged || d.caps_fail) return std::nullopt;
    return d.caps;
  }

 private:
  FakeBus& bus_;
};

FakeDevice Stick(std::uint32_t buttons = 4, bool has_z = true) {
  FakeDevice d;
  d.caps.xmax = d.caps.ymax = d.caps.zmax = 65535;
  d.caps.button_count = buttons;
  d.caps.has_z = has_z;
  d.caps.min_period_ms = 0;
  d.position = {32768, 32768, 32768, 0};
  return d;
}

// What the callbacks saw, in order.
struct Recorder {
  std::vector<std::string> calls;
  static void OnAxis(void* user, std::uint8_t axes) {
    static_cast<Recorder*>(user)->calls.push_back("axes " + std::to_string(axes));
  }
  static void OnButton(void* user, unsigned button, int state) {
    static_cast<Recorder*>(user)->calls.push_back("button " + std::to_string(button) + " " + std::to_string(state));
  }
  static void OnClick(void* user, unsigned button) {
    static_cast<Recorder*>(user)->calls.push_back("click " + std::to_string(button));
  }
};

using Calls = std::vector<std::string>;

TEST(GJoystickTest, InitFindsTheFirstUsableOfTwoDevices) {
  FakeDevice unplugged = Stick();
  unplugged.unplugged = true;
  FakeDevice broken_caps = Stick();
  broken_caps.caps_fail = true;
  FakeDevice failing = Stick();
  failing.read_fails = true;  // not "unplugged", so usable until its last read
  const struct {
    const char* name;
    std::vector<FakeDevice> devices;
    bool present;
    unsigned id;
  } cases[] = {
      {"no device", {}, false, 0},
      {"one device, unplugged", {unplugged}, false, 0},
      {"two, the first unplugged", {unplugged, Stick()}, true, 1},
      {"two present", {Stick(), Stick()}, true, 0},
      {"three, the first unplugged", {unplugged, Stick(), Stick()}, false, 0},
      {"one whose caps fail", {broken_caps}, false, 0},
      {"one whose reads fail", {failing}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBus bus{c.devices};
    GJoystick joystick(std::make_unique<FakeJoysticks>(bus));
    EXPECT_EQ(joystick.IsPresent(), c.present);
    if (c.present) {
      EXPECT_EQ(joystick.GetDeviceId(), c.id);
    }
  }
}

TEST(GJoystickTest, ButtonsArePressedReleasedAndClickedOnce) {
  FakeBus bus{{Stick(4)}};
  GJoystick joystick(std::make_unique<FakeJoysticks>(bus));
  ASSERT_TRUE(joystick.IsPresent());
  Recorder recorder;
  joystick.SetUserData(&recorder);
  joystick.SetButtonCallback(&Recorder::OnButton);
  joystick.SetClickCallback(&Recorder::OnClick);

  bus.devices[0].position.buttons = 0b0001;
  joystick.Poll();
  joystick.Poll();  // held
  EXPECT_EQ(recorder.calls, (Calls{"button 0 0"}));
  bus.devices[0].position.buttons = 0b1010;
  joystick.Poll();
  EXPECT_EQ(recorder.calls, (Calls{"button 0 0", "button 0 1", "click 0", "button 1 0", "button 3 0"}));
  recorder.calls.clear();
  bus.devices[0].position.buttons = 0b10000;  // past the device's button count
  joystick.Poll();
  EXPECT_EQ(recorder.calls, (Calls{"button 1 1", "click 1", "button 3 1", "click 3"}));

  // Without callbacks nothing is called and nothing more than the read happens.
  GJoystick quiet(std::make_unique<FakeJoysticks>(bus));
  const int reads = bus.reads;
  bus.devices[0].position = {0, 0, 0, 0b1};
  quiet.Poll();
  EXPECT_EQ(bus.reads, reads + 1);
}

TEST(GJoystickTest, AxesAreFlaggedFromTheirThreshold) {
  FakeBus bus{{Stick(4, false)}};
  GJoystick joystick(std::make_unique<FakeJoysticks>(bus));
  Recorder recorder;
  joystick.SetUserData(&recorder);
  joystick.SetAxisCallback(&Recorder::OnAxis);
  joystick.SetThreshold(GJoystick::X, 100);
  joystick.SetThreshold(GJoystick::Y, 100);
  joystick.SetThreshold(GJoystick::Z, 0);  // no Z axis on this stick: never flagged

  bus.devices[0].position.x += 100;  // exactly the threshold
  bus.devices[0].position.y += 99;   // one less
  joystick.Poll();
  EXPECT_EQ(recorder.calls, (Calls{"axes 1"}));
  bus.devices[0].position.y += 1;  // Y's last value was kept, so the drift adds up
  joystick.Poll();
  EXPECT_EQ(recorder.calls, (Calls{"axes 1", "axes 2"}));

  // Two moves of 60 under a threshold of 100: the second poll flags.
  recorder.calls.clear();
  bus.devices[0].position.x -= 60;
  joystick.Poll();
  EXPECT_TRUE(recorder.calls.empty());
  bus.devices[0].position.x -= 60;
  joystick.Poll();
  EXPECT_EQ(recorder.calls, (Calls{"axes 1"}));
}

TEST(GJoystickTest, ZeroThresholdFlagsEveryPollAndZNeedsTheCaps) {
  FakeBus bus{{Stick(4, true)}};
  GJoystick joystick(std::make_unique<FakeJoysticks>(bus));
  Recorder recorder;
  joystick.SetUserData(&recorder);
  joystick.SetAxisCallback(&Recorder::OnAxis);
  joystick.Poll();
  joystick.Poll();
  EXPECT_EQ(recorder.calls, (Calls{"axes 7", "axes 7"}));
}

TEST(GJoystickTest, FailedReadMakesTheStickAbsentUntilInit) {
  FakeBus bus{{Stick()}};
  GJoystick joystick(std::make_unique<FakeJoysticks>(bus));
  Recorder recorder;
  joystick.SetUserData(&recorder);
  joystick.SetAxisCallback(&Recorder::OnAxis);
  bus.devices[0].read_fails = true;
  joystick.Poll();
  EXPECT_FALSE(joystick.IsPresent());
  bus.devices[0].read_fails = false;
  const int reads = bus.reads;
  joystick.Poll();
  EXPECT_EQ(bus.reads, reads);
  EXPECT_TRUE(recorder.calls.empty());

  joystick.Init();
  EXPECT_TRUE(joystick.IsPresent());
  joystick.Poll();
  EXPECT_EQ(recorder.calls, (Calls{"axes 7"}));
}

TEST(GJoyUsageTest, CoefficientsFromRanges) {
  FakeBus bus{{Stick()}};
  GJoyUsage usage(std::make_unique<FakeJoysticks>(bus));
  usage.SetSpeedRange(GJoystick::X, -10, 10);
  usage.SetSpeedRange(GJoystick::Y, -5, 0);
  usage.SetSpeedRange(GJoystick::Z, -4, 0);
  // The constructor ran only the base Init: nothing is set up yet.
  EXPECT_EQ(usage.GetCoefficient(GJoystick::X).slope, 0.0f);
  usage.Init();
  const GJoyUsage::Coefficient x = usage.GetCoefficient(GJoystick::X);
  EXPECT_EQ(x.slope, static_cast<float>(20.0 / 65535.0));
  EXPECT_EQ(x.offset, -10.0f);
  EXPECT_EQ(x.centre, 32768);
  EXPECT_EQ(x.middle, 0);
  EXPECT_EQ(usage.GetCoefficient(GJoystick::Y).middle, -2);
  EXPECT_EQ(usage.GetCoefficient(GJoystick::Z).middle, -1);

  // An axis whose device range is empty keeps the zero coefficient.
  FakeDevice flat = Stick();
  flat.caps.ymax = 0;
  FakeBus flat_bus{{flat}};
  GJoyUsage flat_usage(std::make_unique<FakeJoysticks>(flat_bus));
  flat_usage.SetSpeedRange(GJoystick::Y, -10, 10);
  flat_usage.Init();
  EXPECT_EQ(flat_usage.GetCoefficient(GJoystick::Y).slope, 0.0f);
}

TEST(GJoyUsageTest, SpeedsFollowThePosition) {
  FakeBus bus{{Stick()}};
  GJoyUsage usage(std::make_unique<FakeJoysticks>(bus));
  Recorder recorder;
  usage.SetUserData(&recorder);
  usage.SetAxisCallback(&Recorder::OnAxis);
  usage.SetSpeedRange(GJoystick::X, -10, 10);
  usage.SetThreshold(GJoystick::X, 200);
  usage.Init();

  const struct {
    std::uint32_t x;
    int speed;
  } cases[] = {{0, -10}, {65535, 10}, {32768, 0}, {32768 + 199, 0}, {32768 - 10000, -3}, {32768 + 10000, 3}};
  for (const auto& c : cases) {
    // Back to a far point first, so that every case is a move of at least the threshold.
    bus.devices[0].position.x = c.x < 30000 ? 65535 : 0;
    usage.Poll();
    bus.devices[0].position.x = c.x;
    usage.Poll();
    EXPECT_EQ(usage.GetSpeeds().x, c.speed) << "position " << c.x;
  }
  // Y and Z have neither a range nor a threshold: flagged on every poll, their speed stays 0.
  EXPECT_EQ(usage.GetSpeeds().y, 0);
  EXPECT_EQ(usage.GetSpeeds().z, 0);
  EXPECT_EQ(recorder.calls.back(), "axes 7");
}

TEST(GJoyUsageTest, GetSpeedsSnapsBackInsideTheDeadZone) {
  FakeBus bus{{Stick()}};
  GJoyUsage usage(std::make_unique<FakeJoysticks>(bus));
  Recorder recorder;
  usage.SetUserData(&recorder);
  usage.SetAxisCallback(&Recorder::OnAxis);
  usage.SetSpeedRange(GJoystick::X, -10, 10);
  usage.SetThreshold(GJoystick::X, 4000);
  usage.SetThreshold(GJoystick::Y, 100);
  usage.SetThreshold(GJoystick::Z, 100);
  usage.Init();

  bus.devices[0].position.x = 32768 + 5000;
  usage.Poll();
  EXPECT_EQ(usage.GetSpeeds().x, 2);
  // Back towards rest by a step smaller than the threshold: no axis change is reported...
  bus.devices[0].position.x = 32768 + 1500;
  recorder.calls.clear();
  usage.Poll();
  EXPECT_TRUE(recorder.calls.empty());
  // ...but the stick is in the dead zone, so the speed snaps to the middle.
  EXPECT_EQ(usage.GetSpeeds().x, 0);

  // Outside the dead zone the stored speed stays.
  bus.devices[0].position.x = 0;
  usage.Poll();
  EXPECT_EQ(usage.GetSpeeds().x, -10);
  bus.devices[0].position.x = 2000;
  usage.Poll();
  EXPECT_EQ(usage.GetSpeeds().x, -10);
}

}  // namespace
}  // namespace kd
