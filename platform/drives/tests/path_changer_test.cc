#include "platform/drives/path_changer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fd/make_folders.h"
#include "testing/account_groups.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 1000;     // a desktop user
constexpr uid_t kAccount = 4300;  // an account of its own that runs the programs

using Kind = OtherWriter::Kind;

// One path, the account that walks it, and what the walk must find: the first changer (none: nullptr) and
// how it ends (0: the folder opened).
struct Row {
  const char* what;
  const char* path;  // below the test's folder
  uid_t self;
  const char* place;  // below the test's folder; nullptr: nothing
  Kind kind;
  unsigned id;
  int error;
};

// The test's folder is root's (0700, in the sticky /tmp), so only what is laid out below it decides.
const Row kRows[] = {
    {"root's folders all the way", "a/drive", 0, nullptr, Kind::kOwner, 0, 0},
    {"a folder above of a desktop user", "home/drive", 0, "home", Kind::kOwner, kUser, 0},
    {"the same folder is that account's own", "home/drive", kUser, nullptr, Kind::kOwner, 0, 0},
    {"root's group may write a folder above: not for root", "rootgroup/drive", 0, nullptr, Kind::kOwner, 0, 0},
    {"root's group may write a folder above: for an account", "rootgroup/drive", kAccount, "rootgroup", Kind::kGroup, 0,
     0},
    {"a group no database knows may write a folder above", "nogroup/drive", 0, "nogroup", Kind::kGroup, 0, 0},
    {"a sticky folder above, as /tmp, holding root's folder", "sticky/drive", 0, nullptr, Kind::kOwner, 0, 0},
    {"the same for an account", "sticky/drive", kAccount, nullptr, Kind::kOwner, 0, 0},
    {"a sticky folder above holding a desktop user's folder", "sticky/users/drive", 0, "sticky/users", Kind::kOwner,
     kUser, 0},
    {"the same for that user", "sticky/users/drive", kUser, nullptr, Kind::kOwner, 0, 0},
    {"root's link in a sticky folder", "sticky/rootlink", 0, nullptr, Kind::kOwner, 0, 0},
    {"a desktop user's link in a sticky folder", "sticky/userlink", 0, "sticky/userlink", Kind::kOwner, kUser, ELOOP},
    {"a link on the way of another account", "theirs", 0, "theirs", Kind::kOwner, kUser, ELOOP},
    {"root's link into a user's folder, followed above it", "mine", 0, "home", Kind::kOwner, kUser, 0},
    {"a relative link up and into a user's folder", "a/up", 0, "home", Kind::kOwner, kUser, 0},
    {"root's link inside a user's folder", "home/link", 0, "home", Kind::kOwner, kUser, ELOOP},
    {"a relative link beside it", "a/rel", 0, nullptr, Kind::kOwner, 0, 0},
    {"links in a loop", "loop1", 0, nullptr, Kind::kOwner, 0, ELOOP},
    {"a missing folder below root's", "a/missing/drive", 0, nullptr, Kind::kOwner, 0, ENOENT},
    {"a missing folder below a user's", "home/missing/drive", 0, "home", Kind::kOwner, kUser, ENOENT},
    {"back out of a user's folder by \"..\", which only its parent decides", "home/../a/drive", 0, nullptr,
     Kind::kOwner, 0, 0},
};

void Give(const fs::path& path, uid_t owner, gid_t group, mode_t mode) {
  if (::lchown(path.c_str(), owner, group) != 0 || (mode != 0 && ::chmod(path.c_str(), mode) != 0)) {
    throw fs::filesystem_error("give", path, std::error_code(errno, std::generic_category()));
  }
}

// Lays the rows' tree out in `top`; `nogroup` gets the group number no database knows.
void LayOut(const fs::path& top, gid_t nogroup) {
  for (const char* folder :
       {"a/drive", "home/drive", "rootgroup/drive", "nogroup/drive", "sticky/drive", "sticky/users/drive"}) {
    fs::create_directories(top / folder);
  }
  Give(top / "rootgroup", 0, 0, 0775);
  Give(top / "nogroup", 0, nogroup, 02770);
  Give(top / "sticky", 0, 0, 01777);
  Give(top / "home", kUser, kUser, 0755);
  Give(top / "sticky/users", kUser, kUser, 0755);
  fs::create_symlink(top / "a/drive", top / "theirs");
  Give(top / "theirs", kUser, kUser, 0);
  fs::create_symlink(top / "a/drive", top / "sticky/rootlink");
  fs::create_symlink(top / "a/drive", top / "sticky/userlink");
  Give(top / "sticky/userlink", kUser, kUser, 0);
  fs::create_symlink(top / "home/drive", top / "mine");
  fs::create_symlink(top / "a/drive", top / "home/link");
  fs::create_symlink("../home/drive", top / "a/up");
  fs::create_symlink("drive", top / "a/rel");
  fs::create_symlink(top / "loop2", top / "loop1");
  fs::create_symlink(top / "loop1", top / "loop2");
}

