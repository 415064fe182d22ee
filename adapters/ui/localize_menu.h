#pragma once

class QMenu;

namespace kd {

class KdLanguage;

// Translates a menu tree: each submenu first, then every item whose "Tag" property is 0 (or unset) gets
// the translation of its caption with every '&' removed, cached per item; an item with a non-zero Tag
// keeps its caption. Separators are left alone.
void LocalizeMenu(QMenu& menu, KdLanguage& language);

}  // namespace kd
