/*
 * Opens the camera dialog on the GUI thread with simulated keys and clicks, while a SetupEngine
 * does its work on a runner's thread. When OK or Cancel ends a showing, the handler notes the mode
 * and values in a list, then posts the matching change to the engine. Since two threads touch the
 * engine, the tests wait for the runner to go idle before they read its state. Repeated openings
 * under one owner give back the same dialog, so a reference from an earlier opening still serves
 * after later ones.
 */
#include "setuptool/gui/t_form_add_cam.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "localisation/tests/test_files.h"
#include "setuptool/engine_runner.h"
#include "setuptool/setup_engine.h"
#include "setuptool/tests/engine_parts.h"

namespace kd {
namespace {

// The main window's side as the set-up tool has it: an owner window, the engine on its runner's thread and
// a hand-over that posts what the dialog's OK and Cancel run there. The dialog translates through a language
// of its own, so the two threads share none.
class AddCamDialogTest : public ::testing::Test {
 protected:
  // owner_ is a widget and a fixture member, so the application object must exist before the first
  // fixture is constructed; suite set-up runs early enough for that.
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  AddCamDialogTest() : dialog_language_([this] { return parts_.folder.path(); }) {
    const std::filesystem::path lang = parts_.folder / "lang.ini";
    // FF FE is the UTF-16 little-endian byte order mark, put before the encoded text. Six captions
    // get a German text; the others are left out so that a test can see them stay English.
    WriteBytes(
        lang,
        "\xFF\xFE" +
            Utf16Le(u"[Advanced]\r\nger=Erweitert\r\n[Hide Advanced Options]\r\nger=Optionen ausblenden\r\n"
                    u"[Show Advanced Options]\r\nger=Optionen zeigen\r\n[New IP address]\r\nger=Neue IP-Adresse\r\n"
                    u"[Cancel]\r\nger=Abbrechen\r\n[IMPORTANT:]\r\nger=WICHTIG:\r\n"));
    dialog_language_.Load(lang);
    dialog_language_.SetLang(Language::lgGERMAN);
    // The engine starts here, before anything is posted to the runner. From then on its state is
    // changed by posted work and read here after a wait.
    engine_ = &parts_.Start();
    owner_.setGeometry(40, 30, 760, 540);  // on the screen, so the dialog can stand at its centre
    owner_.show();
  }
  // Posted closures capture this fixture and use engine_, so the runner's thread has to end while
  // the members are still alive.
  ~AddCamDialogTest() override { EXPECT_TRUE(runner_.Join()); }

