#include "settings/setup2.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/class_library.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/settings_file_bound.h"
#include "platform/fd/unique_fd.h"
#include "testing/child_process.h"
#include "testing/held_lock.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using Sections = Setup2::Sections;

Sections Expected(std::initializer_list<std::pair<const char*, std::vector<std::pair<const char*, const char*>>>> in) {
  Sections sections;
  for (const auto& [section, keys] : in) {
    auto& map = sections[section];
    for (const auto& [key, value] : keys) map[key] = Setup2::Value{value};
  }
  return sections;
}

std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Sections LoadFile(const std::filesystem::path& file) {
  Setup2 store(file);
  return store.GetAll();
}

class Setup2Test : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::filesystem::path file_ = folder_ / "Kaleidan.ini";
};

TEST_F(Setup2Test, SavesTheWrittenLayoutByteForByte) {
  Setup2 store(file_);
  store.Put("menu", "language", "auto");
  store.Put("menu", "template_all", "");
  store.Put("common", "cameras", "2");
  store.Save();
  EXPECT_EQ(ReadBytes(file_), "[common]\r\ncameras=2\r\n\r\n[menu]\r\nlanguage=auto\r\n\r\n");
}

TEST_F(Setup2Test, OrdersSectionsAndKeysByBytes) {
  Setup2 store(file_);
  for (const char* section : {"camera2", "camera10", "alpha", "Zeta"}) store.Put(section, "k", "v");
  for (const char* key : {"ab", "b", "a", "B"}) store.Put("keys", key, "1");
  store.Put("empty", "x", "");
  store.Put("empty", "y", "");
  store.Save();
  EXPECT_EQ(ReadBytes(file_),
            "[Zeta]\r\nk=v\r\n\r\n"
            "[alpha]\r\nk=v\r\n\r\n"
            "[camera10]\r\nk=v\r\n\r\n"
            "[camera2]\r\nk=v\r\n\r\n"
            "[empty]\r\n\r\n"
            "[keys]\r\nB=1\r\na=1\r\nab=1\r\nb=1\r\n\r\n");
}

TEST_F(Setup2Test, RemembersTheOrderInWhichTheFileNamesItsSections) {
  WriteBytes(file_, "[camera2]\r\nk=1\r\n[common]\r\n[camera10]\r\nk=1\r\n[camera2]\r\nj=2\r\n[camera1]\r\n");
  Setup2 store(file_);
  store.Put("added", "k", "v");
  const std::vector<std::string> expected = {"camera2", "common", "camera10", "camera1", "added"};
  EXPECT_EQ(store.GetSectionsInFileOrder(), expected);
  store.EraseSection("common");
  EXPECT_EQ(store.GetSectionsInFileOrder(), (std::vector<std::string>{"camera2", "camera10", "camera1", "added"}));
  // Saving orders the file by bytes; the order it was loaded in stays the store's answer.
  store.Save();
  EXPECT_EQ(store.GetSectionsInFileOrder(), (std::vector<std::string>{"camera2", "camera10", "camera1", "added"}));
}

TEST_F(Setup2Test, EmptyStoreSavesAnEmptyFile) {
  Setup2 store(file_);
  EXPECT_TRUE(store.GetSections().empty());
  store.Save();
  EXPECT_EQ(ReadBytes(file_), "");
}

TEST_F(Setup2Test, ReadsByItsRules) {
  struct Case {
    const char* name;
    std::string text;
    Sections expected;
  };
  const Case cases[] = {
      {"blanks around names and values", " [ s ] \r\n\t k \t=  v w \t\r\n", Expected({{"s", {{"k", "v w"}}}})},
      {"quotes", "[s]\r\na=\"x y\"\r\nb='z'\r\nc=\"q'\r\nd=\"\r\n",
       Expected({{"s", {{"a", "x y"}, {"b", "z"}, {"c", "\"q'"}, {"d", "\""}}}})},
      {"comments", ";[x]\r\n[s]\r\n ; k=v\r\nk=w\r\n", Expected({{"s", {{"k", "w"}}}})},
      {"split at the first '='", "[s]\r\nkey=a=b\r\n", Expected({{"s", {{"key", "a=b"}}}})},
      {"letter case", "[Common]\r\nk=1\r\n[common]\r\nk=2\r\n",
       Expected({{"Common", {{"k", "1"}}}, {"common", {{"k", "2"}}}})},
      {"repeated section and key", "[s]\r\nk=1\r\n[t]\r\nx=1\r\n[s]\r\nk=2\r\nm=3\r\n",
       Expected({{"s", {{"k", "1"}, {"m", "3"}}}, {"t", {{"x", "1"}}}})},
      {"keys out of byte order, one repeated", "[s]\r\nb=1\r\na=2\r\nc=3\r\nb=4\r\n",
       Expected({{"s", {{"a", "2"}, {"b", "1"}, {"c", "3"}}}})},
      {"LF only", "[s]\nk=v\n\n[t]\nx=y", Expected({{"s", {{"k", "v"}}}, {"t", {{"x", "y"}}}})},
      {"lines without '=' and before the first section", "k=0\r\nloose\r\n[s]\r\nnoequals\r\nk=1\r\n",
       Expected({{"s", {{"k", "1"}}}})},
      {"bytes that are not UTF-8", "[s]\r\nk=\xff\xfe\x80 \xc3(\r\n", Expected({{"s", {{"k", "\xff\xfe\x80 \xc3("}}}})},
      {"empty value and empty section", "[s]\r\nk=\r\n[t]\r\n", Expected({{"s", {{"k", ""}}}, {"t", {}}})},
  };
  for (const auto& c : cases) {
    WriteBytes(file_, c.text);
    EXPECT_EQ(LoadFile(file_), c.expected) << c.name;
  }
}

