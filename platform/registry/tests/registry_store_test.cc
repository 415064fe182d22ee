/*
 * Tests the store against real files and, at the end, the parser against plain text. Each store
 * test gets a folder of its own and starts without a registry file; many write through one
 * RegistryStore and read through another, so the answer has to come from the file. Tests that need
 * another account or a second process run it in a child, which reports through its exit status.
 * Several take another path when run as root, because permission bits do not stop root and only
 * root can become other accounts.
 */
#include "platform/registry/registry_store.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd/file_lock.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/registry/registry_tree.h"
#include "testing/child_process.h"
#include "testing/held_lock.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
constexpr RegistryRoot kMachine = RegistryRoot::kLocalMachine;
// The customary number of an unprivileged account. The kernel takes it whether or not an account
// of that number exists.
constexpr uid_t kNobody = 65534;

// A missing file gives an empty text, as the stream then yields no bytes.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives -1, which no exit status can equal, so a crash is never taken
  // for one of the numbered results.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs at the same time out of each other's folders.
    folder_ = fs::temp_directory_path() / ("kd_registry_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Only the path is set. The file stays missing until a test makes it, and several tests depend
    // on that.
    file_ = folder_ / "registry";
  }
  void TearDown() override {
    std::error_code ignored;
    // One test takes the write permission from the folder, and without it the files inside could
    // not be removed. The error codes are ignored so that cleaning up never throws.
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  fs::path folder_;
  fs::path file_;
};

TEST_F(RegistryStoreTest, AnyByteButTheSeparatorRoundTripsThroughTheFile) {
  // Each text strains one rule of the file form: "a=b" the sign between name and value, "x41" the
  // tail of an escape without its backslash, FF C3 a stray byte and a cut sequence, ED A0 80 a
  // surrogate, and the empty text a value without a name.
  const std::string awkward[] = {
      "a=b",   "[section]", "back\\slash\\", "quote\"d", "100%", "line\nend\r\n", "tab\t", "\x01\x7f",
      "Grüße", "\xff\xc3",  "\xed\xa0\x80",  "x41",      "",
  };
  {
    RegistryStore store(file_);
    for (const std::string& text : awkward) {
      // A text with a backslash would be split into several keys and an empty one names no key, so
      // those two use the key "k" and are tested as value name and data only.
      const std::string key = "Software\\" + (text.find('\\') == std::string::npos && !text.empty() ? text : "k");
      ASSERT_TRUE(store.OpenKey(kMachine, key, true)) << key;
      ASSERT_TRUE(store.WriteString(kMachine, key, text, text));
      ASSERT_TRUE(store.WriteString(kMachine, "Software", "v" + text, text));
    }
  }
  const std::string file_text = ReadFile(file_);
  EXPECT_NE(file_text.find("Grüße"), std::string::npos) << "well-formed UTF-8 stays readable";
  // The byte FF appears in the file only as the characters %ff or \xff.
  EXPECT_EQ(file_text.find('\xff'), std::string::npos) << "a stray byte is escaped";

  // This store has read nothing yet, so all it returns has passed through Serialize and Parse.
  RegistryStore fresh(file_);
  for (const std::string& text : awkward) {
    const std::string key = "Software\\" + (text.find('\\') == std::string::npos && !text.empty() ? text : "k");
    EXPECT_TRUE(fresh.KeyExists(kMachine, key)) << key;
    EXPECT_EQ(fresh.ReadString(kMachine, key, text), text);
    EXPECT_EQ(fresh.ReadString(kMachine, "Software", "v" + text), text);
  }
}

TEST_F(RegistryStoreTest, NamesMatchInAnyCaseAndKeepTheirFirstSpelling) {
  RegistryStore store(file_);
  ASSERT_TRUE(store.OpenKey(kMachine, "\\SOFTWARE\\Kaleidan\\users\\Admin", true));
  EXPECT_TRUE(store.OpenKey(kMachine, "software\\KALEIDAN\\Users\\admin", false));
  EXPECT_TRUE(store.OpenKey(kMachine, "Software\\Kaleidan\\", false)) << "a trailing backslash names the same key";
  ASSERT_TRUE(store.WriteInteger(kMachine, "software\\kaleidan", "Startup", 1));
  // Writes to the same value under another spelling: the number must change to 0 while the name
  // stays "Startup".
  ASSERT_TRUE(store.WriteInteger(kMachine, "SOFTWARE\\KALEIDAN", "STARTUP", 0));

  EXPECT_EQ(store.SubKeyNames(kMachine, "software\\kaleidan\\USERS"), std::vector<std::string>{"Admin"});
  // The key was made with a leading backslash, which must not show up as an empty name.
  EXPECT_EQ(store.SubKeyNames(kMachine, ""), std::vector<std::string>{"SOFTWARE"});
  EXPECT_EQ(store.ValueNames(kMachine, "Software\\Kaleidan"), std::vector<std::string>{"Startup"});
  EXPECT_EQ(store.ReadInteger(kMachine, "Software\\Kaleidan", "startup"), 0);
  EXPECT_FALSE(store.KeyExists(RegistryRoot::kCurrentUser, "Software")) << "the roots are separate trees";
}

