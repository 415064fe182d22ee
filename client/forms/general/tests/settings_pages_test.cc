// The "Save to", "Remote Viewing" and "Advanced" pages over real settings, servers and registry store.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "client/core/kd_statistic.h"
#include "client/core/snd_message.h"
#include "client/core/window_helpers.h"
#include "client/forms/general/general_settings_pages.h"
#include "client/forms/general/tests/pages_fixture.h"
#include "client/server/server.h"
#include "foundation/mailbox_services.h"
#include "foundation/registry.h"
#include "foundation/unique_number.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Control = GeneralSettingsPages::Control;
using MessageKind = GeneralSettingsPages::MessageKind;

// ---- Save to ------------------------------------------------------------------------------------------------

// Cameras 1 on D,E, 2 on F and 3 on Z (absent at start).
constexpr char kThreeCameras[] =
    "[common]\r\ncameras=3\r\n[camera1]\r\ndisk=D,E\r\n[camera2]\r\ndisk=F\r\n[camera3]\r\ndisk=Z\r\n";

// Each test starts on node 2 with D and E taken by camera 1 and F by camera 2, which leaves C as
// the fixed drive that no camera uses.
class SaveToTest : public PagesFixture {
 protected:
  void SetUp() override {
    Make(kThreeCameras);
    Select(2);
  }
  // Chooses the camera (0 for "All"), types the drives and applies.
  void Apply(int camera, const std::u16string& drives) {
    view_.index[Control::kComboBox1] = camera;
    view_.text[Control::kComboBox2] = drives;
    // Cleared here so that the size of warnings counts the boxes of this Apply alone.
    dialogs_.warnings.clear();
    pages_->ButtonApplyClick();
  }
  std::string Disk(int camera) { return settings_->GetCameraProperty(camera, cmDISK); }
};

// R is removable, N remote and T a RAM drive, so they join the list only when the box is ticked. X
// is a CD-ROM and Z has no folder, so both stay out either way.
TEST_F(SaveToTest, ShowAllDrivesOffersEveryKindButCdRomAndStoresAtTheClick) {
  EXPECT_EQ(pages_->OfferedDrives(), (std::vector<char>{'C', 'D', 'E', 'F'}));
  EXPECT_EQ(view_.items[Control::kComboBox2], (std::vector<std::u16string>{u"C", u"D", u"E", u"F"}));
  view_.checked[Control::kTntCheckBox6] = true;
  // The text names no drive, so it cannot come from the new list. It is still there afterwards
  // only if the click preserves what was typed.
  view_.text[Control::kComboBox2] = u"typed";
  pages_->TntCheckBox6Click();
  EXPECT_EQ(pages_->OfferedDrives(), (std::vector<char>{'C', 'D', 'E', 'F', 'N', 'R', 'T'}));
  EXPECT_EQ(view_.text[Control::kComboBox2], u"typed") << "the typed text comes back";
  // No Apply or Ok has been clicked here, so the value can come only from the click on the box
  // itself.
  EXPECT_EQ(settings_->GetCommon(cpSHOW_ALL_DRIVES), "1") << "before any Ok";
  EXPECT_NE(Ini().find("show_all_drives=1\r\n"), std::string::npos) << "in the file at once";
}

TEST_F(SaveToTest, DrivesOfACameraFollowTheOverlapRule) {
  struct Case {
    std::u16string drives;
    std::u16string line;
    std::string disk;
    std::size_t boxes;
  };
  // Camera 1 records on D,E. Sharing only D with it is refused, and so is the same pair in the
  // other order. The identical list is accepted: "d:, e:\" loses its colons, backslash and blank,
  // turns into upper case and is stored as D,E.
  const Case cases[] = {
      {u"D,F", u"Disk range is intersection with camera 1", "F", 1},
      {u"e,d", u"Disk range is intersection with camera 1", "F", 1},
      {u"d:, e:\\", u"OK", "D,E", 1},
  };
  for (const Case& c : cases) {
    Apply(2, c.drives);
    EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{c.line}) << ToUtf8(c.drives);
    // A refused list leaves camera 2 on F, so the next case starts from the same state as the one
    // before it.
    EXPECT_EQ(Disk(2), c.disk) << ToUtf8(c.drives);
    EXPECT_EQ(dialogs_.warnings.size(), c.boxes) << ToUtf8(c.drives);
  }
  // Apply clears the boxes each time, so this is the box of the last case: the restart notice for
  // an accepted change, not a refusal.
  EXPECT_EQ(dialogs_.warnings[0].first, u"Change will take effect when program restarts.");
}

// R has a folder throughout. While only fixed drives are offered it counts as not present, and the
// same text is accepted once all drives are shown.
TEST_F(SaveToTest, PresenceFollowsShowAllDrives) {
  Apply(2, u"r");
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"Disk \"R:\\\" is not present. "});
  EXPECT_EQ(Disk(2), "F");
  view_.checked[Control::kTntCheckBox6] = true;
  pages_->TntCheckBox6Click();
  Apply(2, u"r");
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"OK"});
  EXPECT_EQ(Disk(2), "R");
}

