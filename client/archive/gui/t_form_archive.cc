/*
 * Builds the archive player window and joins its controls to an ArchivePlayer, which holds the
 * playback logic. User input travels from Qt signals, the event filter and the time line's mouse
 * events to the player; the player answers through the View methods, which write to the controls
 * and into the time line's picture. Where a control's change signal leads back to the player, the
 * View method blocks it, so that the player's own writes do not return as input. Construction
 * order matters: the player comes first, then the controls, and FormArchive is set last. The live
 * view reaches the form through a relay that looks at FormArchive on each call.
 */
#include "client/archive/gui/t_form_archive.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "client/core/archive_services.h"
#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/dialogs/click_feedback.h"
#include "client/forms/dialogs/g_bitmap.h"
#include "client/liveview/controls/gt_track_bar.h"
#include "client/liveview/controls/tnt_shift_label.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"

namespace kd {

// Set at the end of the form's constructor and cleared in its destructor; null means there is no
// form to forward the live view's calls to.
TFormArchive* FormArchive = nullptr;

namespace {

constexpr int kButtonSize = 25;
constexpr int kBevel = 6;
// Height of the strip under the time line that holds the two selection times. The time line
// control is this much shorter than its panel, while its picture keeps the panel's full height.
constexpr int kSelectingPanelHeight = 16;
constexpr int kExitMargin = 12;
constexpr int kBackground = 5329233;
constexpr int kSelfLanguageSerif = 12;
constexpr std::chrono::milliseconds kReadingLook{1000};

// Pickers show the fields of the value as they stand; no time zone is involved.
QDateTime ToQt(DateTime t) {
  // UTC has no daylight saving gaps, so a time such as 02:30 on a changeover night stays valid.
  // The pickers are set to the same time spec in BuildRangeBand; the two must agree or the shown
  // fields would shift.
  const DateTime::Fields f = t.Decode();
  return QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second, f.millisecond), Qt::UTC);
}

// The inverse of ToQt: takes only the date and time fields and ignores the time spec of the value.
DateTime FromQt(const QDateTime& q) {
  const QDate d = q.date();
  const QTime t = q.time();
  return DateTime::Encode(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

// Contrast of two colours as the readability guidelines measure it: 1 (same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b) {
  // Relative luminance: each channel is made linear first, then weighted. The weights add up to 1,
  // so white gives 1 and black gives 0.
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // Dividing the lighter by the darker makes the order of the arguments irrelevant, and the 0.05
  // keeps the divisor above zero. White on black gives (1 + 0.05) / (0 + 0.05) = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Below this the texts of the bands are not read at a glance.
constexpr double kReadableContrast = 4.5;

}  // namespace

// --- ArchiveButton -------------------------------------------------------------------------------------------

ArchiveButton::ArchiveButton(QWidget* parent, const std::string& file, const char* fallback,
                             std::function<void()> action)
    : QWidget(parent), fallback_(QString::fromLatin1(fallback)), action_(std::move(action)) {
  setFixedSize(kButtonSize, kButtonSize);
  setToolTip(fallback_);
  GBitmap loaded;
  loaded.Bitmap().load(QString::fromStdString(file));
  // A picture that cannot be loaded is no error: loaded_ stays false and paintEvent draws the
  // fallback text instead. Scaling ignores the aspect ratio, so the picture always fills the
  // button.
  if (!loaded.Bitmap().isNull()) {
    picture_ = loaded.Bitmap().scaled(kButtonSize, kButtonSize).convertToFormat(QImage::Format_RGB32);
    loaded_ = true;
  }
}

void ArchiveButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (loaded_) {
    painter.drawImage(0, 0, picture_);
    return;
  }
  // The text in the band's font colour, from a third of the height down, made smaller until it fits.
  QFont font = this->font();
  // With a 25 pixel button the text starts at row 8 (25 / 3) and has 17 rows left.
  const QRect room(0, kButtonSize / 3, kButtonSize, kButtonSize - kButtonSize / 3);
  // Tries pixel sizes from 17 downwards and stops at the first that fits in both directions. If
  // none does, the font stays at 5 pixels, the last size tried, and the text may be cut off.
  for (int size = room.height(); size > 4; --size) {
    font.setPixelSize(size);
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(fallback_) <= room.width() && metrics.height() <= room.height()) break;
  }
  painter.setFont(font);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(room, Qt::AlignHCenter | Qt::AlignTop, fallback_);
}

