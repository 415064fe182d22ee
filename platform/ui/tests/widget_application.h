#pragma once

namespace kd {

// The one QApplication of a widget test program, made on first use on the offscreen platform and kept to the
// end of the process (destroying it at exit races Qt's own exit handlers).
void EnsureWidgetApplication();

}  // namespace kd
