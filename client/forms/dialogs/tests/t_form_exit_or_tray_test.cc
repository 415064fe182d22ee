/*
 * Asks the question for real and answers it from inside its modal loop, then checks layout,
 * colours and translation on the same kind of window. AskAnd queues the action before Ask blocks,
 * which lets one thread both wait for the answer and give it. ExpectQuestionFits is shared by the
 * English and the translated cases, because the window takes its size from the text. The
 * translation test writes its own small language file and needs no other data for its captions.
 */
#include "client/forms/dialogs/t_form_exit_or_tray.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"

namespace kd {
namespace {

// The question's every line inside the window and above the buttons, which stay inside the window too.
void ExpectQuestionFits(const TFormExitOrTray& form) {
  const QLabel& question = *form.Question();
  const QRect room = question.geometry();
  EXPECT_TRUE(form.rect().contains(room));
  // The height the wrapped text needs at the label's width must not exceed the label's own height,
  // or the last lines would be cut.
  EXPECT_LE(question.heightForWidth(room.width()), room.height()) << question.text().toStdString();
  // Wrapping breaks the text between words, so a single word wider than the label would still be
  // cut.
  for (const QString& word : question.text().split(' ')) {
    EXPECT_LE(question.fontMetrics().horizontalAdvance(word), room.width());
  }
  for (const auto answer : {TFormExitOrTray::kHide, TFormExitOrTray::kExit, TFormExitOrTray::kCancel}) {
    const QPushButton& button = *form.Button(answer);
    // The buttons are children of the panel, so their place has to be mapped to the window before
    // it is compared with the question's.
    const QRect at(button.mapTo(&form, QPoint(0, 0)), button.size());
    EXPECT_TRUE(form.rect().contains(at));
    EXPECT_GT(at.top(), room.bottom());
    EXPECT_LE(button.fontMetrics().horizontalAdvance(button.text()), button.width());
  }
}

// The question's text against the window's colour: far apart in every channel sum.
void ExpectReadable(const TFormExitOrTray& form) {
  const QColor text = form.Question()->palette().color(QPalette::WindowText);
  const QColor back = form.palette().color(QPalette::Window);
  // White against a grey of 81 in each channel gives 3 * (255 - 81) = 522, well over the limit;
  // black on the same grey would give only 243.
  EXPECT_GE(
      std::abs(text.red() - back.red()) + std::abs(text.green() - back.green()) + std::abs(text.blue() - back.blue()),
      300);
}

class ExitOrTrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }
  // Asks, acting on the shown question from inside its modal loop.
  int AskAnd(const std::function<void()>& act) {
    // The timer is queued before Ask starts its loop, and that loop delivers it. `act` must close
    // the window, or Ask would not return.
    QTimer::singleShot(0, &form_, [this, act] {
      EXPECT_TRUE(form_.isVisible());
      act();
    });
    return form_.Ask();
  }
  // Without a language the captions stay English, which the position and size checks rely on.
  TFormExitOrTray form_{nullptr, nullptr};
};

TEST_F(ExitOrTrayTest, EachButtonAndTheCloseBox) {
  struct Case {
    int button;  // 0: the close box
    int answer;
  };
  // The close box is tried after Cancel and again after "Hide". Only the second shows that the
  // answer is cleared: a leftover 1 would come back instead of 3, while a leftover 3 would look
  // right.
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{0, 3}, Case{1, 1}, Case{0, 3}}) {
    const int answer = AskAnd([&] {
      // Shown over the middle of the screen, whatever window asks.
      EXPECT_LE((form_.frameGeometry().center() - form_.screen()->geometry().center()).manhattanLength(), 2);
      if (c.button == 0) {
        form_.close();
      } else {
        form_.Button(static_cast<TFormExitOrTray::Answer>(c.button))->click();
      }
    });
    EXPECT_EQ(answer, c.answer) << c.button;  // the previous answer never leaks into the next question
    EXPECT_FALSE(form_.isVisible());
  }
}

TEST_F(ExitOrTrayTest, ButtonsSitOnTheirPanelUnderTheWhiteQuestionThatReads) {
  const QWidget* panel = form_.findChild<QWidget*>("Panel1");
  ASSERT_NE(panel, nullptr);
  // The panel stands at (8, 48) and the buttons at 16, 144 and 264 across and 8 down within it: 8
  // + 16 = 24 and 48 + 8 = 56 for the first. This holds while the question is at most 24 pixels
  // high.
  const QPoint expected[] = {{24, 56}, {152, 56}, {272, 56}};
  for (int i = 0; i < 3; ++i) {
    QPushButton* button = form_.Button(static_cast<TFormExitOrTray::Answer>(i + 1));
    EXPECT_EQ(button->parentWidget(), panel);
    EXPECT_EQ(button->mapTo(&form_, QPoint(0, 0)), expected[i]);
  }
  EXPECT_EQ(form_.Question()->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_TRUE(form_.Question()->font().bold());
  EXPECT_EQ(form_.Question()->font().pixelSize(), 15);
  ExpectReadable(form_);
  ExpectQuestionFits(form_);
  form_.show();
  EXPECT_TRUE(testing::KeepArtefact(form_.grab().toImage(), "close_question.png"));
  form_.hide();
}

TEST(ExitOrTrayLocalizeTest, TranslatesFromTheFirstCaptions) {
  EnsureWidgetApplication();
  TempFolder folder;
  // The two leading bytes mark little-endian UTF-16. "Hide" has both languages, the title and the
  // question have German only, and "Exit" has no entry, so that each kind of fallback can be seen
  // below.
  WriteBytes(folder / "lang.ini",
             "\xFF\xFE" + Utf16Le(u"[Hide]\r\nger=Verbergen\r\nrus=\u0421\u043a\u0440\u044b\u0442\u044c\r\n"
                                  u"[Close program]\r\nger=Programm schlie\u00dfen\r\n"
                                  u"[What do you want the program to do ?]\r\n"
                                  u"ger=Was soll das Programm jetzt tun, verbergen oder beenden ?\r\n"));
  KdLanguage language([&] { return folder / "data"; });
  language.Load(folder / "lang.ini");
  language.SetLang(Language::lgGERMAN);
  TFormExitOrTray form(nullptr, &language);
  form.Localize();
  EXPECT_EQ(form.Button(TFormExitOrTray::kHide)->text().toStdString(), "Verbergen");
  EXPECT_EQ(form.windowTitle(), QString::fromStdU16String(u"Programm schlie\u00dfen"));
  // A caption without an entry keeps its English text.
  EXPECT_EQ(form.Button(TFormExitOrTray::kExit)->text().toStdString(), "Exit");
  EXPECT_EQ(form.Question()->text().toStdString(), "Was soll das Programm jetzt tun, verbergen oder beenden ?");
  ExpectQuestionFits(form);
  form.show();
  EXPECT_TRUE(testing::KeepArtefact(form.grab().toImage(), "close_question_ger.png"));
  form.hide();
  // The controls show German now, which is no key in the file; "Hide" can turn Russian only
  // because the lookup goes back to the first caption.
  language.SetLang(Language::lgRUSSIAN);
  form.Localize();
  EXPECT_EQ(form.Button(TFormExitOrTray::kHide)->text(),
            QString::fromStdU16String(u"\u0421\u043a\u0440\u044b\u0442\u044c"));
  EXPECT_EQ(form.Question()->text().toStdString(), "What do you want the program to do ?")
      << "back to the first caption where the language has no translation";
  ExpectQuestionFits(form);
}

}  // namespace
}  // namespace kd
