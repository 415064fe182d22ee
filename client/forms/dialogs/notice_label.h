#pragma once

class QLabel;
class QWidget;

namespace kd {

// The white, bold, centred and wrapping "Message" label of the client's notice windows.
QLabel* MakeNoticeLabel(QWidget* parent);

}  // namespace kd