// Counts as a click only when the left button is released inside the widget. Releases during the
// flash are dropped, so a quick second click does not run the action twice.
void ArchiveButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || flashing_) return;
  flashing_ = true;
  FlashImageFrame(*this, [this] {
    // Cleared before the action runs, so the button accepts clicks again even if the action
    // throws.
    flashing_ = false;
    Guarded(this, [&] { action_(); });
  });
}

// --- ArchiveTimeLine -----------------------------------------------------------------------------------------

ArchiveTimeLine::ArchiveTimeLine(QWidget* parent, ArchivePlayer*& player) : QWidget(parent), player_(player) {
  // Without tracking, Qt reports moves only while a button is held; the player is also to hear of
  // the pointer hovering over the time line.
  setMouseTracking(true);
}

// Keeps the picture when the size is unchanged. Otherwise the old drawing is lost and only the
// background remains, so the caller has to have the player draw again, as PanelTimeLineResize
// does. Negative sizes become 0, which leaves a null image that the drawing methods skip.
void ArchiveTimeLine::SetImageSize(int width, int height) {
  if (image_.width() == width && image_.height() == height) return;
  image_ = QImage(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
  image_.fill(ColorFromTColor(static_cast<int>(ArchivePlayer::kBackgroundColour)));
}

void ArchiveTimeLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The control is shorter than the picture, so the picture's lowest rows are clipped here.
  painter.drawImage(0, 0, image_);
}

void ArchiveTimeLine::mousePressEvent(QMouseEvent* event) {
  Guarded(this, [&] { player_->TimeLineMouseDown(event->position().toPoint().x()); });
}

void ArchiveTimeLine::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  Guarded(this, [&] { player_->TimeLineMouseMove(p.x(), p.y(), height()); });
}

void ArchiveTimeLine::mouseReleaseEvent(QMouseEvent* event) {
  Guarded(this, [&] { player_->TimeLineMouseUp(event->position().toPoint().x()); });
}

void ArchiveTimeLine::mouseDoubleClickEvent(QMouseEvent*) {
  Guarded(this, [&] { player_->TimeLineDblClick(); });
}

void ArchiveTimeLine::leaveEvent(QEvent*) {
  Guarded(this, [&] { player_->TimeLineMouseLeave(); });
}

// --- TFormArchive --------------------------------------------------------------------------------------------

// The top band keeps the Exit button 12 pixels from its right edge.
class TFormArchive::ExitBand : public QWidget {
 public:
  ExitBand(QWidget* parent, TFormArchive* form) : QWidget(parent), form_(form) {}

 protected:
  // The Exit button is not part of the band's row layout, so it has to be placed by hand at each
  // resize.
  void resizeEvent(QResizeEvent*) override { form_->TntPanel3Resize(); }

 private:
  TFormArchive* form_;
};

template <class Body>
void TFormArchive::Slot(Body&& body) {
  // Wrapper for the work done in signal handlers, the event filter and the live view's calls, so
  // that an exception ends in the form's handler instead of passing through Qt's event loop.
  Guarded(this, std::forward<Body>(body));
}

