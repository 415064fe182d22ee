// Standard cameras in the set-up tool: found over ONVIF at the emulator's loopback addresses, added to
// Kaleidan.ini once, kept after the maker's cameras by the export, and listed by `--find`.
#include "setuptool/standard_cameras.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "camsim/tests/emulator_fixture.h"
#include "foundation/class_library.h"
#include "settings/setup2.h"
#include "settings/standard_camera.h"
#include "setuptool/camera_export.h"
#include "setuptool/find_command.h"
#include "setuptool/model_names.h"
#include "setuptool/tests/camera_records.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The characters &, < and > are markup in XML, the language of ONVIF messages, and the password
// must also come back from the ini file exactly as it was put in.
constexpr const char* kCameraPassword = "Pw-7f3a&<q>";

// The number n ties the two helpers together: AddStandard puts a camera at TestAddress(n), and
// UnicastTo(n) searches only there, so a test passes the same number to both.
class StandardCamerasTest : public camsim::EmulatorTest {
 protected:
  camsim::StandardCamera& AddStandard(int n, const std::string& user, const std::string& password) {
    camsim::StandardCameraConfig config;
    config.address = camsim::TestAddress(n);
    // The tests never assume a port: they build the expected URLs from what Port() returns once
    // the camera runs.
    config.port = 0;
    config.width = 320;
    config.height = 240;
    config.sub_width = 160;
    config.sub_height = 120;
    config.fps = 5;
    config.key_interval = 5;
    config.loop_seconds = 1;
    config.user = user;
    config.password = password;
    return emulator_->AddStandardCamera(config);
  }
  // Multicast is off, so the probe goes to the one loopback address and real cameras on the
  // machine's network cannot get into the result.
  onvif::DiscoveryOptions UnicastTo(int n) const {
    onvif::DiscoveryOptions options;
    // Every reply must be in: on two loaded cores the emulator's answer took more than 2.5 s.
    options.listen = std::chrono::milliseconds(6000);
    options.multicast = false;
    // Parse returns an optional that is dereferenced without a check, so the address must be one
    // it can read.
    options.unicast = {*onvif::Ipv4Range::Parse(camsim::TestAddress(n))};
    // The emulator's ports are shifted by TestPortOffset, and the search must use the same shift
    // to reach it. The sum has to stay below 65536, or the cast would wrap.
    options.port = static_cast<std::uint16_t>(onvif::kDiscoveryPort + camsim::TestPortOffset());
    return options;
  }
};

