// The operator's client: the desktop, the machine's places, then the client's own start-up.
#include <QApplication>
#include <clocale>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "adapters/ui/quiet_offscreen.h"
#include "adapters/ui/termination_bridge.h"
#include "client/core/gui/start_client.h"
#include "client/users/login_guard.h"
#include "foundation/data_folder.h"
#include "foundation/glog.h"
#include "foundation/start_failure.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "platform/service/handed_sockets.h"
#include "programs/kaleidan/kaleidan_parts.h"
#include "settings/drive_guard.h"
#include "settings/machine_places.h"

int main(int argc, char** argv) {
  // Before any thread starts, and before anything this process starts could inherit them.
  const std::unique_ptr<kd::HandedSockets> handed = kd::HandedSockets::TakeFromEnvironment();
  kd::EndAtOnceOnTermination();
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  // A service's journal holds no warning of the windows nobody can see.
  std::optional<kd::QuietOffscreenWarnings> quiet;
  if (QGuiApplication::platformName() == "offscreen") quiet.emplace();
  // From here on SIGTERM and SIGINT end the client as its own end does; the start points the bridge at it.
  kd::TerminationBridge bridge([](int) { QCoreApplication::exit(0); });
  // Numbers are read and written with a point whatever the desktop's language.
  std::setlocale(LC_NUMERIC, "C");

  kd::BoxNotifier notifier;
  try {
    kd::SystemRoot root = kd::OpenRootToRun();
    kd::DriveTable drives(root.Registry());
    // Each drive folder the client records on is its own for the client's life.
    drives.GuardFolders(kd::DriveGuards());
    kd::MachinePlaces places(root, drives);
    // One count of refused logins for both servers and the login window.
    auto logins = std::make_shared<kd::LoginGuard>(kd::RealClock::Instance());
    // Kept in the data folder, so that a restart does not reset a guesser's count.
    logins->KeepIn(root.Folder(), std::filesystem::path(kd::GetDataFolder(root)) / "kdlogins.dat");
    kd::KaleidanParts parts(root.Registry(), drives, logins, handed.get(),
                            std::filesystem::path(kd::GetDataFolder(root)) / "lang.ini");
    kd::ClientFormFactory factory(logins);
    kd::StartEnvironment environment;
    environment.places = &places;
    environment.parts = &parts;
    environment.factory = &factory;
    environment.program = std::filesystem::read_symlink("/proc/self/exe");
    environment.termination = &bridge;
    environment.handed = handed.get();
    const int status = kd::StartClient(root, std::move(environment), notifier, kd::ShowCommandFromEnvironment());
    // Nothing will serve without settings, and no restart mends them: a connection left waiting would only make
    // the service manager start the client again at once, and again.
    if (status == kd::kStartUnconfigured) handed->CloseWaitingConnections();
    return status;
  } catch (const std::exception& e) {
    // The machine's places, before the client's own stages.
    notifier.Error(e.what(), "FATAL ERROR: START");
  }
  return kd::kStartFailed;
}
