/*
 * Builds a settings window from a page object's control records and keeps the two in step. The
 * constructor makes a widget per design record, then creates the page with this window as its
 * view. From then on state comes in through ApplyControl, while Qt signals, the key filter and the
 * application's focus signal go out as calls on page_, wrapped in Slot when they start from input.
 * Two maps join the sides: a record's name finds its widget, and a widget finds its name. Captions
 * are measured again after each change of language, and the window's width follows the layout.
 */
#include "client/forms/t_form_iris.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QShowEvent>
#include <QSignalBlocker>

#include "adapters/ui/message_box.h"
#include "client/core/widgets/form_services.h"
#include "client/core/widgets/input_codes_qt.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/core/window_helpers.h"
#include "client/forms/dialogs/click_feedback.h"
#include "client/forms/form_texts.h"
#include "client/liveview/controls/gt_track_bar.h"
#include "client/liveview/controls/tnt_m_panel.h"

namespace kd {
namespace {

constexpr int kClientWidth = 369;
constexpr int kClientHeight = 402;
// 12500670 is 0xBEBEBE, a grey of 190 in each channel.
constexpr int kFormColour = 12500670;
constexpr int kMessageMs = 1000;
// The least width of a slider row's caption; FitCaptions raises it when a text needs more.
constexpr int kCaptionWidth = 100;
constexpr int kEditWidth = 56;

// Starts from the widget's current font, so only the family changes and a size set earlier, such
// as the status panel's 7 points, stays.
void SetFamily(QWidget* widget, const std::string& family) {
  QFont font = widget->font();
  font.setFamily(QString::fromStdString(family));
  widget->setFont(font);
}

// A colour of its own fills the control; a font colour of its own colours its text.
void SetColours(QWidget* widget, int colour, int font_colour, bool fill) {
  // A value of -1 means the record has no colour of its own, and those palette roles keep what
  // they hold.
  QPalette palette = widget->palette();
  if (colour != -1) {
    const QColor qcolour = ColorFromTColor(colour);
    // Kinds of widget paint their background from different roles: edit boxes from Base, buttons
    // from Button, plain widgets from Window. Setting all three makes one function serve them all.
    palette.setColor(QPalette::Window, qcolour);
    palette.setColor(QPalette::Base, qcolour);
    palette.setColor(QPalette::Button, qcolour);
    widget->setAutoFillBackground(fill);
  }
  if (font_colour != -1) {
    const QColor qcolour = ColorFromTColor(font_colour);
    palette.setColor(QPalette::WindowText, qcolour);
    palette.setColor(QPalette::Text, qcolour);
    palette.setColor(QPalette::ButtonText, qcolour);
  }
  if (colour != -1 || font_colour != -1) widget->setPalette(palette);
}

}  // namespace

// Set as the last step of the constructor, so nobody finds a half-built window through it; null
// again once that window is destroyed.
TFormIris* FormIris = nullptr;

TFormIris::TFormIris(QWidget* /*owner: the start-up owns every window*/, const IrisSettingsPage::Services& services)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                           Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
  setObjectName("FormIris");
  setWindowTitle("Iris Settings");
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ColorFromTColor(kFormColour));
  setPalette(palette);
  setAutoFillBackground(true);
  // The widgets come before the page, so a record the page applies through its view finds its
  // widget already in the maps.
  Build();
  message_timer_.setSingleShot(true);
  message_timer_.setInterval(kMessageMs);
  connect(&message_timer_, &QTimer::timeout, this, [this] { Slot([this] { page_->ClearError(); }); });
  // The signal covers the whole application, so it also reports focus moves in other windows;
  // FocusChanged sorts those out. It is the one place that gives both the widget left and the
  // widget entered.
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget* old, QWidget* now) { Slot([this, old, now] { FocusChanged(old, now); }); });
  page_ = std::make_unique<IrisSettingsPage>(static_cast<IrisSettingsPage::View&>(*this), services);
  // Room for the lens editor, which takes the button row's place when it opens.
  const int editor =
      std::max(0, Control("ProducerModelPanel")->sizeHint().height() - Control("LensPanel")->sizeHint().height());
  // With a size hint of 380, an editor 150 high and a button row of 30, the height is max(402, 380
  // + 120) = 500. An editor lower than the row adds nothing, because the difference is cut off at
  // 0.
  setFixedSize(kClientWidth, std::max(kClientHeight, sizeHint().height() + editor));
  FitCaptions();
  installEventFilter(this);  // its layout requests
  FormIris = this;
}