// A key given again in its section keeps its first value, as ever, and the log says so: one line a key, naming
// the section, the key and the value used, however many lines repeat it; past 16 keys one line counts the rest.
// A save writes the key once.
TEST_F(Setup2Test, ARepeatedKeyIsSaidOnceInTheLogAndTheFirstValueIsUsed) {
  const std::string file = file_.string();
  std::string flood = "[s]\r\n";
  for (int k = 0; k < 1000; ++k) flood += "k" + std::to_string(k) + "=first\r\nk" + std::to_string(k) + "=again\r\n";
  std::string same_key = "[s]\r\nk=1\r\n";
  for (int n = 2; n <= 100'000; ++n) same_key += "k=" + std::to_string(n) + "\r\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    std::string saved;
  } cases[] = {
      {"a line added below the one there",
       "[camera2]\r\ndisk=c\r\nip=1.2.3.4\r\ndisk=E\r\n",
       {file + ": key \"disk\" in [camera2] is given 2 times; the first, \"c\", is used; the later one, \"E\", is "
               "ignored and goes at the next save"},
       "[camera2]\r\ndisk=c\r\nip=1.2.3.4\r\n\r\n"},
      {"in a second block of the section",
       "[s]\r\nk=1\r\n[t]\r\nk=2\r\n[s]\r\nk=3\r\nk=4\r\n",
       {file + ": key \"k\" in [s] is given 3 times; the first, \"1\", is used; the 2 later ones (\"3\" first) are "
               "ignored and go at the next save"},
       "[s]\r\nk=1\r\n\r\n[t]\r\nk=2\r\n\r\n"},
      {"one key given 100,000 times",
       same_key,
       {file + ": key \"k\" in [s] is given 100000 times; the first, \"1\", is used; the 99999 later ones (\"2\" "
               "first) are ignored and go at the next save"},
       "[s]\r\nk=1\r\n\r\n"},
      {"a long value",
       "[s]\r\nk=" + std::string(100, 'v') + "\r\nk=w\r\n",
       {file + ": key \"k\" in [s] is given 2 times; the first, \"" + std::string(64, 'v') +
        "...\", is used; the later one, \"w\", is ignored and goes at the next save"},
       "[s]\r\nk=" + std::string(100, 'v') + "\r\n\r\n"},
      {"no key given twice", "[s]\r\nk=1\r\n[t]\r\nk=1\r\n", {}, "[s]\r\nk=1\r\n\r\n[t]\r\nk=1\r\n\r\n"},
      {"a secret, whose values stay out of the log",
       "[Server]\r\nssl_pwd=key-Pw-7\r\nssl_pwd=other-Pw\r\n",
       {file + ": key \"ssl_pwd\" in [Server] is given 2 times; the first, \"***\", is used; the later one, \"***\", "
               "is ignored and goes at the next save"},
       "[Server]\r\nssl_pwd=key-Pw-7\r\n\r\n"},
      {"a stream address, which shows without its user and password",
       "[camera3]\r\nurl=rtsp://admin:Cam-Pw-9@10.0.0.5/main\r\nurl=rtsp://10.0.0.6/main\r\n",
       {file + ": key \"url\" in [camera3] is given 2 times; the first, \"rtsp://10.0.0.5:554/main\", is used; the "
               "later one, \"rtsp://10.0.0.6/main\", is ignored and goes at the next save"},
       "[camera3]\r\nurl=rtsp://admin:Cam-Pw-9@10.0.0.5/main\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path log_file = folder_ / "log.dat";
    std::filesystem::remove(log_file);
    {
      GLog log(log_file);
      WriteBytes(file_, c.text);
      Setup2 store(file_, {}, &log);
      store.Save();
    }
    EXPECT_EQ(ReadBytes(file_), c.saved);
    std::vector<std::string> lines;
    if (std::filesystem::exists(log_file)) {
      std::istringstream text(ReadBytes(log_file));
      for (std::string line; std::getline(text, line);) {
        // "N. text   stamp": the store's lines begin with the file's name.
        const std::size_t start = line.find(". " + file + ": ");
        if (start != std::string::npos) lines.push_back(line.substr(start + 2, line.rfind("   ") - start - 2));
      }
    }
    EXPECT_EQ(lines, c.lines);
  }

  // A thousand keys given twice: sixteen named, one line for the rest.
  GLog log(folder_ / "flood.dat");
  WriteBytes(file_, flood);
  Setup2 store(file_, {}, &log);
  EXPECT_EQ(store.Get("s", "k999"), "first");
  const std::string logged = ReadBytes(folder_ / "flood.dat");
  int said = 0;
  for (auto at = logged.find(". " + file + ": "); at != std::string::npos; at = logged.find(". " + file + ": ", at + 1))
    ++said;
  EXPECT_EQ(said, 17);
  EXPECT_NE(logged.find(file + ": key \"k0\" in [s] is given 2 times"), std::string::npos);
  EXPECT_NE(logged.find(file + ": 984 more lines give a key again in its section; each is ignored and goes at the next "
                               "save"),
            std::string::npos)
      << logged;
}

TEST_F(Setup2Test, TheSetUpToolsFileLoadsAndSavesUnchanged) {
  const std::string written =
      "[camera1]\r\ndescription=Gate "
      "north\r\nip=192.168.0.21\r\nmac=00-1A-2B-3C-4D-5E\r\nmodel=2\r\nversion=61705\r\n\r\n"
      "[camera2]\r\ndescription=Yard\r\nip=192.168.0.22\r\nmac=00-1A-2B-3C-4D-5F\r\nmodel=7\r\nversion=62304\r\n\r\n"
      "[common]\r\ncameras=2\r\nsoft_version=3\r\n\r\n";
  WriteBytes(file_, written);
  const Sections first = LoadFile(file_);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first.at("camera1").at("mac").text, "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(first.at("camera2").at("version").text, "62304");
  {
    Setup2 store(file_);
    store.Save();
  }
  EXPECT_EQ(ReadBytes(file_), written);
  EXPECT_EQ(LoadFile(file_), first);
}

// Values the reader would trim or unquote come back as they were put; all others keep their bytes in the file.
TEST_F(Setup2Test, ValuesWithBlanksOrQuotesAroundThemSurviveSaveAndLoad) {
  const struct {
    const char* value;
    const char* line;  // as written
  } cases[] = {
      {" Gate ", "k=\" Gate \""},
      {"'secret'", "k=\"'secret'\""},
      {"\"quoted\"", "k=\"\"quoted\"\""},
      {"\tTab", "k=\"\tTab\""},
      {"end ", "k=\"end \""},
      {"\"", "k=\""},
      {"'", "k='"},
      {"''", "k=\"''\""},
      {"\"a'", "k=\"a'"},
      {"a \"b\" c", "k=a \"b\" c"},
      {"plain", "k=plain"},
      {" ", "k=\" \""},
      {"\" x \"", "k=\"\" x \"\""},
  };
  for (const auto& c : cases) {
    Setup2 store(file_);
    store.Put("s", "k", c.value, true);
    store.Save();
    EXPECT_EQ(ReadBytes(file_), std::string("[s]\r\n") + c.line + "\r\n\r\n") << c.value;
    Setup2 fresh(file_);
    EXPECT_EQ(fresh.Get("s", "k"), c.value);
  }
}

// Keys that Put refuses but a hand-edited file may hold: after a save each is still a key of its section.
TEST_F(Setup2Test, KeysThatBeginWithABracketStayKeysAfterASave) {
  const struct {
    const char* file;
    const char* saved;
  } cases[] = {
      {"[s]\r\n[Mai='v]'\r\nz=1\r\n", "[s]\r\n[Mai=\"v]\"\r\nz=1\r\n\r\n"},
      {"[s]\r\n[a=b]c]x\r\n", "[s]\r\n[a=b]c]x\r\n\r\n"},
      {"[s]\r\n[k = \"]\"\r\n", "[s]\r\n[k=\"]\"\r\n\r\n"},
      {"[s]\r\nk=v]\r\n", "[s]\r\nk=v]\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteBytes(file_, c.file);
    const Sections first = LoadFile(file_);
    ASSERT_EQ(first.size(), 1u);
    Setup2(file_).Save();
    EXPECT_EQ(ReadBytes(file_), c.saved);
    EXPECT_EQ(LoadFile(file_), first);
  }
}

TEST(IniLines, TellSectionsKeysAndTheRestAsTheStoreReadsThem) {
  const std::string text = " [ test ] \r\n[x]junk=1\n; k=v\r\nloose\r\n  developer = 'd v' \r\r\nend=1";
  const std::vector<IniLine> lines = ReadIniLines(text);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].kind, IniLine::Kind::kSection);
  EXPECT_EQ(lines[0].name, "test");
  EXPECT_EQ(lines[0].whole, " [ test ] \r\n");
  EXPECT_EQ(lines[1].kind, IniLine::Kind::kKey);
  EXPECT_EQ(lines[1].name, "[x]junk");
  EXPECT_EQ(lines[2].kind, IniLine::Kind::kOther);
  EXPECT_EQ(lines[3].kind, IniLine::Kind::kOther);
  EXPECT_EQ(lines[4].kind, IniLine::Kind::kKey);
  EXPECT_EQ(lines[4].name, "developer");
  EXPECT_EQ(lines[4].value, "'d v' \r");
  EXPECT_EQ(lines[4].text, "  developer = 'd v' \r");
  EXPECT_EQ(lines[4].text.substr(lines[4].value_start), " 'd v' \r");
  EXPECT_EQ(lines[5].value, "1");
  EXPECT_EQ(lines[5].whole, "end=1");
}