TEST_F(SaveToTest, UnchangedDrivesWriteNothingAndANewOneWarnsEachTime) {
  // F is what camera 2 started with, so there is no change to announce and no box appears.
  Apply(2, u"F");
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"OK"});
  EXPECT_TRUE(dialogs_.warnings.empty());
  // The second round types the C that is already stored and still gets a box, because the
  // comparison is with F, the drive camera 2 has used since the start, and not with the stored
  // value.
  for (int i = 0; i < 2; ++i) {
    Apply(2, u"C");
    EXPECT_EQ(dialogs_.warnings.size(), 1u) << "compared with the drives in use since start-up, " << i;
    EXPECT_EQ(Disk(2), "C");
  }
}

TEST_F(SaveToTest, AllWritesEveryCameraThatDiffersWithOneBox) {
  // Camera 3 now holds D already, which leaves cameras 1 (D,E) and 2 (F) to change. Two cameras
  // change, but the box is shown once. Giving all three the same list also leaves no partial
  // overlap to refuse.
  settings_->SetCameraProperty(3, cmDISK, "D");
  Apply(0, u"d");
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"OK"});
  EXPECT_EQ(dialogs_.warnings.size(), 1u);
  for (int camera : {1, 2, 3}) EXPECT_EQ(Disk(camera), "D") << camera;
}

TEST_F(SaveToTest, EmptyDrivesStoreOnlyThePhotoFolderChosenThroughTheDialog) {
  const std::string before = settings_->GetCommon(cpPHOTO_FOLDER);
  // An empty answer stands for a cancelled dialog.
  dialogs_.folder.reset();
  pages_->DirectoryEdit1Click();
  EXPECT_EQ(dialogs_.starts, std::vector<std::string>{before});
  // Blanks alone count as no drives: the Apply raises no complaint about them, and camera 2 keeps
  // its F.
  Apply(2, u"  ");
  EXPECT_EQ(settings_->GetCommon(cpPHOTO_FOLDER), before) << "cancelled: unchanged";
  dialogs_.folder = (root_.Folder() / "photos").string();
  pages_->DirectoryEdit1Click();
  EXPECT_EQ(view_.text[Control::kDirectoryEdit1], ToWideChar(*dialogs_.folder));
  Apply(2, u"");
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"OK"});
  // A new photo folder is in force without a restart, so unlike new drives it brings no box.
  EXPECT_TRUE(dialogs_.warnings.empty());
  EXPECT_EQ(settings_->GetCommon(cpPHOTO_FOLDER), *dialogs_.folder);
  EXPECT_EQ(Disk(2), "F");
}

// A named drive whose folder is gone at the start is kept, to be recorded on once it is there.
TEST_F(SaveToTest, ACameraWhoseStartUpDriveIsAbsentTakesANewOne) {
  // The list keeps Z although its folder does not exist, so the change to C below is a change from
  // Z and brings the restart box.
  EXPECT_EQ(settings_->GetArchiveDisks(3), std::vector<char>{'Z'});
  Apply(3, u"C");
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"OK"});
  EXPECT_EQ(dialogs_.warnings.size(), 1u);
  EXPECT_EQ(Disk(3), "C");
}

TEST_F(SaveToTest, ChoosingACameraShowsItsDrivesInUpperCase) {
  // Written straight into the settings in lower case, because drives applied through the page are
  // stored in upper case and would not show the conversion.
  settings_->SetCameraProperty(1, cmDISK, "d,e");
  view_.index[Control::kComboBox1] = 1;
  pages_->ComboBox1Select();
  EXPECT_EQ(view_.text[Control::kComboBox2], u"D,E");
  // Index 0 is "All", which has no single camera's drives to show. With "All" in front, the index
  // of every other entry equals its camera number.
  view_.index[Control::kComboBox1] = 0;
  pages_->ComboBox1Select();
  EXPECT_EQ(view_.text[Control::kComboBox2], u"D,E") << "All leaves the text";
  EXPECT_EQ(view_.items[Control::kComboBox1], (std::vector<std::u16string>{u"All", u"1", u"2", u"3"}));
}

// ---- What each field refuses ---------------------------------------------------------------------------------

// Each field refuses what its setting cannot mean, with the page's line, before the page stores anything: the
// settings and their file are as they were, the other fields' changes included.
class FieldsTest : public PagesFixture {
 protected:
  // No page is selected here, because each case of the table selects its own.
  void SetUp() override { Make(kThreeCameras); }
  // The path takes the way through the dialog, so the page receives it as it would a folder the
  // user picked.
  void ChooseFolder(const std::string& folder) {
    dialogs_.folder = folder;
    pages_->DirectoryEdit1Click();
  }
};

