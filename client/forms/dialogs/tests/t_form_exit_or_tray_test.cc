#include "client/forms/dialogs/t_form_exit_or_tray.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"
#include "platform/ui/tests/widget_application.h"

namespace kd {
namespace {

class ExitOrTrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }
  // Asks, acting on the shown question from inside its modal loop.
  int AskAnd(const std::function<void()>& act) {
    QTimer::singleShot(0, &form_, [this, act] {
      EXPECT_TRUE(form_.isVisible());
      act();
    });
    return form_.Ask();
  }
  TFormExitOrTray form_{nullptr, nullptr};
};

TEST_F(ExitOrTrayTest, EachButtonAndTheCloseBox) {
  struct Case {
    int button;  // 0: the close box
    int answer;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{0, 3}, Case{1, 1}, Case{0, 3}}) {
    const int answer = AskAnd([&] {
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

TEST(ExitOrTrayLocalizeTest, TranslatesFromTheFirstCaptions) {
  EnsureWidgetApplication();
  TempFolder folder;
  WriteBytes(folder / "lang.ini",
             "\xFF\xFE" + Utf16Le(u"[Hide]\r\nger=Verbergen\r\nrus=\u0421\u043a\u0440\u044b\u0442\u044c\r\n"
                                  u"[Close program]\r\nger=Programm schlie\u00dfen\r\n"));
  KdLanguage language([&] { return folder / "data"; });
  language.Load(folder / "lang.ini");
  language.SetLang(Language::lgGERMAN);
  TFormExitOrTray form(nullptr, &language);
  form.Localize();
  EXPECT_EQ(form.Button(TFormExitOrTray::kHide)->text().toStdString(), "Verbergen");
  EXPECT_EQ(form.windowTitle(), QString::fromStdU16String(u"Programm schlie\u00dfen"));
  EXPECT_EQ(form.Button(TFormExitOrTray::kExit)->text().toStdString(), "Exit");
  EXPECT_EQ(form.Question()->width(), 370);
  language.SetLang(Language::lgRUSSIAN);
  form.Localize();
  EXPECT_EQ(form.Button(TFormExitOrTray::kHide)->text(),
            QString::fromStdU16String(u"\u0421\u043a\u0440\u044b\u0442\u044c"));
  EXPECT_EQ(form.Question()->width(), 370);
}

}  // namespace
}  // namespace kd
