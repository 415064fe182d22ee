/*
 * Checks which captions UntranslatedTexts reports to a German user, and the reason it gives. A
 * small language file is written to a temporary folder and loaded as the German texts. A table of
 * captions then runs one by one, each in a fresh window, and a last, mixed window covers which
 * widgets are visited and how the title is judged.
 */
#include "adapters/ui/tests/untranslated_texts.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "adapters/ui/tests/widget_application.h"
#include "localisation/tests/test_files.h"

namespace kd::testing {
namespace {

// Each caption alone in a window, in German, against a small file: what a user would meet in English or
// unlisted is named, what the file gives reads.
TEST(UntranslatedTextsTest, NamesEnglishLeftOverAndTextsTheFileLacks) {
  EnsureWidgetApplication();
  TempFolder folder;
  // The two leading bytes are the UTF-16 little-endian byte order mark. Apply has an empty German
  // entry and Status reads the same in both languages, yet the table expects neither to be
  // reported.
  WriteBytes(folder / "lang.ini", "\xFF\xFE" + Utf16Le(u"[Cancel]\r\nger=Abbrechen\r\n[Status]\r\nger=Status\r\n"
                                                       u"[Processed frames]\r\nger=Verarbeitete Bilder\r\n"
                                                       u"[Apply]\r\nger=\r\n[Camseeder]\r\nger=Camseeder\r\n"));
  const FileTexts german(folder / "lang.ini", Language::lgGERMAN);
  struct Case {
    const char* caption;
    const char* why;  // null: it reads
  };
  // The & mnemonic, outer spaces, a colon and a number do not hinder the lookup: "Processed
  // frames: 12" is still recognised as the English key. In "Status: Correction" the listed first
  // part does not excuse the second.
  const Case cases[] = {
      {"Abbrechen", nullptr},
      {"&Abbrechen", nullptr},
      {"Cancel", "left in English: the window does not ask for its translation"},
      {"Status", nullptr},
      {" Status:", nullptr},
      {"Verarbeitete Bilder: 12", nullptr},
      {"Processed frames: 12", "left in English: the window does not ask for its translation"},
      {"Apply", nullptr},
      {"Correction", "not in the language file"},
      {"Status: Correction", "not in the language file"},
      {"192.168.0.10", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    QWidget window;
    window.setWindowTitle("Quovant Optics Camseeder");
    auto* label = new QLabel(QString::fromUtf8(c.caption), &window);
    label->setObjectName("Label");
    // Without the last argument the title would be a second finding; with Quovant Optics taken as
    // data, only the listed Camseeder is left to look up.
    const std::vector<UntranslatedText> found = UntranslatedTexts(window, german, {}, {"Quovant Optics"});
    if (c.why == nullptr) {
      EXPECT_TRUE(found.empty()) << Describe(found);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << Describe(found);
    EXPECT_EQ(found[0].widget, "Label");
    EXPECT_EQ(found[0].why, c.why);
  }
  // Buttons, check boxes and group titles count; a hidden widget, the product's name without `data`, and a
  // widget `skip` picks are what they are.
  QWidget window;
  window.setWindowTitle("Camseeder");
  auto* group = new QGroupBox("Cancel", &window);
  group->setObjectName("Group");
  (new QCheckBox("Cancel", group))->setObjectName("Check");
  (new QPushButton("Cancel", &window))->setObjectName("Button");
  (new QLabel("Correction", &window))->hide();
  auto* skipped = new QLabel("Correction", &window);
  skipped->setObjectName("Skipped");
  std::vector<UntranslatedText> found =
      UntranslatedTexts(window, german, [](const QWidget& w) { return w.objectName() == "Skipped"; });
  std::vector<std::string> names;
  for (const UntranslatedText& t : found) names.push_back(t.widget);
  EXPECT_EQ(names, (std::vector<std::string>{"Group", "Check", "Button"})) << Describe(found);
  window.setWindowTitle("Quovant Optics Camseeder");
  // The predicate skips the named widgets and the unnamed label is hidden, so only the title can
  // be found.
  found = UntranslatedTexts(window, german, [](const QWidget& w) { return !w.objectName().isEmpty(); });
  ASSERT_EQ(found.size(), 1u) << Describe(found);
  EXPECT_EQ(found[0].text, "Quovant Optics Camseeder");
}

}  // namespace
}  // namespace kd::testing
