#pragma once

#include <string>
#include <vector>

namespace kd {

class RegistryStore;

namespace testing {

struct Account {
  std::string name;
  std::string password;
  int level;
};

// Saves the accounts through the client's user store over `registry`, as the settings window does, with
// cheap password texts. Apart from in_process_client.h, whose stand-in parts have a user store of their own.
void SaveAccounts(RegistryStore& registry, const std::vector<Account>& accounts);

}  // namespace testing
}  // namespace kd
