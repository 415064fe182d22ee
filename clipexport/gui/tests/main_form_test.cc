#include "clipexport/gui/main_form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "adapters/avifile/tests/clip_check.h"
#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/untranslated_texts.h"
#include "adapters/ui/tests/widget_application.h"
#include "clipexport/tests/clip_fixture.h"
#include "foundation/data_folder.h"
#include "foundation/fatal_exit.h"
#include "foundation/start_failure.h"
#include "localisation/tests/test_files.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"

namespace kd::clip_test {
namespace {

namespace fs = std::filesystem;

std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

template <class Condition>
bool WaitFor(Condition condition) {
  QDeadlineTimer deadline(60000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return condition();
}

// A system root whose data folder holds Kaleidan.ini and lang.ini and whose drive D is the archive's.
class MainFormTest : public ClipTest {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  MainFormTest() : system_root_(SystemRoot::Open(folder_ / "root")) {
    DriveTable drives(system_root_.Registry());
    drives.SetFolder('D', root_.DriveFolder());
    data_folder_ = GetDataFolder(system_root_);
    fs::create_directories(data_folder_);
    ::kd::testing::WriteFile(
        data_folder_ / "Kaleidan.ini",
        "[camera2]\r\ndisk=D\r\n[common]\r\nx=1\r\n[camera10]\r\ndisk=D\r\n[camera1]\r\ndisk=D\r\n");
    ::kd::testing::WriteFile(data_folder_ / "lang.ini",
                             Utf16File(u"[Camera]\r\nrus=\u041A\u0430\u043C\u0435\u0440\u0430\r\n[Make "
                                       u"AVI]\r\nrus=\u0421\u0434\u0435\u043B\u0430\u0442\u044C AVI\r\n"
                                       u"[Ready]\r\nrus=\u0413\u043E\u0442\u043E\u0432\u043E\r\n[Russian]\r\nrus="
                                       u"\u0420\u0443\u0441\u0441\u043A\u0438\u0439\r\n"
                                       u"[Processed frames]\r\nrus=\u041A\u0430\u0434\u0440\u043E\u0432\r\n"));
  }

  std::unique_ptr<TMainForm> MakeForm(const std::vector<std::string>& args = {}) {
    auto form = std::make_unique<TMainForm>(system_root_, args, clock_, QLocale("de_DE"));
    form->SetFileChooser([this](const fs::path&) { return std::optional<fs::path>(Clip()); });
    return form;
  }
  template <class T>
  static T* Child(TMainForm& form, const char* name) {
    return form.findChild<T*>(name);
  }

  SystemRoot system_root_;
  fs::path data_folder_;
};

TEST_F(MainFormTest, StartUpFillsTheWindow) {
  auto form = MakeForm({"10", "05.12.2007", "09:03:00", "05.12.2007", "09:13:00"});
  auto* cameras = Child<QComboBox>(*form, "CamBox");
  ASSERT_EQ(cameras->count(), 3);
  EXPECT_EQ(cameras->itemText(0), "2");
  EXPECT_EQ(cameras->itemText(1), "10");
  EXPECT_EQ(cameras->itemText(2), "1");
  EXPECT_EQ(cameras->currentText(), "10");
  EXPECT_EQ(Child<QDateTimeEdit>(*form, "BeginDateTime")->dateTime(), QDateTime(QDate(2007, 12, 5), QTime(9, 3)));
  EXPECT_EQ(Child<QDateTimeEdit>(*form, "EndDateTime")->dateTime(), QDateTime(QDate(2007, 12, 5), QTime(9, 13)));
  EXPECT_TRUE(Child<QRadioButton>(*form, "XviD")->isEnabled());
  {
    const auto removal = EncoderCatalogue::RemoveForTesting(kFourCCXvid);
    auto without_mpeg4 = MakeForm();
    EXPECT_FALSE(Child<QRadioButton>(*without_mpeg4, "XviD")->isEnabled());
  }
  EXPECT_EQ(form->windowTitle(), "Reelsmith");

  auto* quality = Child<QComboBox>(*form, "QualityBox");
  EXPECT_EQ(form->FrameScale(), 1);
  quality->setCurrentIndex(3);
  EXPECT_EQ(form->FrameScale(), 8);
  quality->setCurrentIndex(0);
  EXPECT_EQ(form->FrameScale(), 1);

  auto* period = Child<QLineEdit>(*form, "Edit1");
  period->clear();
  QTest::keyClicks(period, "4a0b");
  EXPECT_EQ(period->text(), "40");
  QTest::keyClick(period, Qt::Key_Backspace);
  EXPECT_EQ(period->text(), "4");
}

TEST_F(MainFormTest, LanguagesTranslateTheWindowAndReplaceTheCountByReady) {
  RecordMinute(0, {{1, 0, MarkedJpeg(64, 48, 0)}, {2, 0, MarkedJpeg(64, 48, 1)}});
  auto form = MakeForm({"1", "05.12.2007", "10:00:00", "05.12.2007", "10:00:59"});
  Child<QPushButton>(*form, "MakeAVI")->click();
  auto* status = Child<QLabel>(*form, "TntLabel5");
  ASSERT_TRUE(WaitFor([&] { return status->text() == "Processed frames: 2"; })) << status->text().toStdString();
  ASSERT_TRUE(WaitFor([&] { return Child<QPushButton>(*form, "MakeAVI")->isEnabled(); }));
  EXPECT_EQ(ProbeClip(Clip()).frames, 2);

  QAction* russian = form->LanguageItem(Language::lgRUSSIAN);
  EXPECT_EQ(russian->text(), QString::fromUtf16(u"\u0420\u0443\u0441\u0441\u043A\u0438\u0439"));
  russian->trigger();
  for (const auto lang : {Language::lgNONE, Language::lgENGLISH, Language::lgGERMAN, Language::lgRUSSIAN})
    EXPECT_EQ(form->LanguageItem(lang)->isChecked(), lang == Language::lgRUSSIAN) << int(lang);
  EXPECT_EQ(form->findChild<QMenu*>("Language1")->defaultAction(), form->LanguageItem(Language::lgNONE));
  EXPECT_EQ(Child<QGroupBox>(*form, "TntGroupBox1")->title(),
            QString::fromUtf16(u"\u041A\u0430\u043C\u0435\u0440\u0430"));
  EXPECT_EQ(Child<QPushButton>(*form, "MakeAVI")->text(),
            QString::fromUtf16(u"\u0421\u0434\u0435\u043B\u0430\u0442\u044C AVI"));
  EXPECT_EQ(status->text(), QString::fromUtf16(u"\u0413\u043E\u0442\u043E\u0432\u043E"));
  EXPECT_EQ(Child<QRadioButton>(*form, "XviD")->text(), "XviD -");
  EXPECT_EQ(Child<QComboBox>(*form, "QualityBox")->itemText(3), "12,5%");
  EXPECT_EQ(form->windowTitle(), "Reelsmith");
  form->LanguageItem(Language::lgENGLISH)->trigger();
  EXPECT_EQ(Child<QGroupBox>(*form, "TntGroupBox1")->title(), "Camera");
}

TEST_F(MainFormTest, ClosingAsksOnlyDuringARunAndYesEndsTheClipFirst) {
  std::vector<RecordedFrame> frames;
  for (int s = 0; s < 12; ++s) frames.push_back({s, 0, MarkedJpeg(64, 48, s)});
  RecordMinute(0, frames);
  int questions = 0;
  bool answer = false;
  // The run waits at its third frame until the test lets it go on.
  std::mutex lock;
  std::condition_variable changed;
  bool at_gate = false;
  bool open_gate = false;
  auto make = [&] {
    auto form = MakeForm({"1", "05.12.2007", "10:00:00", "05.12.2007", "10:00:59"});
    form->SetCloseQuestion([&] {
      ++questions;
      return answer;
    });
    form->Exporter().SetFrameHook([&](std::uint32_t processed) {
      if (processed != 3) return;
      std::unique_lock hold(lock);
      at_gate = true;
      changed.notify_all();
      changed.wait_for(hold, std::chrono::seconds(60), [&] { return open_gate; });
    });
    return form;
  };
  auto at_third_frame = [&] {
    std::lock_guard hold(lock);
    return at_gate;
  };
  auto open = [&] {
    std::lock_guard hold(lock);
    open_gate = true;
    changed.notify_all();
  };

  {
    auto idle = make();
    idle->show();
    EXPECT_TRUE(idle->close());
    EXPECT_EQ(questions, 0);
  }
  {
    // No keeps the window and the run.
    auto form = make();
    form->show();
    Child<QPushButton>(*form, "MakeAVI")->click();
    ASSERT_TRUE(WaitFor(at_third_frame));
    answer = false;
    EXPECT_FALSE(form->close());
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(form->isVisible());
    open();
    auto* status = Child<QLabel>(*form, "TntLabel5");
    ASSERT_TRUE(WaitFor([&] { return status->text() == "Processed frames: 12"; }));
    EXPECT_TRUE(form->isVisible());
  }
  {
    // Yes stops the run, closes the clip, then the window.
    at_gate = open_gate = false;
    auto form = make();
    form->show();
    Child<QPushButton>(*form, "MakeAVI")->click();
    ASSERT_TRUE(WaitFor(at_third_frame));
    answer = true;
    form->close();
    EXPECT_EQ(questions, 2);
    open();
    ASSERT_TRUE(WaitFor([&] { return !form->isVisible(); }));
    const auto probe = ProbeClip(Clip());
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.frames, 3);
  }
}

// "Make AVI" opens the real save dialog in the operator's home folder, which the operator may write, when the
// home has no video folder; never in the program's folder. The dialog is kept as a screen grab.
TEST_F(MainFormTest, TheSaveDialogOpensInTheHomeFolder) {
  const fs::path home = folder_ / "home";
  fs::create_directories(home);
  const ScopedVariable home_variable("HOME", home.string());
  const ScopedVariable config_variable("XDG_CONFIG_HOME", (home / ".config").string());
  RecordMinute(0, {{1, 0, MarkedJpeg(64, 48, 0)}});
  auto form = MakeForm({"1", "05.12.2007", "10:00:00", "05.12.2007", "10:00:59"});
  form->SetFileChooser({});
  form->show();
  // The dialog runs its own loop: a timer inside it looks at it and cancels it.
  QString opened_in;
  bool kept = false;
  QTimer looker;
  looker.setInterval(20);
  QObject::connect(&looker, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      opened_in = dialog->directory().absolutePath();
      kept = ::kd::testing::KeepArtefact(dialog->grab().toImage(), "reelsmith_save_dialog.png");
      dialog->reject();
      looker.stop();
    }
  });
  looker.start();
  Child<QPushButton>(*form, "MakeAVI")->click();
  ASSERT_TRUE(WaitFor([&] { return !opened_in.isEmpty() && !form->Exporter().Running(); }));
  EXPECT_EQ(opened_in.toStdString(), home.string());
  EXPECT_TRUE(kept);
  EXPECT_FALSE(fs::exists(Clip()));
}

