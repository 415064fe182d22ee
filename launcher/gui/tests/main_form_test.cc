#include "launcher/gui/main_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/untranslated_texts.h"
#include "adapters/ui/tests/widget_application.h"
#include "foundation/class_library.h"
#include "foundation/producer.h"
#include "launcher/tests/child_programs.h"
#include "localisation/tests/test_files.h"
#include "platform/root/system_root.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::ChildPrograms;

// Indices into both Tiles() and Records(), which run in the order Camseeder 0, Kaleidan 1,
// Reelsmith 2, Flashwright 3. An absent program keeps its index and has a hidden tile, so these
// hold whatever is installed.
constexpr std::size_t kKaleidan = 1;
constexpr std::size_t kReelsmith = 2;

// Each test gets a fresh root with an empty programs' folder. The widget application must exist
// before the first widget is built, so the constructor sees to it; the data folder is made here so
// that tests can write settings and language files straight into it.
class MainFormTest : public ::testing::Test {
 protected:
  MainFormTest() : root_(SystemRoot::Open(children_.Root())) {
    EnsureWidgetApplication();
    fs::create_directories(children_.DataFolder());
  }

  // Installed programs add up over calls within a test: a later Make finds the earlier ones too
  // unless the folder is emptied first. The form keeps a reference to root_, so it must not
  // outlive the fixture.
  std::unique_ptr<TForm1> Make(const std::vector<std::string>& programs) {
    for (const std::string& name : programs) children_.Install(name);
    return std::make_unique<TForm1>(root_, children_.Folder());
  }

  // Either half of a click can be left out, to send a release that had no press. The events go
  // straight to the label, so their effect is complete on return; Qt drops mouse events for a
  // disabled widget, so the tile must be enabled for a click to count.
  void Click(QWidget* label, Qt::MouseButton button, bool press, bool release) {
    const QPointF at(2, 2);
    if (press) {
      // A press lists its own button among those held down, while the release below lists none, as
      // Qt reports real clicks.
      QMouseEvent down(QEvent::MouseButtonPress, at, label->mapToGlobal(at), button, button, Qt::NoModifier);
      QApplication::sendEvent(label, &down);
    }
    if (release) {
      QMouseEvent up(QEvent::MouseButtonRelease, at, label->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(label, &up);
    }
  }

  // Declared before root_ because root_ is opened on its folder: members are built in this order
  // and destroyed in reverse.
  ChildPrograms children_;
  SystemRoot root_;
};

TEST_F(MainFormTest, PresentProgramsStackWithoutGaps) {
  // `shown` holds the tile indices expected to be visible, in order from the top.
  struct Case {
    std::vector<std::string> programs;
    std::vector<std::size_t> shown;
  };
  // The last case leaves a hole: tile 0 sits at y 0, hidden tile 1 takes no room, tile 2 follows
  // at y 50, and the window is 100 high.
  const Case cases[] = {
      {{"Camseeder", "Kaleidan", "Reelsmith", "Flashwright"}, {0, 1, 2, 3}},
      {{"Kaleidan"}, {1}},
      {{"Camseeder", "Kaleidan"}, {0, 1}},
      {{"Camseeder", "Reelsmith"}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programs.size());
    // The cases share one folder, so without this the second case would still find the four
    // programs of the first.
    for (const auto& entry : fs::directory_iterator(children_.Folder())) fs::remove(entry.path());
    const std::unique_ptr<TForm1> form = Make(c.programs);
    int top = 0;
    for (std::size_t i = 0; i < form->Tiles().size(); ++i) {
      const bool shown = std::find(c.shown.begin(), c.shown.end(), i) != c.shown.end();
      // The form is never shown, so isVisible() would be false for every tile; isHidden() tells
      // whether the tile itself was hidden.
      EXPECT_EQ(!form->Tiles()[i].outer->isHidden(), shown) << i;
      if (!shown) continue;
      EXPECT_EQ(form->Tiles()[i].outer->geometry(), QRect(0, top, 320, 50)) << i;
      top += 50;
    }
    EXPECT_EQ(form->height(), 50 * static_cast<int>(c.shown.size()));
    EXPECT_EQ(form->width(), 320);
  }
}

TEST_F(MainFormTest, NoProgramsFailsBeforeTheWatcherOrTheLanguage) {
  try {
    // Nothing is installed, so construction must throw. ~TForm1 does not run then, but members
    // already built are still destroyed, so a language service made too early would leave its file
    // behind for the check below.
    TForm1 form(root_, children_.Folder());
    ADD_FAILURE() << "built";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Programs not exists");
  }
  // The language service would have written its missing terms on the way out.
  EXPECT_FALSE(fs::exists(children_.DataFolder() / "MissingTerms.dat"));
}

TEST_F(MainFormTest, TileGeometryOfA320Window) {
  const std::unique_ptr<TForm1> form = Make({"Kaleidan"});
  const TForm1::Tile& tile = form->Tiles()[kKaleidan];
  // The button ends at 232 + 80 = 312, 8 short of the 320 edge. The description runs from 8 to 8 +
  // 216 = 224, which leaves the same 8 before the button.
  EXPECT_EQ(tile.button->geometry(), QRect(232, 10, 80, 29));
  EXPECT_GE(tile.title->height(), 10) << "at least the designed height, as much as the text needs";
  EXPECT_EQ(tile.description->x(), 8);
  EXPECT_EQ(tile.description->width(), 216) << "the room left of the button";
  EXPECT_EQ(tile.title->text().toStdString(), "Kaleidan");
  EXPECT_EQ(tile.description->text().toStdString(), "Live video");
}

// Every pixel of `image` that is not near `background`.
int Ink(const QImage& image, QRgb background) {
  // Distance is the sum of the three channel differences. On a background of 240, 240, 240 a pixel
  // of 200, 200, 200 differs by 120 and is not counted; one of 180, 180, 180 differs by 180 and
  // is. Faint edge smoothing thus stays out of the count.
  int ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      // The additions bind tighter than the comparison, so each pixel adds 0 or 1.
      ink += std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                 std::abs(qBlue(p) - qBlue(background)) >
             150;
    }
  }
  return ink;
}

