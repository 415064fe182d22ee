#include "foundation/glog.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/date_time.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStamp = "   2007.12.20@9-5.7.40";

class GLogTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = folder_ / "kdlog.dat"; }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the file ends inside a line";
    return lines;
  }

  TempFolder folder_;
  std::filesystem::path path_;
  SettableClock clock_{DateTime::Encode(2007, 12, 20, 9, 5, 7, 40).ToWallTime()};
};

TEST_F(GLogTest, NewLogNumbersItsLinesAndReopeningAppends) {
  {
    GLog log(path_, clock_);
    log.Write("abc");
  }
  const std::string first =
      std::string("\n1. Log open/created") + kStamp + "\n2. abc" + kStamp + "\n3. Log closed" + kStamp + "\n";
  EXPECT_EQ(Read(path_), first);

  {
    GLog log(path_, clock_);
    log.Write(std::string("again"));
  }
  EXPECT_EQ(Read(path_),
            first + "\n1. Log open/created" + kStamp + "\n2. again" + kStamp + "\n3. Log closed" + kStamp + "\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "kdlog.dat_"));
}

// Closed before its owner lets its guards go, the log's last line is written once, and nothing written after it
// reaches the file, which the next copy may already write.
TEST_F(GLogTest, AClosedLogWritesItsLastLineOnceAndNothingAfterIt) {
  {
    GLog log(path_, clock_);
    log.Write("abc");
    log.Close();
    log.Write("after");
    log.WriteError("x", FatalErrorInfo());
    log.Close();
  }
  EXPECT_EQ(Read(path_),
            std::string("\n1. Log open/created") + kStamp + "\n2. abc" + kStamp + "\n3. Log closed" + kStamp + "\n");
}

TEST_F(GLogTest, StampHasNoLeadingZerosAndFollowsTheClock) {
  clock_.SetWall(DateTime::Encode(2008, 2, 1, 9, 5, 7, 40).ToWallTime());
  GLog log(path_, clock_);
  log.Write("a");
  clock_.Advance(999ms);
  log.Write("b");
  clock_.Advance(1ms);
  log.Write("c");
  clock_.SetWall(DateTime::Encode(2007, 12, 31, 23, 59, 59, 999).ToWallTime());
  log.Write("d");
  clock_.Advance(1ms);
  log.Write(nullptr);
  const std::vector<std::string> lines = Lines(Read(path_));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "1. Log open/created   2008.2.1@9-5.7.40");
  EXPECT_EQ(lines[2], "2. a   2008.2.1@9-5.7.40");
  EXPECT_EQ(lines[3], "3. b   2008.2.1@9-5.8.39");
  EXPECT_EQ(lines[4], "4. c   2008.2.1@9-5.8.40");
  EXPECT_EQ(lines[5], "5. d   2007.12.31@23-59.59.999");
  EXPECT_EQ(lines[6], "6.    2008.1.1@0-0.0.0");
}

TEST_F(GLogTest, FileReachingTheThresholdIsCopiedAsideAtOpening) {
  const std::string opening = std::string("\n1. Log open/created") + kStamp + "\n";
  const std::string rest = std::string("2. x") + kStamp + "\n3. Log closed" + kStamp + "\n";
  struct Case {
    std::size_t size;
    bool copied_at_opening;
  };
  for (const Case c : {Case{1'048'575, false}, Case{1'048'576, true}, Case{3'000'000, true}}) {
    SCOPED_TRACE(c.size);
    std::string old(c.size, 'o');
    for (std::size_t i = 99; i < old.size(); i += 100) old[i] = '\n';
    WriteFile(path_, old);
    WriteFile(folder_ / "kdlog.dat_", "an older copy");
    {
      GLog log(path_, clock_);
      log.Write("x");
    }
    // One byte short: the opening line is appended, and since that takes the file past the threshold the
    // file is copied aside right after it.
    EXPECT_EQ(Read(folder_ / "kdlog.dat_") == old + opening, !c.copied_at_opening);
    EXPECT_EQ(Read(folder_ / "kdlog.dat_") == old, c.copied_at_opening);
    EXPECT_EQ(Read(path_), c.copied_at_opening ? opening + rest : rest);
  }
}

