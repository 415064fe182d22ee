/*
 * Checks opening keys, typed values, listing, deletion and failures of the registry class over a
 * store kept in a temporary folder. The fixture builds the store, then the owner around it, and
 * selects the local machine root; tests work through reg() and look into the store directly to
 * confirm an effect or to play another program. The open key carries over from one call to the
 * next and decides what a relative name means, so the order of the OpenKey calls matters.
 */
#include "foundation/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/class_library.h"
#include "foundation/string_list.h"
#include "platform/registry/registry_store.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

class TRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kd_tregistry_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    store_ = std::make_unique<RegistryStore>(folder_ / "registry");
    owner_ = std::make_unique<GBRegistry>(*store_);
    owner_->Get().SetRootKey(RegistryRoot::kLocalMachine);
  }
  void TearDown() override { fs::remove_all(folder_); }

  TRegistry& reg() { return owner_->Get(); }

  fs::path folder_;
  std::unique_ptr<RegistryStore> store_;
  // Declared after store_ so that it is destroyed first, as it was built on a reference to that
  // store.
  std::unique_ptr<GBRegistry> owner_;
};

TEST_F(TRegistryTest, PathsStartAtTheRootWithABackslashAndAtTheOpenKeyWithout) {
  // The second argument decides whether missing keys are created; with false, opening a missing
  // key fails.
  EXPECT_FALSE(reg().OpenKey("\\Software\\Kaleidan", false));
  EXPECT_EQ(reg().CurrentPath(), "") << "a failed opening keeps the key that was open";
  ASSERT_TRUE(reg().OpenKey("\\Software\\Kaleidan", true));
  EXPECT_EQ(reg().CurrentPath(), "Software\\Kaleidan");
  // Without a leading backslash the name is added to the open key, and the trailing backslash is
  // dropped.
  ASSERT_TRUE(reg().OpenKey("users\\", true));
  EXPECT_EQ(reg().CurrentPath(), "Software\\Kaleidan\\users");
  EXPECT_TRUE(store_->KeyExists(RegistryRoot::kLocalMachine, "Software\\Kaleidan\\users"));

  EXPECT_TRUE(reg().KeyExists("\\SOFTWARE\\kaleidan"));
  EXPECT_FALSE(reg().KeyExists("Kaleidan")) << "relative to the open key";
  ASSERT_TRUE(reg().OpenKey("\\software", false));
  // Lookup ignores case, but the current path repeats the caller's spelling: the key was created
  // as Software and is reported as software.
  EXPECT_EQ(reg().CurrentPath(), "software");
  EXPECT_TRUE(reg().KeyExists("Kaleidan\\Users"));

  reg().CloseKey();
  EXPECT_TRUE(reg().KeyExists("Software")) << "with no key open, relative paths start at the root";
  // With no key open the value lands in the root itself, which the store addresses with an empty
  // path.
  reg().WriteString("AtRoot", "x");
  EXPECT_EQ(store_->ReadString(RegistryRoot::kLocalMachine, "", "atroot"), "x");

  // Keys belong to one root, so what was created under the local machine is not found here.
  reg().SetRootKey(RegistryRoot::kCurrentUser);
  EXPECT_FALSE(reg().KeyExists("Software"));
}

