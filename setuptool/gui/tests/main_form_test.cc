// Camseeder's window offscreen, with the real engine on its runner and emulated cameras on this process's
// loopback addresses.
#include "setuptool/gui/main_form.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "adapters/ui/termination_bridge.h"
#include "adapters/ui/tests/widget_application.h"
#include "camsim/tests/emulator_fixture.h"
#include "foundation/data_folder.h"
#include "localisation/tests/test_files.h"
#include "platform/fd/durable_write.h"
#include "platform/process/process.h"
#include "platform/root/system_root.h"
#include "setuptool/gui/tests/loopback_engine_setup.h"
#include "setuptool/gui/tests/scripted_questions.h"
#include "setuptool/tests/fake_host_network.h"
#include "setuptool/tests/fake_pinger.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using camsim::TestAddress;
using testing::LoopbackEngineSetup;
namespace fs = std::filesystem;

constexpr int kPatience = 90000;  // ms; an installation on a loaded machine

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

struct DialogCall {
  bool remoteMode;
  std::optional<DialogValues> values;
};

class WindowTest : public camsim::EmulatorTest {
 protected:
  WindowTest() : root_(SystemRoot::Open(folder_ / "root")) { EnsureWidgetApplication(); }
  ~WindowTest() override { form_.reset(); }

  void Cameras() {
    AddCamera(1, "430/61705,mac=02-00-00-00-00-01");
    AddCamera(2, "420/61705,mac=02-00-00-00-00-02");
    AddCamera(3, "860/61708,mac=02-00-00-00-00-03");
  }
  fs::path DataFolder() const { return GetDataFolder(root_); }
  void WriteData(const std::string& name, const std::string& bytes) {
    fs::create_directories(DataFolder());
    std::ofstream(DataFolder() / name, std::ios::binary) << bytes;
  }
  // The PC's network is this process's loopback /25; camera 3 does not answer a ping.
  TForm1& Open(std::function<void(SetupEngine&)> prepare = {}) {
    if (network_.adapters.empty()) network_.AddAdapter(1, "lo", {{TestAddress(100), "255.255.255.128"}});
    for (int n : {1, 2, 100}) pinger_.answering.insert(IP(TestAddress(n)));
    TForm1::EngineSetup setup = LoopbackEngineSetup(network_, pinger_, 60ms, [prepare](SetupEngine& engine) {
      engine.fields.CheckBoxDisableAutoIP = true;
      if (prepare) prepare(engine);
    });
    auto dialog = [this](QWidget*, TextTranslator&, const std::optional<DialogValues>& values,
                         std::function<void(std::optional<DialogValues>)> done) {
      dialog_calls_.push_back({!values.has_value(), values});
      dialog_done_ = std::move(done);
    };
    form_ = std::make_unique<TForm1>(root_, *asked_, std::move(setup), dialog, "Quovant Optics");
    form_->show();
    WaitIdle();
    return *form_;
  }
  void WaitIdle() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return form_->Idle(); }, kPatience));
  }
  // Waits for the window to close, as the close query lets it.
  bool WaitClosed() {
    return QTest::qWaitFor([this] { return !form_->isVisible() && form_->Idle(); }, kPatience);
  }
  template <class T>
  T* W(const char* name) const {
    T* widget = form_->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QPushButton* Button(const char* name) const { return W<QPushButton>(name); }
  QString Panel(int n) const { return W<QLabel>(("StatusBar1Panel" + std::to_string(n)).c_str())->text(); }
  QListWidget* List() const { return W<QListWidget>("ListBox1"); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < List()->count(); ++i) lines.push_back(List()->item(i)->text().toStdString());
    return lines;
  }
  // Reads engine state on the engine's thread.
  template <class T>
  T FromEngine(std::function<T(SetupEngine&)> read) {
    std::optional<T> value;
    std::atomic<bool> done = false;
    form_->PostToEngine([&](SetupEngine& engine) {
      value = read(engine);
      done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, kPatience));
    return *value;
  }
  void Click(QWidget* widget, QPoint at = {}) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
  }

  TempFolder folder_;
  SystemRoot root_;
  FakeHostNetwork network_;
  FakePinger pinger_;
  ScriptedQuestions questions_;
  Questions* asked_ = &questions_;  // the boxes the window opens
  std::vector<DialogCall> dialog_calls_;
  std::function<void(std::optional<DialogValues>)> dialog_done_;
  std::unique_ptr<TForm1> form_;
};

