// The editor in the operator's language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/camera/camera_settings_editor.h"
#include "client/forms/camera/tests/camera_setting_rig.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::Harness;

// German and Russian for a few captions, items and hints; "Ok" and "GB" are in the file but belong to controls
// that are not translated.
constexpr char16_t kLanguageFile[] =
    u"[Camera Settings]\r\nger=Kameraeinstellungen\r\nrus=\u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438\r\n"
    u"[Quality]\r\nger=Qualit\u00e4t\r\nrus=\u041a\u0430\u0447\u0435\u0441\u0442\u0432\u043e\r\n"
    u"[Rotate 180]\r\nger=Drehen\r\nrus=\u041f\u043e\u0432\u043e\u0440\u043e\u0442\r\n"
    u"[Automatic]\r\nger=Automatisch\r\nrus=\u0410\u0432\u0442\u043e\r\n"
    u"[Second]\r\nger=Sekunde\r\nrus=\u0421\u0435\u043a\u0443\u043d\u0434\u0430\r\n"
    u"[Frequency]\r\nger=Frequenz\r\nrus=\u0427\u0430\u0441\u0442\u043e\u0442\u0430\r\n"
    u"[Settings will take effect in a few seconds]\r\nger=Wirkt in "
    u"Sekunden\r\nrus=\u0421\u0435\u043a\u0443\u043d\u0434\u044b\r\n"
    u"[Affects quality of zoom images]\r\nger=Zoomqualit\u00e4t\r\n"
    u"[Minimum free disk space]\r\nger=Freier Platz\r\n"
    u"[If DAY]\r\nger=Wenn TAG\r\n"
    u"[Off]\r\nger=Aus\r\nrus=\u0412\u044b\u043a\u043b\r\n"
    u"[Max]\r\nger=H\u00f6chst\r\n"
    u"[High speed]\r\nger=Schnell\r\n"
    u"[Correction]\r\nger=Korrektur\r\n[NO]\r\nger=NEIN\r\n[YES]\r\nger=JA\r\n[Apply]\r\nger=Anwenden\r\n"
    u"[Ok]\r\nger=Gut\r\n[GB]\r\nger=Gigabyte\r\n[10]\r\nger=zehn\r\n";

// The language object belongs to the rig's services, so loading a file or setting a language here
// is what the editor sees at its next Localize. Each test has its own folder and harness, and no
// language carries over.
class CameraSettingsTranslateTest : public ::testing::Test {
 protected:
  CameraSettingsTranslateTest() {
    // The two leading bytes are the byte order mark of UTF-16 little endian, the encoding of the
    // text that follows.
    WriteBytes(folder_ / "lang.ini", "\xFF\xFE" + Utf16Le(kLanguageFile));
    language_ = h_.rig.Services().language;
    language_->Load(folder_ / "lang.ini");
  }

  // The order matters: the editor translates into the language that is current when its Localize
  // runs, so setting the language afterwards would leave the old texts on the controls.
  void Localize(Language::LANG lang) {
    language_->SetLang(lang);
    h_.editor.Localize();
  }

  // Members are built in the order of declaration, so the folder and the harness exist before the
  // constructor's body writes and loads the file.
  TempFolder folder_;
  Harness h_;
  // Borrowed from the rig inside h_, and never deleted here.
  KdLanguage* language_ = nullptr;
};

