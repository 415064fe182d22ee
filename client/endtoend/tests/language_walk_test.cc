// Every window of the client shown in every language the client offers, with the language file the programs
// ship: no text a window translates may be missing from it, and the camera editor and the register panel show
// no caption left in English or lacking from the file.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "adapters/ui/tests/untranslated_texts.h"
#include "client/archive/gui/t_form_archive.h"
#include "client/core/gui/kd_create_info.h"
#include "client/core/kd_event_queue.h"
#include "client/endtoend/tests/accounts.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/forms/t_f_camera_setting.h"
#include "client/forms/t_f_preview.h"
#include "client/forms/t_form_null_warning.h"
#include "client/forms/t_form_structure.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "client/liveview/window/zoom_widgets.h"
#include "foundation/sanitizers.h"
#include "localisation/language.h"
#include "localisation/tests/test_files.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::InProcessClient;
using testing::Pump;
using testing::PumpUntil;

namespace fs = std::filesystem;

// The camera editor's captions that stay as designed in every language: units, the rename panel's and the
// archive group's own buttons, and the labels that show values or messages (the iris state keeps the language
// it came in until the next state or showing).
bool KeptByDesign(const QWidget& widget) {
  static const std::set<QString> kept = {
      "FpsLabel",           "GbLabel",    "Button2",    "PanelRenameOk",    "PanelrenameCancel", "BtnTestTrigger",
      "PanelNewCameraName", "DnTrig1Val", "DnTrig2Val", "ArchWarningLabel", "Label13",           "IrisStatusPanel"};
  return kept.contains(widget.objectName());
}

// The captions `window` shows that do not read in `language` as the shipped file has them.
void ExpectRead(QWidget& window, int language, const std::function<bool(const QWidget&)>& skip = {}) {
  const testing::FileTexts file(KD_LANG_INI, static_cast<Language::LANG>(language));
  const std::vector<testing::UntranslatedText> untranslated = testing::UntranslatedTexts(window, file, skip);
  EXPECT_TRUE(untranslated.empty()) << window.objectName().toStdString() << " in language " << language << ":\n"
                                    << testing::Describe(untranslated);
}

// Answers every message box and modal dialog that opens once it has been shown (and so translated), so none
// waits for an operator.
class DialogCloser {
 public:
  DialogCloser() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        box->done(QMessageBox::Ok);
      } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      }
    });
    timer_.start();
  }

 private:
  QTimer timer_;
};