TEST_F(Setup2Test, PutSuppliesDefaultsAndOverwritesOnlyWhenAsked) {
  Setup2 store(file_);
  EXPECT_EQ(store.Put("s", "k", "first"), "first");
  EXPECT_EQ(store.Put("s", "k", "second"), "first");
  EXPECT_EQ(store.Put("s", "k", "third", false), "first");
  EXPECT_EQ(store.Get("s", "k"), "first");
  EXPECT_EQ(store.Put("s", "k", "fourth", true), "fourth");
  EXPECT_EQ(store.Get("s", "k"), "fourth");
  EXPECT_EQ(store.Put("s", "empty", ""), "");
  EXPECT_EQ(store.Get("s", "empty"), "");
  store.Save();
  EXPECT_EQ(LoadFile(file_), Expected({{"s", {{"k", "fourth"}}}}));
}

TEST_F(Setup2Test, MissingKeysAndFilesRaiseTheirTexts) {
  Setup2 store(file_);
  store.Put("S", "present", "1");
  for (const auto& [section, key] : {std::pair{"S", "K"}, std::pair{"T", "present"}}) {
    try {
      store.Get(section, key);
      ADD_FAILURE() << section << "/" << key;
    } catch (const ESETException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("setup2: section: ") + section + " key: " + key + " - not found");
      EXPECT_EQ(e.code, 0);
    }
  }
  Setup2 tool;
  const auto missing = folder_ / "Installer.ini";
  try {
    tool.LoadExisting(missing);
    ADD_FAILURE() << "loaded a missing file";
  } catch (const ESETException& e) {
    EXPECT_EQ(std::string(e.what()), missing.string() + " - not found");
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_TRUE(tool.GetFileName().empty());
  WriteBytes(missing, "[x]\r\ny=z\r\n");
  tool.LoadExisting(missing);
  EXPECT_EQ(tool.Get("x", "y"), "z");
  EXPECT_EQ(tool.GetFileName(), missing);
}

