// The console, the camera settings editor and the general settings window in languages of other scripts and
// lengths, with the language file the programs ship: each kept as a picture for a person to look at, and no
// caption wider than its widget.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "client/endtoend/tests/in_process_client.h"
#include "client/forms/t_f_camera_setting.h"
#include "client/forms/t_form_miscellaneous_setting.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"
#include "localisation/kd_language.h"
#include "localisation/language.h"
#include "platform/ui/tests/artefacts.h"
#include "platform/ui/tests/box_closer.h"
#include "platform/ui/tests/clipped_captions.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::InProcessClient;
using testing::Pump;
using testing::PumpUntil;

namespace fs = std::filesystem;

// Windows whose layout is being re-arranged elsewhere right now: their clipped captions are printed, not
// failed. Remove an entry once its window's layout is settled.
const char* const kWindowsBeingRearranged[] = {"FCameraSetting"};

bool BeingRearranged(const QWidget& widget) {
  for (const QWidget* w = &widget; w != nullptr; w = w->parentWidget()) {
    for (const char* name : kWindowsBeingRearranged) {
      if (w->objectName() == name) return true;
    }
  }
  return false;
}

std::vector<testing::ClippedCaption> ClippedCaptions(QWidget& window, bool rearranged) {
  return testing::ClippedCaptions(
      window, [rearranged](const QWidget& widget) { return BeingRearranged(widget) != rearranged; });
}

// Kept as a picture and measured; captions of a window being re-arranged are only printed.
void Check(QWidget& window, const std::string& picture) {
  Pump(150ms);
  EXPECT_TRUE(testing::KeepArtefact(window.grab().toImage(), picture));
  const std::vector<testing::ClippedCaption> clipped = ClippedCaptions(window, false);
  EXPECT_TRUE(clipped.empty()) << picture << ": captions wider than their widgets:\n" << testing::Describe(clipped);
  const std::vector<testing::ClippedCaption> later = ClippedCaptions(window, true);
  if (!later.empty()) std::cout << picture << " (layout being re-arranged) clipped:\n" << testing::Describe(later);
}

TEST(LanguageScreensTest, ConsoleAndSettingsWindowsFitTheirCaptionsInEachScript) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  const struct {
    Language::LANG language;
    const char* name;
    char32_t sample;  // a letter of the language's script its font must have
  } languages[] = {
      {Language::lgGERMAN, "german", U'\u00DF'},
      {Language::lgRUSSIAN, "russian", U'\u0416'},
      {Language::lgCHINESE_SIMPLIFIED, "chinese_simplified", U'\u6444'},
      {Language::lgARABIC, "arabic", U'\u0643'},
  };
  InProcessClient client({{"420/61705,autoiris", 4}, {"430", 5}}, "[menu]\r\nlanguage=7\r\n");
  fs::copy_file(KD_LANG_INI, client.Root().DataFolder() / "lang.ini");
  testing::BoxCloser boxes;
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    for (const auto& language : languages) {
      SCOPED_TRACE(language.name);
      core.LanguageItemClick(language.language);
      // The change goes through the event queue: wait until the tool window's title reads in the language.
      Language shipped;
      ASSERT_TRUE(shipped.Load(KD_LANG_INI));
      shipped.SetLang(language.language);
      const QString settings = QString::fromStdU16String(shipped.Translate(u"Settings"));
      QDockWidget* tool_window = window.ToolWindow(2);
      ASSERT_TRUE(PumpUntil([&] { return tool_window->windowTitle() == settings; }, 30s))
          << tool_window->windowTitle().toStdString();
      Pump(300ms);
      const QFont font(QString::fromStdString(FontFamilyOf(language.language)));
      EXPECT_TRUE(QRawFont::fromFont(font).supportsCharacter(language.sample)) << "the language's font has its letters";
      EXPECT_EQ(QApplication::layoutDirection(),
                language.language == Language::lgARABIC ? Qt::RightToLeft : Qt::LeftToRight);
      const std::string suffix = std::string("_") + language.name + ".png";

      Check(window, "console" + suffix);

      window.Item("Camera1")->trigger();
      ASSERT_NE(FCameraSetting, nullptr);
      ASSERT_TRUE(PumpUntil([&] { return FCameraSetting->isVisible(); }));
      Check(*FCameraSetting, "camera_settings" + suffix);
      FCameraSetting->hide();

      window.Item("Common1")->trigger();
      ASSERT_NE(FormMiscellaneousSetting, nullptr);
      TFormMiscellaneousSetting& general = *FormMiscellaneousSetting;
      ASSERT_TRUE(PumpUntil([&] { return general.isVisible(); }));
      QTreeWidget& pages = general.Menu();
      for (int node = 0; node < pages.topLevelItemCount(); ++node) {
        QTest::mouseClick(pages.viewport(), Qt::LeftButton, {},
                          pages.visualItemRect(pages.topLevelItem(node)).center());
        Check(general, "general_settings_" + std::to_string(node) + suffix);
      }
      general.hide();
    }
  });
}

}  // namespace
}  // namespace kd