TEST_F(StandardCamerasTest, FoundCameraIsAddedOnceWithItsStreamsAndLogin) {
  AddCamera(1, "430/61705");  // the emulator starts with a maker's camera
  camsim::StandardCamera& camera = AddStandard(5, "admin", kCameraPassword);
  const auto found = FindStandardCameras(UnicastTo(5), std::string("admin"), kCameraPassword, camsim::kPatience);
  // One result although two cameras run: the maker's camera is at address 1, and only address 5
  // was probed.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].problem, "");
  EXPECT_EQ(found[0].maker, "Camsim");
  EXPECT_EQ(found[0].url, "rtsp://" + camsim::TestAddress(5) + ":" + std::to_string(camera.Port()) + "/main");
  EXPECT_EQ(found[0].substream_url, "rtsp://" + camsim::TestAddress(5) + ":" + std::to_string(camera.Port()) + "/sub");

  TempFolder data;
  {
    // The file starts with one maker's camera, so the new camera must become camera2 and the count
    // must go from 1 to 2. The store is saved and goes out of scope before AddStandardCamera works
    // on the same file.
    Setup2 store(data / "Kaleidan.ini");
    store.Put("common", "cameras", "1");
    store.Put("camera1", "mac", "02-51-7F-00-01-01");
    store.Put("camera1", "ip", camsim::TestAddress(1));
    store.Save();
  }
  EXPECT_EQ(AddStandardCamera(data.path(), {}, found[0], "admin", kCameraPassword), StandardAdd::kAdded);
  // A new Setup2 reads the file from disk, so the checks below see what was really written.
  Setup2 written(data / "Kaleidan.ini");
  EXPECT_EQ(written.Get("common", "cameras"), "2");
  EXPECT_EQ(written.Get("camera2", "url"), found[0].url);
  EXPECT_EQ(written.Get("camera2", "substream_url"), found[0].substream_url);
  EXPECT_EQ(written.Get("camera2", "user"), "admin");
  EXPECT_EQ(written.Get("camera2", "password"), kCameraPassword);
  EXPECT_EQ(written.Get("camera1", "mac"), "02-51-7F-00-01-01");
  // What the client will open: the stream with the login put into it.
  const auto source = MakeStandardSource(written.Get("camera2", "url"), written.Get("camera2", "substream_url"),
                                         "admin", kCameraPassword, "");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->main.port, camera.Port());
  struct stat status {};
  ASSERT_EQ(::stat((data / "Kaleidan.ini").c_str(), &status), 0);
  // The mask drops the file type bits. What remains, 0600, is read and write for the owner alone,
  // which matters because the file holds the password as readable text.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Not twice, and shown as already there.
  const std::string before = ReadBytes(data / "Kaleidan.ini");
  // The comparison is of the whole file, so a refused second add may not even reorder keys or
  // change the count.
  EXPECT_EQ(AddStandardCamera(data.path(), {}, found[0], "admin", kCameraPassword), StandardAdd::kAlreadyThere);
  EXPECT_EQ(ReadBytes(data / "Kaleidan.ini"), before);
  // MarkStandardCamerasInFile sets in_file in the vector it is given, so it works on a copy and
  // the search result stays as found.
  auto marked = found;
  Setup2 again(data / "Kaleidan.ini");
  again.View([&](const Setup2::Sections& all) { MarkStandardCamerasInFile(all, marked); });
  EXPECT_TRUE(marked[0].in_file);
  EXPECT_THAT(StandardCameraLine(marked[0]), HasSubstr("in-settings"));
}

TEST_F(StandardCamerasTest, WrongPasswordAndSilentCameraAreSaidAndTheOthersRead) {
  AddCamera(1, "430/61705");
  AddStandard(5, "admin", kCameraPassword);
  camsim::StandardCamera& silent = AddStandard(6, "admin", kCameraPassword);
  // Keeps the waiting time, the port and the multicast setting, and replaces only the list of
  // probed addresses.
  onvif::DiscoveryOptions options = UnicastTo(5);
  options.unicast = {*onvif::Ipv4Range::Parse(camsim::TestAddress(5)),
                     *onvif::Ipv4Range::Parse(camsim::TestAddress(6))};
  const auto wrong = FindStandardCameras(options, std::string("admin"), "wrong", camsim::kPatience);
  // Being found needs no login: with a wrong password both cameras stay in the result, each with a
  // problem text and an empty URL, instead of being dropped.
  ASSERT_EQ(wrong.size(), 2u);
  for (const auto& camera : wrong) {
    EXPECT_EQ(camera.problem, "the camera refused the user or the password");
    EXPECT_EQ(camera.url, "");
  }
  // A silent camera answers no probe: the other is found and read all the same.
  camsim::FaultPlan faults;
  // This only prepares the fault. It takes effect at SetFaults further down, so the search in
  // between must still find both cameras.
  ASSERT_TRUE(faults.Set("onvif-silent", ""));
  const auto listed = FindStandardCameras(options, std::nullopt, "", camsim::kPatience);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].url, "");  // no login given: its device service and its scopes' names only
  EXPECT_EQ(listed[0].model, "SC-H264");
  silent.SetFaults(faults);
  const auto read = FindStandardCameras(options, std::string("admin"), kCameraPassword, camsim::kPatience);
  ASSERT_EQ(read.size(), 1u);  // the silent one answers no probe either
  EXPECT_EQ(read[0].address, camsim::TestAddress(5));
  EXPECT_EQ(read[0].problem, "");
}

