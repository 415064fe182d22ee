// Kaleidan.ini as any program or a hand edit may have left it, read back into the set-up tool's camera
// list. The read-back never throws out of its command, and every record it makes holds a MAC and an
// address of valid octets.

#include <memory>

#include "adapters/net/gid_exception.h"
#include "foundation/clock.h"
#include "foundation/data_folder.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "localisation/kd_language.h"
#include "platform/root/system_root.h"
#include "setuptool/host_network.h"
#include "setuptool/setup_engine.h"
#include "setuptool/tests/silent_setup_view.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

class NoPump final : public UiPump {
 public:
  void Pump() override {}
};

class NoPinger final : public Pinger {
 public:
  bool Ping(const IP&, std::chrono::milliseconds) override { return false; }
};

// The read-back sends nothing.
class NoSocket final : public DiscoverySocket {
 public:
  void Broadcast(const std::vector<std::uint8_t>&) override { throw GIdEBroadcast(0); }
  std::size_t Receive(std::vector<std::uint8_t>&, int, IP*) override { throw GIdETimeout(); }
};

struct Parts {
  SystemRoot root = SystemRoot::Open(fuzz::Scratch() / "root");
  KdLanguage language{[] { return fuzz::Scratch(); }};
  KdLanguageTranslator translator{language};
  LoopbackHostNetwork network;
  NoPinger pinger;
  SkippingClock clock{false};
  NoPump pump;
  SilentSetupView view;
  SetupEngine engine{{root, translator, network, pinger, std::make_unique<NoSocket>(), clock, pump, view,
                      PhantomIps::ProductionRange(), PhantomIps::RecordPath(root.RunFolder()), SetupTiming{}}};
};

bool ValidOctets(const IP& address) {
  for (int i = 1; i <= 4; ++i) {
    if (address[i] < 0 || address[i] > 255) return false;
  }
  return true;
}

bool ValidBytes(const Ethernet& mac) {
  for (int i = 1; i <= 6; ++i) {
    if (mac[i] < 0 || mac[i] > 255) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Parts parts;
  fuzz::PutFile(ForceDataFolder(parts.root) + "Kaleidan.ini", {data, size});
  // Any exception escapes and counts as a finding.
  parts.engine.ButtonReadIniClick();
  for (const CameraInfo& camera : parts.engine.presentCameras) {
    Check(ValidBytes(camera.mac), "a record's MAC holds bytes");
    Check(ValidOctets(camera.ip), "a record's address holds octets");
    Check(camera.state == kInstalledUnlocked, "a read record is installed, unlocked");
  }
  return 0;
}