TFormArchive::TFormArchive(QWidget*, KdLanguage* language, KDSetup* settings, const Clock& clock)
    : language_(language), settings_(settings) {
  // The owner argument is not used: the QWidget base is built without a parent, so the form is a
  // top-level window and Qt does not delete it along with an owner.
  setObjectName("FormArchive");
  setWindowFlags(Qt::FramelessWindowHint);
  resize(717, 181);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ColorFromTColor(kBackground));
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  QFont font = this->font();
  font.setFamily("MS Sans Serif");
  font.setPointSize(8);
  setFont(font);

  // The player must exist before the time line, which is handed player_ below. View is a private
  // base, so the conversion has to be made here inside the class; make_unique could not do it
  // itself.
  owned_player_ = std::make_unique<ArchivePlayer>(settings, static_cast<ArchivePlayer::View&>(*this), clock);
  player_ = owned_player_.get();
  player_->SetSwitchImageSource([](int camera, bool archive) {
    // GImgFrm is looked up at each call rather than captured, so the callback copes with the live
    // view being absent at that moment.
    if (GImgFrm != nullptr) GImgFrm->SwitchImageSource(camera, archive);
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildTopBand();
  band3_->setFixedHeight(49);
  layout->addWidget(band3_);
  auto* band4 = new QWidget(this);
  band4->setFixedHeight(40);
  BuildRangeBand(band4);
  layout->addWidget(band4);
  auto* band2 = new QWidget(this);
  band2->setFixedHeight(40);
  BuildSliderBand(band2);
  layout->addWidget(band2);
  panelTimeLine_ = new QWidget(this);
  // The panel has no layout. Its resize events, caught in eventFilter, are what place the time
  // line and the labels within it.
  panelTimeLine_->installEventFilter(this);
  timeLine_ = new ArchiveTimeLine(panelTimeLine_, player_);
  selectingBegin_ = new QLabel(panelTimeLine_);
  selectingEnd_ = new QLabel(panelTimeLine_);
  beingRead_ = new QLabel(panelTimeLine_);
  beingRead_->setAlignment(Qt::AlignCenter);
  // The label covers the whole time line when shown; this lets clicks and moves pass through to
  // the time line below.
  beingRead_->setAttribute(Qt::WA_TransparentForMouseEvents);
  beingRead_->hide();
  layout->addWidget(panelTimeLine_, 1);

  // Creation: the camera list, then the time line.
  archCam_->addItem("All");
  // "All" takes item 0, so the item index equals the camera number: item 3 is camera 3.
  for (int camera = 1; camera <= settings_->GetCameraCount(); ++camera) archCam_->addItem(QString::number(camera));
  archCam_->setCurrentIndex(0);
  // Setting the index in code does not emit activated, so the player is told of the first choice
  // directly. Both calls come after the controls are built because the player may answer through
  // the View methods, which use them.
  player_->SelectedCamera();
  player_->InitTimeLine();
  // The bands' texts in bold: the small default letters in the console's colours read too faintly.
  QFont bold;
  bold.setBold(true);
  // Only the weight is set in this font, so family and size still come from the form and a font
  // change in Localize reaches the labels. Labels created after this loop would not become bold.
  for (QLabel* label : findChildren<QLabel*>()) label->setFont(bold);
  archDateBox_->setFont(bold);
  built_ = true;
  // Palette changes during construction were skipped because built_ was false, so the text colours
  // are worked out once here.
  ShowTextColour();
  readingTimer_ = new QTimer(this);
  readingTimer_->setInterval(kReadingLook);
  connect(readingTimer_, &QTimer::timeout, this, [this] { Slot([&] { player_->LookAtReading(); }); });
  readingTimer_->start();
  // Comes last, so that the relay never forwards a call from the live view to a half-built form.
  FormArchive = this;
}

TFormArchive::~TFormArchive() {
  // The check leaves the pointer alone if another form has taken it over in the meantime.
  if (FormArchive == this) FormArchive = nullptr;
  if (language_ != nullptr) {
    // Has to happen in the destructor body, while the child widgets still exist; Qt deletes them
    // only afterwards, in the QWidget destructor.
    for (QWidget* control : findChildren<QWidget*>()) language_->Forget(KdLanguage::KeyOf(control));
  }
}

void TFormArchive::BuildTopBand() {
  band3_ = new ExitBand(this, this);
  auto* row = new QHBoxLayout(band3_);
  row->setContentsMargins(8, 0, 0, 0);
  cameraText_ = new QLabel("Camera", band3_);
  archCam_ = new QComboBox(band3_);
  filterText_ = new QLabel("Filter", band3_);
  archMode_ = new QComboBox(band3_);
  archMode_->addItems({"None", "Motion"});
  auto* buttons = new QWidget(band3_);
  buttons->setFixedSize(kButtonSize * 9, kButtonSize);
  const std::filesystem::path images = std::filesystem::path(settings_->GetAppFolder()) / "images";
  for (int i = 0; i < 9; ++i) {
    const ArchivePlayer::TransportButton& spec = ArchivePlayer::kTransport[i];
    // The button captures its index by value and passes it to TransportClick, so the position in
    // the row and the entry in kTransport must stay the same number.
    ArchiveButton* button = new ArchiveButton(buttons, (images / spec.file).string(), spec.caption,
                                              [this, i] { player_->TransportClick(i); });
    button->setObjectName(spec.picture);
    // The buttons touch each other without a layout: button 3 starts at x = 75, and the nine fill
    // the holder's 225 pixels exactly.
    button->move(kButtonSize * i, 0);
    buttons_[static_cast<std::size_t>(i)] = button;
  }
  row->addWidget(cameraText_);
  row->addWidget(archCam_);
  row->addWidget(filterText_);
  row->addWidget(archMode_);
  row->addWidget(buttons);
  row->addStretch(1);
  // Left out of the row layout on purpose of placement: TntPanel3Resize sets its position.
  exit_ = new QPushButton("Exit", band3_);
  exit_->setFixedSize(75, 25);

  // QComboBox::activated fires only when the user picks an item, so indexes set in code do not
  // reach the player through these connections.
  connect(archCam_, &QComboBox::activated, this, [this](int item) { Slot([&] { player_->ArchCamSelect(item); }); });
  connect(archMode_, &QComboBox::activated, this, [this](int item) { Slot([&] { player_->ArchModeClick(item); }); });
  connect(exit_, &QPushButton::clicked, this, [this] { Slot([&] { player_->ArchExitClick(); }); });
}

void TFormArchive::BuildRangeBand(QWidget* band) {
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(8, 0, 8, 0);
  archDateBox_ = new QCheckBox("Date", band);
  archDateBox_->setChecked(true);
  label1_ = new QLabel("Begin", band);
  label2_ = new QLabel("End", band);
  beginPicker_ = new QDateTimeEdit(band);
  endPicker_ = new QDateTimeEdit(band);
  for (QDateTimeEdit* picker : {beginPicker_, endPicker_}) {
    picker->setCalendarPopup(true);
    picker->setTimeSpec(Qt::UTC);
  }
  fullRange_ = new QPushButton("All Available", band);
  label22_ = new QLabel("Quality", band);
  archQuality_ = new QComboBox(band);
  archQuality_->addItems({"Full", "Half", "Quarter"});
  label23_ = new QLabel("Skip Frames", band);
  archFrameRate_ = new QComboBox(band);
  for (const char* item : ArchivePlayer::kFrameRateItems) archFrameRate_->addItem(item);
  label19_ = new QLabel("Speed", band);
  label20_ = new QLabel("10", band);
  speedBar_ = new GTTrackBar(band);
  speedBar_->SetColor(ColorFromTColor(kBackground));
  speedBar_->setRange(1, 10);
  speedBar_->setValue(10);
  speedBar_->setTickInterval(5);
  speedBar_->setTickPosition(QSlider::TicksBelow);
  speedBar_->installEventFilter(this);
  for (QWidget* w :
       std::initializer_list<QWidget*>{archDateBox_, label1_, beginPicker_, label2_, endPicker_, fullRange_, label22_,
                                       archQuality_, label23_, archFrameRate_, label19_, label20_, speedBar_}) {
    row->addWidget(w);
  }
  // Sets the pickers' first display format and the box's caption; needs the check box and both
  // pickers to exist and the box's state to be set.
  ArchDateBoxClick();

  connect(archDateBox_, &QCheckBox::clicked, this, [this] { Slot([&] { ArchDateBoxClick(); }); });
  // dateTimeChanged also fires when the value is set in code, which is why ShowRange blocks the
  // pickers' signals.
  connect(beginPicker_, &QDateTimeEdit::dateTimeChanged, this,
          [this](const QDateTime& value) { Slot([&] { player_->ArchBeginDateTimePickerChange(FromQt(value)); }); });
  connect(endPicker_, &QDateTimeEdit::dateTimeChanged, this,
          [this](const QDateTime& value) { Slot([&] { player_->ArchEndDateTimePickerChange(FromQt(value)); }); });
  connect(fullRange_, &QPushButton::clicked, this, [this] { Slot([&] { player_->ButtonFullDateTimeRangeClick(); }); });
  connect(archQuality_, &QComboBox::activated, this,
          [this](int item) { Slot([&] { player_->ArchQualitySelect(item); }); });
  connect(archFrameRate_, &QComboBox::activated, this,
          [this](int item) { Slot([&] { player_->ArchFrameRateSelect(item); }); });
  // Moving the bar changes only the number beside it. The player gets the speed when the mouse
  // button or key is released, in eventFilter: a drag from 10 to 4 shows the values on the way but
  // reports just the 4.
  connect(speedBar_, &QSlider::valueChanged, this, [this](int value) { label20_->setText(QString::number(value)); });
}

void TFormArchive::BuildSliderBand(QWidget* band) {
  auto* column = new QVBoxLayout(band);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  tntLabel1_ = new TTntShiftLabel(band);
  tntLabel1_->setFixedWidth(129);
  tntLabel1_->SetShift(6);
  tntLabel1_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  labelDateTime_ = new QLabel("DateTime", band);
  labelDateTime_->setAlignment(Qt::AlignCenter);
  tntLabel2_ = new TTntShiftLabel(band);
  tntLabel2_->setFixedWidth(126);
  tntLabel2_->SetShift(8);
  tntLabel2_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(tntLabel1_);
  row->addWidget(labelDateTime_, 1);
  row->addWidget(tntLabel2_);
  column->addLayout(row);
  slider_ = new GTTrackBar(band);
  slider_->SetColor(ColorFromTColor(kBackground));
  slider_->setFixedHeight(20);
  slider_->setMinimum(0);
  slider_->setTickPosition(QSlider::NoTicks);
  slider_->installEventFilter(this);
  column->addWidget(slider_);
  connect(slider_, &QSlider::valueChanged, this,
          [this](int position) { Slot([&] { player_->SliderDateTimeChange(position); }); });
}

// Watches controls without taking events from them: it ends in the base class, so the panel and
// the sliders still handle each event themselves.
bool TFormArchive::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == panelTimeLine_ && type == QEvent::Resize) {
    Slot([&] { PanelTimeLineResize(); });
  } else if (watched == slider_ && (type == QEvent::MouseButtonPress || type == QEvent::KeyPress)) {
    // The filter runs before the slider sees the press, so the hold is in force before the first
    // valueChanged of that press arrives.
    Slot([&] { player_->BeginHold(); });
  } else if (watched == slider_ && (type == QEvent::MouseButtonRelease || type == QEvent::KeyRelease)) {
    // After the slider has handled the release, so that its last move counts.
    QTimer::singleShot(0, this, [this] { Slot([&] { player_->EndHold(); }); });
  } else if (watched == speedBar_ && (type == QEvent::MouseButtonRelease || type == QEvent::KeyRelease)) {
    // Deferred to the next turn of the event loop so that the bar has settled; the value is read
    // then, not at the moment of release.
    QTimer::singleShot(0, this, [this] { Slot([&] { player_->ArchViewSpeedBarRelease(speedBar_->value()); }); });
  }
  return QWidget::eventFilter(watched, event);
}