TEST_F(RegistryStoreTest, ValuesKeepTheirTypeAndFullIntegerRange) {
  RegistryStore store(file_);
  ASSERT_TRUE(store.OpenKey(kMachine, "K", true));
  // The negative numbers have the top bit set and are stored as dword:ffffffff for -1 and
  // dword:80000000 for the smallest.
  const std::int32_t numbers[] = {0, 1, -1, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()};
  for (const std::int32_t n : numbers) ASSERT_TRUE(store.WriteInteger(kMachine, "K", std::to_string(n), n));
  // Text that looks like a number must still come back as text.
  ASSERT_TRUE(store.WriteString(kMachine, "K", "text", "5"));

  RegistryStore fresh(file_);
  for (const std::int32_t n : numbers) EXPECT_EQ(fresh.ReadInteger(kMachine, "K", std::to_string(n)), n);
  EXPECT_EQ(fresh.ReadInteger(kMachine, "K", "text"), std::nullopt) << "a text is not an integer";
  // The value named "1" was written as the integer 1 by the loop above.
  EXPECT_EQ(fresh.ReadString(kMachine, "K", "1"), std::nullopt) << "an integer is not a text";
  EXPECT_EQ(fresh.ReadValue(kMachine, "K", "missing"), std::nullopt);
  EXPECT_FALSE(fresh.WriteString(kMachine, "Missing", "x", "y")) << "no value without its key";
  EXPECT_FALSE(fresh.KeyExists(kMachine, "Missing"));
}

TEST_F(RegistryStoreTest, DeletingAKeyRemovesItsSubkeysAndValues) {
  RegistryStore store(file_);
  // Makes A, A\B and A\B\C in one call, so deleting A\B has a subkey to take along.
  ASSERT_TRUE(store.OpenKey(kMachine, "A\\B\\C", true));
  ASSERT_TRUE(store.WriteString(kMachine, "A\\B", "v", "x"));
  ASSERT_TRUE(store.OpenKey(kMachine, "A\\Other", true));

  // The path is given in lower case, so deleting must ignore case as reading does.
  EXPECT_TRUE(store.DeleteKey(kMachine, "a\\b"));
  EXPECT_FALSE(store.KeyExists(kMachine, "A\\B\\C"));
  EXPECT_FALSE(store.ValueExists(kMachine, "A\\B", "v"));
  EXPECT_TRUE(store.KeyExists(kMachine, "A\\Other"));
  EXPECT_FALSE(store.DeleteKey(kMachine, "A\\B")) << "already gone";
  EXPECT_FALSE(store.DeleteKey(kMachine, "")) << "a root stays";

  ASSERT_TRUE(store.WriteString(kMachine, "A", "gone", "1"));
  EXPECT_TRUE(store.DeleteValue(kMachine, "A", "GONE"));
  EXPECT_FALSE(store.DeleteValue(kMachine, "A", "gone"));
  // A new store shows that the deletion reached the file and not just the memory of `store`.
  EXPECT_FALSE(RegistryStore(file_).KeyExists(kMachine, "A\\B"));
}

TEST_F(RegistryStoreTest, SeveralValuesAreWrittenInOneChangeCreatingTheKeyOnlyWhenAsked) {
  RegistryStore store(file_);
  const std::vector<std::pair<std::string, RegistryValue>> account = {{"pwd", std::string("text")}, {"prm", 2}};
  EXPECT_FALSE(store.WriteValues(kMachine, "Soft\\users\\a", account, false));
  // The file never existed, so a refused write must not even create an empty one.
  EXPECT_FALSE(fs::exists(file_)) << "a refused write changed the file";

  ASSERT_TRUE(store.WriteValues(kMachine, "Soft\\users\\a", account, true));
  // Kept open through the changes below, so its later reads also show that it notices them.
  RegistryStore other(file_);
  EXPECT_EQ(other.ReadString(kMachine, "soft\\USERS\\A", "pwd"), "text");
  EXPECT_EQ(other.ReadInteger(kMachine, "Soft\\users\\a", "prm"), 2);

  // An existing value takes the new type; values not named stay.
  ASSERT_TRUE(store.WriteString(kMachine, "Soft\\users\\a", "other", "kept"));
  // `prm` held the integer 2 and now takes a text. The list names neither `pwd` nor `other`, so
  // the change must leave both alone.
  ASSERT_TRUE(store.WriteValues(kMachine, "Soft\\users\\a", {{"prm", std::string("3")}}, false));
  EXPECT_EQ(other.ReadString(kMachine, "Soft\\users\\a", "prm"), "3");
  EXPECT_EQ(other.ReadString(kMachine, "Soft\\users\\a", "pwd"), "text");
  EXPECT_EQ(other.ReadString(kMachine, "Soft\\users\\a", "other"), "kept");
}

