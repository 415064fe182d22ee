/*
 * Exercises the user store against a registry file on disk, from single calls up to racing
 * threads. Tests put accounts in either through SaveUser or, for texts the store would not write
 * itself, through PutAccount, and then look at the login result, the stored text, the log and the
 * count of scrypt runs. Those counters and the scrypt cost are shared settings outside the
 * fixture, so tests compare differences in the counts and put the cost back when they have changed
 * it.
 */
#include "client/users/kd_users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/users/hash.h"
#include "client/users/tests/users_fixture.h"
#include "platform/registry/registry_tree.h"

namespace kd {
namespace {

// Joins the names in set order with a comma after each, so the users a and c give "a,c," and an
// empty set gives an empty string.
std::string Names(const std::set<AuthInfo>& users) {
  std::string names;
  for (const AuthInfo& user : users) names += user.name + ",";
  return names;
}

// Offers the password as plain text, which is what the false stands for. What Authenticate writes
// into the credentials is dropped here, so tests that check the level or the returned text call it
// directly.
bool Login(KDUsers& users, const std::string& name, const std::string& password) {
  AuthInfo credentials(name, password);
  return users.Authenticate(credentials, false);
}

// Runs `call` and returns the EKDAuth message it raised, or "(none)".
std::string Raised(const std::function<void()>& call) {
  // An exception of another type is not caught and fails the test. That keeps a wrong exception
  // type from passing as a raised message.
  try {
    call();
  } catch (const EKDAuth& e) {
    EXPECT_EQ(e.code, 0);
    return e.Message();
  }
  return "(none)";
}

class KDUsersTest : public UsersFixture {};

// Runs a table of short stories on one fixture. The lambdas capture nothing and get the fixture as
// an argument, so the table can be built once and run in order.
TEST_F(KDUsersTest, Scenarios) {
  struct Scenario {
    const char* name;
    std::function<void(KDUsersTest&)> run;
  };
  const Scenario scenarios[] = {
      {"users key present without subkeys",
       [](KDUsersTest& t) {
         ASSERT_TRUE(t.registry().OpenKey(RegistryRoot::kLocalMachine, kUsersKey, true));
         EXPECT_TRUE(t.users_.IsEmpty());
         EXPECT_EQ(t.users_.GetCount(), 0);
         EXPECT_TRUE(t.users_.GetUsers().empty());
         EXPECT_FALSE(Login(t.users_, "", ""));
       }},
      {"users key missing",
       [](KDUsersTest& t) {
         EXPECT_TRUE(t.users_.IsEmpty());
         EXPECT_EQ(t.users_.GetCount(), 0);
         EXPECT_TRUE(t.users_.GetUsers().empty());
         EXPECT_FALSE(Login(t.users_, "admin", "pw"));
         // A missing account is an error for GetUser, while HasAccount and a login merely answer
         // false.
         EXPECT_EQ(Raised([&] { t.users_.GetUser("admin"); }), "key: \"admin\" not opened");
         EXPECT_FALSE(t.users_.HasAccount("admin"));
         // The users key does not exist yet at this point; saving the first account has to create
         // it.
         t.users_.SaveUser(AuthInfo("admin", "pw", 1), false);
         EXPECT_TRUE(t.users_.HasAccount("admin"));
         EXPECT_FALSE(t.users_.IsEmpty());
         EXPECT_TRUE(Login(t.users_, "admin", "pw"));
       }},
      {"registry file garbled",
       [](KDUsersTest& t) {
         t.GarbleRegistry();
         const std::string before = t.RegistryText();
         // Covers reading and writing calls alike. SaveUser matters most here: if it treated an
         // unreadable registry as an empty one, it would overwrite the accounts in it.
         const std::vector<std::function<void()>> calls = {
             [&] { t.users_.IsEmpty(); },           [&] { t.users_.GetCount(); },
             [&] { t.users_.GetUsers(); },          [&] { Login(t.users_, "admin", "pw"); },
             [&] { t.users_.GetUser("admin"); },    [&] { t.users_.SaveUser(AuthInfo("admin", "pw"), false); },
             [&] { t.users_.DeleteUser("admin"); }, [&] { t.users_.HasAccount("admin"); },
         };
         // A call that raises nothing yields "(none)", which does not contain the text looked for,
         // so silence fails as well as a wrong message.
         for (const auto& call : calls) EXPECT_NE(Raised(call).find("line 2"), std::string::npos);
         EXPECT_EQ(t.RegistryText(), before) << "a garbled store was written";
       }},
      {"account admin, login Admin",
       [](KDUsersTest& t) {
         t.users_.SaveUser(AuthInfo("admin", "pw", 2), false);
         // The registry finds the key whatever the case, as GetUser and DeleteUser show below, so
         // the exact spelling has to be compared separately for a login.
         EXPECT_FALSE(Login(t.users_, "Admin", "pw"));
         EXPECT_FALSE(t.users_.HasAccount("Admin")) << "a name spelt otherwise never logs in";
         const AuthInfo found = t.users_.GetUser("Admin");
         // GetUser returns the name as it was asked for, not as the key spells it.
         EXPECT_EQ(found.name, "Admin");
         EXPECT_EQ(found.permission, 2);
         t.users_.DeleteUser("Admin");
         EXPECT_TRUE(t.users_.IsEmpty());
       }},
      {"SaveUser of an existing name",
       [](KDUsersTest& t) {
         t.users_.SaveUser(AuthInfo("op", "old", 3), false);
         t.users_.SaveUser(AuthInfo("OP", "new", 2), false);
         EXPECT_FALSE(Login(t.users_, "op", "old"));
         // The level offered, 7, must be replaced by the stored 2. The save under OP changed the
         // password and level of the existing account instead of adding a second one.
         AuthInfo credentials("op", "new", 7);
         EXPECT_TRUE(t.users_.Authenticate(credentials, false));
         EXPECT_EQ(credentials.permission, 2);
         EXPECT_EQ(credentials.name, "op") << "the key keeps its first spelling";
         EXPECT_EQ(t.users_.GetCount(), 1);
       }},
      {"SaveUser with is_digest",
       [](KDUsersTest& t) {
         const std::string text = MakePasswordText("pw");
         t.users_.SaveUser(AuthInfo("op", text, 3), true);
         EXPECT_EQ(t.StoredText("op"), text);
         AuthInfo digest("op", text);
         EXPECT_TRUE(t.users_.Authenticate(digest, true));
         EXPECT_EQ(digest.password, text);
         // A second text made from the same password is not equal to the first. It would fit pw
         // just as well, yet a digest login compares texts and refuses it.
         AuthInfo other("op", MakePasswordText("pw"));
         EXPECT_FALSE(t.users_.Authenticate(other, true)) << "a digest login must give the stored text exactly";
         // A refusal empties the password in the caller's credentials but leaves the level at the
         // value it came with, here the default 1.
         EXPECT_TRUE(other.password.empty());
         EXPECT_EQ(other.permission, 1) << "a refusal changed the permission";
       }},
      {"names the registry cannot hold",
       [](KDUsersTest& t) {
         EXPECT_EQ(Raised([&] { t.users_.SaveUser(AuthInfo("", "pw"), false); }), "name is empty");
         EXPECT_EQ(Raised([&] { t.users_.SaveUser(AuthInfo("a\\b", "pw"), false); }), "name: \"a\\b\" is not valid");
         // One character over the limit is refused and exactly the limit is accepted further down,
         // so both sides of the boundary are covered.
         const std::string too_long(RegistryTree::kMaxKeyNameLength + 1, 'n');
         // The name cut, and nothing of where the registry keeps the accounts.
         const std::string refused = "key: \"" + std::string(63, 'n') + "\u2026\" not opened";
         EXPECT_EQ(Raised([&] { t.users_.SaveUser(AuthInfo(too_long, "pw"), false); }), refused);
         EXPECT_EQ(Raised([&] { t.users_.SaveUser(AuthInfo(too_long, MakePasswordText("pw")), true); }), refused);
         // The refusals must come before anything is created: not even an empty users key may
         // remain.
         EXPECT_FALSE(t.registry().KeyExists(RegistryRoot::kLocalMachine, kUsersKey));
         EXPECT_TRUE(t.users_.IsEmpty());
         const std::string longest(RegistryTree::kMaxKeyNameLength, 'n');
         t.users_.SaveUser(AuthInfo(longest, "pw"), false);
         EXPECT_TRUE(Login(t.users_, longest, "pw"));
       }},
      {"account holding the legacy digest text of pw",
       [](KDUsersTest& t) {
         const std::string legacy = Hash().Digest("pw");
         // Goes past SaveUser, because that would store the plain password in the current format
         // and not as a legacy text.
         t.PutAccount("old", legacy, 1);
         EXPECT_FALSE(Login(t.users_, "old", "wrong"));
         EXPECT_EQ(t.StoredText("old"), legacy) << "a refusal replaced the text";
         AuthInfo credentials("old", "pw", 3);
         EXPECT_TRUE(t.users_.Authenticate(credentials, false));
         const std::string renewed = t.StoredText("old").value_or("");
         EXPECT_TRUE(renewed.starts_with("$scrypt$")) << renewed;
         // The caller's credentials get the renewed text, not the one that was verified, so that
         // they match what the store now holds. The offered level 3 likewise gives way to the
         // stored 1.
         EXPECT_EQ(credentials.password, renewed);
         EXPECT_EQ(credentials.permission, 1);
         EXPECT_TRUE(Login(t.users_, "old", "pw"));
         // A login with a text of the current format and cost must not write to the registry
         // again.
         EXPECT_EQ(t.StoredText("old"), renewed) << "a current text was made anew";
       }},
      {"three accounts, the second with prm as a text",
       [](KDUsersTest& t) {
         t.users_.SaveUser(AuthInfo("a", "1"), false);
         // The level is stored as a string instead of a number, which makes this account
         // unreadable while its neighbours stay intact.
         t.PutAccount("b", MakePasswordText("2"), std::string("1"));
         t.users_.SaveUser(AuthInfo("c", "3"), false);
         EXPECT_TRUE(Login(t.users_, "a", "1"));
         EXPECT_TRUE(Login(t.users_, "c", "3"));
         // A login to the broken account raises instead of answering false, and the message names
         // the account. The listing calls below skip it and go on.
         const std::string raised = Raised([&] { Login(t.users_, "b", "2"); });
         EXPECT_NE(raised.find("\"b\""), std::string::npos) << raised;
         EXPECT_EQ(Names(t.users_.GetUsers()), "a,c,");
         EXPECT_EQ(t.users_.GetCount(), 2);
         EXPECT_FALSE(t.users_.IsEmpty());
         EXPECT_TRUE(t.users_.HasAccount("b")) << "a broken account is one";
         EXPECT_NE(t.LogText().find("\"b\""), std::string::npos);
         t.users_.DeleteUser("b");
         // The count was already 2 with b present, since b was skipped, so deleting it changes
         // nothing here.
         EXPECT_EQ(t.users_.GetCount(), 2);
       }},
      {"DeleteUser of a name without an account",
       [](KDUsersTest& t) {
         EXPECT_EQ(Raised([&] { t.users_.DeleteUser("x"); }), "user: \"x\" not deleted");
         t.users_.SaveUser(AuthInfo("a", "1"), false);
         EXPECT_EQ(Raised([&] { t.users_.DeleteUser("x"); }), "user: \"x\" not deleted");
         // Neither the users key itself nor a nested key is an account.
         EXPECT_EQ(Raised([&] { t.users_.DeleteUser(""); }), "user: \"\" not deleted");
         EXPECT_EQ(Raised([&] { t.users_.GetUser(""); }), "key: \"\" not opened");
         EXPECT_EQ(t.users_.GetCount(), 1);
       }},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // Each scenario starts over on an empty registry.
    WriteBytes(root_.Registry().File(), "");
    scenario.run(*this);
  }
}

TEST_F(KDUsersTest, ASecondStoreSeesChangesAndNoSecretReachesTheFilesOrTheLog) {
  // The base key is given with a trailing backslash this time; both stores must still arrive at
  // the same users key, with one backslash at its end.
  KDUsers second(registry(), std::string(kBaseKey) + "\\", log_.get());
  EXPECT_EQ(users_.UsersKey(), std::string(kUsersKey) + "\\");
  EXPECT_EQ(second.UsersKey(), users_.UsersKey());
  users_.SaveUser(AuthInfo("alice", "Tr0ub4dor&3", 1), false);
  // Neither store may keep accounts in memory: a save through one shows in the other at once, and
  // so does the deletion below.
  EXPECT_EQ(second.GetCount(), 1);
  EXPECT_TRUE(Login(second, "alice", "Tr0ub4dor&3"));
  second.DeleteUser("alice");
  EXPECT_TRUE(users_.IsEmpty());

  PutAccount("bob", Hash().Digest("correct horse"), 2);
  // The wrong password comes first, while the legacy text is still stored. The right one then
  // replaces that text, which is why the legacy digest can be searched for in the file below and
  // must be absent.
  EXPECT_FALSE(Login(users_, "bob", "wrong battery"));
  EXPECT_TRUE(Login(users_, "bob", "correct horse"));
  users_.SaveUser(AuthInfo("carol", "hunter22", 3), false);
  // The wrong password is the beginning of the right one, so a single search for hunter2 finds
  // either of them in the file or the log.
  EXPECT_FALSE(Login(users_, "carol", "hunter2"));
  EXPECT_FALSE(Login(users_, "nobody", "hunter22"));

  struct stat st {};
  ASSERT_EQ(::stat(registry().File().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits, including the set-id and sticky
  // ones.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string file = RegistryText();
  const std::string log = LogText();
  for (const std::string& secret :
       std::vector<std::string>{"Tr0ub4dor&3", "correct horse", "wrong battery", "hunter2",
                                Hash().Digest("correct horse"), Hash().Digest("hunter22")}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << "registry holds " << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << "log holds " << secret;
  }
}

// Out of bounds, or far above the production cost (2^20, 2, 4: eight times its memory, 32 times its time).
TEST_F(KDUsersTest, ADamagedStoredTextRefusesWithOneLogLineWithoutTheText) {
  // The two parts have the length and the digits of a well-formed salt and hash, so the cost
  // numbers are what gets these texts refused.
  const std::string tail = "$" + std::string(32, 'a') + "$" + std::string(64, 'b');
  const std::map<std::string, std::string> accounts = {{"eve", "$scrypt$1073741824$8$1" + tail},
                                                       {"mallory", "$scrypt$1048576$2$4" + tail}};
  for (const auto& [name, text] : accounts) {
    PutAccount(name, text, 1);
    const ScryptRuns before = ScryptRunsForTesting();
    EXPECT_FALSE(Login(users_, name, "pw"));
    const ScryptRuns after = ScryptRunsForTesting();
    EXPECT_EQ(after.all - before.all, 1u) << name;
    // Together with the check above this proves that the single run used the current cost, not the
    // numbers in the stored text, whose memory demand could stall the program.
    EXPECT_EQ(after.at_current_cost - before.at_current_cost, 1u) << name << ": the stored cost was run";
    const std::string log = LogText();
    std::size_t lines = 0;
    // Counts the quoted name instead of line breaks. Each name is used for one login, so lines
    // about the other account do not disturb the count.
    for (std::size_t at = log.find("\"" + name + "\""); at != std::string::npos;
         at = log.find("\"" + name + "\"", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << name;
    EXPECT_EQ(log.find(text), std::string::npos) << name;
  }
}

// Whatever the name and its stored text, a refusal runs scrypt exactly once at the current cost (a weaker
// text adds its own cheaper run), so the answer time tells neither which names exist nor what they hold.
TEST_F(KDUsersTest, EveryRefusalCostsOneCheckAtTheCurrentCost) {
  // Has to be made before the cost is raised, otherwise the text would not be weaker than the
  // current cost.
  const std::string weak = MakePasswordText("pw");  // at the fixture's cost
  SetScryptCostForTesting(4096, 2, 1);
  users_.SaveUser(AuthInfo("current", "pw", 1), false);
  PutAccount("old", Hash().Digest("pw"), 1);
  PutAccount("weak", weak, 1);
  PutAccount("malformed", "$scrypt$16384$8$1$zz", 1);
  PutAccount("empty", "", 1);
  PutAccount("costly", "$scrypt$1048576$2$4$" + std::string(32, 'a') + "$" + std::string(64, 'b'), 1);
  PutAccount("unreadable", MakePasswordText("pw"), std::string("1"));
  struct Row {
    const char* name;
    std::uint64_t runs;
    bool raises;
  };
  // A weak text needs two runs, one at its own cost to verify it and one at the current cost. A
  // legacy text is no scrypt text, so old needs just the one. The unreadable account spends its
  // run too, although it ends in an exception.
  const Row rows[] = {{"nobody", 1, false},    {"current", 1, false}, {"old", 1, false},    {"weak", 2, false},
                      {"malformed", 1, false}, {"empty", 1, false},   {"costly", 1, false}, {"unreadable", 1, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ScryptRuns before = ScryptRunsForTesting();
    if (row.raises) {
      EXPECT_NE(Raised([&] { Login(users_, row.name, "wrong"); }), "(none)");
    } else {
      EXPECT_FALSE(Login(users_, row.name, "wrong"));
    }
    const ScryptRuns after = ScryptRunsForTesting();
    EXPECT_EQ(after.at_current_cost - before.at_current_cost, 1u);
    EXPECT_EQ(after.all - before.all, row.runs);
  }
  // The right password still opens the old and the weaker texts, which are then made anew.
  for (const char* name : {"old", "weak"}) {
    EXPECT_TRUE(Login(users_, name, "pw")) << name;
    EXPECT_TRUE(StoredText(name).value_or("").starts_with("$scrypt$4096$2$1$")) << name;
  }
  // The cost outlives this test, so it goes back to the low value that the other tests run with.
  SetScryptCostForTesting(1024, 1, 1);
}

TEST_F(KDUsersTest, ThreadsAuthenticateWhileOthersSaveAndDelete) {
  const std::map<std::string, std::string> fixed = {{"u1", "p1"}, {"u2", "p2"}, {"u3", "p3"}};
  for (const auto& [name, password] : fixed) users_.SaveUser(AuthInfo(name, password, 2), false);
  PutAccount("legacy", Hash().Digest("old"), 3);

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 6; ++round) {
        for (const auto& [name, password] : fixed) {
          // Neighbouring threads offer right and wrong passwords in the same round. Thread 0 is
          // right in round 0 while thread 1 is wrong, and they swap in round 1.
          const bool good = (i + round) % 2 == 0;
          AuthInfo credentials(name, good ? password : password + "x", 1);
          // Threads add to one atomic counter, and the main thread checks it once after the joins.
          if (users_.Authenticate(credentials, false) != good) ++wrong;
          if (good && credentials.permission != 2) ++wrong;
        }
        // Several threads renew the legacy text at once: every one is granted, one text stays.
        if (!Login(users_, "legacy", "old")) ++wrong;
      }
    });
  }
  // One thread alone owns the temp names, so its own results are certain: a login works right
  // after the save and fails right after the deletion. With three names in rotation, deleted keys
  // are soon created again.
  std::thread changer([&] {
    for (int round = 0; !stop; ++round) {
      const std::string name = "temp" + std::to_string(round % 3);
      users_.SaveUser(AuthInfo(name, "t", 3), false);
      if (!Login(users_, name, "t")) ++wrong;
      users_.DeleteUser(name);
      if (Login(users_, name, "t")) ++wrong;
    }
  });
  // The workers are joined before the flag is set, so saving and deleting go on for as long as any
  // of them is logging in.
  for (std::thread& t : threads) t.join();
  stop = true;
  changer.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(StoredText("legacy").value_or("").starts_with("$scrypt$"));
  EXPECT_GE(MaxConcurrentScryptForTesting(), 1);
  // Up to 17 threads ask for checks, yet no more than four scrypt runs may overlap; this bounds
  // the memory in use.
  EXPECT_LE(MaxConcurrentScryptForTesting(), 4);
  // The three fixed users and legacy remain. The changer tests its flag at the top of the loop
  // only, so the last temp account has been deleted by then.
  EXPECT_EQ(users_.GetCount(), 4);
}

// Two logins that verify one old text at once both renew it; the one whose text the other replaced first is
// granted on the store's text now, so neither session ends at its first look at the account.
TEST_F(KDUsersTest, TwoLoginsRenewingOneOldTextAtOnceBothKeepTheirSessions) {
  constexpr int kRounds = 200;
  SetScryptCostForTesting(2048, 1, 1);
  const std::string weak = MakePasswordText("pw");
  SetScryptCostForTesting(4096, 1, 1);
  int ended = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Even rounds start from a legacy text and odd ones from a scrypt text at half the current
    // cost, since both kinds are renewed at login.
    PutAccount("old", round % 2 == 0 ? Hash().Digest("pw") : weak, 1);
    std::latch start(2);
    std::vector<AuthInfo> logins(2, AuthInfo("old", "pw", 0));
    // A plain array gives each thread a bool of its own. A vector of bool packs its bits together,
    // and two threads writing neighbours would be a data race.
    bool granted[2] = {};
    {
      // The jthreads join at the end of this block, so both results are complete before they are
      // read below.
      std::vector<std::jthread> threads;
      for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          granted[i] = users_.Authenticate(logins[i], false);
        });
      }
    }
    const std::optional<AuthInfo> standing = users_.Standing("old");
    ASSERT_TRUE(standing);
    ASSERT_TRUE(IsScryptText(*StoredText("old"))) << round;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(granted[i]) << round;
      // A session counts as ended when the digest it was granted on no longer matches that of the
      // account. Counting over all rounds shows how often the race was lost.
      if (logins[i].text_digest != standing->text_digest) ++ended;
    }
  }
  EXPECT_EQ(ended, 0) << "of " << 2 * kRounds << " sessions";
  SetScryptCostForTesting(1024, 1, 1);
}

}  // namespace
}  // namespace kd