// A logout or a service stop during a run, with or without the close question open: the run stops after its
// current frame, the clip is closed whole (it plays, and every frame in it is in its index) and the program
// ends without a box. A box the signal leaves open is closed by the test, so that a fault fails fast.
TEST_F(MainFormTest, SigtermDuringARunEndsItAfterItsFrameWithAWholeClipAndNoBox) {
  std::vector<RecordedFrame> frames;
  for (int s = 0; s < 12; ++s) frames.push_back({s, 0, MarkedJpeg(64, 48, s)});
  RecordMinute(0, frames);
  struct Case {
    const char* name;
    bool question_open;
  };
  for (const Case c : {Case{"during the run", false}, Case{"with the close question open", true}}) {
    SCOPED_TRACE(c.name);
    TerminationBridge bridge([](int) { QCoreApplication::exit(0); });
    auto form = MakeForm({"1", "05.12.2007", "10:00:00", "05.12.2007", "10:00:59"});
    const TerminationBridge::Redirection end(bridge, [&form](int) { form->EndOnSignal(); });
    // The run holds at its third frame until it is asked to stop (or a minute has passed).
    std::atomic<bool> at_gate = false;
    ClipExporter& exporter = form->Exporter();
    exporter.SetFrameHook([&](std::uint32_t processed) {
      if (processed != 3) return;
      at_gate = true;
      const QDeadlineTimer limit(60000);
      while (exporter.Running() && !limit.hasExpired()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    QMessageBox* question = nullptr;
    bool acted = false;
    std::vector<std::string> wrong_boxes;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box != nullptr && box != question) {
        // The close question, asked once, is the one box expected.
        if (c.question_open && question == nullptr) {
          question = box;
          ::raise(SIGTERM);
          return;
        }
        wrong_boxes.push_back(box->text().toStdString());
        box->reject();
        QCoreApplication::exit(1);
        return;
      }
      if (!at_gate || acted) return;
      acted = true;
      if (c.question_open) {
        QTimer::singleShot(0, form.get(), [&form] { form->close(); });
      } else {
        ::raise(SIGTERM);
      }
    });
    form->show();
    Child<QPushButton>(*form, "MakeAVI")->click();
    watch.start(10);
    QTimer::singleShot(120000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    watch.stop();
    form.reset();
    EXPECT_EQ(wrong_boxes, std::vector<std::string>{});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(question != nullptr, c.question_open);

    const auto probe = ProbeClip(Clip());
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.frames, 3);
    const auto chunks = WalkRiff(Clip());
    const RiffChunk* index = FindChunk(chunks, MakeFourCC("idx1"));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->size / 16, 3u);
  }
}

