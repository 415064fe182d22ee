#include "localisation/shipped_language.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "testing/account_groups.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

class ShippedLanguageTest : public ::testing::Test {
 protected:
  ShippedLanguageTest() {
    fs::create_directories(Data());
    fs::create_directories(Shipped().parent_path());
    WriteBytes(Shipped(), "shipped 1");
  }

  fs::path Root() const { return folder_ / "root"; }
  fs::path Data() const { return Root() / "ProgramData" / "Video Application"; }
  fs::path Shipped() const { return folder_ / "opt" / "lang.ini"; }
  fs::path Lang() const { return Data() / "lang.ini"; }
  fs::path Note() const { return Data() / ".lang.ini.installed"; }
  std::optional<std::string> Provide() const { return ProvideLanguageFile(Shipped(), Data(), Root()); }

  static mode_t ModeOf(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  TempFolder folder_;
};

// The note is what sha256sum writes for the file on its standard input, as scripts/install-lang keeps it.
TEST_F(ShippedLanguageTest, TheNoteIsSha256sumsLine) {
  EXPECT_EQ(LanguageFileNote("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  -\n");
  EXPECT_EQ(LanguageFileNote(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  -\n");
}

// What the data folder holds before a start, and what it holds after it: a new site gets the installed file,
// one put there earlier and unchanged follows a newer installed file, one changed there or put there by hand
// stays, and a lost note is written again.
TEST_F(ShippedLanguageTest, PutsTheInstalledFileUnlessOneWasChangedThere) {
  struct Case {
    const char* name;
    std::function<void()> before;
    std::string lang;  // the data folder's file afterwards
    const char* said;  // a part of the line, or null for none
  };
  const Case cases[] = {
      {"none there", [] {}, "shipped 2", "put in place from"},
      {"the earlier installed one, unchanged",
       [&] {
         WriteBytes(Lang(), "shipped 1");
         WriteBytes(Note(), LanguageFileNote("shipped 1"));
       },
       "shipped 2", "brought up to date from"},
      {"the earlier installed one, changed there",
       [&] {
         WriteBytes(Lang(), "corrected by the administrator");
         WriteBytes(Note(), LanguageFileNote("shipped 1"));
       },
       "corrected by the administrator", "was changed there and is kept"},
      {"one put there by hand", [&] { WriteBytes(Lang(), "the administrator's own"); }, "the administrator's own",
       "was changed there and is kept"},
      {"one put there by hand, a note of another file beside it",
       [&] {
         WriteBytes(Lang(), "the administrator's own");
         WriteBytes(Note(), "not a checksum");
       },
       "the administrator's own", "was changed there and is kept"},
      {"the installed one, its note lost", [&] { WriteBytes(Lang(), "shipped 2"); }, "shipped 2", nullptr},
      {"the installed one and its note",
       [&] {
         WriteBytes(Lang(), "shipped 2");
         WriteBytes(Note(), LanguageFileNote("shipped 2"));
       },
       "shipped 2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Lang());
    fs::remove(Note());
    c.before();
    const std::string note_before = fs::exists(Note()) ? ReadBytes(Note()) : "";
    WriteBytes(Shipped(), "shipped 2");
    const std::optional<std::string> said = Provide();
    EXPECT_EQ(ReadBytes(Lang()), c.lang);
    if (c.said == nullptr) {
      EXPECT_EQ(said, std::nullopt);
    } else {
      ASSERT_TRUE(said.has_value());
      EXPECT_NE(said->find(c.said), std::string::npos) << *said;
      EXPECT_NE(said->find(Lang().string()), std::string::npos) << *said;
      EXPECT_NE(said->find(Shipped().string()), std::string::npos) << *said;
    }
    // The note names the installed file whenever the data folder holds it, and is left alone otherwise.
    if (c.lang == "shipped 2") {
      EXPECT_EQ(ReadBytes(Note()), LanguageFileNote("shipped 2"));
    } else {
      EXPECT_EQ(fs::exists(Note()) ? ReadBytes(Note()) : "", note_before);
    }
    // A second start has nothing to do, and keeps saying only that a changed file stays.
    const std::optional<std::string> again = Provide();
    EXPECT_EQ(again.has_value(), c.lang != "shipped 2") << again.value_or("");
    EXPECT_EQ(ReadBytes(Lang()), c.lang);
  }
}

TEST_F(ShippedLanguageTest, WithoutAnInstalledFileOrADataFolderNothingHappens) {
  fs::remove(Shipped());
  EXPECT_EQ(Provide(), std::nullopt);
  EXPECT_FALSE(fs::exists(Lang()));
  EXPECT_FALSE(fs::exists(Note()));

  WriteBytes(Shipped(), "shipped 1");
  fs::remove_all(Root());
  EXPECT_EQ(Provide(), std::nullopt);
  EXPECT_FALSE(fs::exists(Data())) << "the data folder is the programs' to make";
}

// A new file gets the shipped mode whatever the umask; in a data folder shared with its group, the group's
// access as well and none for others.
TEST_F(ShippedLanguageTest, ModeOfThePutFile) {
  {
    const ScopedUmask umask(077);
    ASSERT_TRUE(Provide().has_value());
  }
  EXPECT_EQ(ModeOf(Lang()), 0644u);
  EXPECT_EQ(ModeOf(Note()), 0644u);

  fs::remove(Lang());
  fs::remove(Note());
  for (const fs::path& folder : {Root(), Root() / "ProgramData", Data()}) ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
  {
    const ScopedUmask umask(077);
    ASSERT_TRUE(Provide().has_value());
  }
  EXPECT_EQ(ModeOf(Lang()), 0660u);
  EXPECT_EQ(ModeOf(Note()), 0660u);
}

// In a data folder another account may write, what it planted at the file's name is neither read, written
// through nor replaced: the load that follows refuses it and says why.
TEST_F(ShippedLanguageTest, NothingPlantedInASharedDataFolderIsWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the root to another account's group";
  const std::optional<gid_t> group = GroupWithAnotherAccount();
  if (!group) GTEST_SKIP() << "no group of another account on this machine";
  // A root shared with that group, as the README's shared root is.
  for (const fs::path& folder : {Root(), Root() / "ProgramData", Data()}) {
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), *group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
  }
  const fs::path secret = folder_ / "secret";
  for (const DoorPlant& plant : kDoorPlants) {
    SCOPED_TRACE(plant.name);
    fs::remove(Lang());
    fs::remove(Note());
    WriteBytes(secret, "private");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    PlantName(Lang(), plant.what, secret);
    const bool fifo = plant.what == Planted::kFifo;
    const fs::path fifos[] = {Lang()};
    EXPECT_TRUE(EndsWithoutWaitingOnFifos([&] { EXPECT_EQ(Provide(), std::nullopt); },
                                          fifo ? std::span<const fs::path>(fifos) : std::span<const fs::path>()));
    EXPECT_EQ(ReadBytes(secret), "private");
    EXPECT_EQ(ModeOf(secret), 0600u);
    EXPECT_FALSE(fs::exists(secret.string() + ".missing"));
    EXPECT_EQ(fs::symlink_status(Lang()).type(), plant.what == Planted::kLink || plant.what == Planted::kDanglingLink
                                                     ? fs::file_type::symlink
                                                 : fifo ? fs::file_type::fifo
                                                        : fs::file_type::regular);
    EXPECT_FALSE(fs::exists(Note()));
  }
}

}  // namespace
}  // namespace kd
