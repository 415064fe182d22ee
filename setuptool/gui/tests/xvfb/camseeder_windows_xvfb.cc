// Camseeder's window with its advanced features and its edit dialog on a real X server without a window
// manager (xvfb-run, QT_QPA_PLATFORM=xcb), with three emulated cameras found and the language file the
// programs ship, in English, German, Russian and Chinese: every text reads on what is behind it (a contrast of
// at least 4.5) and fits its control, and each window lies inside the screen. The screen grabs are kept as
// "readable_camseeder_<window>_<language>.png" in test-artefacts/. Without an X display the test is skipped,
// unless KD_REQUIRE_X_DISPLAY is set (the CI run), where that is a failure.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/ui/tests/readable_texts.h"
#include "adapters/ui/tests/widget_application.h"
#include "camsim/tests/emulator_fixture.h"
#include "foundation/data_folder.h"
#include "localisation/language.h"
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

constexpr int kPatience = 90000;  // ms; a search on a loaded machine

// The camera list's lines run on beyond its width by design; it scrolls sideways.
bool IsCameraList(const QWidget& widget) { return widget.objectName() == "ListBox1"; }

class CamseederWindowsXvfbTest : public camsim::EmulatorTest {
 protected:
  void SetUp() override {
    KD_START_ON_X_DISPLAY();
    fs::create_directories(DataFolder());
    fs::copy_file(KD_LANG_INI, DataFolder() / "lang.ini");
    // English and the advanced mode, with its link to the advanced features.
    std::ofstream(DataFolder() / "Installer.ini", std::ios::binary) << "[settings]\r\nlanguage=5\r\nmode=2\r\n";
  }
  void TearDown() override { form_.reset(); }

  fs::path DataFolder() const { return GetDataFolder(root_); }

  void Open() {
    network_.AddAdapter(1, "lo", {{TestAddress(100), "255.255.255.128"}});
    for (int n : {1, 2, 3, 100}) pinger_.answering.insert(IP(TestAddress(n)));
    TForm1::EngineSetup setup = LoopbackEngineSetup(network_, pinger_, 20ms);
    form_ = std::make_unique<TForm1>(root_, questions_, std::move(setup), AddCamDialog(), "Quovant Optics");
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    WaitIdle();
  }
  void WaitIdle() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return form_->Idle(); }, kPatience));
  }
  template <class T>
  T* W(QObject& parent, const char* name) const {
    T* widget = parent.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

  // The window as the X server shows it, kept, and measured.
  static void Look(QWidget& window, const std::string& what) {
    QTest::qWait(200);
    testing::ExpectReadableOnScreen(window, "readable_camseeder_" + what + ".png", IsCameraList);
  }

  TempFolder folder_;
  SystemRoot root_ = SystemRoot::Open(folder_ / "root");
  FakeHostNetwork network_;
  FakePinger pinger_;
  ScriptedQuestions questions_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(CamseederWindowsXvfbTest, TheWindowAndTheEditDialogReadAndFitInFourLanguages) {
  AddCamera(1, "430/61705,mac=02-00-00-00-00-01");
  AddCamera(2, "420/61705,mac=02-00-00-00-00-02");
  AddCamera(3, "860/61708,mac=02-00-00-00-00-03");
  Open();
  Click(W<QPushButton>(*form_, "Button1"));  // "Find Cameras"
  WaitIdle();
  auto* list = W<QListWidget>(*form_, "ListBox1");
  ASSERT_EQ(list->count(), 3);
  auto* link = W<QLabel>(*form_, "LabelAdvFeatures");
  for (const testing::LookedAtLanguage& language : testing::kLookedAtLanguages) {
    SCOPED_TRACE(language.name);
    const std::string suffix = std::string("_") + language.name;
    form_->LanguageItem(language.language, false)->trigger();
    // The mode's command brings the link's text into the language.
    W<QAction>(*form_, "Advanced1")->trigger();
    WaitIdle();
    ASSERT_TRUE(link->isVisible());
    Look(*form_, "window" + suffix);
    Click(link);
    ASSERT_TRUE(W<QWidget>(*form_, "PanelAdvFeatures")->isVisible());
    Look(*form_, "advanced_features" + suffix);
    Click(link);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    WaitIdle();
    Click(W<QPushButton>(*form_, "ButtonEdit"));
    TFormAddCam* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          dialog = form_->findChild<TFormAddCam*>();
          return dialog != nullptr && dialog->isVisible();
        },
        kPatience));
    Click(W<QLabel>(*dialog, "LabelAdvOptions"));  // its options shown too
    Look(*dialog, "edit" + suffix);
    Click(W<QLabel>(*dialog, "LabelAdvOptions"));
    Click(W<QPushButton>(*dialog, "Cancel"));
    WaitIdle();
  }
}

}  // namespace
}  // namespace kd