// The path is German, Russian, German, so the later steps start from controls that are already
// translated. A Localize that worked only on the designed English texts would pass the first step
// and fail the next.
TEST_F(CameraSettingsTranslateTest, CaptionsItemsAndHintsFollowEachChangeOfLanguage) {
  h_.Show(1);  // the archive lists as a stored interval of one second fills them
  const std::u16string rus_quality = u"\u041a\u0430\u0447\u0435\u0441\u0442\u0432\u043e";
  Localize(Language::lgGERMAN);
  EXPECT_EQ(h_["FrequencyLabel"].caption, u"Frequenz");
  Localize(Language::lgRUSSIAN);
  EXPECT_EQ(h_["BoxQuality"].caption, rus_quality);
  // The label reads Frequenz at this point, and the Russian text still has to be found, although
  // the English key is no longer on the control.
  EXPECT_EQ(h_["FrequencyLabel"].caption, u"\u0427\u0430\u0441\u0442\u043e\u0442\u0430") << "shown text looked up";
  EXPECT_EQ(h_["ArchFreqBox"].items.back(), u"\u0412\u044b\u043a\u043b");
  EXPECT_EQ(h_["BoxQuality"].font, "DejaVu Serif");
  Localize(Language::lgGERMAN);

  EXPECT_EQ(h_.view.title, u"Kameraeinstellungen");
  EXPECT_EQ(h_["BoxQuality"].caption, u"Qualit\u00e4t");
  EXPECT_EQ(h_["BoxRoll"].caption, u"Drehen");
  EXPECT_EQ(h_["FrequencyLabel"].caption, u"Frequenz");
  EXPECT_EQ(h_["Illumination"].items[0], u"Automatisch");
  EXPECT_EQ(h_["Illumination"].items[1], u"Indoor") << "a text the file lacks stays";
  EXPECT_EQ(h_["DNRadioGroup"].items[0], u"Automatisch");
  EXPECT_EQ(h_["ArchTimeUnitBox"].items[0], u"Sekunde");
  EXPECT_EQ(h_["TntComboBox1"].items[0], u"Schnell");
  // The light correction and the apply button of the camera's panel, as every other caption.
  EXPECT_EQ(h_["LightingFix"].caption, u"Korrektur");
  EXPECT_EQ(h_["LightingFix"].items, (std::vector<std::u16string>{u"NEIN", u"JA"}));
  EXPECT_EQ(h_["BtnApply"].caption, u"Anwenden");
  // Two buttons share one English caption, so the single [Apply] entry serves both.
  EXPECT_EQ(h_["Button1"].caption, u"Anwenden");
  for (const char* bar : {"Brightness", "Sharpness", "Saturation", "Red", "Blue", "GainBar"})
    EXPECT_EQ(h_[bar].hint, u"Wirkt in Sekunden") << bar;
  EXPECT_EQ(h_["QualityZoom"].hint, u"Zoomqualit\u00e4t");
  EXPECT_EQ(h_["MinFreeSpaceLabel"].caption, u"Freier Platz");
  // The key in the file is "If DAY" without a colon. The colon is not part of the lookup, yet it
  // has to be there after the translation.
  EXPECT_EQ(h_["DayAtLabel"].caption, u"Wenn TAG:");
  // Russian had switched this control to DejaVu Serif; going back to German has to change the font
  // as well as the caption.
  EXPECT_EQ(h_["BoxQuality"].font, "DejaVu Sans");
  EXPECT_EQ(h_["IrisStatusPanel"].font, "Arial Unicode MS") << "a font of its own stays";

  // The frequencies: only the words are translated; the numbers stay whatever unit the list holds.
  const ControlState& frequencies = h_["ArchFreqBox"];
  // With an interval of one second the list runs from the word for the maximum to the word for
  // off, with plain numbers between them.
  EXPECT_EQ(frequencies.items.front(), u"H\u00f6chst");
  EXPECT_EQ(frequencies.items[1], u"20");
  EXPECT_EQ(frequencies.items.back(), u"Aus");
  // 60000 / 6000 = 10 pictures a minute, so the list is filled with other numbers: it now starts
  // at 30 instead of Max, and 10 stands at index 3.
  h_.Reshow(1, cmSAVE_INTERVAL, "6000");  // ten a minute
  Localize(Language::lgGERMAN);
  EXPECT_EQ(h_["ArchFreqBox"].items.front(), u"30");
  // The file has a [10] entry that would give "zehn". The number has to survive it, which shows
  // that the numeric items are left out of the translation.
  EXPECT_EQ(h_["ArchFreqBox"].items[3], u"10");

  // Not translated, although the file has their texts.
  EXPECT_EQ(h_["PanelRenameOk"].caption, u"Ok");
  EXPECT_EQ(h_["GbLabel"].caption, u"GB");
  // Guarded by the same [10] entry: translating this list would turn the item into a word.
  EXPECT_EQ(h_["TntComboBox2"].items[9], u"10");
}

// No file is loaded, so no text has a translation and Localize has to leave the designed English
// in place. A missing entry must not blank a caption, a hint or a list item, and the colon of "If
// DAY:" must not be lost or doubled.
TEST(CameraSettingsTranslateNoFileTest, EveryEnglishTextAsDesigned) {
  Harness h;
  h.editor.Localize();
  EXPECT_EQ(h.view.title, u"Camera Settings");
  EXPECT_EQ(h["BoxQuality"].caption, u"Quality");
  EXPECT_EQ(h["Illumination"].items[0], u"Automatic");
  EXPECT_EQ(h["LightingFix"].caption, u"Correction");
  EXPECT_EQ(h["LightingFix"].items, (std::vector<std::u16string>{u"NO", u"YES"}));
  EXPECT_EQ(h["BtnApply"].caption, u"Apply");
  EXPECT_EQ(h["MinFreeSpaceLabel"].caption, u"Minimum free disk space");
  EXPECT_EQ(h["DayAtLabel"].caption, u"If DAY:");
  EXPECT_EQ(h["Brightness"].hint, u"Settings will take effect in a few seconds");
  EXPECT_EQ(h["GainBar"].hint, u"Settings will take effect in a few seconds");
}

}  // namespace
}  // namespace kd
