// Construction of the client's settings from small Kaleidan.ini files over a machine of each test's own.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/kdexception.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

using testing::SettingsTestRoot;

// The generic camera keys and their defaults; the lighting default follows the time zone.
const std::vector<std::pair<std::string, std::string>>& GenericKeys() {
  // A function-local static, built on the first call and returned by reference, so the nested
  // loops of the tests do not rebuild the list.
  static const std::vector<std::pair<std::string, std::string>> keys = {{"enabled", "1"},
                                                                        {"ip", ""},
                                                                        {"port", "69"},
                                                                        {"model", "0"},
                                                                        {"name", ""},
                                                                        {"save_interval", "1000"},
                                                                        {"save_mode", "0"},
                                                                        {"brightness", "5"},
                                                                        {"auto_exposition", "1"},
                                                                        {"sharpness", "2"},
                                                                        {"saturation", "6"},
                                                                        {"blue", "0"},
                                                                        {"red", "0"},
                                                                        {"speed", "20"},
                                                                        {"illumination", "0"},
                                                                        {"lightfix", "0"},
                                                                        {"write_sensor_geometry", "0"},
                                                                        {"disk", "c"},
                                                                        {"matrix", ""},
                                                                        {"roll", "0"},
                                                                        {"arch_quality", "0"},
                                                                        {"arch_frame_rate", "0"},
                                                                        {"arch_speed", "10"},
                                                                        {"arch_view_mode", "0"},
                                                                        {"dn_switch_present", "0"},
                                                                        {"video_all_place", ""},
                                                                        {"save_enabled", "1"},
                                                                        {"after_md_time_continue", "0"},
                                                                        {"after_md_step", "200"},
                                                                        {"motion_trigger", "8"},
                                                                        {"short_exposures", "1"},
                                                                        {"description", ""},
                                                                        {"save_times", "14:00;"},
                                                                        {"save_times_en", "0"}};
  return keys;
}

// Gives each test a fresh root with its own ini file and log, since gtest makes a new fixture
// object per test. The destructor body runs while root_ is still alive, so the log check covers
// whatever the test built.
class ConstructionTest : public ::testing::Test {
 protected:
  ~ConstructionTest() override {
    // Nothing the construction logs may carry the key password.
    EXPECT_EQ(root_.LogText().find("T7wQe83n"), std::string::npos);
  }

  // Builds over "[common]" with `common` lines and the other sections as given.
  std::unique_ptr<KDSetup> Build(const std::string& common, const std::string& rest = "") {
    // Further keys for [common] are passed in the first argument, separated by line ends. The
    // second must open with its own section header, or its keys would fall into [common]. The file
    // is rewritten on each call, so nothing an earlier build saved in the same test is carried
    // over.
    root_.WriteIni("[common]\r\n" + common + "\r\n" + rest);
    return root_.Build(&warnings_);
  }

  SettingsTestRoot root_;
  std::vector<std::string> warnings_;
};

// The count has no default: without it construction throws, naming section and key. The file must
// stay byte for byte as it was, and the global instance pointer must not be left on a half-built
// object.
TEST_F(ConstructionTest, MissingCameraCountStopsTheConstructionAndWritesNothing) {
  root_.WriteIni("[common]\r\nlanguage=de\r\n");
  try {
    root_.Build();
    // Reached only when nothing was thrown. FAIL returns from the test instead of throwing, so the
    // handler below cannot swallow it.
    FAIL();
  } catch (const ESETException& e) {
    EXPECT_STREQ(e.what(), "setup2: section: common key: cameras - not found");
  }
  EXPECT_EQ(root_.ReadIni(), "[common]\r\nlanguage=de\r\n");
  EXPECT_EQ(settingsInstance.load(), nullptr);
}

