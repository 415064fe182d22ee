/*
 * Fills a registry store with test accounts by passing each, in list order, to a KDUsers opened
 * over that store.
 */
#include "client/endtoend/tests/accounts.h"

#include "client/core/program_registry_key.h"
#include "client/users/kd_users.h"
#include "client/users/password_text.h"

namespace kd::testing {

void SaveAccounts(RegistryStore& registry, const std::vector<Account>& accounts) {
  // Set ahead of the saves below, and not set back on return.
  SetScryptCostForTesting(1024, 1, 1);
  KDUsers users(registry, GetProgramRegistryKey() + "Kaleidan");
  for (const Account& account : accounts)
    users.SaveUser(AuthInfo(account.name, account.password, account.level), false);
}

}  // namespace kd::testing
