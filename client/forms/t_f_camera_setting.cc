/*
 * Turns a list of named control states into a window of Qt widgets and passes the operator's input
 * to editor_. Build makes the widgets once, MakeControl wires them, and widgets_ keeps them by
 * name; ApplyControl writes a state onto a widget with its signals blocked, so that showing a
 * value does not come back as input. The order at the start matters: widgets first, then the
 * editor that gets this window as its view, then the connections made by control name. The window
 * registered as FCameraSetting also carries a StandardCameraBox below the groups; elsewhere
 * standard_ may be null.
 */
#include "client/forms/t_f_camera_setting.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <vector>

#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/dialogs/click_feedback.h"
#include "client/forms/form_texts.h"
#include "client/forms/standard_camera_box.h"
#include "client/liveview/controls/gt_track_bar.h"
#include "client/liveview/controls/tnt_m_panel.h"
#include "client/liveview/controls/tnt_shift_label.h"
#include "localisation/kd_language.h"

namespace kd {
namespace {

constexpr int kCameraClientWidth = 428;
constexpr int kCameraClientHeight = 941;
constexpr int kScrollBarWidth = 16;
// 0xBEBEBE in hex: red, green and blue are equal, so the byte order of the colour makes no
// difference.
constexpr int kCameraFormColour = 12500670;
constexpr int kComboMinimumWidth = 88;

// Either colour may be -1, which leaves that part of the palette as it is. Since the start is the
// widget's present palette, a later -1 does not bring back the colour from before an earlier call.
void SetColours(QWidget* widget, int colour, int font_colour) {
  QPalette palette = widget->palette();
  if (colour != -1) {
    const QColor qcolour = ColorFromTColor(colour);
    palette.setColor(QPalette::Window, qcolour);
    palette.setColor(QPalette::Base, qcolour);
    palette.setColor(QPalette::Button, qcolour);
    widget->setAutoFillBackground(true);
  }
  if (font_colour != -1) {
    const QColor qcolour = ColorFromTColor(font_colour);
    palette.setColor(QPalette::WindowText, qcolour);
    palette.setColor(QPalette::Text, qcolour);
    palette.setColor(QPalette::ButtonText, qcolour);
  }
  widget->setPalette(palette);
}

// Runs `on_return` for Return or Enter going down in the watched widget, which then never sees the key.
class ReturnKeyFilter : public QObject {
 public:
  // The parent only owns the filter; nothing is watched until installEventFilter is called on a
  // widget.
  ReturnKeyFilter(QObject* parent, std::function<void()> on_return)
      : QObject(parent), on_return_(std::move(on_return)) {}

  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    on_return_();
    return true;
  }

 private:
  std::function<void()> on_return_;
};

void SetBevel(QFrame* frame, Bevel bevel) {
  switch (bevel) {
    case Bevel::kRaised:
      frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
      break;
    case Bevel::kLowered:
      frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      break;
    case Bevel::kNone:
    case Bevel::kSpace:
      frame->setFrameStyle(QFrame::NoFrame);
      break;
  }
}

}  // namespace

// Set at the end of the public constructor, when the window is complete, and cleared by the
// destructor of the window it points to.
TFCameraSetting* FCameraSetting = nullptr;

// Builds the whole window through the other constructor, with the plain CameraSettingsEditor. The
// standard camera box, the width that may need correcting for it and the global pointer come
// after, so a window made directly through the other constructor has none of them from here.
TFCameraSetting::TFCameraSetting(QWidget* owner, const CameraSettingsEditor::Services& services)
    : TFCameraSetting(owner, services, "FCameraSetting",
                      [](CameraSettingsEditor::View& view, const CameraSettingsEditor::Services& s) {
                        return std::make_unique<CameraSettingsEditor>(view, s);
                      }) {
  AddStandardBox(services);
  FitWidth();
  FCameraSetting = this;
}