TFormIris::~TFormIris() {
  message_timer_.stop();
  // The child widgets are deleted by the QWidget destructor, after page_ has gone. A focus change
  // during that deletion would still reach FocusChanged and use the dead page if the connection
  // were left in place.
  disconnect(qApp, nullptr, this, nullptr);
  if (FormIris == this) FormIris = nullptr;
}

// Lays out each container as a column of rows, with the row number of a record choosing the row. A
// parent has to come before its children in the design, since the lookups of its widget and its
// column throw for an unknown one.
void TFormIris::Build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(4);
  layouts_[this] = column;
  for (const auto& [name, state] : IrisSettingsPage::DesignControls()) {
    if (name == "FormIris") continue;  // the window itself
    QWidget* parent = state.parent.empty() ? this : widgets_.at(state.parent);
    QWidget* widget = MakeControl(name, state, parent);
    widget->setObjectName(QString::fromStdString(name));
    widgets_.emplace(name, widget);
    names_.emplace(widget, name);
    // The controls of one row stand side by side in a row of their container.
    QBoxLayout* rows = layouts_.at(parent);
    // Adds rows until the wanted index exists. With one row present and state.row at 3, rows 1, 2
    // and 3 are added; rows that no control uses stay empty.
    while (rows->count() <= state.row) {
      auto* row = new QHBoxLayout;
      row->setSpacing(4);
      rows->addLayout(row);
    }
    // The cast relies on the column holding nothing but row layouts here, which is why the stretch
    // is added only after the loop.
    auto* row = static_cast<QBoxLayout*>(rows->itemAt(state.row)->layout());
    // A labelled edit box carries its caption above it.
    QWidget* cell = widget;
    if (state.kind == ControlKind::kEdit && !state.caption.empty()) {
      cell = new QWidget(parent);
      auto* stack = new QVBoxLayout(cell);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(1);
      auto* caption = new QLabel(ToQString(state.caption), cell);
      caption->setObjectName(QString::fromStdString(name) + "Label");
      stack->addWidget(caption);
      // The edit box moves into the cell, but the maps still point to the box itself, so the
      // page's records and NameOf are not aware of the cell.
      widget->setParent(cell);
      stack->addWidget(widget);
    }
    // Only a track bar stretches, so it takes the width that captions and edit boxes leave in its
    // row.
    row->addWidget(cell, state.kind == ControlKind::kTrackBar ? 1 : 0);
    // Comes after both maps are filled, because ApplyControl looks the widget up by name.
    ApplyControl(name, state);
  }
  column->addStretch(1);
}

// Measures all captions first and sets the width afterwards. Hints of 80, 130 and 95 give 130 for
// each; hints of 60 and 90 give the minimum of 100. A fixed width doesn't alter a label's size
// hint, so a later call can also make them narrower.
void TFormIris::FitCaptions() {
  int width = kCaptionWidth;
  for (const QWidget* caption : row_captions_) width = std::max(width, caption->sizeHint().width());
  for (QWidget* caption : row_captions_) caption->setFixedWidth(width);
}

