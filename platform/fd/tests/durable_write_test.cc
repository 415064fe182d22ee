#include "platform/fd/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A pipe holds far less than this, so both calls must go on after partial transfers.
TEST(DurableWriteTest, WriteAllAndReadAllMoveEveryByteThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  std::string sent(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 % 251);
  std::optional<std::string> received;
  std::thread reader([&] { received = ReadAll(read_end.get()); });
  EXPECT_TRUE(WriteAll(write_end.get(), sent));
  write_end.Close();
  reader.join();
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(*received == sent);
}

TEST(DurableWriteTest, FailuresKeepErrno) {
  EXPECT_FALSE(WriteAll(-1, std::string_view("x")));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(ReadAll(-1).has_value());
  EXPECT_EQ(errno, EBADF);
}

TEST(ReplaceFileAtomicallyTest, WritesThePiecesAndLeavesOnlyTheTarget) {
  TempFolder folder;
  const fs::path file = folder / "Kaleidan.ini";
  for (const FolderSync sync : {FolderSync::kSync, FolderSync::kSkip}) {
    ReplaceFileAtomically(file, {Bytes("[a]\r\n"), Bytes(""), Bytes("k=v\r\n")}, 0600, sync);
    EXPECT_EQ(ReadBytes(file), "[a]\r\nk=v\r\n");
    ReplaceFileAtomically(file, "shorter", 0600, sync);
    EXPECT_EQ(ReadBytes(file), "shorter");
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"Kaleidan.ini"});
  }
}

mode_t ModeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

// The mode of the new content: what stood in the target's place (seen without following a link), the mode
// asked for and the rule decide it; never a setuid, setgid or sticky bit, never a link target's mode, never
// wider than asked.
TEST(ReplaceFileAtomicallyTest, TheModeIsTheReplacedFilesOwnOrTheGivenOneNarrowed) {
  enum class Before { kNothing, kFile, kLinkToFile, kDanglingLink };
  struct Case {
    const char* name;
    Before before;
    mode_t before_mode;  // of the file, or of the link's target
    mode_t given;
    ModeRule rule;
    mode_t expected;
  };
  const Case cases[] = {
      {"new file", Before::kNothing, 0, 0600, ModeRule::kKeepReplaced, 0600},
      {"new file, asked for more than 0644", Before::kNothing, 0, 0666, ModeRule::kKeepReplaced, 0644},
      {"new file, asked for setuid", Before::kNothing, 0, 06755, ModeRule::kKeepReplaced, 0644},
      {"replaced file keeps its own narrower mode", Before::kFile, 0640, 0644, ModeRule::kKeepReplaced, 0640},
      {"replaced file kept private by hand stays so", Before::kFile, 0600, 0644, ModeRule::kKeepReplaced, 0600},
      {"replaced file once widened is narrowed to what is asked", Before::kFile, 0666, 0600, ModeRule::kKeepReplaced,
       0600},
      {"replaced file loses its setuid, setgid and sticky bits", Before::kFile, 06777, 0644, ModeRule::kKeepReplaced,
       0644},
      {"planted link to a 6777 file", Before::kLinkToFile, 06777, 0600, ModeRule::kKeepReplaced, 0600},
      {"dangling link", Before::kDanglingLink, 0, 0644, ModeRule::kKeepReplaced, 0644},
      {"a copy takes the given mode over a wider file", Before::kFile, 0644, 0600, ModeRule::kGiven, 0600},
      {"a copy over a planted link", Before::kLinkToFile, 06777, 0600, ModeRule::kGiven, 0600},
  };
  // A umask that would narrow every mode shows that none comes from the creation call.
  const mode_t old_umask = ::umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path file = folder / "Kaleidan.old";
    const fs::path target = folder / "elsewhere";
    switch (c.before) {
      case Before::kNothing:
        break;
      case Before::kFile:
        WriteBytes(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), c.before_mode), 0);
        break;
      case Before::kLinkToFile:
        WriteBytes(target, "target");
        ASSERT_EQ(::chmod(target.c_str(), c.before_mode), 0);
        fs::create_symlink(target, file);
        break;
      case Before::kDanglingLink:
        fs::create_symlink(folder / "missing", file);
        break;
    }
    // An unprivileged user's chmod may drop the setgid bit: compare with what the target really had.
    const mode_t target_mode = c.before == Before::kLinkToFile ? ModeOf(target) : 0;

    const std::span<const std::uint8_t> piece = Bytes("new");
    const FileReplacement one{.path = file, .pieces = {&piece, 1}, .mode = c.given, .mode_rule = c.rule};
    ReplaceFilesAtomically({&one, 1});

    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "a link in the way is replaced";
    EXPECT_EQ(ReadBytes(file), "new");
    EXPECT_EQ(ModeOf(file), c.expected);
    if (c.before == Before::kLinkToFile) {
      EXPECT_EQ(ReadBytes(target), "target") << "the link's target is untouched";
      EXPECT_EQ(ModeOf(target), target_mode);
    }
  }
  ::umask(old_umask);
}