void TFormArchive::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The palette changes during construction too, before the texts exist.
  if (event->type() == QEvent::PaletteChange && built_) ShowTextColour();
}

void TFormArchive::ShowTextColour() {
  // The console's font colour wherever it reads on what lies under it (the band under the labels, the field
  // and button faces under the controls' texts); else white or black, whichever reads better there.
  const QColor font = palette().color(QPalette::WindowText);
  const auto readable = [&font](const QColor& under) {
    // On the form's initial band colour, a grey of 81 per channel, white has a contrast of about
    // 7.9 and is kept. A mid grey of 128 reaches only about 2.0 there, so it gives way to white,
    // since black would have about 2.6.
    if (ContrastRatio(font, under) >= kReadableContrast) return font;
    return ContrastRatio(Qt::white, under) >= ContrastRatio(Qt::black, under) ? QColor(Qt::white) : QColor(Qt::black);
  };
  // A palette change reaches this form before its children: the band is the form's own colour; the faces
  // of the controls are theirs, which the console's colours leave alone.
  const QColor band = palette().color(QPalette::Window);
  // Changes one colour role and keeps the rest of the widget's palette. A role set this way is no
  // longer inherited from the form, so this has to run again after each palette change of the
  // form. Setting a child's palette does not send the form another PaletteChange, so there is no
  // loop.
  const auto recolour = [&](QWidget* widget, QPalette::ColorRole text, const QColor& under) {
    QPalette colours = widget->palette();
    colours.setColor(text, readable(under));
    widget->setPalette(colours);
  };
  for (QLabel* label : findChildren<QLabel*>()) recolour(label, QPalette::WindowText, band);
  // That one lies over the time line's background, not the band.
  recolour(beingRead_, QPalette::WindowText, ColorFromTColor(static_cast<int>(ArchivePlayer::kBackgroundColour)));
  recolour(archDateBox_, QPalette::WindowText, band);
  for (ArchiveButton* button : buttons_) recolour(button, QPalette::WindowText, band);
  for (QComboBox* list : findChildren<QComboBox*>()) {
    recolour(list, QPalette::ButtonText, list->palette().color(QPalette::Button));
  }
  for (QDateTimeEdit* picker : {beginPicker_, endPicker_}) {
    recolour(picker, QPalette::Text, picker->palette().color(QPalette::Base));
  }
  for (QPushButton* button : {exit_, fullRange_}) {
    recolour(button, QPalette::ButtonText, button->palette().color(QPalette::Button));
  }
}

