/*
 * Builds the motion settings window at fixed positions and ties its widgets to a
 * MotionSettingsPage, which holds the behaviour. User input travels from a widget signal through
 * Slot to the page; the page answers through the View setters, which change the widgets without
 * reporting back. Signals are connected before the page exists, so nothing may fire them until the
 * constructor has built it. Edited zones take another path: the editor calls the free function
 * OnMotionZonesChanged, which finds the window through the global MotionForm.
 */
#include "client/motion/gui/t_motion_form.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/motion/gui/t_md_form.h"
#include "localisation/kd_language.h"

namespace kd {
namespace {

using Bar = MotionSettingsPage::Bar;

constexpr int kClientWidth = 570;
constexpr int kClientHeight = 563;
constexpr int kPanelSetHeight = 90;
constexpr int kSaveModeCheckMs = 500;
// The three bytes are equal in both colours, so the byte order ColorFromTColor expects makes no
// difference here.
constexpr int kWindowColour = 0x515151;  // RGB (81, 81, 81)
constexpr int kFontColour = 0x333333;    // RGB (51, 51, 51)

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

// Sets three palette roles because different widgets read different ones: buttons ButtonText, edit
// fields Text and labels WindowText.
void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& bounds) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(bounds);
  return label;
}

QWidget* MakePanel(QWidget* parent, const char* name, const QRect& bounds) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  panel->setGeometry(bounds);
  return panel;
}

}  // namespace

TMotionForm* MotionForm = nullptr;

// The pointer is set at the very end of the constructor, so a change reported while the first
// window is still being built is dropped here.
void OnMotionZonesChanged() {
  if (MotionForm != nullptr) MotionForm->Page().OnMotionZonesChanged();
}