// A fraction is cut off, not rounded, so 3.9 gives three cameras, and zero is a valid count.
TEST_F(ConstructionTest, CameraCountIsTruncatedAndSizesTheCameraSections) {
  for (const auto& [text, count] : {std::pair{"3.9", 3}, std::pair{"0", 0}}) {
    SCOPED_TRACE(text);
    auto settings = Build(std::string("cameras=") + text);
    EXPECT_EQ(settings->GetCameraCount(), count);
    // The upper bound is inclusive: a count of 3 gives the sections camera0 to camera3, and a
    // count of 0 still gives camera0. The check after the loop makes sure the next number, camera4
    // or camera1, has no section.
    for (int camera = 0; camera <= count; ++camera) {
      for (const auto& [key, value] : GenericKeys()) {
        if (key == "lighting") continue;
        EXPECT_EQ(settings->Get("camera" + std::to_string(camera), key), value) << camera << " " << key;
      }
      // Only the key's presence is checked, because its default depends on the machine's time
      // zone.
      EXPECT_NO_THROW(settings->Get("camera" + std::to_string(camera), "lighting"));
    }
    EXPECT_FALSE(settings->GetSections().contains("camera" + std::to_string(count + 1)));
  }
}

// Covers a huge number, a negative one, the first value past the limit, the words for infinity and
// not-a-number, and plain text. Each must be refused before the count is used to create sections,
// with a message that names the key, quotes the text as written and states the bounds.
TEST_F(ConstructionTest, UnboundedCameraCountsAreRefusedBeforeAnySectionIsWritten) {
  for (const char* text : {"1e9", "-1", "1025", "inf", "nan", "abc"}) {
    SCOPED_TRACE(text);
    const std::string file = std::string("[common]\r\ncameras=") + text + "\r\n";
    root_.WriteIni(file);
    try {
      root_.Build();
      FAIL();
    } catch (const ESETException& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("cameras"), std::string::npos) << message;
      EXPECT_NE(message.find(std::string("\"") + text + "\""), std::string::npos) << message;
      EXPECT_NE(message.find("0 to 1024"), std::string::npos) << message;
    }
    // An unchanged file shows that the refusal came before anything was saved.
    EXPECT_EQ(root_.ReadIni(), file);
    EXPECT_EQ(settingsInstance.load(), nullptr);
  }
  // The bounds themselves are counts.
  EXPECT_EQ(Build("cameras=1024")->GetCameraCount(), 1024);
}

// Both servers treat a port they cannot listen on alike: the default, and one line in the log naming it.
TEST_F(ConstructionTest, PortsOutsideTheirRangeAreRepairedAlikeOnBothServers) {
  // The why text is the part of the log line between "is" and "; replaced by". It stays empty for
  // ports that are kept, where no line is expected.
  struct Case {
    const char* port;
    bool repaired;
    const char* why;
  };
  // The cases sit on both sides of each limit: 0 and 65536 are repaired, 1 and 65535 are kept. 0.5
  // is a number but below 1, so it is reported as out of range, while abc gets the other reason.
  const Case cases[] = {{"0", true, "out of range 1-65535"},
                        {"0.5", true, "out of range 1-65535"},
                        {"-1", true, "out of range 1-65535"},
                        {"65536", true, "out of range 1-65535"},
                        {"1e9", true, "out of range 1-65535"},
                        {"abc", true, "not a number"},
                        {"1", false, ""},
                        {"8080", false, ""},
                        {"65535", false, ""}};
  const struct {
    const char* key;
    SERVER_PROPERTY property;
    const char* default_text;
  } servers[] = {{"http_port", spHTTP_PORT, "4250"}, {"ssl_port", spSSL_PORT, "4253"}};
  for (const auto& server : servers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(server.key) + "=" + c.port);
      // The log grows over all builds of the test, so its text before the build is remembered and
      // only what was added after it is searched. Otherwise a line from an earlier case could
      // satisfy a later one.
      const std::string before = root_.LogText();
      auto settings = Build("cameras=1", std::string("[httpserver]\r\n") + server.key + "=" + c.port + "\r\n");
      EXPECT_EQ(settings->GetServer(server.property), c.repaired ? server.default_text : c.port);
      const std::string logged = root_.LogText().substr(before.size());
      // For http_port=0 the line reads: httpserver http_port "0" is out of range 1-65535; replaced
      // by 4250.
      const std::string line = std::string("httpserver ") + server.key + " \"" + c.port + "\" is " + c.why +
                               "; replaced by " + server.default_text;
      EXPECT_EQ(logged.find(line) != std::string::npos, c.repaired) << logged;
      if (!c.repaired) {
        // A port that is kept must leave no mention of its key at all, not just lack the repair
        // line.
        EXPECT_EQ(logged.find(server.key), std::string::npos) << logged;
      }
    }
  }
}

