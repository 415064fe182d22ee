// Every window of the client shown in every language the client offers, with the language file the programs
// ship: no text a window translates may be missing from it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>

#include "client/endtoend/tests/in_process_client.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"
#include "localisation/language.h"
#include "localisation/tests/test_files.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::InProcessClient;
using testing::PumpUntil;

namespace fs = std::filesystem;

void Pump(std::chrono::milliseconds period) {
  const auto until = std::chrono::steady_clock::now() + period;
  PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, period + 1s);
}

// Closes every message box that opens, so none waits for an operator.
class BoxCloser {
 public:
  BoxCloser() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(QMessageBox::Ok);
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
  BoxCloser boxes;
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    for (void (TGImgFrm::*open)() :
         {&TGImgFrm::Camera1Click, &TGImgFrm::Common1Click, &TGImgFrm::MotionClick, &TGImgFrm::About1Click,
          &TGImgFrm::ToolButton14Click, &TGImgFrm::statistic1Click, &TGImgFrm::messages1Click, &TGImgFrm::Iris1Click}) {
      (core.*open)();
      Pump(200ms);
    }
    for (QMenu* menu : window.findChildren<QMenu*>()) {
      if (menu->parent() != &window) continue;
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
    EXPECT_EQ(german->text().toStdString(), "Deutsch") << "a language keeps its own name";
  });
  EXPECT_EQ(MissingTerms(client.Root().DataFolder()), "") << "texts the language file lacks";
}

}  // namespace
}  // namespace kd