// Creates the bare widget and wires its input; texts, ranges and state follow from ApplyControl.
// The handlers hold their own copy of the name, as they outlive this call.
QWidget* TFormIris::MakeControl(const std::string& name, const ControlState& state, QWidget* parent) {
  const auto container = [this](QWidget* widget) {
    auto* rows = new QVBoxLayout(widget);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(2);
    // Build finds the column for a container's children here, so each kind that can be a parent
    // has to go through this helper.
    layouts_[widget] = rows;
    return widget;
  };
  switch (state.kind) {
    case ControlKind::kPanel: {
      auto* panel = container(new QFrame(parent));
      static_cast<QBoxLayout*>(panel->layout())->setContentsMargins(0, 0, 0, 0);
      return panel;
    }
    case ControlKind::kGroupBox:
    case ControlKind::kRadioGroup:
      return container(new QGroupBox(parent));
    case ControlKind::kTrackBar: {
      auto* bar = new GTTrackBar(parent);
      bar->setOrientation(Qt::Horizontal);
      // The wheel gives the bar focus as well, so turning it over a row also reaches FocusChanged
      // and enters that row.
      bar->setFocusPolicy(Qt::WheelFocus);
      bar->SetColor(ColorFromTColor(kFormColour));
      bar->SetOnMouseUp(
          [this, name](GTTrackBar&, QMouseEvent&) { Slot([this, name] { page_->TrackBarRelease(name); }); });
      bar->SetOnKeyUp([this, name](GTTrackBar&, QKeyEvent&) { Slot([this, name] { page_->TrackBarRelease(name); }); });
      // Reports every step of a drag, while the two handlers above report its end. Unlike the
      // signals used for the other kinds, this one also fires when code sets the value, so
      // ApplyControl has to block it.
      connect(bar, &QSlider::valueChanged, this,
              [this, name](int value) { Slot([this, name, value] { page_->TrackBarChanged(name, value); }); });
      return bar;
    }
    case ControlKind::kLabel:
    case ControlKind::kButton: {
      auto* label = new QLabel(parent);
      if (name.starts_with("Label") && state.parent.ends_with("Panel")) {  // a slider row's caption
        label->setFixedWidth(kCaptionWidth);
        row_captions_.push_back(label);
      }
      return label;
    }
    case ControlKind::kCheckBox: {
      auto* box = new QCheckBox(parent);
      connect(box, &QCheckBox::clicked, this,
              [this, name](bool checked) { Slot([this, name, checked] { page_->CheckBoxClick(name, checked); }); });
      return box;
    }
    case ControlKind::kList:
    case ControlKind::kComboBox: {
      auto* box = new QComboBox(parent);
      box->setMinimumWidth(name == "CameraSelect" ? 49 : 160);
      // Fires only on the operator's choice, and also when the item already current is picked
      // again.
      connect(box, &QComboBox::activated, this, [this, name](int index) {
        Slot([this, name, index] {
          if (name == "CameraSelect") page_->CameraSelectSelect(index);
          if (name == "LensSelect") page_->LensSelectSelect(index);
        });
      });
      return box;
    }
    case ControlKind::kEdit: {
      auto* edit = new QLineEdit(parent);
      if (state.caption.empty()) edit->setFixedWidth(kEditWidth);
      edit->installEventFilter(this);
      connect(edit, &QLineEdit::textEdited, this, [this, name](const QString& text) {
        Slot([this, name, text] { page_->TextEdited(name, text.toStdU16String()); });
      });
      return edit;
    }
    case ControlKind::kButtonPanel: {
      auto* panel = new TTntMPanel(parent);
      panel->setMinimumSize(64, 24);
      panel->SetOnClick([this, name](TTntMPanel&) {
        Slot([this, name] {
          if (name == "ExitPanel") page_->ExitPanelClick();
          if (name == "SavePanel") page_->SavePanelClick();
          if (name == "SaveAsPanel") page_->SaveAsPanelClick();
          if (name == "RemovePanel") page_->RemovePanelClick();
          if (name == "OkPanel") page_->OkPanelClick();
          if (name == "CancelPanel") page_->CancelPanelClick();
        });
      });
      return panel;
    }
    case ControlKind::kStatusPanel: {
      auto* panel = new QLabel(parent);
      panel->setAlignment(Qt::AlignCenter);
      panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
      panel->setMinimumWidth(120);
      QFont font = panel->font();
      font.setPointSize(7);
      panel->setFont(font);
      return panel;
    }
  }
  // Reached only if the kind is none of the enumerators above; the control then is an empty
  // widget.
  return new QWidget(parent);
}