void TFCameraSetting::AddStandardBox(const CameraSettingsEditor::Services& services) {
  // Below the design's groups, before the stretch that keeps them at the top.
  auto* grid = static_cast<QGridLayout*>(content_->layout());
  // Build left its stretch in the last row. With controls in rows 0 to 11 the stretch is row 12
  // and rowCount() is 13: row 12 loses its stretch, the box goes into row 13 and row 14 takes the
  // spare height.
  const int row = grid->rowCount();
  standard_ = new StandardCameraBox(content_, *services.settings, services.admin);
  grid->setRowStretch(row - 1, 0);
  grid->addWidget(standard_, row, 0, 1, std::max(1, grid->columnCount()));
  grid->setRowStretch(row + 1, 1);
  // A CameraShown call that came while standard_ was still null did nothing, so the box catches up
  // with the editor's camera here.
  standard_->ShowCamera(Editor().CurrentCamera);
}

TFCameraSetting::TFCameraSetting(QWidget* /*owner: the start-up owns every window*/,
                                 const CameraSettingsEditor::Services& services, std::string name,
                                 const EditorMaker& make_editor,
                                 const std::vector<std::pair<std::string, ControlState>>& controls)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      name_(std::move(name)) {
  setObjectName(QString::fromStdString(name_));
  setWindowTitle("Camera Settings");
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ColorFromTColor(kCameraFormColour));
  // The style's disabled text is about the form's grey: a greyed caption would vanish.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, ColorFromTColor(0x808080));
  setPalette(palette);
  setAutoFillBackground(true);
  setFont(QFont("MS Sans Serif"));
  Build(controls);
  // With an interval of 0 it fires once control is back in the event loop; starting it again
  // before that still gives a single ShowPendingCamera.
  showing_timer_.setSingleShot(true);
  showing_timer_.setInterval(0);
  connect(&showing_timer_, &QTimer::timeout, this, [this] { Slot([this] { editor_->ShowPendingCamera(); }); });
  // The widgets must exist by now, as the editor gets this window as its view. Until this line
  // editor_ is null, which Build can bear because ApplyControl blocks the signals of the widgets
  // it fills.
  editor_ = make_editor(*this, services);
  ForwardIrisAndArchive();
  ConnectImageControls();
}

TFCameraSetting::~TFCameraSetting() {
  if (standard_ != nullptr) standard_->StopTest();
  // Destroying the widgets moves the focus; this window must not hear of it any more.
  QObject::disconnect(focus_watch_);
  showing_timer_.stop();
  // Another window of this class may be going away while the registered one lives on.
  if (FCameraSetting == this) FCameraSetting = nullptr;
}

// The order of `controls` counts. A parent must come before its children, or widgets_.at throws,
// and must be a panel or a group box, as only those have an entry in layouts_. Within a row,
// controls take their columns from left to right as listed. Names must be unique, because Control
// finds one widget for each.
void TFCameraSetting::Build(const std::vector<std::pair<std::string, ControlState>>& controls) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("ScrollBox");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  content_ = new QWidget(scroll);
  content_->setFixedWidth(kCameraClientWidth);
  auto* grid = new QGridLayout(content_);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setSpacing(2);
  layouts_[content_] = grid;
  std::map<QWidget*, std::map<int, std::vector<QWidget*>>> rows;  // container -> row -> its controls
  for (const auto& [name, state] : controls) {
    QWidget* parent = state.parent.empty() ? content_ : widgets_.at(state.parent);
    QWidget* widget = MakeControl(name, state, parent);
    widget->setObjectName(QString::fromStdString(name));
    widgets_.emplace(name, widget);
    std::vector<QWidget*>& cells = rows[parent][state.row];
    layouts_.at(parent)->addWidget(widget, state.row, static_cast<int>(cells.size()));
    // Track bars take the spare width. `cells` has not grown yet, so its size is still the column
    // the widget was just put in.
    if (state.kind == ControlKind::kTrackBar) layouts_.at(parent)->setColumnStretch(static_cast<int>(cells.size()), 1);
    cells.push_back(widget);
    ApplyControl(name, state);
  }
  // The last control of a row takes the columns the row does not use.
  for (const auto& [container, container_rows] : rows) {
    QGridLayout* layout = layouts_.at(container);
    for (const auto& [row, cells] : container_rows) {
      // Adding a widget a second time moves it. In a grid of 4 columns, a row with 2 controls has
      // its last one in column 1, spanning 4 - 1 = 3. This needs a second pass, since
      // columnCount() is final only when all controls are placed.
      const int column = static_cast<int>(cells.size()) - 1;
      layout->addWidget(cells.back(), row, column, 1, layout->columnCount() - column);
    }
  }
  // rowCount() is one past the last row in use, so this makes an empty row that takes the spare
  // height.
  grid->setRowStretch(grid->rowCount(), 1);
  content_->installEventFilter(this);  // its layout requests: FitWidth
  scroll->setWidget(content_);
  outer->addWidget(scroll);
  // The window's design height, or the screen's when that is lower; the rest scrolls.
  int height = kCameraClientHeight;
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    height = std::min(height, screen->availableGeometry().height() - 40);
  // An available screen height of 768 gives a window 728 high; without a screen it stays 941. The
  // width holds the content and the scroll bar: 428 + 16 = 444.
  setFixedSize(kCameraClientWidth + kScrollBarWidth, std::max(height, 200));
}

