/*
 * Builds a small menu tree and a German language file, runs LocalizeMenu and checks the captions.
 * Entries are found by the caption without its ampersand, in submenus too. A caption with no entry
 * only loses its ampersand, and an item with a Tag property keeps its text.
 */
#include "platform/ui/localize_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"
#include "platform/ui/tests/widget_application.h"

namespace kd {
namespace {

TEST(LocalizeMenuTest, TranslatesTheTreeWithoutAmpersandsAndKeepsTaggedItems) {
  EnsureWidgetApplication();
  TempFolder folder;
  // The bytes FF FE are the byte order mark of little-endian UTF-16.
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
  // Has the same caption as the translated submenu item, so only the Tag can explain that it stays
  // "Open".
  QAction* tagged = menu.addAction("Open");
  tagged->setProperty("Tag", 1);
  QAction* unknown = menu.addAction("&Unknown");

  LocalizeMenu(menu, language);
  EXPECT_EQ(tools->menuAction()->text().toStdString(), "Werkzeuge");
  // The literal is split because the "ff" after \x96 would otherwise be read as more hex digits of
  // the escape.
  EXPECT_EQ(open->text(), QString::fromUtf8("\xC3\x96"
                                            "ffnen"));
  EXPECT_EQ(exit->text().toStdString(), "Beenden");
  EXPECT_EQ(tagged->text().toStdString(), "Open");
  EXPECT_EQ(unknown->text().toStdString(), "Unknown");
  // Cached per item: a second pass over translated captions keeps them.
  LocalizeMenu(menu, language);
  EXPECT_EQ(exit->text().toStdString(), "Beenden");
}

}  // namespace
}  // namespace kd