TEST_F(GLogTest, FileGrowingPastTheThresholdDuringTheRunIsCopiedAsideAndNumberingGoesOn) {
  const std::string old(GLog::kCopyAsideSize - 200, 'o');
  WriteFile(path_, old);
  GLog log(path_, clock_);
  const std::string text(60, 't');
  std::uint64_t written = 1;
  while (!std::filesystem::exists(folder_ / "kdlog.dat_")) {
    log.Write(text);
    ++written;
    ASSERT_LT(written, 10u) << "no copy aside past the threshold";
  }
  const std::string aside = Read(folder_ / "kdlog.dat_");
  EXPECT_GE(aside.size(), GLog::kCopyAsideSize);
  EXPECT_LT(aside.size(), GLog::kCopyAsideSize + 100);
  EXPECT_EQ(aside.substr(0, old.size()), old);
  const std::string last_line = std::to_string(written) + ". " + text + kStamp + "\n";
  EXPECT_EQ(aside.substr(aside.size() - last_line.size()), last_line);
  EXPECT_EQ(Read(path_), "");

  log.Write("after");
  EXPECT_EQ(Read(path_), std::to_string(written + 1) + ". after" + kStamp + "\n");
  EXPECT_EQ(log.LineNumberForTesting(), written + 1);
}

TEST_F(GLogTest, ControlCharactersCannotStartALineOfTheirOwn) {
  {
    GLog log(path_, clock_);
    log.Write("user x\r\n2. forged   2007.12.20@9-5.7.40");
    log.Write(std::string_view("a\0b\tc\x1b\x7f\xc3\xa9", 9));
    FatalErrorInfo info;
    info.Set("FATAL\nERROR", "T\r", "line1\nline2", 3);
    log.WriteError("obj\n", info);
  }
  const std::vector<std::string> lines = Lines(Read(path_));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], std::string("2. user x\\r\\n2. forged   2007.12.20@9-5.7.40") + kStamp);
  EXPECT_EQ(lines[3], std::string("3. a\\x00b\\x09c\\x1B\\x7F\xc3\xa9") + kStamp);
  EXPECT_EQ(lines[4],
            std::string("4. FATAL\\nERROR, OBJECT: \"obj\\n\", NAME: \"T\\r\", DESCRIPTION: \"line1\\nline2\", "
                        "code: \"3\"") +
                kStamp);
}

TEST_F(GLogTest, ErrorLineLeavesOutWhatIsMissing) {
  struct Case {
    const char* heading;
    const char* object;
    const char* line;
  };
  const Case cases[] = {
      {"FATAL ERROR", "KDLoader", "FATAL ERROR, OBJECT: \"KDLoader\", NAME: \"T\", DESCRIPTION: \"M\", code: \"-5\""},
      {"FATAL ERROR", "", "FATAL ERROR, NAME: \"T\", DESCRIPTION: \"M\", code: \"-5\""},
      {"", "KDLoader", "OBJECT: \"KDLoader\", NAME: \"T\", DESCRIPTION: \"M\", code: \"-5\""},
      {"", "", "NAME: \"T\", DESCRIPTION: \"M\", code: \"-5\""},
  };
  FatalErrorInfo info;
  {
    GLog log(path_, clock_);
    for (const Case& c : cases) {
      info.Set(c.heading, "T", "M", -5);
      log.WriteError(c.object, info);
    }
  }
  const std::vector<std::string> lines = Lines(Read(path_));
  ASSERT_EQ(lines.size(), 7u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines[i + 2], std::to_string(i + 2) + ". " + cases[i].line + kStamp);
  }
}

TEST(FatalErrorInfoTest, SetCutsEachTextAndClearEmpties) {
  FatalErrorInfo info;
  EXPECT_FALSE(info.IsSet());
  const std::string long_text(300, 'x');
  info.Set(long_text, "name", long_text + "y", 7);
  EXPECT_TRUE(info.IsSet());
  EXPECT_EQ(info.Heading(), long_text.substr(0, 255));
  EXPECT_EQ(info.Name(), "name");
  EXPECT_EQ(info.Description(), long_text.substr(0, 255));
  EXPECT_EQ(info.Code(), 7);
  info.Clear();
  EXPECT_FALSE(info.IsSet());
  EXPECT_EQ(info.Heading(), "");
  EXPECT_EQ(info.Description(), "");
  EXPECT_EQ(info.Code(), 0);
}