bool HasPrefix(const std::set<std::string>& texts, const std::string& prefix) {
  for (const std::string& text : texts)
    if (text.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST_F(WindowTest, BasicModeInstallsShowingEachStep) {
  Cameras();
  Open();
  EXPECT_TRUE(Button("ButtonAutomatic")->isVisible());
  EXPECT_EQ(Button("ButtonAutomatic")->y(), 2);
  for (const char* hidden : {"Button1", "ButtonClearSelections", "SaveExitButton", "ButtonView", "ButtonEdit"})
    EXPECT_FALSE(Button(hidden)->isVisible()) << hidden;
  EXPECT_FALSE(W<QLabel>("LabelAdvFeatures")->isVisible());

  Click(Button("ButtonAutomatic"));
  EXPECT_FALSE(W<QWidget>("ButtonsPanel")->isEnabled());
  EXPECT_FALSE(List()->isEnabled());
  EXPECT_FALSE(form_->menuBar()->isEnabled());
  // The window is painted while the command runs: the GUI thread sees the steps as they come.
  std::set<std::string> seen;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        seen.insert(Panel(1).toStdString());
        return form_->Idle();
      },
      kPatience));
  EXPECT_TRUE(HasPrefix(seen, "Detected Camera:")) << "panel 1 never showed a detected camera";
  EXPECT_TRUE(HasPrefix(seen, "Requesting video from camera.")) << "panel 1 never showed the check";

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  const char* states[] = {"Installed ", "Installed ", "Video unavailable"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].substr(8, 17), "02-00-00-00-00-0" + std::to_string(i + 1));
    EXPECT_EQ(lines[i].substr(28, TestAddress(1).size()), TestAddress(static_cast<int>(i) + 1));
    EXPECT_EQ(lines[i].substr(45, std::string(states[i]).size()), states[i]);
    // Model and firmware on the installed lines: "  QV04x0/61705" after the state.
    if (i < 2) {
      EXPECT_NE(lines[i].substr(62, 21).find("/61705"), std::string::npos);
    }
  }
  EXPECT_TRUE(Button("SaveExitButton")->isVisible());
  EXPECT_EQ(Button("SaveExitButton")->y(), 40);
  EXPECT_TRUE(W<QWidget>("ButtonsPanel")->isEnabled());
  EXPECT_TRUE(List()->isEnabled());
  EXPECT_EQ(questions_.log, std::vector<std::string>{});
}

TEST_F(WindowTest, ExitsAskOnlyForUnsavedCamerasAndAFailedSaveKeepsTheWindow) {
  Cameras();
  Open();
  Click(Button("ButtonAutomatic"));
  WaitIdle();

  // Cancel stays.
  questions_.answers = {SaveAnswer::kCancel};
  form_->close();
  WaitIdle();
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(questions_.log, (std::vector<std::string>{"ask Installer: Save Results ?"}));

  // A save that fails shows its error and the window stays; nothing is half written.
  SetReplaceFileFailureForTesting([](const fs::path& path) { return path.filename() == "Kaleidan.ini"; });
  Click(Button("SaveExitButton"));
  WaitIdle();
  SetReplaceFileFailureForTesting(nullptr);
  EXPECT_TRUE(form_->isVisible());
  ASSERT_EQ(questions_.log.size(), 2u);
  EXPECT_EQ(questions_.log[1].rfind("error ", 0), 0u) << questions_.log[1];
  EXPECT_FALSE(fs::exists(DataFolder() / "Kaleidan.ini"));

  // "Save / Exit" again saves and closes without a question.
  Click(Button("SaveExitButton"));
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(questions_.log.size(), 2u);
  const std::string ini = ReadFile(DataFolder() / "Kaleidan.ini");
  for (int n : {1, 2}) EXPECT_NE(ini.find("ip=" + TestAddress(n)), std::string::npos) << ini;
  EXPECT_EQ(ini.find("ip=" + TestAddress(3)), std::string::npos) << "a camera without video is not written";
  EXPECT_TRUE(fs::exists(DataFolder() / "CameraList.txt"));
}

