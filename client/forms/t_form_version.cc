#include "client/forms/t_form_version.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "client/core/screen_info.h"
#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "settings/kd_setup.h"

namespace kd {

TFormVersion* FormVersion = nullptr;

namespace {

constexpr int kWidth = 646;
constexpr int kHeight = 528;

// The captions end where ":" and the values begin, whatever the font and the language make their width.
constexpr int kCaptionRight = 326;

void PlaceCaption(QLabel* label) {
  label->adjustSize();
  label->move(kCaptionRight - label->width(), label->y());
}

}  // namespace

TFormVersion::TFormVersion(QWidget* owner, KdLanguage* language, KDSetup* settings, const ScreenInfo* screen)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      screen_(screen) {
  Q_UNUSED(owner);
  setObjectName("FormVersion");
  setFixedSize(kWidth, kHeight);

  cameras_ = new QGroupBox("Camera", this);
  cameras_->setObjectName("GroupBox2");
  cameras_->setGeometry(0, 0, kWidth, 337);
  list_ = new QListWidget(cameras_);
  list_->setObjectName("ListBox1");
  auto* list_layout = new QVBoxLayout(cameras_);
  list_layout->addWidget(list_);
  QFont mono("Courier New");
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(19);
  list_->setFont(mono);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPalette palette = list_->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  palette.setColor(QPalette::Text, Qt::white);
  list_->setPalette(palette);

  producer_ = new QGroupBox("Producer", this);
  producer_->setObjectName("GroupBox1");
  producer_->setGeometry(0, 337, kWidth, 105);
  version_caption_ = MakeLabel(producer_, "Label2", "Version", 282, 31);
  PlaceCaption(version_caption_);
  version_ = MakeLabel(producer_, "Label3", "", 336, 31);
  QFont bold = version_->font();
  bold.setBold(true);
  version_->setFont(bold);
  QPalette white = version_->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  version_->setPalette(white);
  resolution_caption_ = MakeLabel(producer_, "TntLabel1", "Screen resolution", 240, 64);
  PlaceCaption(resolution_caption_);
  MakeLabel(producer_, "TntStaticText1", ":", 328, 64);
  resolution_ = MakeLabel(producer_, "TntLabel2", "", 336, 64);

  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("Button1");
  ok_->setGeometry(288, 458, 75, 25);
  connect(ok_, &QPushButton::clicked, this, [this] { hide(); });

  page_ = std::make_unique<VersionPage>(
      static_cast<VersionPage::View&>(*this),
      VersionPage::Services{settings, language, settings != nullptr ? settings->GetProducer().GetName() : "",
                            settings != nullptr ? settings->GetProducer().GetVersion() : std::vector<std::uint8_t>{}});
  FormVersion = this;
}

TFormVersion::~TFormVersion() {
  if (FormVersion == this) FormVersion = nullptr;
}

void TFormVersion::ProcessEvent(Event& event) { page_->ProcessEvent(event); }

void TFormVersion::Localize() { page_->Localize(); }

void TFormVersion::ShowFormAt(int left, int top) {
  move(left, top);
  show();
  raise();
}

void TFormVersion::ShowForm() {
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    const QRect area = primary->geometry();
    move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  }
  show();
  raise();
  activateWindow();
}

TRect TFormVersion::FormBounds() {
  const QRect r = frameGeometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void TFormVersion::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Guarded(this, [this] {
    const ScreenInfo::Size size = screen_ != nullptr ? screen_->PrimaryScreen() : ScreenInfo::Size{};
    page_->FormShow(size.width, size.height);
  });
}

void TFormVersion::SetProducer(const std::string& name) {
  setWindowTitle(QString::fromStdString(name));
  producer_->setTitle(QString::fromStdString(name));
}

void TFormVersion::SetVersion(const std::string& version) {
  version_->setText(QString::fromStdString(version));
  version_->adjustSize();
}

void TFormVersion::SetResolution(const std::string& resolution) {
  resolution_->setText(QString::fromStdString(resolution));
  resolution_->adjustSize();
}

void TFormVersion::SetCameraLines(const std::vector<std::string>& lines) {
  QStringList items;
  items.reserve(static_cast<qsizetype>(lines.size()));
  for (const std::string& line : lines) items << QString::fromStdString(line);
  list_->clear();
  list_->addItems(items);
}

void TFormVersion::ScheduleRebuild() {
  QTimer::singleShot(0, this, [this] { Guarded(this, [this] { page_->RebuildList(); }); });
}

std::u16string TFormVersion::CaptionText(VersionPage::Caption caption) {
  switch (caption) {
    case VersionPage::kCameraGroup:
      return cameras_->title().toStdU16String();
    case VersionPage::kVersionLabel:
      return version_caption_->text().toStdU16String();
    default:
      return resolution_caption_->text().toStdU16String();
  }
}

void TFormVersion::SetCaptionText(VersionPage::Caption caption, const std::u16string& text) {
  const QString value = QString::fromStdU16String(text);
  switch (caption) {
    case VersionPage::kCameraGroup:
      cameras_->setTitle(value);
      break;
    case VersionPage::kVersionLabel:
      version_caption_->setText(value);
      PlaceCaption(version_caption_);
      break;
    default:
      resolution_caption_->setText(value);
      PlaceCaption(resolution_caption_);
      break;
  }
}

}  // namespace kd