// Names planted in the log's place. In a folder others may write (shared with its group, 02770) a link, a link
// to nothing, a second link of another file and a FIFO are refused: the other file keeps its content and mode,
// nothing is made where a dangling link leads, the log waits on nothing and its one line on standard error
// names the file and why. In a folder of this account's alone a link or a second link is the user's own choice
// and the log is written through it; a FIFO is refused there too. A full log is copied aside by a rename, never
// through a name planted as the copy's.
TEST_F(GLogTest, APlantedNameInTheLogsPlaceIsRefusedWhereOthersMayWrite) {
  constexpr mode_t kShared = 02770;
  constexpr mode_t kOwn = 0700;
  const struct {
    const char* name;
    Planted at_log;
    Planted at_copy;  // the name a full log is copied to
    bool full;
    mode_t folder;
    const char* why;  // empty: the log is written
  } cases[] = {
      {"nothing planted", Planted::kNothing, Planted::kNothing, false, kShared, ""},
      {"a link, shared", Planted::kLink, Planted::kNothing, false, kShared, "a symbolic link in a folder"},
      {"a link to nothing, shared", Planted::kDanglingLink, Planted::kNothing, false, kShared,
       "a symbolic link in a folder"},
      {"a second link, shared", Planted::kHardLink, Planted::kNothing, false, kShared, "more than one link"},
      {"a FIFO, shared", Planted::kFifo, Planted::kNothing, false, kShared, "not a regular file"},
      {"a link, own", Planted::kLink, Planted::kNothing, false, kOwn, ""},
      {"a link to nothing, own", Planted::kDanglingLink, Planted::kNothing, false, kOwn, ""},
      {"a second link, own", Planted::kHardLink, Planted::kNothing, false, kOwn, ""},
      {"a FIFO, own", Planted::kFifo, Planted::kNothing, false, kOwn, "not a regular file"},
      {"a full log whose copy's name is a link", Planted::kNothing, Planted::kLink, true, kShared, ""},
  };
  const ScopedUmask umask(0);
  const std::filesystem::path elsewhere = folder_ / "elsewhere";
  const std::filesystem::path victim = elsewhere / "victim";
  const std::filesystem::path missing = elsewhere / "victim.missing";
  const std::filesystem::path logs = folder_ / "logs";
  const std::filesystem::path log_file = logs / "kdlog.dat";
  const std::filesystem::path copy = logs / "kdlog.dat_";
  std::filesystem::create_directory(elsewhere);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(logs);
    std::filesystem::remove(missing);
    std::filesystem::create_directory(logs);
    ASSERT_EQ(::chmod(logs.c_str(), c.folder), 0);
    WriteFile(victim, "victim");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    PlantName(log_file, c.at_log, victim);
    PlantName(copy, c.at_copy, victim);
    if (c.full) WriteFile(log_file, std::string(GLog::kCopyAsideSize, 'x'));
    const bool logs_there = std::string_view(c.why).empty();
    const bool followed = logs_there && c.at_log != Planted::kNothing;
    ::testing::internal::CaptureStderr();
    {
      GLog log(log_file, clock_);
      log.Write("secret");
      EXPECT_EQ(log.LineNumberForTesting(), logs_there ? 2u : 0u);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    struct stat info {};
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << (info.st_mode & 07777);
    if (logs_there) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said.rfind(log_file.string() + ": log not written: ", 0), 0u) << said;
      EXPECT_NE(said.find(c.why), std::string::npos) << said;
    }
    if (followed) {
      const std::filesystem::path target = LeadsToTheTarget(c.at_log) ? victim : missing;
      EXPECT_NE(Read(target).find("secret"), std::string::npos) << "the user's own link leads the log";
      continue;
    }
    EXPECT_EQ(Read(victim), "victim");
    EXPECT_FALSE(std::filesystem::exists(missing)) << "made where a refused link leads";
    if (!logs_there) continue;
    const auto status = std::filesystem::symlink_status(log_file);
    EXPECT_EQ(status.type(), std::filesystem::file_type::regular);
    EXPECT_EQ(status.permissions(), std::filesystem::perms(0660)) << "the group's, in a folder shared with it";
    EXPECT_NE(Read(log_file).find("secret"), std::string::npos);
  }
}

