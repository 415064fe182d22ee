#include "client/forms/diagnostics/message_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/core/message_lines.h"
#include "client/forms/diagnostics/tests/diagnostics_rig.h"
#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "platform/paint/tests/gui_application.h"

namespace kd {
namespace {

using testing::DiagnosticsRig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingMessageView;
using Base = MessagePages::Base;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MessagePagesTest : public GuiTest {
 protected:
  explicit MessagePagesTest(const std::string& test = "")
      : rig_(3, test), pages_(view_, {&rig_.Settings(), rig_.Root().DataFolder(), &rig_.GetClock()}) {
    pages_.FormCreate();
  }
  ~MessagePagesTest() override { MessageLines::TakeAll(); }

  void Any() {
    Event event("kdm_anything", Event::kDefaultPriority);
    pages_.ProcessEvent(event);
  }
  void Report(std::vector<std::pair<std::string, std::string>> parameters) {
    Event event = DiagnosticsRig::MakeEvent("kdm_test_print_set_camera_register", std::move(parameters));
    pages_.ProcessEvent(event);
  }
  void Write(int camera, int reg, int value) {
    Report({{"cam", std::to_string(camera)},
            {"register", std::to_string(reg)},
            {"value", std::to_string(value)},
            {"operation", "w"}});
  }
  std::filesystem::path Data(const std::string& name) { return rig_.Root().DataFolder() / name; }

  DiagnosticsRig rig_;
  RecordingMessageView view_;
  MessagePages pages_;
};

TEST_F(MessagePagesTest, CreationMakesAPageACameraAndShowsTheFirst) {
  EXPECT_THAT(view_.pages, ::testing::SizeIs(3));
  EXPECT_EQ(view_.shownPage, 1);
  EXPECT_EQ(view_.cameraIndex, 0);
  EXPECT_FALSE(view_.show);
  EXPECT_EQ(rig_.Settings().Get("test", "print_set_register"), "0");
  pages_.ComboBox1Select(2);
  EXPECT_EQ(view_.shownPage, 3);
}

class MessagePagesShowTest : public MessagePagesTest {
 protected:
  MessagePagesShowTest() : MessagePagesTest("print_set_register=1.5\r\n") {}
};

TEST_F(MessagePagesShowTest, AStoredSwitchTicksShow) { EXPECT_TRUE(view_.show); }

class MessagePagesBadKeyTest : public MessagePagesTest {
 protected:
  MessagePagesBadKeyTest() : MessagePagesTest("print_set_register=on\r\n") {}
};

TEST_F(MessagePagesBadKeyTest, AHandEditedSwitchCountsAsOffAndIsWrittenBack) {
  EXPECT_FALSE(view_.show);
  EXPECT_EQ(rig_.Settings().Get("test", "print_set_register"), "0");
  EXPECT_THAT(rig_.Posted(), ElementsAre(HasSubstr("[KDMessage] [test] print_set_register: 'on'")));
}

TEST_F(MessagePagesTest, TheListTakesTheStoreAtTheNextEvent) {
  for (const char* text : {"a", "b", "c"}) MessageLines::AddMessage(text);
  EXPECT_TRUE(view_.lines.empty());
  Any();
  EXPECT_THAT(view_.lines, ElementsAre("a", "b", "c"));

  view_.lines.clear();
  for (int i = 0; i < 1030; ++i) MessageLines::AddMessage(std::to_string(i));
  Any();
  ASSERT_EQ(view_.lines.size(), 1025u);
  EXPECT_EQ(view_.lines[1023], "1023");
  EXPECT_EQ(view_.lines[1024], "6 messages dropped");

  view_.lines.assign(MessagePages::kMaxListLines + 1, "old");
  MessageLines::AddMessage("new");
  Any();
  EXPECT_THAT(view_.lines, ElementsAre("new"));

  pages_.Button1Click();
  EXPECT_TRUE(view_.lines.empty());
}

TEST_F(MessagePagesTest, RegisterLinesInEachBase) {
  EXPECT_EQ(MessagePages::PrintRegister(Base::kDec, "w", 3, 255), "w:   3   255");
  EXPECT_EQ(MessagePages::PrintRegister(Base::kHex, "w", 3, 255), "w: 0x03 0x00FF");
  EXPECT_EQ(MessagePages::PrintRegister(Base::kBin, "w", 3, 255), "w: 0x03 0000000011111111");
  EXPECT_EQ(MessagePages::PrintRegister(Base::kDec, "w", 1234, 123456), "w: 1234 123456") << "never cut";
  EXPECT_EQ(MessagePages::PrintRegister(Base::kBin, "w", 255, 0x1FFFF), "w: 0xFF 1111111111111111");
}

TEST_F(MessagePagesTest, ReportsFillTheirCamerasPageAndBoundIt) {
  Write(2, 3, 255);
  EXPECT_THAT(view_.pages[2], ElementsAre("w:   3   255"));
  for (int i = 0; i <= MessagePages::kMaxPageLines; ++i) Write(1, 1, i);
  Write(1, 9, 9);
  EXPECT_THAT(view_.pages[1], ElementsAre("w:   9     9"));
  EXPECT_EQ(pages_.Entries(1), 1u);

  Write(2, 4, 4);
  pages_.Button3Click();  // camera index 0: page 1
  EXPECT_TRUE(view_.pages[1].empty());
  view_.base = Base::kHex;
  pages_.ComboBox2Select();
  EXPECT_THAT(view_.pages[1], ElementsAre("w: 0x09 0x0009"));
  EXPECT_THAT(view_.pages[2], ElementsAre("w: 0x03 0x00FF", "w: 0x04 0x0004"));
}

TEST_F(MessagePagesTest, BadReportsAreRefusedOrIgnored) {
  Write(0, 1, 1);
  Write(4, 1, 1);
  Report({{"cam", "1"}, {"register", "1"}, {"value", "1"}});
  Report({{"cam", "1"}, {"register", "1"}, {"value", "x"}, {"operation", "w"}});
  Report({{"cam", "1"}, {"register", "1"}, {"value", "-1"}, {"operation", "w"}});
  for (const auto& [camera, lines] : view_.pages) EXPECT_TRUE(lines.empty()) << camera;
  EXPECT_EQ(pages_.Entries(1), 0u);
  EXPECT_THAT(rig_.Posted(), ElementsAre(HasSubstr("kdm_test_print_set_camera_register: key: \"operation\" not found"),
                                         HasSubstr("kdm_test_print_set_camera_register: \"value\": 'x'"),
                                         HasSubstr("kdm_test_print_set_camera_register: \"value\": -1 is below 0")));
}

TEST_F(MessagePagesTest, ShowStoresTheSwitchAndTellsTheLoaders) {
  view_.show = false;
  pages_.CheckBox1Click();
  EXPECT_EQ(rig_.Settings().Get("test", "print_set_register"), "0");
  EXPECT_THAT(rig_.Posted(), ElementsAre("kdm_print_registers value=0"));
}

TEST_F(MessagePagesTest, SaveAllWritesEachPageWithLinesIntoTheDataFolder) {
  Write(1, 3, 255);
  Write(1, 4, 1);
  Write(3, 5, 6);
  pages_.Button2Click();
  EXPECT_EQ(ReadFile(Data("registers1.dat")), "w:   3   255\r\nw:   4     1\r\n");
  EXPECT_EQ(ReadFile(Data("registers3.dat")), "w:   5     6\r\n");
  EXPECT_FALSE(std::filesystem::exists(Data("registers2.dat")));
  EXPECT_TRUE(view_.saveAllEnabled);
  Any();
  EXPECT_THAT(view_.lines,
              ElementsAre("save registers for camera1: success", "save registers for camera2: empty, not saved",
                          "save registers for camera3: success"));

  std::filesystem::remove(Data("registers1.dat"));
  std::filesystem::create_directory(Data("registers1.dat"));
  view_.lines.clear();
  pages_.Button2Click();
  Any();
  EXPECT_THAT(view_.lines,
              ElementsAre("save registers for camera1: failed", "save registers for camera2: empty, not saved",
                          "save registers for camera3: success"));
}

TEST_F(MessagePagesTest, SaveAppendsNumberedBlocks) {
  const std::string date = "1." + DateTimeToStr(DateTime::Now(rig_.GetClock())) + "\r\n";
  pages_.Button4Click();
  EXPECT_EQ(view_.saveCaption, "success");
  EXPECT_FALSE(view_.saveEnabled);
  EXPECT_EQ(view_.timersStarted, 1);
  pages_.SaveTimer();
  EXPECT_EQ(view_.saveCaption, "Save");
  EXPECT_TRUE(view_.saveEnabled);
  EXPECT_EQ(ReadFile(Data("messages.kd.dat")), "\r\n" + date);

  view_.lines = {"first", "second"};
  pages_.Button4Click();
  EXPECT_EQ(ReadFile(Data("messages.kd.dat")), "\r\n" + date + "\r\n" + date + "2. first\r\n3. second\r\n");

  std::filesystem::remove(Data("messages.kd.dat"));
  std::filesystem::create_directory(Data("messages.kd.dat"));
  pages_.Button4Click();
  EXPECT_EQ(view_.saveCaption, "error");
}

}  // namespace
}  // namespace kd