// The file starts with the standard camera as camera1 and a maker's camera as camera2. The export
// writes the listed maker's cameras first, so they take numbers 1 and 2 and the standard camera
// moves to 3 with its keys.
TEST_F(StandardCamerasTest, ExportKeepsStandardCamerasAfterTheMakersWithAllTheirKeys) {
  TempFolder data;
  {
    Setup2 store(data / "Kaleidan.ini");
    store.Put("common", "cameras", "2");
    store.Put("camera1", "url", "rtsp://10.1.2.3:554/main");
    store.Put("camera1", "user", "admin");
    store.Put("camera1", "password", kCameraPassword);
    store.Put("camera1", "motion", "1");
    store.Put("camera2", "mac", "02-00-00-00-00-11");
    store.Put("camera2", "ip", "10.1.2.11");
    store.Save();
  }
  CameraSet cameras;
  // This camera has the MAC that camera2 has in the file, so it is the same camera and is not
  // counted again: two maker's cameras and one standard camera give 3, not 4.
  ASSERT_TRUE(cameras.Insert(ListedCamera("02-00-00-00-00-11", "10.1.2.11", 5, kInstalled, "")));
  ASSERT_TRUE(cameras.Insert(ListedCamera("02-00-00-00-00-12", "10.1.2.12", 5, kInstalled, "")));
  IniCameraMap index;
  bool asked = false;
  ASSERT_TRUE(ExportCameraList(cameras, data.path(), index, {}, [&](const std::vector<LostSection>&) {
    asked = true;
    return true;
  }));
  EXPECT_FALSE(asked);  // nothing of the standard camera is lost
  Setup2 written(data / "Kaleidan.ini");
  EXPECT_EQ(written.Get("common", "cameras"), "3");
  EXPECT_EQ(written.Get("camera3", "url"), "rtsp://10.1.2.3:554/main");
  EXPECT_EQ(written.Get("camera3", "password"), kCameraPassword);
  EXPECT_EQ(written.Get("camera3", "motion"), "1");
  const Setup2::Sections all = written.GetAll();
  // Sections change their kind when the numbers move. A key left behind from the old owner, such
  // as a url in camera1, would mix two cameras in one section.
  EXPECT_FALSE(all.at("camera3").contains("mac"));
  EXPECT_FALSE(all.at("camera1").contains("url"));
  EXPECT_FALSE(all.contains("camera4"));
  EXPECT_EQ(written.Get("camera1", "mac"), "02-00-00-00-00-11");
}

// One row of the table below. Where valid is false, ParseFindCommand must throw; an empty result
// is not a refusal but means that the arguments do not ask for a search.
struct FindArguments {
  std::vector<const char*> arguments;
  bool valid;
};

TEST(FindCommandTest, ArgumentsAreReadOrRefused) {
  // The number after --find is the listening time in seconds, and both 0 and 61 are out of range.
  // A /24 range (256 addresses) is read, a /21 (2048 addresses) is too large. There is no
  // --password argument: the password comes from CAMERA_PASSWORD or standard input.
  const FindArguments cases[] = {
      {{"--find"}, true},
      {{"--find", "5", "--user", "admin", "--probe", "10.1.0.0/24"}, true},
      {{"--find", "0"}, false},
      {{"--find", "61"}, false},
      {{"--find", "--probe", "10.0.0.0/21"}, false},
      {{"--find", "--probe", "10.0.0.300"}, false},
      {{"--find", "--password", "x"}, false},
      {{"--find", "--user"}, false},
      {{"--find", "--bogus"}, false},
  };
  for (const FindArguments& test : cases) {
    // Names the failing row in the test's output. The copies are strings, so the texts are printed
    // without pointer values.
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(test.arguments.begin(), test.arguments.end())));
    if (test.valid) {
      EXPECT_TRUE(ParseFindCommand(test.arguments).has_value());
    } else {
      EXPECT_THROW(ParseFindCommand(test.arguments), EConvertError);
    }
  }
  // Arguments without --find belong to the window, so the parser returns nothing and does not
  // throw, even for words it does not know.
  const std::vector<const char*> window = {"-style", "fusion"};
  EXPECT_FALSE(ParseFindCommand(window).has_value());
  const std::vector<const char*> timed = {"--find", "7", "--probe", "10.1.0.9"};
  const auto command = ParseFindCommand(timed);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->listen, std::chrono::seconds(7));
  ASSERT_EQ(command->probes.size(), 1u);
}