// Read from a label rather than from the form's palette, so it is the colour after the readability
// choice in ShowTextColour.
QColor TFormArchive::TextColour() const { return labelDateTime_->palette().color(QPalette::WindowText); }

// In a band 717 pixels wide the button goes to x = 717 - 75 - 12 = 630. With 12 pixels above it,
// the 25 pixel button is centred in the 49 pixel band.
void TFormArchive::TntPanel3Resize() { exit_->move(band3_->width() - exit_->width() - kExitMargin, 12); }

// For a panel of 717 x 52 the picture is 705 x 52 and the control 705 x 36 at x = 6. The begin
// time takes x 6 to 357 and the end time 358 to 710, which ends level with the time line.
void TFormArchive::PanelTimeLineResize() {
  const int width = panelTimeLine_->width() - 2 * kBevel;
  const int height = panelTimeLine_->height();
  timeLine_->SetImageSize(width, height);
  timeLine_->setGeometry(kBevel, 0, std::max(width, 0), std::max(height - kSelectingPanelHeight, 0));
  const int half = panelTimeLine_->width() / 2;
  selectingBegin_->setGeometry(kBevel, height - kSelectingPanelHeight, half - kBevel, kSelectingPanelHeight);
  selectingEnd_->setGeometry(half, height - kSelectingPanelHeight, panelTimeLine_->width() - half - kBevel,
                             kSelectingPanelHeight);
  beingRead_->setGeometry(timeLine_->geometry());
  // Comes after the picture and the geometry are set: the new picture is blank, and drawing uses
  // the picture's width and the control's height.
  player_->DrawTimeLine();
}

