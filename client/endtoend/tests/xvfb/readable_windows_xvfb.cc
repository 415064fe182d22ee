// The client's windows a new user meets, on a real X server without a window manager (xvfb-run,
// QT_QPA_PLATFORM=xcb), with the run script's cameras and the language file the programs ship, in English,
// German, Russian and Chinese: the console with its tool bar, the register panel, the version window, the camera
// editor, the general settings window's pages, the developer window and the message window under it. In each, every
// text reads on what is behind it (a contrast of at least 4.5) and fits its control, and the window lies inside the
// screen. Each window's screen grab is kept as "readable_<window>_<language>.png" in test-artefacts/. Without an
// X display the test is skipped, unless KD_REQUIRE_X_DISPLAY is set (the CI run), where that is a failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>
#include <string>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/clipped_captions.h"
#include "adapters/ui/tests/readable_texts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/forms/t_f_camera_setting.h"
#include "client/forms/t_form_miscellaneous_setting.h"
#include "client/forms/t_form_version.h"
#include "client/forms/t_kd_message.h"
#include "client/forms/t_m_form.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"
#include "localisation/language.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::InProcessClient;
using testing::Pump;
using testing::PumpUntil;
namespace fs = std::filesystem;

// The message window's lists are logs: their lines scroll sideways by design.
bool IsLog(const QWidget& widget) { return widget.window() == KDMessage && qobject_cast<const QListWidget*>(&widget); }

// The window as the X server shows it, kept, and measured.
void Look(QWidget& window, const std::string& what) {
  Pump(300ms);
  testing::ExpectReadableOnScreen(window, "readable_" + what + ".png", IsLog);
}

// A panel of the console, drawn by itself (the video area, a window of the X server's own, lies over it on the
// screen), kept and measured.
void LookAtPanel(QWidget& panel, const std::string& what) {
  Pump(100ms);
  const QImage drawn = panel.grab().toImage();
  EXPECT_TRUE(testing::KeepArtefact(drawn, "readable_" + what + ".png"));
  const auto unreadable = testing::UnreadableTexts(panel, drawn);
  EXPECT_TRUE(unreadable.empty()) << what << ":\n" << testing::Describe(unreadable);
  const auto cut = testing::CutTexts(panel);
  EXPECT_TRUE(cut.empty()) << what << ":\n" << testing::Describe(cut);
  const auto clipped = testing::ClippedCaptions(panel);
  EXPECT_TRUE(clipped.empty()) << what << ":\n" << testing::Describe(clipped);
}

// The tool bar's buttons that do not fit go to its extension menu; the traffic meters and the clock stay in
// view, side by side after the buttons.
void LookAtToolBar(GImgFrmWindow& window) {
  QToolBar* bar = window.findChild<QToolBar*>("ToolBar4");
  ASSERT_NE(bar, nullptr);
  QWidget* meters = window.NetworkPanel();
  QWidget* clock = window.findChild<QWidget*>("Clock");
  ASSERT_NE(clock, nullptr);
  ASSERT_TRUE(meters->isVisible()) << "the traffic meters are hidden";
  EXPECT_EQ(meters->parentWidget(), bar);
  EXPECT_GE(meters->x(), 0);
  EXPECT_LE(meters->geometry().right(), clock->x()) << "the meters run under the clock";
  EXPECT_LE(clock->geometry().right(), bar->width());
  for (QWidget* button : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (button == meters || button == clock || !button->isVisible() || button->geometry().isEmpty()) continue;
    EXPECT_LT(button->geometry().right(), meters->x()) << button->objectName().toStdString() << " under the meters";
  }
}