TEST_F(WindowTest, YesSavesAndNothingToSaveClosesWithoutAQuestion) {
  Open();
  form_->close();
  ASSERT_TRUE(WaitClosed());
  EXPECT_TRUE(questions_.log.empty());
  form_.reset();

  Cameras();
  Open();
  Click(Button("ButtonAutomatic"));
  WaitIdle();
  questions_.answers = {SaveAnswer::kYes};
  form_->close();
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(questions_.log, (std::vector<std::string>{"ask Installer: Save Results ?"}));
  EXPECT_TRUE(fs::exists(DataFolder() / "Kaleidan.ini"));
}

TEST_F(WindowTest, AdvancedModeWorksOnTheSelection) {
  Cameras();
  WriteData("Kaleidan.ini", "[camera1]\r\nip=" + TestAddress(1) + "\r\nmac=02-00-00-00-00-01\r\nmodel=4\r\n");
  Open([](SetupEngine& engine) { engine.fields.CheckBoxKeepOld = true; });
  form_->findChild<QAction*>("Advanced1")->trigger();
  WaitIdle();
  EXPECT_EQ(Button("Button1")->y(), 2);
  EXPECT_TRUE(Button("Button1")->isVisible());
  EXPECT_FALSE(Button("ButtonAutomatic")->isVisible());
  EXPECT_TRUE(W<QLabel>("LabelAdvFeatures")->isVisible());

  Click(Button("Button1"));
  WaitIdle();
  ASSERT_EQ(List()->count(), 3);
  EXPECT_EQ(Button("ButtonAutomatic")->y(), 40);
  EXPECT_EQ(Button("ButtonAutomatic")->text(), "Install Selected");

  // Two lines with the control key: the selection.
  const auto row_point = [this](int row) { return List()->visualItemRect(List()->item(row)).center(); };
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, row_point(0));
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::ControlModifier, row_point(2));
  WaitIdle();
  EXPECT_EQ(FromEngine<std::size_t>([](SetupEngine& engine) { return engine.selectedCameras.Size(); }), 2u);
  EXPECT_TRUE(Button("ButtonClearSelections")->isVisible());
  EXPECT_EQ(Button("ButtonClearSelections")->y(), 78);
  EXPECT_TRUE(Button("ButtonEdit")->isVisible());

  // The read-back locked camera 1 is the first selected: its lock toggle.
  ASSERT_TRUE(Button("ButtonUnlockSelected")->isVisible());
  EXPECT_EQ(Button("ButtonUnlockSelected")->text(), "Unlock Selected");
  Click(Button("ButtonUnlockSelected"));
  WaitIdle();
  EXPECT_EQ(Button("ButtonUnlockSelected")->text(), "Lock Selected");
  EXPECT_NE(Lines()[0].find("Installed, unlocked"), std::string::npos) << Lines()[0];

  // A double click in the Result column opens the camera's page, elsewhere the dialog in edit mode.
  const int result_x = W<QLabel>("LabelResult")->x() + 20;
  QPoint at = row_point(1);
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(result_x, at.y()));
  WaitIdle();
  ASSERT_FALSE(questions_.log.empty());
  const std::string page = "http://" + TestAddress(2) + ":" + std::to_string(80 + camsim::TestPortOffset()) + "/";
  EXPECT_EQ(questions_.log.back(), "open " + page);
  // No browser to start: the status line says so.
  questions_.browser = false;
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(result_x, at.y()));
  WaitIdle();
  EXPECT_EQ(Panel(1).toStdString(), "No web browser could be started for the camera's page " + page);
  questions_.browser = true;
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, at.y()));
  WaitIdle();
  ASSERT_EQ(dialog_calls_.size(), 1u);
  EXPECT_FALSE(dialog_calls_[0].remoteMode);
  ASSERT_TRUE(dialog_calls_[0].values.has_value());
  EXPECT_EQ(dialog_calls_[0].values->newIp, TestAddress(2));

  // OK in edit mode with the same address: only the description changes, and the edit ends.
  DialogValues values = *dialog_calls_[0].values;
  values.description = "Gate";
  dialog_done_(values);
  WaitIdle();
  EXPECT_EQ(Lines()[1].substr(83, 4), "Gate");
  EXPECT_FALSE(FromEngine<bool>([](SetupEngine& engine) { return engine.editing; }));

  Click(Button("ButtonEdit"));
  WaitIdle();
  ASSERT_EQ(dialog_calls_.size(), 2u);
  EXPECT_EQ(dialog_calls_[1].values->description, "Gate");
  dialog_done_(std::nullopt);
  WaitIdle();

  // "Add Remote Units" behind the advanced features: OK adds the camera after the others; a mistyped
  // address adds nothing.
  Click(W<QLabel>("LabelAdvFeatures"));
  Click(Button("ButtonAddCam"));
  WaitIdle();
  ASSERT_EQ(dialog_calls_.size(), 3u);
  EXPECT_TRUE(dialog_calls_[2].remoteMode);
  dialog_done_(DialogValues{.remoteMac = "02-00-00-00-00-99", .remoteIp = "1.2.3.999"});
  WaitIdle();
  EXPECT_EQ(List()->count(), 3);
  Click(Button("ButtonAddCam"));
  WaitIdle();
  dialog_done_(DialogValues{.remoteMac = "02-00-00-00-00-99", .remoteIp = "10.9.8.7"});
  WaitIdle();
  ASSERT_EQ(List()->count(), 4);
  EXPECT_EQ(Lines()[3].substr(8, 30), "02-00-00-00-00-99   10.9.8.7  ");
  EXPECT_NE(Lines()[3].find("Installed manually"), std::string::npos);
}