// Each row selects a page, fills its controls, clicks Apply and compares the settings and the file
// with what they were just before the click. A row that is refused must leave both unchanged,
// including the valid changes that its fill made to other fields.
TEST_F(FieldsTest, EachFieldRefusesWhatItsSettingCannotMeanBeforeAnythingIsStored) {
  struct Case {
    const char* label;
    int node;
    std::function<void()> fill;
    std::u16string line;  // "OK": accepted
    std::string saved;    // accepted: a line the file then holds
  };
  // Clears two unrelated boxes as well. If the page stored them before it checked the timeout, the
  // comparison after a refusal would show it.
  const auto timeout = [this](const char16_t* text) {
    return [this, text] {
      view_.checked[Control::kCheckBoxShowMotion] = false;
      view_.checked[Control::kTntCheckBox4] = false;
      view_.text[Control::kEditTimeout] = text;
    };
  };
  // Enters a valid new drive for camera 2 next to the folder under test, so a refused folder also
  // has to hold back the drive.
  const auto folder = [this](std::string path) {
    return [this, path] {
      view_.index[Control::kComboBox1] = 2;
      view_.text[Control::kComboBox2] = u"C";
      ChooseFolder(path);
    };
  };
  // The reverse of the folder rows: a valid new photo folder accompanies the drives under test.
  // Index 0 applies the drives to all cameras.
  const auto drives = [this](std::u16string text) {
    return [this, text] {
      ChooseFolder((root_.Folder() / "photos").string());
      view_.index[Control::kComboBox1] = 0;
      view_.text[Control::kComboBox2] = text;
    };
  };
  // The server table is empty in this fixture, so the ports are judged by their values alone. The
  // two ticked boxes are the changes that a refusal has to hold back.
  const auto ports = [this](const char16_t* http, const char16_t* ssl) {
    return [this, http, ssl] {
      view_.checked[Control::kCheckBox1] = true;
      view_.checked[Control::kTntCheckBox1] = true;
      view_.text[Control::kEdit4] = http;
      view_.text[Control::kEdit5] = ssl;
    };
  };
  const std::string base = (root_.Folder() / "p").string();
  const std::u16string timeout_line = u"Timeout must be between 1 and 60000 ms";
  const std::u16string control_line = u"Photo folder must not hold control characters.";
  const std::u16string long_line = u"Photo folder path is too long.";
  const std::u16string twice_line = u"A drive may be named only once.";
  const std::u16string port_line = u"Port must be between 1 and 65535";
  // Limits are tried on both sides: a timeout of 60000 passes and 60001 does not, a folder name of
  // 255 characters passes and 256 does not. The C1 control is the pair C2 85 in UTF-8. The
  // accepted Cyrillic name contains bytes such as 84 and 82 too, so the check has to go by
  // characters, not bytes. The ESC text is split in two because "\x1bb" would take the b as
  // another hex digit. A repeated drive is found regardless of case, as in "D,E,d".
  const Case cases[] = {
      {"timeout -5", 3, timeout(u"-5"), timeout_line, ""},
      {"timeout 0", 3, timeout(u"0"), timeout_line, ""},
      {"timeout 60001", 3, timeout(u"60001"), timeout_line, ""},
      {"timeout 1", 3, timeout(u"1"), u"OK", "timeout=1\r\n"},
      {"timeout 60000", 3, timeout(u"60000"), u"OK", "timeout=60000\r\n"},
      {"folder with ESC", 2,
       folder(base + "\x1b"
                     "b"),
       control_line, ""},
      {"folder with a tab", 2, folder(base + "\tb"), control_line, ""},
      {"folder with DEL", 2, folder(base + "\x7f"), control_line, ""},
      {"folder with a C1 control", 2, folder(base + "\xC2\x85"), control_line, ""},
      {"folder of 70,000 characters", 2, folder(base + "/" + std::string(70000, 'p')), long_line, ""},
      {"folder past the path length", 2, folder("/" + std::string(4200, 'p').replace(200, 1, "/")), long_line, ""},
      {"folder name past its length", 2, folder(base + "/" + std::string(256, 'p')), long_line, ""},
      {"folder name at its length", 2, folder(base + "/" + std::string(255, 'p')), u"OK",
       "photo_folder=" + base + "/" + std::string(255, 'p') + "\r\n"},
      {"folder in another script", 2, folder(base + "/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE"), u"OK",
       "photo_folder=" + base + "/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE\r\n"},
      {"a box full of D", 2, drives(std::u16string(50000, u'D')), twice_line, ""},
      {"a drive twice", 2, drives(u"D,E,d"), twice_line, ""},
      {"a drive that does not exist", 2, drives(u"Q"), u"Disk \"Q:\\\" is not present. ", ""},
      {"two drives", 2, drives(u"d, e"), u"OK", "disk=D,E\r\n"},
      {"HTTP port 0", 1, ports(u"0", u"4253"), port_line, ""},
      {"HTTP port -1", 1, ports(u"-1", u"4253"), port_line, ""},
      {"HTTP port 65536", 1, ports(u"65536", u"4253"), port_line, ""},
      {"SSL port 0", 1, ports(u"4250", u"0"), port_line, ""},
      {"SSL port 65536", 1, ports(u"4250", u"65536"), port_line, ""},
      {"the same port twice", 1, ports(u"4250", u"4250"), u"Ports must be different.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Select(c.node);
    // Has to come after Select, since showing a page loads its controls from the settings and
    // would overwrite the values filled in.
    c.fill();
    // Taken after the fill and right before the click, so a difference can come only from the
    // Apply. It is taken anew for each row because accepted rows change the settings that later
    // rows start from.
    const Setup2::Sections stored = settings_->GetAll();
    const std::string file = Ini();
    dialogs_.warnings.clear();
    pages_->ButtonApplyClick();
    // An ASSERT, because the check of the first line's kind below needs that line to exist.
    ASSERT_EQ(view_.Lines(), std::vector<std::u16string>{c.line});
    if (c.line != u"OK") {
      EXPECT_EQ(view_.lines[0].second, MessageKind::kError);
      EXPECT_EQ(dialogs_.warnings.size(), 1u);
      EXPECT_EQ(settings_->GetAll(), stored) << "stored before the refusal";
      EXPECT_EQ(Ini(), file);
    } else {
      // The expected text ends with the line break, so "timeout=1" is not found inside a longer
      // number such as 1000.
      EXPECT_NE(Ini().find(c.saved), std::string::npos) << "not in the file at once";
    }
  }
}

// ---- Remote Viewing -----------------------------------------------------------------------------------------

bool Accepts(int port) {
  // Makes a real TCP connection to the loopback address and drops it without sending anything. The
  // answer is true only if something listens on the port. If no socket could be made, the connect
  // fails as well and the answer is false.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Runs real servers. They hold pointers to members of this class, which are destroyed before the
// base class and its servers_, so the table has to be emptied in TearDown rather than left to the
// destructors.
class RemoteViewingTest : public PagesFixture {
 protected:
  // The servers go while the mailbox services they use are still there.
  void TearDown() override { servers_.TakeAll(); }

  // Both servers on 127.0.0.1 at free ports, stopped; the HTTPS one with the certificate files unless
  // `certificates` is false.
  void MakeServers(bool https = true) {
    // Has to come first: settings_ is null until Make has run, and each server is given its
    // pointer below.
    Make();
    // No certificate is put into this folder here. The test of a server that cannot start relies
    // on the HTTPS server failing with a message that names it.
    fs::create_directories(root_.AppFolder() / "cert");
    // Mode 0 is the HTTP server and mode 1 the HTTPS one. Without HTTPS the second slot stays
    // empty and ports_[1] stays 0.
    for (int mode = 0; mode < (https ? 2 : 1); ++mode) {
      ServerServices services;
      services.setup = settings_.get();
      services.statistic = &statistic_;
      services.users = &users_;
      services.messages = &messages_;
      services.app_folder = root_.AppFolder();
      auto server = std::make_unique<Server>(mode, services);
      server->ListenOnForTesting("127.0.0.1", FreeLoopbackPort());
      // Read back from the server, so that a test can type exactly the port in use and have it
      // count as unchanged.
      ports_[mode] = server->GetPort();
      servers_.Insert(mode, ToOwnedPart<ServerControl>(std::move(server)));
    }
    // The page is shown only after the servers are in the table, because showing it decides which
    // port fields are enabled.
    view_.node = 1;
    pages_->menuClick();
  }
  void Apply(const std::u16string& http, const std::u16string& ssl, bool allow) {
    view_.text[Control::kEdit4] = http;
    view_.text[Control::kEdit5] = ssl;
    view_.checked[Control::kCheckBox1] = allow;
    dialogs_.warnings.clear();
    pages_->ButtonApplyClick();
  }
  std::u16string Port(int mode) { return ToWideChar(std::to_string(ports_[mode])); }
  bool Active(int mode) {
    // Stays false if the slot holds no server and the function is not called.
    bool active = false;
    servers_.WithServer(mode, [&](ServerControl& server) { active = server.IsActive(); });
    return active;
  }

  KDStatistic statistic_{4};
  SettableClock clock_;
  UniqueNumber numbering_{1};
  MailboxRegistry mailboxes_;
  SndMessage messages_;
  // Declared after the numbering, registry, messages and clock it is built from, so it is also
  // destroyed before them.
  ScopedMailboxServices mailbox_{MailboxServices{numbering_, mailboxes_, messages_, MailboxTiming{&clock_}}};
  int ports_[2] = {0, 0};
};

TEST_F(RemoteViewingTest, AllowStartsBothServersWithPortsUnchanged) {
  // With an account present, the notice about refused remote clients does not appear and OK is the
  // only line.
  AddAccount("admin", "a", 1);
  MakeServers(false);
  EXPECT_FALSE(view_.Enabled(Control::kEdit5)) << "no HTTPS server";
  // Port(0) is the port the server already has, so this Apply starts it without a notice about
  // restarting.
  Apply(Port(0), u"4253", true);
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"OK"});
  EXPECT_TRUE(Active(0));
  // IsActive is the server's own word; the connection shows that it really listens.
  EXPECT_TRUE(Accepts(ports_[0]));
  EXPECT_EQ(settings_->GetServer(spENABLED), "1");
  EXPECT_EQ(settings_->GetServer(spSSL_PORT), "4253") << "a missing server's port is never stored";
  // Clearing the box works at once as well: the server stops and the setting goes back to 0.
  Apply(Port(0), u"4253", false);
  EXPECT_FALSE(Active(0));
  EXPECT_EQ(settings_->GetServer(spENABLED), "0");
}

