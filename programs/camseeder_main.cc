// Camseeder: finds the cameras, gives them addresses and writes the client's camera list.
#include <QApplication>
#include <clocale>

#include "platform/ui/termination_bridge.h"
#include "setuptool/gui/main_form.h"

int main(int argc, char** argv) {
  kd::EndAtOnceOnTermination();
  QApplication application(argc, argv);
  // Numbers are read in the C locale whatever the user's locale is.
  std::setlocale(LC_NUMERIC, "C");
  kd::BoxQuestions questions;
  return kd::RunCamseeder(questions, kd::AddCamDialog());
}