// A hand edit that is no number never stops the client: the default, and a line in the log.
TEST_F(ConstructionTest, NonNumericRealtimePriorityIsRepaired) {
  // All four cases end as 0, so only the log tells a repair from a value that was fine. An empty
  // value and 1e999, which is too large for a double, count as not a number, just like a word.
  const struct {
    const char* text;
    const char* expected;
    bool logged;
  } cases[] = {{"yes", "0", true}, {"", "0", true}, {"1e999", "0", true}, {"0", "0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string before = root_.LogText();
    auto settings = Build(std::string("cameras=1\r\nuse_realtime_priority=") + c.text);
    EXPECT_EQ(settings->GetCommon(cpUSE_REALTIME_PRIORITY), c.expected);
    const std::string logged = root_.LogText().substr(before.size());
    EXPECT_EQ(logged.find("use_realtime_priority \"" + std::string(c.text) + "\" is not a number; replaced by 0") !=
                  std::string::npos,
              c.logged)
        << logged;
  }
}

// Builds once on a thread tied to a single processor and once on the test's own thread. The same
// file value of 1 must become 0 in the first case and stay 1 in the second.
TEST_F(ConstructionTest, RealtimePriorityNeedsTwoProcessors) {
  std::unique_ptr<KDSetup> pinned;
  // Affinity belongs to a thread, and 0 means the calling one. Pinning a helper thread leaves the
  // main thread's processor set untouched for the second build.
  std::thread thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The processor the thread is running on now is one it is allowed to use, which a fixed number
    // such as 0 need not be.
    CPU_SET(sched_getcpu(), &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    pinned = Build("cameras=1\r\nuse_realtime_priority=1");
  });
  thread.join();
  // An ASSERT inside the lambda leaves only the lambda, so a failed pinning shows up here as a
  // null pointer and stops the test before it is dereferenced.
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->GetSystemInfo().processor_count, 1u);
  EXPECT_EQ(pinned->GetCommon(cpUSE_REALTIME_PRIORITY), "0");
  // The first settings go before the next build, so two objects never share the ini file and the
  // global instance pointer.
  pinned.reset();

  auto settings = Build("cameras=1\r\nuse_realtime_priority=1");
  // On a machine with one processor the second half cannot be shown; the pinned half has already
  // run by then.
  if (settings->GetSystemInfo().processor_count < 2) GTEST_SKIP() << "one processor";
  EXPECT_EQ(settings->GetCommon(cpUSE_REALTIME_PRIORITY), "1");
}

TEST_F(ConstructionTest, TemplateFollowsTheCameraCountUnlessTheFileHasOne) {
  // Neighbouring cases mark the steps: up to 8 cameras give template 3 and 9 give 4, 16 give 4 and
  // 17 give 5, 100 give 8 and 101 give 9.
  const std::pair<int, const char*> cases[] = {{4, "2"},  {5, "3"},  {8, "3"},   {9, "4"},  {16, "4"},
                                               {17, "5"}, {25, "5"}, {26, "6"},  {36, "6"}, {37, "7"},
                                               {64, "7"}, {65, "8"}, {100, "8"}, {101, "9"}};
  for (const auto& [count, expected] : cases) {
    EXPECT_EQ(Build("cameras=" + std::to_string(count))->GetMenu(mpTEMPLATE_ALL), expected) << count;
  }
  // 101 cameras would give template 9, but the 7 in the file wins. The colour is not in the file
  // and still gets its default, so the section is filled key by key.
  auto settings = Build("cameras=101", "[menu]\r\ntemplate_all=7\r\nlanguage=de\r\n");
  EXPECT_EQ(settings->GetMenu(mpTEMPLATE_ALL), "7");
  EXPECT_EQ(settings->GetMenu(mpLANGUAGE), "de");
  EXPECT_EQ(settings->GetMenu(mpCOLOR), "4194304");
}