TEST_F(RemoteViewingTest, ANewPortIsStoredForTheNextStartWithTheNotice) {
  AddAccount("admin", "a", 1);
  MakeServers(false);
  Apply(Port(0), u"4253", true);
  // A different free port, so the page sees a change while the server is running.
  const int other = FreeLoopbackPort();
  Apply(ToWideChar(std::to_string(other)), u"4253", true);
  // The notice does not refuse anything: the port is stored and OK follows it.
  EXPECT_EQ(view_.Lines(),
            (std::vector<std::u16string>{u"Port will not be changed until program is restarted.", u"OK"}));
  EXPECT_EQ(view_.lines[0].second, MessageKind::kNotice);
  EXPECT_EQ(dialogs_.warnings.size(), 1u);
  EXPECT_EQ(settings_->GetServer(spHTTP_PORT), std::to_string(other));
  // The running server is not moved. The stored port matters only at the next start.
  EXPECT_TRUE(Accepts(ports_[0])) << "still on its old port";
}

TEST_F(RemoteViewingTest, RefusedPortsStoreNothing) {
  MakeServers(false);
  struct Case {
    std::u16string http;
    std::u16string ssl;
    std::u16string line;
  };
  // The rows cover equal ports, a value below the range, one above it and a text that is no
  // number, which the message quotes. No account exists here, yet the refusal is the only line, so
  // the ports are checked before the notice about accounts.
  const Case cases[] = {
      {u"4250", u"4250", u"Ports must be different."},
      {u"0", u"4253", u"Port must be between 1 and 65535"},
      {u"4250", u"65536", u"Port must be between 1 and 65535"},
      {u"12a", u"4253", u"'12a' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    // Ticked in every case, so that a page storing its flags before checking the ports would be
    // noticed by the setting below.
    view_.checked[Control::kTntCheckBox1] = true;
    Apply(c.http, c.ssl, true);
    EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{c.line}) << ToUtf8(c.http);
    EXPECT_EQ(settings_->GetServer(spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE), "0");
    EXPECT_EQ(settings_->GetServer(spENABLED), "0");
    EXPECT_FALSE(Active(0));
  }
}

