/*
 * Builds the label and leaves its ownership to `parent`; the text is a placeholder, and the white
 * sits in the palette's WindowText role, where a caller can change it later.
 */
#include "client/forms/dialogs/notice_label.h"

#include <QFont>
#include <QLabel>
#include <QPalette>

namespace kd {

QLabel* MakeNoticeLabel(QWidget* parent) {
  auto* label = new QLabel("Message", parent);
  label->setObjectName("TntLabel1");
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QFont font("DejaVu Sans");
  font.setPixelSize(16);
  font.setBold(true);
  label->setFont(font);
  QPalette text = label->palette();
  text.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(text);
  return label;
}

}  // namespace kd