// The horizontal scroll bar is off, so the window itself must grow when longer texts need room. A
// layout that needs 460 gives a content of 460 and a window of 476; when the need falls, both
// shrink again, down to 428 and 444.
void TFCameraSetting::FitWidth() {
  const int width = std::max(kCameraClientWidth, content_->layout()->minimumSize().width());
  // Setting a width can cause another layout request, which leads back here through eventFilter;
  // this return ends the round.
  if (width == content_->width() && this->width() == width + kScrollBarWidth) return;
  content_->setFixedWidth(width);
  setFixedWidth(width + kScrollBarWidth);
}

bool TFCameraSetting::eventFilter(QObject* watched, QEvent* event) {
  // The content's layout has taken its children's new sizes by the time its request reaches here.
  if (watched == content_ && event->type() == QEvent::LayoutRequest) FitWidth();
  return QWidget::eventFilter(watched, event);
}

// Makes the bare widget and connects its input; captions, ranges and colours come from
// ApplyControl. The handlers copy `name` because they outlive the call, and look up editor_ only
// when they run, as it does not exist yet.
QWidget* TFCameraSetting::MakeControl(const std::string& name, const ControlState& state, QWidget* parent) {
  const auto container = [this](QWidget* widget) {
    auto* grid = new QGridLayout(widget);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(2);
    // Build looks here for the grid to put the children in.
    layouts_[widget] = grid;
    return widget;
  };
  switch (state.kind) {
    case ControlKind::kPanel:
      return container(new QFrame(parent));
    case ControlKind::kGroupBox:
      return container(new QGroupBox(parent));
    case ControlKind::kRadioGroup: {
      auto* box = new QGroupBox(parent);
      auto* layout = new QVBoxLayout(box);
      layout->setContentsMargins(4, 0, 4, 0);
      layout->setSpacing(0);
      auto* group = new QButtonGroup(box);
      // A button's id is its item's index, the same number that RadioGroupClick gets and
      // ApplyControl compares with itemIndex. The number of buttons is settled here: a later state
      // can relabel them but not add any.
      for (std::size_t i = 0; i < state.items.size(); ++i) {
        auto* button = new QRadioButton(box);
        group->addButton(button, static_cast<int>(i));
        layout->addWidget(button);
      }
      radio_groups_.emplace(name, group);
      connect(group, &QButtonGroup::idClicked, this,
              [this, name](int id) { Slot([this, name, id] { editor_->RadioGroupClick(name, id); }); });
      return box;
    }
    case ControlKind::kTrackBar: {
      auto* bar = new GTTrackBar(parent);
      bar->SetColor(ColorFromTColor(kCameraFormColour));
      bar->SetOnMouseUp(
          [this, name](GTTrackBar&, QMouseEvent&) { Slot([this, name] { editor_->TrackBarMouseUp(name); }); });
      bar->SetOnKeyUp([this, name](GTTrackBar&, QKeyEvent&) { Slot([this, name] { editor_->TrackBarKeyUp(name); }); });
      // valueChanged also fires when code sets the value; the signal block in ApplyControl keeps
      // those changes from the editor.
      connect(bar, &QSlider::valueChanged, this,
              [this, name](int value) { Slot([this, name, value] { editor_->TrackBarChanged(name, value); }); });
      return bar;
    }
    case ControlKind::kLabel:
      return new TTntShiftLabel(parent);
    case ControlKind::kCheckBox: {
      auto* box = new QCheckBox(parent);
      box->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
      // `clicked` comes from the operator only, whereas `toggled` would also report setChecked.
      connect(box, &QCheckBox::clicked, this,
              [this, name](bool checked) { Slot([this, name, checked] { editor_->CheckBoxClick(name, checked); }); });
      return box;
    }
    case ControlKind::kList:
    case ControlKind::kComboBox: {
      auto* box = new QComboBox(parent);
      box->setEditable(state.kind == ControlKind::kComboBox);
      box->setMinimumWidth(kComboMinimumWidth);
      // `activated` reports a pick by the operator, even of the entry already current, and stays
      // quiet when code sets the index.
      connect(box, &QComboBox::activated, this,
              [this, name](int index) { Slot([this, name, index] { editor_->ItemSelected(name, index); }); });
      if (box->isEditable()) {
        // Typing only: an entry picked from the list arrives whole through `activated`, and forwarding the
        // text Qt sets on the way would put the record's old entry back before Qt reports the pick.
        connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, name](const QString& text) {
          Slot([this, name, text] { editor_->TextEdited(name, text.toStdU16String()); });
        });
      }
      return box;
    }
    case ControlKind::kEdit: {
      auto* edit = new QLineEdit(parent);
      edit->setMinimumWidth(48);
      connect(edit, &QLineEdit::textEdited, this, [this, name](const QString& text) {
        Slot([this, name, text] { editor_->TextEdited(name, text.toStdU16String()); });
      });
      return edit;
    }
    case ControlKind::kButton:
      // Not connected here: ForwardIrisAndArchive and ConnectImageControls connect the buttons
      // they know by name.
      return new QPushButton(parent);
    case ControlKind::kButtonPanel: {
      auto* panel = new TTntMPanel(parent);
      // A click acts for two names only; ForwardIrisAndArchive sets a click of its own on three
      // further panels.
      panel->SetOnClick([this, name](TTntMPanel&) {
        Slot([this, name] {
          if (name == "ResetPanel") editor_->ResetPanelClick();
          if (name == "ResetAllPanel") editor_->ResetAllPanelClick();
        });
      });
      panel->SetOnMouseEnter([this, name](TTntMPanel&) { Slot([this, name] { editor_->OnMouseEnter(name); }); });
      panel->SetOnMouseLeave([this, name](TTntMPanel&) { Slot([this, name] { editor_->OnMouseLeave(name); }); });
      return panel;
    }
    case ControlKind::kStatusPanel: {
      auto* panel = new QLabel(parent);
      panel->setAlignment(Qt::AlignCenter);
      panel->setMinimumWidth(120);
      return panel;
    }
  }
  return new QWidget(parent);
}

