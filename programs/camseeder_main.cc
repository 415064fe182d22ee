// Camseeder: finds the cameras, gives them addresses and writes the client's camera list.
#include <sys/auxv.h>

#include <QApplication>
#include <clocale>
#include <cstdio>

#include "adapters/ui/termination_bridge.h"
#include "setuptool/find_command.h"
#include "setuptool/gui/main_form.h"

int main(int argc, char** argv) {
  // A window toolkit loads plugins, fonts and input methods the caller chooses: it must never run with
  // raised privileges. The network rights belong to the helper alone.
  if (::getauxval(AT_SECURE) != 0) {
    std::fputs("Camseeder must not be given capabilities; give them to camseeder-net (see README)\n", stderr);
    return 1;
  }
  // The command line's search needs no display.
  if (const auto status = kd::RunCamseederCommandLine(argc, argv)) return *status;
  kd::EndAtOnceOnTermination();
  QApplication application(argc, argv);
  // Until the window exists, SIGTERM and SIGINT end every event loop, a box's too.
  kd::TerminationBridge bridge([](int) { QCoreApplication::exit(0); });
  // Numbers are read in the C locale whatever the user's locale is.
  std::setlocale(LC_NUMERIC, "C");
  kd::BoxQuestions questions;
  return kd::RunCamseeder(questions, kd::AddCamDialog(), bridge);
}
