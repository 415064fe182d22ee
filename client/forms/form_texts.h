#pragma once

#include <QComboBox>
#include <QString>
#include <string>
#include <vector>

namespace kd {

// The settings windows' texts are UTF-16 throughout.
inline QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Refills a list only when its items changed, so that an unchanged list keeps its selection.
inline void SetItems(QComboBox* box, const std::vector<std::u16string>& items) {
  bool same = box->count() == static_cast<int>(items.size());
  for (int i = 0; same && i < box->count(); ++i) same = box->itemText(i) == ToQString(items[i]);
  if (same) return;
  box->clear();
  for (const auto& item : items) box->addItem(ToQString(item));
}

}  // namespace kd
