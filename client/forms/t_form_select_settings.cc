/*
 * Draws the records of a SettingsChooser as a column of clickable entries, with the docked
 * settings pages in the space below. Clicks and mouse moves go to the chooser by entry name, and
 * it answers by the same names through ApplyControl and FlashPanel, which look the widget up in
 * widgets_. The chooser holds the state and the widgets only mirror it, so a lasting change of
 * look belongs in the record. Showing and closing go through the supplied tool window functions,
 * or act on this widget when there are none.
 */
#include "client/forms/t_form_select_settings.h"

#include <QFrame>
#include <QHideEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/core/window_helpers.h"
#include "client/forms/dialogs/click_feedback.h"
#include "client/forms/form_texts.h"
#include "client/liveview/controls/tnt_m_panel.h"
#include "client/liveview/g_img_frm.h"
#include "localisation/kd_language.h"

namespace kd {
namespace {

constexpr int kSelectClientWidth = 241;
constexpr int kSelectClientHeight = 229;
constexpr int kEntryHeight = 18;
constexpr int kAuthenticationHeight = 15;

}  // namespace

TFormSelectSettings* FormSelectSettings = nullptr;

TFormSelectSettings::TFormSelectSettings(QWidget* /*owner: the start-up owns every window*/,
                                         const SettingsChooser::Services& services, SettingsChooser::Links links,
                                         ToolWindow tool_window)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      tool_window_(std::move(tool_window)) {
  setObjectName("FormSelectSettings");
  setWindowTitle("Settings");
  resize(kSelectClientWidth, kSelectClientHeight);
  setFont(QFont("MS Sans Serif"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  entries_ = new QFrame(this);
  entries_->setObjectName("TntPanel1");
  entries_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* list = new QVBoxLayout(entries_);
  list->setContentsMargins(0, 0, 0, 2);
  list->setSpacing(0);
  // The panel around the entries is registered as well, so the chooser can enable and colour it by
  // name like an entry.
  widgets_.emplace("TntPanel1", entries_);
  for (const auto& [name, state] : SettingsChooser::DesignControls()) {
    // Records of other kinds get no widget here; ApplyControl later finds none for them and
    // returns.
    if (state.kind != ControlKind::kButtonPanel) continue;
    auto* entry = new TTntMPanel(entries_);
    entry->setObjectName(QString::fromStdString(name));
    entry->setAlignment(Qt::AlignCenter);
    entry->setAutoFillBackground(false);  // the parent's colour
    entry->setFixedHeight(name == "TntPanel16" ? kAuthenticationHeight : kEntryHeight);
    entry->SetOnClick([this, name](TTntMPanel&) { Guard([this, name] { chooser_->EntryClick(name); }); });
    entry->SetOnMouseEnter([this, name](TTntMPanel&) { Guard([this, name] { chooser_->OnMouseEnter(name); }); });
    entry->SetOnMouseLeave([this, name](TTntMPanel&) { Guard([this, name] { chooser_->OnMouseLeave(name); }); });
    widgets_.emplace(name, entry);
    list->addWidget(entry);
  }
  auto* bevel = new QFrame(entries_);
  bevel->setObjectName("Bevel1");
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  list->addWidget(bevel);
  column->addWidget(entries_, 0, Qt::AlignTop);
  pages_ = new QVBoxLayout;
  pages_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(pages_, 1);
  // Comes after the entries because the chooser may call back into ApplyControl, which needs
  // widgets_ filled. The handlers above read chooser_ only when an event arrives.
  chooser_ = std::make_unique<SettingsChooser>(static_cast<SettingsChooser::View&>(*this), services);
  chooser_->SetLinks(std::move(links));
  FormSelectSettings = this;
}

TFormSelectSettings::~TFormSelectSettings() {
  if (FormSelectSettings == this) FormSelectSettings = nullptr;
}

void TFormSelectSettings::Guard(const std::function<void()>& body) { Guarded(this, body); }

QWidget* TFormSelectSettings::Entry(std::string_view name) const {
  const auto found = widgets_.find(name);
  return found == widgets_.end() ? nullptr : found->second;
}

void TFormSelectSettings::Localize() {
  Guard([this] {
    const std::u16string title = u"Settings";
    setWindowTitle(ToQString(chooser_->Translator != nullptr ? chooser_->Translator->Translate(title) : title));
    chooser_->Localize();
  });
}

void TFormSelectSettings::ManualDock(QWidget* form) {
  if (form == nullptr) return;
  // Passing Qt::Widget drops the form's window flags, so it becomes a plain child instead of a
  // window of its own. From here on this window deletes it.
  form->setParent(this, Qt::Widget);
  pages_->addWidget(form);
  // Docked hidden: showing the chooser shows no page.
  form->hide();
}

void TFormSelectSettings::ApplyFontColor(int color) {
  Guard([this, color] { chooser_->ApplyFontColor(color); });
}

void TFormSelectSettings::Unselect() {
  Guard([this] { chooser_->Unselect(); });
}

void TFormSelectSettings::ShowForm() {
  if (tool_window_.show) {
    tool_window_.show();
  } else {
    show();
  }
}

void TFormSelectSettings::CloseForm() {
  if (tool_window_.close) {
    tool_window_.close();
  } else {
    hide();
  }
}

// The check mark of the live view's "Settings" follows the chooser.
void TFormSelectSettings::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Minimising and restoring arrive as spontaneous events and leave the mark alone. The live view
  // may not exist yet, or no longer, hence the null test.
  if (!event->spontaneous() && GImgFrm != nullptr) Guard([] { GImgFrm->SyncSettingsMenuCheck(); });
}

void TFormSelectSettings::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous() && GImgFrm != nullptr) Guard([] { GImgFrm->SyncSettingsMenuCheck(); });
}

