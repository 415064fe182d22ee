/*
 * Takes the tool's two locks and turns a std::system_error or EKDException from taking them into
 * ERunDenied; when a program of the suite holds the run lock, the subclass EAlreadyStarted is
 * thrown instead. GetOsKind stands apart and reads one registry value.
 */
#include "setuptool/run_guard.h"

#include <optional>
#include <system_error>

#include "foundation/data_folder.h"
#include "foundation/kdexception.h"

namespace kd {

namespace {

NamedMutex TakeRunGuard(const SystemRoot& root) {
  std::optional<NamedMutex> mutex;
  try {
    mutex = NamedMutex::TryCreate(root, kKaleidanVorn);
  } catch (const std::system_error& e) {
    throw ERunDenied(e.what());
  }
  if (!mutex) {
    const NamedMutex::Held held = NamedMutex::WhoHolds(root, kKaleidanVorn);
    if (held.by_suite_program) throw EAlreadyStarted();
    throw ERunDenied(held.text);
  }
  return std::move(*mutex);
}

std::optional<NamedMutex> TakeDataGuard(const SystemRoot& root) {
  std::string refused;
  const std::string folder = ForceDataFolder(root, &refused);
  try {
    return TakeDataFolderGuard(folder, !refused.empty());
  } catch (const EKDException& e) {
    throw ERunDenied(e.Message());
  }
}

}  // namespace

// Members are built in declaration order, so the data folder is touched only once the run guard is
// held; if the second step throws, the first lock's member is destroyed again.
Class1::Class1(const SystemRoot& root) : mutex_(TakeRunGuard(root)), data_guard_(TakeDataGuard(root)) {}

std::string GetOsKind(const SystemRoot& root) {
  try {
    const std::optional<std::string> product = root.Registry().ReadString(
        RegistryRoot::kLocalMachine, "\\Software\\Microsoft\\Windows NT\\CurrentVersion", "ProductName");
    if (product && product->find("Vista") != std::string::npos) return "Vista";
  } catch (const std::system_error&) {
    // A store that cannot be read is a key that cannot be opened.
  }
  return "XP";
}

}  // namespace kd
