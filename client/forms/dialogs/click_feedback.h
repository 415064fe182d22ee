#pragma once

#include <QColor>
#include <QRect>
#include <functional>

class QFrame;
class QWidget;

namespace kd {

// Click feedback: a control shows a frame or a lowered bevel for kFlashMs and then looks as before. The
// end comes from a timer, so input, timers and pictures go on meanwhile; `then`, when given, runs once the
// feedback has gone (never when the control went first). GUI thread only.
inline constexpr int kFlashMs = 200;

// Two one-pixel frames in `colour` along the edges of `area` of the control, over what the control shows
// and under its child controls. Nothing is drawn into the control's picture: what it shows meanwhile, a new
// picture included, comes out as it is when the frames go.
void FlashCanvasRect(QWidget& canvas, const QRect& area, const QColor& colour, std::function<void()> then = {});
// The same black double frame round the whole picture control.
void FlashImageFrame(QWidget& image, std::function<void()> then = {});
// A panel used as a button shows a lowered bevel, then stays flat whatever bevel it had: the pointer's
// hover raises it again only after it left. A click during the feedback starts its period again.
void FlashPanel(QFrame& panel);

}  // namespace kd
