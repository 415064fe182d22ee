#pragma once

#include <QtGlobal>
#include <string_view>

namespace kd {

// Keeps out of the log the warnings a platform without windows (the offscreen one a service runs on) gives for
// window operations it cannot do: "This plugin does not support raise()", "... setting window masks" and the
// like, which mean nothing where nobody sees a window. Every other message, warnings of the same wording with
// more to say included, goes on to the handler installed before, which comes back when this goes. One at a time.
class QuietOffscreenWarnings {
 public:
  QuietOffscreenWarnings();
  ~QuietOffscreenWarnings();
  QuietOffscreenWarnings(const QuietOffscreenWarnings&) = delete;
  QuietOffscreenWarnings& operator=(const QuietOffscreenWarnings&) = delete;

  // Whether a message of `type` is one of those warnings, word for word.
  static bool Meaningless(QtMsgType type, std::string_view text);

 private:
  QtMessageHandler previous_;
};

}  // namespace kd
