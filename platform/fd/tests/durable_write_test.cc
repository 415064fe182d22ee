#include "platform/fd/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "gtest/gtest.h"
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

TEST(ReplaceFileAtomicallyTest, ANewFileGetsTheModeAndAnOldOneKeepsItsOwn) {
  TempFolder folder;
  const fs::path file = folder / "picture.bmp";
  // A umask that would narrow both modes shows that neither comes from the creation call.
  const mode_t old_umask = ::umask(077);
  ReplaceFileAtomically(file, "new", 0644);
  const fs::perms created = fs::status(file).permissions();
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ReplaceFileAtomically(file, "again", 0600);
  const fs::perms kept = fs::status(file).permissions();
  ::umask(old_umask);
  EXPECT_EQ(created, fs::perms(0644));
  EXPECT_EQ(kept, fs::perms(0640));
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
