#include "adapters/ui/quiet_offscreen.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <iterator>

namespace kd {

namespace {

// What a platform window says when the platform lacks a window operation; the platform's other warnings
// (fonts, OpenGL, opening a link) may name a real fault and stay.
constexpr std::string_view kWindowOperations[] = {
    "This plugin does not support raise()",
    "This plugin does not support lower()",
    "This plugin does not support setting window masks",
    "This plugin does not support setting window opacity",
    "This plugin does not support propagateSizeHints()",
    "This plugin does not support setParent!",
    "This plugin does not support grabbing the keyboard",
    "This plugin does not support grabbing the mouse",
};

// Qt takes a plain function: the handler it replaced is kept here while a filter is installed.
std::atomic<QtMessageHandler> next_handler{nullptr};

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray text = message.toUtf8();
  if (QuietOffscreenWarnings::Meaningless(type, std::string_view(text.constData(), text.size()))) return;
  if (const QtMessageHandler next = next_handler.load()) next(type, context, message);
}

}  // namespace

QuietOffscreenWarnings::QuietOffscreenWarnings() {
  // The handler Qt would use is only known from what installing returns: stored before any message can reach it.
  previous_ = qInstallMessageHandler(nullptr);
  next_handler.store(previous_);
  qInstallMessageHandler(Filter);
}

QuietOffscreenWarnings::~QuietOffscreenWarnings() {
  qInstallMessageHandler(previous_);
  next_handler.store(nullptr);
}

bool QuietOffscreenWarnings::Meaningless(QtMsgType type, std::string_view text) {
  return type == QtWarningMsg &&
         std::find(std::begin(kWindowOperations), std::end(kWindowOperations), text) != std::end(kWindowOperations);
}

}  // namespace kd
