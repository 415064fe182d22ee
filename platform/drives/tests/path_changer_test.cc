#include "platform/drives/path_changer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/child_process.h"
#include "testing/root_only_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 1000;  // a desktop user

// One path and what FindPathChanger must find on it.
struct Row {
  const char* what;
  const char* path;  // below the root-only folder
  uid_t self;
  const char* place;  // below the root-only folder; nullptr: nothing
  uid_t owner;
  bool owned;
};

const Row kRows[] = {
    {"root's folders all the way", "a/drive", 0, nullptr, 0, false},
    {"a folder above of a desktop user", "home/drive", 0, "home", kUser, true},
    {"the same folder is that account's own", "home/drive", kUser, nullptr, 0, false},
    {"a folder above its group may write", "shared/drive", 0, "shared", 0, false},
    {"a sticky folder above, as /tmp", "sticky/drive", 0, "sticky", 0, false},
    {"a link on the way of another account", "theirs", 0, "theirs", kUser, true},
    {"root's link into a user's folder", "mine", 0, "home", kUser, true},
    {"a relative link up and into a user's folder", "a/up", 0, "home", kUser, true},
    {"a relative link beside it", "a/rel", 0, nullptr, 0, false},
    {"links in a loop", "loop1", 0, nullptr, 0, false},
    {"a missing folder below root's", "a/missing/drive", 0, nullptr, 0, false},
    {"a missing folder below a user's", "home/missing/drive", 0, "home", kUser, true},
    {"back out of a user's folder by \"..\", which only its parent decides", "home/../a/drive", 0, nullptr, 0, false},
};

// Lays the rows' tree out in `top`, a folder whose path only root can change.
void LayOut(const fs::path& top) {
  for (const char* folder : {"a/drive", "home/drive", "shared/drive", "sticky/drive"}) {
    fs::create_directories(top / folder);
  }
  fs::permissions(top / "shared", fs::perms(0775));
  fs::permissions(top / "sticky", fs::perms(01777));
  if (::chown((top / "home").c_str(), kUser, kUser) != 0) throw fs::filesystem_error("chown", std::error_code());
  fs::create_symlink(top / "a/drive", top / "theirs");
  if (::lchown((top / "theirs").c_str(), kUser, kUser) != 0) throw fs::filesystem_error("lchown", std::error_code());
  fs::create_symlink(top / "home/drive", top / "mine");
  fs::create_symlink("../home/drive", top / "a/up");
  fs::create_symlink("drive", top / "a/rel");
  fs::create_symlink(top / "loop2", top / "loop1");
  fs::create_symlink(top / "loop1", top / "loop2");
}

bool Matches(const Row& row, const fs::path& top, const std::optional<PathChanger>& found) {
  if (row.place == nullptr) return !found.has_value();
  return found && found->place == top / row.place && found->owner == row.owner && found->owned == row.owned;
}

// As root, on a tree laid out in a folder only root can change: the first folder above or link on the way
// that another account owns or may write is found, following links as the system does, and nothing on
// paths only this account and root could change.
TEST(PathChangerTest, TheFirstFolderOrLinkAnotherAccountCouldChangeIsFound) {
  std::string why;
  const int status = RunInChildProcess([&] {
    const std::optional<fs::path> top = MountRootOnlyFolder(why);
    if (!top) return 77;
    LayOut(*top);
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
      if (!Matches(kRows[i], *top, FindPathChanger(*top / kRows[i].path, kRows[i].self))) {
        return static_cast<int>(i + 1);
      }
    }
    // A relative path is taken from the current folder.
    if (::chdir((*top / "a").c_str()) != 0) return 100;
    if (FindPathChanger("drive", 0) || !Matches(kRows[1], *top, FindPathChanger("../home/drive", 0))) return 101;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "needs a folder only root can change: run as root with mounts allowed";
  ASSERT_EQ(status, 0) << (status >= 1 && status <= static_cast<int>(std::size(kRows))
                               ? std::string("row ") + kRows[status - 1].what
                               : std::string("a relative path"));
}

TEST(PathChangerTest, TheTextNamesThePlaceAndWhy) {
  EXPECT_EQ(PathChangerText({"/home/u", 4244, true}), "/home/u belongs to uid 4244");
  EXPECT_EQ(PathChangerText({"/tmp", 0, false}), "accounts other than this one and root may write /tmp");
}

}  // namespace
}  // namespace kd