// A fault that no step handles (a frame's hook throws what no library throws): the fatal box, then the loop, and so
// the program, ends with a failure's status.
TEST_F(MainFormTest, AFaultOfARunShowsTheFatalBoxAndEndsWithAFailure) {
  std::vector<RecordedFrame> frames;
  for (int s = 0; s < 6; ++s) frames.push_back({s, 0, MarkedJpeg(64, 48, s)});
  RecordMinute(0, frames);
  auto form = MakeForm({"1", "05.12.2007", "10:00:00", "05.12.2007", "10:00:59"});
  form->Exporter().SetFrameHook([](std::uint32_t processed) {
    if (processed == 2) throw 7;
  });
  std::vector<std::string> boxes;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes.push_back(box->text().toStdString());
      box->accept();
    }
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  form->show();
  Child<QPushButton>(*form, "MakeAVI")->click();
  watch.start(10);
  limit.start(120000);
  EXPECT_EQ(QCoreApplication::exec(), kFatalExitStatus);
  watch.stop();
  form.reset();
  EXPECT_EQ(boxes, std::vector<std::string>{"Program has executed wrong operation and will be locked"});
}

TEST(ReelsmithEntryTest, AMissingSettingsFileIsReportedAndNoWindowOpens) {
  TempFolder folder;
  const fs::path root_folder = folder / "root";
  ::setenv("KALEIDAN_ROOT", root_folder.c_str(), 1);
  std::vector<std::string> shown;
  TerminationBridge bridge([](int) {});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunReelsmith({}, bridge, [&](const std::string& text) { shown.push_back(text); }), kStartFailed);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ::unsetenv("KALEIDAN_ROOT");
  const auto settings = fs::path(GetDataFolder(SystemRoot::Open(root_folder))) / "Kaleidan.ini";
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            "[Reelsmith] File \"" + settings.string() + "\"  not found, please run Camseeder to create the file.");
  // The same words on standard error, for whoever started it without a desktop.
  EXPECT_EQ(said, "Reelsmith: cannot start: " + shown[0] + "\n");
}