// Both ports new: one notice line and one box for the Apply, not one of each per port.
TEST_F(RemoteViewingTest, TwoNewPortsGiveOneNotice) {
  AddAccount("admin", "a", 1);
  MakeServers(true);
  const int http = FreeLoopbackPort();
  const int ssl = FreeLoopbackPort();
  // Allow is off, so no server is started and the lines show only what the two new ports cause.
  Apply(ToWideChar(std::to_string(http)), ToWideChar(std::to_string(ssl)), false);
  EXPECT_EQ(view_.Lines(),
            (std::vector<std::u16string>{u"Port will not be changed until program is restarted.", u"OK"}));
  ASSERT_EQ(dialogs_.warnings.size(), 1u);
  EXPECT_EQ(dialogs_.warnings[0].first, u"Port will not be changed until program is restarted.");
  EXPECT_EQ(settings_->GetServer(spHTTP_PORT), std::to_string(http));
  EXPECT_EQ(settings_->GetServer(spSSL_PORT), std::to_string(ssl));
}

// What a page applied is in Kaleidan.ini at once: a process killed right after the Apply, with no chance to
// save on its way out, leaves the file holding every change.
TEST_F(RemoteViewingTest, AppliedChangesSurviveAKill) {
  AddAccount("admin", "a", 1);
  MakeServers(false);
  const int http = FreeLoopbackPort();
  const std::string photos = (root_.Folder() / "photos").string();
  int ready[2];
  // The child reports through this pipe when its clicks are done, so the parent does not kill it
  // too early.
  ASSERT_EQ(::pipe(ready), 0);
  // The child works on its own copy of the memory, so the parent can learn about the changes only
  // from the file on disk.
  const pid_t child = StartChildProcess([&] {
    ::close(ready[0]);
    // Three pages are applied one after the other, the last with Ok instead of Apply, so both
    // buttons have to write the file.
    Apply(ToWideChar(std::to_string(http)), u"4253", true);
    Select(2);
    dialogs_.folder = photos;
    pages_->DirectoryEdit1Click();
    view_.index[Control::kComboBox1] = 1;
    view_.text[Control::kComboBox2] = u"E";
    pages_->ButtonApplyClick();
    Select(3);
    view_.text[Control::kEditTimeout] = u"2500";
    pages_->ButtonOkClick();
    // Runs the steps that Ok put off before the child reports that it has finished.
    view_.RunLater();
    const char done = Active(0) ? '1' : '0';
    if (::write(ready[1], &done, 1) != 1) return 2;
    // Waits to be killed. Returning would let the child end in an orderly way, and a save on the
    // way out could hide a missing one.
    for (;;) ::pause();
  });
  ::close(ready[1]);
  // Waits at most 30 seconds. The parent has closed its own writing end, so if the child ends
  // early the read returns 0 bytes and applied stays false instead of the test hanging.
  pollfd wait{ready[0], POLLIN, 0};
  char done = 0;
  const bool applied = ::poll(&wait, 1, 30000) == 1 && ::read(ready[0], &done, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  // The status for death by signal, 128 + 9 = 137. It shows that the child was still waiting when
  // the signal came and had not left with 2.
  EXPECT_EQ(WaitForChildProcess(child), 128 + SIGKILL);
  ASSERT_TRUE(applied) << "the child never finished its applies";
  EXPECT_EQ(done, '1') << "the server did not start";
  const std::string ini = Ini();
  for (const std::string& line : {std::string("enabled=1\r\n"), "http_port=" + std::to_string(http) + "\r\n",
                                  "photo_folder=" + photos + "\r\n", std::string("timeout=2500\r\n")}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
  }
  // The search for the disk starts at the camera's section, so a disk line further up in the file
  // cannot satisfy it.
  const std::size_t camera = ini.find("[camera1]\r\n");
  ASSERT_NE(camera, std::string::npos);
  EXPECT_NE(ini.find("disk=E\r\n", camera), std::string::npos) << ini;
}

TEST_F(RemoteViewingTest, AServerThatCannotStartIsAnErrorAndEnabledIsNotStored) {
  AddAccount("admin", "a", 1);
  MakeServers(true);
  const int other = FreeLoopbackPort();
  // The HTTP port is new and the HTTPS port is unchanged, so the one notice belongs to HTTP and
  // the error after it to starting the servers.
  Apply(ToWideChar(std::to_string(other)), Port(1), true);
  const std::vector<std::u16string> lines = view_.Lines();
  // The error takes the place of OK: the notice is the first line and the failed start the second,
  // with nothing after it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], u"Port will not be changed until program is restarted.");
  EXPECT_NE(lines[1].find(u"cert"), std::u16string::npos) << ToUtf8(lines[1]);
  EXPECT_EQ(view_.lines[1].second, MessageKind::kError);
  EXPECT_EQ(settings_->GetServer(spENABLED), "0");
  // A failure does not undo earlier steps. The port was stored before the start was tried, while
  // enabled is stored only after the start succeeds.
  EXPECT_EQ(settings_->GetServer(spHTTP_PORT), std::to_string(other)) << "earlier port changes kept";
}

// The missing account is worth a notice but not a refusal: OK still follows, and no box interrupts
// the user.
TEST_F(RemoteViewingTest, AllowWithoutAccountsSaysRemoteClientsAreRefused) {
  MakeServers(false);
  Apply(Port(0), u"4253", true);
  EXPECT_EQ(view_.Lines(),
            (std::vector<std::u16string>{u"Remote clients are refused while no user account exists.", u"OK"}));
  EXPECT_TRUE(dialogs_.warnings.empty());
}

// ---- Advanced -----------------------------------------------------------------------------------------------

class AdvancedTest : public PagesFixture {
 protected:
  void Show(const std::string& ini = "[common]\r\ncameras=4\r\n") {
    Make(ini);
    Select(3);
    // Drops whatever was posted while the page was built and shown, so a test sees only the events
    // of its own clicks.
    TakeEvents();
  }
  std::vector<std::string> Names(const std::vector<Event>& events) {
    std::vector<std::string> names;
    for (const Event& e : events) names.push_back(e.GetName());
    return names;
  }
  // Without a number the key is created but holds no Startup value. Together with not calling this
  // at all, that gives the three states the page tells apart: no key, a key without the value, and
  // a key with it.
  void MakeProgramKey(std::optional<int> startup) {
    root_.Root().Registry().OpenKey(RegistryRoot::kLocalMachine, StartupKey(), true);
    if (startup) root_.Root().Registry().WriteInteger(RegistryRoot::kLocalMachine, StartupKey(), "Startup", *startup);
  }
  std::optional<std::int32_t> Startup() {
    return root_.Root().Registry().ReadInteger(RegistryRoot::kLocalMachine, StartupKey(), "Startup");
  }
};

TEST_F(AdvancedTest, SensorWindowPostsOnePropertyEventPerCameraOnce) {
  Show();
  // The box and the setting are opposites: the box is ticked at first, and clearing it stores "1".
  EXPECT_TRUE(view_.checked[Control::kTntCheckBox5]);
  view_.checked[Control::kTntCheckBox5] = false;
  pages_->ButtonApplyClick();
  EXPECT_EQ(settings_->GetCommon(cpWRITE_SENSOR_GEOMETRY), "1");
  const std::vector<Event> events = TakeEvents();
  // One event for each of the four cameras in the ini, numbered from 1 and in camera order. The
  // ASSERT protects the indexing below.
  ASSERT_EQ(events.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].GetName(), "kdm_set_camera_property");
    EXPECT_EQ(events[i].Get("cam"), std::to_string(i + 1));
    EXPECT_EQ(events[i].Get("property"), "27");
    EXPECT_EQ(events[i].Get("value"), "1");
    EXPECT_EQ(events[i].GetPriority(), 5);
  }
  // Nothing changed since the last click, so nothing is posted: events follow changes, not clicks.
  pages_->ButtonApplyClick();
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(AdvancedTest, FlagsPostTheirEventsInOrder) {
  Show();
  // Each box is turned to its opposite, so every flag counts as changed whatever its default is.
  // Five flags change but four events are expected; the warning on disconnect is checked through
  // its setting alone.
  for (Control c : {Control::kTntCheckBox4, Control::kTntCheckBox2, Control::kTntCheckBox3, Control::kCheckBox2,
                    Control::kTntCheckBox7}) {
    view_.checked[c] = !view_.checked[c];
  }
  pages_->ButtonApplyClick();
  EXPECT_EQ(Names(TakeEvents()), (std::vector<std::string>{"kdm_static_arp_updated", "kdm_use_double_packets_updated",
                                                           "kdm_use_realtime_updated", "kdm_show_mode_updated"}));
  EXPECT_EQ(settings_->GetCommon(cpWARNING_ON_DISCONNECT), "0");
  EXPECT_EQ(settings_->GetCommon(cpSTATIC_ARP), "0");
}

