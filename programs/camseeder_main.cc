// Camseeder: finds the cameras, gives them addresses and writes the client's camera list.
#include <QApplication>
#include <clocale>
#include <csignal>

#include "setuptool/gui/main_form.h"

int main(int argc, char** argv) {
  // A close request that comes before the window exists waits for the termination bridge.
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
  QApplication application(argc, argv);
  // Numbers are read in the C locale whatever the user's locale is.
  std::setlocale(LC_NUMERIC, "C");
  kd::BoxQuestions questions;
  return kd::RunCamseeder(questions, kd::AddCamDialog());
}