void TFCameraSetting::Slot(const std::function<void()>& body) { Guarded(this, body); }

// Adds the handlers that belong to single controls. Each name used here must be in the list given
// to Build, with the kind its cast expects, for the casts are not checked.
void TFCameraSetting::ForwardIrisAndArchive() {
  connect(static_cast<QPushButton*>(Control("BtnApply")), &QPushButton::clicked, this,
          [this] { Slot([this] { editor_->ButtonClick("BtnApply"); }); });
  for (const char* name : {"RenameCameraPanel", "PanelRenameOk", "PanelrenameCancel"}) {
    static_cast<TTntMPanel*>(Control(name))->SetOnClick([this, name](TTntMPanel&) {
      Slot([this, name] { editor_->ButtonClick(name); });
    });
  }
  // The gain and the thresholds take their value from a mouse release only.
  for (const char* name : {"GainBar", "DnTrig1Slider", "DnTrig2Slider"})
    static_cast<GTTrackBar*>(Control(name))->SetOnKeyUp({});
  auto* frequency = static_cast<QComboBox*>(Control("ArchFreqBox"));
  // Return and Enter both reach the editor as 13. The combo box owns the filter, so the two go
  // away together.
  frequency->lineEdit()->installEventFilter(
      new ReturnKeyFilter(frequency, [this] { Slot([this] { editor_->KeyDown("ArchFreqBox", 13); }); }));
  // The signal is application-wide, so it also reports focus moves in other windows; the
  // connection is kept for the destructor to cut.
  focus_watch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    // Leaving the group for another control of this window; a drop-down list or another window is no exit.
    const QWidget* group = Control("GroupBoxArch");
    if (old == nullptr || now == nullptr || now->window() != this) return;
    // Moving between two fields inside the group is no exit; only a step from inside to outside
    // reaches the editor.
    if (group->isAncestorOf(old) && !group->isAncestorOf(now)) Slot([this] { editor_->ControlExit("GroupBoxArch"); });
  });
}

