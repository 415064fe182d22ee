/*
 * Runs the whole client in the test process with enabled=0 in its [httpserver] section, works the
 * general settings window by mouse and keyboard, and asks the servers over loopback sockets what
 * came of it. The same login is sent three times: with no account, with the account just typed in,
 * and after its removal, so the steps depend on their order. The process's current folder is moved
 * to the client's application folder for the run and put back afterwards.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/ui/tests/box_closer.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/forms/t_form_miscellaneous_setting.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "client/server/tests/test_certificate.h"
#include "client/server/tests/test_client.h"
#include "foundation/sanitizers.h"
#include "testing/free_port.h"

namespace kd::testing {
namespace {

using Control = GeneralSettingsPages::Control;

constexpr char kKeyPassword[] = "k3y-pass";

// The first answer line to a login on the port.
std::string LoginAnswer(std::uint16_t port) {
  // Each call opens a connection of its own, so the answer shows what the server knows at that
  // moment.
  TestClient client(port);
  client.Send("TCP ?mode=state&login=admin&pwd=pw1\r\n");
  return client.ReadLine().value_or("<nothing>");
}

void Click(QWidget& widget) { QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.rect().center()); }

void ClickNode(TFormMiscellaneousSetting& window, int node) {
  QTreeWidget& menu = window.Menu();
  // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
  // tree itself.
  QTest::mouseClick(menu.viewport(), Qt::LeftButton, {}, menu.visualItemRect(menu.topLevelItem(node)).center());
}

TEST(GeneralSettingsEndToEndTest, RemoteViewingAndAccountsMadeInTheWindowReachTheServers) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  const std::uint16_t http = FreeLoopbackPort();
  const std::uint16_t https = FreeLoopbackPort();
  InProcessClient client({{"430", 430}}, "[httpserver]\r\nenabled=0\r\nhttp_port=" + std::to_string(http) +
                                             "\r\nssl_port=" + std::to_string(https) + "\r\nssl_pwd=" + kKeyPassword +
                                             "\r\n");
  // The client's application folder is its current one; the secure server finds "cert" there.
  const std::filesystem::path folder = std::filesystem::current_path();
  // The client object has to exist before this step: its constructor puts the pictures under the
  // old current folder, from where they are copied below.
  std::filesystem::current_path(client.Root().AppFolder());
  // The camera tree's pictures come along into the new application folder.
  std::filesystem::copy(folder / "images", client.Root().AppFolder() / "images",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  // The password must be the one written as ssl_pwd in the ini above.
  WriteTestCertificates(client.Root().AppFolder() / "cert", kKeyPassword);
  client.Run([&](GImgFrmWindow& console) {
    BoxCloser boxes;
    console.Item("Common1")->trigger();
    ASSERT_NE(FormMiscellaneousSetting, nullptr);
    TFormMiscellaneousSetting& window = *FormMiscellaneousSetting;
    ASSERT_TRUE(PumpUntil([&] { return window.isVisible(); }));
    window.Pages().SetPausesForTesting(1, 1);

    ClickNode(window, 1);
    Click(window.ControlWidget(Control::kCheckBox1));
    Click(window.ControlWidget(Control::kButtonApply));
    ASSERT_TRUE(PumpUntil([&] { return window.Memo1().toPlainText().endsWith("OK"); }, std::chrono::seconds(20)))
        << window.Memo1().toPlainText().toStdString();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(LoginAnswer(http), "TCP ?mode=auth&regime=4") << "no account yet";
    TestClient secure(https, TestClient::Options{});
    EXPECT_TRUE(secure.Send("x")) << "the secure server listens too";

    ClickNode(window, 0);
    auto* names = qobject_cast<QComboBox*>(&window.ControlWidget(Control::kBoxNames));
    QTest::keyClicks(names->lineEdit(), "admin");
    QTest::keyClicks(qobject_cast<QLineEdit*>(&window.ControlWidget(Control::kEdit2)), "pw1");
    QTest::keyClicks(qobject_cast<QLineEdit*>(&window.ControlWidget(Control::kEdit3)), "pw1");
    Click(window.ControlWidget(Control::kBitBtn1));
    ASSERT_TRUE(PumpUntil([&] { return window.Memo1().toPlainText() == "Ok."; }));
    EXPECT_EQ(LoginAnswer(http), "TCP ?mode=auth&regime=3");

    Click(window.ControlWidget(Control::kBitBtn3));
    ASSERT_TRUE(PumpUntil([&] { return window.Memo1().toPlainText() == "Ok."; }));
    // The step before ended with the same "Ok.", so the emptied name list is the sign that this
    // click took effect.
    ASSERT_TRUE(PumpUntil([&] { return names->count() == 0; }));
    EXPECT_EQ(LoginAnswer(http), "TCP ?mode=auth&regime=4");
    window.hide();
  });
  // An ASSERT that fails in the body leaves only the lambda, so this line still runs and later
  // tests in the process find their old folder.
  std::filesystem::current_path(folder);
}

}  // namespace
}  // namespace kd::testing
