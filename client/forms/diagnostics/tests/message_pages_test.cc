/*
 * Drives MessagePages through its event and button handlers against a recording view, and checks
 * the lines shown, the files written, the settings stored and the events posted. Register reports
 * travel as events into a page for each camera, while general messages wait in the MessageLines
 * store until the next event moves them to the list. The last two tests change the modes, links
 * and owners of real files and folders to see which saves are refused.
 */
#include "client/forms/diagnostics/message_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/message_lines.h"
#include "client/forms/diagnostics/tests/diagnostics_rig.h"
#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::DiagnosticsRig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingMessageView;
using Base = MessagePages::Base;

// Binary mode keeps "\r\n" as written, so line ends can be compared; a file that can't be opened
// reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MessagePagesTest : public GuiTest {
 protected:
  // The [test] lines must be passed in here, because FormCreate reads the settings before a
  // derived fixture's constructor body or the test itself runs.
  explicit MessagePagesTest(const std::string& test = "")
      : rig_(3, test),
        pages_(view_, {&rig_.Settings(), rig_.Root().DataFolder(), &rig_.GetClock(), rig_.Root().Root().Folder(),
                       &rig_.Root().Log()}) {
    pages_.FormCreate();
  }
  // Saves and drops leave lines in the process-wide store; emptying it keeps them out of the next
  // test.
  ~MessagePagesTest() override { MessageLines::TakeAll(); }

  // Sends an event that carries no report, just to make the page collect the waiting message
  // lines.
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

  // pages_ comes last because it is built over view_ and over pointers into rig_.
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
  // The combo box index counts from 0 and pages from 1, so index 2 shows page 3.
  pages_.ComboBox1Select(2);
  EXPECT_EQ(view_.shownPage, 3);
}

class MessagePagesShowTest : public MessagePagesTest {
 protected:
  // A fractional value shows that the switch is read as a number, with a nonzero one counting as
  // on.
  MessagePagesShowTest() : MessagePagesTest("print_set_register=1.5\r\n") {}
};

TEST_F(MessagePagesShowTest, AStoredSwitchTicksShow) { EXPECT_TRUE(view_.show); }

class MessagePagesBadKeyTest : public MessagePagesTest {
 protected:
  MessagePagesBadKeyTest() : MessagePagesTest("print_set_register=on\r\n") {}
};

// "on" is not a number: the page falls back to 0, stores that in place of the bad text and posts
// one line naming the key and the value.
TEST_F(MessagePagesBadKeyTest, AHandEditedSwitchCountsAsOffAndIsWrittenBack) {
  EXPECT_FALSE(view_.show);
  EXPECT_EQ(rig_.Settings().Get("test", "print_set_register"), "0");
  EXPECT_THAT(rig_.Posted(), ElementsAre(HasSubstr("[KDMessage] [test] print_set_register: 'on'")));
}

TEST_F(MessagePagesTest, TheListTakesTheStoreAtTheNextEvent) {
  for (const char* text : {"a", "b", "c"}) MessageLines::AddMessage(text);
  // Adding to the store does not touch the view; the lines appear only once an event is processed.
  EXPECT_TRUE(view_.lines.empty());
  Any();
  EXPECT_THAT(view_.lines, ElementsAre("a", "b", "c"));

  view_.lines.clear();
  // The store keeps the first 1024 lines, 0 to 1023, and counts the rest: 1030 - 1024 = 6,
  // reported in one extra line, hence 1025.
  for (int i = 0; i < 1030; ++i) MessageLines::AddMessage(std::to_string(i));
  Any();
  ASSERT_EQ(view_.lines.size(), 1025u);
  EXPECT_EQ(view_.lines[1023], "1023");
  EXPECT_EQ(view_.lines[1024], "6 messages dropped");

  // One line over the limit makes the page empty the list before it adds the new line, so none of
  // the old ones remain.
  view_.lines.assign(MessagePages::kMaxListLines + 1, "old");
  MessageLines::AddMessage("new");
  Any();
  EXPECT_THAT(view_.lines, ElementsAre("new"));

  pages_.Button1Click();
  EXPECT_TRUE(view_.lines.empty());
}

// Decimal pads the register to 3 places and the value to 5, hex uses 2 and 4 digits, and binary
// shows 16 bits. Wider decimal numbers are printed whole, but binary keeps only the low 16 bits:
// 0x1FFFF has 17 ones and shows 16.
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
  // The loop runs kMaxPageLines + 1 times, which takes the page past its bound, so the next write
  // starts it afresh. The stored entries are dropped together with the shown lines, as Entries(1)
  // being 1 confirms.
  for (int i = 0; i <= MessagePages::kMaxPageLines; ++i) Write(1, 1, i);
  Write(1, 9, 9);
  EXPECT_THAT(view_.pages[1], ElementsAre("w:   9     9"));
  EXPECT_EQ(pages_.Entries(1), 1u);

  Write(2, 4, 4);
  pages_.Button3Click();  // camera index 0: page 1
  EXPECT_TRUE(view_.pages[1].empty());
  view_.base = Base::kHex;
  // Changing the base prints the pages again from the stored entries. Button3Click cleared only
  // what was shown, so the line of register 9 comes back on page 1, now in hex.
  pages_.ComboBox2Select();
  EXPECT_THAT(view_.pages[1], ElementsAre("w: 0x09 0x0009"));
  EXPECT_THAT(view_.pages[2], ElementsAre("w: 0x03 0x00FF", "w: 0x04 0x0004"));
}