TEST(LanguageWalkTest, EveryWindowInEveryLanguageFindsItsTexts) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  InProcessClient client({{"420/61705,autoiris", 4}, {"430", 5}}, "[menu]\r\nlanguage=7\r\n");
  fs::copy_file(KD_LANG_INI, client.Root().DataFolder() / "lang.ini");
  DialogCloser boxes;
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    // A zoom window: a band over camera 1's live picture, before the archive player takes the tiles.
    ASSERT_TRUE(PumpUntil([&] {
      return core.Stored(IMAGE_SOURCE{1}, 1) != nullptr && core.CameraTiles().count(1) != 0;
    })) << client.ClientLog();
    const TRect picture = core.CameraTiles().at(1).pictureRect;
    const QPoint from(picture.left + picture.Width() / 3, picture.top + picture.Height() / 3);
    ASSERT_TRUE(testing::DragZoomBand(window, from, from + QPoint(picture.Width() / 5, picture.Height() / 5)));
    ASSERT_TRUE(PumpUntil([&] { return window.Zoom().Window(1).isVisible(); }));
    for (void (TGImgFrm::*open)() :
         {&TGImgFrm::Camera1Click, &TGImgFrm::Common1Click, &TGImgFrm::MotionClick, &TGImgFrm::About1Click,
          &TGImgFrm::ToolButton14Click, &TGImgFrm::statistic1Click, &TGImgFrm::messages1Click, &TGImgFrm::Iris1Click}) {
      (core.*open)();
      Pump(200ms);
    }
    core.Items1Click();
    core.Printer1Click();
    window.AskExitOrTray();
    // The register panel over camera 1's picture.
    ASSERT_TRUE(PumpUntil([&] { return core.CameraTiles().count(1) != 0; })) << client.ClientLog();
    const TRect tile = core.CameraTiles().at(1).pictureRect;
    QTest::mouseMove(&window.Video(), QPoint((tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2));
    core.Register1Click();
    Pump(200ms);
    // The archive player's date and time toggle and its pickers' calendars.
    ASSERT_NE(FormArchive, nullptr);
    auto* date_box = FormArchive->findChild<QCheckBox*>();
    ASSERT_NE(date_box, nullptr);
    date_box->click();
    date_box->click();
    for (QDateTimeEdit* picker : FormArchive->findChildren<QDateTimeEdit*>()) {
      QTest::keyClick(picker, Qt::Key_F4);
      Pump(100ms);
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }
    // The developer panel: a refused password, the accepted one, a password change refused and one made.
    const unsigned failures = TGImgFrm::DeveloperFailures();
    EXPECT_FALSE(testing::LogInAsDeveloper(window, "wrong"));
    EXPECT_EQ(TGImgFrm::DeveloperFailures(), failures + 1) << "the password was checked and refused\n"
                                                           << client.ClientLog();
    ASSERT_TRUE(testing::LogInAsDeveloper(window));
    ASSERT_TRUE(PumpUntil([&] { return window.DeveloperEnterPanel()->isHidden(); })) << "the log-in's step is over";
    for (const char* confirm : {"other", "new"}) {
      for (const auto& [box, typed] : {std::pair{"DeveloperPwdBox", "new"}, std::pair{"ConfirmPwdEdit", confirm}}) {
        auto* edit = window.DeveloperEnterPanel()->findChild<QLineEdit*>(box);
        edit->clear();
        QTest::keyClicks(edit, typed);
      }
      core.Button8Click();
      // Its result shows for a while; the button comes back after it.
      auto* change = window.DeveloperEnterPanel()->findChild<QPushButton*>("Button8");
      ASSERT_FALSE(change->isEnabled());
      ASSERT_TRUE(PumpUntil([&] { return change->isEnabled(); })) << confirm;
    }
    // The warnings: the screen resolution's and the warning window's, as the settings' load raises them;
    // last, since the first is modal until the dialog closer answers it.
    PostEvent(Event("kdm_bad_resolution", Event::kDefaultPriority));
    PostEvent(Event("kdm_user_warning", "msg", "Disks of archive were changed for cameras: 1", 5));
    ASSERT_TRUE(PumpUntil([&] { return FormNullWarning != nullptr && FormNullWarning->isVisible(); }));
    // The panoramic layout's labels.
    window.Frame().Command("ToolButton18")->trigger();
    Pump(200ms);
    // Every menu of every window: the console's, the camera tree's and the other windows' own.
    for (QWidget* widget : QApplication::allWidgets()) {
      auto* menu = qobject_cast<QMenu*>(widget);
      if (menu == nullptr || qobject_cast<QMenu*>(menu->parentWidget()) != nullptr) continue;
      menu->popup(window.geometry().center());
      Pump(100ms);
      menu->hide();
    }
    // The camera editor and the register panel in every language.
    ASSERT_NE(FCameraSetting, nullptr);
    FCameraSetting->show();
    core.Register1Click();
    for (int language = Language::lgARABIC; language <= Language::lgSPANISH; ++language) {
      core.LanguageItemClick(language);
      Pump(300ms);
      ExpectRead(*FCameraSetting, language, KeptByDesign);
      ASSERT_TRUE(window.PanelRegister()->isVisible());
      ExpectRead(*window.PanelRegister(), language, [](const QWidget& w) { return w.objectName() == "Label5"; });
    }
    auto* exit = window.findChild<QAction*>("Exit1");
    auto* german = window.findChild<QAction*>("German2");
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(exit->text().toStdString(), "Salir") << "Spanish was chosen last";
    core.LanguageItemClick(Language::lgRUSSIAN);
    Pump(300ms);
    EXPECT_EQ(exit->text().toStdString(), "Выход");
    auto* archive = window.findChild<QAction*>("ToolButton14");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->text().toStdString(), "Открыть архив") << "the tool bar's commands too";
    EXPECT_EQ(german->text().toStdString(), "Deutsch") << "a language keeps its own name";
    EXPECT_EQ(window.Frame().Command("ToolButton20")->text().toStdString(), "2x2 квадро") << "the layouts too";
    ASSERT_NE(FormStructure, nullptr);
    EXPECT_EQ(FormStructure->TntTreeView1()->topLevelItem(0)->text(0).toStdString(), "Cameras")
        << "the camera tree's root keeps its English text";
    EXPECT_TRUE(window.Zoom().Window(1).windowTitle().startsWith("Kamera 1"))
        << window.Zoom().Window(1).windowTitle().toStdString() << ": opened in German, it keeps its caption";
  });
  EXPECT_EQ(MissingTerms(client.Root().DataFolder()), "") << "texts the language file lacks";
}

TEST(LanguageWalkTest, TheStartWindowAndItsLoginInEveryLanguageFindTheirTexts) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  InProcessClient client({{"430", 5}}, "[menu]\r\nlanguage=7\r\n");
  fs::copy_file(KD_LANG_INI, client.Root().DataFolder() / "lang.ini");
  testing::SaveAccounts(client.Root().Root().Registry(), {{"viewer", "see", 2}});
  DialogCloser boxes;
  client.RunFromStartWindow([&](TFPreview& preview) {
    ASSERT_TRUE(PumpUntil([&] { return preview.AuthForm()->isVisible(); })) << "no login dialog";
    auto& console = dynamic_cast<GImgFrmWindow&>(*dynamic_cast<KDCreateInfo&>(*CreateInfo).Form(FormId::kGImgFrm));
    for (int language = Language::lgARABIC; language <= Language::lgSPANISH; ++language) {
      console.Core().LanguageItemClick(language);
      Pump(200ms);
    }
    // A wrong password: the dialog's refusal.
    QTest::keyClicks(preview.Edit1(), "viewer");
    QTest::keyClicks(preview.Edit2(), "wrong");
    QTest::keyClick(preview.Edit2(), Qt::Key_Return);
    Pump(500ms);
  });
  EXPECT_EQ(MissingTerms(client.Root().DataFolder()), "") << "texts the language file lacks";
}

}  // namespace
}  // namespace kd
