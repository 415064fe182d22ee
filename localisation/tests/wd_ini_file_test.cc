/*
 * Checks WDIniFile on files made in a temporary folder: how UTF-16LE bytes become lines, sections
 * and values, and what Open refuses. Parsing and refusals are tables, each run by one loop; a
 * refusal entry also carries the function that makes the thing to open. Lookups pass one common
 * fallback that no case stores as a value, so getting it back means that nothing was found. After
 * a failed open the object must be empty, and a later open must work.
 */
#include "localisation/wd_ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "localisation/tests/test_files.h"

namespace kd {
namespace {

// U+FEFF in little-endian order. It is put before the output of Utf16Le, which adds no mark
// itself.
const std::string kBom = "\xFF\xFE";
constexpr char16_t kFallback[] = u"<fallback>";

struct Lookup {
  std::u16string section;
  std::u16string key;
  std::optional<std::u16string> value;  // none: the fallback comes back
};

struct FileCase {
  const char* name;
  std::string bytes;
  std::vector<std::u16string> sections;
  std::vector<Lookup> lookups;
  std::optional<std::vector<std::u16string>> lines = std::nullopt;  // the lines after loading, when checked
};

// Expected sections stand in file order with repeats kept. Blanks go at the brackets and around
// '=', so "[a = b]" is found as "a=b", while the one inside "Open file" stays. "[note" has no
// closing bracket: it is not listed as a section, yet it ends the block before it, so rus=x is not
// found under "Open file". In the last case the lone byte "c" is half a unit and is dropped,
// leaving "ab".
std::vector<FileCase> FileCases() {
  return {
      {"empty file", "", {}, {{u"Open file", u"rus", std::nullopt}, {u"", u"", std::nullopt}}, {{}}},
      {"byte-order mark before a header",
       kBom + Utf16Le(u"[Open file]\r\nrus=Otkryt\r\n"),
       {u"Open file"},
       {{u"Open file", u"rus", u"Otkryt"}, {u"Open file", u"ger", std::nullopt}},
       {{u"[Open file]", u"rus=Otkryt"}}},
      {"blanks around a header",
       Utf16Le(u"  [  Open file  ]  \r\n rus = Otkryt \r\n"),
       {u"Open file"},
       {{u"Open file", u"rus", u"Otkryt"}},
       {{u"[Open file]", u"rus=Otkryt"}}},
      {"header without a line end", Utf16Le(u"[Open file]"), {u"Open file"}, {}, {{u"[Open file]"}}},
      {"byte-order mark before a first line that is no header",
       kBom + Utf16Le(u"remark\r\n[Open file]\nrus=Otkryt"),
       {u"Open file"},
       {{u"Open file", u"rus", u"Otkryt"}},
       {{u"\uFEFFremark\r\n", u"[Open file]", u"rus=Otkryt"}}},
      {"byte-order mark before a later header, as when a template is appended",
       Utf16Le(u"[Open]\r\nrus=A\r\n") + kBom + Utf16Le(u"[Zoom]\r\nrus=B\r\n"),
       {u"Open", u"Zoom"},
       {{u"Zoom", u"rus", u"B"}}},
      {"blanks next to '='",
       Utf16Le(u"[Open file]\r\n ger = Datei \r\n"),
       {u"Open file"},
       {{u"Open file", u"ger", u"Datei"}}},
      {"brackets in a value stay a key line",
       Utf16Le(u"[Confirm]\r\nrus=Press [OK]\r\nger=Ja\r\n"),
       {u"Confirm"},
       {{u"Confirm", u"rus", u"Press [OK]"}, {u"Confirm", u"ger", u"Ja"}},
       {{u"[Confirm]", u"rus=Press [OK]", u"ger=Ja"}}},
      {"'=' inside a header", Utf16Le(u"[a = b]\r\nrus=x\r\n"), {u"a=b"}, {{u"a=b", u"rus", u"x"}}},
      {"keys match whole and case-sensitively",
       Utf16Le(u"[W]\r\nrus\r\nrusX=abc\r\narabic=abc\r\n[V]\r\nrus=\r\n"),
       {u"W", u"V"},
       {{u"W", u"rus", std::nullopt}, {u"W", u"Arabic", std::nullopt}, {u"V", u"rus", u""}}},
      {"a repeated section: only its first block is searched",
       Utf16Le(u"[Open file]\r\nrus=first\r\n[Open file]\r\nrus=second\r\nger=second\r\n"),
       {u"Open file", u"Open file"},
       {{u"Open file", u"rus", u"first"}, {u"Open file", u"ger", std::nullopt}}},
      {"key lines before the first header",
       Utf16Le(u"rus=early\r\n[Open file]\r\nger=Datei\r\n"),
       {u"Open file"},
       {{u"Open file", u"rus", std::nullopt}, {u"", u"rus", std::nullopt}}},
      {"a line starting with '[' ends the block",
       Utf16Le(u"[Open file]\r\n[note\r\nrus=x\r\n[]\r\nger=y\r\n"),
       {u"Open file", u""},
       {{u"Open file", u"rus", std::nullopt}, {u"", u"ger", u"y"}}},
      {"the empty key matches a line starting with '='",
       Utf16Le(u"[Open file]\r\n=plain\r\n"),
       {u"Open file"},
       {{u"Open file", u"", u"plain"}}},
      {"odd byte count", Utf16Le(u"[Open file]\r\nrus=ab") + "c", {u"Open file"}, {{u"Open file", u"rus", u"ab"}}},
  };
}

TEST(WDIniFileTest, LoadsAndLooksUp) {
  TempFolder folder;
  const auto file = folder.path() / "lang.ini";
  for (const FileCase& c : FileCases()) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file and reads it with a new object, so nothing carries over
    // from the case before.
    WriteBytes(file, c.bytes);
    WDIniFile ini;
    ini.Open(file);
    std::vector<std::u16string> sections;
    ini.GetSections(sections);
    EXPECT_EQ(sections, c.sections);
    for (const Lookup& lookup : c.lookups) {
      // A key that is present without text, as in "rus=", must give an empty value and not the
      // fallback. The message gives the key's length because a UTF-16 string cannot be written to
      // a narrow stream.
      EXPECT_EQ(ini.GetValue(lookup.section, lookup.key, kFallback), lookup.value.value_or(kFallback))
          << "key of " << lookup.key.size() << " units";
    }
    if (c.lines) {
      EXPECT_EQ(ini.LinesForTesting(), *c.lines);
    }
  }
}

TEST(WDIniFileTest, GetSectionsAppends) {
  TempFolder folder;
  // The names are out of alphabetical order to show that file order is kept and not sorted.
  WriteBytes(folder.path() / "lang.ini", Utf16Le(u"[b]\r\n[a]\r\n"));
  WDIniFile ini;
  ini.Open(folder.path() / "lang.ini");
  std::vector<std::u16string> sections = {u"kept"};
  ini.GetSections(sections);
  EXPECT_EQ(sections, (std::vector<std::u16string>{u"kept", u"b", u"a"}));
}

TEST(WDIniFileTest, FailedOpenLeavesNoLinesAndALaterOpenWorks) {
  TempFolder folder;
  const auto file = folder.path() / "lang.ini";
  WriteBytes(file, Utf16Le(u"[Open file]\r\nrus=Otkryt\r\n"));
  WDIniFile ini;
  ini.Open(file);
  // Proves that there are lines to lose; without it, the checks after the failed open could pass
  // on an object that never held any.
  ASSERT_EQ(ini.GetValue(u"Open file", u"rus", kFallback), u"Otkryt");

  try {
    ini.Open(folder.path() / "missing.ini");
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // never sees it.
    FAIL() << "no exception";
  } catch (const WDIniFile::Exception& e) {
    EXPECT_EQ(e.GetCode(), ENOENT);
    EXPECT_STREQ(e.what(), "No such file or directory.");
  }
  std::vector<std::u16string> sections;
  ini.GetSections(sections);
  EXPECT_TRUE(sections.empty());
  EXPECT_EQ(ini.GetValue(u"Open file", u"rus", kFallback), kFallback);

  ini.Open(file);
  EXPECT_EQ(ini.GetValue(u"Open file", u"rus", kFallback), u"Otkryt");
}

// What is no regular file of one link and a bounded size is refused with the reason, leaves no lines, and never
// holds the reader: a FIFO without a writer and a link to /dev/zero return at once. A link or a second link is
// the user's own choice only in a folder of this account's alone (0700); in one that others may write (02770)
// it is refused, whatever it leads to.
TEST(WDIniFileTest, RefusesWhatIsNoRegularFileOfBoundedSize) {
  TempFolder temp;
  const std::string good = Utf16Le(u"[Open file]\r\nrus=Otkryt\r\n");
  // Lies outside the folder that is emptied for each case. Removing a link there leaves this file
  // in place for the next case.
  const std::filesystem::path elsewhere = temp / "elsewhere.ini";
  WriteBytes(elsewhere, kBom + good);
  struct Refusal {
    // `folder` is the mode of the folder around the file, and `make` puts the thing to be opened
    // at the path it is given, or nothing in the "missing" case.
    const char* name;
    mode_t folder;
    std::function<void(const std::filesystem::path&)> make;
    int code;  // 0: the file it leads to is read
    const char* text;
  };
  const auto link_to = [](std::filesystem::path target) {
    // The target is captured by value because the returned function outlives the parameter.
    return [target](const std::filesystem::path& file) { std::filesystem::create_symlink(target, file); };
  };
  const Refusal refusals[] = {
      {"missing", 0700, [](const std::filesystem::path&) {}, ENOENT, "No such file or directory."},
      {"FIFO", 0700, [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, EINVAL,
       "Is not a regular file."},
      {"link to /dev/zero, own folder", 0700, link_to("/dev/zero"), EINVAL, "Is not a regular file."},
      {"link to a good file, own folder", 0700, link_to(elsewhere), 0, ""},
      {"link to /dev/zero, shared folder", 02770, link_to("/dev/zero"), ELOOP,
       "Is a symbolic link in a folder that other accounts may write."},
      {"link to a good file, shared folder", 02770, link_to(elsewhere), ELOOP,
       "Is a symbolic link in a folder that other accounts may write."},
      {"a second link of a good file, own folder", 0700,
       [&](const std::filesystem::path& file) { std::filesystem::create_hard_link(elsewhere, file); }, 0, ""},
      {"a second link of a good file, shared folder", 02770,
       [&](const std::filesystem::path& file) { std::filesystem::create_hard_link(elsewhere, file); }, EMLINK,
       "Has more than one link."},
      {"folder", 0700, [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }, EINVAL,
       "Is not a regular file."},
      {"larger than the bound", 0700,
       [&](const std::filesystem::path& file) {
         WriteBytes(file, kBom + good);
         // Grows the good file to one UTF-16 unit over the bound, so its content is fine and its
         // size alone is the reason for the refusal.
         std::filesystem::resize_file(file, WDIniFile::kMaxFileBytes + 2);
       },
       EFBIG, "Is larger than 16 MiB."},
  };
  const std::filesystem::path folder = temp / "data";
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, since the entries put different kinds of things at the same
    // path and need different folder modes.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    // Set by chmod because the mode of a newly created folder depends on the process's umask.
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    const auto file = folder / "lang.ini";
    c.make(file);
    WDIniFile ini;
    WriteBytes(folder / "good.ini", kBom + good);
    // A successful open first, so that the refused one has lines to clear and the checks for
    // emptiness mean something.
    ini.Open(folder / "good.ini");
    if (c.code == 0) {
      ini.Open(file);
      EXPECT_EQ(ini.GetValue(u"Open file", u"rus", kFallback), u"Otkryt");
      continue;
    }
    try {
      ini.Open(file);
      // Unlike FAIL, this does not return, so the checks below and the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const WDIniFile::Exception& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_TRUE(ini.LinesForTesting().empty());
    EXPECT_EQ(ini.GetValue(u"Open file", u"rus", kFallback), kFallback);
  }
}

// A file the user may read but not write is read (it is opened read-only); a file the user may not
// read fails with "Permission denied.". Root ignores modes, so as root the check runs in a child that
// drops to an unprivileged user.
TEST(WDIniFileTest, ReadOnlyFileIsReadAndUnreadableFileIsRefused) {
  TempFolder folder;
  const auto readable = folder.path() / "lang.ini";
  const auto unreadable = folder.path() / "secret.ini";
  WriteBytes(readable, Utf16Le(u"[Open file]\r\nrus=Otkryt\r\n"));
  WriteBytes(unreadable, Utf16Le(u"[Open file]\r\n"));
  ASSERT_EQ(::chmod(readable.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(unreadable.c_str(), 0000), 0);

  // Reports by number instead of by test macros, because it may run in a forked child, whose
  // recorded failures would not reach the parent. The exit status carries the number across.
  auto check = [&]() -> int {
    WDIniFile ini;
    try {
      ini.Open(readable);
    } catch (const WDIniFile::Exception&) {
      return 1;
    }
    if (ini.GetValue(u"Open file", u"rus", kFallback) != u"Otkryt") return 2;
    try {
      // Uses the object that has just read the other file, so this also covers a refusal after a
      // successful open.
      ini.Open(unreadable);
      return 3;
    } catch (const WDIniFile::Exception& e) {
      if (e.GetCode() != EACCES || std::strcmp(e.what(), "Permission denied.") != 0) return 4;
    }
    return 0;
  };

  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  ::chmod(folder.path().c_str(), 0755);
  // The folder's mode was opened to 0755 first, because the unprivileged child must be able to
  // pass through it to reach the files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is dropped, the process may no longer change its group.
    // _exit ends the child without running destructors or exit handlers, which are left to the
    // parent. 10 is not among the results of check.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    ::_exit(check());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read-only file refused, 2: wrong value, 3: unreadable file read, "
                                       "4: wrong error, 10: could not drop privileges";
}

}  // namespace
}  // namespace kd
