#include "client/forms/dialogs/t_form_video_warning.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "client/core/widgets/form_services.h"
#include "localisation/kd_language.h"

namespace kd {

TFormVideoWarning* FormVideoWarning = nullptr;

TFormVideoWarning::TFormVideoWarning(QWidget* owner, KdLanguage* translator, const Clock& clock)
    : QDialog(owner), translator_(translator), clock_(clock) {
  setObjectName("FormVideoWarning");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
  setFixedSize(758, 85);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(0x51, 0x51, 0x51));
  setPalette(colours);
  setAutoFillBackground(true);
  label_ = new QLabel(this);
  label_->setObjectName("TntLabel1");
  label_->setAlignment(Qt::AlignCenter);
  QFont font("DejaVu Sans");
  font.setPixelSize(16);
  font.setBold(true);
  label_->setFont(font);
  QPalette text = label_->palette();
  text.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(text);
  label_->setText("Message");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label_);
  timer_ = new QTimer(this);
  timer_->setInterval(kTickMs);
  connect(timer_, &QTimer::timeout, this, [this] { Guarded(this, [this] { Timer1Timer(); }); });
  Localize();
}

TFormVideoWarning::~TFormVideoWarning() {
  timer_->stop();
  if (FormVideoWarning == this) FormVideoWarning = nullptr;
}

void TFormVideoWarning::SetMessage(const std::string& text, std::uint32_t seconds, const std::u16string& suffix) {
  const std::u16string wide = QString::fromStdString(text).toStdU16String();
  const std::u16string translated = translator_ != nullptr ? translator_->Translate(wide) : wide;
  label_->setText(QString::fromStdU16String(translated + suffix));
  displaySeconds_ = seconds;
}

void TFormVideoWarning::Localize() {
  const std::u16string title =
      translator_ != nullptr ? translator_->Translate(KdLanguage::KeyOf(this), caption_) : caption_;
  setWindowTitle(QString::fromStdU16String(title));
}

void TFormVideoWarning::Timer1Timer() {
  // Whole seconds on the monotonic clock: a change of the wall clock neither ends nor stretches a notice.
  const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_.TickNow() - shownAt_).count();
  if (elapsed > static_cast<std::int64_t>(displaySeconds_)) {
    timer_->stop();
    close();
  }
}

QString TFormVideoWarning::MessageText() const { return label_->text(); }

bool TFormVideoWarning::TimerActive() const { return timer_->isActive(); }

void TFormVideoWarning::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  shownAt_ = clock_.TickNow();
  timer_->start();
}

void TFormVideoWarning::hideEvent(QHideEvent* event) {
  timer_->stop();
  QDialog::hideEvent(event);
}

}  // namespace kd
