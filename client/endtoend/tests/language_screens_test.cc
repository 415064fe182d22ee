// The console and the settings windows in languages of other scripts and lengths, with the language file the
// programs ship: no caption wider than its widget or running into another in any language the programs offer,
// and in four of them each window kept as a picture for a person to look at.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QFontInfo>
#include <QLabel>
#include <QRadioButton>
#include <QRawFont>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/box_closer.h"
#include "adapters/ui/tests/clipped_captions.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/forms/t_f_camera_setting.h"
#include "client/forms/t_f_camera_setting2.h"
#include "client/forms/t_form_iris.h"
#include "client/forms/t_form_miscellaneous_setting.h"
#include "client/forms/t_form_select_settings.h"
#include "client/liveview/controls/tnt_shift_label.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"
#include "localisation/kd_language.h"
#include "localisation/language.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::ChooseOverTile;
using testing::InProcessClient;
using testing::PastTheAttachDips;
using testing::Pump;
using testing::PumpUntil;

namespace fs = std::filesystem;

using testing::Measurable;
using testing::TextWidth;

// A shifted label draws its text that far in from its aligned side.
int ShiftOf(const QWidget& widget) {
  const auto* shifted = dynamic_cast<const TTntShiftLabel*>(&widget);
  return shifted != nullptr ? shifted->Shift() : 0;
}

// Where a label's or a check box's text lies across its parent, from its alignment and direction; false
// for other widgets.
bool TextSpan(const QWidget& widget, int& left, int& right) {
  QString text;
  int lead = 0;  // before the text on its side
  Qt::Alignment align = Qt::AlignLeft;
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    if (!Measurable(*label)) return false;
    text = label->text();
    lead = label->contentsRect().left() + std::max(label->margin(), 0) + std::max(label->indent(), 0);
    lead += ShiftOf(*label);
    align = label->alignment();
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget);
             button != nullptr &&
             (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button))) {
    text = button->text();
    lead = widget.style()->pixelMetric(QStyle::PM_IndicatorWidth) +
           widget.style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
  } else {
    return false;
  }
  if (text.trimmed().isEmpty()) return false;
  const int width = TextWidth(widget, text);
  const QRect box = widget.geometry();
  align = QStyle::visualAlignment(widget.layoutDirection(), align);
  if (align & Qt::AlignHCenter) {
    left = box.left() + (box.width() - width) / 2;
  } else if (align & Qt::AlignRight) {
    left = box.right() + 1 - lead - width;
  } else {
    left = box.left() + lead;
  }
  right = left + width;
  return true;
}

// Captions of one parent whose texts run into each other, as absolutely placed controls can.
std::vector<std::string> OverlappingCaptions(QWidget& window) {
  std::vector<std::string> overlapping;
  for (QWidget* parent : window.findChildren<QWidget*>()) {
    if (!parent->isVisibleTo(&window)) continue;
    struct Span {
      const QWidget* widget;
      int left, right;
    };
    std::vector<Span> spans;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      Span span{child, 0, 0};
      if (child->isVisibleTo(&window) && TextSpan(*child, span.left, span.right)) spans.push_back(span);
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
      for (std::size_t j = i + 1; j < spans.size(); ++j) {
        const QRect a = spans[i].widget->geometry();
        const QRect b = spans[j].widget->geometry();
        // Rows of the design may share a pixel or two.
        const bool same_line = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) >= 3;
        if (same_line && spans[i].left < spans[j].right && spans[j].left < spans[i].right) {
          overlapping.push_back(spans[i].widget->objectName().toStdString() + " ~ " +
                                spans[j].widget->objectName().toStdString());
        }
      }
    }
  }
  return overlapping;
}
// Measured, and kept as a picture when `picture` names one.
void Check(QWidget& window, const std::string& what, const std::string& picture) {
  Pump(150ms);
  if (!picture.empty()) {
    EXPECT_TRUE(testing::KeepArtefact(window.grab().toImage(), picture));
  }
  const std::vector<testing::ClippedCaption> clipped = testing::ClippedCaptions(window, {}, ShiftOf);
  EXPECT_TRUE(clipped.empty()) << what << ": captions wider than their widgets:\n" << testing::Describe(clipped);
  const std::vector<std::string> overlapping = OverlappingCaptions(window);
  EXPECT_TRUE(overlapping.empty()) << what
                                   << ": captions running into each other: " << ::testing::PrintToString(overlapping);
}

struct Shown {
  Language::LANG language;
  const char* name;
  char32_t sample;  // a letter of the language's script its font must have
  bool pictures;
};