TEST_F(MainFormTest, CaptionsFitTheirTilesAndTheHoveredButtonReads) {
  // Enables the client tiles, so that the Reelsmith button hovered below is drawn in its enabled
  // colours.
  WriteBytes(children_.DataFolder() / "Kaleidan.ini", "[Main]\r\n");
  const std::unique_ptr<TForm1> form = Make({"Camseeder", "Kaleidan", "Reelsmith", "Flashwright"});
  form->show();
  // Sizes and fonts are measured only once the window is really up.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  for (const TForm1::Tile& tile : form->Tiles()) {
    SCOPED_TRACE(tile.title->text().toStdString());
    for (QLabel* label : {tile.title, tile.description}) {
      const QRect room = label->geometry();
      EXPECT_TRUE(tile.outer->rect().contains(room)) << label->text().toStdString();
      // heightForWidth() is not positive for a label that does not wrap; its size hint then gives
      // the height it needs.
      EXPECT_LE(
          label->heightForWidth(room.width()) > 0 ? label->heightForWidth(room.width()) : label->sizeHint().height(),
          room.height())
          << label->text().toStdString();
      // Wrapping breaks between words, so a single word wider than the label would be cut off even
      // where the height suffices.
      for (const QString& word : label->text().split(' ')) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(word), room.width()) << word.toStdString();
      }
    }
    EXPECT_FALSE(tile.description->geometry().intersects(tile.button->geometry())) << "beside the button";
    EXPECT_LE(tile.action->fontMetrics().horizontalAdvance(tile.action->text()), tile.action->width());
  }
  EXPECT_TRUE(testing::KeepArtefact(form->grab().toImage(), "procwarden.png"));

  // The hovered button: its text keeps as much contrast as before, and both grabs show it.
  ActionLabel* action = form->Tiles()[kReelsmith].action;
  // A pixel just inside the corner lies clear of the caption and stands for the button's face.
  const QRgb face = action->grab().toImage().pixel(1, 1);
  const int resting = Ink(action->grab().toImage(), face);
  EXPECT_GT(resting, 20) << "the resting caption reads";
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), action->mapToGlobal(QPointF(2, 2)));
  QApplication::sendEvent(action, &enter);
  const QImage hovered = action->grab().toImage();
  // Hovering changes the face colour, so the ink is counted against the hovered image's own
  // corner; measured against `face`, the whole background would count as ink.
  const int hovered_ink = Ink(hovered, hovered.pixel(1, 1));
  // Half is the margin, as smoothed edges can fall on the other side of the threshold once the
  // colours are swapped: a resting count of 100 asks for at least 51.
  EXPECT_GT(hovered_ink, resting / 2) << "the hovered caption reads as well";
  EXPECT_TRUE(testing::KeepArtefact(form->grab().toImage(), "procwarden_hover.png"));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(action, &leave);
  EXPECT_EQ(action->grab().toImage().pixel(1, 1), face) << "the face comes back on leaving";
}