// Gives null for a name that was not in the list.
QWidget* TFCameraSetting::Control(std::string_view name) const {
  const auto found = widgets_.find(name);
  return found == widgets_.end() ? nullptr : found->second;
}

// Writes the whole state onto the widget, whatever changed. An unknown name is passed over without
// a word.
void TFCameraSetting::ApplyControl(std::string_view control, const ControlState& state) {
  QWidget* widget = Control(control);
  if (widget == nullptr) return;
  const QSignalBlocker block(widget);
  widget->setEnabled(state.enabled);
  // A hidden design control stays out of sight; the others follow the window.
  if (widget->isVisibleTo(widget->parentWidget()) != state.visible) widget->setVisible(state.visible);
  widget->setToolTip(state.showHint ? ToQString(state.hint) : QString());
  if (!state.font.empty()) widget->setFont(QFont(QString::fromStdString(state.font)));
  SetColours(widget, state.color, state.fontColor);
  switch (state.kind) {
    case ControlKind::kPanel:
      break;
    case ControlKind::kGroupBox:
      static_cast<QGroupBox*>(widget)->setTitle(ToQString(state.caption));
      break;
    case ControlKind::kRadioGroup: {
      static_cast<QGroupBox*>(widget)->setTitle(ToQString(state.caption));
      QButtonGroup* group = radio_groups_.at(std::string(control));
      // The first blocker covers the group box alone; the button group is an object with signals
      // of its own.
      const QSignalBlocker block_group(group);
      // An exclusive group does not let its checked button be unchecked. With that off, an
      // itemIndex that matches no button, such as -1, leaves them all clear.
      group->setExclusive(false);
      for (QAbstractButton* button : group->buttons()) {
        const int id = group->id(button);
        // With fewer items than buttons, the surplus buttons keep their old text.
        if (id < static_cast<int>(state.items.size())) button->setText(ToQString(state.items[id]));
        button->setChecked(id == state.itemIndex);
      }
      group->setExclusive(true);
      break;
    }
    case ControlKind::kTrackBar: {
      auto* bar = static_cast<GTTrackBar*>(widget);
      // The range goes first because setValue clamps to it: going from 0..10 to 0..100 with
      // position 50, the other order would leave the bar at 10.
      bar->setRange(state.min, state.max);
      bar->setValue(state.position);
      bar->setTickInterval(state.frequency);
      bar->setTickPosition(state.frequency > 0 ? QSlider::TicksBelow : QSlider::NoTicks);
      break;
    }
    case ControlKind::kLabel: {
      auto* label = static_cast<TTntShiftLabel*>(widget);
      label->setText(ToQString(state.caption));
      label->SetShift(state.shift);
      break;
    }
    case ControlKind::kCheckBox: {
      auto* box = static_cast<QCheckBox*>(widget);
      box->setText(ToQString(state.caption));
      box->setChecked(state.checked);
      break;
    }
    case ControlKind::kList:
    case ControlKind::kComboBox: {
      auto* box = static_cast<QComboBox*>(widget);
      SetItems(box, state.items);
      // Room for its longest item in the language shown; the window widens if the row needs it.
      box->setMinimumWidth(std::max(kComboMinimumWidth, WidthForItems(*box)));
      box->setCurrentIndex(state.itemIndex);
      // Comes after setCurrentIndex, which puts the chosen entry's text into the edit line; the
      // state's own text has the last word.
      if (box->isEditable() && box->currentText() != ToQString(state.text)) box->setEditText(ToQString(state.text));
      break;
    }
    case ControlKind::kEdit: {
      auto* edit = static_cast<QLineEdit*>(widget);
      // setText moves the cursor to the end, so equal text is left alone: a state applied while
      // the operator types in the middle does not throw the cursor about.
      if (edit->text() != ToQString(state.text)) edit->setText(ToQString(state.text));
      break;
    }
    case ControlKind::kButton:
      static_cast<QPushButton*>(widget)->setText(ToQString(state.caption));
      break;
    case ControlKind::kButtonPanel: {
      auto* panel = static_cast<TTntMPanel*>(widget);
      panel->setText(ToQString(state.caption));
      panel->setAlignment(Qt::AlignCenter);
      SetBevel(panel, state.bevelOuter);
      break;
    }
    case ControlKind::kStatusPanel: {
      auto* panel = static_cast<QLabel*>(widget);
      panel->setText(ToQString(state.caption));
      // Paints at once instead of on return to the event loop, so the status is seen even if the
      // caller goes on working in this thread.
      panel->repaint();
      break;
    }
  }
}