TEST_F(WindowTest, SortingTogglesEachColumn) {
  Open();
  EXPECT_EQ(Panel(3), " MAC Address, Ascendent");
  auto* mac = W<QLabel>("LabelMAC");
  auto* ip = W<QLabel>("LabelIP");
  Click(mac);
  WaitIdle();
  EXPECT_EQ(Panel(3), " MAC Address, Descendent");
  EXPECT_EQ(W<QLabel>("SortImage")->x(), mac->x() - 15 - 5);
  Click(mac);
  WaitIdle();
  EXPECT_EQ(Panel(3), " MAC Address, Ascendent");
  Click(mac);
  Click(ip);
  WaitIdle();
  EXPECT_EQ(Panel(3), " IP Address, Ascendent");
  EXPECT_EQ(W<QLabel>("SortImage")->x(), ip->x() - 15 - 5);
}

TEST_F(WindowTest, LanguagesSetFontsChecksAndTheCaption) {
  Open();
  EXPECT_EQ(form_->windowTitle(), "Quovant Optics Camseeder");
  form_->LanguageItem(3, false)->trigger();
  EXPECT_EQ(form_->Settings().Language(), 3);
  for (const char* name : {"Button1", "ButtonAutomatic", "ButtonClearSelections", "SaveExitButton", "ButtonAddCam"}) {
    EXPECT_EQ(Button(name)->font().family(), "Noto Serif CJK TC") << name;
    EXPECT_EQ(Button(name)->font().pointSize(), 9) << name;
  }
  EXPECT_TRUE(form_->LanguageItem(3, false)->isChecked());
  EXPECT_TRUE(form_->LanguageItem(3, true)->isChecked());
  EXPECT_FALSE(form_->LanguageItem(2, false)->isChecked());

  form_->LanguageItem(0, true)->trigger();
  EXPECT_EQ(form_->Settings().Language(), 0);
  const int detected = form_->Translator().GetLang();
  EXPECT_NE(detected, 0);
  EXPECT_TRUE(form_->LanguageItem(detected, false)->isChecked());
  EXPECT_TRUE(form_->LanguageItem(detected, true)->isChecked());
  EXPECT_FALSE(form_->LanguageItem(3, false)->isChecked());

  // F2 anywhere pops up the language menu.
  QTest::keyRelease(List(), Qt::Key_F2);
  EXPECT_TRUE(form_->PopupMenu()->isVisible());
  form_->PopupMenu()->hide();
}