TEST_F(MainFormTest, ClientTilesWaitForTheSettingsFileOnce) {
  const std::unique_ptr<TForm1> form = Make({"Camseeder", "Kaleidan", "Reelsmith"});
  for (const std::size_t i : {kKaleidan, kReelsmith}) {
    EXPECT_FALSE(form->Tiles()[i].button->isEnabled()) << i;
    EXPECT_FALSE(form->Tiles()[i].action->isEnabled()) << i;
    EXPECT_FALSE(form->Tiles()[i].description->text().isEmpty());
  }
  // Camseeder does not depend on the settings file and can be used from the start.
  EXPECT_TRUE(form->Tiles()[0].button->isEnabled());
  WriteBytes(children_.DataFolder() / "Kaleidan.ini", "[Main]\r\n");
  // Called directly instead of waiting for the 3 s timer to fire.
  form->Timer1Timer();
  for (const std::size_t i : {kKaleidan, kReelsmith}) {
    EXPECT_TRUE(form->Tiles()[i].button->isEnabled()) << i;
    EXPECT_TRUE(form->Tiles()[i].action->isEnabled()) << i;
  }
  // Enabling is one-way: once the file has been seen, its removal does not send the tiles back to
  // waiting.
  fs::remove(children_.DataFolder() / "Kaleidan.ini");
  form->Timer1Timer();
  EXPECT_TRUE(form->Tiles()[kKaleidan].button->isEnabled());
}

TEST_F(MainFormTest, OnlyALeftPressAndReleaseStartsTheProgram) {
  // Without the settings file the tile would be disabled and ignore every click, and the negative
  // checks would pass for the wrong reason.
  WriteBytes(children_.DataFolder() / "Kaleidan.ini", "[Main]\r\n");
  const std::unique_ptr<TForm1> form = Make({"Kaleidan"});
  QWidget* action = form->Tiles()[kKaleidan].action;
  // The order matters: a right press that wrongly armed the label would let the lone left release
  // after it count as a click.
  Click(action, Qt::RightButton, true, true);
  Click(action, Qt::LeftButton, false, true);
  EXPECT_FALSE(form->Programs().Records()[kKaleidan].process);
  EXPECT_EQ(form->Tiles()[kKaleidan].action->text().toStdString(), "Run");
  // The record and the caption change within the click itself, with no timer tick between.
  Click(action, Qt::LeftButton, true, true);
  EXPECT_TRUE(form->Programs().Records()[kKaleidan].process);
  EXPECT_EQ(form->Tiles()[kKaleidan].action->text().toStdString(), "Close");
  children_.WaitStarted("Kaleidan", 1);
}

TEST_F(MainFormTest, MinimisingWithoutATrayMinimisesAndFromTrayRestores) {
  const std::unique_ptr<TForm1> form = Make({"Kaleidan"});
  form->show();
  form->ToTray();
  EXPECT_TRUE(form->isMinimized());
  // Qt counts a minimised window as visible, so this tells minimising from hiding. With no tray
  // icon to bring it back, a hidden window would be out of reach.
  EXPECT_TRUE(form->isVisible());
  form->FromTray();
  EXPECT_FALSE(form->isMinimized());
}

// The tray icon carries a picture, so a launcher sent to the tray shows in its slot rather than a blank one
// (a tray without a picture does not show the icon at all). The picture is kept for a person to look at.
TEST_F(MainFormTest, TheTrayIconHasAPicture) {
  const std::unique_ptr<TForm1> form = Make({"Kaleidan"});
  // The icon object is a child of the form and exists even where the desktop offers no tray.
  const auto* tray = form->findChild<QSystemTrayIcon*>();
  ASSERT_NE(tray, nullptr);
  ASSERT_FALSE(tray->icon().isNull());
  // The pixmap may come out smaller than asked for, so the loops below use the picture's own size.
  const QImage picture = tray->icon().pixmap(32, 32).toImage();
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(testing::KeepArtefact(picture, "procwarden_tray_icon.png"));
  // Not one colour: a picture, not an empty square.
  std::set<QRgb> colours;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) colours.insert(picture.pixel(x, y));
  }
  // One flat shape on a plain or transparent ground already makes two colours, so a real picture
  // must have more.
  EXPECT_GT(colours.size(), 2u);
}