// The programs read their settings before their event loop: a FIFO in a settings file's place, even one a
// writer holds open without writing, is refused at once like a folder; a link of the user's is still read.
TEST_F(Setup2Test, AFileThatIsNotARegularOneIsRefusedWithoutWaitingAndALinkIsRead) {
  WriteBytes(folder_ / "kept", "[x]\r\ny=z\r\n");
  std::filesystem::create_symlink(folder_ / "kept", file_);
  EXPECT_EQ(Setup2(file_).Get("x", "y"), "z");

  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  const UniqueFd held(::open((folder_ / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(held.get(), 0);
  std::filesystem::create_directory(folder_ / "folder");
  for (const char* name : {"fifo", "folder"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = folder_ / name;
    const pid_t child = StartChildProcess([&file] {
      try {
        Setup2 settings(file);
      } catch (const EIniFileRefused& e) {
        return std::string(e.what()) == FileRefusalText(file, EINVAL) ? 0 : 2;
      }
      return 1;
    });
    EXPECT_EQ(WaitForChildProcess(child, std::chrono::seconds(60)), 0);
  }
}

TEST_F(Setup2Test, NoValueOrNameCanAddLinesToTheFile) {
  Setup2 store(file_);
  store.Put("camera1", "name", "gate");
  store.Put("httpserver", "enabled", "0");
  store.Save();
  const Sections before = LoadFile(file_);
  struct Case {
    std::string section, key, value;
  };
  const Case cases[] = {
      {"camera1", "name", "x\r\n[httpserver]\r\nenabled=1"},
      {"camera1", "name", "x\nenabled=1"},
      {"camera1", "name", "x\ry"},
      {"camera1", "name", std::string("x\0y", 3)},
      {"ca[m", "k", "v"},
      {"camera1", "k=x", "v"},
      {"camera1", "k]", "v"},
      {"camera1", "k\n", "v"},
      {"camera1", ";k", "v"},
      {"camera1", " ;k", "v"},
      {";camera1", "k", "v"},
      {std::string("cam\0", 4), "k", "v"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(store.Put(c.section, c.key, c.value, true), ESETException) << c.key;
  }
  EXPECT_EQ(store.Get("camera1", "name"), "gate");
  store.Save();
  EXPECT_EQ(LoadFile(file_), before);
}

TEST_F(Setup2Test, AFailedSaveKeepsTheOldFileAndLeavesNoStrayFile) {
  Setup2 store(file_);
  store.Put("s", "k", "old");
  store.Save();
  const std::string old_bytes = ReadBytes(file_);
  store.Put("s", "k", std::string(10000, 'n'), true);

  // The write fails half way: a file size limit in a child process, so it holds for root as well.
  const int code = RunInChildProcess([&] {
    LimitFileSize(4096);
    try {
      store.Save();
    } catch (const EIniFileException& e) {
      return std::string(e.what()).starts_with("Unable to save " + file_.string() + ": ") ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(code, 0) << "1: saved past the limit, 2: another text";
  EXPECT_EQ(ReadBytes(file_), old_bytes);
  EXPECT_EQ(Entries(folder_.path()), (std::vector<std::string>{"Kaleidan.ini", "Kaleidan.ini.lock"}));

  store.Save();
  EXPECT_EQ(LoadFile(file_), Expected({{"s", {{"k", std::string(10000, 'n').c_str()}}}}));
  EXPECT_EQ(Entries(folder_.path()), (std::vector<std::string>{"Kaleidan.ini", "Kaleidan.ini.lock"}));
}

// A crash of an older version left its fixed temporary name behind: saves neither use nor need it.
TEST_F(Setup2Test, AStaleTemporaryFileChangesNothing) {
  WriteBytes(folder_ / "Kaleidan.ini.tmp", "[half]\r\nwritten=");
  Setup2 store(file_);
  store.Put("common", "cameras", "2");
  store.Save();
  store.EraseSection("common");
  store.Put("menu", "language", "auto");
  store.Save();
  EXPECT_EQ(ReadBytes(file_), "[menu]\r\nlanguage=auto\r\n\r\n");
  EXPECT_EQ(ReadBytes(folder_ / "Kaleidan.ini.tmp"), "[half]\r\nwritten=");
}

TEST(Setup2SaveTest, AVanishedFolderFailsTheSave) {
  auto folder = std::make_unique<TempFolder>();
  const auto file = *folder / "lens.ini";
  Setup2 store(file);
  store.Put("0", "producer", "default");
  const auto path = folder->path();
  folder.reset();
  ASSERT_FALSE(std::filesystem::exists(path));
  try {
    store.Save();
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const EIniFileException& e) {
    EXPECT_STREQ(e.what(), "init not opened");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Setup2Test, SaveKeepsTheModeOfTheFileItReplacesNarrowedToPrivate) {
  Setup2 store(file_);
  store.Put("s", "k", "v");
  // A umask that would narrow 0400 shows that the old bits are kept, not the open mode.
  const mode_t old_umask = ::umask(077);
  store.Save();
  EXPECT_EQ(std::filesystem::status(file_).permissions(), std::filesystem::perms(0600));
  ASSERT_EQ(::chmod(file_.c_str(), 0400), 0);
  store.Put("s", "k", "w", true);
  store.Save();
  EXPECT_EQ(std::filesystem::status(file_).permissions(), std::filesystem::perms(0400));
  // A settings file once widened by hand is private again after the next save.
  ::umask(0);
  ASSERT_EQ(::chmod(file_.c_str(), 0666), 0);
  store.Put("s", "k", "x", true);
  store.Save();
  EXPECT_EQ(std::filesystem::status(file_).permissions(), std::filesystem::perms(0600));
  ::umask(old_umask);
}

// Fills a small private tmpfs so that the save runs out of space half way.
TEST(Setup2FullDiskTest, AFullFileSystemFailsTheSaveAndKeepsTheOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  TempFolder folder;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only plain calls here: the child reports through its exit code.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount("tmpfs", folder.path().c_str(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
    const auto file = folder / "Kaleidan.ini";
    Setup2 store(file);
    store.Put("common", "cameras", "2");
    store.Save();
    const std::string old_bytes = ReadBytes(file);
    const int filler = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    store.Put("camera1", "description", std::string(100000, 'd'));
    int result = 0;
    try {
      store.Save();
      result = 1;
    } catch (const EIniFileException&) {
    }
    if (result == 0 && ReadBytes(file) != old_bytes) result = 2;
    if (result == 0 &&
        Entries(folder.path()) != std::vector<std::string>{"Kaleidan.ini", "Kaleidan.ini.lock", "filler"}) {
      result = 3;
    }
    ::umount(folder.path().c_str());
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: save succeeded, 2: old file changed, 3: temporary file left";
}

TEST_F(Setup2Test, EraseSectionWritesOnlyTheErasureAtOnce) {
  WriteBytes(file_, "[A]\r\nk=1\r\n\r\n[B]\r\nx=1\r\n\r\n; keep me\r\n[C]\r\ny=1\r\n[B]\r\nz=2\r\n");
  Setup2 store(file_);
  store.Put("A", "k", "2", true);
  store.EraseSection("B");
  EXPECT_EQ(ReadBytes(file_), "[A]\r\nk=1\r\n\r\n[C]\r\ny=1\r\n");
  EXPECT_EQ(store.GetSections(), (std::set<std::string>{"A", "C"}));
  EXPECT_EQ(store.Get("A", "k"), "2");

  const std::string before = ReadBytes(file_);
  store.EraseSection("missing");
  EXPECT_EQ(ReadBytes(file_), before);
  EXPECT_EQ(store.GetSections(), (std::set<std::string>{"A", "C"}));
}

TEST_F(Setup2Test, DropSectionLeavesTheFileUntilTheSave) {
  WriteBytes(file_, "[A]\r\nk=1\r\n[B]\r\nx=1\r\n");
  Setup2 store(file_);
  store.DropSection("B");
  store.DropSection("missing");
  EXPECT_EQ(ReadBytes(file_), "[A]\r\nk=1\r\n[B]\r\nx=1\r\n");
  EXPECT_EQ(store.GetSectionsInFileOrder(), (std::vector<std::string>{"A"}));
  store.Save();
  EXPECT_EQ(ReadBytes(file_), "[A]\r\nk=1\r\n\r\n");
}

TEST_F(Setup2Test, AFailedEraseChangesNeitherStoreNorFile) {
  WriteBytes(file_, "[A]\r\nk=1\r\n[B]\r\nx=1\r\n");
  Setup2 store(file_);
  const int code = RunInChildProcess([&] {
    LimitFileSize(4);
    try {
      store.EraseSection("B");
    } catch (const EIniFileException& e) {
      if (std::string(e.what()) != "Unable to write to " + file_.string()) return 2;
      return store.Get("B", "x") == "1" ? 0 : 3;
    }
    return 1;
  });
  EXPECT_EQ(code, 0) << "1: erased without writing, 2: another text, 3: the store lost the section";
  EXPECT_EQ(ReadBytes(file_), "[A]\r\nk=1\r\n[B]\r\nx=1\r\n");
  EXPECT_EQ(Entries(folder_.path()), (std::vector<std::string>{"Kaleidan.ini", "Kaleidan.ini.lock"}));
}

// What a caller that saves only when needed relies on: every change of the maps counts, nothing else does,
// and only a save that wrote the file clears it.
TEST_F(Setup2Test, UnsavedChangesAreTheChangesNoSaveHasWritten) {
  WriteBytes(file_, "[A]\r\nk=1\r\n[B]\r\nx=1\r\n[C]\r\ny=1\r\n[bad]\r\n[q=1\r\n");
  Setup2 store(file_);
  EXPECT_FALSE(store.HasUnsavedChanges()) << "as loaded";
  const struct {
    const char* step;
    std::function<void()> run;
    bool changed;
  } steps[] = {
      {"the same value again", [&] { store.Put("A", "k", "1", true); }, false},
      {"a default for a key that has one", [&] { store.Put("A", "k", "2", false); }, false},
      {"no section to drop", [&] { store.DropSection("missing"); }, false},
      {"no unwritable key", [&] { store.DropUnwritableKeys("A"); }, false},
      {"a section erased on disk at once", [&] { store.EraseSection("C"); }, false},
      {"a new value", [&] { store.Put("A", "k", "2", true); }, true},
      {"a new key", [&] { store.Put("A", "n", "", false); }, true},
      {"a section dropped", [&] { store.DropSection("B"); }, true},
      {"an unwritable key dropped", [&] { store.DropUnwritableKeys("bad"); }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.run();
    EXPECT_EQ(store.HasUnsavedChanges(), step.changed);
    store.Save();
    EXPECT_FALSE(store.HasUnsavedChanges());
  }
  store.Put("A", "k", "3", true);
  const int code = RunInChildProcess([&] {
    LimitFileSize(4);
    try {
      store.Save();
    } catch (const EIniFileException&) {
      return store.HasUnsavedChanges() ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(code, 0) << "1: saved past the limit, 2: a failed save counted as written";
}

// Whether this process opened the lock file through a descriptor other than `own`: a save opens it once it has
// copied the store, and then waits for its lock.
bool SomeoneWaitsForLock(const std::filesystem::path& lock_file, int own) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (entry.path().filename() == std::to_string(own)) continue;
    if (std::filesystem::read_symlink(entry.path(), error) == lock_file) return true;
  }
  return false;
}

// A save held up by the file (another program's save, a slow disk) never holds up the threads that read and
// change the settings meanwhile.
TEST_F(Setup2Test, ASaveWaitingForTheFileLeavesTheStoreFree) {
  Setup2 store(file_);
  store.Put("s", "k", "before");
  store.Save();
  const std::filesystem::path lock_file = folder_ / "Kaleidan.ini.lock";
  const UniqueFd other(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(other.get(), 0);
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  store.Put("s", "k", "saved", true);
  std::thread saver([&] { store.Save(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!SomeoneWaitsForLock(lock_file, other.get()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  const bool waiting = SomeoneWaitsForLock(lock_file, other.get());
  std::future<std::string> changed;
  bool answered = false;
  if (waiting) {
    changed = std::async(std::launch::async, [&] {
      store.Put("s", "later", "1");
      return store.Get("s", "k");
    });
    answered = changed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
  ::flock(other.get(), LOCK_UN);
  saver.join();
  ASSERT_TRUE(waiting) << "the save never reached the file lock";
  ASSERT_TRUE(answered) << "the store was held while the save waited";
  EXPECT_EQ(changed.get(), "saved");
  EXPECT_EQ(LoadFile(file_), Expected({{"s", {{"k", "saved"}}}})) << "the store as the save found it";
  EXPECT_TRUE(store.HasUnsavedChanges()) << "the later key is not written yet";
}

// Another account that keeps the file's lock ends a save at its deadline: the save is refused with one line
// that names the file, its lock and the holder (once, however often it is met), the file stays as it was, and
// a save after the holder let go writes.
TEST_F(Setup2Test, ALockHeldByAnotherAccountRefusesTheSaveAtItsDeadlineNamingTheHolder) {
  Setup2 store(file_);
  store.Put("s", "k", "before");
  store.Save();
  const std::filesystem::path lock_file = folder_ / "Kaleidan.ini.lock";
  std::optional<HeldLock::Account> account;
  if (::geteuid() == 0) {
    account = HeldLock::Account{4301, 4300};
    std::filesystem::permissions(folder_.path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    std::filesystem::permissions(lock_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                std::filesystem::perms::others_read);
  }
  HeldLock held(lock_file, HeldLock::Kind::kFlockExclusive, 0, account);
  ASSERT_EQ(held.Failure(), "");
  constexpr auto kWait = std::chrono::milliseconds(300);
  store.SetLockWaitForTesting(kWait);
  store.Put("s", "k", "changed", true);
  const std::string line = "cannot write " + file_.string() + ": " + lock_file.string() +
                           " has been locked for 300 ms by pid " + std::to_string(held.Pid()) + " (" +
                           OwnerText(account ? account->uid : ::geteuid()) + ", " +
                           std::filesystem::canonical("/bin/sleep").string() + ")";
  ::testing::internal::CaptureStderr();
  for (int save = 0; save < 2; ++save) {
    const auto start = std::chrono::steady_clock::now();
    try {
      store.Save();
      ADD_FAILURE() << "saved past the held lock";
    } catch (const EIniFileRefused& e) {
      EXPECT_EQ(std::string(e.what()), line);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kWait);
    EXPECT_LT(waited, kWait + std::chrono::seconds(20));
  }
  try {
    store.EraseSection("s");
    ADD_FAILURE() << "erased past the held lock";
  } catch (const EIniFileRefused&) {
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(program_invocation_short_name) + ": " + line + "\n");
  EXPECT_EQ(LoadFile(file_), Expected({{"s", {{"k", "before"}}}}));
  EXPECT_TRUE(store.HasUnsavedChanges());
  held.Release();
  store.Save();
  EXPECT_EQ(LoadFile(file_), Expected({{"s", {{"k", "changed"}}}}));
}

// A settings file larger than any settings is refused whole and never read: the load, a read of the stored
// file and an erasure end at once with the line, and nothing is written over it.
TEST_F(Setup2Test, AFileLargerThanTheBoundIsRefusedUnread) {
  {
    Setup2 store(file_);
    store.Put("s", "k", "v");
    store.Save();
  }
  Setup2 store(file_);
  const std::string line = "the file " + file_.string() + " is refused: it is larger than 16 MiB";
  ::testing::internal::CaptureStderr();
  for (const std::uintmax_t size : {std::uintmax_t{kLargestSettingsFile} + 1, std::uintmax_t{4} << 30}) {
    SCOPED_TRACE(size);
    std::filesystem::resize_file(file_, size);
    const auto start = std::chrono::steady_clock::now();
    try {
      Setup2 loaded(file_);
      ADD_FAILURE() << "loaded";
    } catch (const EIniFileRefused& e) {
      EXPECT_EQ(std::string(e.what()), line);
    }
    EXPECT_THROW(store.ReadStoredFile(), EIniFileRefused);
    EXPECT_THROW(store.EraseSection("s"), EIniFileRefused);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(std::filesystem::file_size(file_), size);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(program_invocation_short_name) + ": " + line + "\n")
      << "said once";
}

TEST_F(Setup2Test, ConcurrentPutGetAndSaveLeaveWholeFiles) {
  Setup2 store(file_);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string bytes;
      try {
        bytes = ReadBytes(file_);
      } catch (const std::exception&) {
        continue;  // not written yet
      }
      if (!bytes.empty() && bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, "\r\n\r\n") != 0) ++torn;
      for (const auto& [section, keys] : LoadFile(file_)) {
        for (const auto& [key, value] : keys) {
          if (value.text != section + "/" + key) ++torn;
        }
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&store, t] {
      const std::string section = "camera" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        const std::string key = "k" + std::to_string(i % 17);
        store.Put(section, key, section + "/" + key, true);
        EXPECT_EQ(store.Get(section, key), section + "/" + key);
        if (i % 20 == 0) store.Save();
      }
    });
  }
  for (auto& writer : writers) writer.join();
  store.Save();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  const Sections loaded = LoadFile(file_);
  EXPECT_EQ(loaded, store.GetAll());
  EXPECT_EQ(loaded.size(), 8u);
}

// Two programs (the client and the set-up tool, say) each save the same file ten times a round, each its own
// full set of sections: every save succeeds, and after every round the file is exactly one writer's last.
TEST_F(Setup2Test, TwoProcessesSavingAtOnceEachPublishAWholeFile) {
  const auto content = [](int writer, int round, int save) {
    Sections sections;
    for (int s = 0; s < 40; ++s) {
      auto& keys = sections["w" + std::to_string(writer) + "camera" + std::to_string(s)];
      for (int k = 0; k < 6; ++k) {
        keys["key" + std::to_string(k)] =
            Setup2::Value{std::to_string(round) + "/" + std::to_string(save) + "/" + std::string(10 + s, 'x')};
      }
    }
    return sections;
  };
  constexpr int kRounds = 15;
  for (int round = 0; round < kRounds; ++round) {
    std::filesystem::remove(file_);
    // Both load the missing file before either saves, so each one's store holds its own sections alone.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
      children[w] = StartChildProcess([&, w] {
        ::close(go[1]);
        Setup2 store(file_);
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 0) return 2;
        for (int save = 0; save < 10; ++save) {
          for (const auto& [section, keys] : content(w, round, save)) {
            for (const auto& [key, value] : keys) store.Put(section, key, value.text, true);
          }
          try {
            store.Save();
          } catch (const EIniFileException&) {
            return 1;
          }
        }
        return 0;
      });
    }
    ::close(ready[1]);  // a child that dies early then ends the reads below
    char bytes[2];
    EXPECT_EQ(::read(ready[0], bytes, 1) + ::read(ready[0], bytes + 1, 1), 2);
    for (const int fd : {ready[0], go[0], go[1]}) ::close(fd);
    EXPECT_EQ(WaitForChildProcess(children[0]), 0) << "round " << round << " (1: a save failed)";
    EXPECT_EQ(WaitForChildProcess(children[1]), 0) << "round " << round << " (1: a save failed)";
    const Sections now = LoadFile(file_);
    EXPECT_TRUE(now == content(0, round, 9) || now == content(1, round, 9)) << "round " << round;
    EXPECT_TRUE(ReadBytes(file_).ends_with("\r\n\r\n")) << "round " << round;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(Entries(folder_.path()), (std::vector<std::string>{"Kaleidan.ini", "Kaleidan.ini.lock"}));
}

// A settings folder as another account may find it: in a root its group shares (02770, where the door takes
// no link) or in a root of this account's alone (0700, where a link is the user's own choice), with the data
// folder below it and a private file outside that planted names lead to.
class PlantedSettingsTest : public ::testing::Test {
 protected:
  void MakeRoot(bool shared) {
    std::filesystem::remove_all(folder_ / "root");
    std::filesystem::create_directory(root_);
    ASSERT_EQ(::chmod(root_.c_str(), shared ? 02770 : 0700), 0);
    MakeFoldersBelow(root_, data_);
    std::filesystem::remove_all(secret_.parent_path());
    std::filesystem::create_directory(secret_.parent_path());
    WriteBytes(secret_, kSecret);
    ASSERT_EQ(::chmod(secret_.c_str(), 0600), 0);
  }
  // The private file is as it was, and a dangling link's target was never made.
  void ExpectSecretKept() const {
    EXPECT_EQ(ReadBytes(secret_), kSecret);
    EXPECT_EQ(std::filesystem::status(secret_).permissions(), std::filesystem::perms(0600));
  }
  std::string LogText() const {
    return std::filesystem::exists(folder_ / "log.dat") ? ReadBytes(folder_ / "log.dat") : std::string();
  }
  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  static constexpr const char* kSecret = "[secret]\r\nssl_pwd=root-only\r\n";
  TempFolder folder_;
  std::filesystem::path root_ = folder_ / "root";
  std::filesystem::path data_ = root_ / "ProgramData" / "Video Application";
  std::filesystem::path file_ = data_ / "Kaleidan.ini";
  std::filesystem::path lock_ = data_ / "Kaleidan.ini.lock";
  std::filesystem::path secret_ = folder_ / "outside" / "secret.ini";
  std::filesystem::path dangling_target_ = folder_ / "outside" / "secret.ini.missing";
  GLog log_{folder_ / "log.dat"};
};

// Every way the store reaches its file or its lock, each with each planted name: in the shared root all are
// refused with the line that names the name, written to the log once however often the refusal recurs; in
// the root of one account a link or a second link is the user's own and taken, a FIFO refused. Nothing changes
// the private file.
TEST_F(PlantedSettingsTest, TheDoorRefusesPlantedNamesWhereOthersMayWriteAndFollowsALinkOfTheUsersOwn) {
  enum class Step { kLoad, kSaveWithTheLock, kErase, kReadStoredFile };
  const struct {
    const char* name;
    Step step;
    bool at_lock;  // the name is planted at the lock, else at the file
  } steps[] = {
      {"load", Step::kLoad, false},
      {"save, the lock planted", Step::kSaveWithTheLock, true},
      {"erase, the file planted after the load", Step::kErase, false},
      {"read for the server, the file planted after the load", Step::kReadStoredFile, false},
  };
  for (const bool shared : {true, false}) {
    for (const DoorPlant& plant : kDoorPlants) {
      for (const auto& step : steps) {
        SCOPED_TRACE(std::string(shared ? "shared root, " : "own root, ") + plant.name + ", " + step.name);
        MakeRoot(shared);
        const std::size_t logged_before = LogText().size();
        const std::filesystem::path planted = step.at_lock ? lock_ : file_;
        std::optional<Setup2> store;
        if (step.step != Step::kLoad) {
          WriteBytes(file_, "[A]\r\nk=1\r\n[B]\r\nx=1\r\n");
          store.emplace(file_, root_, &log_);
          std::filesystem::remove(planted);
        }
        PlantName(planted, plant.what, secret_);
        const bool refused = DoorRefuses(plant.what, !shared);
        const auto run = [&] {
          switch (step.step) {
            case Step::kLoad:
              store.emplace(file_, root_, &log_);
              return;
            case Step::kSaveWithTheLock:
              store->Put("A", "k", "2", true);
              store->Save();
              return;
            case Step::kErase:
              store->EraseSection("B");
              return;
            case Step::kReadStoredFile:
              EXPECT_EQ(store->ReadStoredFile(), kSecret);
              return;
          }
        };
        if (refused) {
          const std::string text = FileRefusalText(planted, plant.refusal);
          for (int time = 0; time < 2; ++time) {
            try {
              run();
              ADD_FAILURE() << "not refused";
            } catch (const EIniFileRefused& e) {
              EXPECT_EQ(e.what(), text);
            }
          }
          // A failed load ends a start or a command, which reports it; everything else the store writes once.
          const std::string logged = LogText().substr(logged_before);
          EXPECT_EQ(Count(logged, text), step.step == Step::kLoad ? 0 : 1) << logged;
          EXPECT_FALSE(std::filesystem::exists(dangling_target_));
        } else if (LeadsToTheTarget(plant.what)) {
          EXPECT_NO_THROW(run());
          if (step.step == Step::kLoad) {
            EXPECT_EQ(store->Get("secret", "ssl_pwd"), "root-only");
          }
        } else if (step.step == Step::kReadStoredFile) {
          EXPECT_THROW(run(), EIniFileException) << "a link to nothing: no file";
        } else {
          EXPECT_NO_THROW(run()) << "a link to nothing: no file, or a lock made where the user's link leads";
        }
        ExpectSecretKept();
      }
    }
  }
}

// A save replaces whatever is planted at the file's own name, in any folder: the name gets the new file and
// the link's target, or the hard link's other name, keeps its bytes and mode.
TEST_F(PlantedSettingsTest, ASaveReplacesAPlantedNameAndNeverWritesThroughIt) {
  for (const bool shared : {true, false}) {
    for (const DoorPlant& plant : kDoorPlants) {
      SCOPED_TRACE(std::string(shared ? "shared root, " : "own root, ") + plant.name);
      MakeRoot(shared);
      Setup2 store(file_, root_, &log_);
      store.Put("common", "cameras", "2");
      PlantName(file_, plant.what, secret_);
      store.Save();
      EXPECT_EQ(ReadBytes(file_), "[common]\r\ncameras=2\r\n\r\n");
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file_)));
      EXPECT_EQ(std::filesystem::hard_link_count(file_), 1u);
      ExpectSecretKept();
      EXPECT_FALSE(std::filesystem::exists(dangling_target_));
    }
  }
}

// A data folder that another account could change is refused below the root for every read and write of the
// store, each naming the folder and its owner; nothing is written there.
TEST_F(PlantedSettingsTest, ARefusedDataFolderRefusesTheFileItsLockAndItsReplacement) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the data folder to another account";
  MakeRoot(false);
  WriteBytes(file_, "[A]\r\nk=1\r\n[B]\r\nx=1\r\n");
  Setup2 store(file_, root_, &log_);
  ASSERT_EQ(::chown(data_.c_str(), 65534, 65534), 0);
  const FolderRefusal refusal{"ProgramData/Video Application", 65534};
  const std::string file_refused = FileRefusalText(file_, EPERM, &refusal);
  const std::string lock_refused = FileRefusalText(lock_, EPERM, &refusal);
  const struct {
    const char* name;
    std::function<void()> run;
    std::string text;
  } steps[] = {
      {"load", [&] { Setup2 again(file_, root_, &log_); }, file_refused},
      {"save", [&] { store.Save(); }, lock_refused},
      {"erase", [&] { store.EraseSection("B"); }, lock_refused},
      {"read for the server", [&] { store.ReadStoredFile(); }, file_refused},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    try {
      step.run();
      ADD_FAILURE() << "not refused";
    } catch (const EIniFileRefused& e) {
      EXPECT_EQ(e.what(), step.text);
    }
  }
  EXPECT_NE(file_refused.find("ProgramData/Video Application of uid 65534"), std::string::npos) << file_refused;
  EXPECT_EQ(Count(LogText(), lock_refused), 1) << LogText();
  EXPECT_EQ(Count(LogText(), file_refused), 1) << LogText();
  EXPECT_EQ(Entries(data_), (std::vector<std::string>{"Kaleidan.ini"}));
  EXPECT_EQ(ReadBytes(file_), "[A]\r\nk=1\r\n[B]\r\nx=1\r\n");
}

}  // namespace
}  // namespace kd