TEST_F(TRegistryTest, ReadsRaiseForMissingValuesAndTheOtherType) {
  ASSERT_TRUE(reg().OpenKey("\\Software\\Kaleidan", true));
  reg().WriteString("pwd", "digest");
  reg().WriteInteger("prm", 3);
  reg().WriteBool("Startup", true);
  EXPECT_EQ(reg().ReadString("PWD"), "digest");
  EXPECT_EQ(reg().ReadInteger("prm"), 3);
  EXPECT_TRUE(reg().ReadBool("startup"));
  reg().WriteBool("Startup", false);
  EXPECT_FALSE(reg().ReadBool("Startup"));
  EXPECT_TRUE(reg().ValueExists("prm"));
  EXPECT_FALSE(reg().ValueExists("missing"));

  const struct {
    const char* what;
    // Held as a callable so that the read runs inside the try block below, not while the table is
    // being built. A boolean read from a text fails with the same message as an integer read.
    std::function<void()> read;
    const char* message;
  } cases[] = {
      {"integer from a text", [&] { reg().ReadInteger("pwd"); }, "registry value \"pwd\" is not an integer"},
      {"boolean from a text", [&] { reg().ReadBool("pwd"); }, "registry value \"pwd\" is not an integer"},
      {"text from an integer", [&] { reg().ReadString("prm"); }, "registry value \"prm\" is not a text"},
      {"missing text", [&] { reg().ReadString("none"); }, "registry value \"none\" not found"},
      {"missing integer", [&] { reg().ReadInteger("none"); }, "registry value \"none\" not found"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.what << " was read";
    } catch (const ERegistryException& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

TEST_F(TRegistryTest, ListsDeletesAndWritesToAVanishedKey) {
  // Creates the whole chain of keys. The extra level under Admin gives the later deletion a
  // subtree to remove.
  ASSERT_TRUE(reg().OpenKey("\\Software\\Kaleidan\\users\\Admin\\deep", true));
  ASSERT_TRUE(reg().OpenKey("\\Software\\Kaleidan\\users\\guest", true));
  ASSERT_TRUE(reg().OpenKey("\\Software\\Kaleidan\\users", false));
  reg().WriteValues({{"b", 1}, {"A", 2}});

  // The leftover entry shows that GetKeyNames replaces the list instead of adding to it. Only
  // direct children are listed, so deep does not appear.
  TStringList names = {"stale"};
  reg().GetKeyNames(names);
  EXPECT_EQ(names, (TStringList{"Admin", "guest"}));
  reg().GetValueNames(names);
  // A comes before b although it was given after it, so the listing does not follow the order of
  // writing.
  EXPECT_EQ(names, (TStringList{"A", "b"}));

  // Deletion ignores case and takes the subkeys along. Deleting the same key or value again
  // answers false and does not throw.
  EXPECT_TRUE(reg().DeleteKey("admin"));
  EXPECT_FALSE(reg().KeyExists("\\Software\\Kaleidan\\users\\Admin\\deep"));
  EXPECT_FALSE(reg().DeleteKey("Admin"));
  EXPECT_TRUE(reg().DeleteValue("B"));
  EXPECT_FALSE(reg().DeleteValue("b"));

  // Another program removes the open key; a write then fails instead of making it again.
  ASSERT_TRUE(reg().OpenKey("guest", false));
  ASSERT_TRUE(store_->DeleteKey(RegistryRoot::kLocalMachine, "software\\kaleidan\\users\\guest"));
  EXPECT_THROW(reg().WriteString("pwd", "x"), ERegistryException);
  EXPECT_THROW(reg().WriteValues({{"pwd", std::string("x")}, {"prm", 1}}), ERegistryException);
  // Confirms that neither failed write brought the key back.
  EXPECT_FALSE(store_->KeyExists(RegistryRoot::kLocalMachine, "Software\\Kaleidan\\users\\guest"));
}

TEST_F(TRegistryTest, AStoreThatCannotBeReadRaisesOrAnswersFalse) {
  // A regular file stands where the store needs a parent folder, so nothing below it can be opened
  // or created, whatever rights the user running the test has.
  std::ofstream(folder_ / "plain") << "x";
  RegistryStore broken(folder_ / "plain" / "registry");
  TRegistry reg(broken);
  // Calls with a yes-or-no result answer false here, so their callers cannot tell an unreadable
  // store from a missing key. Reads, writes and listings throw instead.
  EXPECT_FALSE(reg.OpenKey("\\Software", true));
  EXPECT_FALSE(reg.KeyExists("\\Software"));
  EXPECT_FALSE(reg.ValueExists("v"));
  EXPECT_FALSE(reg.DeleteKey("\\Software"));
  EXPECT_THROW(reg.ReadString("v"), ERegistryException);
  EXPECT_THROW(reg.WriteInteger("v", 1), ERegistryException);
  EXPECT_THROW(reg.WriteValues({{"v", 1}}), ERegistryException);
  TStringList names;
  EXPECT_THROW(reg.GetKeyNames(names), ERegistryException);
}

}  // namespace
}  // namespace kd