// With three cameras, 0 and 4 lie just outside the range and are ignored without a message. A
// missing operation, a value that is no number and a negative value each post one line and store
// nothing.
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
  // The setting was "0" before the click as well, so this event is what proves that the handler
  // ran.
  EXPECT_THAT(rig_.Posted(), ElementsAre("kdm_print_registers value=0"));
}

TEST_F(MessagePagesTest, SaveAllWritesEachPageWithLinesIntoTheDataFolder) {
  Write(1, 3, 255);
  Write(1, 4, 1);
  Write(3, 5, 6);
  pages_.Button2Click();
  EXPECT_EQ(ReadFile(Data("registers1.dat")), "w:   3   255\r\nw:   4     1\r\n");
  EXPECT_EQ(ReadFile(Data("registers3.dat")), "w:   5     6\r\n");
  // A camera without lines gets a message but no file, and it does not stop the cameras after it.
  EXPECT_FALSE(std::filesystem::exists(Data("registers2.dat")));
  EXPECT_TRUE(view_.saveAllEnabled);
  // Results of the save go through the message store, so an event is needed before the list shows
  // them.
  Any();
  EXPECT_THAT(view_.lines,
              ElementsAre("save registers for camera1: success", "save registers for camera2: empty, not saved",
                          "save registers for camera3: success"));

  std::filesystem::remove(Data("registers1.dat"));
  // A directory under the file's name makes the save of camera 1 fail, while camera 3 is still
  // written.
  std::filesystem::create_directory(Data("registers1.dat"));
  view_.lines.clear();
  pages_.Button2Click();
  Any();
  EXPECT_THAT(view_.lines,
              ElementsAre("save registers for camera1: failed", "save registers for camera2: empty, not saved",
                          "save registers for camera3: success"));
}

TEST_F(MessagePagesTest, SaveAppendsNumberedBlocks) {
  // Each block opens with a blank line and the date as number 1, so messages count from 2. One
  // date string serves both blocks because the rig's clock stands still between the saves.
  const std::string date = "1." + DateTimeToStr(DateTime::Now(rig_.GetClock())) + "\r\n";
  pages_.Button4Click();
  EXPECT_EQ(view_.saveCaption, "success");
  EXPECT_FALSE(view_.saveEnabled);
  EXPECT_EQ(view_.timersStarted, 1);
  // Stands in for the timer's tick, which brings back the button's caption and enables it again.
  pages_.SaveTimer();
  EXPECT_EQ(view_.saveCaption, "Save");
  EXPECT_TRUE(view_.saveEnabled);
  EXPECT_EQ(ReadFile(Data("messages.kd.dat")), "\r\n" + date);

  view_.lines = {"first", "second"};
  // The second save appends: the first block stays in front, and the numbering starts over at 1.
  pages_.Button4Click();
  EXPECT_EQ(ReadFile(Data("messages.kd.dat")), "\r\n" + date + "\r\n" + date + "2. first\r\n3. second\r\n");

  std::filesystem::remove(Data("messages.kd.dat"));
  // A directory can't be opened for appending, which brings up the error caption.
  std::filesystem::create_directory(Data("messages.kd.dat"));
  pages_.Button4Click();
  EXPECT_EQ(view_.saveCaption, "error");
}

