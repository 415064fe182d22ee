// Camseeder in each language its menu offers, with the language file the programs ship: every window, menu,
// dialog and box the tool shows on its way through a search, an installation, the advanced commands and the
// close question. No text may be missing from the file, no caption a window shows may be left in English or be
// one the file lacks, and no caption may be wider than its widget.
#include <gtest/gtest.h>

#include <QAction>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/clipped_captions.h"
#include "adapters/ui/tests/untranslated_texts.h"
#include "adapters/ui/tests/widget_application.h"
#include "camsim/tests/emulator_fixture.h"
#include "foundation/data_folder.h"
#include "localisation/language.h"
#include "localisation/tests/test_files.h"
#include "platform/root/system_root.h"
#include "setuptool/gui/main_form.h"
#include "setuptool/gui/t_form_add_cam.h"
#include "setuptool/gui/tests/loopback_engine_setup.h"
#include "setuptool/gui/tests/scripted_questions.h"
#include "setuptool/tests/fake_host_network.h"
#include "setuptool/tests/fake_pinger.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using camsim::TestAddress;
using testing::LoopbackEngineSetup;
namespace fs = std::filesystem;

constexpr int kWalkPatience = 90000;  // ms; an installation on a loaded machine

std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// Every text the status line is painted with: the window repaints it at once for each status, so a text
// shown for a moment is noted even when the test's thread looks later.
class StatusRecorder final : public QObject {
 public:
  std::set<std::string> texts;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) texts.insert(static_cast<QLabel*>(watched)->text().toStdString());
    return false;
  }
};

// The present cameras' group is titled with the PC's name and address.
bool IsPcTitle(const QWidget& widget) { return widget.objectName() == "GroupPresentCameras"; }

class CamseederLanguageWalk : public camsim::EmulatorTest, public ::testing::WithParamInterface<int> {
 protected:
  CamseederLanguageWalk() : root_(SystemRoot::Open(folder_ / "root")) {
    EnsureWidgetApplication();
    fs::create_directories(DataFolder());
    fs::copy_file(KD_LANG_INI, DataFolder() / "lang.ini");
    shipped_.Load(KD_LANG_INI);
    shipped_.SetLang(Lang());
  }
  ~CamseederLanguageWalk() override { form_.reset(); }

  Language::LANG Lang() const { return static_cast<Language::LANG>(GetParam()); }
  fs::path DataFolder() const { return GetDataFolder(root_); }
  // The shipped file's translation of `english` in the walk's language; the walk fails where it has none.
  std::string Tr(const std::u16string& english) {
    try {
      return Utf8(shipped_.Translate(english));
    } catch (const Language::Exception&) {
      ADD_FAILURE() << "not in the language file: " << Utf8(english);
      return Utf8(english);
    }
  }
  std::string Code() const { return Utf8(Language::ConformityLangWstring().at(Lang())); }