  // As the main window hands over: the values, the mode's operation, the end of the edit.
  TFormAddCam& Open(const std::optional<DialogValues>& edit) {
    const bool add = !edit.has_value();
    // The handler runs after this function has returned, so it holds `add` by value; `edit` itself
    // is a reference that may be gone by then.
    return RunAddCameraDialog(&owner_, dialog_translator_, edit, [this, add](std::optional<DialogValues> values) {
      ends_.emplace_back(add, values);
      // The values are copied into the closure because it runs later, on the runner's thread.
      runner_.Post([this, add, values] {
        // No values means Cancel: the engine's fields stay as they were and just the edit is
        // ended.
        if (values) {
          // The values go into the engine first, because AddRemoteCamera is not passed them and
          // has to find them there.
          TakeDialogValues(*engine_, *values);
          if (add) AddRemoteCamera(*engine_, parts_.translator);
        }
        engine_->editing = false;
      });
    });
  }
  // The edit dialog of the engine's camera in `row`, with the main window's values.
  TFormAddCam& OpenEdit(int row) {
    // Selecting the row and filling in the description happen on the engine's thread. The row must
    // exist, since the first selected camera is dereferenced right after the click.
    runner_.Post([this, row] {
      engine_->ListBox1Click({row});
      engine_->editing = true;
      engine_->fields.EditDescription = engine_->selectedCameras.begin()->description;
    });
    // Without this wait the fields would be read here while the runner may still be writing them.
    EXPECT_TRUE(Idle());
    return Open(DialogValuesOf(engine_->fields));
  }
  bool Idle() {
    // qWaitFor keeps handling GUI events while it waits, for up to 30 seconds, and gives false if
    // the runner is still busy then.
    return QTest::qWaitFor([this] { return runner_.Idle(); }, 30000);
  }
  template <class T>
  T* Child(TFormAddCam& dialog, const char* name) {
    T* child = dialog.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QLineEdit* EditOf(TFormAddCam& dialog, const char* name) { return Child<QLineEdit>(dialog, name); }
  // Sends real key events, so the edit's filters and length limit apply as for a user. An empty
  // text just leaves the edit cleared.
  void Type(TFormAddCam& dialog, const char* name, const char* text) {
    QLineEdit* edit = EditOf(dialog, name);
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  // Widget names count from 1 and the lists from 0, so mac[5] goes to EditRemoteMAC6 and ip[0] to
  // EditRemoteIP1.
  void TypeCamera(TFormAddCam& dialog, const std::vector<const char*>& mac, const std::vector<const char*>& ip) {
    for (std::size_t i = 0; i < mac.size(); ++i) {
      Type(dialog, ("EditRemoteMAC" + std::to_string(i + 1)).c_str(), mac[i]);
    }
    for (std::size_t i = 0; i < ip.size(); ++i) Type(dialog, ("EditRemoteIP" + std::to_string(i + 1)).c_str(), ip[i]);
  }
  // Waits for the work the button's handler posted, so a caller may look at the engine straight
  // afterwards.
  void Press(TFormAddCam& dialog, const char* button) {
    QTest::mouseClick(Child<QPushButton>(dialog, button), Qt::LeftButton);
    ASSERT_TRUE(Idle());
  }
  // Puts in a camera as if it had been discovered, with a MAC that differs in its last byte: 1
  // gives 02-00-00-00-00-01. It has no description, which later checks rely on.
  void AddFound(int mac_byte, const char* ip) {
    runner_.Post([this, mac_byte, ip] {
      CameraInfo camera;
      camera.state = kInstalled;
      const std::uint8_t mac[6] = {2, 0, 0, 0, 0, static_cast<std::uint8_t>(mac_byte)};
      camera.mac = Ethernet(mac);
      camera.ip = IP(ip);
      engine_->presentCameras.Insert(camera);
      engine_->RebuildCameraList(true);
    });
    ASSERT_TRUE(Idle());
  }

  // The order of the members matters, as they are destroyed in reverse: the runner goes first,
  // then the owner with its child dialog, then the translator and language that dialog was given,
  // and last the parts that hold the engine's surroundings.
  EngineParts parts_;
  KdLanguage dialog_language_;
  KdLanguageTranslator dialog_translator_{dialog_language_};
  SetupEngine* engine_ = nullptr;
  QMainWindow owner_;
  std::vector<std::pair<bool, std::optional<DialogValues>>> ends_;  // the mode asked for, what OK handed over
  EngineRunner runner_{[](const std::string& text) { ADD_FAILURE() << "the engine threw: " << text; }};
};

TEST_F(AddCamDialogTest, OctetEditsKeepTheirDigitsWithTheCaretAtTheEnd) {
  TFormAddCam& dialog = Open(std::nullopt);
  for (const char* name : {"EditNewIP1", "EditNewIP2", "EditNewIP3", "EditNewIP4", "EditRemoteIP1", "EditRemoteIP2",
                           "EditRemoteIP3", "EditRemoteIP4"}) {
    SCOPED_TRACE(name);
    QLineEdit* edit = EditOf(dialog, name);
    edit->clear();
    QApplication::clipboard()->setText("1a2");
    // A paste brings the whole text at once, so the letter has to be dropped from its middle: 1a2
    // becomes 12. The caret must end up at 2, or the 9 typed next would not make 129.
    edit->paste();
    EXPECT_EQ(edit->text(), "12");
    EXPECT_EQ(edit->cursorPosition(), 2);
    QTest::keyClicks(edit, "x9");  // typed: the letter vanishes, three digits fill the edit
    EXPECT_EQ(edit->text(), "129");
    QTest::keyClicks(edit, "7");
    EXPECT_EQ(edit->text(), "129");
  }
  // The MAC edits take anything, two characters long.
  QLineEdit* mac = EditOf(dialog, "EditRemoteMAC1");
  // Three keys go in and two fit, so the 7 is lost. Letters beyond F are accepted here; such a MAC
  // is refused when the camera is added.
  QTest::keyClicks(mac, "g-7");
  EXPECT_EQ(mac->text(), "g-");
}

TEST_F(AddCamDialogTest, AFullMacByteMovesTheFocusOn) {
  TFormAddCam& dialog = Open(std::nullopt);
  // QApplication::focusWidget() gives a widget only while one of the application's windows is
  // active, so the focus checks need this and the wait below.
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  struct Row {
    const char* edit;
    const char* typed;
    Qt::Key key;  // pressed after typing; Key_unknown: none
    const char* focus;
  };
  const Row rows[] = {
      {"EditRemoteMAC3", "0", Qt::Key_unknown, "EditRemoteMAC3"},  // one character: stays
      {"EditRemoteMAC3", "0a", Qt::Key_unknown, "EditRemoteMAC4"},
      {"EditRemoteMAC1", "02", Qt::Key_unknown, "EditRemoteMAC2"},
      {"EditRemoteMAC6", "FF", Qt::Key_unknown, "EditRemoteIP1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.edit) + " " + row.typed);
    QLineEdit* edit = EditOf(dialog, row.edit);
    edit->clear();
    // Each row sets the focus anew, since a full edit in the row before has moved it on.
    edit->setFocus();
    QTest::keyClicks(edit, row.typed);
    EXPECT_EQ(QApplication::focusWidget(), EditOf(dialog, row.focus));
  }
  // In a full edit the arrows move the caret and leave the focus; End moves it on.
  for (const auto& [key, focus] :
       {std::pair{Qt::Key_Left, "EditRemoteMAC5"}, std::pair{Qt::Key_Right, "EditRemoteMAC5"},
        std::pair{Qt::Key_End, "EditRemoteMAC6"}}) {
    SCOPED_TRACE(key);
    QLineEdit* full = EditOf(dialog, "EditRemoteMAC5");
    full->setText("AB");
    full->setFocus();
    // In AB, Left takes the caret from 2 to 1, while Right and End both take it from 1 to 2. The
    // last two differ in the focus alone, so the key decides and not the caret's place.
    full->setCursorPosition(key == Qt::Key_Left ? 2 : 1);  // the arrow leaves the caret at the end or brings it
    QTest::keyClick(full, key);
    EXPECT_EQ(QApplication::focusWidget(), EditOf(dialog, focus));
  }
}

TEST_F(AddCamDialogTest, EachModeStartsInItsAddressAndKeepsItsEdits) {
  TFormAddCam& dialog = Open(std::nullopt);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.RemoteMode());
  // This asks the dialog for its own focus child, which works even when the window is not active.
  EXPECT_EQ(dialog.focusWidget(), EditOf(dialog, "EditRemoteIP1"));
  EXPECT_EQ(dialog.windowTitle(), "Erweitert");
  // Every caption from its English text; one the file lacks stays English.
  EXPECT_EQ(Child<QGroupBox>(dialog, "GroupBox4")->title(), "Neue IP-Adresse");
  EXPECT_EQ(Child<QPushButton>(dialog, "Cancel")->text(), "Abbrechen");
  EXPECT_EQ(Child<QGroupBox>(dialog, "GroupBoxRemoteMAC")->title(), "Camera MAC address");
  EXPECT_TRUE(Child<QPlainTextEdit>(dialog, "MemoAddRemote")->toPlainText().startsWith("WICHTIG:\nThis is an"));
  EXPECT_EQ(dialog.size(), QSize(721, 178));
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(dialog.isModal());
  // Centres are whole pixels, so a small rounding difference is allowed.
  EXPECT_LE((dialog.frameGeometry().center() - owner_.frameGeometry().center()).manhattanLength(), 2);
  EXPECT_EQ(Child<QWidget>(dialog, "PanelRemoteGroup")->pos(), QPoint(0, 0));
  TypeCamera(dialog, {"02", "00", "00", "00", "00", "09"}, {"10", "0", "0", "40"});
  Type(dialog, "EditDescription", "Yard");
  testing::KeepArtefact(dialog.grab().toImage(), "t_form_add_cam_add.png");
  dialog.close();
  EXPECT_FALSE(dialog.isVisible());

  // Add mode again: the edits as typed the first time.
  TFormAddCam& again = Open(std::nullopt);
  // Closing hid the dialog without destroying it, which is why the same object returns with its
  // edits filled.
  EXPECT_EQ(&again, &dialog);
  EXPECT_EQ(EditOf(dialog, "EditRemoteMAC6")->text(), "09");
  EXPECT_EQ(EditOf(dialog, "EditRemoteIP4")->text(), "40");
  EXPECT_EQ(EditOf(dialog, "EditDescription")->text(), "Yard");
  dialog.close();

  // Edit mode: the new address group shows and takes the focus; the values load into every control.
  Open(DialogValues{.newIp = "10.0.0.7",
                    .rememberAndIncrement = true,
                    .assignToAll = true,
                    .advancedOptions = true,
                    .description = "Gate",
                    .remoteMac = "02-00-00-00-00-0a",
                    .remoteIp = "10.0.0.41"});
  EXPECT_FALSE(dialog.RemoteMode());
  EXPECT_EQ(dialog.focusWidget(), EditOf(dialog, "EditNewIP1"));
  EXPECT_EQ(EditOf(dialog, "EditNewIP4")->text(), "7");
  // The MAC was passed with a small 0a and is shown in capitals.
  EXPECT_EQ(EditOf(dialog, "EditRemoteMAC6")->text(), "0A");
  EXPECT_EQ(EditOf(dialog, "EditRemoteIP4")->text(), "41");
  EXPECT_EQ(EditOf(dialog, "EditDescription")->text(), "Gate");
  EXPECT_TRUE(Child<QCheckBox>(dialog, "CheckBoxAutoIncIP")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(dialog, "CheckBoxApplyAutoInc")->isChecked());
  // isHidden() reads the widget's own flag, so the result does not depend on its parents being
  // visible.
  EXPECT_FALSE(Child<QWidget>(dialog, "PanelAdvOptions")->isHidden());
  // Loading keeps the link's text, which the showing translates.
  EXPECT_EQ(Child<QLabel>(dialog, "LabelAdvOptions")->text(), "Optionen zeigen");
  testing::KeepArtefact(dialog.grab().toImage(), "t_form_add_cam_edit.png");
}

TEST_F(AddCamDialogTest, HidingTheAdvancedOptionsUnticksBoth) {
  TFormAddCam& dialog = Open(DialogValues{.newIp = "10.0.0.7"});
  auto* link = Child<QLabel>(dialog, "LabelAdvOptions");
  auto* options = Child<QWidget>(dialog, "PanelAdvOptions");
  auto* remember = Child<QCheckBox>(dialog, "CheckBoxAutoIncIP");
  auto* all = Child<QCheckBox>(dialog, "CheckBoxApplyAutoInc");
  ASSERT_TRUE(options->isHidden());
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_FALSE(options->isHidden());
  EXPECT_EQ(link->text(), "Optionen ausblenden");
  EXPECT_FALSE(remember->isChecked());
  // Both boxes are ticked so that hiding has something to undo; the third click then shows that
  // the ticks do not come back.
  remember->setChecked(true);
  all->setChecked(true);
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_TRUE(options->isHidden());
  EXPECT_EQ(link->text(), "Optionen zeigen");
  EXPECT_FALSE(remember->isChecked());
  EXPECT_FALSE(all->isChecked());
  // Showing them again changes nothing else.
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_FALSE(remember->isChecked());
  EXPECT_FALSE(all->isChecked());
  EXPECT_EQ(EditOf(dialog, "EditNewIP1")->text(), "10");
}

TEST_F(AddCamDialogTest, HandAddedCamerasAreCheckedAndFollowTheOthers) {
  AddFound(1, "10.0.0.50");
  struct Row {
    const char* name;
    std::vector<const char*> mac;
    std::vector<const char*> ip;
    bool added;
  };
  // The rows share one engine and run in order. A refused camera leaves nothing behind, so several
  // rows can use the MAC ending in 12.
  const Row rows[] = {
      {"first", {"02", "00", "00", "00", "00", "11"}, {"10", "0", "0", "60"}, true},
      {"address above 255", {"02", "00", "00", "00", "00", "12"}, {"1", "2", "3", "999"}, false},
      {"empty octet", {"02", "00", "00", "00", "00", "12"}, {"1", "2", "", "4"}, false},
      {"MAC not hexadecimal", {"GG", "00", "00", "00", "00", "12"}, {"10", "0", "0", "61"}, false},
      {"all-zero MAC", {"00", "00", "00", "00", "00", "00"}, {"10", "0", "0", "62"}, true},
  };
  std::uint32_t seq = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = engine_->presentCameras.Size();
    // The view's statuses pile up over the rows; those past this count belong to the current row.
    const std::size_t statuses = parts_.view.Statuses().size();
    TFormAddCam& dialog = Open(std::nullopt);
    // The reused dialog still holds the last row's text, so all ten edits are typed again.
    TypeCamera(dialog, row.mac, row.ip);
    Press(dialog, "OK");
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_FALSE(ends_.empty());
    EXPECT_TRUE(ends_.back().first);
    EXPECT_EQ(engine_->presentCameras.Size(), before + (row.added ? 1 : 0));
    const std::vector<std::string> shown = parts_.view.Statuses();
    const std::vector<std::string> refusals(shown.begin() + static_cast<std::ptrdiff_t>(statuses), shown.end());
    if (row.added) {
      // front() is evaluated when the check fails, and then the list has at least one entry.
      EXPECT_TRUE(refusals.empty()) << refusals.front();
    } else {
      EXPECT_EQ(refusals, std::vector<std::string>{std::string(row.mac[0]) == "GG" ? "Ethernet address incorrect"
                                                                                   : "New IP address incorrect"});
    }
    if (row.added) {
      // After the discovered camera, in the order added.
      const CameraInfo& last = *std::prev(engine_->presentCameras.end());
      EXPECT_EQ(last.state, kInstalledManually);
      // Refused rows use up no number: the first row gets 1 and the all-zero MAC gets 2.
      EXPECT_EQ(last.manualSeq, ++seq);
      EXPECT_EQ(last.ip.ToString(), JoinEdits(std::vector<std::string>(row.ip.begin(), row.ip.end()), '.'));
      EXPECT_EQ(engine_->presentCameras.begin()->ip.ToString(), "10.0.0.50");
    }
  }
  EXPECT_EQ(seq, 2u);

  // The mistyped address stays in the main window's values; the edit dialog still opens and shows it.
  TFormAddCam& edit = OpenEdit(0);
  EXPECT_EQ(EditOf(edit, "EditRemoteIP3")->text(), "0");
  EXPECT_EQ(EditOf(edit, "EditRemoteIP4")->text(), "62");
  EXPECT_EQ(EditOf(edit, "EditNewIP4")->text(), "50");
}

TEST_F(AddCamDialogTest, EditModeHandsOverTheValuesAsTyped) {
  AddFound(1, "10.0.0.50");
  AddFound(2, "10.0.0.51");
  struct Row {
    const char* name;
    const char* third_octet;  // nullptr: as loaded
    const char* description;
    const char* new_ip;
  };
  const Row rows[] = {
      {"unchanged address", nullptr, "Gate", "10.0.0.51"},
      {"third octet emptied", "", "Gate", "10.0..51"},
      {"new address", "7", "Yard", "10.0.7.51"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TFormAddCam& dialog = OpenEdit(1);
    ASSERT_TRUE(engine_->editing);
    // nullptr leaves the loaded octet alone, whereas an empty text clears it and yields 10.0..51.
    // Each round loads the camera's own address again, so the third row starts from 10.0.0.51.
    if (row.third_octet != nullptr) Type(dialog, "EditNewIP3", row.third_octet);
    Type(dialog, "EditDescription", row.description);
    Press(dialog, "OK");
    const auto& [add, values] = ends_.back();
    ASSERT_TRUE(values.has_value());
    EXPECT_FALSE(add);
    // Edit mode passes on even an incomplete address; nothing is checked or repaired on the way to
    // the engine's fields.
    EXPECT_EQ(values->newIp, row.new_ip);
    EXPECT_EQ(values->description, row.description);
    EXPECT_EQ(engine_->fields.EditAnyIP, row.new_ip);
    EXPECT_EQ(engine_->fields.EditDescription, row.description);
    EXPECT_FALSE(engine_->editing);
  }
}

TEST_F(AddCamDialogTest, CancelHandsNothingOverAndTheCloseBoxEndsNothing) {
  AddFound(1, "10.0.0.50");
  TFormAddCam& dialog = OpenEdit(0);
  Type(dialog, "EditDescription", "Yard");
  Type(dialog, "EditNewIP4", "77");
  Press(dialog, "Cancel");
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_FALSE(ends_.back().second.has_value());
  EXPECT_FALSE(engine_->editing);
  // The typed 77 and Yard are dropped: the fields still hold what was loaded, with an empty
  // description.
  EXPECT_EQ(engine_->fields.EditAnyIP, "10.0.0.50");
  EXPECT_EQ(engine_->fields.EditDescription, "");

  // The close box and Escape hide the dialog and leave the edit open.
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "close box");
    OpenEdit(0);
    ASSERT_TRUE(dialog.isVisible());
    if (escape) {
      QTest::keyClick(EditOf(dialog, "EditDescription"), Qt::Key_Escape);
    } else {
      dialog.close();
    }
    // Anything the closing had posted would have run by now, so the unchanged state below means
    // something.
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(dialog.isVisible());
    // The one entry is from the Cancel above; neither way of closing adds another.
    EXPECT_EQ(ends_.size(), 1u);
    EXPECT_TRUE(engine_->editing);
  }
}

TEST_F(AddCamDialogTest, ShownAgainItTakesTheNewModeAndEndsOnce) {
  AddFound(1, "10.0.0.50");
  AddFound(2, "10.0.0.51");
  TFormAddCam& dialog = OpenEdit(0);
  EXPECT_EQ(EditOf(dialog, "EditNewIP4")->text(), "50");
  OpenEdit(1);  // another camera selected while the edit is open
  EXPECT_EQ(EditOf(dialog, "EditNewIP4")->text(), "51");
  Open(std::nullopt);
  EXPECT_TRUE(dialog.RemoteMode());
  Press(dialog, "Cancel");
  // Three showings end in a single call, so each new showing replaces the handler of the one
  // before without running it.
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_TRUE(ends_.back().first);  // the handler of the last showing
  EXPECT_EQ(owner_.findChildren<TFormAddCam*>().size(), 1);
}

}  // namespace
}  // namespace kd