// Given the open folder, the replacement stays in it though its path is swapped for a link meanwhile.
TEST(ReplaceFileAtomicallyTest, InAnOpenFolderNothingFollowsTheSwappedPath) {
  TempFolder folder;
  const fs::path minute = folder / "minute";
  const fs::path elsewhere = folder / "elsewhere";
  fs::create_directory(minute);
  fs::create_directory(elsewhere);
  WriteBytes(minute / "descriptor2.dat", "old");
  ASSERT_EQ(::chmod((minute / "descriptor2.dat").c_str(), 0666), 0);
  const UniqueFd open_minute = OpenFolder(minute);
  ASSERT_GE(open_minute.get(), 0);
  fs::rename(minute, folder / "moved");
  fs::create_symlink(elsewhere, minute);
  const std::string bytes = "new";
  ReplaceFileAtomically(open_minute.get(), minute / "descriptor2.dat", Bytes(bytes), 0644);
  EXPECT_EQ(ReadBytes(folder / "moved" / "descriptor2.dat"), "new");
  EXPECT_EQ(ModeOf(folder / "moved" / "descriptor2.dat"), 0644u);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "moved"), fs::directory_iterator()), 1);
  // A name that is not one name in the folder is refused before anything is written.
  try {
    ReplaceFileAtomically(open_minute.get(), "..", Bytes(bytes), 0644);
    ADD_FAILURE() << "replaced \"..\"";
  } catch (const ReplaceFileError& error) {
    EXPECT_EQ(error.step(), ReplaceFileError::Step::kCreateTemporary);
  }
}

TEST(ReplaceFileAtomicallyTest, AFailureBeforeTheRenameKeepsTheOldFileAndNoTemporary) {
  TempFolder folder;
  const fs::path file = folder / "store.reg";
  WriteBytes(file, "old");

  // The write fails half way: a file size limit in a child process, so it holds for root as well.
  const int code = RunInChildProcess([&] {
    LimitFileSize(4096);
    try {
      ReplaceFileAtomically(file, std::string(100000, 'n'), 0600);
    } catch (const ReplaceFileError& e) {
      return e.step() == ReplaceFileError::Step::kWrite && e.code().value() == EFBIG ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(code, 0) << "1: the write succeeded, 2: another failure was reported";
  EXPECT_EQ(ReadBytes(file), "old");
  EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"store.reg"});

  // The rename fails: a folder stands where the file should go.
  const fs::path taken = folder / "taken";
  fs::create_directory(taken);
  try {
    ReplaceFileAtomically(taken, "bytes", 0600);
    ADD_FAILURE() << "replaced a folder";
  } catch (const ReplaceFileError& e) {
    EXPECT_EQ(e.step(), ReplaceFileError::Step::kRename);
  }
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"store.reg", "taken"}));

  // No temporary file can be made: the folder does not exist.
  try {
    ReplaceFileAtomically(folder / "missing" / "file", "bytes", 0600);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const ReplaceFileError& e) {
    EXPECT_EQ(e.step(), ReplaceFileError::Step::kCreateTemporary);
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

// Staged, the new content waits beside the old file until Commit; dropped uncommitted, it leaves nothing.
TEST(StagedReplacementTest, OnlyACommitReplacesAndNothingElseRemains) {
  TempFolder folder;
  const fs::path file = folder / "descriptor2.dat";
  WriteBytes(file, "old");
  {
    StagedReplacement dropped(file, {Bytes("dropped")}, 0644);
    EXPECT_EQ(ReadBytes(file), "old");
    EXPECT_EQ(Entries(folder.path()).size(), 2u) << "the temporary file waits beside the target";
  }
  EXPECT_EQ(ReadBytes(file), "old");
  EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"descriptor2.dat"});

  StagedReplacement first(file, {Bytes("ne"), Bytes("w")}, 0644);
  StagedReplacement second(file, {Bytes("newer")}, 0644);
  first.Flush();
  first.Commit();
  EXPECT_EQ(ReadBytes(file), "new");
  second.Commit();
  EXPECT_EQ(ReadBytes(file), "newer");
  EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"descriptor2.dat"});

  // A rename that fails leaves the old file and no temporary one.
  const fs::path taken = folder / "taken";
  fs::create_directory(taken);
  StagedReplacement refused(taken, {Bytes("bytes")}, 0644);
  try {
    refused.Commit();
    ADD_FAILURE() << "replaced a folder";
  } catch (const ReplaceFileError& e) {
    EXPECT_EQ(e.step(), ReplaceFileError::Step::kRename);
  }
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"descriptor2.dat", "taken"}));
}