TEST_F(AdvancedTest, TimeoutIsStoredWhenChangedAndEmptyLeavesIt) {
  Show();
  view_.text[Control::kEditTimeout] = u"2000";
  pages_->ButtonApplyClick();
  EXPECT_EQ(settings_->GetCommon(cpTIMEOUT), "2000");
  EXPECT_EQ(Names(TakeEvents()), std::vector<std::string>{"kdm_timeout_updated"});
  // An empty field is neither an error nor a zero. The stored 2000 stays and no event goes out.
  view_.text[Control::kEditTimeout] = u"";
  pages_->ButtonApplyClick();
  EXPECT_EQ(settings_->GetCommon(cpTIMEOUT), "2000");
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(AdvancedTest, AnUnavailableSwitchLeavesTheDirectDrawKeysAndStillWritesStartup) {
  // Has to exist before Show, because the page reads the Startup value while it is being shown.
  MakeProgramKey(0);
  Show("[common]\r\ncameras=1\r\nddraw=1\r\nddraw_init_width=1280\r\nddraw_init_height=1024\r\n");
  // The ini says ddraw=1, but the switch is unavailable by default in this fixture, so the box is
  // shown cleared and disabled.
  EXPECT_FALSE(view_.checked[Control::kCheckBoxDdraw]);
  EXPECT_FALSE(view_.Enabled(Control::kCheckBoxDdraw));
  EXPECT_FALSE(view_.Enabled(Control::kComboBoxDirectXSize));
  EXPECT_EQ(view_.index[Control::kComboBoxDirectXSize], -1);
  // The size from the ini appears as text only, with no item of the list chosen.
  EXPECT_EQ(view_.text[Control::kComboBoxDirectXSize], u"1280x1024");
  view_.checked[Control::kCheckBoxAutoStartup] = true;
  pages_->ButtonOkClick();
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"OK"});
  // DirectDraw is not touched at all, yet the step for the automatic start after it is still
  // carried out.
  EXPECT_TRUE(ddraw_.calls.empty());
  EXPECT_EQ(Startup(), 1);
  // Saves everything once more, so the three keys are shown to survive a full write although the
  // box was cleared.
  settings_->Save();
  const std::string ini = Ini();
  for (const char* kept : {"ddraw=1\r\n", "ddraw_init_width=1280\r\n", "ddraw_init_height=1024\r\n"}) {
    EXPECT_NE(ini.find(kept), std::string::npos) << kept;
  }
}

