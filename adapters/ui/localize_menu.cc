/*
 * Walks a menu tree depth first and replaces captions by their translations, looked up with the
 * ampersands removed.
 */
#include "adapters/ui/localize_menu.h"

#include <QAction>
#include <QMenu>
#include <QString>

#include "localisation/kd_language.h"

namespace kd {

void LocalizeMenu(QMenu& menu, KdLanguage& language) {
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) continue;
    if (QMenu* submenu = action->menu()) LocalizeMenu(*submenu, language);
    // Tested after the descent, so the submenu of a tagged item is still translated.
    if (action->property("Tag").toInt() != 0) continue;
    const std::u16string caption = action->text().remove(QLatin1Char('&')).toStdU16String();
    const std::u16string translated = language.Translate(KdLanguage::KeyOf(action), caption);
    action->setText(QString::fromStdU16String(translated));
  }
}

}  // namespace kd