TEST_F(MainFormTest, ClosingFadesTheWindowOutOverASecondThenCloses) {
  const std::unique_ptr<TForm1> form = Make({"Kaleidan"});
  form->show();
  // close() returns false when the close event was refused, which is how the window holds on until
  // its fade is over.
  EXPECT_FALSE(form->close()) << "the window stays for its fade";
  EXPECT_TRUE(form->isVisible());
  // The animation is a child of the form, so counting such children shows whether a fade was
  // started, and later whether a second one was.
  const QList<QPropertyAnimation*> fades = form->findChildren<QPropertyAnimation*>();
  ASSERT_EQ(fades.size(), 1);
  QPropertyAnimation* fade = fades.front();
  EXPECT_EQ(fade->propertyName(), "windowOpacity");
  EXPECT_EQ(fade->duration(), 1000);
  EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
  EXPECT_EQ(fade->endValue().toDouble(), 0.0);

  // Half-way a second close changes nothing: the same fade goes on.
  fade->setCurrentTime(500);
  EXPECT_FALSE(form->close());
  EXPECT_EQ(form->findChildren<QPropertyAnimation*>(), fades);
  // Exact equality holds because no event loop runs here: the animation moves only when the test
  // sets its time, and a restarted fade would be back at 0.
  EXPECT_EQ(fade->currentTime(), 500);
  EXPECT_TRUE(form->isVisible());

  // The end of the fade closes the window.
  fade->setCurrentTime(1000);
  EXPECT_FALSE(form->isVisible());

  // A window that is not on the screen closes at once.
  const std::unique_ptr<TForm1> hidden = Make({"Kaleidan"});
  EXPECT_TRUE(hidden->close());
  EXPECT_TRUE(hidden->findChildren<QPropertyAnimation*>().isEmpty());
}

// The tray's "Exit" with the window on the screen ends the application's loop at once: the window neither
// fades nor closes on the way (the fade is for closing the window alone).
TEST_F(MainFormTest, ExitFromTheTrayEndsTheApplicationWithoutTheFade) {
  const std::unique_ptr<TForm1> form = Make({"Kaleidan"});
  form->show();
  QAction* exit = nullptr;
  for (QAction* item : form->PopupMenu().actions()) {
    // No language file is present, so the entry has its English text.
    if (item->text() == "Exit") exit = item;
  }
  ASSERT_NE(exit, nullptr);
  // Queued so that it fires once exec() is running; leaving the loop before it has started would
  // have no effect.
  QTimer::singleShot(0, exit, &QAction::trigger);
  // A loop the test leaves itself if the exit does not come: a fade would end it only after a second.
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  limit.start(60000);
  // The exit code tells the two ways out apart: 0 from the menu entry, 1 from the time limit.
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->windowOpacity(), 1.0);
  EXPECT_TRUE(form->findChildren<QPropertyAnimation*>().isEmpty());
}

TEST_F(MainFormTest, ALanguageFileTranslatesTheWindow) {
  // The file is UTF-16 little-endian behind its byte order mark. Each section is named by the
  // English text and holds one key per language, here `ger`.
  WriteBytes(children_.DataFolder() / "lang.ini",
             "\xFF\xFE" + Utf16Le(u"[Kaleidan]\r\nger=Klient\r\n[Live video]\r\nger=Livebild\r\n"
                                  u"[Run]\r\nger=Starten\r\n[Exit]\r\nger=Beenden\r\n"
                                  u"[Procwarden]\r\nger=Programmwart\r\n"));
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // The locale matters only while the form is being built, so LC_ALL is taken away right after and
  // cannot leak into other tests.
  const std::unique_ptr<TForm1> form = Make({"Kaleidan"});
  ::unsetenv("LC_ALL");
  const TForm1::Tile& tile = form->Tiles()[kKaleidan];
  EXPECT_EQ(tile.title->text().toStdString(), "Klient");
  EXPECT_EQ(tile.description->text().toStdString(), "Livebild");
  EXPECT_EQ(tile.action->text().toStdString(), "Starten");
  EXPECT_EQ(form->PopupMenu().actions().front()->text().toStdString(), "Beenden");
  // Only the end is compared, since the title has other text in front of the translated name.
  EXPECT_TRUE(form->windowTitle().endsWith(" Programmwart")) << form->windowTitle().toStdString();
  // A tile that leaves its wait keeps the translated label.
  WriteBytes(children_.DataFolder() / "Kaleidan.ini", "[Main]\r\n");
  // Leaving the wait sets the action's caption anew, which would bring back the English "Run" if
  // that path skipped the translation.
  form->Timer1Timer();
  EXPECT_EQ(tile.action->text().toStdString(), "Starten");
}

