#include "client/forms/dialogs/t_form_exit_or_tray.h"

#include <QLabel>
#include <QPushButton>

#include "localisation/kd_language.h"

namespace kd {

TFormExitOrTray* FormExitOrTray = nullptr;

namespace {

constexpr int kLocalizedLabelWidth = 370;

}  // namespace

TFormExitOrTray::TFormExitOrTray(QWidget* owner, KdLanguage* language) : QDialog(owner), translator_(language) {
  setObjectName("FormExitOrTray");
  setWindowTitle("Close program");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setFixedSize(366, 134);
  label_ = new QLabel("What do you want the program to do ?", this);
  label_->setObjectName("TntLabel1");
  label_->setGeometry(56, 16, 260, 16);
  QFont bold = label_->font();
  bold.setPixelSize(15);
  bold.setBold(true);
  label_->setFont(bold);
  const char* captions[] = {"Hide", "Exit", "Cancel"};
  const int lefts[] = {16, 144, 264};
  for (int i = 0; i < 3; ++i) {
    buttons_[i] = new QPushButton(captions[i], this);
    buttons_[i]->setObjectName(QString("TntBitBtn%1").arg(i + 1));
    buttons_[i]->setGeometry(8 + lefts[i], 48 + 8, 80, 25);
    connect(buttons_[i], &QPushButton::clicked, this, [this, i] {
      choice_ = i + 1;
      close();
    });
  }
}

int TFormExitOrTray::Ask() {
  choice_ = 0;
  exec();
  if (choice_ == 0) choice_ = kCancel;
  if (isVisible()) close();
  return choice_;
}

void TFormExitOrTray::Localize() {
  if (translator_ == nullptr) return;
  const auto translate = [this](const void* key, const QString& text) {
    return QString::fromStdU16String(translator_->Translate(KdLanguage::KeyOf(key), text.toStdU16String()));
  };
  setWindowTitle(translate(this, windowTitle()));
  for (QPushButton* button : buttons_) button->setText(translate(button, button->text()));
  label_->setText(translate(label_, label_->text()));
  label_->resize(kLocalizedLabelWidth, label_->height());
}

}  // namespace kd