TEST(ReplaceFileAtomicallyTest, TheTestHookFailsTheChosenPathsOnly) {
  TempFolder folder;
  const fs::path chosen = folder / "chosen";
  const fs::path other = folder / "other";
  WriteBytes(chosen, "old");
  SetReplaceFileFailureForTesting([&](const fs::path& path) { return path == chosen; });
  try {
    ReplaceFileAtomically(chosen, "new", 0600);
    ADD_FAILURE() << "the chosen path was replaced";
  } catch (const ReplaceFileError& e) {
    EXPECT_EQ(e.step(), ReplaceFileError::Step::kCreateTemporary);
    EXPECT_EQ(e.code().value(), EACCES);
  }
  ReplaceFileAtomically(other, "new", 0600);
  SetReplaceFileFailureForTesting(nullptr);
  EXPECT_EQ(ReadBytes(chosen), "old");
  EXPECT_EQ(ReadBytes(other), "new");
  ReplaceFileAtomically(chosen, "new", 0600);
  EXPECT_EQ(ReadBytes(chosen), "new");
}

// --- Several files in one pass ------------------------------------------------------------------------------

class ReplaceFilesAtomicallyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(other_);
    WriteBytes(list_, "old list");
    WriteBytes(ini_, "old ini");
  }
  // The list in the settings folder and the settings file in another, each with its bytes and need.
  void Replace(const std::string& list_bytes, const std::string& ini_bytes, FileReplacement::Need list_need,
               FileReplacement::Need ini_need = FileReplacement::Need::kRequired) {
    const std::span<const std::uint8_t> list_piece = Bytes(list_bytes);
    const std::span<const std::uint8_t> ini_piece = Bytes(ini_bytes);
    const FileReplacement files[] = {{.path = list_, .pieces = {&list_piece, 1}, .mode = 0644, .need = list_need},
                                     {.path = ini_, .pieces = {&ini_piece, 1}, .mode = 0600, .need = ini_need}};
    ReplaceFilesAtomically(files);
  }
  // Each file is wholly old or wholly new and no temporary file is left in either folder.
  void ExpectFiles(const std::string& list, const std::string& ini) {
    EXPECT_EQ(ReadBytes(list_), list);
    EXPECT_EQ(ReadBytes(ini_), ini);
    EXPECT_EQ(Entries(folder_.path()), (std::vector<std::string>{"CameraList.txt", "settings"}));
    EXPECT_EQ(Entries(other_), std::vector<std::string>{"Kaleidan.ini"});
  }

  TempFolder folder_;
  fs::path other_ = folder_ / "settings";
  fs::path list_ = folder_ / "CameraList.txt";
  fs::path ini_ = other_ / "Kaleidan.ini";
};

TEST_F(ReplaceFilesAtomicallyTest, ReplacesEveryFileWithItsOwnMode) {
  ASSERT_EQ(::chmod(ini_.c_str(), 0400), 0);
  Replace("new list", "new ini", FileReplacement::Need::kRequired);
  ExpectFiles("new list", "new ini");
  EXPECT_EQ(fs::status(ini_).permissions(), fs::perms(0400));
  fs::remove(list_);
  Replace("newer list", "newer ini", FileReplacement::Need::kRequired);
  ExpectFiles("newer list", "newer ini");
  EXPECT_EQ(fs::status(list_).permissions(), fs::perms(0644));
}