void TFormArchive::ArchDateBoxClick() {
  const bool date = archDateBox_->isChecked();
  // The C locale keeps the date format the same whatever the system's regional settings are.
  const QString format = date ? QLocale::c().dateFormat(QLocale::ShortFormat) : QStringLiteral("HH:mm:ss");
  beginPicker_->setDisplayFormat(format);
  endPicker_->setDisplayFormat(format);
  const char16_t* caption = date ? u"Date" : u"Time";
  // By text, not by control: the control's first caption would give "Date" for both.
  archDateBox_->setText(language_ != nullptr ? Text(language_->Translate(caption))
                                             : QString::fromStdU16String(caption));
}

// Looks the caption up by the control's key, with the English text as the source. The result goes
// to the label if one is given, else to the control if it is a push button; for other controls
// nothing is shown.
void TFormArchive::TranslateCaption(QWidget* control, QLabel* label, const char16_t* text) {
  const QString translated = Text(language_->Translate(KdLanguage::KeyOf(control), text));
  if (label != nullptr) {
    label->setText(translated);
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    button->setText(translated);
  }
}

void TFormArchive::Localize() {
  // Without a language object the English captions set while building stay in place.
  if (language_ == nullptr) return;
  QFont font = this->font();
  font.setFamily(static_cast<int>(language_->GetLang()) == kSelfLanguageSerif ? "MS Serif" : "MS Sans Serif");
  setFont(font);
  archCam_->setItemText(0, Text(language_->Translate(KdLanguage::KeyOf(archCam_), u"All")));
  // The items of one list share the control's key and are told apart by the index passed along.
  archMode_->setItemText(0, Text(language_->Translate(KdLanguage::KeyOf(archMode_), 0, u"None")));
  archMode_->setItemText(1, Text(language_->Translate(KdLanguage::KeyOf(archMode_), 1, u"Motion")));
  TranslateCaption(label1_, label1_, u"Begin");
  TranslateCaption(label2_, label2_, u"End");
  TranslateCaption(label22_, label22_, u"Quality");
  TranslateCaption(label23_, label23_, u"Skip Frames");
  TranslateCaption(label19_, label19_, u"Speed");
  TranslateCaption(exit_, nullptr, u"Exit");
  TranslateCaption(cameraText_, cameraText_, u"Camera");
  TranslateCaption(filterText_, filterText_, u"Filter");
  TranslateCaption(fullRange_, nullptr, u"All Available");
  TranslateCaption(labelDateTime_, labelDateTime_, u"DateTime");
  // The line above has just put the plain caption into the time's label; if a drive is still being
  // read, its message is put back in the new language.
  if (timeCaptionDrive_ != 0) ShowTimeCaption(timeCaptionDrive_);
  ArchDateBoxClick();
  // Builds the message again in the new language; with no drive remembered it merely keeps the
  // label hidden.
  ShowBeingRead(beingReadDrive_);
}

