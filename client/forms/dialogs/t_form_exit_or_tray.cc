#include "client/forms/dialogs/t_form_exit_or_tray.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "client/core/widgets/window_helpers_qt.h"
#include "localisation/kd_language.h"

namespace kd {

TFormExitOrTray* FormExitOrTray = nullptr;

namespace {

constexpr int kBtnFace = static_cast<int>(0x8000000F);
// Wide enough for the longest translation of the question.
constexpr int kLocalizedLabelWidth = 370;

}  // namespace

TFormExitOrTray::TFormExitOrTray(QWidget* owner, KdLanguage* language) : QDialog(owner), translator_(language) {
  setObjectName("FormExitOrTray");
  setWindowTitle("Close program");
  // A single border whose only title button is the close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowStaysOnTopHint);
  setFixedSize(366, 134);
  setFont(QFont("MS Sans Serif"));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, ColorFromTColor(kBtnFace));
  setPalette(colours);
  setAutoFillBackground(true);

  label_ = new QLabel("What do you want the program to do ?", this);
  label_->setObjectName("TntLabel1");
  label_->setGeometry(56, 16, 260, 16);
  QFont bold = font();
  bold.setPixelSize(15);
  bold.setBold(true);
  label_->setFont(bold);
  QPalette white = label_->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(white);

  auto* panel = new QFrame(this);  // no bevel, the form's colour
  panel->setObjectName("Panel1");
  panel->setGeometry(8, 48, 345, 41);
  const char* captions[] = {"Hide", "Exit", "Cancel"};
  const int lefts[] = {16, 144, 264};
  for (int i = 0; i < 3; ++i) {
    buttons_[i] = new QPushButton(captions[i], panel);
    buttons_[i]->setObjectName(QString("TntBitBtn%1").arg(i + 1));
    buttons_[i]->setGeometry(lefts[i], 8, 80, 25);
    connect(buttons_[i], &QPushButton::clicked, this, [this, i] {
      choice_ = i + 1;
      close();
    });
  }
}

TFormExitOrTray::~TFormExitOrTray() {
  if (FormExitOrTray == this) FormExitOrTray = nullptr;
}

int TFormExitOrTray::Ask() {
  choice_ = 0;
  exec();
  if (choice_ == 0) choice_ = kCancel;
  if (isVisible()) close();
  return choice_;
}

void TFormExitOrTray::SetExitAllowed(bool allowed) { Button(kExit)->setEnabled(allowed); }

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
