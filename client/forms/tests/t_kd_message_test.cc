/*
 * Walks the message window through one long session: messages, register pages per camera, number
 * base, saving and clearing. The steps build on each other, so their order matters: the switch to
 * hex decides what the register files contain, and the page chosen last is the one that gets
 * cleared. Messages pass through the static MessageLines store, while register lines arrive as
 * events.
 */
#include "client/forms/t_kd_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <fstream>
#include <sstream>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/core/message_lines.h"
#include "client/forms/diagnostics/tests/diagnostics_rig.h"

namespace kd {
namespace {

using testing::DiagnosticsRig;
using ::testing::ElementsAre;

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps "\r\n" as it is in the file, so the line ends can be compared too.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TKDMessageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  TKDMessageTest()
      : form_(nullptr, MessagePages::Services{&rig_.Settings(), rig_.Root().DataFolder(), &rig_.GetClock()}) {}
  // The message store outlives the form, so it is emptied here; otherwise lines of one test would
  // show up in the next.
  ~TKDMessageTest() override { MessageLines::TakeAll(); }

  // Feeds the form one register write, as "w", directly and without the queue.
  void Write(int camera, int reg, int value) {
    Event event = DiagnosticsRig::MakeEvent("kdm_test_print_set_camera_register", {{"cam", std::to_string(camera)},
                                                                                   {"register", std::to_string(reg)},
                                                                                   {"value", std::to_string(value)},
                                                                                   {"operation", "w"}});
    form_.ProcessEvent(event);
  }
  std::vector<QString> Items() {
    std::vector<QString> items;
    for (int i = 0; i < form_.List().count(); ++i) items.push_back(form_.List().item(i)->text());
    return items;
  }

  // Must precede form_, which is built with pointers to the rig's settings and clock.
  DiagnosticsRig rig_{2};
  TKDMessage form_;
};

TEST_F(TKDMessageTest, ShowsTheStoreTheRegisterPagesAndSavesThem) {
  EXPECT_EQ(KDMessage, &form_);
  EXPECT_TRUE(form_.isHidden());
  EXPECT_EQ(form_.windowTitle(), "Messages");
  EXPECT_EQ(form_.size(), QSize(636, 417));
  EXPECT_EQ(form_.CameraBox().count(), 2);
  EXPECT_EQ(form_.BaseBox().currentText(), "Dec");

  MessageLines::AddMessage("processors: 4");
  Write(1, 3, 255);
  Write(2, 4, 1);
  EXPECT_THAT(Items(), ElementsAre("processors: 4"));
  // Register lines go to their camera's page and not to the message list; in decimal the numbers
  // are padded with blanks.
  EXPECT_EQ(form_.Page(1).toPlainText(), "w:   3   255");
  EXPECT_TRUE(form_.Page(1).isVisibleTo(&form_));
  EXPECT_FALSE(form_.Page(2).isVisibleTo(&form_));
  form_.CameraBox().setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt sends just for a user's choice, so the test
  // emits it by hand.
  emit form_.CameraBox().activated(1);
  EXPECT_TRUE(form_.Page(2).isVisibleTo(&form_));
  form_.BaseBox().setCurrentIndex(1);
  emit form_.BaseBox().activated(1);
  // A change of base rewrites lines already on the page: 3 becomes 0x03 and 255 becomes 0x00FF.
  EXPECT_EQ(form_.Page(1).toPlainText(), "w: 0x03 0x00FF");

  // The click lands 4 pixels from the left edge, on the tick box itself, as the middle of a wide
  // check box may lie outside its clickable part.
  QTest::mouseClick(&form_.ShowBox(), Qt::LeftButton, {}, QPoint(4, form_.ShowBox().height() / 2));
  EXPECT_EQ(rig_.Settings().Get("test", "print_set_register"), "1");
  EXPECT_THAT(rig_.Posted(), ElementsAre("kdm_print_registers value=1"));

  form_.ShowForm();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  EXPECT_TRUE(testing::KeepArtefact(form_.grab().toImage(), "message_window.png"));

  // Both pages are saved, although page 2 alone is visible, each to a file with its camera's
  // number.
  QTest::mouseClick(&form_.SaveAllButton(), Qt::LeftButton);
  EXPECT_EQ(ReadFile(rig_.Root().DataFolder() / "registers1.dat"), "w: 0x03 0x00FF\r\n");
  EXPECT_EQ(ReadFile(rig_.Root().DataFolder() / "registers2.dat"), "w: 0x04 0x0001\r\n");

  QTest::mouseClick(&form_.SaveButton(), Qt::LeftButton);
  EXPECT_EQ(form_.SaveButton().text(), "success");
  EXPECT_FALSE(form_.SaveButton().isEnabled());
  // The button shows the result and stays disabled for a while, then turns back by itself; the
  // wait allows ten seconds for that.
  QTRY_COMPARE_WITH_TIMEOUT(form_.SaveButton().text(), QString("Save"), 10000);
  EXPECT_TRUE(form_.SaveButton().isEnabled());
  const std::string saved = ReadFile(rig_.Root().DataFolder() / "messages.kd.dat");
  EXPECT_NE(saved.find("2. processors: 4\r\n"), std::string::npos) << saved;

  QTest::mouseClick(&form_.ClearListButton(), Qt::LeftButton);
  EXPECT_EQ(form_.List().count(), 0);
  // Clears the page of the chosen camera, 2, and leaves page 1 alone.
  QTest::mouseClick(&form_.ClearPageButton(), Qt::LeftButton);
  EXPECT_TRUE(form_.Page(2).toPlainText().isEmpty());
  EXPECT_EQ(form_.Page(1).toPlainText(), "w: 0x03 0x00FF");
}

}  // namespace
}  // namespace kd