void TFormArchive::SetArchiveEnabled(bool enabled) {
  Slot([&] { player_->SetArchiveEnabled(enabled); });
}

void TFormArchive::SelectCamera(int camera) {
  Slot([&] { player_->SelectCamera(camera); });
}

void TFormArchive::SetFrameTime(int camera, DateTime time) {
  Slot([&] { player_->SetFrameTime(camera, time); });
}

// --- View ------------------------------------------------------------------------------------------------------

void TFormArchive::ShowRange(DateTime begin, DateTime end) {
  // Unblocked, setting the begin would report the player's own value back as a user's edit, at a
  // moment when the new begin stands beside the old end.
  const QSignalBlocker block_begin(beginPicker_);
  const QSignalBlocker block_end(endPicker_);
  beginPicker_->setDateTime(ToQt(begin));
  endPicker_->setDateTime(ToQt(end));
}

void TFormArchive::ShowRangeLabels(const std::string& begin, const std::string& end) {
  tntLabel1_->setText(QString::fromStdString(begin));
  tntLabel2_->setText(QString::fromStdString(end));
}

void TFormArchive::ShowSliderMaximum(int maximum) {
  // Lowering the maximum can move the slider: a position of 80 becomes 50 when the maximum drops
  // to 50. Blocked, this does not reach the player as a seek by the user.
  const QSignalBlocker block(slider_);
  slider_->setMaximum(maximum);
}

void TFormArchive::ShowSliderPosition(int position) {
  // The slider still repaints; only valueChanged is held back, which would otherwise call
  // SliderDateTimeChange for each position the player shows.
  const QSignalBlocker block(slider_);
  slider_->setValue(position);
}

void TFormArchive::ShowTime(const std::string& text) { labelDateTime_->setText(QString::fromStdString(text)); }

void TFormArchive::ShowCamera(int item) {
  const QSignalBlocker block(archCam_);
  archCam_->setCurrentIndex(item);
}

void TFormArchive::EnableChoices(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{archMode_, archQuality_, archFrameRate_, speedBar_}) {
    control->setEnabled(enabled);
  }
}

void TFormArchive::ShowChoices(const ArchivePlayer::Choices& choices) {
  // No signals are blocked here: the lists report only the user's picks, and the speed bar's
  // valueChanged is wanted, as it updates the number beside the bar.
  archMode_->setCurrentIndex(choices.mode);
  archQuality_->setCurrentIndex(choices.quality);
  archFrameRate_->setCurrentIndex(choices.frameRate);
  speedBar_->setValue(choices.speed);
}