void TFormSelectSettings::ApplyControl(std::string_view control, const ControlState& state) {
  QWidget* widget = Entry(control);
  if (widget == nullptr) return;
  widget->setEnabled(state.enabled);
  QPalette palette = widget->palette();
  // A font colour of -1 means the record has none, and the window's own text colour is used. The
  // disabled state gets the same colour, so a disabled entry does not turn grey.
  const QColor colour =
      state.fontColor != -1 ? ColorFromTColor(state.fontColor) : this->palette().color(QPalette::WindowText);
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, colour);
  widget->setPalette(palette);
  auto* entry = dynamic_cast<TTntMPanel*>(widget);
  // The panel around the entries stops here: it has neither caption nor bevel to set.
  if (entry == nullptr) return;
  entry->setText(ToQString(state.caption));
  QFont font = entry->font();
  font.setBold(state.bold);
  entry->setFont(font);
  switch (state.bevelOuter) {
    case Bevel::kLowered:
      entry->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      // Lowered outside and inside gives a line of 2, lowered outside alone a line of 1. The inner
      // bevel has no effect in the other cases.
      entry->setLineWidth(state.bevelInner == Bevel::kLowered ? 2 : 1);
      break;
    case Bevel::kRaised:
      entry->setFrameStyle(QFrame::Panel | QFrame::Raised);
      entry->setLineWidth(1);
      break;
    case Bevel::kNone:
    case Bevel::kSpace:
      entry->setFrameStyle(QFrame::NoFrame);
      break;
  }
}

// Lowered for the flash, then the look the entry's record has by then.
void TFormSelectSettings::FlashPanel(std::string_view panel) {
  auto* entry = qobject_cast<QFrame*>(Entry(panel));
  if (entry == nullptr) return;
  entry->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  entry->setLineWidth(1);
  // A copy, because the characters behind the view may be gone when the timer fires.
  const std::string name(panel);
  // The record is read when the timer fires, not now: if the click has meanwhile made the entry
  // bold and lowered, that look is applied and not the earlier one. With the entry as context, Qt
  // drops the call if the entry is destroyed first.
  QTimer::singleShot(kFlashMs, entry,
                     [this, name] { Guard([this, name] { ApplyControl(name, chooser_->Controls()[name]); }); });
}

}  // namespace kd