// A language file an editor saved without a final line end translates, to its last line, without a word on
// standard error; one that is a link in a root shared with a group (02770: other accounts may have put it there)
// is refused, named there with the reason, and the window stays English.
TEST_F(MainFormTest, ALanguageFileWithoutAFinalLineEndTranslatesAndALinkIsNamed) {
  const fs::path lang = children_.DataFolder() / "lang.ini";
  // The last value ends the file with no line break after it, so a reader that takes only finished
  // lines would lose "Starten".
  WriteBytes(lang, "\xFF\xFE" + Utf16Le(u"[Kaleidan]\r\nger=Klient\r\n[Run]\r\nger=Starten"));
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  ::testing::internal::CaptureStderr();
  std::unique_ptr<TForm1> form = Make({"Kaleidan"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(form->Tiles()[kKaleidan].title->text().toStdString(), "Klient");
  EXPECT_EQ(form->Tiles()[kKaleidan].action->text().toStdString(), "Starten") << "the last line";
  EXPECT_EQ(err.find("Language file"), std::string::npos) << err;
  // Assigning the next form directly would build it while this one is still alive; the reset keeps
  // the two from overlapping.
  form.reset();

  // The link leads to the same file that translated a moment ago, so the English texts below come
  // from refusing the link, not from its content.
  fs::rename(lang, children_.DataFolder() / "kept.ini");
  fs::create_symlink(children_.DataFolder() / "kept.ini", lang);
  // Climbs from the data folder up to and including the root, stopping at the root's parent, so
  // each folder on the way is group-writable.
  for (fs::path folder = children_.DataFolder(); folder != children_.Root().parent_path();
       folder = folder.parent_path()) {
    ASSERT_EQ(::chmod(folder.c_str(), 02770), 0) << folder;
  }
  ::testing::internal::CaptureStderr();
  form = Make({"Kaleidan"});
  err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("LC_ALL");
  EXPECT_EQ(form->Tiles()[kKaleidan].title->text().toStdString(), "Kaleidan");
  const std::string line =
      "Procwarden: Language file \"" + lang.string() +
      "\" not used: it is a symbolic link in a folder that other accounts may write. The texts stay in English.\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // The first and last find agree only when the line occurs once. They would also agree if it were
  // absent, which the check before rules out.
  EXPECT_EQ(err.find(line), err.rfind(line)) << "one line";
}

// The shipped language file has every text of the window in every language the system may speak, and the window
// asks for each of its captions.
TEST_F(MainFormTest, TheShippedLanguageFileHasEveryTextInEveryLanguage) {
  fs::copy_file(KD_LANG_INI, children_.DataFolder() / "lang.ini");
  const std::pair<const char*, Language::LANG> locales[] = {{"ar_SA.UTF-8", Language::lgARABIC},
                                                            {"zh_CN.UTF-8", Language::lgCHINESE_SIMPLIFIED},
                                                            {"zh_TW.UTF-8", Language::lgCHINESE_TRADITIONAL},
                                                            {"nl_NL.UTF-8", Language::lgDUTCH},
                                                            {"fi_FI.UTF-8", Language::lgFINNISH},
                                                            {"de_DE.UTF-8", Language::lgGERMAN},
                                                            {"it_IT.UTF-8", Language::lgITALIAN},
                                                            {"ja_JP.UTF-8", Language::lgJAPANESE},
                                                            {"ko_KR.UTF-8", Language::lgKOREAN},
                                                            {"pl_PL.UTF-8", Language::lgPOLISH},
                                                            {"ru_RU.UTF-8", Language::lgRUSSIAN},
                                                            {"es_ES.UTF-8", Language::lgSPANISH}};
  for (const auto& [locale, language] : locales) {
    SCOPED_TRACE(locale);
    ::setenv("LC_ALL", locale, 1);
    const std::unique_ptr<TForm1> form = Make({"Camseeder", "Kaleidan", "Reelsmith"});
    ::unsetenv("LC_ALL");
    // Shows that the locale was taken at all, before the texts are compared one by one.
    EXPECT_NE(form->Tiles()[kKaleidan].action->text().toStdString(), "Run") << "not translated";
    // Compares the window's texts with what the file holds for this language. The producer's short
    // name is excepted, as it stays the same in every language.
    const std::vector<testing::UntranslatedText> untranslated = testing::UntranslatedTexts(
        *form, testing::FileTexts(KD_LANG_INI, language), {}, {QString::fromStdString(Producer().GetShortName())});
    EXPECT_TRUE(untranslated.empty()) << testing::Describe(untranslated);
  }
  // Looked at after the loop because a form's language service records the terms it lacked when it
  // is destroyed, at the end of each pass; one check thus covers all the locales.
  EXPECT_EQ(MissingTerms(children_.DataFolder()), "") << "texts the language file lacks";
}

}  // namespace
}  // namespace kd
