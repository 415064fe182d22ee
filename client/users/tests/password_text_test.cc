#include "client/users/password_text.h"

#include <gtest/gtest.h>

#include <string>

#include "client/users/hash.h"

namespace kd {
namespace {

// RFC 7914's third vector ("pleaseletmein", "SodiumChloride", N = 16384, r = 8, p = 1), first 32 bytes.
constexpr const char* kRfcText =
    "$scrypt$16384$8$1$536f6469756d43686c6f72696465$"
    "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2";

// Restores the production cost for one test and the cheap one afterwards.
class ProductionCost {
 public:
  ProductionCost() { SetScryptCostForTesting(32768, 8, 1); }
  ~ProductionCost() { SetScryptCostForTesting(1024, 1, 1); }
};

class PasswordTextTest : public ::testing::Test {
 protected:
  PasswordTextTest() { SetScryptCostForTesting(1024, 1, 1); }
};

TEST_F(PasswordTextTest, TheKdfMatchesTheReferenceVectorAndNothingElse) {
  EXPECT_TRUE(VerifyPassword("pleaseletmein", kRfcText).match);
  for (const char* wrong : {"pleaseletmeiN", "pleaseletmein ", "", "password"}) {
    const PasswordCheck check = VerifyPassword(wrong, kRfcText);
    EXPECT_FALSE(check.match) << wrong;
    EXPECT_FALSE(check.replace) << wrong;
  }
}

TEST_F(PasswordTextTest, NewTextsAreSaltedAndVerify) {
  const std::string first = MakePasswordText("secret");
  const std::string second = MakePasswordText("secret");
  EXPECT_NE(first, second) << "two texts of one password are equal: no salt";
  EXPECT_TRUE(first.starts_with("$scrypt$1024$1$1$"));
  EXPECT_EQ(first.size(), std::string("$scrypt$1024$1$1$").size() + 32 + 1 + 64);
  EXPECT_TRUE(VerifyPassword("secret", first).match);
  EXPECT_FALSE(VerifyPassword("Secret", first).match);
  EXPECT_FALSE(first.find("secret") != std::string::npos);
}

TEST_F(PasswordTextTest, TheProductionTextHasTheCurrentCostAndVerifies) {
  ProductionCost production;
  const std::string text = MakePasswordText("pässword");
  ASSERT_TRUE(text.starts_with("$scrypt$32768$8$1$")) << text;
  const std::optional<ScryptText> parsed = ParseScryptText(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->salt.size(), 16u);
  EXPECT_EQ(parsed->key.size(), 32u);
  const PasswordCheck check = VerifyPassword("pässword", text);
  EXPECT_TRUE(check.match);
  EXPECT_FALSE(check.replace);
  // Against the current cost the reference vector is weaker and is to be replaced.
  const PasswordCheck rfc = VerifyPassword("pleaseletmein", kRfcText);
  EXPECT_TRUE(rfc.match);
  EXPECT_TRUE(rfc.replace);
}

TEST_F(PasswordTextTest, LegacyDigestTextsMatchOnceAndAskToBeReplaced) {
  const std::string legacy = Hash().Digest("pw");
  const PasswordCheck good = VerifyPassword("pw", legacy);
  EXPECT_TRUE(good.match);
  EXPECT_TRUE(good.replace);
  EXPECT_FALSE(VerifyPassword("pW", legacy).match);
  EXPECT_FALSE(VerifyPassword("pw", legacy.substr(0, legacy.size() - 1)).match);
  // An empty stored text matches nothing, the empty password included.
  EXPECT_FALSE(VerifyPassword("", "").match);
  EXPECT_TRUE(VerifyPassword("", Hash().Digest("")).match);
  EXPECT_FALSE(VerifyPassword("x", DummyPasswordText()).match);
  EXPECT_FALSE(VerifyPassword("", DummyPasswordText()).match);
}

TEST_F(PasswordTextTest, MalformedScryptTextsMatchNothingBeforeAnyWork) {
  const std::string salt(32, 'a');
  const std::string key(64, 'b');
  const std::string cases[] = {
      "$scrypt$",
      "$scrypt$1000$8$1$" + salt + "$" + key,        // N not a power of two
      "$scrypt$1073741824$8$1$" + salt + "$" + key,  // N = 2^30
      "$scrypt$512$8$1$" + salt + "$" + key,         // N below 2^10
      "$scrypt$1048576$16$1$" + salt + "$" + key,    // 2 GiB of blocks
      "$scrypt$16384$0$1$" + salt + "$" + key,
      "$scrypt$16384$8$5$" + salt + "$" + key,
      "$scrypt$16384$8$1$" + salt.substr(1) + "$" + key,            // odd-length salt hex
      "$scrypt$16384$8$1$" + salt.substr(2) + "$" + key.substr(2),  // 31-byte key
      "$scrypt$16384$8$1$" + salt + "$" + key + "$x",
      "$scrypt$16384$8$1$aaaaaaaaaaaaaa$" + key,                 // 7-byte salt
      "$scrypt$16384$8$1$" + std::string(130, 'a') + "$" + key,  // 65-byte salt
      "$scrypt$16384$8$1$" + salt + "$" + std::string(64, 'B'),  // upper-case hex
      "$scrypt$+16384$8$1$" + salt + "$" + key,
      "$scrypt$16384$8$1$" + salt,
      // Beyond 4 times the production cost (32768, 8, 1) in memory or time.
      "$scrypt$1048576$2$4$" + salt + "$" + key,  // 8 times the memory, 32 times the time
      "$scrypt$262144$8$1$" + salt + "$" + key,   // 8 times both
      "$scrypt$32768$16$4$" + salt + "$" + key,   // 8 times the time
      "$scrypt$65536$8$4$" + salt + "$" + key,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseScryptText(text));
    PasswordCheck check;
    const ScryptRuns before = ScryptRunsForTesting();
    EXPECT_NO_THROW(check = VerifyPassword("pw", text));
    EXPECT_EQ(ScryptRunsForTesting().all, before.all) << "the text reached the KDF";
    EXPECT_FALSE(check.match);
    EXPECT_FALSE(check.replace);
    EXPECT_TRUE(check.malformed);
    EXPECT_FALSE(check.full_cost);
  }
  // Up to 4 times the production cost in memory and in time.
  for (const char* cost : {"16384$8$1", "131072$8$1", "1048576$1$1", "32768$8$4", "262144$1$4", "65536$16$1"}) {
    EXPECT_TRUE(ParseScryptText("$scrypt$" + std::string(cost) + "$" + salt + "$" + key)) << cost;
  }
}

// Only a run at the current cost or above counts as a full check; the caller makes up the rest.
TEST_F(PasswordTextTest, AFullCostCheckIsReportedAsSuch) {
  const std::string weak = MakePasswordText("pw");
  SetScryptCostForTesting(2048, 1, 1);
  const std::string current = MakePasswordText("pw");
  EXPECT_TRUE(VerifyPassword("x", current).full_cost);
  EXPECT_TRUE(VerifyPassword("x", DummyPasswordText()).full_cost);
  EXPECT_FALSE(VerifyPassword("x", weak).full_cost);
  EXPECT_FALSE(VerifyPassword("pw", Hash().Digest("pw")).full_cost);
  EXPECT_FALSE(VerifyPassword("x", "").full_cost);
  const ScryptRuns before = ScryptRunsForTesting();
  VerifyPassword("x", current);
  VerifyPassword("x", weak);
  const ScryptRuns after = ScryptRunsForTesting();
  EXPECT_EQ(after.all - before.all, 2u);
  EXPECT_EQ(after.at_current_cost - before.at_current_cost, 1u);
}

}  // namespace
}  // namespace kd