TEST_F(RegistryStoreTest, FileIsPrivateAndAChangeIsSeenByTheNextCallOfAnotherStore) {
  // Both stores are built before there is a file, so each has to notice it when it appears.
  RegistryStore first(file_);
  RegistryStore second(file_);
  EXPECT_FALSE(second.KeyExists(kMachine, "K")) << "a missing file is an empty registry";
  ASSERT_TRUE(first.OpenKey(kMachine, "K", true));
  ASSERT_TRUE(first.WriteString(kMachine, "K", "v", "one"));
  EXPECT_EQ(second.ReadString(kMachine, "K", "v"), "one");
  // "two" is as long as "one", so the file keeps its size and the second store must notice the
  // change by something else.
  ASSERT_TRUE(first.WriteString(kMachine, "K", "v", "two"));
  EXPECT_EQ(second.ReadString(kMachine, "K", "v"), "two");

  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Besides the store and its lock nothing may remain, such as a temporary file from replacing the
  // store.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_TRUE(entry.path() == file_ || entry.path().filename() == "registry.lock") << "left behind: " << entry.path();
  }
}

// Uses lstat, so a symbolic link is not followed; 0 stands for a name that cannot be looked up.
mode_t ModeOf(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// In a folder that the accounts of a group share (02770, setgid), the store and its lock are the group's
// too whatever the umask, so the next account of the group reads and changes what the first one made.
TEST_F(RegistryStoreTest, InAFolderSharedWithAGroupEachAccountOfItChangesTheStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become the group's accounts";
  constexpr gid_t kGroup = 4300;
  // The first account comes back for the third turn, so it must also read and change a file that
  // the other one replaced last.
  constexpr uid_t kAccounts[] = {4301, 4302, 4301};
  ASSERT_EQ(::chown(folder_.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 02770), 0);
  int turn = 0;
  for (const uid_t account : kAccounts) {
    SCOPED_TRACE("account " + std::to_string(account) + ", turn " + std::to_string(turn));
    // Giving up root cannot be undone in a process, so each account acts in a child of its own.
    const int status = RunInChildProcess([&] {
      const gid_t groups[] = {kGroup};
      ::umask(077);
      // The groups are set while the process is still root; after setuid it would no longer have
      // the right to change them.
      if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(account) != 0) return 1;
      try {
        RegistryStore store(file_);
        // The first turn has no earlier number to find. Later ones must read what the account
        // before wrote: turn 2 expects 1.
        if (turn > 0 && store.ReadInteger(kMachine, "K", "turn") != turn - 1) return 2;
        if (!store.OpenKey(kMachine, "K", true) || !store.WriteInteger(kMachine, "K", "turn", turn)) return 3;
        return 0;
      } catch (const std::system_error&) {
        return 4;
      }
    });
    ASSERT_EQ(status, 0) << "1: cannot become the account, 2: the last turn's value is not read, 3: no change, "
                            "4: the store or its lock cannot be opened";
    EXPECT_EQ(ModeOf(file_), 0660u);
    EXPECT_EQ(ModeOf(folder_ / "registry.lock"), 0660u);
    ++turn;
  }
  RegistryStore store(file_);
  // The turns are numbered 0, 1 and 2, so the last write left 2.
  EXPECT_EQ(store.ReadInteger(kMachine, "K", "turn"), 2);
}

// Starts with a backslash so that it can directly follow a root name: Nested(2, "a") is "\a\a".
std::string Nested(std::size_t levels, std::string_view name) {
  std::string path;
  for (std::size_t i = 0; i < levels; ++i) path.append("\\").append(name);
  return path;
}