TEST_F(WindowTest, AStoredLanguageOutsideTheTableChecksAuto) {
  WriteData("Installer.ini", "[settings]\r\nlanguage=14\r\nmode=1\r\n");
  Open();
  EXPECT_TRUE(form_->LanguageItem(0, false)->isChecked());
  EXPECT_TRUE(form_->LanguageItem(0, true)->isChecked());
}

TEST_F(WindowTest, ResizeCentresTheLogoAndKeepsPanelOneAt70Percent) {
  Open();
  form_->resize(1600, 700);
  QTest::qWait(50);
  auto* logo = W<QLabel>("Image1");
  EXPECT_EQ(logo->x(), (form_->width() - logo->width()) / 2);
  EXPECT_EQ(W<QLabel>("StatusBar1Panel1")->width(), static_cast<int>(form_->width() * 0.7));
}

TEST_F(WindowTest, FirewallButtonsExplainAndChangeNothing) {
  Open();
  form_->findChild<QAction*>("Advanced1")->trigger();
  WaitIdle();
  Click(W<QLabel>("LabelAdvFeatures"));
  ASSERT_TRUE(Button("ButtonConfFirewall")->isVisible());
  EXPECT_EQ(W<QLabel>("LabelAdvFeatures")->text(), "Hide Advanced Features");
  const std::vector<fs::path> before(fs::directory_iterator(fs::path(ForceDataFolder(root_))), {});
  for (const char* name : {"ButtonConfFirewall", "BtnTurnoffFirewall"}) {
    Click(Button(name));
    WaitIdle();
    ASSERT_FALSE(questions_.log.empty());
    EXPECT_EQ(questions_.log.back().rfind("information Installer: ", 0), 0u);
    const std::string ip = TestAddress(100);
    const std::string network = ip.substr(0, ip.rfind('.')) + ".0/25";
    EXPECT_NE(questions_.log.back().find("sudo ufw allow from " + network + " proto udp"), std::string::npos)
        << questions_.log.back();
  }
  const std::vector<fs::path> after(fs::directory_iterator(fs::path(ForceDataFolder(root_))), {});
  EXPECT_EQ(after.size(), before.size());
}

// --- Installer.ini and start-up ------------------------------------------------------------------------------

TEST_F(WindowTest, FirstStartWritesOnlyInstallerIniAtExit) {
  network_.AddAdapter(1, "lo", {{TestAddress(100), "255.255.255.128"}});
  network_.AddAdapter(2, "eth9", {{"0.0.0.0", "0.0.0.0"}});
  Open();
  EXPECT_EQ(form_->DebugMemo(), (std::vector<std::string>{"Program Started", "Loading ini file."}));
  EXPECT_EQ(W<QGroupBox>("GroupPresentCameras")->title().toStdString(),
            "camerapc @ " + TestAddress(100) + " [255.255.255.128]");
  form_->close();
  ASSERT_TRUE(WaitClosed());
  form_.reset();
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(DataFolder())) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Installer.ini", "Installer.ini.lock"})) << "no firewall script";
  const std::string ini = ReadFile(DataFolder() / "Installer.ini");
  EXPECT_NE(ini.find("language=0"), std::string::npos) << ini;
  EXPECT_NE(ini.find("mode=1"), std::string::npos) << ini;
}

