#include "client/users/account_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/users/kd_users.h"
#include "client/users/tests/users_fixture.h"

namespace kd {
namespace {

using State = AccountWatch::State;

class AccountWatchTest : public UsersFixture {
 protected:
  // What a login of `name` with `password` granted.
  AuthInfo Granted(const std::string& name, const std::string& password) {
    AuthInfo credentials(name, password);
    EXPECT_TRUE(users_.Authenticate(credentials, false));
    return credentials;
  }
  Clock::Ticks Now() const { return clock_.TickNow(); }
};

TEST_F(AccountWatchTest, AGrantedLoginCarriesADigestOfItsTextNeverTheTextItself) {
  users_.SaveUser(AuthInfo("ann", "Pa55-word", 2), false);
  const AuthInfo granted = Granted("ann", "Pa55-word");
  ASSERT_EQ(granted.text_digest.size(), 32u);
  const std::optional<AuthInfo> standing = users_.Standing("ann");
  ASSERT_TRUE(standing);
  EXPECT_EQ(standing->text_digest, granted.text_digest);
  EXPECT_EQ(standing->permission, 2);
  EXPECT_TRUE(standing->password.empty());
  EXPECT_FALSE(users_.Standing("nobody"));
  EXPECT_FALSE(users_.Standing(""));
}

// Each change of the account, made through this store: the watch is due at once and says what the account is now.
TEST_F(AccountWatchTest, ADeletedAccountOrANewPasswordEndsItAndANewLevelIsTaken) {
  struct Case {
    const char* name;
    std::function<void(KDUsers&)> change;
    State state;
    int level;
  };
  const std::vector<Case> cases{
      {"deleted", [](KDUsers& users) { users.DeleteUser("ann"); }, State::kEnded, 1},
      {"new password", [](KDUsers& users) { users.SaveUser(AuthInfo("ann", "0ther-pw", 1), false); }, State::kEnded, 1},
      {"same password typed again", [](KDUsers& users) { users.SaveUser(AuthInfo("ann", "Pa55-word", 1), false); },
       State::kEnded, 1},
      {"lowered", [](KDUsers& users) { users.SaveUser(AuthInfo("ann", users.GetUser("ann").password, 3), true); },
       State::kStands, 3},
      {"another account changed", [](KDUsers& users) { users.SaveUser(AuthInfo("bob", "B0b-pw", 3), false); },
       State::kStands, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    users_.SaveUser(AuthInfo("ann", "Pa55-word", 1), false);
    AccountWatch watch(Granted("ann", "Pa55-word"));
    EXPECT_TRUE(watch.Due(users_, Now())) << "the first look reads the account";
    ASSERT_EQ(watch.Look(users_, Now()), State::kStands);
    EXPECT_FALSE(watch.Due(users_, Now()));
    c.change(users_);
    ASSERT_TRUE(watch.Due(users_, Now()));
    EXPECT_EQ(watch.Look(users_, Now()), c.state);
    if (c.state == State::kStands) {
      EXPECT_EQ(watch.Level(), c.level);
    }
  }
}

// A change another program (here another store on the same registry) made is seen at the next look a second on,
// and a store that cannot be read grants nothing until it can.
TEST_F(AccountWatchTest, AnotherStoresChangeIsSeenWithinTheRecheckAndAnUnreadableStoreIsUnknown) {
  users_.SaveUser(AuthInfo("ann", "Pa55-word", 1), false);
  AccountWatch watch(Granted("ann", "Pa55-word"));
  ASSERT_EQ(watch.Look(users_, Now()), State::kStands);
  KDUsers other(registry(), std::string(kBaseKey), log_.get());
  other.SaveUser(AuthInfo("ann", other.GetUser("ann").password, 3), true);
  EXPECT_FALSE(watch.Due(users_, Now()));
  clock_.Advance(AccountWatch::kRecheck);
  ASSERT_TRUE(watch.Due(users_, Now()));
  EXPECT_EQ(watch.Look(users_, Now()), State::kStands);
  EXPECT_EQ(watch.Level(), 3);
  GarbleRegistry();
  clock_.Advance(AccountWatch::kRecheck);
  EXPECT_EQ(watch.Look(users_, Now()), State::kUnknown);
  EXPECT_TRUE(watch.Due(users_, Now())) << "an unknown look is tried again at once";
}

}  // namespace
}  // namespace kd
