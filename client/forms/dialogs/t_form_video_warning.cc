#include "client/forms/dialogs/t_form_video_warning.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "client/core/widgets/form_services.h"
#include "client/forms/dialogs/notice_label.h"
#include "localisation/kd_language.h"

namespace kd {

TFormVideoWarning* FormVideoWarning = nullptr;

namespace {

constexpr int kDesignWidth = 758;
constexpr int kDesignHeight = 85;
// Room between the text and the window's edge.
constexpr int kWarningMargin = 12;

}  // namespace

TFormVideoWarning::TFormVideoWarning(QWidget* owner, KdLanguage* translator, const Clock& clock)
    : QDialog(owner), translator_(translator), clock_(clock) {
  setObjectName("FormVideoWarning");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
  setFixedSize(kDesignWidth, kDesignHeight);
  // The operator's keys stay with the live view under it.
  setAttribute(Qt::WA_ShowWithoutActivating);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(0x51, 0x51, 0x51));
  setPalette(colours);
  setAutoFillBackground(true);
  label_ = MakeNoticeLabel(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kWarningMargin, 0, kWarningMargin, 0);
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
  FitText();
}

void TFormVideoWarning::FitText() {
  // One line as wide as the text needs, at least the designed box and at most the screen; a text wider than
  // the screen wraps and the box grows downwards.
  const QScreen* shown_on = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  const int widest = shown_on != nullptr ? shown_on->availableGeometry().width() : kDesignWidth;
  const int line = label_->fontMetrics().horizontalAdvance(label_->text()) + 2 * kWarningMargin + 2;
  const int width = std::max(kDesignWidth, std::min(line, widest));
  const int height = std::max(kDesignHeight, label_->heightForWidth(width - 2 * kWarningMargin) + 2 * kWarningMargin);
  setFixedSize(width, height);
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

void TFormVideoWarning::SetTextColour(const QColor& colour) {
  QPalette text = label_->palette();
  text.setColor(QPalette::WindowText, colour);
  label_->setPalette(text);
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