// Qt doesn't support exceptions that leave a handler and pass through its event loop, so calls
// into the page that start from input go through here.
void TFormIris::Slot(const std::function<void()>& body) { Guarded(this, body); }

QWidget* TFormIris::Control(std::string_view name) const {
  const auto found = widgets_.find(name);
  return found == widgets_.end() ? nullptr : found->second;
}

std::string TFormIris::NameOf(const QWidget* widget) const {
  const auto found = names_.find(widget);
  return found == names_.end() ? std::string() : found->second;
}

// Writes the whole record each time, so applying the same one twice has to be harmless. A name
// without a widget is ignored.
void TFormIris::ApplyControl(std::string_view control, const ControlState& state) {
  if (control == "FormIris") {
    if (!state.font.empty()) SetFamily(this, state.font);
    return;
  }
  QWidget* widget = Control(control);
  if (widget == nullptr) return;
  const QSignalBlocker block(widget);
  widget->setEnabled(state.enabled);
  // isVisibleTo asks whether the widget would show if its parent did. While the window is hidden
  // isVisible is false for each child and would make this comparison wrong.
  if (widget->isVisibleTo(widget->parentWidget()) != state.visible) widget->setVisible(state.visible);
  if (!state.font.empty()) SetFamily(widget, state.font);
  const bool transparent = state.kind == ControlKind::kLabel;
  SetColours(widget, state.color, state.fontColor, !transparent);
  switch (state.kind) {
    case ControlKind::kPanel:
      break;
    case ControlKind::kGroupBox:
    case ControlKind::kRadioGroup:
      static_cast<QGroupBox*>(widget)->setTitle(ToQString(state.caption));
      break;
    case ControlKind::kTrackBar: {
      auto* bar = static_cast<GTTrackBar*>(widget);
      // The range goes before the value, because a slider clamps its value: with an old range
      // ending at 10, a position of 50 would end up as 10.
      bar->setRange(state.min, state.max);
      bar->setValue(state.position);
      bar->setTickInterval(state.frequency);
      bar->setTickPosition(state.frequency > 0 ? QSlider::TicksBelow : QSlider::NoTicks);
      break;
    }
    case ControlKind::kLabel:
    case ControlKind::kButton:
      static_cast<QLabel*>(widget)->setText(ToQString(state.caption));
      break;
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
      box->setCurrentIndex(state.itemIndex);
      break;
    }
    case ControlKind::kEdit: {
      auto* edit = static_cast<QLineEdit*>(widget);
      // setText puts the cursor at the end and drops the undo history, so text that comes back
      // unchanged while the operator types must not be set again.
      if (edit->text() != ToQString(state.text)) edit->setText(ToQString(state.text));
      break;
    }
    case ControlKind::kButtonPanel: {
      auto* panel = static_cast<TTntMPanel*>(widget);
      panel->setText(ToQString(state.caption));
      panel->setAlignment(Qt::AlignCenter);
      panel->setFrameStyle(state.bevelOuter == Bevel::kRaised    ? QFrame::Panel | QFrame::Raised
                           : state.bevelOuter == Bevel::kLowered ? QFrame::Panel | QFrame::Sunken
                                                                 : QFrame::NoFrame);
      break;
    }
    case ControlKind::kStatusPanel: {
      auto* panel = static_cast<QLabel*>(widget);
      panel->setText(ToQString(state.caption));
      // Paints at once, so the status shows even if the caller goes on working before control
      // returns to the event loop.
      panel->repaint();
      break;
    }
  }
}

void TFormIris::SetTitle(const std::u16string& title) { setWindowTitle(ToQString(title)); }

void TFormIris::FlashPanel(std::string_view panel) {
  if (auto* frame = qobject_cast<QFrame*>(Control(panel))) kd::FlashPanel(*frame);
}

