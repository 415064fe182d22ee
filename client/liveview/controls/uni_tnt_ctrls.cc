/*
 * Gives Qt's tool button and tool bar UTF-16 captions and hints, stored in the Qt text, title and
 * tooltip properties themselves. SetAction links a button to an action by two connections, one
 * that copies the action's changes through ActionChange and one that turns clicks into triggers.
 */
#include "client/liveview/controls/uni_tnt_ctrls.h"

#include <QAction>

namespace kd {
namespace {

// The length is passed along because a string view need not end in a null character.
QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TATntToolButton::TATntToolButton(QWidget* owner) : QToolButton(owner) { setPopupMode(QToolButton::MenuButtonPopup); }

std::u16string TATntToolButton::Caption() const { return text().toStdU16String(); }

void TATntToolButton::SetCaption(std::u16string_view caption) { setText(ToQString(caption)); }

std::u16string TATntToolButton::Hint() const { return toolTip().toStdU16String(); }

void TATntToolButton::SetHint(std::u16string_view hint) { setToolTip(ToQString(hint)); }

void TATntToolButton::SetWholeDropDown(bool whole) {
  if (whole == wholeDropDown_) return;
  wholeDropDown_ = whole;
  setPopupMode(whole ? QToolButton::InstantPopup : QToolButton::MenuButtonPopup);
  update();
}

void TATntToolButton::SetAction(QAction* action) {
  if (action_ == action) return;
  // The old links go first, or the former action would keep changing the button and receiving its
  // clicks. On the first call both handles are empty and disconnecting them does nothing.
  disconnect(actionChanged_);
  disconnect(actionClicked_);
  action_ = action;
  if (action == nullptr) return;
  ActionChange(*action, false);
  // The button is the context of this connection and the action that of the next, so both end when
  // either object is destroyed and the captured pointer is not used afterwards.
  actionChanged_ = connect(action, &QAction::changed, this, [this, action] { ActionChange(*action, false); });
  actionClicked_ = connect(this, &QToolButton::clicked, action, [action] { action->trigger(); });
}

// Without check_defaults each property is overwritten; with it, a property is taken only while the
// button's own value still looks unset.
void TATntToolButton::ActionChange(const QAction& sender, bool check_defaults) {
  // What the button was given itself, not what its parents impose.
  if (!check_defaults || !testAttribute(Qt::WA_ForceDisabled)) setEnabled(sender.isEnabled());
  if (!check_defaults || !isHidden()) setVisible(sender.isVisible());
  if (!check_defaults || !isChecked()) {
    // Checkable comes first, because Qt ignores setChecked on a button that is not checkable.
    setCheckable(sender.isCheckable());
    setChecked(sender.isChecked());
  }
  if (!check_defaults || icon().isNull()) setIcon(sender.icon());
  const QString own_caption = text();
  if (!check_defaults || own_caption.isEmpty() || own_caption == objectName()) setText(sender.text());
  if (!check_defaults || toolTip().isEmpty()) setToolTip(sender.toolTip());
}

TATntToolBar::TATntToolBar(QWidget* owner) : QToolBar(owner) {}

std::u16string TATntToolBar::Caption() const { return windowTitle().toStdU16String(); }

void TATntToolBar::SetCaption(std::u16string_view caption) { setWindowTitle(ToQString(caption)); }

std::u16string TATntToolBar::Hint() const { return toolTip().toStdU16String(); }

void TATntToolBar::SetHint(std::u16string_view hint) { setToolTip(ToQString(hint)); }

}  // namespace kd