std::string Describe(const fs::path& top, const FolderWalk& walk) {
  std::string text = walk.changer ? PathChangerText(*walk.changer) : "no changer";
  text += ", error " + std::to_string(walk.error) + " at " + walk.stop.lexically_relative(top).string();
  return text;
}

bool Matches(const Row& row, const fs::path& top, const FolderWalk& walk) {
  if (walk.error != row.error || (walk.folder.get() >= 0) != (row.error == 0)) return false;
  if (row.place == nullptr) return !walk.changer.has_value();
  return walk.changer && walk.changer->place == top / row.place && walk.changer->who.kind == row.kind &&
         (row.kind == Kind::kGroup ? walk.changer->who.id != 0 || row.id == 0 : walk.changer->who.id == row.id);
}

// As root, on a tree laid out in a folder only root can change: the first folder above, name in a sticky
// folder or link on the way that another account owns or may write is found, following links as the system
// does only up to it; a link at or below it ends the walk, and a folder reached opens as the path's own.
TEST(PathChangerTest, TheWalkFindsTheFirstChangerAndFollowsNoLinkBelowIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other accounts";
  const TempFolder temp;
  if (const std::optional<PathChanger> above = FindPathChanger(temp.path(), 0)) {
    GTEST_SKIP() << "the temporary folder's own path may be changed: " << PathChangerText(*above);
  }
  const fs::path top = fs::canonical(temp.path());
  LayOut(top, GroupOfNoAccount());
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const FolderWalk walk = WalkToFolder(top / row.path, row.self);
    EXPECT_TRUE(Matches(row, top, walk)) << Describe(top, walk);
    EXPECT_EQ(FindPathChanger(top / row.path, row.self).has_value(), row.place != nullptr);
  }
  // The folder opened is the one the path names, the links above the changer followed.
  struct stat walked {};
  struct stat named {};
  const FolderWalk mine = WalkToFolder(top / "mine", 0);
  ASSERT_EQ(::fstat(mine.folder.get(), &walked), 0);
  ASSERT_EQ(::stat((top / "home/drive").c_str(), &named), 0);
  EXPECT_EQ(walked.st_ino, named.st_ino);
  // A relative path is taken from the current folder.
  EXPECT_EQ(RunInChildProcess([&] {
              if (::chdir((top / "a").c_str()) != 0) return 1;
              if (FindPathChanger("drive", 0)) return 2;
              const std::optional<PathChanger> up = FindPathChanger("../home/drive", 0);
              return up && up->place == top / "home" ? 0 : 3;
            }),
            0);
}

// As root, one line refuses what another account may write or change: it names the folder, the place and
// the account, and says whom to run as; a folder of root's own, one not there yet in root's folders, and
// any caller but root pass.
TEST(PathChangerTest, RootRefusesAFolderAnotherAccountMayWriteOrMove) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other accounts";
  const TempFolder temp;
  if (FindPathChanger(temp.path(), 0)) GTEST_SKIP() << "the temporary folder's own path may be changed";
  const fs::path top = fs::canonical(temp.path());
  const gid_t group = GroupOfNoAccount();
  for (const char* folder : {"own", "shared", "theirs", "home/inside", "sticky/kept"}) {
    fs::create_directories(top / folder);
  }
  Give(top / "shared", 0, group, 02770);
  Give(top / "theirs", kUser, kUser, 0755);
  Give(top / "home", kUser, kUser, 0755);
  Give(top / "sticky", 0, 0, 01777);
  const std::string user = OwnerText(kUser);
  const std::string run_as = "; run them as the account of their own that the README sets up (\"Running the client\")";
  const struct {
    const char* folder;
    std::optional<std::string> line;
  } cases[] = {
      {"own", std::nullopt},
      {"sticky/kept", std::nullopt},
      {"own/not-yet", std::nullopt},
      {"shared", "as root the programs refuse the system root " + (top / "shared").string() + ": the group " +
                     GroupText(group) + " may write " + (top / "shared").string() + run_as},
      {"theirs", "as root the programs refuse the system root " + (top / "theirs").string() + ": " +
                     (top / "theirs").string() + " belongs to " + user + run_as + ", or as " + user + ", its owner"},
      {"home/inside", "as root the programs refuse the system root " + (top / "home/inside").string() + ": " +
                          (top / "home").string() + " belongs to " + user + run_as},
      {"home/not-yet", "as root the programs refuse the system root " + (top / "home/not-yet").string() + ": " +
                           (top / "home").string() + " belongs to " + user + run_as},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::optional<std::string> line = RootRefusal(top / c.folder, "the system root", 0);
    ASSERT_EQ(line.has_value(), c.line.has_value()) << line.value_or("nothing");
    if (line) {
      EXPECT_EQ(*line, *c.line);
    }
    EXPECT_FALSE(RootRefusal(top / c.folder, "the system root", kAccount).has_value());
  }
}

}  // namespace
}  // namespace kd