void TFormIris::SetFocus(std::string_view control) {
  QWidget* widget = Control(control);
  // On a hidden window Qt would keep the request and apply it at the next showing, so it is
  // dropped here.
  if (widget != nullptr && isVisible()) widget->setFocus(Qt::OtherFocusReason);
}

void TFormIris::ErrorBox(const std::u16string& text, const std::u16string& caption) {
  ShowError(ToUtf8(text), ToUtf8(caption), this);
}

bool TFormIris::AskYesNo(const std::u16string& text, const std::u16string& caption) {
  return MessageBox(nullptr, ToUtf8(text), ToUtf8(caption), {BoxButtons::kYesNo, BoxIcon::kWarning}) ==
         QMessageBox::Yes;
}

// The focus moving inside the window: an edit box or the lens editor left for a control outside it, then a
// slider row entered from outside its panel, then the control itself entered.
void TFormIris::FocusChanged(QWidget* old, QWidget* now) {
  // now is null when the focus leaves the application. Neither that nor a move to another window
  // counts as leaving an edit box.
  if (now == nullptr || now->window() != this) return;
  const QWidget* editor = Control("ProducerModelPanel");
  if (old != nullptr && old->window() == this) {
    const std::string left = NameOf(old);
    if (!left.empty() && qobject_cast<QLineEdit*>(old) != nullptr && old != now) page_->EditExit(left);
    // isAncestorOf is true for the editor's descendants, so moving between its own controls isn't
    // an exit.
    if (editor->isAncestorOf(old) && !editor->isAncestorOf(now)) page_->ProducerModelPanelExit();
  }
  for (const auto& [property, row] : page_->PropertyControls) {
    if (row.Panel.empty()) continue;
    const QWidget* panel = Control(row.Panel);
    // Going from a row's slider to the edit box in the same panel reports nothing; coming from
    // another row, or from no widget at all, reports the panel once.
    if (panel->isAncestorOf(now) && (old == nullptr || !panel->isAncestorOf(old))) page_->PanelEnter(row.Panel);
  }
  if (const std::string entered = NameOf(now); !entered.empty()) page_->ControlEnter(entered);
}

bool TFormIris::eventFilter(QObject* watched, QEvent* event) {
  // The layout has taken its rows' new sizes by the time its request reaches here: the window widens with
  // its captions.
  if (watched == this && event->type() == QEvent::LayoutRequest) {
    const int width = std::max(kClientWidth, layout()->totalMinimumSize().width());
    // Setting the width only on a change keeps this from causing layout work over and over. A
    // layout that needs 410 gives 410; one that needs 350 gives 369.
    if (width != this->width()) setFixedWidth(width);
  }
  if (event->type() == QEvent::KeyRelease) {
    if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
      const std::string name = NameOf(edit);
      const int key = VirtualKeyOf(*static_cast<QKeyEvent*>(event));
      // The event isn't consumed: it goes on to the base class below, and the edit box still
      // handles the key itself.
      Slot([this, name, key] { page_->EditKeyUp(name, key); });
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Not wrapped in Slot, so an exception from the page goes to the caller.
void TFormIris::ProcessEvent(Event& event) { page_->ProcessEvent(event); }

void TFormIris::Localize() {
  Slot([this] {
    page_->Localize();
    // Has to follow the page's Localize, which may replace the texts measured here.
    FitCaptions();
  });
}

void TFormIris::SetCamera(int camera) {
  Slot([this, camera] { page_->SetCamera(camera); });
}

void TFormIris::ShowFormAt(int left, int top) { kd::ShowFormAt(this, left, top); }

void TFormIris::ShowForm() {
  show();
  raise();
  activateWindow();
}

TRect TFormIris::FormBounds() { return FrameBounds(*this); }

void TFormIris::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for instance when a minimised window is
  // restored. Together with announced_ this makes FormShow and FormHide alternate.
  if (event->spontaneous() || announced_) return;
  announced_ = true;
  Slot([this] { page_->FormShow(); });
}

void TFormIris::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || !announced_) return;
  announced_ = false;
  Slot([this] { page_->FormHide(); });
}

}  // namespace kd
