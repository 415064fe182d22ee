// Reelsmith: one camera's recorded minutes into an AVI clip.
#include <sys/resource.h>

#include <QApplication>
#include <clocale>
#include <string>
#include <vector>

#include "adapters/ui/message_box.h"
#include "adapters/ui/termination_bridge.h"
#include "clipexport/gui/main_form.h"

int main(int argc, char** argv) {
  // Below normal, for this thread and every thread made later.
  ::setpriority(PRIO_PROCESS, 0, 10);
  kd::EndAtOnceOnTermination();
  QApplication application(argc, argv);
  // Numbers are read in the C locale whatever the user's locale is.
  // Until the window exists, SIGTERM and SIGINT end every event loop, a box's too.
  kd::TerminationBridge bridge([](int) { QCoreApplication::exit(0); });
  std::setlocale(LC_NUMERIC, "C");
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kd::RunReelsmith(args, bridge, [](const std::string& text) { kd::ShowError(text, "Error"); });
}