TMotionForm::TMotionForm(QWidget* /*owner: the start-up owns every window*/, const Services& services)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                           Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      services_(services) {
  // The services are copied as plain pointers, so the objects behind them must outlive the window.
  // CustomizeWindowHint switches off the default title bar buttons, which leaves the system menu
  // and close button named above.
  setObjectName("MotionForm");
  setWindowTitle("Motion Settings");
  setFixedSize(kClientWidth, kClientHeight);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ColorFromTColor(kWindowColour));
  palette.setColor(QPalette::WindowText, ColorFromTColor(kFontColour));
  setPalette(palette);
  setAutoFillBackground(true);
  setFont(QFont("MS Sans Serif"));

  // The two panels share the client height: the picture takes 563 - 90 = 473 pixels, and the
  // settings start at y = 473.
  panel1_ = MakePanel(this, "Panel1", QRect(0, 0, kClientWidth, kClientHeight - kPanelSetHeight));
  panel_set_ = MakePanel(this, "PanelSet", QRect(0, kClientHeight - kPanelSetHeight, kClientWidth, kPanelSetHeight));

  QLabel* camera_label = MakeLabel(panel_set_, "Label1", "Camera", QRect(6, 4, 90, 16));
  camera_select_ = new QComboBox(panel_set_);
  camera_select_->setObjectName("CameraSelect");
  camera_select_->setGeometry(6, 20, 90, 22);
  // QComboBox emits activated when the user picks an entry, even the current one, but not when
  // code sets the index.
  connect(camera_select_, &QComboBox::activated, this, [this](int) { Slot([this] { page_->CameraSelectSelect(); }); });

  box_detect_device_ = new QGroupBox("Detected by", panel_set_);
  box_detect_device_->setObjectName("BoxDetectDevice");
  box_detect_device_->setGeometry(6, 44, 90, 44);
  device_group_ = new QButtonGroup(this);
  auto* device_layout = new QVBoxLayout(box_detect_device_);
  device_layout->setContentsMargins(4, 0, 4, 0);
  device_layout->setSpacing(0);
  const char* devices[] = {"Software", "Camera"};
  for (int i = 0; i < 2; ++i) {
    auto* button = new QRadioButton(devices[i], box_detect_device_);
    // The button id is the index the page works with: 0 for Software, 1 for Camera. SetDevice and
    // the caption slots below use the same numbers.
    device_group_->addButton(button, i);
    device_layout->addWidget(button);
  }
  connect(device_group_, &QButtonGroup::idClicked, this,
          [this](int id) { Slot([this, id] { page_->BoxDetectDeviceClick(id); }); });

  auto* sensitivity = new QGroupBox("Sensitivity", panel_set_);
  sensitivity->setObjectName("TntGroupBox1");
  sensitivity->setGeometry(100, 2, 250, 86);
  QLabel* level_label = MakeLabel(sensitivity, "TntLabel1", "Level", QRect(4, 16, 40, 16));
  // The View methods index bars_ and bar_labels_ with the Bar value, so a slider and its label
  // must sit in the slot of their enumerator.
  bars_[0] = MakeTrackBar(sensitivity, Bar::kSensitivity);
  bars_[0]->setObjectName("SensitivityTrackBar");
  bars_[0]->setGeometry(44, 16, 170, 18);
  bar_labels_[0] = MakeLabel(sensitivity, "SensivityValue", "0", QRect(216, 16, 30, 16));
  panel4_ = MakePanel(sensitivity, "TntPanel4", QRect(0, 38, 250, 22));
  QLabel* detail_label = MakeLabel(panel4_, "Label2", "Detail", QRect(4, 2, 40, 16));
  bars_[1] = MakeTrackBar(panel4_, Bar::kDetail);
  bars_[1]->setObjectName("TrackBarMdCountLevel");
  bars_[1]->setGeometry(44, 2, 170, 18);
  bar_labels_[1] = MakeLabel(panel4_, "Label3", "0", QRect(216, 2, 30, 16));
  panel2_ = MakePanel(sensitivity, "Panel2", QRect(0, 60, 250, 22));
  QLabel* limit_label = MakeLabel(panel2_, "TntLabel2", "Limit", QRect(4, 2, 40, 16));
  bars_[2] = MakeTrackBar(panel2_, Bar::kLimit);
  bars_[2]->setObjectName("GTTrackBar1");
  bars_[2]->setGeometry(44, 2, 170, 18);
  bar_labels_[2] = MakeLabel(panel2_, "Label5", "0", QRect(216, 2, 30, 16));

  cells_panel_ = MakePanel(panel_set_, "TntPanel2", QRect(354, 4, 100, 40));
  QLabel* cells_label = MakeLabel(cells_panel_, "TntLabel3", "Cells for detection", QRect(0, 0, 100, 16));
  up_down_ = new QSpinBox(cells_panel_);
  up_down_->setObjectName("UpDown1");
  up_down_->setGeometry(0, 18, 60, 22);
  // A new spin box stands at 0, so this range lifts it to 1 and emits valueChanged. The connection
  // has to come later, because the slot would use page_, which is still null.
  up_down_->setRange(1, 10);
  up_down_->setWrapping(false);
  // With the edit field read-only, a number cannot be typed; the value moves by steps within 1 to
  // 10.
  up_down_->findChild<QLineEdit*>()->setReadOnly(true);
  connect(up_down_, &QSpinBox::valueChanged, this,
          [this](int value) { Slot([this, value] { page_->UpDown1Click(value); }); });

  zone_panel_ = MakePanel(panel_set_, "TntPanel5", QRect(354, 48, 100, 40));
  MakeLabel(zone_panel_, "Label6", "Zone size", QRect(0, 0, 100, 16));
  zone_box_ = new QComboBox(zone_panel_);
  zone_box_->setObjectName("ComboBox1");
  zone_box_->setEditable(true);
  zone_box_->setGeometry(0, 18, 60, 22);
  connect(zone_box_, &QComboBox::activated, this, [this](int index) {
    // Takes the text from the list by index, so the page receives the chosen entry and not
    // whatever the edit field holds.
    Slot([this, index] { page_->ComboBox1Select(zone_box_->itemText(index).toStdString()); });
  });

  mark_box_ = new QGroupBox("Mark", panel_set_);
  mark_box_->setObjectName("TntRadioGroup1");
  mark_box_->setGeometry(458, 2, 50, 50);
  mark_group_ = new QButtonGroup(this);
  auto* mark_layout = new QVBoxLayout(mark_box_);
  mark_layout->setContentsMargins(4, 0, 4, 0);
  mark_layout->setSpacing(0);
  const char* marks[] = {"X", "[]"};
  for (int i = 0; i < 2; ++i) {
    auto* button = new QRadioButton(marks[i], mark_box_);
    mark_group_->addButton(button, i);
    mark_layout->addWidget(button);
  }
  connect(mark_group_, &QButtonGroup::idClicked, this,
          [this](int id) { Slot([this, id] { page_->TntRadioGroup1Click(id); }); });

  save_mode_ = new QPushButton(panel_set_);
  save_mode_->setObjectName("BtnMotionOnOff");
  save_mode_->setGeometry(458, 56, 108, 28);
  QFont bold = save_mode_->font();
  bold.setBold(true);
  save_mode_->setFont(bold);
  connect(save_mode_, &QPushButton::clicked, this, [this] { Slot([this] { page_->BtnMotionOnOffClick(); }); });

  grid_label_ = MakeLabel(panel_set_, "Label4", "Grid", QRect(512, 4, 56, 44));
  grid_label_->setWordWrap(true);

  // Starting a running QTimer restarts it, so several starts within 500 ms lead to one
  // SaveModeTimer call, 500 ms after the last of them.
  save_mode_timer_.setSingleShot(true);
  save_mode_timer_.setInterval(kSaveModeCheckMs);
  connect(&save_mode_timer_, &QTimer::timeout, this, [this] { Slot([this] { page_->SaveModeTimer(); }); });

  const auto text_of = [](QLabel* label) {
    return CaptionSlot{label, -1, [label] { return label->text(); }, [label](const QString& t) { label->setText(t); }};
  };
  const auto title_of = [](QGroupBox* box) {
    return CaptionSlot{box, -1, [box] { return box->title(); }, [box](const QString& t) { box->setTitle(t); }};
  };
  // The position in this list is the index that Captions() hands out and SetCaption() takes, so
  // both must see the same order. An item of -1 means the object's own text; the window title is
  // entry 0 and the detection box title entry 9.
  captions_ = {
      CaptionSlot{this, -1, [this] { return windowTitle(); }, [this](const QString& t) { setWindowTitle(t); }},
      text_of(camera_label),
      text_of(level_label),
      text_of(detail_label),
      text_of(limit_label),
      title_of(sensitivity),
      title_of(mark_box_),
      text_of(grid_label_),
      text_of(cells_label),
      title_of(box_detect_device_),
  };
  for (int i = 0; i < 2; ++i) {
    QAbstractButton* button = device_group_->button(i);
    // The radio buttons are filed under their group box with item 0 or 1, which keeps them apart
    // from the box title's -1. They become entries 10 and 11.
    captions_.push_back(CaptionSlot{box_detect_device_, i, [button] { return button->text(); },
                                    [button](const QString& t) { button->setText(t); }});
  }

  md_form_ = new TMDForm(panel1_);
  // The page keeps working with this view and the editor, so the widgets and md_form_ must exist
  // first. The cast is needed because View is a private base, convertible only inside the class.
  page_ = std::make_unique<MotionSettingsPage>(
      static_cast<MotionSettingsPage::View&>(*this), md_form_->Editor(),
      MotionSettingsPage::Services{services.settings, services.language, services.motionQueues, services.motionLock,
                                   services.log});
  FormCreate();
  MotionForm = this;
}

