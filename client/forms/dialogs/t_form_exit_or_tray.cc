/*
 * Runs a modal question whose three buttons store their number in `choice_` and close the window,
 * so that Ask can return it once the modal loop has ended. The constructor makes the controls with
 * their English captions, and PlaceQuestion then fits the window around the question; Localize
 * calls it again, since a translation may need more lines. One window serves many questions, so
 * Ask clears the stored answer before each.
 */
#include "client/forms/dialogs/t_form_exit_or_tray.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "client/core/widgets/window_helpers_qt.h"
#include "localisation/kd_language.h"

namespace kd {

TFormExitOrTray* FormExitOrTray = nullptr;

namespace {

// The console's own dark grey: the white question reads on it (on the button face it did not).
constexpr int kBackground = 5329233;
constexpr int kWidth = 366;
constexpr int kHeight = 134;
constexpr int kMargin = 8;
constexpr int kQuestionTop = 16;
constexpr int kPanelHeight = 41;

}  // namespace

TFormExitOrTray::TFormExitOrTray(QWidget* owner, KdLanguage* language) : QDialog(owner), translator_(language) {
  setObjectName("FormExitOrTray");
  setWindowTitle("Close program");
  // A single border whose only title button is the close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowStaysOnTopHint);
  setFixedSize(kWidth, kHeight);
  setFont(QFont("MS Sans Serif"));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, ColorFromTColor(kBackground));
  setPalette(colours);
  setAutoFillBackground(true);

  label_ = new QLabel("What do you want the program to do ?", this);
  label_->setObjectName("TntLabel1");
  label_->setAlignment(Qt::AlignCenter);
  label_->setWordWrap(true);
  QFont bold = font();
  bold.setPixelSize(15);
  bold.setBold(true);
  label_->setFont(bold);
  QPalette white = label_->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(white);

  panel_ = new QFrame(this);  // no bevel, the form's colour
  panel_->setObjectName("Panel1");
  QFrame* panel = panel_;
  const char* captions[] = {"Hide", "Exit", "Cancel"};
  const int lefts[] = {16, 144, 264};
  for (int i = 0; i < 3; ++i) {
    buttons_[i] = new QPushButton(captions[i], panel);
    buttons_[i]->setObjectName(QString("TntBitBtn%1").arg(i + 1));
    buttons_[i]->setGeometry(lefts[i], 8, 80, 25);
    // The position in `captions` plus one is the Answer value: "Exit" at 1 gives 2, kExit.
    // Reordering the captions without the enum would swap the answers.
    connect(buttons_[i], &QPushButton::clicked, this, [this, i] {
      choice_ = i + 1;
      close();
    });
  }
  PlaceQuestion();
}

void TFormExitOrTray::PlaceQuestion() {
  // The question across the window, wrapped when a translation needs more than a line; the window grows
  // under it, so no text is cut.
  const int width = kWidth - 2 * kMargin;
  const int height = std::max(label_->fontMetrics().height(), label_->heightForWidth(width));
  label_->setGeometry(kMargin, kQuestionTop, width, height);
  // A question up to 24 pixels high leaves the panel at 48 and the window at 48 + 41 + 45 = 134,
  // its designed height. One of 40 pixels moves the panel to 16 + 40 + 8 = 64 and the window grows
  // to 150.
  const int panel_top = std::max(48, kQuestionTop + height + kMargin);
  panel_->setGeometry(kMargin, panel_top, 345, kPanelHeight);
  setFixedSize(kWidth, std::max(kHeight, panel_top + kPanelHeight + 45));
}

TFormExitOrTray::~TFormExitOrTray() {
  if (FormExitOrTray == this) FormExitOrTray = nullptr;
}

int TFormExitOrTray::Ask() {
  choice_ = 0;
  exec();
  // The close box stores nothing, so 0 here means that no button was pressed.
  if (choice_ == 0) choice_ = kCancel;
  if (isVisible()) close();
  return choice_;
}

void TFormExitOrTray::SetExitAllowed(bool allowed) { Button(kExit)->setEnabled(allowed); }

void TFormExitOrTray::Localize() {
  if (translator_ == nullptr) return;
  // The control's address goes along with its present text, so that a second language starts from
  // the first caption and not from the previous translation.
  const auto translate = [this](const void* key, const QString& text) {
    return QString::fromStdU16String(translator_->Translate(KdLanguage::KeyOf(key), text.toStdU16String()));
  };
  setWindowTitle(translate(this, windowTitle()));
  for (QPushButton* button : buttons_) button->setText(translate(button, button->text()));
  label_->setText(translate(label_, label_->text()));
  PlaceQuestion();
}

}  // namespace kd