// Each case holds a text and the line the error must name. Where a comment or a header comes first
// the broken line is the second, so the count has to include lines that are fine.
TEST_F(RegistryStoreTest, AFileNotInTheRegistryFormIsReportedAndNeverOverwritten) {
  const struct {
    const char* what;
    std::string text;
    int line;
  } cases[] = {
      {"a value that is no dword", "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:12\n", 2},
      {"keys deeper than Windows allows", "; c\n[HKEY_LOCAL_MACHINE" + Nested(513, "a") + "]\n", 2},
      {"300,000 levels", "[HKEY_LOCAL_MACHINE" + Nested(300000, "a") + "]\n", 1},
      {"a key name of 256 characters", "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n", 1},
      {"a backslash escaped inside a key name", "[HKEY_LOCAL_MACHINE\\a%5cb]\n\"v\"=\"x\"\n", 1},
      {"an escaped backslash alone", "[HKEY_LOCAL_MACHINE\\%5C]\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(file_, std::ios::binary | std::ios::trunc) << c.text; }
    RegistryStore store(file_);
    try {
      // The answer does not matter, as the call must throw while it loads the file.
      store.KeyExists(kMachine, "K");
      ADD_FAILURE() << "a broken file was read";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::bad_message);
      EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line)), std::string::npos) << e.what();
    }
    // A change starts from the file's content. Were an unreadable file taken for an empty one,
    // this write would replace it and lose everything in it.
    EXPECT_THROW(store.WriteString(kMachine, "K", "v", "x"), std::system_error);
    // The file exists, broken or not, so presetting a new one must fail as well.
    EXPECT_THROW(store.CreateIfMissing([](RegistryTree&) {}), std::system_error);
    // Compares inside EXPECT_TRUE, so a failure does not print the case of some 600,000 bytes.
    EXPECT_TRUE(ReadFile(file_) == c.text) << "the file was overwritten";
  }
}

// The limits themselves are kept: the deepest tree of the longest names saves and reads back, in time and
// memory linear in the file, and one more level or character is refused without making anything.
TEST_F(RegistryStoreTest, KeysAtTheLimitsRoundTripAndBeyondThemAreRefused) {
  RegistryStore store(file_);
  // The path is 512 times 256 bytes, or 131,072. Each key on the way has its own line with its
  // full path, so the file comes to 256 * (1 + 2 + ... + 512), about 33.6 million bytes, still
  // below kLargestFile.
  const std::string deepest = Nested(RegistryTree::kMaxDepth, std::string(RegistryTree::kMaxKeyNameLength, 'n'));
  ASSERT_TRUE(store.OpenKey(kMachine, deepest, true));
  ASSERT_TRUE(store.WriteString(kMachine, deepest, "v", "deep"));
  EXPECT_FALSE(store.OpenKey(kMachine, deepest + "\\one", true)) << "one level more";
  // K alone would be allowed and only the name after it is one character too long, so the next
  // check can tell whether K was made before the refusal.
  EXPECT_FALSE(store.OpenKey(kMachine, "K\\" + std::string(RegistryTree::kMaxKeyNameLength + 1, 'n'), true));
  EXPECT_FALSE(store.KeyExists(kMachine, "K")) << "nothing on the way was made";
  const std::string before = ReadFile(file_);
  // The same two refusals through WriteValues, which makes keys and values in one change.
  EXPECT_FALSE(store.WriteValues(kMachine, "K\\" + std::string(RegistryTree::kMaxKeyNameLength + 1, 'n'),
                                 {{"v", std::string("x")}}, true));
  EXPECT_FALSE(store.WriteValues(kMachine, deepest + "\\one", {{"v", std::string("x")}}, true));
  EXPECT_EQ(ReadFile(file_), before) << "a refused write changed the file";
  EXPECT_FALSE(store.KeyExists(kMachine, "K"));
  // 255 characters of two bytes each still fit: the limit counts characters.
  std::string wide;
  // C3 A4 is one character of two bytes, so the name has 510 bytes but only 255 characters.
  for (std::size_t i = 0; i < RegistryTree::kMaxKeyNameLength; ++i) wide += "\xc3\xa4";
  EXPECT_TRUE(store.OpenKey(kMachine, wide, true));

  RegistryStore fresh(file_);
  EXPECT_EQ(fresh.ReadString(kMachine, deepest, "v"), "deep");
  EXPECT_TRUE(fresh.KeyExists(kMachine, wide));
}

// A fill that fails part way leaves neither a file nor its half-made keys in the store's memory.
TEST_F(RegistryStoreTest, AFailedCreateIfMissingLeavesNothingBehind) {
  RegistryStore store(file_);
  EXPECT_THROW(store.CreateIfMissing([](RegistryTree& tree) {
    tree.CreateKey(kMachine, "Software\\Kaleidan");
    tree.WriteValue(kMachine, "Software\\Kaleidan", "Half", std::string("made"));
    throw std::runtime_error("fill failed");
  }),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(file_));
  // Asks the same store again, so keys left in its memory would show here even though there is no
  // file.
  EXPECT_FALSE(store.KeyExists(kMachine, "Software\\Kaleidan"));
  EXPECT_EQ(store.ReadString(kMachine, "Software\\Kaleidan", "Half"), std::nullopt);
  // True means the store still regards the file as missing, so the failed attempt does not stand
  // in the way of a good one.
  EXPECT_TRUE(store.CreateIfMissing([](RegistryTree& tree) { tree.CreateKey(kMachine, "Whole"); }));
  EXPECT_TRUE(store.KeyExists(kMachine, "Whole"));
  EXPECT_FALSE(store.KeyExists(kMachine, "Software"));
}

