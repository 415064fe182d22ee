/*
 * Gives a WarningQueue its window: the start window's call and the user's closing go to the queue,
 * and the queue answers through its View interface. Through that interface it sets the title, puts
 * up a text and asks whether the window is visible. Closing is a question to the queue, and a
 * refusal keeps the window open.
 */
#include "client/forms/t_form_null_warning.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/dialogs/notice_label.h"

namespace kd {

TFormNullWarning* FormNullWarning = nullptr;

namespace {

constexpr int kWarningGrey = 5329233;  // 0x515151

}  // namespace

TFormNullWarning::TFormNullWarning(QWidget*, KdLanguage* language) : QWidget(nullptr) {
  setObjectName("FormNullWarning");
  // A single border whose only title button is the close box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(635, 85);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, ColorFromTColor(kWarningGrey));
  setPalette(colours);
  setAutoFillBackground(true);

  label_ = MakeNoticeLabel(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label_);

  // Made after the label, because the queue can call back into ShowText, which writes to it.
  queue_ = std::make_unique<WarningQueue>(language, static_cast<WarningQueue::View&>(*this));
  queue_->Localize();
  FormNullWarning = this;
}

TFormNullWarning::~TFormNullWarning() {
  if (FormNullWarning == this) FormNullWarning = nullptr;
}

void TFormNullWarning::StartShowing() {
  Guarded(this, [this] { queue_->StartShowing(); });
}

void TFormNullWarning::closeEvent(QCloseEvent* event) {
  // Stays true if CloseQuery throws, so an error cannot leave a window that will not close.
  bool hide = true;
  Guarded(this, [&] { hide = queue_->CloseQuery(); });
  if (hide) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TFormNullWarning::ShowText(const std::u16string& text) {
  label_->setText(QString::fromStdU16String(text));
  // Centred only when it was hidden; a new text in an open window leaves it where the user moved
  // it.
  if (!isVisible()) {
    MoveToScreenCentre(this);
    show();
  }
  raise();
  activateWindow();
}

void TFormNullWarning::SetTitle(const std::u16string& title) { setWindowTitle(QString::fromStdU16String(title)); }

}  // namespace kd