TEST(ReadableWindowsXvfbTest, EveryTextReadsAndFitsInFourLanguages) {
  KD_START_ON_X_DISPLAY();
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  // The run script's cameras: a QV0430, a QV0420 and a four-sensor QV0860.
  InProcessClient client({{"430", 5}, {"420", 4}, {"860", 8}});
  fs::copy_file(KD_LANG_INI, client.Root().DataFolder() / "lang.ini");
  client.Run([&](GImgFrmWindow& window) {
    // What a user meets: the windows once the application's style has come, a few seconds after the start.
    ASSERT_TRUE(PumpUntil([] { return !qApp->styleSheet().isEmpty(); }));
    ASSERT_TRUE(testing::LogInAsDeveloper(window)) << client.ClientLog();
    // The developer panel as the log-in left it, drawn by itself: the video area, a window of the X server's
    // own, lies over it on the screen. Then it closes, as its "Exit" does.
    QFrame* panel = window.DeveloperEnterPanel();
    const QImage drawn = panel->grab().toImage();
    EXPECT_TRUE(testing::KeepArtefact(drawn, "readable_developer_panel.png"));
    const auto unreadable = testing::UnreadableTexts(*panel, drawn);
    EXPECT_TRUE(unreadable.empty()) << "developer panel:\n" << testing::Describe(unreadable);
    const auto cut = testing::CutTexts(*panel);
    EXPECT_TRUE(cut.empty()) << "developer panel:\n" << testing::Describe(cut);
    QTest::mouseClick(panel->findChild<QPushButton*>("Button7"), Qt::LeftButton);
    ASSERT_FALSE(panel->isVisible());
    for (const testing::LookedAtLanguage& language : testing::kLookedAtLanguages) {
      SCOPED_TRACE(language.name);
      const std::string suffix = std::string("_") + language.name;
      window.Core().LanguageItemClick(language.language);
      // The change goes through the event queue: wait until the tool bar reads in the language.
      Language shipped;
      ASSERT_TRUE(shipped.Load(KD_LANG_INI));
      shipped.SetLang(language.language);
      const QString tree = QString::fromStdU16String(shipped.Translate(u"Toggle camera-tree window"));
      ASSERT_TRUE(PumpUntil([&] { return window.Frame().Command("ToolButton1")->text() == tree; }, 30s));

      Look(window, "console" + suffix);
      LookAtToolBar(window);

      // The register panel, then its "Exit".
      window.Item("Register1")->trigger();
      QFrame* registers = window.PanelRegister();
      ASSERT_TRUE(PumpUntil([&] { return registers->isVisible(); }));
      LookAtPanel(*registers, "register_panel" + suffix);
      QTest::mouseClick(registers->findChild<QPushButton*>("Button2"), Qt::LeftButton);
      ASSERT_TRUE(PumpUntil([&] { return registers->isHidden(); }));

      window.Item("About1")->trigger();
      ASSERT_NE(FormVersion, nullptr);
      ASSERT_TRUE(PumpUntil([&] { return FormVersion->isVisible() && FormVersion->ListBox1()->count() == 6; }));
      Look(*FormVersion, "version" + suffix);
      FormVersion->hide();

      window.Item("Camera1")->trigger();
      ASSERT_NE(FCameraSetting, nullptr);
      ASSERT_TRUE(PumpUntil([&] { return FCameraSetting->isVisible(); }));
      Look(*FCameraSetting, "camera_editor" + suffix);
      FCameraSetting->hide();

      window.Item("Common1")->trigger();
      ASSERT_NE(FormMiscellaneousSetting, nullptr);
      TFormMiscellaneousSetting& general = *FormMiscellaneousSetting;
      ASSERT_TRUE(PumpUntil([&] { return general.isVisible(); }));
      QTreeWidget& pages = general.Menu();
      const char* page_names[] = {"access_control", "remote_viewing", "save_to", "advanced"};
      for (int node = 0; node < pages.topLevelItemCount(); ++node) {
        QTest::mouseClick(pages.viewport(), Qt::LeftButton, {},
                          pages.visualItemRect(pages.topLevelItem(node)).center());
        Look(general, std::string("general_") + page_names[node] + suffix);
      }
      general.hide();

      // "Statistic", then Space: the developer window at the top left, the message window under it.
      window.Item("statistic1")->trigger();
      window.Video().setFocus();
      QTest::sendKeyEvent(QTest::Press, &window.Video(), Qt::Key_Space, " ", {});
      QTest::sendKeyEvent(QTest::Release, &window.Video(), Qt::Key_Space, " ", {});
      ASSERT_NE(MForm, nullptr);
      ASSERT_NE(KDMessage, nullptr);
      ASSERT_TRUE(PumpUntil([&] { return MForm->isVisible() && KDMessage->isVisible(); }));
      Look(*MForm, "statistics" + suffix);
      Look(*KDMessage, "messages" + suffix);
      MForm->hide();
      KDMessage->hide();
    }
  });
}

}  // namespace
}  // namespace kd