TEST_F(AdvancedTest, AnAvailableSwitchStoresTheSizeAndReportsWhenItDoesNotInitialise) {
  // Set before the page is shown, since availability decides how the box and the size list appear.
  // initialises stays false, so switching on has no effect yet.
  ddraw_.available = true;
  MakeProgramKey(0);
  Show();
  EXPECT_TRUE(view_.checked[Control::kCheckBoxDdraw]);
  EXPECT_EQ(view_.index[Control::kComboBoxDirectXSize], 2);
  // Item 3 is the size whose width is 1920, as the stored setting shows below.
  view_.index[Control::kComboBoxDirectXSize] = 3;
  view_.checked[Control::kCheckBoxAutoStartup] = true;
  view_.text[Control::kEditTimeout] = u"3000";
  pages_->ButtonApplyClick();
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"DDRAW not created."});
  EXPECT_EQ(settings_->GetCommon(cpDDRAW_INIT_WIDTH), "1920");
  EXPECT_EQ(settings_->GetCommon(cpTIMEOUT), "3000") << "the steps before are stored";
  // The automatic start comes after DirectDraw in the order of steps, so the failure keeps it from
  // being written.
  EXPECT_EQ(Startup(), 0) << "untouched";
  // The same click now gets past DirectDraw and reaches the automatic start. The two calls
  // recorded below show that switching on was tried again although the box had not changed since
  // the failure.
  ddraw_.initialises = true;
  pages_->ButtonApplyClick();
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"OK"});
  EXPECT_EQ(Startup(), 1);
  EXPECT_EQ(ddraw_.calls, (std::vector<bool>{true, true}));
  view_.checked[Control::kCheckBoxDdraw] = false;
  pages_->ButtonApplyClick();
  EXPECT_EQ(ddraw_.calls.back(), false);
  EXPECT_EQ(settings_->GetCommon(cpDDRAW), "0");
}