// page_ is the last member and so goes first, while the widgets it works with still exist; Qt
// deletes the children later, in the QWidget destructor. The language object is told to forget the
// captioned objects before they disappear, so it has to be alive here.
TMotionForm::~TMotionForm() {
  save_mode_timer_.stop();
  if (MotionForm == this) MotionForm = nullptr;
  if (services_.language != nullptr) {
    for (const CaptionSlot& slot : captions_) services_.language->Forget(KdLanguage::KeyOf(slot.object));
  }
}

// Second half of the construction. The page's own FormCreate comes last, so that it finds the
// editor laid out and its change handler in place.
void TMotionForm::FormCreate() {
  auto* layout = new QHBoxLayout(panel1_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(md_form_);
  ZoneEditor& editor = md_form_->Editor();
  editor.SetOrigin(0, 0);
  editor.SetZonesChangedHandler(&OnMotionZonesChanged);
  md_form_->setVisible(true);
  // Both panels take the same spot, (354, 4), since SetCameraDetection shows one and hides the
  // other.
  zone_panel_->move(cells_panel_->pos());
  page_->FormCreate();
}

void TMotionForm::Slot(const std::function<void()>& body) { Guarded(this, body); }

// Dragging reports every new value through BarChange, while BarRelease follows when the mouse
// button or a key is let go. The lambdas read page_ when they run, so a slider can be made before
// the page.
GTTrackBar* TMotionForm::MakeTrackBar(QWidget* parent, Bar bar) {
  auto* slider = new GTTrackBar(parent);
  slider->SetColor(ColorFromTColor(kWindowColour));
  slider->SetOnMouseUp([this, bar](GTTrackBar&, QMouseEvent&) { Slot([this, bar] { page_->BarRelease(bar); }); });
  slider->SetOnKeyUp([this, bar](GTTrackBar&, QKeyEvent&) { Slot([this, bar] { page_->BarRelease(bar); }); });
  connect(slider, &QSlider::valueChanged, this, [this, bar](int) { Slot([this, bar] { page_->BarChange(bar); }); });
  return slider;
}

void TMotionForm::ProcessEvent(Event& event) { page_->ProcessEvent(event); }

void TMotionForm::Localize() { page_->Localize(); }

void TMotionForm::RefreshTick() { page_->RefreshTick(); }

void TMotionForm::SetCamera(int camera) { page_->SetCamera(camera); }

// The member hides the free function of the same name, so the namespace must be spelled out to
// reach it.
void TMotionForm::ShowFormAt(int left, int top) { kd::ShowFormAt(this, left, top); }

void TMotionForm::ShowForm() {
  // For a hidden window, show() runs showEvent and with it the page's FormShow before the window
  // is raised. For one already visible, only the two calls below have an effect.
  show();
  raise();
  activateWindow();
}

TRect TMotionForm::FormBounds() { return FrameBounds(*this); }

void TMotionForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored. They must not start the page again, as the program never hid the window.
  if (event->spontaneous()) return;
  SetTextColour(camera_select_, Qt::white);
  SetTextColour(up_down_, Qt::white);
  Slot([this] { page_->FormShow(); });
}

void TMotionForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // The page closes down first, then the settings chooser is released. Both share one guarded
  // body, so an exception from FormHide skips the chooser.
  Slot([this] {
    page_->FormHide();
    if (services_.forms == nullptr) return;
    for (ClientForm* form : *services_.forms) {
      // The chooser role is a separate interface from ClientForm, so it is found by a cast at run
      // time; forms without it give null and are passed over.
      if (auto* chooser = dynamic_cast<SettingsChooserRole*>(form)) chooser->Unselect();
    }
  });
}

void TMotionForm::SetCameraItems(const std::vector<std::u16string>& captions) {
  const QSignalBlocker block(camera_select_);
  camera_select_->clear();
  for (const auto& caption : captions) camera_select_->addItem(ToQString(caption));
  // Qt selects the first entry added to an empty combo box. Clearing that leaves CameraIndex() at
  // -1 until the page picks a camera.
  camera_select_->setCurrentIndex(-1);
}

void TMotionForm::SetCameraText(int index, const std::u16string& caption) {
  camera_select_->setItemText(index, ToQString(caption));
}

int TMotionForm::CameraIndex() { return camera_select_->currentIndex(); }

void TMotionForm::SetCameraIndex(int index) {
  const QSignalBlocker block(camera_select_);
  camera_select_->setCurrentIndex(index);
}

