/*
 * Checks the functions that write and read the archive's folder texts and those that delete its
 * folders. The text tests compare plain results: a minute's folder text, the path it stands for on
 * a drive, the drive letters in a text and the names of set-aside folders. The deletion tests
 * build a tree under the fixture's root, measure its blocks while it still exists, then compare
 * them with what the removal adds to the caller's byte count. Where a test needs a lower
 * descriptor limit, another user or a private mount, the removal runs in a child process that
 * answers by its exit status, so the test process keeps its own state.
 */
#include "settings/archive_index/archive_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fd/unique_fd.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/tests/archive_test_root.h"
#include "testing/child_process.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveTestRoot;
using testing::WriteFile;

// The base may end with a separator or not: a backslash is added only where none stands, and a
// closing forward slash counts as one and is kept, giving "D:\base/12\". The camera's number is
// written without padding; month, day, hour and minute take two digits, so March is 03.
TEST(ArchivePathsTest, FolderTextOfAMinute) {
  const tm time = MakeTm(2008, 3, 4, 5, 6, 0);
  EXPECT_EQ(ArchiveFolderPath('D', "base", 12, time), "D:\\base\\12\\2008\\03\\04\\05\\06\\");
  EXPECT_EQ(ArchiveFolderPath('D', "base\\", 12, time), "D:\\base\\12\\2008\\03\\04\\05\\06\\");
  EXPECT_EQ(ArchiveFolderPath('D', "base/", 12, time), "D:\\base/12\\2008\\03\\04\\05\\06\\");
  EXPECT_EQ(ArchiveFolderPath('D', ArchiveTestRoot::kBase, 2, MakeTm(2007, 12, 5, 9, 7, 0)),
            "D:\\Video Storage\\3D91B6E27F044C5A8E3B19A6D0F47C25\\camera\\2\\2007\\12\\05\\09\\07\\");
}

TEST(ArchivePathsTest, FolderTextNamesTheDrivesFolders) {
  ArchiveTestRoot root;
  const tm time = MakeTm(2008, 1, 1, 0, 0, 0);
  const std::string text = ArchiveFolderPath('D', ArchiveTestRoot::kBase, 12, time);
  // Text and path must agree on the same minute: the drive letter becomes the drive's folder, each
  // name one level, and the closing backslash adds no level.
  EXPECT_EQ(ResolveDrivePath(root.Drives(), text), root.ArchiveRoot() / "12/2008/01/01/00/00");
  EXPECT_EQ(ResolveDrivePath(root.Drives(), "d:/Video Storage//x\\"), root.DriveFolder() / "Video Storage/x")
      << "either separator, either case of the letter, empty names dropped";
  EXPECT_EQ(ResolveDrivePath(root.Drives(), "E:\\x\\"), std::nullopt) << "a drive that is not present";
  EXPECT_EQ(ResolveDrivePath(root.Drives(), "\\x\\"), std::nullopt) << "no drive letter";
  // The closing separator ends the last name and starts no empty fourth one.
  EXPECT_EQ(SplitFolderNames("Video Storage\\ABC\\camera\\"),
            (std::vector<std::string>{"Video Storage", "ABC", "camera"}));
}

// Letters come out in upper case and in the order of the text; whatever is not an ASCII letter is
// skipped and needs no fixed separator. From "c, d;E1" the comma, the spaces, the semicolon and
// the digit drop out, leaving C, D and E.
TEST(ArchivePathsTest, DriveLettersOfAText) {
  struct Case {
    std::string text;
    std::vector<char> letters;
  };
  const Case cases[] = {
      {"", {}},
      {"cd", {'C', 'D'}},
      {"c, d;E1", {'C', 'D', 'E'}},
      {"\xC3\xA9z\xD0\x96", {'Z'}},  // UTF-8 letters are not drive letters
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDriveLetters(c.text), c.letters) << c.text;
}

class DeleteFolderTreeTest : public ::testing::Test {
 protected:
  // Only forms the path; nothing is created, so a test can also name a folder that is not there.
  fs::path Place(const std::string& name) { return root_.Folder() / name; }

  ArchiveTestRoot root_;
};