// One value is a number outside the range and the other no number; both fall back to 5. Saturation
// is set to 7 because its default is 6, which shows that the repair touches the bad key alone.
TEST_F(ConstructionTest, InvalidGenericCameraValuesGetTheirDefaults) {
  for (const char* text : {"200", "abc"}) {
    auto settings = Build("cameras=3", std::string("[camera2]\r\nbrightness=") + text + "\r\nsaturation=7\r\n");
    EXPECT_EQ(settings->GetCameraProperty(2, cmBRIGHTNESS), "5") << text;
    EXPECT_EQ(settings->GetCameraProperty(2, cmSATURATION), "7") << text;
  }
}

TEST_F(ConstructionTest, OutputDevice) {
  struct Case {
    const char* video;
    bool plasma;
    const char* stored;
  };
  // The names are matched without regard to case, and a recognised one is stored as it was
  // written. An unknown name such as lcd, or a missing section, is stored as monitor.
  const Case cases[] = {{"[video]\r\noutput_device=PLASMA_TV\r\n", true, "PLASMA_TV"},
                        {"[video]\r\noutput_device=pLaSmA_tV\r\n", true, "pLaSmA_tV"},
                        {"[video]\r\noutput_device=lcd\r\n", false, "monitor"},
                        {"[video]\r\noutput_device=MONITOR\r\n", false, "MONITOR"},
                        {"", false, "monitor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video);
    auto settings = Build("cameras=1", c.video);
    EXPECT_EQ(settings->IsPlasmaOutput(), c.plasma);
    EXPECT_EQ(settings->Get("video", "output_device"), c.stored);
  }
}

// The file has only [common], so both values come from the construction itself.
TEST_F(ConstructionTest, StorageDefaultsWithoutTheSection) {
  auto settings = Build("cameras=1");
  EXPECT_EQ(settings->GetStorage(stFREE_SPACE_DISK), "10");
  EXPECT_EQ(settings->GetStorage(stTRIGGER), "10");
}

TEST_F(ConstructionTest, PhotoFolderFromThePicturesFolderElseTheDataFolder) {
  // No pictures folder exists yet, so the data folder is used. The second build writes a new file,
  // so this path cannot come back as a value of the file.
  EXPECT_EQ(Build("cameras=1")->GetCommon(cpPHOTO_FOLDER), root_.DataFolder().string() + "Photos");
  // This test program carries no version block: an empty producer name.
  const std::filesystem::path pictures = root_.MakePicturesFolder();
  // The folder name is the producer's name, a space and the word Photos; with an empty name it
  // begins with the space.
  EXPECT_EQ(Build("cameras=1")->GetCommon(cpPHOTO_FOLDER), pictures.string() + "/ Photos");
}

TEST_F(ConstructionTest, ValuesOfTheFileAreKept) {
  // The key spellings belong to the file format: use_double_packets_ ends in an underscore and
  // repeat_aknowlegement is spelt this way, and both are read back below through their constants.
  const std::string common =
      "cameras=1\r\nphoto_folder=/srv/photos\r\nsoft_version=7\r\nddraw=0\r\nddraw_init_width=640\r\n"
      "ddraw_init_height=480\r\nuse_realtime_priority=1\r\nuse_double_packets_=1\r\ntimeout=500\r\n"
      "repeat_aknowlegement=9\r\nwarning_on_disconnect=0\r\nstatic_arp=0\r\nwrite_sensor_geometry=1\r\n"
      "show_all_drives=1\r\nshow_mode=2\r\narchive_folder=elsewhere";
  auto settings = Build(common);
  const std::pair<COMMON_PROPERTY, const char*> kept[] = {{cpPHOTO_FOLDER, "/srv/photos"},
                                                          {cpSOFT_VERSION, "7"},
                                                          {cpDDRAW, "0"},
                                                          {cpDDRAW_INIT_WIDTH, "640"},
                                                          {cpDDRAW_INIT_HEIGHT, "480"},
                                                          {cpUSE_DOUBLE_PACKETS, "1"},
                                                          {cpTIMEOUT, "500"},
                                                          {cpREPEAT_AKNOWLEGEMENT, "9"},
                                                          {cpWARNING_ON_DISCONNECT, "0"},
                                                          {cpSTATIC_ARP, "0"},
                                                          {cpWRITE_SENSOR_GEOMETRY, "1"},
                                                          {cpSHOW_ALL_DRIVES, "1"},
                                                          {cpSHOW_MODE, "2"},
                                                          {cpARCHIVE_FOLDER, "elsewhere"}};
  for (const auto& [key, text] : kept) EXPECT_EQ(settings->GetCommon(key), text) << int(key);
  // Realtime priority is left out of the list above because the result depends on the machine: the
  // 1 from the file survives only with two or more processors.
  const bool many = settings->GetSystemInfo().processor_count >= 2;
  EXPECT_EQ(settings->GetCommon(cpUSE_REALTIME_PRIORITY), many ? "1" : "0");
  // The archive folder is always the built one.
  EXPECT_EQ(settings->GetArchiveFolder(), "Video Storage\\3D91B6E27F044C5A8E3B19A6D0F47C25\\camera\\");
}

// After the first start every camera section holds "disk=c"; a "disk=E" an operator adds at the section's end
// is not used. The client's log says which value is, and the file the client saves holds that one alone.
TEST_F(ConstructionTest, ADiskLineAddedBelowTheFirstIsNamedInTheLog) {
  // With drive E mapped, a missing drive cannot be the reason why E is not used.
  root_.MapDrive('E');
  // Creates the settings and drops them at once, which leaves a complete file with its defaults to
  // edit.
  Build("cameras=2").reset();
  const std::string first = root_.ReadIni();
  const std::string section = "[camera2]\r\n";
  std::string edited = first;
  // Finds the blank line that closes the camera2 section. If the header were missing, the inner
  // search would give npos and so would the outer one, so the single ASSERT covers both.
  const std::size_t end = edited.find("\r\n\r\n", edited.find(section));
  ASSERT_NE(end, std::string::npos) << first;
  // Skipping two characters passes the line end of the last key, so the new line becomes the last
  // in the section, before the blank line.
  edited.insert(end + 2, "disk=E\r\n");
  root_.WriteIni(edited);
  // Calls the root directly, because the fixture's Build would overwrite the edited file.
  auto settings = root_.Build(&warnings_);
  EXPECT_EQ(settings->GetCameraProperty(2, cmDISK), "c");
  // The property keeps the lower-case letter of the file, while the current disk is reported in
  // upper case.
  EXPECT_EQ(settings->GetCurrentDisk(2), 'C');
  EXPECT_NE(root_.LogText().find(root_.IniFile().string() +
                                 ": key \"disk\" in [camera2] is given 2 times; the first, \"c\", is used; the later "
                                 "one, \"E\", is ignored and goes at the next save"),
            std::string::npos)
      << root_.LogText();
  settings.reset();
  // Once the settings are gone the file matches the first one byte for byte: the ignored line has
  // been dropped and everything else was written back the same.
  EXPECT_EQ(root_.ReadIni(), first);
}

// The global pointer is null before the build, points to the settings while they live and is null
// again afterwards. The inner block ends their life before the last check.
TEST_F(ConstructionTest, AccessorsAndTheInstancePointer) {
  EXPECT_EQ(settingsInstance.load(), nullptr);
  {
    auto settings = Build("cameras=2");
    EXPECT_EQ(settingsInstance.load(), settings.get());
    EXPECT_EQ(settings->GetAppFolder(), root_.AppFolder().string() + "/");
    EXPECT_EQ(settings->GetProducer().GetName(), "");
    EXPECT_GE(settings->GetSystemInfo().page_size, 4096u);
  }
  EXPECT_EQ(settingsInstance.load(), nullptr);
}

}  // namespace
}  // namespace kd
