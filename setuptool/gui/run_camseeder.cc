// The program Camseeder: run guard, brand, model names and the main window until it closes.
#include <QApplication>
#include <QIcon>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "adapters/net/pinger.h"
#include "adapters/ui/termination_bridge.h"
#include "foundation/data_folder.h"
#include "foundation/producer.h"
#include "foundation/start_failure.h"
#include "platform/camproto/camera_protocol.h"
#include "platform/root/system_root.h"
#include "setuptool/gui/main_form.h"
#include "setuptool/helper_host_network.h"
#include "setuptool/host_network.h"
#include "setuptool/run_guard.h"

namespace kd {
namespace {

constexpr const char* kProgram = "Camseeder";

}  // namespace

int RunCamseeder(Questions& questions, AddCamDialogFunction dialog, TerminationBridge& bridge) {
  std::optional<SystemRoot> root;
  std::optional<Class1> guard;
  std::string said;
  try {
    root.emplace(OpenRootToRun());
    guard.emplace(*root);
    // The record of temporary addresses goes there: made as the group's, so the next start of any account of a
    // shared root writes it again (the record's own MakeFolders would make it this account's alone); where
    // "run" is another account's, this account's own folder in the root.
    root->MakeRunFolder(&said);
  } catch (const EAlreadyStarted& e) {
    // The client or another copy of the tool runs: closing it is what helps.
    SayStartFailed(kProgram, e.what());
    questions.Warning(nullptr,
                      "Please close all applications the are currently receiving images from cameras and try again.",
                      "Installer");
    return kStartFailed;
  } catch (const std::exception& e) {
    // A holder not known to be a program of the suite, or a root or guard that could not be taken: closing
    // the suite's programs would not help, so the box says what the text says.
    SayStartFailed(kProgram, e.what());
    questions.Error(nullptr, e.what());
    return kStartFailed;
  }
  if (const auto line = guard->HostOnlyNotice()) SayOnStandardError(kProgram, "", *line);
  if (!said.empty()) SayOnStandardError(kProgram, "", said);
  try {
    std::error_code error;
    if (std::filesystem::exists("app.ico", error)) QApplication::setWindowIcon(QIcon("app.ico"));
    const Producer producer;
    QApplication::setApplicationName(QString::fromStdString(producer.GetShortName() + " Camseeder"));

    // Loopback mode: the emulator's cameras on 127.x.y.z, found without any capability and without touching
    // the PC's network.
    const std::optional<camproto::Address> broadcast = camproto::CameraBroadcastAddress();
    std::optional<IP> destination;
    if (broadcast) destination = IP((*broadcast)[0], (*broadcast)[1], (*broadcast)[2], (*broadcast)[3]);
    const bool loopback = destination && (*destination)[1] == 127;
    // Every change to the PC's network and every ping goes through the helper, the one program with rights;
    // it outlives the engine, whose end removes the temporary addresses. It starts at the first request.
    NetHelper helper(NetHelperPath());
    HelperHostNetwork helper_network(helper);
    HelperPinger helper_pinger(helper);
    LoopbackHostNetwork loopback_network;
    IcmpPinger loopback_pinger;
    TForm1::EngineSetup setup{.network = loopback ? static_cast<HostNetwork&>(loopback_network) : helper_network,
                              .pinger = loopback ? static_cast<Pinger&>(loopback_pinger) : helper_pinger,
                              .socket = [destination] { return std::make_unique<UdpDiscoverySocket>(destination); },
                              .clock = RealClock::Instance(),
                              .loopbackCameras = loopback,
                              .prepare =
                                  [loopback](SetupEngine& engine) {
                                    if (loopback) engine.useTemporaryAddresses = false;
                                  }};
    TForm1 form(*root, questions, std::move(setup), std::move(dialog), producer.GetName());
    const TerminationBridge::Redirection end(bridge, [&form](int) { form.EndOnSignal(); });
    if (!bridge.Signalled()) {
      form.show();
      QApplication::exec();
    }
  } catch (const std::exception& e) {
    SayOnStandardError(kProgram, "", e.what());
    questions.Error(nullptr, e.what());
    return kStartFailed;
  } catch (...) {
    SayOnStandardError(kProgram, "", "unknown error");
    questions.Error(nullptr, "");
    return kStartFailed;
  }
  return 0;
}

}  // namespace kd
