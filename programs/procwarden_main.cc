// Procwarden: tiles that start, adopt, watch and close the suite's programs found in the current folder.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

#include "launcher/gui/main_form.h"
#include "launcher/instance.h"
#include "launcher/program_table.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/root/system_root.h"
#include "platform/ui/termination_bridge.h"

int main(int argc, char** argv) {
  kd::EndAtOnceOnTermination();
  std::optional<kd::SystemRoot> root;
  try {
    root.emplace(kd::SystemRoot::Open());
  } catch (const std::exception&) {
    return 0;
  }
  std::optional<kd::NamedMutex> mutex;
  try {
    mutex = kd::NamedMutex::TryCreate(*root, kd::kInstanceMutexName);
  } catch (const std::exception&) {
  }
  const std::filesystem::path socket_path = root->RunFolder() / kd::InstanceWindowName();
  if (!mutex) {
    if (!kd::FitsSocketPath(socket_path)) std::cerr << "Procwarden: the wake channel's path is too long\n";
    kd::WakeRunningCopy(socket_path);
    return 0;
  }
  QApplication application(argc, argv);
  // From here on, whenever it comes, SIGTERM or SIGINT ends the launcher as "Exit" does: status 0, the lock
  // freed, the programs it adopted left running.
  const kd::TerminationBridge bridge([](int) { kd::TForm1::Exit1Click(); });
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  std::unique_ptr<kd::TForm1> form;
  try {
    form = std::make_unique<kd::TForm1>(*root, folder);
  } catch (const std::exception& e) {
    QMessageBox::warning(nullptr, "Procwarden", QString::fromStdString(e.what()));
    return 0;
  }
  form->ListenForWake(socket_path);
  if (!bridge.Signalled()) {
    form->show();
    application.exec();
  }
  form.reset();
  return 0;
}