void TMotionForm::SetDevice(int index) {
  // An index without a button, such as -1, leaves the choice as it is. No signal blocker is
  // needed, because setChecked does not emit idClicked.
  if (QAbstractButton* button = device_group_->button(index)) button->setChecked(true);
}

void TMotionForm::EnableDevice(bool enabled) { box_detect_device_->setEnabled(enabled); }

void TMotionForm::SetBarRange(Bar bar, int minimum, int maximum) {
  QSlider* slider = bars_[static_cast<std::size_t>(bar)];
  // A new range can push the position inside it, for example from 8 to 5 when the maximum becomes
  // 5. Unblocked, that would reach the page as a BarChange.
  const QSignalBlocker block(slider);
  slider->setRange(minimum, maximum);
}

void TMotionForm::SetBarPosition(Bar bar, int position) {
  QSlider* slider = bars_[static_cast<std::size_t>(bar)];
  const QSignalBlocker block(slider);
  slider->setValue(position);
}

int TMotionForm::BarPosition(Bar bar) { return bars_[static_cast<std::size_t>(bar)]->value(); }

void TMotionForm::SetBarLabel(Bar bar, const std::string& text) {
  bar_labels_[static_cast<std::size_t>(bar)]->setText(QString::fromStdString(text));
}

void TMotionForm::SetZoneItems(const std::vector<std::string>& items) {
  const QSignalBlocker block(zone_box_);
  zone_box_->clear();
  for (const auto& item : items) zone_box_->addItem(QString::fromStdString(item));
}

void TMotionForm::SetZoneText(const std::string& text) {
  const QSignalBlocker block(zone_box_);
  // The text need not be in the list. This works only because the box is editable, and it leaves
  // the current index alone.
  zone_box_->setEditText(QString::fromStdString(text));
}

void TMotionForm::SetCellsForDetection(int cells) {
  const QSignalBlocker block(up_down_);
  // Values outside 1 to 10 are clamped by the spin box, and with signals blocked the page does not
  // hear of it.
  up_down_->setValue(cells);
}

void TMotionForm::SetMarkIndex(int index) {
  if (QAbstractButton* button = mark_group_->button(index)) button->setChecked(true);
}

// Detection by camera uses detail, limit and zone size; otherwise the first two are disabled and
// the cell count takes the place of the zone size.
void TMotionForm::SetCameraDetection(bool by_camera) {
  EnableControls(panel4_, by_camera, true);
  EnableControls(panel2_, by_camera, true);
  cells_panel_->setVisible(!by_camera);
  zone_panel_->setVisible(by_camera);
}

void TMotionForm::SetGridLabel(const std::u16string& text) { grid_label_->setText(ToQString(text)); }

void TMotionForm::SetSaveModeButton(const std::u16string& caption, ColorRef colour) {
  SetTextColour(save_mode_, ColorFromTColor(static_cast<int>(colour)));
  save_mode_->setText(ToQString(caption));
}

// Measured from the window and the settings panel, not from panel1_, so the full area, 570 x 473,
// stays known after SetPicturePanel has made the picture panel smaller.
TRect TMotionForm::PictureArea() { return {0, 0, width(), panel_set_->y()}; }

void TMotionForm::SetPicturePanel(const TRect& bounds) {
  // The layout passes the new size on to md_form_, whose resize event then resizes and redraws the
  // editor.
  panel1_->setGeometry(bounds.left, bounds.top, bounds.Width(), bounds.Height());
}

void TMotionForm::SetFontFamily(const std::string& family) {
  QFont font = this->font();
  font.setFamily(QString::fromStdString(family));
  setFont(font);
}

std::vector<MotionSettingsPage::Caption> TMotionForm::Captions() {
  std::vector<MotionSettingsPage::Caption> captions;
  for (const CaptionSlot& slot : captions_)
    captions.push_back({KdLanguage::KeyOf(slot.object), slot.item, ToU16(slot.get())});
  return captions;
}

void TMotionForm::SetCaption(std::size_t index, const std::u16string& text) {
  // An index beyond the list throws std::out_of_range.
  captions_.at(index).set(ToQString(text));
}

}  // namespace kd