// The chooser in its tool window with each page its entries open in turn: the docked editor's groups for a
// camera that has them and the general pages.
void CheckChooserPages(GImgFrmWindow& window, const Shown& language) {
  ASSERT_NE(FormSelectSettings, nullptr);
  ASSERT_NE(FCameraSetting2, nullptr);
  TFormSelectSettings& chooser = *FormSelectSettings;
  QWidget& tool_window = *window.ToolWindow(2);
  ASSERT_TRUE(chooser.isVisible());
  const struct {
    const char* entry;
    const char* page;
    int camera;  // camera 1 has an auto iris, camera 3 day and night
  } pages[] = {
      {"TntPanel7", "exposure", 1},   {"TntPanel6", "image_quality", 1},   {"TntPanel10", "auto_iris", 1},
      {"TntPanel14", "day_night", 3}, {"TntPanel15", "archive", 1},        {"TntPanel18", "save_to", 1},
      {"TntPanel19", "advanced", 1},  {"TntPanel16", "authentication", 1}, {"TntPanel17", "remote_viewing", 1}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.page);
    FCameraSetting2->SelectCamera(page.camera);
    QWidget* entry = chooser.Entry(page.entry);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isEnabled());
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    ASSERT_EQ(chooser.Chooser().Selected, page.entry);
    if (language.pictures) Pump(250ms);  // the click's flash is over
    Check(tool_window, std::string("chooser ") + page.page,
          language.pictures ? std::string("chooser_") + page.page + "_" + language.name + ".png" : "");
  }
  // A second click on the open entry closes its page.
  QWidget* last = chooser.Entry(std::end(pages)[-1].entry);
  QTest::mouseClick(last, Qt::LeftButton, {}, last->rect().center());
  EXPECT_TRUE(chooser.Chooser().Selected.empty());
}

TEST(LanguageScreensTest, ConsoleAndSettingsWindowsFitTheirCaptionsInEachScript) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  // The four with pictures first, then every other language the programs offer.
  const Shown languages[] = {
      {Language::lgGERMAN, "german", U'\u00DF', true},
      {Language::lgRUSSIAN, "russian", U'\u0416', true},
      {Language::lgCHINESE_SIMPLIFIED, "chinese_simplified", U'\u6444', true},
      {Language::lgARABIC, "arabic", U'\u0643', true},
      {Language::lgCHINESE_TRADITIONAL, "chinese_traditional", U'\u651D', false},
      {Language::lgDUTCH, "dutch", U'\u00EB', false},
      {Language::lgENGLISH, "english", U'e', false},
      {Language::lgFINNISH, "finnish", U'\u00E4', false},
      {Language::lgITALIAN, "italian", U'\u00E0', false},
      {Language::lgJAPANESE, "japanese", U'\u30AB', false},
      {Language::lgKOREAN, "korean", U'\uCE74', false},
      {Language::lgPOLISH, "polish", U'\u0142', false},
      {Language::lgSPANISH, "spanish", U'\u00F1', false},
  };
  InProcessClient client({{"420/61705,autoiris", 4}, {"430", 5}, {"431", 6}}, "[menu]\r\nlanguage=7\r\n");
  fs::copy_file(KD_LANG_INI, client.Root().DataFolder() / "lang.ini");
  testing::BoxCloser boxes;
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    // The cameras known to every window, so that each shows its rows as for a camera.
    ASSERT_NE(FCameraSetting2, nullptr);
    ASSERT_NE(FormIris, nullptr);
    ASSERT_TRUE(PumpUntil([&] {
      return PastTheAttachDips(client, 1) && FCameraSetting2->GetCameraCount() == 4 && FormIris->GetCameraCount() == 2;
    })) << client.ClientLog();
    for (const Shown& language : languages) {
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
      const auto picture = [&](const std::string& what) {
        return language.pictures ? what + "_" + language.name + ".png" : std::string();
      };

      Check(window, "console", picture("console"));

      window.Item("Camera1")->trigger();
      ASSERT_NE(FCameraSetting, nullptr);
      ASSERT_TRUE(PumpUntil([&] { return FCameraSetting->isVisible(); }));
      Check(*FCameraSetting, "camera settings", picture("camera_settings"));
      FCameraSetting->hide();

      window.Item("Common1")->trigger();
      ASSERT_NE(FormMiscellaneousSetting, nullptr);
      TFormMiscellaneousSetting& general = *FormMiscellaneousSetting;
      ASSERT_TRUE(PumpUntil([&] { return general.isVisible(); }));
      QTreeWidget& pages = general.Menu();
      for (int node = 0; node < pages.topLevelItemCount(); ++node) {
        QTest::mouseClick(pages.viewport(), Qt::LeftButton, {},
                          pages.visualItemRect(pages.topLevelItem(node)).center());
        Check(general, "general settings page " + std::to_string(node),
              picture("general_settings_" + std::to_string(node)));
      }
      general.hide();

      CheckChooserPages(window, language);

      ASSERT_TRUE(ChooseOverTile(window, 1, "Iris1"));
      ASSERT_TRUE(PumpUntil([&] { return FormIris->isVisible(); }));
      Check(*FormIris, "iris window", picture("iris_window"));
      FormIris->hide();
    }
  });
}

}  // namespace
}  // namespace kd