void TFCameraSetting::CameraShown(int camera) {
  if (standard_ != nullptr) standard_->ShowCamera(camera);
}

void TFCameraSetting::SetTitle(const std::u16string& title) { setWindowTitle(ToQString(title)); }

void TFCameraSetting::FlashPanel(std::string_view panel) {
  // The cast gives null for an unknown name as well as for a control that is no frame, and nothing
  // flashes then. The kd:: picks the free function; without it the name would mean this method.
  if (auto* frame = qobject_cast<QFrame*>(Control(panel))) kd::FlashPanel(*frame);
}

void TFCameraSetting::ProcessEvent(Event& event) { editor_->ProcessEvent(event); }

void TFCameraSetting::Localize() {
  editor_->Localize();
  LocalizeStandardBox();
}

void TFCameraSetting::LocalizeStandardBox() {
  // Without a translator the box keeps the captions it has.
  if (standard_ == nullptr || editor_->Translator == nullptr) return;
  KdLanguage& language = *editor_->Translator;
  // The lambda may hold `language` by reference, since StandardCameraBox::Localize uses it only
  // during the call.
  standard_->Localize(
      [&](const QString& text) { return QString::fromStdU16String(language.Translate(text.toStdU16String())); });
}

void TFCameraSetting::SetCameraName(int camera, const std::u16string& name) { editor_->SetCameraName(camera, name); }

void TFCameraSetting::SetCamera(int camera) {
  Slot([this, camera] { editor_->SelectCameraEntry(camera); });
}

void TFCameraSetting::ShowFormAt(int left, int top) { kd::ShowFormAt(this, left, top); }

void TFCameraSetting::ShowForm() {
  show();
  raise();
  activateWindow();
}

TRect TFCameraSetting::FormBounds() { return FrameBounds(*this); }

void TFCameraSetting::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as restoring a minimised window, and are
  // no opening of the form. announced_ pairs the calls: one FormShow, then one FormHide, before
  // the next FormShow.
  if (event->spontaneous() || announced_) return;
  announced_ = true;
  Slot([this] { editor_->FormShow(); });
}

void TFCameraSetting::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A closed window leaves no connection behind.
  if (standard_ != nullptr) standard_->StopTest();
  if (event->spontaneous() || !announced_) return;
  announced_ = false;
  Slot([this] { editor_->FormHide(); });
}

// --- The image window, single capture and free disk space ----------------------------------------------------

namespace {

// Runs the action on a double click on the watched widget; the click goes on to the widget.
class DoubleClickFilter : public QObject {
 public:
  DoubleClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick) action_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> action_;
};

}  // namespace

