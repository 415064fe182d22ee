#pragma once

namespace kd {

// The one QApplication of a widget test program, made on first use on the offscreen platform and kept to the
// end of the process (destroying it at exit races Qt's own exit handlers).
void EnsureWidgetApplication();

// The same on one offscreen monitor of `width` x `height` pixels. The platform reads its screens once, so
// this must make the process's application: false when one was made before on another screen.
bool EnsureWidgetApplicationOnScreen(int width, int height);

}  // namespace kd
