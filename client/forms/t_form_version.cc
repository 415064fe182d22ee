/*
 * Shows the producer, its version, the screen resolution and a list of camera lines in a window of
 * fixed height, whose width follows the longest line. VersionPage supplies the contents: each show
 * passes it the screen size, and it writes its texts through the View methods. New camera lines
 * lead to FitWidth, which resizes the window and moves the lower part by the change in offset_.
 * PlaceCaption counts the same offset_ in, so a caption translated afterwards still ends at the
 * moved colon.
 */
#include "client/forms/t_form_version.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "adapters/ui/readable_colour.h"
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

// The design's white does not read on the window's grey: its texts take the nearest colour that does.
void ReadableWhite(QWidget* widget, QPalette::ColorRole text, QPalette::ColorRole background) {
  // The background is read from the widget's own palette, so it must have its final colour before
  // this call.
  QPalette palette = widget->palette();
  palette.setColor(text, ReadableOn(palette.color(background), Qt::white));
  widget->setPalette(palette);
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
  // The list takes the window's grey before ReadableWhite, which chooses the text colour against
  // Base.
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  list_->setPalette(palette);
  ReadableWhite(list_, QPalette::Text, QPalette::Base);

  producer_ = new QGroupBox("Producer", this);
  producer_->setObjectName("GroupBox1");
  producer_->setGeometry(0, 337, kWidth, 105);
  // The x of 282 holds only until PlaceCaption moves the label by its real width; the y of 31
  // stays.
  version_caption_ = MakeLabel(producer_, "Label2", "Version", 282, 31);
  PlaceCaption(version_caption_);
  version_ = MakeLabel(producer_, "Label3", "", 336, 31);
  QFont bold = version_->font();
  bold.setBold(true);
  version_->setFont(bold);
  ReadableWhite(version_, QPalette::WindowText, QPalette::Window);
  resolution_caption_ = MakeLabel(producer_, "TntLabel1", "Screen resolution", 240, 64);
  PlaceCaption(resolution_caption_);
  colon_ = MakeLabel(producer_, "TntStaticText1", ":", 328, 64);
  resolution_ = MakeLabel(producer_, "TntLabel2", "", 336, 64);

  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("Button1");
  ok_->setGeometry(288, 458, 75, 25);
  connect(ok_, &QPushButton::clicked, this, [this] { hide(); });

  // Built last, since the page writes into the widgets above through its View. Name and version
  // are read once, here; without settings both are empty.
  page_ = std::make_unique<VersionPage>(
      static_cast<VersionPage::View&>(*this),
      VersionPage::Services{settings, language, settings != nullptr ? settings->GetProducer().GetName() : "",
                            settings != nullptr ? settings->GetProducer().GetVersion() : std::vector<std::uint8_t>{}});
  FormVersion = this;
}

void TFormVersion::PlaceCaption(QLabel* label) {
  label->adjustSize();
  // The width must be fresh, hence adjustSize first. A caption 60 wide goes to x 266 and ends at
  // 326; with offset_ at 43 it goes to 309 and ends at 369, again just left of the colon.
  label->move(kCaptionRight + offset_ - label->width(), label->y());
}

TFormVersion::~TFormVersion() {
  if (FormVersion == this) FormVersion = nullptr;
}

void TFormVersion::ProcessEvent(Event& event) { page_->ProcessEvent(event); }

void TFormVersion::Localize() { page_->Localize(); }

void TFormVersion::ShowFormAt(int left, int top) {
  move(left, top);
  show();
  // Raised but not activated: unlike ShowForm, this leaves the request for the focus out.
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
  // QRect::right() is the last pixel inside, one less than the edge wanted here: left 100 and
  // width 646 give 746, where right() would say 745.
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
  // No layout manages this label, so it would keep its old width and cut a longer text.
  version_->adjustSize();
}

void TFormVersion::SetResolution(const std::string& resolution) {
  resolution_->setText(QString::fromStdString(resolution));
  resolution_->adjustSize();
}

void TFormVersion::SetCameraLines(const std::vector<std::string>& lines) {
  QStringList items;
  items.reserve(static_cast<qsizetype>(lines.size()));
  int widest = 0;
  for (const std::string& line : lines) {
    items << QString::fromStdString(line);
    // Measured in the list's own font, the one the rows are drawn in. With no lines widest stays
    // 0, and FitWidth returns to the design's width.
    widest = std::max(widest, list_->fontMetrics().horizontalAdvance(items.back()));
  }
  list_->clear();
  list_->addItems(items);
  FitWidth(widest);
}

void TFormVersion::LayOutList() {
  // Now, shown or not: a hidden window's layout would wait for its first show.
  cameras_->layout()->invalidate();
  cameras_->layout()->activate();
}

void TFormVersion::FitWidth(int widest_line) {
  // As wide as the longest camera line needs, never narrower than the design nor wider than the screen; the
  // list scrolls only beyond that.
  LayOutList();
  // The list draws an item's text one pixel beyond the focus frame's margin in from each side.
  const int text_margin = list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
  // The room the list would give its rows without scroll bars, laid out or not.
  const int room = list_->maximumViewportSize().width();
  // Width less room is what surrounds the rows. At width 646, room 620, margin 3 and a line of
  // 700, this gives 646 + 700 + 6 - 620 = 732. Run again at 732, where room is 706, it gives 732
  // once more, so the window does not creep wider.
  int width = std::max(kWidth, this->width() + widest_line + 2 * text_margin - room);
  const QScreen* shown_on = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (shown_on != nullptr) {
    const int decoration = frameGeometry().width() - geometry().width();
    // The client width must leave room for the frame: 1280 available less a decoration of 2 allows
    // 1278. On a screen narrower than the design, kWidth still wins.
    width = std::min(width, std::max(kWidth, shown_on->availableGeometry().width() - decoration));
  }
  if (width == this->width()) return;
  setFixedSize(width, kHeight);
  cameras_->setGeometry(0, 0, width, cameras_->height());
  LayOutList();
  producer_->setGeometry(0, producer_->y(), width, producer_->height());
  // The lower part keeps the design's arrangement, centred in the wider window.
  const int shift = (width - kWidth) / 2 - offset_;
  // The shift is only the difference from what was applied before: widening from 646 to 732 moves
  // by 43, and going back moves by -43 and leaves offset_ at 0.
  offset_ += shift;
  for (QWidget* moved :
       std::initializer_list<QWidget*>{version_caption_, version_, resolution_caption_, colon_, resolution_, ok_}) {
    // The labels lie in the producer box and the button in the window, but the box stays at x 0,
    // so one shift fits both.
    moved->move(moved->x() + shift, moved->y());
  }
  if (isVisible() && shown_on != nullptr) {
    const QRect area = shown_on->availableGeometry();
    const QRect frame_now = frameGeometry();
    // right() is inclusive, hence the 1: in an area from 0 to 1279 a frame 734 wide moves to x 546
    // and ends at 1279. A frame wider than the area starts at its left edge instead.
    if (frame_now.right() > area.right()) move(std::max(area.left(), area.right() + 1 - frame_now.width()), y());
  }
}

void TFormVersion::ScheduleRebuild() {
  // Runs when control is back in the event loop, after the caller has finished. With this window
  // as the context, the call is dropped if the window is destroyed first.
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
      // The new text has another width, so the caption is aligned again; the colon stays where it
      // is.
      PlaceCaption(version_caption_);
      break;
    default:
      resolution_caption_->setText(value);
      PlaceCaption(resolution_caption_);
      break;
  }
}

}  // namespace kd