TEST_F(GLogTest, LogThatCannotBeOpenedOrWrittenStaysSilent) {
  {
    // A device is no log file: refused at the opening, before any line.
    GLog full("/dev/full", clock_);
    EXPECT_EQ(full.LineNumberForTesting(), 0u);
    full.Write("x");
    FatalErrorInfo info;
    info.Set("FATAL ERROR", "T", "M", 1);
    full.WriteError("obj", info);
    full.WriteStack();
    EXPECT_EQ(full.LineNumberForTesting(), 0u);
  }
  WriteFile(folder_ / "file", "");
  {
    GLog below(folder_ / "file" / "kdlog.dat", clock_);
    below.Write("x");
    EXPECT_EQ(below.LineNumberForTesting(), 0u);
  }
  EXPECT_EQ(Read(folder_ / "file"), "");
}

// A log that cannot be written says so once on standard error, naming its file and the reason, however many
// lines are given to it afterwards.
TEST_F(GLogTest, ALogThatCannotBeOpenedSaysSoOnceOnStandardError) {
  WriteFile(folder_ / "file", "");
  const struct {
    const char* name;
    std::filesystem::path file;
    const char* reason;
  } cases[] = {
      {"a folder under a regular file", folder_ / "file" / "kdlog.dat", "Not a directory"},
      {"no regular file", "/dev/full", "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    {
      GLog log(c.file, clock_);
      for (int i = 0; i < 5; ++i) log.Write("line");
      FatalErrorInfo info;
      info.Set("FATAL ERROR", "T", "M", 1);
      log.WriteError("obj", info);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, c.file.string() + ": log not written: " + c.reason + "\n");
  }
  EXPECT_EQ(Read(folder_ / "file"), "");
}

// The log's folder below the system root is judged against it: this account's is narrowed to what the root
// allows (or given the group's access of a root shared with it) and another account's is never written into;
// a folder outside the root is the user's choice and taken as it is.
TEST_F(GLogTest, ALogFolderOfAnotherAccountIsNeverWrittenInto) {
  const ScopedUmask umask(0);
  std::optional<uid_t> nobody;
  if (::geteuid() == 0) {
    if (const passwd* entry = ::getpwnam("nobody")) nobody = entry->pw_uid;
  }
  const struct {
    const char* name;
    mode_t root;  // 0: the log's folder lies outside the root
    mode_t mode;
    bool foreign;  // given to "nobody"
    bool logs;
    mode_t kept;  // the folder's mode afterwards
  } cases[] = {
      {"own, writable by all", 0755, 0777, false, true, 0755},
      {"own, in a root shared with its group", 02770, 0755, false, true, 02775},
      {"another account's", 0755, 0755, true, false, 0755},
      {"another account's, sticky", 0755, 01777, true, false, 01777},
      {"own, writable by all, outside the root", 0, 0777, false, true, 0777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreign && !nobody) continue;
    const std::filesystem::path root = folder_ / "root";
    std::filesystem::remove_all(root);
    std::filesystem::create_directory(root);
    ASSERT_EQ(::chmod(root.c_str(), c.root == 0 ? 0755 : c.root), 0);
    const std::filesystem::path folder = root / "data";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.foreign) {
      ASSERT_EQ(::chown(folder.c_str(), *nobody, static_cast<gid_t>(-1)), 0);
    }
    {
      GLog log(folder / "kdlog.dat", clock_, c.root == 0 ? folder_ / "elsewhere" : root);
      log.Write("x");
      EXPECT_EQ(log.LineNumberForTesting(), c.logs ? 2u : 0u);
    }
    EXPECT_EQ(std::filesystem::exists(folder / "kdlog.dat"), c.logs);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.kept) << std::oct << (info.st_mode & 07777);
  }
  if (!nobody) GTEST_SKIP() << "another account's folders need root, to give one to \"nobody\"";
}