// Names planted in the data folder, in a root shared with its group (02770: other accounts may write there)
// and in a root of this account's alone (0700). "Save" appends in place: a link to a root-only file, a link to
// nothing, a second link and a FIFO are refused where others may write (the file keeps its bytes and mode,
// nothing is made where the link leads, one log line names the file); where the folder is this account's alone
// a link or a second link is the user's own and written through, a FIFO refused still. "Save All" replaces its file
// by a rename and never writes through whatever is in its place.
TEST_F(MessagePagesTest, APlantedNameInTheDataFolderLeadsNowhereWhereOthersMayWrite) {
  const std::filesystem::path root = rig_.Root().Root().Folder();
  const std::filesystem::path data = rig_.Root().DataFolder();
  const std::filesystem::path secret = rig_.Root().Folder() / "secret";
  const std::filesystem::path missing = rig_.Root().Folder() / "secret.missing";
  const struct {
    const char* name;
    Planted planted;
    mode_t root;
    const char* why;  // empty: followed
  } cases[] = {
      {"a link, shared", Planted::kLink, 02770, "symbolic link"},
      {"a link to nothing, shared", Planted::kDanglingLink, 02770, "symbolic link"},
      {"a second link, shared", Planted::kHardLink, 02770, "more than one link"},
      {"a FIFO, shared", Planted::kFifo, 02770, "not a regular file"},
      {"a link, own", Planted::kLink, 0700, ""},
      {"a link to nothing, own", Planted::kDanglingLink, 0700, ""},
      {"a second link, own", Planted::kHardLink, 0700, ""},
      {"a FIFO, own", Planted::kFifo, 0700, "not a regular file"},
  };
  const auto mode_of = [](const std::filesystem::path& file) {
    struct stat info {};
    // A failed stat gives 0, which can't equal the expected 0600, so a vanished file fails the
    // check too.
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  };
  // Camera 1 needs a line, since Save All skips empty pages and would leave registers1.dat
  // untouched.
  Write(1, 3, 255);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode is set on every folder from the root down to the data folder, so that the whole
    // path is either shared or private in a case.
    for (const std::filesystem::path& folder : {root, root / "ProgramData", data}) {
      ASSERT_EQ(::chmod(folder.c_str(), c.root), 0);
    }
    // An earlier case may have created this file through the dangling link, or appended to the
    // secret, so both are put back before each case.
    std::filesystem::remove(missing);
    std::filesystem::remove(Data("messages.kd.dat"));
    std::filesystem::remove(Data("registers1.dat"));
    WriteBytes(secret, "root only");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    PlantName(Data("messages.kd.dat"), c.planted, secret);
    PlantName(Data("registers1.dat"), c.planted, secret);
    // Remembers the length of the log so that only text added by this case is examined.
    const std::size_t lines_before = rig_.Root().LogText().size();

    pages_.Button4Click();
    pages_.Button2Click();

    const std::string logged = rig_.Root().LogText().substr(lines_before);
    EXPECT_EQ(ReadFile(Data("registers1.dat")), "w:   3   255\r\n");
    // symlink_status does not follow links, so this shows that the planted name itself was
    // replaced by a regular file.
    EXPECT_EQ(std::filesystem::symlink_status(Data("registers1.dat")).type(), std::filesystem::file_type::regular);
    EXPECT_EQ(mode_of(secret), 0600u) << std::oct << mode_of(secret);
    if (std::string_view(c.why).empty()) {
      EXPECT_EQ(view_.saveCaption, "success");
      // A link or second link reaches the secret, while the dangling link makes its missing
      // target, so the saved block is looked for in a different file.
      const std::filesystem::path target = LeadsToTheTarget(c.planted) ? secret : missing;
      EXPECT_THAT(ReadFile(target), HasSubstr("1." + DateTimeToStr(DateTime::Now(rig_.GetClock()))));
      EXPECT_EQ(logged.find("is refused"), std::string::npos) << logged;
      continue;
    }
    EXPECT_EQ(view_.saveCaption, "error");
    EXPECT_EQ(ReadFile(secret), "root only");
    // Opening a dangling link for appending would create its target; a refusal must come before
    // that happens.
    EXPECT_FALSE(std::filesystem::exists(missing)) << "made where a refused link leads";
    EXPECT_THAT(logged, HasSubstr("[KDMessage] the file " + Data("messages.kd.dat").string() + " is refused: "));
    EXPECT_THAT(logged, HasSubstr(c.why));
  }
}

// A data folder of another account below the root is neither appended to nor written into: "Save" and
// "Save All" fail, each file named in one log line with the refused folder and its owner.
TEST_F(MessagePagesTest, ARefusedDataFolderIsNeverWrittenInto) {
  const passwd* nobody = ::getpwnam("nobody");
  // Only root can give a folder to another account, so the test is skipped for other users or
  // where "nobody" does not exist.
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "another account's folder needs root and \"nobody\"";
  Write(1, 3, 255);
  const std::filesystem::path data = rig_.Root().DataFolder();
  // Root could write here whatever the mode bits say, so a failed save shows that the page's file
  // code checks the owner itself.
  ASSERT_EQ(::chown(data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0770), 0);
  const std::size_t lines_before = rig_.Root().LogText().size();
  pages_.Button4Click();
  pages_.Button2Click();
  // Moves the result of Save All from the store to the list, where the failure line is checked.
  Any();
  EXPECT_EQ(view_.saveCaption, "error");
  EXPECT_THAT(view_.lines, ::testing::Contains("save registers for camera1: failed"));
  EXPECT_FALSE(std::filesystem::exists(Data("messages.kd.dat")));
  EXPECT_FALSE(std::filesystem::exists(Data("registers1.dat")));
  const std::string logged = rig_.Root().LogText().substr(lines_before);
  // The folder is named relative to the root and its owner by number, so the expected text is
  // built from the uid looked up above.
  const std::string folder = "its folder ProgramData/Video Application of uid " + std::to_string(nobody->pw_uid);
  EXPECT_THAT(logged, HasSubstr("the file " + Data("messages.kd.dat").string() + " is refused: " + folder));
  EXPECT_THAT(logged, HasSubstr("the file " + Data("registers1.dat").string() + " is refused: " + folder));
}

}  // namespace
}  // namespace kd