TEST_F(WindowTest, StoredModesAndLanguages) {
  struct Row {
    const char* mode;
    const char* language;
    bool advanced;
    int stored_language;
  };
  // Numbers in the file are read in the C locale whatever the user's is.
  const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  for (const Row& row : {Row{"3", "7", false, 7}, Row{"0", "abc", false, 0}, Row{"2.9", "0x3", true, 3},
                         Row{"2", "", true, 0}, Row{"x", "2", false, 2}}) {
    SCOPED_TRACE(std::string("mode ") + row.mode + ", language " + row.language);
    WriteData("Installer.ini", std::string("[settings]\r\nlanguage=") + row.language + "\r\nmode=" + row.mode + "\r\n");
    Open();
    EXPECT_EQ(form_->findChild<QAction*>("Advanced1")->isChecked(), row.advanced);
    EXPECT_EQ(Button("Button1")->isVisible(), row.advanced);
    EXPECT_EQ(form_->Settings().Language(), row.stored_language);
    form_.reset();
  }
  std::setlocale(LC_NUMERIC, numeric.c_str());
}

TEST_F(WindowTest, TheCurrentFoldersLanguageFileWins) {
  const auto file = [](const char16_t* text) {
    return "\xFF\xFE" + Utf16Le(u"[Find Cameras]\r\nger=") + Utf16Le(text) + Utf16Le(u"\r\n");
  };
  WriteData("lang.ini", file(u"Kameras (Daten)"));
  WriteData("Installer.ini", "[settings]\r\nlanguage=7\r\nmode=2\r\n");
  const fs::path current = folder_ / "current";
  fs::create_directories(current);
  std::ofstream(current / "lang.ini", std::ios::binary) << file(u"Kameras (hier)");
  const fs::path before = fs::current_path();
  fs::current_path(current);
  Open();
  fs::current_path(before);
  EXPECT_EQ(Button("Button1")->text(), "Kameras (hier)");
  form_.reset();
  Open();
  EXPECT_EQ(Button("Button1")->text(), "Kameras (Daten)");
}

// A FIFO in the current folder takes that folder's place (the data folder's file is not read instead), never
// holds the window's start, and is named on standard error with the reason; the window stays English.
TEST_F(WindowTest, ALanguageFileThatIsNoFileLeavesEnglishAndSaysWhy) {
  WriteData("lang.ini", "\xFF\xFE" + Utf16Le(u"[Find Cameras]\r\nger=Kameras (Daten)\r\n"));
  WriteData("Installer.ini", "[settings]\r\nlanguage=7\r\n");
  const fs::path current = folder_ / "current";
  fs::create_directories(current);
  ASSERT_EQ(::mkfifo((current / "lang.ini").c_str(), 0600), 0);
  const fs::path before = fs::current_path();
  fs::current_path(current);
  ::testing::internal::CaptureStderr();
  Open();
  const std::string err = ::testing::internal::GetCapturedStderr();
  fs::current_path(before);
  EXPECT_EQ(Button("Button1")->text(), "Find Cameras");
  const std::string line = "Camseeder: Language file \"" + (current / "lang.ini").string() +
                           "\" not used: it is not a regular file. The texts stay in English.\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;
}

// --- Closing during a command ----------------------------------------------------------------------------------

// SIGTERM ends the tool as "Exit" without saving: a running installation stops, no question is asked and the
// client's file stays as it was.
TEST_F(WindowTest, SigtermDuringAnInstallationStopsItAndEndsWithoutTheQuestion) {
  Cameras();
  pinger_.answering.insert(IP(TestAddress(3)));
  // A locked camera read back from the client's file: there is something to save from the start.
  const std::string former = "[camera1]\r\nip=" + TestAddress(60) + "\r\nmac=02-00-00-00-00-09\r\nmodel=4\r\n";
  WriteData("Kaleidan.ini", former);
  Open([](SetupEngine& engine) { engine.fields.CheckBoxKeepOld = true; });
  TerminationBridge bridge([this](int) { form_->EndOnSignal(); });
  Click(Button("ButtonAutomatic"));
  // Camera 3 goes silent once the checks begin, so its image transfer is blocked when it comes.
  ASSERT_TRUE(QTest::qWaitFor([this] { return Panel(1).startsWith("Requesting video"); }, kPatience));
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(3) + " silence"), "ok");
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        for (const auto& entry : emulator_->GetTranscript().EntriesOf(TestAddress(3)))
          if ((entry.kind == "RRQ" || entry.kind == "WRQ") && entry.result == "ignored") return true;
        return false;
      },
      kPatience));
  ASSERT_TRUE(form_->Busy());
  ::raise(SIGTERM);
  ASSERT_TRUE(QTest::qWaitFor([this] { return form_->Idle(); }, kPatience));
  EXPECT_EQ(questions_.log, std::vector<std::string>{});
  form_.reset();  // joins the runner
  EXPECT_EQ(ReadFile(DataFolder() / "Kaleidan.ini"), former);
}

