/*
 * Checks how LocalizeMenu rewrites the captions of a menu tree from a language table. The tests
 * write a small table into a temporary folder, load it into a KdLanguage, choose German, then
 * build menus and compare the captions after the call. Covered are the dropped ampersands, items
 * tagged to keep their caption, captions without an entry, and the order in which the tree is
 * changed.
 */
#include "adapters/ui/localize_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <vector>

#include "adapters/ui/tests/widget_application.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"

namespace kd {
namespace {

TEST(LocalizeMenuTest, TranslatesTheTreeWithoutAmpersandsAndKeepsTaggedItems) {
  EnsureWidgetApplication();
  TempFolder folder;
  // The table is UTF-16 in little-endian order after its byte-order mark. A section's name is the
  // caption without its ampersand, and the "ger" line below it holds the German text.
  WriteBytes(folder / "lang.ini", "\xFF\xFE" + Utf16Le(u"[Exit]\r\nger=Beenden\r\n[Tools]\r\nger=Werkzeuge\r\n"
                                                       u"[Open]\r\nger=\u00D6ffnen\r\n"));
  KdLanguage language([&] { return folder / "data"; });
  language.Load(folder / "lang.ini");
  language.SetLang(Language::lgGERMAN);

  QMenu menu;
  QMenu* tools = menu.addMenu("&Tools");
  QAction* open = tools->addAction("&Open");
  menu.addSeparator();
  QAction* exit = menu.addAction("E&xit");
  QAction* tagged = menu.addAction("Open");
  // "Open" has an entry in the table, so only the tag can keep this caption as it is.
  tagged->setProperty("Tag", 1);
  // With no entry to find, the caption still loses its ampersand.
  QAction* unknown = menu.addAction("&Unknown");

  LocalizeMenu(menu, language);
  EXPECT_EQ(tools->menuAction()->text().toStdString(), "Werkzeuge");
  // The literal is split because a hex escape takes in every hex digit after it: "\x96" followed
  // directly by "ff" would read as one longer escape.
  EXPECT_EQ(open->text(), QString::fromUtf8("\xC3\x96"
                                            "ffnen"));
  EXPECT_EQ(exit->text().toStdString(), "Beenden");
  EXPECT_EQ(tagged->text().toStdString(), "Open");
  EXPECT_EQ(unknown->text().toStdString(), "Unknown");
  // Cached per item: a second pass over translated captions keeps them.
  LocalizeMenu(menu, language);
  EXPECT_EQ(exit->text().toStdString(), "Beenden");
}

// Gives each test a fresh table and a language set to German. `folder_` is declared before
// `language_`, so it outlives the callback that reads it.
class LocalizeMenuTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWidgetApplication();
    // [AB] is the entry that "A&&B" finds once both ampersands are gone.
    WriteBytes(folder_ / "lang.ini", "\xFF\xFE" + Utf16Le(u"[File]\r\nger=Datei\r\n[AB]\r\nger=A und B\r\n"
                                                          u"[Open]\r\nger=\u00D6ffnen\r\n[Recent]\r\nger=Zuletzt\r\n"
                                                          u"[Edit]\r\nger=Bearbeiten\r\n[One]\r\nger=Eins\r\n"));
    language_.Load(folder_ / "lang.ini");
    language_.SetLang(Language::lgGERMAN);
  }
  TempFolder folder_;
  KdLanguage language_{[this] { return folder_ / "data"; }};
};

TEST_F(LocalizeMenuTableTest, AmpersandsGoAndTaggedItemsKeepTheirCaptions) {
  struct Case {
    const char* caption;
    int tag;
    const char* expected;
  };
  // Every '&' goes, so a doubled one loses both characters before the lookup.
  const Case cases[] = {{"&File", 0, "Datei"}, {"A&&B", 0, "A und B"}, {"&File", 1, "&File"},
                        {"A&&B", 1, "A&&B"},   {"&Gone", 0, "Gone"},   {"Plain", 0, "Plain"}};
  QMenu menu;
  std::vector<QAction*> actions;
  for (const Case& c : cases) {
    actions.push_back(menu.addAction(c.caption));
    // Untagged cases get no "Tag" property at all, rather than one holding 0.
    if (c.tag != 0) actions.back()->setProperty("Tag", c.tag);
  }
  LocalizeMenu(menu, language_);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(actions[i]->text().toStdString(), cases[i].expected) << cases[i].caption << " tag " << cases[i].tag;
  }
}

TEST_F(LocalizeMenuTableTest, SubItemsComeBeforeTheirItemAndTheRootKeepsItsCaption) {
  QMenu root("&Root");
  QMenu* file = root.addMenu("&File");
  QAction* open = file->addAction("&Open");
  QMenu* recent = file->addMenu("&Recent");
  QAction* one = recent->addAction("&One");
  QMenu* tagged = root.addMenu("&Edit");
  tagged->menuAction()->setProperty("Tag", 1);
  QAction* inside_tagged = tagged->addAction("&One");
  // Each change of a caption adds the text the item then has, which records both the order and the
  // number of changes. Six items are watched but five entries expected, because the tagged "&Edit"
  // never changes.
  std::vector<QString> order;
  for (QAction* action : {file->menuAction(), open, recent->menuAction(), one, tagged->menuAction(), inside_tagged}) {
    QObject::connect(action, &QAction::changed, action, [&order, action] { order.push_back(action->text()); });
  }
  LocalizeMenu(root, language_);
  // Going down from "&File": "&Open" first, then "&One" before its "&Recent", then "&File" itself,
  // and last the item inside "&Edit".
  EXPECT_EQ(order, (std::vector<QString>{QString::fromUtf8("\xC3\x96"
                                                           "ffnen"),
                                         "Eins", "Zuletzt", "Datei", "Eins"}));
  EXPECT_EQ(root.title(), "&Root");
  EXPECT_EQ(tagged->title(), "&Edit") << "a tagged item keeps its caption while its own items are translated";
  EXPECT_EQ(inside_tagged->text(), "Eins");
}

TEST_F(LocalizeMenuTableTest, AnItemWithoutSubItemsChangesNothing) {
  // "File" is in the table, so the unchanged title shows that the menu passed in is not itself
  // looked up.
  QMenu empty("&File");
  LocalizeMenu(empty, language_);
  EXPECT_EQ(empty.title(), "&File");
  EXPECT_TRUE(empty.actions().isEmpty());
}

}  // namespace
}  // namespace kd
