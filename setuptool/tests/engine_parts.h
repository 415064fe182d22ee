#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "localisation/kd_language.h"
#include "platform/root/system_root.h"
#include "setuptool/setup_engine.h"
#include "setuptool/tests/counting_ui_pump.h"
#include "setuptool/tests/fake_host_network.h"
#include "setuptool/tests/fake_pinger.h"
#include "setuptool/tests/recording_setup_view.h"
#include "setuptool/tests/scripted_discovery_socket.h"
#include "testing/temp_folder.h"

namespace kd {

// An engine over a temporary system root with fakes for everything but what a test passes in: the host
// network, the pinger, the pump and a recording view. `virtual_time` makes the clock move by sleeps and
// fake waits alone.
class EngineParts {
 public:
  explicit EngineParts(bool virtual_time = true);
  ~EngineParts();

  // A scripted socket (kept in `scripted`) unless one is given.
  SetupEngine& Start(std::unique_ptr<DiscoverySocket> socket = nullptr);
  // "Vista" for GetOsKind; before Start.
  void SetVista();
  // Kaleidan.ini in the data folder.
  void WriteIni(const std::string& text);
  std::filesystem::path IniPath() const;

  TempFolder folder;
  SystemRoot root;
  KdLanguage language;
  KdLanguageTranslator translator{language};
  FakeHostNetwork network;
  FakePinger pinger;
  SkippingClock clock;
  CountingUiPump pump;
  RecordingSetupView view{clock};
  ScriptedDiscoverySocket* scripted = nullptr;  // owned by the engine
  SetupTiming timing;
  Pinger* use_pinger = nullptr;        // in place of `pinger` when set
  HostNetwork* use_network = nullptr;  // in place of `network` when set
  bool loopback_cameras = false;
  std::unique_ptr<SetupEngine> engine;
};

}  // namespace kd