// A link to /dev/zero in the language file's place, in a data folder of this account's own, is the user's choice
// and followed; it leads to no regular file, which is refused unread, named on standard error with the reason,
// and the window stays English.
TEST_F(MainFormTest, ALanguageFileThatIsALinkLeavesEnglishAndSaysWhy) {
  fs::remove(data_folder_ / "lang.ini");
  fs::create_symlink("/dev/zero", data_folder_ / "lang.ini");
  ::testing::internal::CaptureStderr();
  auto form = MakeForm({"1", "05.12.2007", "10:00:00", "05.12.2007", "10:00:59"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  form->LanguageItem(Language::lgRUSSIAN)->trigger();
  EXPECT_EQ(Child<QPushButton>(*form, "MakeAVI")->text(), "Make AVI");
  const std::string line = "Reelsmith: Language file \"" + (data_folder_ / "lang.ini").string() +
                           "\" not used: it is not a regular file. The texts stay in English.\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line), err.rfind(line)) << "one line";
}

// The shipped language file has every text of the window in every language its menu offers, and the window
// asks for each: its captions, and the status line of a clip made, of a period left empty, of a time without an
// archive and of a begin after the end.
TEST_F(MainFormTest, TheShippedLanguageFileHasEveryTextInEveryLanguage) {
  fs::copy_file(KD_LANG_INI, data_folder_ / "lang.ini", fs::copy_options::overwrite_existing);
  RecordMinute(0, {{1, 0, MarkedJpeg(64, 48, 0)}, {2, 0, MarkedJpeg(64, 48, 1)}});
  {
    auto form = MakeForm({"1", "05.12.2007", "10:00:00", "05.12.2007", "10:00:59"});
    auto* make = Child<QPushButton>(*form, "MakeAVI");
    auto* status = Child<QLabel>(*form, "TntLabel5");
    auto* period = Child<QLineEdit>(*form, "Edit1");
    auto* begin = Child<QDateTimeEdit>(*form, "BeginDateTime");
    auto* end = Child<QDateTimeEdit>(*form, "EndDateTime");
    const QString period_text = period->text();
    const QDateTime recorded_begin = begin->dateTime();
    const QDateTime recorded_end = end->dateTime();
    // The encoder's and its library's names are names, in every language.
    const auto names = [](const QWidget& widget) {
      return widget.objectName() == "XviD" || widget.objectName() == "URL";
    };
    // Each run from the button until its status shows; then the window must read in the language.
    const auto run = [&](const testing::FileTexts& file, const char* what) {
      const QString before = status->text();
      make->click();
      ASSERT_TRUE(WaitFor([&] { return make->isEnabled() && status->text() != before; })) << what;
      const std::vector<testing::UntranslatedText> untranslated = testing::UntranslatedTexts(*form, file, names);
      EXPECT_TRUE(untranslated.empty()) << what << ":\n" << testing::Describe(untranslated);
    };
    for (const auto& [lang, code] : Language::ConformityLangWstring()) {
      SCOPED_TRACE(QString::fromStdU16String(code).toStdString());
      form->LanguageItem(lang)->trigger();
      const testing::FileTexts file(KD_LANG_INI, lang);
      const std::vector<testing::UntranslatedText> untranslated = testing::UntranslatedTexts(*form, file, names);
      EXPECT_TRUE(untranslated.empty()) << "ready:\n" << testing::Describe(untranslated);
      run(file, "a clip made");
      period->clear();
      run(file, "no period");
      period->setText(period_text);
      begin->setDateTime(recorded_begin.addDays(1));
      end->setDateTime(recorded_end.addDays(1));
      run(file, "no archive");
      begin->setDateTime(recorded_end);
      end->setDateTime(recorded_begin);
      run(file, "the begin after the end");
      begin->setDateTime(recorded_begin);
      end->setDateTime(recorded_end);
    }
  }
  EXPECT_EQ(MissingTerms(data_folder_), "") << "texts the language file lacks";
}

}  // namespace
}  // namespace kd::clip_test