TEST_F(DeleteFolderTreeTest, AbsentFolderChangesNothing) {
  // Starts at 7 so that a removal that finds nothing shows up if it resets the count as well as if
  // it adds to it.
  std::int64_t bytes = 7;
  EXPECT_EQ(DeleteFolderTree(Place("missing"), &bytes).outcome, DeleteResult::Outcome::kAbsent);
  WriteFile(Place("file"), "x");
  EXPECT_EQ(DeleteFolderTree(Place("file") / "below", &bytes).outcome, DeleteResult::Outcome::kAbsent)
      << "a path below a file";
  EXPECT_EQ(bytes, 7);
  EXPECT_EQ(DeleteFolderTree(Place("file"), &bytes).outcome, DeleteResult::Outcome::kFailed) << "not a folder";
  EXPECT_TRUE(fs::exists(Place("file")));
}

TEST_F(DeleteFolderTreeTest, DeletesTheTreeAndCountsRegularFiles) {
  const fs::path tree = Place("tree");
  fs::create_directories(tree / "a" / "b");
  fs::create_directories(tree / "empty");
  WriteFile(tree / "img.dat", std::string(1000, 'x'));
  WriteFile(tree / ".hidden", std::string(24, 'x'));
  WriteFile(tree / "a" / "b" / "deep", std::string(300, 'x'));
  int files_seen = 0;
  // Has to be taken before the removal, since there is nothing left to measure afterwards.
  const std::int64_t blocks = testing::BlocksOf(tree);
  ASSERT_GE(blocks, 1000) << "at least the blocks of img.dat's bytes";
  // A start other than 0 shows that the removal adds to the caller's count instead of setting it,
  // so one count can run over several removals.
  std::int64_t bytes = 1;
  const DeleteResult result = DeleteFolderTree(tree, &bytes, [&] { ++files_seen; });
  EXPECT_EQ(result.outcome, DeleteResult::Outcome::kRemoved);
  EXPECT_EQ(bytes, 1 + blocks) << "the blocks given back, of the files and the folders";
  // img.dat, .hidden and deep: the callback runs for files, not for the folders a, b, empty and
  // the tree itself.
  EXPECT_EQ(files_seen, 3);
  EXPECT_FALSE(fs::exists(tree));
}