// Connects controls to handlers of their own. Combo and check boxes keep the general connection
// from MakeControl, made earlier and so called first: a pick in BoxImageSize reaches ItemSelected
// and then BoxImageSizeSelect.
void TFCameraSetting::ConnectImageControls() {
  constexpr int kReturnKey = 13;
  const auto on_click = [this](const char* control, void (CameraSettingsEditor::*handler)()) {
    connect(qobject_cast<QAbstractButton*>(Control(control)), &QAbstractButton::clicked, this,
            [this, handler] { Slot([this, handler] { (editor_.get()->*handler)(); }); });
  };
  on_click("Button1", &CameraSettingsEditor::Button1Click);
  on_click("TntButton1", &CameraSettingsEditor::TntButton1Click);
  on_click("TntButton2", &CameraSettingsEditor::TntButton2Click);
  on_click("ButtonScCalibrate", &CameraSettingsEditor::ButtonScCalibrateClick);
  on_click("ButtonScCheckCalibration", &CameraSettingsEditor::ButtonScCheckCalibrationClick);
  on_click("BtnTestTrigger", &CameraSettingsEditor::BtnTestTriggerClick);
  // Connected apart from the others because its handler takes an argument, which on_click cannot
  // pass.
  connect(qobject_cast<QAbstractButton*>(Control("Button2")), &QAbstractButton::clicked, this,
          [this] { Slot([this] { editor_->Button2Click(true); }); });
  // Return and Enter: QLineEdit reports both as returnPressed.
  for (const char* control : {"LeftEdit", "TopEdit", "WidthEdit", "HeightEdit"}) {
    connect(qobject_cast<QLineEdit*>(Control(control)), &QLineEdit::returnPressed, this,
            [this] { Slot([this] { editor_->WindowEditKeyDown(kReturnKey); }); });
  }
  const auto on_select = [this](const char* control, void (CameraSettingsEditor::*handler)(int)) {
    connect(qobject_cast<QComboBox*>(Control(control)), &QComboBox::activated, this,
            [this, handler](int index) { Slot([this, handler, index] { (editor_.get()->*handler)(index); }); });
  };
  on_select("BoxImageSize", &CameraSettingsEditor::BoxImageSizeSelect);
  on_select("ComboBox1", &CameraSettingsEditor::ComboBox1Select);
  on_select("ComboBox2", &CameraSettingsEditor::ComboBox2Select);
  on_select("TntComboBox1", &CameraSettingsEditor::TntComboBox1Select);
  on_select("TntComboBox2", &CameraSettingsEditor::TntComboBox2Select);
  const auto on_check = [this](const char* control, void (CameraSettingsEditor::*handler)(bool)) {
    connect(qobject_cast<QCheckBox*>(Control(control)), &QCheckBox::clicked, this,
            [this, handler](bool checked) { Slot([this, handler, checked] { (editor_.get()->*handler)(checked); }); });
  };
  on_check("CheckBoxSingleCaptureEnable", &CameraSettingsEditor::CheckBoxSingleCaptureEnableClick);
  on_check("CheckBoxSCAllowTimeStamp", &CameraSettingsEditor::CheckBoxSCAllowTimeStampClick);
  // A panel has no double-click signal, so a filter watches its events; it passes them on
  // afterwards.
  Control("Panel4")->installEventFilter(
      new DoubleClickFilter(this, [this] { Slot([this] { editor_->Panel4DblClick(); }); }));
}

// Each label has a timer of its own, made on first use and kept, so messages on different labels
// run out independently.
void TFCameraSetting::StartMessageTimer(std::string_view label) {
  auto found = message_timers_.find(label);
  if (found == message_timers_.end()) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setInterval(1000);
    // The view may not outlive this call, so the handler gets a copy of the name.
    const std::string name(label);
    connect(timer.get(), &QTimer::timeout, this, [this, name] { Slot([this, name] { editor_->ClearMessage(name); }); });
    found = message_timers_.emplace(name, std::move(timer)).first;
  }
  // Starting a running timer begins its second anew: a message 600 ms after the first is cleared
  // at 1600 ms, not at 1000.
  found->second->start();
}

}  // namespace kd
