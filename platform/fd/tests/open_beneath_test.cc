#include "platform/fd/open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fd/durable_write.h"
#include "platform/fd/file_lock.h"
#include "platform/fd/make_folders.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

// Both ways of opening: openat2 where the kernel has it, and the name-by-name walk of older kernels.
class OpenBeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  OpenBeneathTest() {
    UseOpenBeneathFallbackForTesting(GetParam());
    fs::create_directories(web_ / "a" / "b");
    fs::create_directories(temp_ / "outside");
    WriteBytes(web_ / "a" / "b" / "f", "inside");
    WriteBytes(temp_ / "outside" / "f", "outside");
    fs::create_symlink(temp_ / "outside" / "f", web_ / "link");
    fs::create_symlink(temp_ / "outside", web_ / "a" / "dirlink");
    fs::create_symlink("b/f", web_ / "a" / "inner");  // a link that stays inside is still a link
    ::mkfifo((web_ / "fifo").c_str(), 0600);
    folder_ = UniqueFd(::open(web_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ~OpenBeneathTest() override { UseOpenBeneathFallbackForTesting(false); }

  TempFolder temp_;
  fs::path web_ = temp_ / "web";
  UniqueFd folder_;
};

TEST_P(OpenBeneathTest, OpensNamesBelowTheFolderOnly) {
  ASSERT_GE(folder_.get(), 0);
  for (const char* name : {"a/b/f", "a/./b//f", "./a/b/f"}) {
    SCOPED_TRACE(name);
    const UniqueFd file = OpenBeneath(folder_.get(), name, O_RDONLY);
    ASSERT_GE(file.get(), 0) << std::strerror(errno);
    EXPECT_EQ(ReadAll(file.get()), "inside");
    EXPECT_EQ(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  const struct {
    const char* name;
    int error;
  } refused[] = {
      {"link", ELOOP},   {"a/dirlink/f", ELOOP}, {"a/inner", ELOOP}, {"../outside/f", EXDEV}, {"a/../a/b/f", EXDEV},
      {"a/b/..", EXDEV}, {"/etc/passwd", EXDEV}, {"", ENOENT},       {"a/b/f/", ENOTDIR},     {"a/missing", ENOENT},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    errno = 0;
    EXPECT_LT(OpenBeneath(folder_.get(), r.name, O_RDONLY).get(), 0);
    // Without openat2 a link met as a folder on the way reads as "not a folder".
    if (r.error == ELOOP) {
      EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << std::strerror(errno);
    } else {
      EXPECT_EQ(errno, r.error) << std::strerror(errno);
    }
  }
}

TEST_P(OpenBeneathTest, AFifoOpensWithoutBlockingWhenAskedTo) {
  const UniqueFd fifo = OpenBeneath(folder_.get(), "fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo.get(), 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fifo.get(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A settings file may be a link of the user's; a FIFO, a folder or a link to a FIFO is refused at once.
TEST(OpenRegularFollowingLinkTest, KeepsARegularFileThroughALinkAndRefusesTheRestWithoutWaiting) {
  TempFolder temp;
  WriteBytes(temp / "file", "settings");
  fs::create_symlink(temp / "file", temp / "link");
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  fs::create_symlink(temp / "fifo", temp / "link-to-fifo");
  fs::create_directory(temp / "folder");
  for (const char* name : {"file", "link"}) {
    SCOPED_TRACE(name);
    const UniqueFd file = OpenRegularFollowingLink(temp / name, O_RDONLY);
    ASSERT_GE(file.get(), 0) << std::strerror(errno);
    EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(ReadAll(file.get()), "settings");
  }
  for (const char* name : {"fifo", "link-to-fifo", "folder"}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_LT(OpenRegularFollowingLink(temp / name, O_RDONLY).get(), 0);
    EXPECT_EQ(errno, EINVAL) << std::strerror(errno);
  }
}

INSTANTIATE_TEST_SUITE_P(KernelAndFallback, OpenBeneathTest, ::testing::Values(false, true));

mode_t DoorModeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

std::optional<uid_t> Nobody() {
  const passwd* entry = ::getpwnam("nobody");
  if (::geteuid() != 0 || entry == nullptr) return std::nullopt;
  return entry->pw_uid;
}

// Another account's name leads nowhere: a link is the user's own choice only in a folder no account but this
// one and root may write, and then only to a regular file.
TEST(FileDoorTest, ALinkIsFollowedOnlyInAFolderOfThisAccountAndRootAlone) {
  const std::optional<uid_t> nobody = Nobody();
  const struct {
    const char* name;
    mode_t mode;
    bool foreign;  // the folder is nobody's
    bool followed;
  } cases[] = {
      {"own 0755", 0755, false, true},
      {"own 0700", 0700, false, true},
      {"written by its group", 0775, false, false},
      {"shared with its group", 02770, false, false},
      {"written by all", 0757, false, false},
      {"sticky, written by all", 01777, false, false},
      {"another account's", 0755, true, false},
  };
  for (const auto& c : cases) {
    if (c.foreign && !nobody) continue;
    SCOPED_TRACE(c.name);
    const TempFolder temp;
    const fs::path secret = temp / "secret";
    WriteBytes(secret, "root only");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const fs::path data = temp / "data";
    fs::create_directory(data);
    fs::create_symlink(secret, data / "Kaleidan.ini");
    fs::create_symlink(temp / "missing", data / "messages.kd.dat");
    if (c.foreign) {
      ASSERT_EQ(::chown(data.c_str(), *nobody, static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
    const UniqueFd folder = OpenFolder(data);
    ASSERT_GE(folder.get(), 0);

    UniqueFd read = OpenFileIn(folder.get(), "Kaleidan.ini", O_RDONLY);
    EXPECT_EQ(read.get() >= 0, c.followed) << std::strerror(errno);
    if (c.followed) {
      EXPECT_EQ(ReadAll(read.get()), "root only");
    } else {
      EXPECT_EQ(errno, ELOOP);
    }
    const UniqueFd append = OpenFileIn(folder.get(), "messages.kd.dat", O_WRONLY | O_CREAT | O_APPEND, 0600);
    EXPECT_EQ(fs::exists(temp / "missing"), c.followed) << "a dangling link makes its target only where followed";
    if (!c.followed) {
      const UniqueFd lock = OpenSaveLockFile(data / "Kaleidan.ini");
      EXPECT_LT(lock.get(), 0);
      EXPECT_EQ(DoorModeOf(secret), 0600u) << "a refused lock re-modes nothing";
      EXPECT_EQ(ReadBytes(secret), "root only");
    }
  }
  if (!nobody) GTEST_SKIP() << "another account's folder needs root, to give one to \"nobody\"";
}

// A second link may lie anywhere on the file system, outside every judged folder: where another account may
// make names in the file's folder, such a file is never read, written, emptied or re-moded. In a folder of this
// account's and root's alone only they could have made the name, as with a symbolic link there: the door takes
// the file (a root copied with cp -al), though not through a link, and the other openers still refuse it.
// CreateOrEmpty drops only the name.
TEST(FileDoorTest, AFileWithASecondLinkIsTakenOnlyWhereNoOtherAccountCouldHaveMadeItsName) {
  const TempFolder temp;
  const fs::path outside = temp / "outside";
  const fs::path minute = temp / "minute";
  const int kFlags[] = {O_RDONLY, O_WRONLY | O_TRUNC, O_RDWR | O_CREAT | O_TRUNC, O_WRONLY | O_APPEND};
  const struct {
    const char* name;
    mode_t folder_mode;
    bool taken;
  } cases[] = {
      {"a folder its group may write", 0775, false},
      {"a folder others may write, sticky", 01777, false},
      {"a folder of this account's alone", 0755, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(minute);
    WriteBytes(outside, "someone else's file");
    ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
    fs::create_directory(minute);
    ASSERT_EQ(::chmod(minute.c_str(), c.folder_mode), 0);
    fs::create_hard_link(outside, minute / "img.dat");
    const UniqueFd folder = OpenFolder(minute);
    for (const int flags : kFlags) {
      SCOPED_TRACE(flags);
      errno = 0;
      EXPECT_LT(OpenRegularBeneath(folder.get(), "img.dat", flags, 0600).get(), 0);
      EXPECT_EQ(errno, EMLINK);
      EXPECT_LT(OpenRegular(minute / "img.dat", flags, 0600).get(), 0);
      if (c.taken) continue;
      errno = 0;
      EXPECT_LT(OpenFileIn(folder.get(), "img.dat", flags, 0600).get(), 0);
      EXPECT_EQ(errno, EMLINK);
    }
    EXPECT_EQ(OpenSaveLockFile(minute / "img.dat").get() >= 0, c.taken);
    {
      errno = 0;
      const UniqueFd read = OpenToReadIn(folder.get(), "img.dat");
      EXPECT_EQ(read.get() >= 0, c.taken);
      if (!c.taken) {
        EXPECT_EQ(errno, EMLINK);
      }
    }
    EXPECT_EQ(ReadBytes(outside), "someone else's file");
    EXPECT_EQ(DoorModeOf(outside), 0600u);
    if (c.taken) {
      const UniqueFd read = OpenFileIn(folder.get(), "img.dat", O_RDONLY);
      ASSERT_GE(read.get(), 0) << std::strerror(errno);
      EXPECT_EQ(ReadAll(read.get()), "someone else's file");
      const UniqueFd appended = OpenFileIn(folder.get(), "img.dat", O_WRONLY | O_APPEND);
      ASSERT_GE(appended.get(), 0) << std::strerror(errno);
      EXPECT_TRUE(WriteAll(appended.get(), std::string_view(" and more")));
      EXPECT_EQ(ReadBytes(outside), "someone else's file and more");
      EXPECT_EQ(DoorModeOf(outside), 0600u);
    }

    // A link in the folder leads elsewhere: the file it leads to keeps the one-link rule.
    fs::create_symlink(outside, minute / "linked.dat");
    errno = 0;
    EXPECT_LT(OpenFileIn(folder.get(), "linked.dat", O_RDONLY).get(), 0);
    EXPECT_EQ(errno, c.taken ? EMLINK : ELOOP);
    errno = 0;
    EXPECT_LT(OpenToReadIn(folder.get(), "linked.dat").get(), 0) << "a reader never goes through a link";
    EXPECT_EQ(errno, ELOOP);

    const UniqueFd created = CreateOrEmpty(minute / "img.dat", 0644);
    ASSERT_GE(created.get(), 0) << std::strerror(errno);
    struct stat info {};
    ASSERT_EQ(::fstat(created.get(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_NE(ReadBytes(outside), "");
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
  }

  // A file of one link is emptied only once it is known to be one.
  const UniqueFd folder = OpenFolder(minute);
  WriteBytes(minute / "descriptor2.dat", "records");
  const UniqueFd emptied = OpenFileIn(folder.get(), "descriptor2.dat", O_WRONLY | O_TRUNC);
  ASSERT_GE(emptied.get(), 0) << std::strerror(errno);
  EXPECT_EQ(ReadBytes(minute / "descriptor2.dat"), "");
  errno = 0;
  EXPECT_LT(OpenFileIn(folder.get(), "a/b", O_RDONLY).get(), 0);
  EXPECT_EQ(errno, EXDEV);
  errno = 0;
  EXPECT_LT(OpenToReadIn(folder.get(), "a/b").get(), 0);
  EXPECT_EQ(errno, EXDEV);
  ::mkfifo((minute / "fifo").c_str(), 0600);
  errno = 0;
  EXPECT_LT(OpenToReadIn(folder.get(), "fifo").get(), 0) << "a FIFO never holds a reader";
  EXPECT_EQ(errno, EINVAL);
}

// Below an anchor every folder on the file's way is judged as the programs write into it: a refused folder is
// named, nothing is read or written there, and a folder of this account's own that is too open is narrowed.
TEST(FileDoorTest, FilesBelowAnAnchorAreOpenedOnlyThroughJudgedFolders) {
  const ScopedUmask umask(0);
  const TempFolder temp;
  const fs::path root = temp / "root";
  const fs::path data = root / "ProgramData" / "Video Application";
  fs::create_directories(data);
  ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  WriteBytes(data / "Kaleidan.ini", "[a]\r\n");
  const UniqueFd read = OpenFileBelow(root, data / "Kaleidan.ini", O_RDONLY);
  ASSERT_GE(read.get(), 0) << std::strerror(errno);
  EXPECT_EQ(ReadAll(read.get()), "[a]\r\n");
  EXPECT_EQ(DoorModeOf(data), 0755u);
  ReplaceFileBelow(root, data / "lens.ini", "[lens]\r\n", 0600);
  EXPECT_EQ(ReadBytes(data / "lens.ini"), "[lens]\r\n");
  EXPECT_EQ(DoorModeOf(data / "lens.ini"), 0600u);

  const std::optional<uid_t> nobody = Nobody();
  if (!nobody) GTEST_SKIP() << "another account's folder needs root, to give one to \"nobody\"";
  ASSERT_EQ(::chown((root / "ProgramData").c_str(), *nobody, static_cast<gid_t>(-1)), 0);
  FolderRefusal refusal;
  errno = 0;
  EXPECT_LT(OpenFileBelow(root, data / "Kaleidan.ini", O_RDONLY, 0, &refusal).get(), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(refusal.folder, "ProgramData");
  const std::string text = FileRefusalText(data / "Kaleidan.ini", EPERM, &refusal);
  EXPECT_NE(text.find("Kaleidan.ini"), std::string::npos) << text;
  EXPECT_NE(text.find("ProgramData of uid " + std::to_string(*nobody)), std::string::npos) << text;
  try {
    ReplaceFileBelow(root, data / "lens.ini", "changed", 0600);
    ADD_FAILURE() << "a refused folder was written into";
  } catch (const ReplaceFileError& e) {
    EXPECT_EQ(e.code().value(), EPERM);
  }
  EXPECT_EQ(ReadBytes(data / "lens.ini"), "[lens]\r\n");
  EXPECT_LT(OpenSaveLockFile(root, data / "Kaleidan.ini.lock").get(), 0);
  EXPECT_FALSE(fs::exists(data / "Kaleidan.ini.lock"));
}

TEST(FileDoorTest, ARefusalSaysWhy) {
  const struct {
    int error;
    const char* says;
  } cases[] = {
      {ELOOP, "symbolic link in a folder that other accounts may write"},
      {EMLINK, "more than one link"},
      {EINVAL, "not a regular file"},
      {EPERM, "its folder is refused"},
      {ENOSPC, "No space left on device"},
  };
  for (const auto& c : cases) {
    const std::string text = FileRefusalText("/r/ProgramData/Kaleidan.ini", c.error);
    EXPECT_EQ(text.rfind("the file /r/ProgramData/Kaleidan.ini is refused: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

// A second link says what made it and how to mend it: the command it gives, run as it stands on a file whose
// path needs quoting, leaves the file a copy of its own and the hard-linked copy as it was.
TEST(FileDoorTest, ASecondLinkSaysItIsAHardLinkedCopyAndItsMendWorks) {
  TempFolder folder;
  const fs::path original = folder / "site" / "registry.lock";
  const fs::path file = folder / "site's copy" / "registry.lock";
  fs::create_directories(original.parent_path());
  fs::create_directories(file.parent_path());
  WriteBytes(original, "original");
  fs::create_hard_link(original, file);
  const std::string text = FileRefusalText(file, EMLINK);
  EXPECT_NE(text.find("is refused: it has more than one link: a hard-linked copy (made with cp -al)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("remove that copy, or give this file a copy of its own"), std::string::npos) << text;
  const std::size_t from = text.find("(cp -p ");
  ASSERT_NE(from, std::string::npos) << text;
  ASSERT_EQ(text.back(), ')') << text;
  const std::string command = text.substr(from + 1, text.size() - from - 2);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(fs::hard_link_count(file), 1u);
  EXPECT_EQ(fs::hard_link_count(original), 1u);
  EXPECT_EQ(ReadBytes(file), "original");
  WriteBytes(file, "the copy's own");
  EXPECT_EQ(ReadBytes(original), "original");
  EXPECT_FALSE(fs::exists(file.string() + ".own"));
  // Without the file's name the reason says the same with the command's shape.
  EXPECT_NE(FileRefusalReason(EMLINK).find("a hard-linked copy (made with cp -al)"), std::string::npos);
}

}  // namespace
}  // namespace kd
