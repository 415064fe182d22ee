// Procwarden: tiles that start, adopt, watch and close the suite's programs installed beside it.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "adapters/ui/termination_bridge.h"
#include "foundation/data_folder.h"
#include "foundation/start_failure.h"
#include "launcher/gui/main_form.h"
#include "launcher/instance.h"
#include "launcher/program_table.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/process/process.h"
#include "platform/root/system_root.h"

namespace {

constexpr const char* kProgram = "Procwarden";

}  // namespace

int main(int argc, char** argv) {
  kd::EndAtOnceOnTermination();
  std::optional<kd::SystemRoot> root;
  std::optional<kd::NamedMutex> mutex;
  std::string failure;
  try {
    root.emplace(kd::OpenRootToRun());
    mutex = kd::NamedMutex::TryCreate(*root, kd::kInstanceMutexName);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty() && !mutex) {
    // Another copy holds the lock: it is woken and this start has done its work. A holder that no wake-up
    // reaches (a copy still starting, or any reader of the root that locks the byte) is said, and the start
    // fails.
    const kd::NamedMutex::Held held = kd::NamedMutex::WhoHolds(*root, kd::kInstanceMutexName);
    if (kd::WakeRunningCopy(*root, held.holder.pid, held.holder.account)) return 0;
    return kd::SayStartFailed(kProgram, held.text + (held.by_suite_program ? ", a Procwarden that did not answer"
                                                                           : ", and no Procwarden answered"));
  }
  // Said before the window toolkit starts, which itself may end the program where no display is.
  if (!failure.empty()) {
    kd::SayStartFailed(kProgram, failure);
  } else if (const auto line = mutex->HostOnlyNotice()) {
    kd::SayOnStandardError(kProgram, "", *line);
  }
  QApplication application(argc, argv);
  // From here on, whenever it comes, SIGTERM or SIGINT ends the launcher as "Exit" does: status 0, the lock
  // freed, the programs it adopted left running. During a failed start's box it ends the box.
  const kd::TerminationBridge bridge([](int) { kd::TForm1::Exit1Click(); });
  // Its own folder, never the current one: a folder another account may write would have its Run buttons start
  // whatever was planted there.
  const std::filesystem::path folder = kd::ProgramFolder();
  if (failure.empty() && folder.empty()) {
    failure = "the launcher's own folder cannot be read from /proc/self/exe";
    kd::SayStartFailed(kProgram, failure);
  }
  std::unique_ptr<kd::TForm1> form;
  if (failure.empty()) {
    try {
      form = std::make_unique<kd::TForm1>(*root, folder);
    } catch (const std::exception& e) {
      failure = e.what();
      kd::SayStartFailed(kProgram, failure);
    }
  }
  if (!failure.empty()) {
    if (!bridge.Signalled()) QMessageBox::warning(nullptr, kProgram, QString::fromStdString(failure));
    return kd::kStartFailed;
  }
  // The wake channel's folder; it guards nothing (the lock is the root folder's), and one that cannot be made
  // costs only the wake-up, which ListenForWake says. A name in "run" that another account keeps moves the
  // channel to this account's own folder.
  std::string said;
  root->MakeRunFolder(&said);
  if (!form->ListenForWake(root->RunFolder() / kd::InstanceWindowName()) &&
      root->RunFolder() == root->Folder() / "run") {
    root->MakeRunFolder(&said, true);
    form->ListenForWake(root->RunFolder() / kd::InstanceWindowName());
  }
  if (!said.empty()) kd::SayOnStandardError(kProgram, "", said);
  if (!bridge.Signalled()) {
    form->show();
    application.exec();
  }
  form.reset();
  return 0;
}
