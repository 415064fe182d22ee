/*
 * Runs the set-up window's commands as plain functions on a SetupEngine, with a view that records
 * what it is told in place of a window. A test fills the engine's fields with TakeDialogValues or
 * selects lines with ListBox1Click, calls the command, and then reads the engine's camera set and
 * the recorded calls. That order matters, because the commands take their input from those fields
 * and that selection. The fixtures build on one another: the base starts the engine, one adds
 * folders with small scripts as programs to start, and another fills the list with three cameras.
 * A few tests check text readers and builders without an engine.
 */
#include "setuptool/window_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/data_folder.h"
#include "settings/camera_types/camera_model.h"
#include "setuptool/model_names.h"
#include "setuptool/setup_engine.h"
#include "setuptool/tests/engine_parts.h"

namespace kd {
namespace {

// Binary mode keeps the \r\n line ends that the tests compare. A missing file gives an empty
// string, so a comparison fails with a readable message.
std::string ReadListFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(DialogTextTest, AddressesAndMacsAreReadStrictly) {
  struct Case {
    const char* text;
    bool address_ok;
    bool mac_ok;
  };
  // Each text goes through both readers, and none is accepted by both. All-zero values are well
  // formed and are read. Extra digits are refused even where the value would fit, as in 0001 or
  // 002, and so are a trailing blank, an empty part and a wrong number of parts.
  for (const Case& c :
       {Case{"1.2.3.4", true, false}, Case{"0.0.0.0", true, false}, Case{"255.255.255.255", true, false},
        Case{"1.2.3.999", false, false}, Case{"1.2.3", false, false}, Case{"1.2.3.4.5", false, false},
        Case{"1..3.4", false, false}, Case{"1.2.3.-4", false, false}, Case{"1.2.3.4 ", false, false},
        Case{"0001.2.3.4", false, false}, Case{"02-00-1a-FF-00-01", false, true},
        Case{"00-00-00-00-00-00", false, true}, Case{"GG-00-00-00-00-01", false, false},
        Case{"02-00-00-00-00", false, false}, Case{"02-00-00-00-00-01-02", false, false},
        Case{"002-00-00-00-00-01", false, false}, Case{"", false, false}}) {
    EXPECT_EQ(ReadDottedAddress(c.text).has_value(), c.address_ok) << c.text;
    EXPECT_EQ(ReadMacAddress(c.text).has_value(), c.mac_ok) << c.text;
  }
  EXPECT_EQ(ReadDottedAddress("10.0.200.7")->ToString(), "10.0.200.7");
  // The reader takes hex digits in either case, and the text made from the result is upper case:
  // 1a comes back as 1A.
  EXPECT_EQ(ReadMacAddress("02-00-1a-FF-00-01")->ToString(), "02-00-1A-FF-00-01");
}

class WindowCommandsTest : public ::testing::Test {
 protected:
  // engine_ is null until this has run, so a derived fixture must call this SetUp before it
  // touches the engine.
  void SetUp() override { engine_ = &parts_.Start(); }
  // Does what the dialog does, in its order: the values go into the engine's fields, then
  // AddRemoteCamera reads them. It returns nothing, so a refusal shows only in the view's statuses
  // and the unchanged camera set.
  void Add(const std::string& mac, const std::string& ip, const std::string& description = "") {
    TakeDialogValues(*engine_, {.newIp = "", .description = description, .remoteMac = mac, .remoteIp = ip});
    AddRemoteCamera(*engine_, parts_.translator);
  }
  EngineParts parts_;
  SetupEngine* engine_ = nullptr;
};

TEST_F(WindowCommandsTest, HandAddedCamerasFollowTheOthersInOrder) {
  CameraInfo found;
  found.state = kInstalled;
  found.mac = Ethernet("02-00-00-00-00-09");
  found.ip = IP("10.0.0.9");
  engine_->presentCameras.Insert(found);
  // Carriage return and line feed each become one blank, which is why two blanks are expected
  // below. A break left in the text would split the camera's line in a list written one camera per
  // line.
  Add("02-00-00-00-00-02", "10.0.0.2", "line\r\nbreak");
  Add("02-00-00-00-00-01", "10.0.0.1");
  std::vector<std::pair<std::string, std::uint32_t>> order;
  for (const CameraInfo& camera : engine_->presentCameras) order.emplace_back(camera.mac.ToString(), camera.manualSeq);
  // The sequence number decides before the MAC does: the found camera has 0 and comes first, and
  // the two added by hand follow in the order of entry, 02 before 01.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {"02-00-00-00-00-09", 0}, {"02-00-00-00-00-02", 1}, {"02-00-00-00-00-01", 2}}));
  EXPECT_EQ((engine_->presentCameras.begin() + 1)->state, kInstalledManually);
  EXPECT_EQ((engine_->presentCameras.begin() + 1)->description, "line  break");
}

TEST_F(WindowCommandsTest, AMistypedCameraIsRefused) {
  Add("02-00-00-00-00-02", "1.2.3.999");
  Add("GG-00-00-00-00-02", "1.2.3.4");
  EXPECT_TRUE(engine_->presentCameras.Empty());
  // A refused camera uses up no sequence number.
  EXPECT_EQ(engine_->manualCounter, 0u);
  const auto statuses = parts_.view.Statuses();
  // Must stop the test here, because size() - 2 would wrap around on a shorter list.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], "New IP address incorrect");
  EXPECT_EQ(statuses.back(), "Ethernet address incorrect");
  // A MAC of zeros is well formed, so this camera is added; only text that cannot be read is
  // refused.
  Add("00-00-00-00-00-00", "1.2.3.4");
  EXPECT_EQ(engine_->presentCameras.Size(), 1u);
}

TEST_F(WindowCommandsTest, AssignToAllChecksRememberToo) {
  // The dialog passes a single flag, yet both check boxes must come out set, and the new address
  // lands in EditAnyIP.
  TakeDialogValues(*engine_, {.newIp = "10.0.0.50", .assignToAll = true});
  EXPECT_TRUE(engine_->fields.CheckBoxAutoIncIP);
  EXPECT_TRUE(engine_->fields.CheckBoxApplyAutoInc);
  EXPECT_EQ(engine_->fields.EditAnyIP, "10.0.0.50");
}

// The tool's own folder, the folder the registry's install path names (which every account of a shared root
// may set) and the current folder, each with a "Stillcatch" that leaves its mark in the current folder.
class SnapShotTest : public WindowCommandsTest {
 protected:
  void SetUp() override {
    WindowCommandsTest::SetUp();
    program_ = parts_.folder / "program";
    planted_ = parts_.folder / "planted";
    current_ = parts_.folder / "current";
    // The folders must exist before InstallProgram runs, since opening a file for writing does not
    // create its folder.
    for (const auto* folder : {&program_, &planted_, &current_}) std::filesystem::create_directories(*folder);
    auto& registry = parts_.root.Registry();
    const std::string key = "\\Software\\5E0F3A71C2B94D8E9A16F04B7D23C8A9\\Kaleidan";
    registry.OpenKey(RegistryRoot::kLocalMachine, key, true);
    registry.WriteString(RegistryRoot::kLocalMachine, key, "Path", planted_.string() + "/");
  }
  static void InstallProgram(const std::filesystem::path& folder, const std::string& mark) {
    const auto path = folder / "Stillcatch";
    // The script writes to a relative path, so the marker shows which program ran and that it ran
    // in the current folder. Because it appends, a second program or a second start would add
    // another line. The unnamed stream is closed at the end of this statement, so the script is
    // complete before it can be started.
    std::ofstream(path) << "#!/bin/sh\necho " << mark << " >> marker\n";
    ::chmod(path.c_str(), 0755);
  }
  std::filesystem::path program_, planted_, current_;
};

TEST_F(SnapShotTest, ListsEveryCameraAndStartsTheProgramBesideTheTool) {
  CameraInfo a;
  a.state = kReadyToInstall;
  a.mac = Ethernet("02-00-00-00-00-01");
  a.ip = IP("10.0.0.1");
  a.model = CAMERA_MODEL{5};
  // The copy keeps the address and the model, which is why both lines of the list file below show
  // 10.0.0.1.
  CameraInfo b = a;
  b.state = kInstalled;
  b.mac = Ethernet("02-00-00-00-00-02");
  b.description = "Gate";
  engine_->presentCameras.Insert(a);
  engine_->presentCameras.Insert(b);
  InstallProgram(program_, "beside");
  InstallProgram(planted_, "planted");
  InstallProgram(current_, "current");
  // The camera list is written into this folder, and without it the program is not started, as the
  // next test shows.
  ForceDataFolder(parts_.root);
  auto started = ButtonSnapShotClick(engine_->presentCameras, parts_.root, program_, current_);
  ASSERT_TRUE(started.has_value());
  // The script's exit status is taken before its marker is read, so the marker is complete by
  // then.
  EXPECT_EQ(started->Reap(), 0);
  EXPECT_EQ(ReadListFile(current_ / "marker"), "beside\n");
  const std::string model = camseeder::GetModelText(CAMERA_MODEL{5}, false, false);
  // Each line holds a number counted from 1, the MAC, the address, the model and the description.
  // The blank before the description stays when it is empty, so the first line ends in a blank and
  // \r\n.
  EXPECT_EQ(ReadListFile(std::filesystem::path(GetDataFolder(parts_.root)) / "CameraListAll.txt"),
            "1 02-00-00-00-00-01 10.0.0.1 " + model + " \r\n2 02-00-00-00-00-02 10.0.0.1 " + model + " Gate\r\n");
}

// Without a program beside the tool nothing starts, whatever the registry's install path or the current
// folder holds; nor without a data folder.
TEST_F(SnapShotTest, NothingStartsFromTheInstallPathTheCurrentFolderOrWithoutADataFolder) {
  InstallProgram(planted_, "planted");
  InstallProgram(current_, "current");
  ForceDataFolder(parts_.root);
  EXPECT_FALSE(ButtonSnapShotClick(engine_->presentCameras, parts_.root, program_, current_).has_value());
  // The list is written even when there is no program to start.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(GetDataFolder(parts_.root)) / "CameraListAll.txt"));

  // Now the program is in its place, so the missing data folder is the only thing left that can
  // stop the start. The command must not create that folder again either.
  InstallProgram(program_, "beside");
  std::filesystem::remove_all(GetDataFolder(parts_.root));
  EXPECT_FALSE(ButtonSnapShotClick(engine_->presentCameras, parts_.root, program_, current_).has_value());
  EXPECT_FALSE(std::filesystem::exists(GetDataFolder(parts_.root)));
  // Both attempts would have left their mark in this one file, so a single check at the end covers
  // them.
  EXPECT_FALSE(std::filesystem::exists(current_ / "marker"));
}

TEST(FirewallTest, NamesEachLocalNetworkOnce) {
  // The language folder does not exist, so the instructions come out in the built-in English that
  // the checks look for.
  KdLanguage language([] { return std::filesystem::path("/nonexistent"); });
  KdLanguageTranslator translator(language);
  const std::vector<Network::Addr> adapters = {{IP("192.168.0.10"), IP("255.255.255.0"), {}},
                                               {IP("192.168.0.11"), IP("255.255.255.0"), {}},
                                               {IP("10.1.2.3"), IP("255.255.0.0"), {}},
                                               {IP("0.0.0.0"), IP("0.0.0.0"), {}}};
  const std::u16string text = FirewallInstructions(translator, adapters);
  EXPECT_NE(text.find(u"port 69"), std::u16string::npos);
  EXPECT_NE(text.find(u"\nsudo ufw allow from 10.1.0.0/16 proto udp\nsudo ufw allow from 192.168.0.0/24 proto udp"),
            std::u16string::npos);
  EXPECT_EQ(text.find(u"0.0.0.0/"), std::u16string::npos);
}

// The main window's small commands on an engine with three listed cameras.
class MainCommandsTest : public WindowCommandsTest {
 protected:
  void SetUp() override {
    WindowCommandsTest::SetUp();
    for (int n : {1, 2, 3}) {
      CameraInfo camera;
      camera.state = kInstalled;
      camera.present = true;
      camera.mac = Ethernet("02-00-00-00-00-0" + std::to_string(n));
      camera.ip = IP(10, 0, 0, 10 - n);
      camera.description = "cam" + std::to_string(n);
      engine_->ComputeSortKey(camera, true);
      engine_->presentCameras.Insert(camera);
    }
    // Fills the view's list, which the tests read by line number; inserting into the set alone
    // does not show the cameras there.
    engine_->RebuildCameraList(true);
  }
  std::vector<std::string> Macs() {
    std::vector<std::string> macs;
    // A MAC is 17 characters long, so the part from position 15 is its last two digits:
    // 02-00-00-00-00-03 gives 03.
    for (const CameraLine& line : parts_.view.list) macs.push_back(line.camera.mac.ToString().substr(15));
    return macs;
  }
  std::vector<std::string> Sorts() { return parts_.view.Matching("sort "); }
};

TEST_F(MainCommandsTest, EachColumnKeepsItsOwnSortDirection) {
  LabelMACClick(*engine_);  // the window's creation: ascending
  LabelMACClick(*engine_);  // the first click: descending
  EXPECT_EQ(Macs(), (std::vector<std::string>{"03", "02", "01"}));
  LabelIPClick(*engine_);                                           // ascending, whatever the MAC toggle holds
  EXPECT_EQ(Macs(), (std::vector<std::string>{"03", "02", "01"}));  // 10.0.0.7, .8, .9
  LabelIPClick(*engine_);
  // The mode holds column and direction in one number: 3 is address descending, and 0, checked
  // below, is MAC ascending.
  EXPECT_EQ(engine_->sortMode, 3);
  EXPECT_EQ(Macs(), (std::vector<std::string>{"01", "02", "03"}));
  // The MAC column was last descending, so this click turns it to ascending; the two address
  // clicks in between did not touch its direction.
  LabelMACClick(*engine_);
  EXPECT_EQ(engine_->sortMode, 0);
  EXPECT_EQ(Sorts(), (std::vector<std::string>{
                         "sort mac asc | MAC Address, Ascendent|", "sort mac desc | MAC Address, Descendent|",
                         "sort ip asc | IP Address, Ascendent|", "sort ip desc | IP Address, Descendent|",
                         "sort mac asc | MAC Address, Ascendent|"}));
}

TEST_F(MainCommandsTest, LockTogglesFollowTheFirstSelectedCamera) {
  for (CameraInfo& camera : engine_->presentCameras) camera.state = kInstalledLocked;
  engine_->ListBox1Click({1});
  // The button names what the next click will do, so a locked camera shows "Unlock Selected".
  EXPECT_EQ(parts_.view.Matching("unlock ").back(), "unlock Unlock Selected");
  ButtonUnlockSelectedClick(*engine_);
  EXPECT_EQ(parts_.view.Matching("unlock ").back(), "unlock Lock Selected");
  EXPECT_EQ(parts_.view.list[1].camera.state, kInstalledUnlocked);
  EXPECT_EQ(parts_.view.list[0].camera.state, kInstalledLocked);
  ButtonUnlockSelectedClick(*engine_);
  EXPECT_EQ(parts_.view.list[1].camera.state, kInstalledLocked);

  // "Lock all installed" unchecked unlocks every locked camera, the selected one's button included.
  engine_->fields.CheckBoxKeepOld = false;
  // The command reads the check box's field, so the field has to be set before the call, as the
  // window would have done.
  CheckBoxKeepOldClick(*engine_);
  for (const CameraLine& line : parts_.view.list) EXPECT_EQ(line.camera.state, kInstalledUnlocked);
  EXPECT_EQ(parts_.view.Matching("unlock ").back(), "unlock Lock Selected");
  engine_->fields.CheckBoxKeepOld = true;
  CheckBoxKeepOldClick(*engine_);
  for (const CameraLine& line : parts_.view.list) EXPECT_EQ(line.camera.state, kInstalledLocked);

  // A camera neither locked nor unlocked hides the button.
  engine_->presentCameras.begin()->state = kVideoUnavailable;
  engine_->ListBox1Click({0});
  ButtonUnlockSelectedClick(*engine_);
  EXPECT_EQ(parts_.view.Matching("unlock ").back(), "unlock hidden");
}

TEST_F(MainCommandsTest, DoubleClickOpensTheWebPageInItsZoneElseTheDialog) {
  ListBox1DblClick(*engine_, 1, true);
  EXPECT_EQ(parts_.view.Matching("open ").back(), "open " + CameraPageUrl(IP(10, 0, 0, 8)));
  EXPECT_FALSE(engine_->editing);

  ListBox1DblClick(*engine_, 2, false);
  EXPECT_TRUE(engine_->editing);
  ASSERT_TRUE(parts_.view.dialog_values.has_value());
  EXPECT_EQ(parts_.view.dialog_values->newIp, "10.0.0.7");
  EXPECT_EQ(parts_.view.dialog_values->description, "cam3");
  EXPECT_EQ(parts_.view.Matching("dialog ").back(), "dialog edit 10.0.0.7 cam3");

  // While the dialog edits, a click on another line refills it for that camera.
  engine_->ListBox1Click({0});
  EXPECT_EQ(parts_.view.Matching("dialog ").back(), "dialog edit 10.0.0.9 cam1");
  EndEdit(*engine_);
  engine_->ListBox1Click({1});
  // After EndEdit a selection no longer refills the dialog, so the latest recorded call is still
  // the one for cam1.
  EXPECT_EQ(parts_.view.Matching("dialog ").back(), "dialog edit 10.0.0.9 cam1");

  // Outside every line: nothing.
  const std::size_t calls = parts_.view.Log().size();
  ListBox1DblClick(*engine_, -1, true);
  EXPECT_TRUE(engine_->selectedCameras.Empty());
  EXPECT_EQ(parts_.view.Log().size(), calls);

  // "Edit Selected" always opens the dialog; "View Selected" always the page.
  engine_->ListBox1Click({1});
  ButtonEditClick(*engine_);
  EXPECT_EQ(parts_.view.Matching("dialog ").back(), "dialog edit 10.0.0.8 cam2");
  ButtonViewClick(*engine_);
  EXPECT_EQ(parts_.view.Matching("open ").back(), "open " + CameraPageUrl(IP(10, 0, 0, 8)));
  ButtonAddCamClick(*engine_);
  EXPECT_EQ(parts_.view.Matching("dialog ").back(), "dialog add");
}

TEST_F(MainCommandsTest, AnEditWithTheSameAddressChangesOnlyTheDescription) {
  engine_->ListBox1Click({1});
  // Without a line number the double click acts on the camera already selected, so ListBox1Click
  // has to come first.
  ListBox1DblClick(*engine_, std::nullopt, false);
  TakeDialogValues(*engine_, {.newIp = "10.0.0.8", .description = "Gate\tnorth"});
  EXPECT_TRUE(ApplyEditedCamera(*engine_));
  EndEdit(*engine_);
  EXPECT_FALSE(engine_->editing);
  EXPECT_EQ(parts_.view.list[1].camera.description, "Gate north");  // the tab blanked
  EXPECT_EQ(parts_.view.list[1].camera.ip, IP(10, 0, 0, 8));
  EXPECT_TRUE(parts_.view.Matching("status Start").empty()) << "no address command ran";

  TakeDialogValues(*engine_, {.newIp = "10.0.0.800", .description = "other"});
  // The address is checked before anything is stored: 800 does not fit in one part, so the new
  // description is dropped along with it.
  EXPECT_FALSE(ApplyEditedCamera(*engine_));
  EXPECT_EQ(parts_.view.Statuses().back(), "New IP address incorrect");
  EXPECT_EQ(engine_->presentCameras.begin()[1].description, "Gate north");
}

// "View Selected" after the edit dialog moved the camera opens the address the list shows; a browser that
// cannot start is said in the status line, from the double click as well.
TEST_F(MainCommandsTest, ViewSelectedUsesTheListedAddressAndSaysWhenNoBrowserStarts) {
  engine_->ListBox1Click({1});
  ListBox1DblClick(*engine_, std::nullopt, false);
  TakeDialogValues(*engine_, {.newIp = "10.0.0.50", .description = "cam2"});
  ASSERT_TRUE(ApplyEditedCamera(*engine_));
  EndEdit(*engine_);
  ASSERT_EQ(engine_->selectedCameras.begin()->ip, IP(10, 0, 0, 8)) << "the selection still holds the old address";
  const auto shown = std::find_if(parts_.view.list.begin(), parts_.view.list.end(),
                                  [](const CameraLine& line) { return line.camera.ip == IP(10, 0, 0, 50); });
  ASSERT_NE(shown, parts_.view.list.end()) << "the list shows the new address";
  ButtonViewClick(*engine_);
  EXPECT_EQ(parts_.view.Matching("open ").back(), "open " + CameraPageUrl(IP(10, 0, 0, 50)));
  // A search with rfind from position 0 can match only at the start, so this says that the last
  // status does not begin with these words.
  EXPECT_NE(parts_.view.Statuses().back().rfind("No web browser", 0), 0u);

  // From here on the view reports that no browser could be started, and the command must pass that
  // on as a status.
  parts_.view.browser = false;
  ButtonViewClick(*engine_);
  EXPECT_EQ(parts_.view.Statuses().back(),
            "No web browser could be started for the camera's page " + CameraPageUrl(IP(10, 0, 0, 50)));
  // Uses another camera, so the expected text can only come from this double click and not from
  // the status left by the button.
  ListBox1DblClick(*engine_, 0, true);
  EXPECT_EQ(parts_.view.Statuses().back(),
            "No web browser could be started for the camera's page " + CameraPageUrl(IP(10, 0, 0, 9)));
}

TEST_F(MainCommandsTest, PrintListsTheSetAndItsRows) {
  engine_->ListBox1Click({2});
  const std::vector<std::u16string> lines = PrintCameraList(*engine_, engine_->presentCameras);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Narrow(lines[0]), "02-00-00-00-00-01   10.0.0.9   Installed   0.0.0.0");
  // Rows count from 0, unlike the lines of CameraListAll.txt, which are numbered from 1.
  EXPECT_EQ(engine_->presentCameras.begin()[2].row, 2);
}

TEST_F(MainCommandsTest, ModesShowTheirButtonsAndBasicEndsAnEdit) {
  // Opens an edit first: switching to advanced mode must leave it running, and switching back must
  // end it.
  ListBox1DblClick(*engine_, 0, false);
  SetAdvancedMode(*engine_, true);
  EXPECT_EQ(engine_->advancedMode, 1);
  EXPECT_EQ(parts_.view.buttons.find, true);
  EXPECT_EQ(parts_.view.buttons.install, false);
  EXPECT_EQ(parts_.view.buttons.unselect_all, true);
  EXPECT_EQ(parts_.view.buttons.save_exit, true);
  EXPECT_TRUE(engine_->editing);
  SetAdvancedMode(*engine_, false);
  EXPECT_EQ(engine_->advancedMode, 0);
  EXPECT_FALSE(engine_->editing);
  EXPECT_EQ(parts_.view.buttons.find, false);
  EXPECT_EQ(parts_.view.buttons.install, true);
  EXPECT_EQ(parts_.view.buttons.save_exit, false);
}

TEST(CameraPageTest, TheEmulatorsPortWhenAnOffsetIsSet) {
  ::unsetenv("KALEIDAN_CAMERA_PORT_OFFSET");
  EXPECT_EQ(CameraPageUrl(IP(192, 168, 0, 5)), "http://192.168.0.5/");
  ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", "10000", 1);
  // The offset is added to the web port: 80 + 10000 = 10080. Without an offset the URL names no
  // port. The variable belongs to the whole test process, so it is cleared before and after, or
  // other tests would get shifted URLs.
  EXPECT_EQ(CameraPageUrl(IP(127, 0, 1, 2)), "http://127.0.1.2:10080/");
  ::unsetenv("KALEIDAN_CAMERA_PORT_OFFSET");
}

}  // namespace
}  // namespace kd
