/*
 * Puts a SetupEngine together from the members of EngineParts, which a test can also reach
 * directly. use_network and use_pinger are looked at when Start runs, so they have to be set
 * before it. The engine is declared last in the class and is therefore destroyed before the parts
 * it was given.
 */
#include "setuptool/tests/engine_parts.h"

#include <fstream>

#include "foundation/data_folder.h"

namespace kd {

EngineParts::EngineParts(bool virtual_time)
    : root(SystemRoot::Open(folder / "root")),
      language([this] { return std::filesystem::path(ForceDataFolder(root)); }),
      clock(!virtual_time) {}

EngineParts::~EngineParts() = default;

SetupEngine& EngineParts::Start(std::unique_ptr<DiscoverySocket> socket) {
  if (!socket) {
    auto own = std::make_unique<ScriptedDiscoverySocket>(clock);
    // Taken before the move gives the socket away; when a test passes its own socket, scripted is
    // left untouched.
    scripted = own.get();
    socket = std::move(own);
  }
  engine = std::make_unique<SetupEngine>(SetupEngine::Collaborators{
      root, translator, use_network != nullptr ? *use_network : network, use_pinger != nullptr ? *use_pinger : pinger,
      std::move(socket), clock, pump, view, PhantomIps::ProductionRange(), PhantomIps::RecordPath(root.RunFolder()),
      timing, loopback_cameras});
  return *engine;
}

void EngineParts::SetVista() {
  const std::string key = "\\Software\\Microsoft\\Windows NT\\CurrentVersion";
  root.Registry().OpenKey(RegistryRoot::kLocalMachine, key, true);
  root.Registry().WriteString(RegistryRoot::kLocalMachine, key, "ProductName", "Windows Vista (TM) Business");
}

std::filesystem::path EngineParts::IniPath() const { return ForceDataFolder(root) + "Kaleidan.ini"; }

void EngineParts::WriteIni(const std::string& text) {
  // Binary mode keeps the line ends exactly as the test wrote them; an existing file is replaced.
  std::ofstream file(IniPath(), std::ios::binary);
  file << text;
}

}  // namespace kd