  // The window as the program makes it, with the real add-camera dialog; the PC is this process's loopback
  // /25, where cameras 1 and 2 answer a ping.
  void Open() {
    network_.AddAdapter(1, "lo", {{TestAddress(100), "255.255.255.128"}});
    for (int n : {1, 2, 100}) pinger_.answering.insert(IP(TestAddress(n)));
    TForm1::EngineSetup setup = LoopbackEngineSetup(network_, pinger_, 20ms, [](SetupEngine& engine) {
      engine.fields.CheckBoxDisableAutoIP = true;
      engine.fields.CheckBoxKeepOld = true;
    });
    form_ = std::make_unique<TForm1>(root_, questions_, std::move(setup), AddCamDialog(), "Quovant Optics");
    W<QLabel>(*form_, "StatusBar1Panel1")->installEventFilter(&statuses_);
    form_->show();
    WaitIdle();
  }
  void WaitIdle() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return form_->Idle(); }, kWalkPatience));
  }
  // Runs a command from its button to its end.
  void RunFrom(QPushButton* button) {
    Click(button);
    WaitIdle();
  }
  template <class T>
  T* W(QObject& parent, const char* name) const {
    T* widget = parent.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QPushButton* Button(const char* name) const { return W<QPushButton>(*form_, name); }
  std::string Panel(int n) const {
    return W<QLabel>(*form_, ("StatusBar1Panel" + std::to_string(n)).c_str())->text().toStdString();
  }
  void Click(QWidget* widget, QPoint at = {}) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
  }
  // What the dialog's edit holds from its last showing gives way to `text`.
  void Type(QWidget& dialog, const char* edit, const char* text) {
    W<QLineEdit>(dialog, edit)->clear();
    QTest::keyClicks(W<QLineEdit>(dialog, edit), text);
  }
  bool Shown(const std::string& status) const { return statuses_.texts.contains(status); }
  bool ShownStartingWith(const std::string& prefix) const {
    return std::any_of(statuses_.texts.begin(), statuses_.texts.end(),
                       [&](const std::string& status) { return status.rfind(prefix, 0) == 0; });
  }
  // Kept as a picture for a person to look at, measured, and read against the shipped file.
  void Look(QWidget& window, const std::string& what) {
    QTest::qWait(50);
    EXPECT_TRUE(testing::KeepArtefact(window.grab().toImage(), "camseeder_" + what + "_" + Code() + ".png"));
    const std::vector<testing::ClippedCaption> clipped = testing::ClippedCaptions(window);
    EXPECT_TRUE(clipped.empty()) << what << ": captions wider than their widgets:\n" << testing::Describe(clipped);
    const std::vector<testing::UntranslatedText> untranslated =
        testing::UntranslatedTexts(window, file_texts_, IsPcTitle, {"Quovant Optics"});
    EXPECT_TRUE(untranslated.empty()) << what << ": captions that do not read in the language:\n"
                                      << testing::Describe(untranslated);
  }
  // The add-camera dialog once the engine has had it shown.
  TFormAddCam* Dialog() {
    TFormAddCam* dialog = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          dialog = form_->findChild<TFormAddCam*>();
          return dialog != nullptr && dialog->isVisible();
        },
        kWalkPatience));
    return dialog;
  }

  TempFolder folder_;
  SystemRoot root_;
  Language shipped_;
  testing::FileTexts file_texts_{KD_LANG_INI, Lang()};
  FakeHostNetwork network_;
  FakePinger pinger_;
  ScriptedQuestions questions_;
  StatusRecorder statuses_;
  std::unique_ptr<TForm1> form_;
};