// Returns everything written to the file so far. The rewind is needed because writing left the
// position at the end, and C also requires it when a stream goes from writing to reading. The
// character is kept as an int so that EOF differs from the byte 0xFF.
std::string FindOutput(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  return text;
}

TEST_F(StandardCamerasTest, FindListsBothKindsWithStreamsAndNeverThePassword) {
  AddCamera(1, "430/61705,mac=02-00-00-00-00-21");
  // A maker's camera whose registers give no model is listed without one.
  camsim::FaultPlan short_registers;
  ASSERT_TRUE(short_registers.Set("short-reg-get", ""));
  AddCamera(2, "420/61705,mac=02-00-00-00-00-22").SetFaults(short_registers);
  camsim::StandardCamera& camera = AddStandard(5, "admin", kCameraPassword);
  ::setenv("KALEIDAN_CAMERA_BROADCAST", "127.0.0.1", 1);
  FindCommand command;
  command.listen = std::chrono::seconds(2);
  command.call_timeout = camsim::kPatience;
  command.register_packet_timeout = camsim::kPatience;
  command.user = "admin";
  command.probes = {*onvif::Ipv4Range::Parse(camsim::TestAddress(5))};
  // The deleter closes each temporary file, and closing also removes it, even when an assertion
  // leaves the test early.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::tmpfile(), std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  // The password from standard input (CAMERA_PASSWORD unset).
  ::unsetenv("CAMERA_PASSWORD");
  // The newline ends the input line and must not be taken as part of the password, or the login
  // would fail. The rewind lets the command read from the start.
  std::fputs((std::string(kCameraPassword) + "\n").c_str(), in.get());
  std::rewind(in.get());
  EXPECT_EQ(RunFindCommand(command, in.get(), out.get(), err.get()), 0);
  const std::string lines = FindOutput(out.get());
  const std::string problems = FindOutput(err.get());
  ::unsetenv("KALEIDAN_CAMERA_BROADCAST");
  // The model as the tool names it, from the registers "Install Cameras" reads.
  EXPECT_THAT(lines, HasSubstr("maker " + camsim::TestAddress(1) + " mac=02-00-00-00-00-21 model=\"" +
                               camseeder::GetModelText(ModelFromNumber(430), false, false) + "\" firmware=61705\n"));
  // The newline directly after the MAC shows that neither a model nor a firmware field was
  // printed.
  EXPECT_THAT(lines, HasSubstr("maker " + camsim::TestAddress(2) + " mac=02-00-00-00-00-22\n"));
  const std::string main = "rtsp://" + camsim::TestAddress(5) + ":" + std::to_string(camera.Port());
  EXPECT_THAT(lines, HasSubstr("standard " + camsim::TestAddress(5) +
                               " maker=\"Camsim\" model=\"SC-H264\" url=" + main + "/main substream=" + main + "/sub"));
  EXPECT_THAT(lines + problems, Not(HasSubstr(kCameraPassword)));

  // A wrong password from the environment: said on the camera's line.
  ::setenv("CAMERA_PASSWORD", "nope", 1);
  // A second output file keeps the first run's lines out of the check. The input was used up by
  // the first run, so the password can only come from the environment.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out2(std::tmpfile(), std::fclose);
  // A refused login does not change the exit status; it shows only in the camera's line.
  EXPECT_EQ(RunFindCommand(command, in.get(), out2.get(), err.get()), 0);
  ::unsetenv("CAMERA_PASSWORD");
  EXPECT_THAT(FindOutput(out2.get()), HasSubstr("error=\"the camera refused the user or the password\""));
}

}  // namespace
}  // namespace kd
