// Every window of the client shown in every language the client offers, with the language file the programs
// ship: no text a window translates may be missing from it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>

#include "client/core/gui/kd_create_info.h"
#include "client/endtoend/tests/accounts.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/forms/t_f_preview.h"
#include "client/liveview/window/g_img_frm_window.h"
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
    // Every menu of every window: the console's, the camera tree's and the other windows' own.
    for (QWidget* widget : QApplication::allWidgets()) {
      auto* menu = qobject_cast<QMenu*>(widget);
      if (menu == nullptr || qobject_cast<QMenu*>(menu->parentWidget()) != nullptr) continue;
      menu->popup(window.geometry().center());
      Pump(100ms);
      menu->hide();
    }
    for (int language = Language::lgARABIC; language <= Language::lgSPANISH; ++language) {
      core.LanguageItemClick(language);
      Pump(300ms);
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
