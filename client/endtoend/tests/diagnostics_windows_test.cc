// The developer diagnostics windows on the real client, opened as a developer would: Ctrl+Break, the
// developer password, the tile menu's "Statistic" and Space. The statistics follow what camsim serves, the
// message window carries the dispatcher's lines and a camera's register page the writes of its
// re-initialisation as camsim received them, and camera 1's save-to-flash command reaches the camera.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "camsim/tests/emulator_fixture.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/forms/t_kd_message.h"
#include "client/forms/t_m_form.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::InProcessClient;
using testing::LogInAsDeveloper;
using testing::PumpUntil;
using Write = std::pair<int, int>;  // register, value

void Key(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const QString text = key >= 0x20 && key < 0x7F ? QString(QChar(key)) : QString();
  QTest::sendKeyEvent(QTest::Press, target, key, text, modifiers);
  QTest::sendKeyEvent(QTest::Release, target, key, text, modifiers);
}

// The register writes ("reg_set": register, value high byte, low byte) camera k got.
std::vector<Write> CameraWrites(InProcessClient& client, int k) {
  std::vector<Write> writes;
  for (const camsim::TranscriptEntry& entry : client.Cameras().GetTranscript().EntriesOf(camsim::TestAddress(k))) {
    if (entry.kind == "WRQ" && entry.file == "reg_set" && entry.payload.size() == 3)
      writes.emplace_back(entry.payload[0], entry.payload[1] << 8 | entry.payload[2]);
  }
  return writes;
}

// The page's decimal lines "w: RRR VVVVV".
std::vector<Write> PageWrites(QPlainTextEdit& page) {
  std::vector<Write> writes;
  for (const QString& line : page.toPlainText().split('\n', Qt::SkipEmptyParts)) {
    unsigned reg = 0;
    unsigned value = 0;
    if (std::sscanf(line.toStdString().c_str(), "w: %u %u", &reg, &value) == 2)
      writes.emplace_back(static_cast<int>(reg), static_cast<int>(value));
  }
  return writes;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The rate after " / " in a statistics cell; -1 without one.
double CellRate(const QTableWidgetItem* item) {
  if (item == nullptr) return -1;
  const QString text = item->text();
  const int slash = text.indexOf(" / ");
  bool ok = false;
  const double rate = slash < 0 ? -1 : text.mid(slash + 3).toDouble(&ok);
  return ok ? rate : -1;
}

TEST(DiagnosticsWindowsTest, StatisticsMessagesRegisterPagesAndCameraCommands) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  InProcessClient client({{"420/50412", 4}, {"420", 4}});
  client.Run([&](GImgFrmWindow& window) {
    ASSERT_NE(MForm, nullptr);
    ASSERT_NE(KDMessage, nullptr);
    ASSERT_TRUE(LogInAsDeveloper(window)) << client.ClientLog();

    // "Developer" > "Info" > "Statistic", then Space: the statistics at the top left, the messages below.
    window.Item("statistic1")->trigger();
    EXPECT_TRUE(MForm->isVisible());
    window.Video().setFocus();
    Key(&window.Video(), Qt::Key_Space);
    EXPECT_EQ(MForm->frameGeometry().topLeft(), QPoint(0, 0));
    ASSERT_TRUE(KDMessage->isVisible());
    EXPECT_EQ(KDMessage->frameGeometry().top(), MForm->FormBounds().bottom);
    const auto listed = [&](const QString& start) {
      for (int i = 0; i < KDMessage->List().count(); ++i) {
        if (KDMessage->List().item(i)->text().startsWith(start)) return true;
      }
      return false;
    };
    EXPECT_TRUE(PumpUntil([&] { return listed("processors: ") && listed("file: \""); }));

    // Each camera's "received" rate against what camsim served between two refreshes of the row.
    for (int k : {1, 2}) {
      QTableWidgetItem* cell = MForm->List().item(k - 1, 1);
      QString last = cell->text();
      std::optional<std::chrono::system_clock::time_point> last_change;
      double shown = -1;
      double served = 0;
      const bool near = PumpUntil([&] {
        if (cell->text() == last) return false;
        const auto now = std::chrono::system_clock::now();
        const auto since = last_change;
        last = cell->text();
        last_change = now;
        if (!since) return false;
        shown = CellRate(cell);
        served = client.ServedPerSecond(k, *since, now);
        return served > 0 && std::abs(shown - served) <= 0.1 * served;
      });
      EXPECT_TRUE(near) << "camera " << k << ": shown " << shown << " per second, served " << served;
    }

    // Camera 1 runs 50412: its commands are usable once it is accessible; "Save To Flash" reaches it.
    auto* commands = MForm->findChild<QGroupBox*>("GroupBox6");
    ASSERT_TRUE(PumpUntil([&] { return commands->isEnabled(); }));
    auto* label = MForm->findChild<QLabel*>("Label28");
    QTest::mouseClick(MForm->findChild<QPushButton*>("Button14"), Qt::LeftButton);
    EXPECT_EQ(label->text(), "processing");
    ASSERT_TRUE(PumpUntil([&] { return label->text() != "processing"; }));
    EXPECT_EQ(label->text(), "success");
    camsim::EmulatedCamera* camera = client.Cameras().Find(camsim::TestAddress(1));
    EXPECT_EQ(camera->With([](camsim::CameraState& s) { return s.FlashSaves(); }), 1);

    // "show", then a power cycle: camera 1's page gets the writes of its re-initialisation, in camsim's order.
    QCheckBox& show = KDMessage->ShowBox();
    QTest::mouseClick(&show, Qt::LeftButton, {}, QPoint(4, show.height() / 2));
    ASSERT_TRUE(show.isChecked());
    ASSERT_TRUE(PumpUntil([&] { return client.Events().Seen("kdm_print_registers").size() == 1; }));
    QTest::qWait(1000);  // the loaders take the switch on their next turn
    const std::size_t written_before = CameraWrites(client, 1).size();
    const std::size_t shown_before = PageWrites(KDMessage->Page(1)).size();
    camera->PowerCycle();
    std::vector<Write> expected;
    std::vector<Write> shown_writes;
    const bool same = PumpUntil([&] {
      const std::vector<Write> all = CameraWrites(client, 1);
      const std::vector<Write> page = PageWrites(KDMessage->Page(1));
      expected.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(written_before, all.size())), all.end());
      shown_writes.assign(page.begin() + static_cast<std::ptrdiff_t>(std::min(shown_before, page.size())), page.end());
      return expected.size() >= 5 && shown_writes == expected;
    });
    EXPECT_TRUE(same) << expected.size() << " writes at the camera, " << shown_writes.size() << " on the page";

    QTest::mouseClick(&KDMessage->SaveAllButton(), Qt::LeftButton);
    const std::string dump = ReadFile(client.Root().DataFolder() / "registers1.dat");
    EXPECT_EQ(dump, (KDMessage->Page(1).toPlainText().replace('\n', "\r\n") + "\r\n").toStdString());
    EXPECT_TRUE(testing::KeepArtefact(MForm->grab().toImage(), "developer_window_live.png"));
    EXPECT_TRUE(testing::KeepArtefact(KDMessage->grab().toImage(), "message_window_live.png"));
  });
}

}  // namespace
}  // namespace kd