void TFormArchive::ShowSelectionTimes(const std::string& begin, const std::string& end) {
  selectingBegin_->setText(QString::fromStdString(begin));
  selectingEnd_->setText(QString::fromStdString(end));
}

// The picture's width, not the control's: 0 until the first resize of the panel has created a
// picture.
int TFormArchive::TimeLineWidth() { return timeLine_->Image().width(); }

void TFormArchive::FillTimeLine(int x1, int x2, unsigned long colour, bool marker) {
  QImage& image = timeLine_->Image();
  if (image.isNull()) return;
  QPainter painter(&image);
  // A strip stops at the control's height, while the marker also covers the picture's rows below
  // it.
  const int height = marker ? image.height() : timeLine_->height();
  // x2 is exclusive: 10 to 15 fills the five columns 10 to 14, and equal ends paint nothing.
  painter.fillRect(QRect(x1, 0, x2 - x1, height), ColorFromTColor(static_cast<int>(colour)));
  timeLine_->update();
}

void TFormArchive::DrawTimeLineColumn(int x, unsigned long colour) {
  QImage& image = timeLine_->Image();
  if (image.isNull()) return;
  QPainter painter(&image);
  painter.setPen(ColorFromTColor(static_cast<int>(colour)));
  // Both ends of the line are painted, hence height - 1: a control 36 pixels high gets rows 35 to
  // 0.
  painter.drawLine(x, timeLine_->height() - 1, x, 0);
  timeLine_->update();
}

void TFormArchive::SetCursor(ArchivePlayer::Cursor cursor) {
  // Remembered because the player asks for it back through GetCursor in its own terms, not as a Qt
  // shape.
  cursor_ = cursor;
  switch (cursor) {
    case ArchivePlayer::Cursor::kHSplit:
      timeLine_->setCursor(Qt::SplitHCursor);
      break;
    case ArchivePlayer::Cursor::kSizeWE:
      timeLine_->setCursor(Qt::SizeHorCursor);
      break;
    case ArchivePlayer::Cursor::kDefault:
      timeLine_->setCursor(Qt::ArrowCursor);
      break;
  }
}

void TFormArchive::ShowBeingRead(char drive) {
  // Stored even when it is 0, so that Localize can repeat this call with the current state.
  beingReadDrive_ = drive;
  if (drive == 0) {
    beingRead_->hide();
    return;
  }
  const std::u16string text(kArchiveBeingRead);
  // The text is translated first and the drive is put in afterwards, so one translation serves all
  // drives.
  beingRead_->setText(Text(ArchiveBeingReadText(language_ != nullptr ? language_->Translate(text) : text, drive)));
  beingRead_->show();
  beingRead_->raise();
}

void TFormArchive::ShowTimeCaption(char being_read) {
  // Kept so that Localize can restore the message after it has reset the label's caption.
  timeCaptionDrive_ = being_read;
  if (being_read == 0) {
    TranslateCaption(labelDateTime_, labelDateTime_, u"DateTime");
    return;
  }
  const std::u16string text(kArchiveBeingRead);
  labelDateTime_->setText(
      Text(ArchiveBeingReadText(language_ != nullptr ? language_->Translate(text) : text, being_read)));
}

// --- Peer ------------------------------------------------------------------------------------------------------

namespace {

// Holds no pointer of its own. Calls that arrive while there is no form are dropped, not kept for
// a form created later.
class Relay : public TGImgFrm::ArchivePlayerRole {
 public:
  void SetFrameTime(int camera, DateTime time) override {
    if (FormArchive != nullptr) FormArchive->SetFrameTime(camera, time);
  }
  void SetArchiveEnabled(bool enabled) override {
    if (FormArchive != nullptr) FormArchive->SetArchiveEnabled(enabled);
  }
  void SelectCamera(int camera) override {
    if (FormArchive != nullptr) FormArchive->SelectCamera(camera);
  }
};

}  // namespace

TGImgFrm::ArchivePlayerRole* ArchivePlayerPeer() {
  // One object that lives until the program ends, so the pointer handed to the live view stays
  // valid while archive forms come and go.
  static Relay relay;
  return &relay;
}

}  // namespace kd