TEST_P(CamseederLanguageWalk, EveryWindowMenuAndBoxFindsItsTextsAndFitsThem) {
  // The tool starts in English and Basic mode; the user picks the language from the menu bar's "Language".
  std::ofstream(DataFolder() / "Installer.ini", std::ios::binary) << "[settings]\r\nlanguage=5\r\nmode=1\r\n";
  Open();
  auto* languages = W<QMenu>(*form_, "MainLangMenu");
  languages->popup(form_->geometry().center());
  QTest::qWait(50);
  form_->LanguageItem(GetParam(), false)->trigger();
  languages->hide();
  EXPECT_TRUE(form_->LanguageItem(GetParam(), true)->isChecked());
  EXPECT_EQ(languages->title().toStdString(), Tr(u"Language"));
  EXPECT_EQ(form_->windowTitle().toStdString(), "Quovant Optics " + Tr(u"Camseeder"));
  EXPECT_EQ(Button("ButtonAutomatic")->text().toStdString(), Tr(u"Install Cameras"));
  EXPECT_EQ(W<QLabel>(*form_, "LabelMAC")->text().toStdString(), Tr(u"Ethernet Address"));
  EXPECT_EQ(Panel(0), " " + Tr(u"Status") + ":");
  for (QMenu* menu : {languages, W<QMenu>(*form_, "Mode2"), form_->PopupMenu()}) {
    menu->popup(form_->geometry().center());
    QTest::qWait(50);
    menu->hide();
  }
  // Each column title tells on the status line what it does while the pointer is over it.
  const std::pair<const char*, const char16_t*> hovers[] = {
      {"LabelMAC", u"Click to sort by MAC address, double-click on selected camera to open edit window"},
      {"LabelIP", u"Click to sort by IP address, double-click on selected camera to open edit window"},
      {"LabelResult", u"Click \"Install Selected\" to obtain camera model and version information"},
      {"LabelDescription", u"Double-click on selected camera to open edit window"}};
  for (const auto& [name, english] : hovers) {
    auto* label = W<QLabel>(*form_, name);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(label, &enter);
    EXPECT_EQ(Panel(1), Tr(english)) << name;
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(label, &leave);
  }

  // Basic mode with no camera on the network: the search ends in a warning.
  RunFrom(Button("ButtonAutomatic"));
  ASSERT_FALSE(questions_.log.empty());
  EXPECT_EQ(questions_.log.back(),
            "warning " + Tr(u"Warning") + ": " +
                Tr(u"No camera detected, please disable firewall and make sure no other software is accessing the "
                   u"cameras"));

  // Three cameras, the first one locked in the client's file: the installation shows each step.
  AddCamera(1, "430/61705,mac=02-00-00-00-00-01");
  AddCamera(2, "420/61705,mac=02-00-00-00-00-02");
  AddCamera(3, "860/61708,mac=02-00-00-00-00-03");
  std::ofstream(DataFolder() / "Kaleidan.ini", std::ios::binary)
      << "[camera1]\r\nip=" + TestAddress(1) + "\r\nmac=02-00-00-00-00-01\r\nmodel=4\r\n";
  RunFrom(Button("ButtonAutomatic"));
  EXPECT_TRUE(ShownStartingWith(Tr(u"Detected Camera") + ":")) << "no detected camera on the status line";
  EXPECT_TRUE(
      Shown(Tr(u"Requesting video from camera. If abnormal, the camera could be in use or this program "
               u"is blocked by Windows Firewall.")));
  EXPECT_TRUE(Shown(Tr(u"End Automatic")));
  auto* list = W<QListWidget>(*form_, "ListBox1");
  ASSERT_EQ(list->count(), 3);
  EXPECT_NE(list->item(0)->text().toStdString().find(Tr(u"Installed, locked")), std::string::npos);
  EXPECT_NE(list->item(2)->text().toStdString().find(Tr(u"Video unavailable")), std::string::npos);
  Look(*form_, "basic");

  // Advanced mode from the menu bar's "Mode": a search, a selection and the lock toggle.
  W<QAction>(*form_, "Advanced1")->trigger();
  WaitIdle();
  EXPECT_EQ(Button("ButtonAutomatic")->text().toStdString(), Tr(u"Install Selected"));
  RunFrom(Button("Button1"));
  EXPECT_TRUE(ShownStartingWith(Tr(u"End Detecting Cameras") + ", " + Tr(u"Found") + " "));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
  WaitIdle();
  QPushButton* lock = Button("ButtonUnlockSelected");
  ASSERT_TRUE(lock->isVisible());
  EXPECT_EQ(lock->text().toStdString(), Tr(u"Unlock Selected"));
  Click(lock);
  WaitIdle();
  EXPECT_EQ(lock->text().toStdString(), Tr(u"Lock Selected"));

  // The edit dialog of the selected camera, its options shown and hidden; an address that does not read is
  // refused on the status line.
  Click(Button("ButtonEdit"));
  TFormAddCam* shown = Dialog();
  ASSERT_NE(shown, nullptr);
  TFormAddCam& dialog = *shown;
  EXPECT_EQ(dialog.windowTitle().toStdString(), Tr(u"Advanced"));
  auto* options = W<QLabel>(dialog, "LabelAdvOptions");
  EXPECT_EQ(options->text().toStdString(), Tr(u"Show Advanced Options")) << "as it first shows";
  Look(dialog, "edit_first");
  Click(options);
  EXPECT_EQ(options->text().toStdString(), Tr(u"Hide Advanced Options"));
  Look(dialog, "edit");
  Click(options);
  EXPECT_EQ(options->text().toStdString(), Tr(u"Show Advanced Options"));
  Type(dialog, "EditNewIP4", "999");
  Click(W<QPushButton>(dialog, "OK"));
  WaitIdle();
  EXPECT_EQ(Panel(1), Tr(u"New IP address incorrect"));

  // Sorting by either column, each way.
  std::set<std::string> sortings;
  for (const char* title : {"LabelIP", "LabelIP", "LabelMAC", "LabelMAC"}) {
    Click(W<QLabel>(*form_, title));
    WaitIdle();
    sortings.insert(Panel(3));
  }
  for (const char16_t* column : {u"IP Address", u"MAC Address"}) {
    for (const char16_t* direction : {u"Ascendent", u"Descendent"})
      EXPECT_TRUE(sortings.contains(" " + Tr(column) + ", " + Tr(direction))) << Utf8(column) << Utf8(direction);
  }

  // The advanced features: the firewall's explanation, and "Add Remote Units" with the dialog in add mode,
  // where a MAC address that does not read is refused.
  Click(W<QLabel>(*form_, "LabelAdvFeatures"));
  EXPECT_EQ(W<QLabel>(*form_, "LabelAdvFeatures")->text().toStdString(), Tr(u"Hide Advanced Features"));
  Click(Button("ButtonConfFirewall"));
  WaitIdle();
  EXPECT_EQ(questions_.log.back().rfind("information " + Tr(u"Installer") + ": " +
                                            Tr(u"The set-up tool needs UDP between this PC and the cameras' port 69, "
                                               u"and the replies from the cameras' networks to the tool's ports. "
                                               u"Nothing on this PC is changed; a rule like these allows it:"),
                                        0),
            0u)
      << questions_.log.back();
  Look(*form_, "advanced");
  Click(Button("ButtonAddCam"));
  shown = Dialog();
  ASSERT_NE(shown, nullptr);
  TFormAddCam& add = *shown;
  EXPECT_TRUE(add.RemoteMode());
  const char* octets[] = {"10", "9", "8", "7"};
  for (int i = 0; i < 4; ++i) Type(add, ("EditRemoteIP" + std::to_string(i + 1)).c_str(), octets[i]);
  Type(add, "EditRemoteMAC1", "zz");
  Look(add, "add");
  Click(W<QPushButton>(add, "OK"));
  WaitIdle();
  EXPECT_EQ(Panel(1), Tr(u"Ethernet address incorrect"));
  Click(Button("ButtonAddCam"));
  ASSERT_NE(Dialog(), nullptr);
  const char* bytes[] = {"02", "00", "00", "00", "00", "99"};
  for (int i = 0; i < 6; ++i) Type(add, ("EditRemoteMAC" + std::to_string(i + 1)).c_str(), bytes[i]);
  Click(W<QPushButton>(add, "OK"));
  WaitIdle();
  ASSERT_EQ(list->count(), 4);
  EXPECT_NE(list->item(3)->text().toStdString().find(Tr(u"Installed manually")), std::string::npos);

  // The close box asks whether to save; Yes writes the client's file and closes the window.
  questions_.answers.push_back(SaveAnswer::kYes);
  form_->close();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !form_->isVisible() && form_->Idle(); }, kWalkPatience));
  EXPECT_EQ(questions_.log.back(), "ask " + Tr(u"Installer") + ": " + Tr(u"Save Results") + " ?");
  EXPECT_TRUE(Shown(Tr(u"Ini file created, camera list exported")));
  form_.reset();
  EXPECT_EQ(MissingTerms(DataFolder()), "") << "texts the language file lacks";
}

std::string LanguageName(const ::testing::TestParamInfo<int>& info) {
  return Utf8(Language::ConformityLangWstring().at(static_cast<Language::LANG>(info.param)));
}

std::vector<int> Languages() {
  std::vector<int> languages;
  for (const auto& [lang, code] : Language::ConformityLangWstring()) languages.push_back(lang);
  return languages;
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, CamseederLanguageWalk, ::testing::ValuesIn(Languages()), LanguageName);

}  // namespace
}  // namespace kd
