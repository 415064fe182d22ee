/*
 * Drives the self-closing notice with a settable clock, calling its timer handler directly, so
 * that periods of many seconds are tested without waiting. The fixture loads a small language file
 * and starts in English. The tests cover the closing moment, a new period after the window was
 * closed by hand, and the text and title under different languages.
 */
#include "client/forms/dialogs/t_form_video_warning.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "adapters/ui/tests/widget_application.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

class VideoWarningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  VideoWarningTest() {
    WriteBytes(folder_ / "lang.ini",
               "\xFF\xFE" + Utf16Le(u"[WARNING]\r\nger=WARNUNG\r\nrus=\u0412\u041D\u0418\u041C\u0410"
                                    u"\u041D\u0418\u0415\r\n[No Cameras]\r\nger=Keine Kameras\r\n"));
    language_.Load(folder_ / "lang.ini");
    language_.SetLang(Language::lgENGLISH);
  }

  TempFolder folder_;
  // The callback reads `folder_`, which is declared first and so is made before the language and
  // destroyed after it.
  KdLanguage language_{[this] { return folder_ / "data"; }};
  SettableClock clock_;
};

TEST_F(VideoWarningTest, ClosesAtTheFirstTickPastItsWholeSeconds) {
  TFormVideoWarning warning(nullptr, &language_, clock_);
  EXPECT_EQ(warning.windowTitle(), "WARNING");
  struct Case {
    std::uint32_t seconds;
    std::chrono::milliseconds open_at;    // the last tick that keeps it open
    std::chrono::milliseconds closed_at;  // the tick that closes it
  };
  // Elapsed time is cut to whole seconds and must exceed the limit. With 3, a tick at 3999 ms
  // counts as 3 and keeps the notice open, and one at 4000 ms counts as 4 and closes it.
  const Case cases[] = {{0, 999ms, 1000ms}, {3, 3999ms, 4000ms}, {10, 10'500ms, 11'000ms}};
  for (const Case& c : cases) {
    warning.SetMessage("No Cameras", c.seconds);
    const auto start = clock_.TickNow();
    warning.show();
    EXPECT_TRUE(warning.TimerActive());
    // Advance takes a step, not a moment, so the time already passed since `start` is taken off;
    // the second step for a limit of 3 is just 1 ms.
    clock_.Advance(start + c.open_at - clock_.TickNow());
    warning.Timer1Timer();
    EXPECT_TRUE(warning.isVisible()) << c.seconds;
    clock_.Advance(start + c.closed_at - clock_.TickNow());
    warning.Timer1Timer();
    EXPECT_FALSE(warning.isVisible()) << c.seconds;
    EXPECT_FALSE(warning.TimerActive()) << c.seconds;
  }
}

TEST_F(VideoWarningTest, AUserCloseStopsTheTimerAndTheNextShowStartsAfresh) {
  TFormVideoWarning warning(nullptr, &language_, clock_);
  warning.SetMessage("No Cameras", 3);
  warning.show();
  clock_.Advance(2s);
  warning.close();
  EXPECT_FALSE(warning.TimerActive());
  clock_.Advance(10s);
  warning.show();
  // 15 s have passed since the first show but 3 s since the second, so the notice stays open only
  // if showing it restarted the period.
  clock_.Advance(3s);
  warning.Timer1Timer();
  EXPECT_TRUE(warning.isVisible());
  clock_.Advance(1s);
  warning.Timer1Timer();
  EXPECT_FALSE(warning.isVisible());
}

TEST_F(VideoWarningTest, ShowsTheTranslationWholeAndRetitlesAfterALanguageChange) {
  TFormVideoWarning warning(nullptr, &language_, clock_);
  // A text without an entry comes back unchanged, and its 255 characters must arrive uncut.
  const std::string long_text(255, 'x');
  warning.SetMessage(long_text, 3);
  EXPECT_EQ(warning.MessageText().toStdString(), long_text);
  warning.SetMessage("No Cameras", 3, u" (2)");
  EXPECT_EQ(warning.MessageText().toStdString(), "No Cameras (2)");
  language_.SetLang(Language::lgGERMAN);
  // The message is translated when it is set, so after a language change it has to be set again;
  // Localize renews only the title.
  warning.SetMessage("No Cameras", 3);
  EXPECT_EQ(warning.MessageText().toStdString(), "Keine Kameras");
  warning.Localize();
  EXPECT_EQ(warning.windowTitle(), "WARNUNG");
  language_.SetLang(Language::lgRUSSIAN);
  warning.Localize();
  EXPECT_EQ(warning.windowTitle(), QString::fromStdU16String(u"\u0412\u041D\u0418\u041C\u0410\u041D\u0418\u0415"));
}

}  // namespace
}  // namespace kd
