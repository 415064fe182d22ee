// Every window of the client shown in every language the client offers, with the language file the programs
// ship: no text a window translates may be missing from it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "client/endtoend/tests/in_process_client.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"
#include "localisation/language.h"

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

// The section names of the template KdLanguage writes (UTF-16LE with its byte-order mark).
std::set<std::string> MissingTerms(const fs::path& file) {
  std::set<std::string> terms;
  std::ifstream in(file, std::ios::binary);
  if (!in) return terms;
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();
  std::u16string text;
  for (std::size_t at = 2; at + 1 < data.size(); at += 2) {
    text.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8));
  }
  for (std::size_t line = 0; line < text.size();) {
    const std::size_t end = std::min(text.find(u"\r\n", line), text.size());
    const std::u16string row = text.substr(line, end - line);
    if (row.size() >= 2 && row.front() == u'[' && row.back() == u']') {
      terms.insert(QString::fromStdU16String(row.substr(1, row.size() - 2)).toStdString());
    }
    line = end + 2;
  }
  return terms;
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
  const std::set<std::string> missing = MissingTerms(client.Root().DataFolder() / "MissingTerms.dat");
  std::string list;
  for (const std::string& term : missing) list += term + "\n";
  EXPECT_TRUE(missing.empty()) << missing.size() << " texts lack a translation:\n" << list;
}

}  // namespace
}  // namespace kd