// The same whatever is on the screen: here the real warning box of a search that found no camera, which the
// engine's command waits for. The box goes at once, nothing is saved, and the window's end removes the
// temporary addresses the search added.
TEST_F(WindowTest, SigtermWithABoxOpenEndsAtOnceAndRemovesTheTemporaryAddresses) {
  BoxQuestions boxes;
  asked_ = &boxes;
  // Two adapters in one network: each gets a temporary address for the search.
  network_.AddAdapter(1, "lo", {{TestAddress(100), "255.255.255.128"}});
  network_.AddAdapter(2, "lo2", {{TestAddress(101), "255.255.255.128"}});
  Open([](SetupEngine& engine) { engine.useTemporaryAddresses = true; });
  TerminationBridge bridge([this](int) { form_->EndOnSignal(); });
  // The box runs a loop of its own: the signal is sent from a timer in that loop. A box still open after a
  // minute is closed by the test, so that a fault fails instead of hanging.
  QString shown;
  bool stayed = false;
  QTimer watch;
  const QDeadlineTimer limit(60000);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (shown.isEmpty()) {
      shown = box->text();
      ::raise(SIGTERM);
    } else if (limit.hasExpired()) {
      stayed = true;
      box->reject();
    }
  });
  watch.start(10);
  form_->Button1Click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty() && form_->Idle(); }, kPatience)) << Panel(1).toStdString();
  watch.stop();
  EXPECT_TRUE(shown.startsWith("No camera detected")) << shown.toStdString();
  EXPECT_FALSE(stayed) << "the box stayed open after SIGTERM";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  form_.reset();  // joins the runner; the engine goes last
  std::vector<std::string> added;
  for (const std::string& line : network_.log) {
    if (line.rfind("AddAddress ", 0) == 0)
      added.push_back(line.substr(line.find(' ', 11) + 1, line.find('/') - line.find(' ', 11) - 1));
  }
  EXPECT_FALSE(added.empty()) << "the search added no temporary address";
  for (const std::string& address : added) EXPECT_FALSE(network_.Holds(address)) << address;
  EXPECT_FALSE(fs::exists(DataFolder() / "Kaleidan.ini")) << "nothing is saved";
}

// --- Snapshot ------------------------------------------------------------------------------------------------

// Writes `script` as the snapshot program in `folder`.
void WriteSnapshotProgram(const fs::path& folder, const std::string& script) {
  fs::create_directories(folder);
  std::ofstream(folder / "Stillcatch") << script;
  fs::permissions(folder / "Stillcatch", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                             fs::perms::group_read | fs::perms::others_read);
}

// The registry's install path, which every account of a shared root may set, names `folder`.
bool SetInstallPath(const SystemRoot& root, const fs::path& folder) {
  auto& registry = root.Registry();
  const std::string key = "\\Software\\5E0F3A71C2B94D8E9A16F04B7D23C8A9\\Kaleidan";
  return registry.OpenKey(RegistryRoot::kLocalMachine, key, true) &&
         registry.WriteString(RegistryRoot::kLocalMachine, key, "Path", folder.string() + "/");
}