TEST_F(AdvancedTest, AutoStartFollowsTheProgramKey) {
  // At this point the program key does not exist at all.
  Show();
  view_.checked[Control::kCheckBoxAutoStartup] = true;
  pages_->ButtonApplyClick();
  EXPECT_FALSE(root_.Root().Registry().KeyExists(RegistryRoot::kLocalMachine, StartupKey())) << "never created";
  MakeProgramKey(std::nullopt);
  Select(3);
  // The key exists now but has no value, and the box is disabled. Apply still writes 1 into the
  // key.
  EXPECT_FALSE(view_.Enabled(Control::kCheckBoxAutoStartup)) << "no value";
  pages_->ButtonApplyClick();
  EXPECT_EQ(Startup(), 1);
  // Cleared by hand, so the tick found after the page is shown again can come only from the
  // registry.
  view_.checked[Control::kCheckBoxAutoStartup] = false;
  Select(3);
  EXPECT_TRUE(view_.checked[Control::kCheckBoxAutoStartup]) << "read back";
  EXPECT_TRUE(view_.Enabled(Control::kCheckBoxAutoStartup));
}

TEST_F(AdvancedTest, AFailedStartupWriteIsOneErrorAndNoOk) {
  // Root ignores the folder's permissions, so the write fails only for another user, and only root
  // can change to one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  MakeProgramKey(0);
  Show();
  const fs::path folder = root_.Root().Registry().File().parent_path();
  // The change of user cannot be taken back, so it happens in a child, and the parent keeps its
  // rights.
  const pid_t child = ::fork();
  if (child == 0) {
    // The store stays readable for the user the child drops to, but its folder is read-only, so the
    // store cannot be replaced.
    for (fs::path up = folder;; up = up.parent_path()) {
      // The new user needs to read and pass through each folder from the store's own up to the
      // temporary root, or it could not reach the store at all.
      fs::permissions(up, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
      if (up == root_.Folder() || up == up.root_path()) break;
    }
    fs::permissions(folder, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    for (const char* suffix : {"", ".lock"}) {
      // The lock file needs to be readable as well as the store, so that the attempt fails at
      // replacing the store and not earlier.
      fs::permissions(root_.Root().Registry().File().string() + suffix, fs::perms::others_read, fs::perm_options::add);
    }
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Status 3 keeps a failed switch apart from a failed check, which gives 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    view_.checked[Control::kCheckBoxAutoStartup] = true;
    pages_->ButtonApplyClick();
    const std::vector<std::u16string> lines = view_.Lines();
    // Checked by hand and passed on as an exit status, since a failed EXPECT in the child would
    // not reach the parent's test result. One error line, one box and a disabled check box are
    // expected.
    const bool ok = lines == std::vector<std::u16string>{u"error"} && dialogs_.warnings.size() == 1 &&
                    !view_.Enabled(Control::kCheckBoxAutoStartup);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Read by the parent from the store itself: the failed write left the old value in place.
  EXPECT_EQ(Startup(), 0);
}

TEST_F(AdvancedTest, OneProcessorDisablesRealTime) {
  Make();
  // A copy of the real values, so only the processor count differs from this machine.
  SystemInfo one = settings_->GetSystemInfo();
  one.processor_count = 1;
  settings_->SetSystemInfoForTesting(one);
  // The count is looked at when the page is shown, so each change needs another Select to have an
  // effect.
  Select(3);
  EXPECT_FALSE(view_.Enabled(Control::kCheckBox2));
  one.processor_count = 2;
  settings_->SetSystemInfoForTesting(one);
  Select(3);
  EXPECT_TRUE(view_.Enabled(Control::kCheckBox2));
}

TEST_F(AdvancedTest, ChoosingALanguageStoresAndPostsAtOnce) {
  Show();
  // The position in the list equals the number of the language, so English is found at its own
  // enum value.
  EXPECT_EQ(view_.index[Control::kBoxLang], static_cast<int>(Language::lgENGLISH));
  // No Apply follows. Position 12 in the fixture's names is the Cyrillic entry, and the same
  // number is stored as the language.
  pages_->BoxLangSelect(12);
  EXPECT_EQ(settings_->GetMenu(mpLANGUAGE), "12");
  EXPECT_NE(Ini().find("language=12\r\n"), std::string::npos) << "in the file at once";
  EXPECT_EQ(Names(TakeEvents()), std::vector<std::string>{"kdm_lang_updated"});
}

TEST_F(AdvancedTest, AMalformedValueIsReportedAndThePageStaysHidden) {
  // The value fails while the page is being loaded, before a button is clicked, and the message
  // quotes the text that could not be read.
  Show("[common]\r\ncameras=1\r\ntimeout=abc\r\n");
  const std::vector<std::u16string> lines = view_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"abc"), std::u16string::npos) << ToUtf8(lines[0]);
  // Looking up an entry that is missing gives false, so this holds whether the panel was hidden or
  // not mentioned at all.
  EXPECT_FALSE(view_.panels[GeneralSettingsPages::Page::kAdvanced]);
}

}  // namespace
}  // namespace kd