TEST_F(RegistryStoreTest, AStoreBelowARegularFileReportsTheFailure) {
  // The stream is a temporary, so the file is written and closed by the end of this statement.
  std::ofstream(folder_ / "plain") << "x";
  // The path needs "plain" to be a folder, so neither the file nor its lock can be reached.
  RegistryStore store(folder_ / "plain" / "registry");
  EXPECT_THROW(store.OpenKey(kMachine, "K", true), std::system_error);
}

// Every program reads the store at its start: a FIFO in its place, even one a writer holds open without
// writing, is refused at once instead of holding the start.
TEST_F(RegistryStoreTest, AFifoInTheStoresPlaceIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  // Opened for reading and writing, a FIFO on Linux needs no partner, and this descriptor then
  // counts as the writer that never writes.
  const int held = ::open(file_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // Runs in a child so that a store stuck on the FIFO fails the test after 60 seconds rather than
  // hanging it.
  const pid_t child = StartChildProcess([this] {
    RegistryStore store(file_);
    try {
      store.KeyExists(kMachine, "Software");
    } catch (const std::system_error& e) {
      // The child exits with 0 for the expected refusal, 2 for another error and 1 when the FIFO
      // was taken for a store.
      return e.code().value() == EINVAL ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(WaitForChildProcess(child, std::chrono::seconds(60)), 0);
  ::close(held);
}

// The store and its lock lie in the system root, their own anchor. In a root its group may write (02770) a
// name planted at either (a link, a dangling link, a hard link, a FIFO) is refused with the line that names
// it; in a root of this account's alone a link or a second link is the user's own and taken, a FIFO refused.
// The private store that the planted names lead to keeps its bytes and mode either way.
TEST_F(RegistryStoreTest, PlantedNamesAreRefusedWhereTheRootsGroupMayWriteAndALinkIsFollowedInARootOfOne) {
  const fs::path outside = folder_ / "outside";
  const fs::path root = folder_ / "root";
  const fs::path secret = outside / "registry";
  const fs::path dangling_target = outside / "registry.missing";
  // Goes through each kind of planted name twice per kind of root, once in place of the store and
  // once in place of its lock.
  for (const bool shared : {true, false}) {
    for (const DoorPlant& plant : kDoorPlants) {
      for (const bool at_lock : {false, true}) {
        SCOPED_TRACE(std::string(shared ? "shared root, " : "own root, ") + plant.name +
                     (at_lock ? " at the lock" : " at the store"));
        // Starts each round from empty folders, as the last one left its planted name behind.
        fs::remove_all(root);
        fs::remove_all(outside);
        fs::create_directories(outside);
        RegistryStore(secret).WriteValues(kMachine, "Secret", {{"v", std::string("root-only")}}, true);
        fs::remove(outside / "registry.lock");
        // Kept to compare with at the end of the round, after both a read and a write were tried.
        const std::string secret_text = ReadFile(secret);
        fs::create_directory(root);
        // Set with chmod because the mode from create_directory depends on the umask.
        ASSERT_EQ(::chmod(root.c_str(), shared ? 02770 : 0700), 0);
        const fs::path file = root / "registry";
        // With the lock as the target, the store itself must be sound, so a refusal can only come
        // from the planted name.
        if (at_lock) RegistryStore(file).WriteValues(kMachine, "Own", {{"v", std::string("own")}}, true);
        const fs::path planted = at_lock ? root / "registry.lock" : file;
        // Removes the real lock made just above; with the store as the target there is nothing to
        // remove yet.
        fs::remove(planted);
        PlantName(planted, plant.what, secret);

        RegistryStore store(file);
        const bool refused = DoorRefuses(plant.what, !shared);
        if (refused) {
          try {
            store.ReadString(kMachine, "Secret", "v");
            ADD_FAILURE() << "read through a planted name";
          } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), plant.refusal);
            // The message must name the planted path itself, the store or the lock, so the user
            // knows which one to look at.
            EXPECT_NE(std::string(e.what()).find(FileRefusalText(planted, plant.refusal)), std::string::npos)
                << e.what();
          }
          EXPECT_THROW(store.WriteString(kMachine, "Own", "v", "changed"), std::system_error);
          // Creating a file through a dangling link would make its target, so the missing target
          // shows that the refused write did not follow the link.
          EXPECT_FALSE(fs::exists(dangling_target));
        } else if (at_lock) {
          EXPECT_EQ(store.ReadString(kMachine, "Own", "v"), "own") << "locked through the user's own link";
        } else {
          // A name that leads to the private store reads its value. Any other name taken here
          // leads to no content, so the store reads as an empty registry.
          EXPECT_EQ(store.ReadString(kMachine, "Secret", "v"),
                    LeadsToTheTarget(plant.what) ? std::optional<std::string>("root-only") : std::nullopt);
        }
        // Checked in every round, so neither a refused nor a followed name may change the private
        // store.
        EXPECT_EQ(ReadFile(secret), secret_text);
        EXPECT_EQ(ModeOf(secret), 0600u);
      }
    }
  }
}

TEST_F(RegistryStoreTest, AFailedWriteIsReportedAndLeavesTheOldFileWhole) {
  {
    RegistryStore store(file_);
    ASSERT_TRUE(store.OpenKey(kMachine, "K", true));
    ASSERT_TRUE(store.WriteString(kMachine, "K", "v", "old"));
  }
  const std::string before = ReadFile(file_);
  // Permission bits stop nobody as root, so the writer is a child that drops to an unprivileged user.
  const bool root = ::geteuid() == 0;
  if (root) {
    // The child owns all three after dropping root, so the folder's missing write bit is all that
    // stands in its way.
    for (const fs::path& p : {folder_, file_, fs::path(file_.string() + ".lock")}) {
      ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
    }
  }
  // Leaves the owner reading and entering the folder but not adding or renaming names there, which
  // replacing the file needs.
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves only through _exit, so it never returns into the test framework and never
  // runs the fixture's clean-up on the parent's folder.
  if (pid == 0) {
    // The group goes first, because without root the process could no longer change it.
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    RegistryStore store(file_);
    // Reading still works in a folder that cannot be written, since the file and its lock are
    // already there.
    if (store.ReadString(kMachine, "K", "v") != "old") ::_exit(4);
    try {
      store.WriteString(kMachine, "K", "v", "new");
    } catch (const std::system_error& e) {
      ::_exit(e.code() == std::errc::permission_denied ? 0 : 5);
    }
    ::_exit(6);
  }
  EXPECT_EQ(WaitExit(pid), 0) << "3: no drop, 4: unreadable, 5: other error, 6: the write succeeded";
  // Read by the parent once the child has ended, so this is what the failed write really left.
  EXPECT_EQ(ReadFile(file_), before);
}

TEST_F(RegistryStoreTest, TwoProcessesAddingValuesAtOnceLoseNone) {
  constexpr int kEach = 100;
  // WriteInteger makes no keys, so the shared one must exist before the two processes start.
  RegistryStore(file_).OpenKey(kMachine, "Shared", true);
  // Holds the child back until the parent is ready to write too, so the two series of changes
  // overlap.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Gives the processes different value names, "child0" and "parent0" and so on, so no write may
  // replace another.
  const char* const who = pid == 0 ? "child" : "parent";
  if (pid == 0) {
    ::close(ready[1]);
    char go = 0;
    // Waits for the parent's byte. If the parent ends without sending it the read returns 0, and
    // the child gives up instead of waiting on.
    if (::read(ready[0], &go, 1) != 1) ::_exit(2);
  } else {
    ::close(ready[0]);
    ASSERT_EQ(::write(ready[1], "g", 1), 1);
    ::close(ready[1]);
  }
  {
    // Each process opens a store of its own after the fork.
    RegistryStore store(file_);
    for (int i = 0; i < kEach; ++i) {
      // Each write replaces the whole file. If loading and saving were not under one exclusive
      // lock, one process would save a tree without the other's newest value and so erase it.
      const bool written = store.WriteInteger(kMachine, "Shared", std::string(who) + std::to_string(i), i);
      if (pid == 0 && !written) ::_exit(1);
    }
  }
  if (pid == 0) ::_exit(0);
  ASSERT_EQ(WaitExit(pid), 0);

  RegistryStore store(file_);
  // 100 values from each process make 200; a lost one would lower this count.
  EXPECT_EQ(store.ValueNames(kMachine, "Shared").size(), 2u * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(store.ReadInteger(kMachine, "Shared", "child" + std::to_string(i)), i);
    EXPECT_EQ(store.ReadInteger(kMachine, "Shared", "parent" + std::to_string(i)), i);
  }
}

// Any account of a shared root may lock the store's lock file: a lock kept past the wait ends the call with a
// line that names the file and the holder, for a read and a change alike, and the file is as it was.
TEST_F(RegistryStoreTest, ALockHeldByAnotherAccountEndsEachCallAtItsDeadlineNamingTheHolder) {
  {
    RegistryStore store(file_);
    ASSERT_TRUE(store.OpenKey(kMachine, "K", true));
  }
  const std::string before = ReadFile(file_);
  // Only root can let the lock be held by another account; otherwise this account's own holder
  // process has to do.
  std::optional<HeldLock::Account> account;
  if (::geteuid() == 0) {
    account = HeldLock::Account{4301, 4300};
    // Lets the other account enter the folder, and the next line lets it open the lock file for
    // reading.
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder_ / "registry.lock").c_str(), 0644), 0);
  }
  const HeldLock held(folder_ / "registry.lock", HeldLock::Kind::kFlockExclusive, 0, account);
  ASSERT_EQ(held.Failure(), "");
  RegistryStore store(file_);
  constexpr auto kWait = std::chrono::milliseconds(300);
  // Short enough for a test, yet long enough that the time measured below shows whether the call
  // really waited.
  store.SetLockWaitForTesting(kWait);
  // The full expected message. The program's path is made canonical because /bin is itself a link
  // on many systems.
  const std::string line = "registry store: " + (folder_ / "registry.lock").string() +
                           " has been locked for 300 ms by pid " + std::to_string(held.Pid()) + " (" +
                           OwnerText(account ? account->uid : ::geteuid()) + ", " +
                           fs::canonical("/bin/sleep").string() + ")";
  // A read asks for the shared lock and a change for the exclusive one; the holder's exclusive
  // lock must stop both.
  const std::function<void()> calls[] = {[&] { store.KeyExists(kMachine, "K"); },
                                         [&] { store.WriteString(kMachine, "K", "v", "changed"); }};
  for (const auto& call : calls) {
    const auto start = std::chrono::steady_clock::now();
    try {
      call();
      ADD_FAILURE() << "a call went past the held lock";
    } catch (const LockWaitExpired& e) {
      EXPECT_EQ(std::string(e.what()), line);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    // The call may not give up early. The upper bound is wide so that a slow machine does not fail
    // the test, yet it still catches a wait without end.
    EXPECT_GE(waited, kWait);
    EXPECT_LT(waited, kWait + std::chrono::seconds(20));
  }
  EXPECT_EQ(ReadFile(file_), before);
}

