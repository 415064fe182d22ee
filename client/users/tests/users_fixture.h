#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "client/core/program_registry_key.h"
#include "client/users/kd_users.h"
#include "client/users/password_text.h"
#include "foundation/clock.h"
#include "foundation/glog.h"
#include "platform/root/system_root.h"
#include "testing/temp_folder.h"

namespace kd {

// A temporary system root with its real registry file, a log file and a user store over them.
// New password texts are made cheap; one test checks the production cost on its own.
class UsersFixture : public ::testing::Test {
 public:
  static constexpr const char* kBaseKey = "SOFTWARE\\5E0F3A71C2B94D8E9A16F04B7D23C8A9\\Kaleidan";
  static constexpr const char* kUsersKey = "SOFTWARE\\5E0F3A71C2B94D8E9A16F04B7D23C8A9\\Kaleidan\\users";

  UsersFixture()
      : root_(SystemRoot::Open(temp_ / "root")),
        log_(std::make_unique<GLog>(temp_ / "client.log", clock_)),
        users_(root_.Registry(), GetProgramRegistryKey() + "Kaleidan", log_.get()) {
    SetScryptCostForTesting(1024, 1, 1);
  }

  RegistryStore& registry() { return root_.Registry(); }
  std::string LogText() { return ReadBytes(temp_ / "client.log"); }
  std::string RegistryText() { return ReadBytes(root_.Registry().File()); }
  // Replaces the registry file by one that is not in the store's form.
  void GarbleRegistry() { WriteBytes(root_.Registry().File(), "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:12\n"); }
  // An account written straight into the registry, as an older program or a hand edit left it.
  void PutAccount(const std::string& name, const std::string& pwd, const RegistryValue& prm) {
    ASSERT_TRUE(registry().WriteValues(RegistryRoot::kLocalMachine, std::string(kUsersKey) + "\\" + name,
                                       {{"pwd", pwd}, {"prm", prm}}, true));
  }
  std::optional<std::string> StoredText(const std::string& name) {
    return registry().ReadString(RegistryRoot::kLocalMachine, std::string(kUsersKey) + "\\" + name, "pwd");
  }

  TempFolder temp_;
  SettableClock clock_;
  SystemRoot root_;
  std::unique_ptr<GLog> log_;
  KDUsers users_;
};

}  // namespace kd