// A write that fails midway (a file size limit, in a child process so it holds for root as well): with a
// required file nothing changes, a best-effort one drops out alone. Either file may be the one that fails.
TEST_F(ReplaceFilesAtomicallyTest, AWriteThatFailsMidwayChangesNothingItMayNot) {
  using Need = FileReplacement::Need;
  const std::string small = "new";
  const std::string large(100000, 'n');
  struct Case {
    const char* name;
    const std::string& list;
    const std::string& ini;
    Need list_need;
    bool throws;
    const char* list_after;
    const char* ini_after;
  };
  const Case cases[] = {
      {"the second file, required", small, large, Need::kRequired, true, "old list", "old ini"},
      {"the first file, required", large, small, Need::kRequired, true, "old list", "old ini"},
      {"the first file, best effort", large, small, Need::kBestEffort, false, "old list", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int code = RunInChildProcess([&] {
      LimitFileSize(4096);
      try {
        Replace(c.list, c.ini, c.list_need);
      } catch (const ReplaceFileError& e) {
        return e.step() == ReplaceFileError::Step::kWrite && e.code().value() == EFBIG ? 2 : 3;
      }
      return 1;
    });
    EXPECT_EQ(code, c.throws ? 2 : 1) << "1: no failure, 2: the write failed, 3: another failure";
    ExpectFiles(c.list_after, c.ini_after);
    WriteBytes(ini_, "old ini");
  }
}

// A folder that cannot take a temporary file (the test hook's EACCES, as permission bits stop nothing for
// root; or a folder that is gone) fails a required file before anything changes.
TEST_F(ReplaceFilesAtomicallyTest, AnUnwritableFolderChangesNothingItMayNot) {
  SetReplaceFileFailureForTesting([&](const fs::path& path) { return path == ini_; });
  EXPECT_THROW(Replace("new list", "new ini", FileReplacement::Need::kRequired), ReplaceFileError);
  ExpectFiles("old list", "old ini");
  Replace("new list", "new ini", FileReplacement::Need::kRequired, FileReplacement::Need::kBestEffort);
  ExpectFiles("new list", "old ini");
  SetReplaceFileFailureForTesting(nullptr);

  fs::remove_all(other_);
  try {
    Replace("newer list", "new ini", FileReplacement::Need::kRequired);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const ReplaceFileError& e) {
    EXPECT_EQ(e.step(), ReplaceFileError::Step::kCreateTemporary);
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  EXPECT_EQ(ReadBytes(list_), "new list");
  EXPECT_EQ(Entries(folder_.path()), std::vector<std::string>{"CameraList.txt"});
}

// The renames cannot be undone: a required file refused at its own rename leaves the files before it
// replaced, itself as it was, and no temporary file.
TEST_F(ReplaceFilesAtomicallyTest, ARefusedRenameKeepsWhatWasRenamedBeforeIt) {
  fs::remove(ini_);
  fs::create_directory(ini_);
  try {
    Replace("new list", "new ini", FileReplacement::Need::kRequired);
    ADD_FAILURE() << "replaced a folder";
  } catch (const ReplaceFileError& e) {
    EXPECT_EQ(e.step(), ReplaceFileError::Step::kRename);
  }
  EXPECT_EQ(ReadBytes(list_), "new list");
  EXPECT_TRUE(fs::is_directory(ini_));
  EXPECT_EQ(Entries(folder_.path()), (std::vector<std::string>{"CameraList.txt", "settings"}));
  EXPECT_EQ(Entries(other_), std::vector<std::string>{"Kaleidan.ini"});
}

// Two processes replacing one file at once: each replacement is whole, none fails, nothing is left beside it.
TEST(ReplaceFileAtomicallyTest, ConcurrentProcessesEachPublishAWholeFile) {
  TempFolder folder;
  const fs::path file = folder / "shared";
  const std::string contents[] = {std::string(20000, 'a'), std::string(30000, 'b')};
  for (int round = 0; round < 10; ++round) {
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
      children[w] = StartChildProcess([&, w] {
        for (int i = 0; i < 10; ++i) ReplaceFileAtomically(file, contents[w], 0600);
        return 0;
      });
    }
    const int codes[2] = {WaitForChildProcess(children[0]), WaitForChildProcess(children[1])};
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    const std::string now = ReadBytes(file);
    EXPECT_TRUE(now == contents[0] || now == contents[1]) << "round " << round << ": " << now.size() << " bytes";
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"shared"});
  }
}

}  // namespace
}  // namespace kd