// A read without waiting gets through another program's shared lock, stops at its exclusive one (naming the
// holder when asked) and at another caller of this process waiting for that lock, and reads the file as it is
// once the lock is let go: never longer than one look at the lock, whatever the store's wait.
TEST_F(RegistryStoreTest, AReadWithoutWaitingStopsOnlyAtAnExclusiveHolderAndSaysWho) {
  using State = RegistryStore::UnwaitedRead::State;
  RegistryStore store(file_);
  ASSERT_TRUE(store.WriteValues(kMachine, "K", {{"text", std::string("v")}, {"number", 7}}, true));
  // An unwaited read that kept to this wait would stall for a minute, so its quick return cannot
  // be the store's own deadline at work.
  store.SetLockWaitForTesting(std::chrono::seconds(60));
  const fs::path lock_file = folder_ / "registry.lock";
  EXPECT_EQ(store.LockFile(), lock_file);
  const auto read = [&](bool name_holder) { return store.ReadStringUnwaited(kMachine, "K", "text", name_holder); };
  {
    const RegistryStore::UnwaitedRead free = read(true);
    EXPECT_EQ(free.state, State::kRead);
    EXPECT_EQ(free.text, "v");
    EXPECT_EQ(free.holder, "");
    // An integer and a missing value both count as read, with no text.
    EXPECT_EQ(store.ReadStringUnwaited(kMachine, "K", "number", false).text, std::nullopt);
    EXPECT_EQ(store.ReadStringUnwaited(kMachine, "K", "missing", false).text, std::nullopt);
  }
  {
    // Shared locks stand beside each other, so this holder must not turn the read away.
    const HeldLock shared(lock_file, HeldLock::Kind::kFlockShared);
    ASSERT_EQ(shared.Failure(), "");
    EXPECT_EQ(read(false).text, "v");
  }
  {
    HeldLock exclusive(lock_file, HeldLock::Kind::kFlockExclusive);
    ASSERT_EQ(exclusive.Failure(), "");
    RegistryStore other(file_);
    other.SetLockWaitForTesting(std::chrono::seconds(60));
    // This store has never loaded the file, so it has no older content to answer from.
    EXPECT_EQ(other.ReadStringUnwaited(kMachine, "K", "text", false).state, State::kLocked) << "not read";
    const RegistryStore::UnwaitedRead held = read(true);
    EXPECT_EQ(held.state, State::kLocked);
    EXPECT_EQ(held.text, std::nullopt);
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the holder's id.
    EXPECT_EQ(held.holder.rfind("pid " + std::to_string(exclusive.Pid()) + " (", 0), 0u) << held.holder;
    EXPECT_EQ(read(false).holder, "");
    // Another thread of this process waits for the lock meanwhile, with the store to itself.
    std::thread waiting([&] { EXPECT_TRUE(other.KeyExists(kMachine, "K")); });
    // The thread may not have entered the store yet, and until then the read still says kLocked.
    // The loop asks again until it sees kBusy, for 20 seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    State state = State::kLocked;
    while (state != State::kBusy && std::chrono::steady_clock::now() < deadline) {
      state = other.ReadStringUnwaited(kMachine, "K", "text", false).state;
    }
    EXPECT_EQ(state, State::kBusy);
    RegistryStore changer(file_);
    // The lock must go before the join, since the thread is waiting for it and would otherwise run
    // into its own 60-second limit.
    exclusive.Release();
    waiting.join();
    ASSERT_TRUE(changer.WriteString(kMachine, "K", "text", "changed"));
  }
  // The first store read "v" earlier, so it must notice that `changer` has replaced the file
  // since.
  EXPECT_EQ(read(false).text, "changed");
}

