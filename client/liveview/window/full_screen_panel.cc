#include "client/liveview/window/full_screen_panel.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>
#include <utility>

namespace kd {

namespace {

// Clear of the corner and of the top rows, where a press resizes or moves the window, and of the tool bar
// that shows there in full screen.
constexpr int kRight = 12;
constexpr int kTop = 48;

}  // namespace

FullScreenPanel::FullScreenPanel(QWidget* window, std::function<void()> leave)
    : QFrame(window), button_(new QToolButton(this)) {
  setObjectName("TntPanel3");
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setAutoFillBackground(true);
  button_->setObjectName("TntSpeedButton1");
  button_->setAutoRaise(true);
  button_->setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(button_);
  connect(button_, &QToolButton::clicked, this, [leave = std::move(leave)] { leave(); });
  adjustSize();
  hide();
}

void FullScreenPanel::Place(bool visible) {
  if (!visible) {
    hide();
    return;
  }
  move(parentWidget()->width() - width() - kRight, kTop);
  show();
  raise();
}

}  // namespace kd
