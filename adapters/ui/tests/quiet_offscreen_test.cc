/*
 * Checks that QuietOffscreenWarnings silences the offscreen platform's complaints about window
 * operations and nothing else. The first test installs Record as the message handler, puts the
 * filter over it, and compares what still arrives with an exact list. The second asks the filter's
 * predicate directly about single messages.
 */
#include "adapters/ui/quiet_offscreen.h"

#include <gtest/gtest.h>

#include <QBitmap>
#include <QGuiApplication>
#include <QRegion>
#include <QWidget>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/ui/tests/widget_application.h"

namespace kd {
namespace {

// What reached the handler the filter was installed over.
std::mutex heard_lock;
// Each entry is the message type's number, a blank and the text. Nothing empties the list, so
// another test that records would find these entries in it too.
std::vector<std::string> heard;

// Qt calls the handler on whichever thread logs, hence the lock.
void Record(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const std::lock_guard guard(heard_lock);
  heard.push_back(std::to_string(type) + " " + message.toStdString());
}

// Returns a copy made under the lock, so the comparison runs on a list that no longer changes.
std::vector<std::string> Heard() {
  const std::lock_guard guard(heard_lock);
  return heard;
}

// A window raised and masked on the offscreen platform says nothing, a real warning and a warning that says more
// than the platform's words still reach the handler below, and that handler is the one again afterwards.
TEST(QuietOffscreenWarningsTest, DropsThePlatformsWindowWarningsAndPassesEveryOther) {
  EnsureWidgetApplication();
  ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
  // Record has to be in place before the filter is made, since the filter passes messages to the
  // handler it finds.
  const QtMessageHandler before = qInstallMessageHandler(Record);
  {
    const QuietOffscreenWarnings quiet;
    // Declared after the filter, the window is destroyed first, while the filter still stands.
    QWidget window;
    window.resize(100, 80);
    window.show();
    window.raise();
    window.setMask(QRegion(0, 0, 50, 40));
    window.lower();
    qWarning("This plugin does not support raise()");
    qWarning("a real fault");
    // The platform's sentence with more words after it must pass: the whole text counts, not its
    // beginning. The two messages below carry the exact words at another severity and must pass as
    // well.
    qWarning("This plugin does not support raise() of the frame");
    qInfo("This plugin does not support raise()");
    qCritical("This plugin does not support setting window masks");
  }
  // The filter ended with the block, so even one of the platform's own sentences now reaches
  // Record.
  qWarning("This plugin does not support lower()");
  qInstallMessageHandler(before);
  EXPECT_EQ(Heard(), (std::vector<std::string>{
                         std::to_string(QtWarningMsg) + " a real fault",
                         std::to_string(QtWarningMsg) + " This plugin does not support raise() of the frame",
                         std::to_string(QtInfoMsg) + " This plugin does not support raise()",
                         std::to_string(QtCriticalMsg) + " This plugin does not support setting window masks",
                         std::to_string(QtWarningMsg) + " This plugin does not support lower()",
                     }));
}

// Asking the predicate sends no message, so the fatal type can be checked without ending the
// program.
TEST(QuietOffscreenWarningsTest, OnlyTheWindowOperationsWordForWordAreMeaningless) {
  const struct {
    QtMsgType type;
    const char* text;
    bool meaningless;
  } cases[] = {
      {QtWarningMsg, "This plugin does not support raise()", true},
      {QtWarningMsg, "This plugin does not support setting window masks", true},
      {QtWarningMsg, "This plugin does not support grabbing the keyboard", true},
      {QtWarningMsg, "This plugin does not support loading system fonts.", false},
      {QtWarningMsg, "This plugin does not support createPlatformOpenGLContext!", false},
      {QtWarningMsg, "This plugin does not support raise", false},
      {QtWarningMsg, "", false},
      {QtDebugMsg, "This plugin does not support raise()", false},
      {QtFatalMsg, "This plugin does not support raise()", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuietOffscreenWarnings::Meaningless(c.type, c.text), c.meaningless);
  }
}

}  // namespace
}  // namespace kd