// In a folder shared with its group the log is the group's (0660) whatever the umask, also one this account
// made for itself before and one made after copying a full log aside, so that each account of the group
// goes on with the one log.
TEST_F(GLogTest, InAFolderSharedWithItsGroupEveryAccountOfItWritesTheLog) {
  const ScopedUmask umask(077);
  ASSERT_EQ(::chmod(folder_.path().c_str(), 02770), 0);
  const auto mode_of = [](const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  };
  WriteFile(path_, "1. before\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  { GLog log(path_, clock_, folder_.path()); }
  EXPECT_EQ(mode_of(path_), 0660u) << std::oct << mode_of(path_);
  WriteFile(path_, std::string(GLog::kCopyAsideSize, 'x'));
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  { GLog log(path_, clock_, folder_.path()); }
  EXPECT_EQ(mode_of(path_), 0660u) << "after copying aside: " << std::oct << mode_of(path_);

  if (::geteuid() != 0) GTEST_SKIP() << "only root can become the group's accounts";
  constexpr gid_t kGroup = 4300;
  ASSERT_EQ(::chown(folder_.path().c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(folder_.path().c_str(), 02770), 0);
  std::filesystem::remove(path_);
  for (const uid_t account : {4301u, 4302u, 4301u}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const gid_t groups[] = {kGroup};
      if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(account) != 0) ::_exit(1);
      GLog log(path_, clock_, folder_.path());
      log.Write("account " + std::to_string(account));
      ::_exit(log.LineNumberForTesting() == 2 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "account " << account << " wrote no line";
  }
  const std::string text = Read(path_);
  EXPECT_NE(text.find("account 4301"), std::string::npos);
  EXPECT_NE(text.find("account 4302"), std::string::npos);
  EXPECT_EQ(mode_of(path_), 0660u);
}

TEST_F(GLogTest, LogStopsNumberingOnceAWriteFailsDuringTheRun) {
  // A child process whose file size limit the log reaches after a few dozen lines.
  constexpr rlim_t kLimit = 4096;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  const std::filesystem::path said = folder_ / "stderr.txt";
  if (child == 0) {
    // What the log says goes to a file the parent reads.
    const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) _exit(254);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    GLog log(path_, clock_);
    for (int i = 0; i < 200; ++i) log.Write(std::string(60, 'w'));
    const std::uint64_t stopped_at = log.LineNumberForTesting();
    log.Write("one more");
    _exit(log.LineNumberForTesting() == stopped_at && stopped_at < 100 ? static_cast<int>(stopped_at) : 255);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int stopped_at = WEXITSTATUS(status);
  ASSERT_NE(stopped_at, 255) << "line numbers went on after the failed write";
  const std::string text = Read(path_);
  EXPECT_EQ(text.size(), kLimit);
  // The empty opening line and every line before the failed one are whole.
  const std::size_t complete_lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(complete_lines, static_cast<std::size_t>(stopped_at));
  EXPECT_EQ(text.find("Log closed"), std::string::npos);
  // One line for the failed write, none for the lines after it.
  EXPECT_EQ(Read(said), path_.string() + ": log not written: File too large\n");
}

TEST_F(GLogTest, LinesOfManyThreadsStayWholeAndNumbered) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 400;
  {
    GLog log(path_, clock_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLinesEach; ++i) {
          log.Write("thread " + std::to_string(t) + " line " + std::to_string(i));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::vector<std::string> lines = Lines(Read(path_));
  ASSERT_EQ(lines.size(), 1u + 1 + kThreads * kLinesEach + 1);
  // Line i (after the empty line and the opening line) carries number i and the next line of its thread.
  std::vector<int> next_of_thread(kThreads, 0);
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string prefix = std::to_string(i) + ". thread ";
    ASSERT_GT(lines[i].size(), prefix.size()) << lines[i];
    ASSERT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << lines[i];
    const int thread = lines[i][prefix.size()] - '0';
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << lines[i];
    EXPECT_EQ(lines[i], prefix + std::to_string(thread) + " line " + std::to_string(next_of_thread[thread]++) + kStamp);
  }
  EXPECT_EQ(lines.back(), std::to_string(lines.size() - 1) + ". Log closed" + kStamp);
}

}  // namespace
}  // namespace kd