// Whether an ended child of this process waits to be reaped; it stays unreaped.
bool ZombieChildLeft() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST_F(WindowTest, TheSnapshotProgramIsStartedOnceAndReaped) {
  const fs::path marker = folder_ / "marker";
  WriteSnapshotProgram(folder_ / "program", "#!/bin/sh\necho started >> '" + marker.string() + "'\n");
  ForceDataFolder(root_);
  Open().SetProgramFolderForTesting(folder_ / "program");
  form_->ButtonSnapShotClick();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return fs::exists(marker) && form_->Idle() && !form_->SnapshotRunning(); }, kPatience));
  EXPECT_EQ(ReadFile(marker), "started\n");
  EXPECT_TRUE(fs::exists(DataFolder() / "CameraListAll.txt"));
  EXPECT_FALSE(ZombieChildLeft());
}

// A second start while the first program still runs: both are reaped when they end, none stays a zombie.
TEST_F(WindowTest, SnapshotProgramsRunningTogetherAreEachReaped) {
  const fs::path marker = folder_ / "marker";
  const fs::path go = folder_ / "go";
  WriteSnapshotProgram(folder_ / "program", "#!/bin/sh\necho started >> '" + marker.string() + "'\nwhile [ ! -e '" +
                                                go.string() + "' ]; do sleep 0.02; done\n");
  ForceDataFolder(root_);
  Open().SetProgramFolderForTesting(folder_ / "program");
  form_->ButtonSnapShotClick();
  form_->ButtonSnapShotClick();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return fs::exists(marker) && ReadFile(marker) == "started\nstarted\n"; }, kPatience));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Idle(); }, kPatience));
  EXPECT_TRUE(form_->SnapshotRunning());
  std::ofstream(go) << "";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->SnapshotRunning(); }, kPatience));
  EXPECT_FALSE(ZombieChildLeft());
}

// The tool in a root shared with a group (02770), where another account of the group has set the registry's
// install path to a folder of its own holding a "Stillcatch" that leaves a mark: the tool, run by root (as it
// is where it needs the network rights) or by this account where root is not at hand, runs nothing from
// there. Its own folder, this test's, holds no snapshot program, so nothing starts at all.
TEST_F(WindowTest, TheInstallPathThatAnotherAccountSetChoosesNoProgram) {
  ASSERT_FALSE(fs::exists(ProgramFolder() / "Stillcatch")) << "the test's own folder holds a snapshot program";
  const fs::path planted = folder_ / "planted";
  const fs::path marker = folder_ / "marker";
  WriteSnapshotProgram(planted, "#!/bin/sh\necho \"ran as $(id -u)\" >> '" + marker.string() + "'\n");
  if (::geteuid() == 0) {
    constexpr gid_t kGroup = 4300;
    constexpr uid_t kMember = 4302;
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(planted.c_str(), kMember, kGroup), 0);
    ASSERT_EQ(::chown((planted / "Stillcatch").c_str(), kMember, kGroup), 0);
    // The administrator shares the root with the group; the member then sets the install path.
    for (const auto& entry : fs::recursive_directory_iterator(root_.Folder())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 0, kGroup), 0);
      ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 02770 : 0660), 0);
    }
    ASSERT_EQ(::chown(root_.Folder().c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(root_.Folder().c_str(), 02770), 0);
    ASSERT_EQ(RunInChildProcess([&] {
                const gid_t groups[] = {kGroup};
                if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kMember) != 0) return 1;
                return SetInstallPath(SystemRoot::Open(root_.Folder()), planted) ? 0 : 2;
              }),
              0)
        << "1: cannot become the member, 2: the member cannot set the install path";
  } else {
    ASSERT_TRUE(SetInstallPath(root_, planted));
  }
  ASSERT_EQ(GetInstallPath(root_), planted.string() + "/");
  ForceDataFolder(root_);
  Open();
  form_->ButtonSnapShotClick();
  // A program started would be watched until it ends, its mark written by then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Idle() && !form_->SnapshotRunning(); }, kPatience));
  EXPECT_TRUE(fs::exists(DataFolder() / "CameraListAll.txt"));
  EXPECT_FALSE(fs::exists(marker)) << ReadFile(marker);
  EXPECT_FALSE(ZombieChildLeft());
}

}  // namespace
}  // namespace kd