// A store larger than any registry is refused whole without being read, whoever wrote it: a sparse file of
// 4 GiB ends the call at once.
TEST_F(RegistryStoreTest, AStoreLargerThanTheBoundIsRefusedUnread) {
  // One byte past the bound, 67,108,865, shows that the limit is exact; 4 GiB shows that the cost
  // does not grow with the size.
  for (const std::uintmax_t size : {std::uintmax_t{RegistryStore::kLargestFile} + 1, std::uintmax_t{4} << 30}) {
    SCOPED_TRACE(size);
    WriteBytes(file_, "");
    // Lengthens the file without writing data, so even the large case takes almost no room on
    // disk.
    fs::resize_file(file_, size);
    RegistryStore store(file_);
    const auto start = std::chrono::steady_clock::now();
    try {
      store.KeyExists(kMachine, "Software");
      ADD_FAILURE() << "read";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EFBIG);
      EXPECT_EQ(std::string(e.what()), "registry store: " + file_.string() + " is larger than 64 MiB: File too large");
    }
    // Reading 4 GiB would most likely take longer than this, so the time limit backs the claim
    // that nothing is read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(fs::file_size(file_), size) << "never rewritten";
  }
}

TEST(RegistryTreeTest, HandWrittenTextIsReadAndBadLinesAreNamed) {
  // Written as a person might type it: the root in lower case, %25 for a percent sign, and \x41
  // for a letter that needs no escape.
  const std::string text =
      "; comment\n"
      "[hkey_current_user\\Software\\A%25B]\n"
      "\"n\"=\"x\\x41\\ty\"\n"
      "\"d\"=dword:ffffffff\n";
  const std::optional<RegistryTree> tree = RegistryTree::Parse(text);
  ASSERT_TRUE(tree.has_value());
  // The header "A%25B" names the key A%B, and "x\x41\ty" is x, A, a tab and y. Both lookups use
  // another case than the text.
  EXPECT_EQ(tree->ReadValue(RegistryRoot::kCurrentUser, "Software\\a%b", "N"), RegistryValue(std::string("xA\ty")));
  EXPECT_EQ(tree->ReadValue(RegistryRoot::kCurrentUser, "Software\\A%B", "d"), RegistryValue(std::int32_t{-1}));

  const struct {
    const char* text;
    std::size_t line;
  } bad[] = {
      {"\"v\"=\"x\"\n", 1},                            // a value before any key
      {"[HKEY_NOWHERE\\K]\n", 1},                      // an unknown root
      {"[HKEY_CLASSES_ROOT\\K]\n\"v\"=\"x\n", 2},      // an open quote
      {"[HKEY_CLASSES_ROOT\\K]\n\"v\"=\"\\q\"\n", 2},  // an unknown escape
      {"[HKEY_CLASSES_ROOT\\K%4]\n", 1},               // a cut escape
      {"[HKEY_CLASSES_ROOT\\K]\n\n\"v\"=5\n", 3},      // a number without its type
  };
  for (const auto& c : bad) {
    // Starts at 0, which is no line number, so a failure that does not set it is noticed.
    std::size_t line = 0;
    EXPECT_FALSE(RegistryTree::Parse(c.text, &line).has_value()) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
  }
}

}  // namespace
}  // namespace kd