TEST_F(DeleteFolderTreeTest, LinksAreRemovedNeverFollowed) {
  const fs::path outside = Place("outside");
  fs::create_directories(outside / "sub");
  WriteFile(outside / "keep", std::string(50, 'k'));
  WriteFile(outside / "sub" / "keep", std::string(50, 'k'));
  const fs::path tree = Place("tree");
  fs::create_directories(tree);
  fs::create_directory_symlink(outside, tree / "to_folder");
  fs::create_symlink(outside / "keep", tree / "to_file");
  // The file now has two names, so removing this one frees no blocks: its data stays under
  // outside/keep.
  fs::create_hard_link(outside / "keep", tree / "img.dat");
  WriteFile(tree / "own", std::string(10, 'x'));
  struct stat tree_info {};
  ASSERT_EQ(::lstat(tree.c_str(), &tree_info), 0);
  // The expected count is the tree folder's own blocks and those of its one file with no other
  // name. lstat is used so that the folder itself is measured and a link would not be followed.
  const std::int64_t own = BlockBytes(tree_info) + testing::BlocksOf(tree / "own");

  std::int64_t bytes = 0;
  EXPECT_EQ(DeleteFolderTree(tree, &bytes).outcome, DeleteResult::Outcome::kRemoved);
  EXPECT_EQ(bytes, own) << "links count nothing, a second name of a file that stays neither";
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(testing::ReadFile(outside / "keep"), std::vector<std::uint8_t>(50, 'k'));
  EXPECT_TRUE(fs::exists(outside / "sub" / "keep"));

  // A link given as the folder itself is not a folder to empty.
  fs::create_directory_symlink(outside, Place("link"));
  EXPECT_EQ(DeleteFolderTree(Place("link"), &bytes).outcome, DeleteResult::Outcome::kFailed);
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

// A member's chain of folders nested 2,000 deep in a set-aside folder, a file on every level, is removed whole
// with a handful of descriptors: the removal is run with 8 descriptors free above those the process holds.
TEST_F(DeleteFolderTreeTest, ASetAsideFolderNestedTwoThousandDeepIsRemovedWithFewDescriptors) {
  constexpr int kDepth = 2000;
  const fs::path base = Place("base");
  fs::create_directories(base / ".deleting-1-200803040506-7");
  {
    // Each level is opened relative to the one above, and the assignment closes the upper one, so
    // building takes few descriptors at any depth. A full path would grow by two characters a
    // level, some 4,000 at the bottom, close to the system's limit of 4,096 for one path.
    UniqueFd level(::open((base / ".deleting-1-200803040506-7").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int n = 0; n < kDepth && level.get() >= 0; ++n) {
      const UniqueFd file(::openat(level.get(), "img.dat", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_GE(file.get(), 0);
      ASSERT_EQ(::write(file.get(), "x", 1), 1);
      ASSERT_EQ(::mkdirat(level.get(), "d", 0700), 0);
      level = UniqueFd(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // A failed open of a level ends the loop without an assertion there; this check catches it, so
    // a shallower tree cannot pass for the full depth.
    ASSERT_GE(level.get(), 0);
  }
  // The lowered limit holds for the whole process and, with the hard limit lowered too, may not be
  // raised again without privilege, so it is set in a child.
  const int status = RunInChildProcess([&] {
    const UniqueFd anchor(::open(root_.Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (anchor.get() < 0 || folder.get() < 0 || ::fstat(folder.get(), &info) != 0) return 1;
    int highest = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    // The limit bounds descriptor numbers, not how many are open. With 5 as the highest, the limit
    // is 14 and numbers 6 to 13 can still be opened, which is eight; gaps below the highest can be
    // used as well.
    const rlimit limit{static_cast<rlim_t>(highest + 1 + 8), static_cast<rlim_t>(highest + 1 + 8)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    const DeleteResult result =
        RemoveSetAsideFolder(anchor.get(), folder.get(), ".deleting-1-200803040506-7", info.st_dev);
    if (result.outcome == DeleteResult::Outcome::kRemoved) return 0;
    return result.error == EMFILE ? 4 : 3;
  });
  EXPECT_EQ(status, 0) << "3: not removed, 4: out of descriptors";
  EXPECT_TRUE(fs::is_empty(base));
}

// A sub-folder the deleting user cannot change stays with its file; what was deleted before it is counted.
TEST_F(DeleteFolderTreeTest, AnEntryThatCannotBeDeletedFailsTheRemoval) {
  constexpr uid_t kNobody = 65534;
  // The folder above belongs to the deleting user too, so the last step fails only for what stayed inside.
  const fs::path tree = Place("parent") / "tree";
  fs::create_directories(tree / "locked");
  WriteFile(tree / "locked" / "stays", std::string(70, 's'));
  WriteFile(tree / "goes", std::string(30, 'g'));
  fs::create_directories(tree / "open");
  WriteFile(tree / "open" / "goes", std::string(5, 'g'));
  ASSERT_EQ(::chown(tree.parent_path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(tree.c_str(), kNobody, kNobody), 0);
  for (const char* name : {"goes", "open", "open/goes"}) ASSERT_EQ(::chown((tree / name).c_str(), kNobody, kNobody), 0);
  // Others may list and enter "locked" but not write to it. The removal can therefore reach
  // "stays", but deleting a name needs write permission on its folder, so both remain.
  fs::permissions(tree / "locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);

  // What goes: "goes", "open" with its file; "locked", its file and the tree stay.
  const std::int64_t going = testing::BlocksOf(tree / "goes") + testing::BlocksOf(tree / "open");
  // The child works on its own copy of memory, so the outcome, error and byte count come back
  // through a pipe. They are 24 bytes, which fit in the pipe's buffer, so the child can write them
  // before the parent reads.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int status = RunInChildProcess([&] {
    // The group has to change first: once the user is unprivileged, the process may no longer
    // change its group. Status 77 tells the parent to skip the test.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 77;
    std::int64_t bytes = 0;
    const DeleteResult result = DeleteFolderTree(tree, &bytes);
    const std::int64_t report[3] = {static_cast<std::int64_t>(result.outcome), result.error, bytes};
    return ::write(pipe_fds[1], report, sizeof report) == static_cast<ssize_t>(sizeof report) ? 0 : 1;
  });
  ::close(pipe_fds[1]);
  std::int64_t report[3] = {};
  // The parent's write end is closed by now, so if the child wrote nothing this returns 0 instead
  // of waiting for ever.
  const ssize_t got = ::read(pipe_fds[0], report, sizeof report);
  ::close(pipe_fds[0]);
  if (status == 77) GTEST_SKIP() << "cannot drop to an unprivileged user here";
  ASSERT_EQ(status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
  EXPECT_EQ(report[0], static_cast<std::int64_t>(DeleteResult::Outcome::kFailed));
  // The error is that of the last step, removing the tree that still holds "locked", and not the
  // permission error met inside it.
  EXPECT_EQ(report[1], ENOTEMPTY);
  EXPECT_EQ(report[2], going);
  EXPECT_TRUE(fs::exists(tree / "locked" / "stays"));
  EXPECT_FALSE(fs::exists(tree / "goes"));
  EXPECT_FALSE(fs::exists(tree / "open"));
}

// The name a deleted minute's folder gets while it goes, and the only names the start's scan takes for one.
TEST(ArchivePathsTest, SetAsideNamesAreTheRemovalsOwnFormOnly) {
  EXPECT_EQ(SetAsideName(12, MakeTm(2008, 3, 4, 5, 6, 0), 123), ".deleting-12-200803040506-123");
  // The widest values must still be recognised: the number is the highest of 64 bits, 20 digits
  // long, while the 21 digits in the table below are refused.
  EXPECT_TRUE(IsSetAsideName(SetAsideName(1024, MakeTm(9999, 12, 31, 23, 59, 0), 18446744073709551615u)));
  const struct {
    const char* name;
    bool taken;
  } cases[] = {
      {".deleting-1-200803040506-7", true},
      {".deleting-1-200803040506-0", true},
      {".deleting-01-200803040506-7", false},  // not the camera's folder name
      {".deleting-0-200803040506-7", false},   // no camera's folder either
      {".deleting-1-200803040506-07", false},  // leading zero
      {".deleting-1-200803040506", false},     // no inode
      {".deleting-1-200803040506-", false},
      {".deleting-1--7", false},
      {".deleting-1-20080304050x-7", false},
      {".deleting-1-200803040506-7-8", false},
      {".deleting-1-200803040506-123456789012345678901", false},  // past any inode number
      {"deleting-1-200803040506-7", false},
      {".Deleting-1-200803040506-7", false},
      {".deleting-", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSetAsideName(c.name), c.taken) << c.name;
}

// A file system mounted inside the tree stops the walk: its folder and files stay.
TEST_F(DeleteFolderTreeTest, AnotherFileSystemInsideIsLeftAlone) {
  const fs::path tree = Place("tree");
  fs::create_directories(tree / "mount");
  WriteFile(tree / "mine", std::string(8, 'm'));
  const int status = RunInChildProcess([&] {
    // A mount namespace of the child's own keeps the mount out of the rest of the system, and it
    // goes away with the child.
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    // The new namespace takes over the sharing of the mounts it copies; without making them
    // private, the tmpfs mount could spread back to the parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", (tree / "mount").c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
    WriteFile(tree / "mount" / "foreign", std::string(20, 'f'));
    const std::int64_t mine = testing::BlocksOf(tree / "mine");
    std::int64_t bytes = 0;
    const DeleteResult result = DeleteFolderTree(tree, &bytes);
    // The mounted folder stays, so the tree is not empty and its own removal fails with ENOTEMPTY,
    // although everything else in it was deleted.
    if (result.outcome != DeleteResult::Outcome::kFailed || result.error != ENOTEMPTY) return 1;
    if (bytes != mine) return 2;
    if (!fs::exists(tree / "mount" / "foreign")) return 3;
    if (fs::exists(tree / "mine")) return 4;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kd
