#include "localisation/kd_language.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "localisation/tests/test_files.h"
#include "platform/fd/open_beneath.h"
#include "testing/child_process.h"
#include "testing/planted_names.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

const std::string kLangIni =
    "\xFF\xFE" + Utf16Le(
                     u"[Open file]\r\nrus=Otkryt fajl\r\nger=Datei \u00F6ffnen\r\nesp=Abrir archivo\r\n"
                     u"twn=\u958B\u555F\u6A94\u6848\r\nArabic=\u0641\u062A\u062D\r\n"
                     u"[Open]\r\nrus=Otkryt\r\nger=\u00D6ffnen\r\n"
                     u"[Close]\r\nrus=Zakryt\r\nger=Schlie\u00DFen\r\n"
                     u"[Item A]\r\nger=Eintrag A\r\n"
                     u"[Item B]\r\nger=Eintrag B\r\n"
                     u"[Empty]\r\nger=\r\n"
                     u"[Only Russian]\r\nrus=Tolko\r\n");

// The template of one missing text, spelled out byte by byte.
std::string TemplateSection(std::u16string_view text) {
  return Utf16Le(u"[") + Utf16Le(text) +
         Utf16Le(
             u"]\r\nrus=\r\njpn=\r\nArabic=\r\nsuomi=\r\ntwn=\r\nchn=\r\nita=\r\ndutch=\r\npol=\r\nesp=\r\nger=\r\n");
}

class KdLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(lang_ini(), kLangIni); }

  fs::path lang_ini() const { return folder_.path() / "lang.ini"; }
  fs::path data_folder() const { return folder_.path() / "Video Application"; }
  fs::path missing_terms() const { return data_folder() / "MissingTerms.dat"; }

  // A service whose data folder is below the test's folder; counts how often it is asked for it.
  std::unique_ptr<KdLanguage> MakeService(bool load = true) {
    auto service = std::make_unique<KdLanguage>([this] {
      ++folder_calls_;
      return data_folder();
    });
    if (load) service->Load(lang_ini());
    return service;
  }

  TempFolder folder_;
  int folder_calls_ = 0;
};

TEST_F(KdLanguageTest, NotLoadedGivesTextsBackAndWritesNothing) {
  auto service = MakeService(false);
  service->Load(folder_.path() / "missing.ini");
  service->SetLang(Language::lgGERMAN);
  EXPECT_EQ(service->Translate(u"Open file"), u"Open file");
  EXPECT_EQ(service->Translate(u"Zoom"), u"Zoom");
  EXPECT_EQ(service->Translate(1, u"Open"), u"Open");
  EXPECT_EQ(service->Translate(1, 0, u"Item A"), u"Item A");
  service.reset();
  EXPECT_FALSE(fs::exists(data_folder()));
  EXPECT_EQ(folder_calls_, 0);
}

TEST_F(KdLanguageTest, LaterFailedLoadSwitchesTranslationOff) {
  auto service = MakeService();
  service->SetLang(Language::lgGERMAN);
  EXPECT_EQ(service->Translate(u"Open"), u"\u00D6ffnen");
  service->Load(folder_.path() / "missing.ini");
  EXPECT_EQ(service->Translate(u"Open"), u"Open");
}

// Every hostile file the programs met: the load returns at once (in a child given 10 s, so a load that
// blocks or reads without end fails rather than hangs), with one line naming the file and the reason, and
// the texts stay English. Only a missing file is marked as such.
TEST_F(KdLanguageTest, AHostileFileLeavesEnglishAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;
    bool missing;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is not a regular file.",
       false},
      // In a folder of this account's own a link is followed, and leads to no regular file.
      {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
       "it is not a regular file.", false},
      {"oversized",
       [](const fs::path& file) {
         WriteBytes(file, kLangIni);
         fs::resize_file(file, 300 * 1024 * 1024);
       },
       "Is larger than 16 MiB.", false},
      {"missing", [](const fs::path&) {}, "No such file or directory.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder_.path() / c.name / "lang.ini";
    fs::create_directories(file.parent_path());
    c.make(file);
    const std::string expected =
        "Language file \"" + file.string() + "\" not used: " + c.reason + " The texts stay in English.";
    const pid_t child = StartChildProcess([&] {
      KdLanguage service([&] { return data_folder(); });
      const std::optional<KdLanguage::LoadProblem> problem = service.Load(file);
      if (!problem) return 1;
      if (problem->line != expected) return 2;
      if (problem->missing != c.missing) return 3;
      service.SetLang(Language::lgGERMAN);
      return service.Translate(u"Open file") == u"Open file" ? 0 : 4;
    });
    EXPECT_EQ(WaitForChildProcess(child, std::chrono::seconds(10)), 0)
        << "nothing: it did not return; 1: loaded; 2: another line; 3: missing mark wrong; 4: translated";
  }
  EXPECT_FALSE(MakeService()->Load(lang_ini()).has_value()) << "the whole file loads";
}

// A file an editor saved without a final line end, or that ends in half a character, loads: every text but
// the one cut short is translated, and nothing is said on the way.
TEST_F(KdLanguageTest, AFileWithoutAFinalLineEndTranslates) {
  const std::string last_line_open = kLangIni.substr(0, kLangIni.size() - 4);
  const std::pair<const char*, std::string> files[] = {{"no final line end", last_line_open},
                                                       {"half a character at the end", last_line_open + "x"}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteBytes(lang_ini(), bytes);
    auto service = MakeService(false);
    EXPECT_FALSE(service->Load(lang_ini()).has_value());
    service->SetLang(Language::lgRUSSIAN);
    EXPECT_EQ(service->Translate(u"Open file"), u"Otkryt fajl");
    EXPECT_EQ(service->Translate(u"Only Russian"), u"Tolko") << "the last line, without its line end";
    service->SetLang(Language::lgGERMAN);
    EXPECT_EQ(service->Translate(u"Close"), u"Schlie\u00DFen");
  }
}

TEST_F(KdLanguageTest, PlainFormTranslatesEarlierTranslationsAgain) {
  auto service = MakeService();
  service->SetLang(Language::lgGERMAN);
  const std::u16string german = service->Translate(u"Open file");
  EXPECT_EQ(german, u"Datei \u00F6ffnen");
  service->SetLang(Language::lgRUSSIAN);
  EXPECT_EQ(service->Translate(german), u"Otkryt fajl");
  EXPECT_EQ(service->Translate(u"Otkryt fajl"), u"Otkryt fajl");  // no change, same text again
  service->SetLang(Language::lgENGLISH);
  EXPECT_EQ(service->Translate(u"Otkryt fajl"), u"Open file");
  service->SetLang(Language::lgCHINESE_TRADITIONAL);
  EXPECT_EQ(service->Translate(u"Open file"), u"\u958B\u555F\u6A94\u6848");

  // An English text that came back unchanged is its own source and translates later.
  service->SetLang(Language::lgGERMAN);
  EXPECT_EQ(service->Translate(u"Only Russian"), u"Only Russian");
  service->SetLang(Language::lgRUSSIAN);
  EXPECT_EQ(service->Translate(u"Only Russian"), u"Tolko");
  EXPECT_EQ(service->Translate(u""), u"");
}

TEST_F(KdLanguageTest, ComponentKeepsItsFirstTextUntilForgotten) {
  auto service = MakeService();
  service->SetLang(Language::lgGERMAN);
  int button = 0;
  const KdLanguage::ComponentKey key = KdLanguage::KeyOf(&button);
  EXPECT_EQ(service->Translate(key, u"Open"), u"\u00D6ffnen");
  EXPECT_EQ(service->Translate(key, u"Close"), u"\u00D6ffnen");
  service->SetLang(Language::lgRUSSIAN);
  EXPECT_EQ(service->Translate(key, u"\u00D6ffnen"), u"Otkryt");

  // A new object at the same address after the old one was destroyed.
  service->Forget(key);
  EXPECT_EQ(service->Translate(key, u"Close"), u"Zakryt");
  EXPECT_EQ(service->Translate(key, u"Open"), u"Zakryt");
}

TEST_F(KdLanguageTest, ItemsKeepOneSourcePerControlAndIndex) {
  auto service = MakeService();
  service->SetLang(Language::lgGERMAN);
  const KdLanguage::ComponentKey list = 0x1000, other = 0x2000;
  EXPECT_EQ(service->Translate(list, 0, u"Item A"), u"Eintrag A");
  EXPECT_EQ(service->Translate(list, 1, u"Item B"), u"Eintrag B");
  EXPECT_EQ(service->Translate(other, 0, u"Item B"), u"Eintrag B");
  EXPECT_EQ(service->Translate(list, 0, u"Eintrag A"), u"Eintrag A");
  EXPECT_EQ(service->Translate(list, 1, u"Item A"), u"Eintrag B");
  EXPECT_EQ(service->Translate(other, 0, u"Item A"), u"Eintrag B");
  // The component form of the same key is a separate source.
  EXPECT_EQ(service->Translate(list, u"Open"), u"\u00D6ffnen");

  service->Forget(list);
  EXPECT_EQ(service->Translate(list, 0, u"Item B"), u"Eintrag B");
  EXPECT_EQ(service->Translate(list, u"Close"), u"Schlie\u00DFen");
  EXPECT_EQ(service->Translate(other, 0, u"Item A"), u"Eintrag B");
}

TEST_F(KdLanguageTest, RecordsOnlyAbsentTexts) {
  auto service = MakeService();
  service->SetLang(Language::lgGERMAN);
  EXPECT_EQ(service->Translate(u"Zoom"), u"Zoom");
  EXPECT_EQ(service->Translate(u"Empty"), u"Empty");                // an empty translation
  EXPECT_EQ(service->Translate(u"Only Russian"), u"Only Russian");  // no line for the language
  EXPECT_EQ(service->Translate(7, u"Missing one"), u"Missing one");
  // The component keeps its first source but records the text passed in this call.
  EXPECT_EQ(service->Translate(7, u"Passed later"), u"Missing one");
  EXPECT_EQ(service->Translate(8, 3, u"Missing item"), u"Missing item");
  service.reset();
  EXPECT_EQ(folder_calls_, 1);
  EXPECT_EQ(ReadBytes(missing_terms()), "\xFF\xFE" + TemplateSection(u"Missing item") +
                                            TemplateSection(u"Missing one") + TemplateSection(u"Passed later") +
                                            TemplateSection(u"Zoom"));
}

TEST_F(KdLanguageTest, MissingTermsGoldenBytes) {
  auto service = MakeService();
  service->SetLang(Language::lgRUSSIAN);
  service->Translate(u"Zoom");
  service->Translate(u"Alarm");
  service->Translate(u"Zoom");
  EXPECT_FALSE(fs::exists(data_folder()));
  service.reset();

  std::string expected = "\xFF\xFE";
  for (const char* text : {"[Alarm]", "[Zoom]"}) {
    for (const char* p = text; *p != '\0'; ++p) expected += std::string{*p, '\0'};
    expected += std::string("\r\0\n\0", 4);
    for (const char* code : {"rus", "jpn", "Arabic", "suomi", "twn", "chn", "ita", "dutch", "pol", "esp", "ger"}) {
      for (const char* p = code; *p != '\0'; ++p) expected += std::string{*p, '\0'};
      expected += std::string("=\0\r\0\n\0", 6);
    }
  }
  EXPECT_EQ(ReadBytes(missing_terms()), expected);
}

TEST_F(KdLanguageTest, WithoutMissingTermsAnOldTemplateStays) {
  fs::create_directories(data_folder());
  WriteBytes(missing_terms(), "old");
  {
    auto service = MakeService();
    service->SetLang(Language::lgGERMAN);
    service->Translate(u"Open file");
  }
  EXPECT_EQ(ReadBytes(missing_terms()), "old");
  EXPECT_EQ(folder_calls_, 0);

  // English mode looks texts up as well, so it records and replaces the template.
  {
    auto service = MakeService();
    service->SetLang(Language::lgENGLISH);
    EXPECT_EQ(service->Translate(u"Open file"), u"Open file");
    EXPECT_EQ(service->Translate(u"Zoom"), u"Zoom");
  }
  EXPECT_EQ(ReadBytes(missing_terms()), "\xFF\xFE" + TemplateSection(u"Zoom"));
}

TEST_F(KdLanguageTest, UnwritableDataFolderIsSkipped) {
  WriteBytes(folder_.path() / "plain", "");
  {
    KdLanguage service([this] { return folder_.path() / "plain" / "below"; });
    service.Load(lang_ini());
    service.SetLang(Language::lgGERMAN);
    service.Translate(u"Zoom");
  }
  {
    KdLanguage service([]() -> fs::path { throw std::runtime_error("no data folder"); });
    service.Load(lang_ini());
    service.SetLang(Language::lgGERMAN);
    service.Translate(u"Zoom");
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "plain" / "below"));
}

// A translator fills in the template of a run and appends it to the language file; the next run
// translates the texts.
TEST_F(KdLanguageTest, TranslatorLoop) {
  {
    auto service = MakeService();
    service->SetLang(Language::lgGERMAN);
    EXPECT_EQ(service->Translate(u"Zoom"), u"Zoom");
  }
  std::string filled = ReadBytes(missing_terms());
  const std::string empty_german = Utf16Le(u"ger=\r\n");
  const std::size_t at = filled.find(empty_german);
  ASSERT_NE(at, std::string::npos);
  filled.replace(at, empty_german.size(), Utf16Le(u"ger=Vergr\u00F6\u00DFern\r\n"));
  WriteBytes(lang_ini(), kLangIni + filled);  // appended with its byte-order mark, as a file copy would

  auto service = MakeService();
  service->SetLang(Language::lgGERMAN);
  EXPECT_EQ(service->Translate(u"Zoom"), u"Vergr\u00F6\u00DFern");
  EXPECT_EQ(service->Translate(u"Only Russian"), u"Only Russian");
  service->SetLang(Language::lgRUSSIAN);
  EXPECT_EQ(service->Translate(u"Only Russian"), u"Tolko");
}

TEST_F(KdLanguageTest, DetectsTheLanguageOfTheSystem) {
  const struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    int language;
  } cases[] = {
      {"es_ES.UTF-8", nullptr, nullptr, 13},
      {nullptr, "de_AT.UTF-8", "ru_RU.UTF-8", 7},
      {nullptr, nullptr, "ru_MD", 5},
      {nullptr, nullptr, "nl_BE", 5},
      {nullptr, nullptr, "zh_MO", 5},
      {nullptr, nullptr, "pt_BR", 5},
      {nullptr, nullptr, "zh_TW", 3},
      {nullptr, nullptr, "zh_HK", 3},
      {nullptr, nullptr, "zh_SG", 3},
      {nullptr, nullptr, "ar_EG", 1},
      {nullptr, nullptr, "ko_KR", 10},
      {nullptr, nullptr, "es", 13},
      {nullptr, nullptr, "C", 5},
      {nullptr, nullptr, "POSIX", 5},
      {nullptr, nullptr, nullptr, 5},
  };
  LocaleEnvironment environment;
  auto service = MakeService();
  for (const auto& c : cases) {
    environment.Apply(c.lc_all, c.lc_messages, c.lang);
    service->SetLang(Language::lgPOLISH);
    service->SetLang(Language::lgNONE);
    EXPECT_EQ(service->GetLang(), c.language)
        << "LC_ALL=" << (c.lc_all ? c.lc_all : "") << " LC_MESSAGES=" << (c.lc_messages ? c.lc_messages : "")
        << " LANG=" << (c.lang ? c.lang : "");
  }

  environment.Apply(nullptr, nullptr, "de_DE.UTF-8");
  service->SetLang(Language::lgNONE);
  EXPECT_EQ(service->Translate(u"Open file"), u"Datei \u00F6ffnen");
  EXPECT_EQ(service->Translate(1, u"Close"), u"Schlie\u00DFen");
}

// The language file and "MissingTerms.dat" in a data folder that other accounts may write (a root shared with
// its group, 02770) against one of this account's alone (0700), with a name planted in their place: a link to
// a root-only file, a link to nothing, a second link of a root-only file, a FIFO.
class LanguageDoorTest : public ::testing::Test {
 protected:
  static constexpr mode_t kShared = 02770;
  static constexpr mode_t kOwn = 0700;

  // A fresh root of `mode` with its data folder (the same mode) and the root-only file a plant leads to.
  void MakeRoot(mode_t mode) {
    fs::remove_all(root_);
    fs::remove_all(secret_.parent_path());
    fs::create_directories(data_);
    fs::create_directories(secret_.parent_path());
    for (const fs::path& folder : {root_, root_ / "ProgramData", data_}) ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    WriteBytes(secret_, kLangIni);
    ASSERT_EQ(::chmod(secret_.c_str(), 0600), 0);
    WriteBytes(own_lang_, kLangIni);
  }
  void ExpectSecretUntouched() const {
    EXPECT_EQ(ReadBytes(secret_), kLangIni);
    struct stat info {};
    ASSERT_EQ(::stat(secret_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << (info.st_mode & 07777);
    EXPECT_FALSE(fs::exists(missing_)) << "made where a link to nothing leads";
  }
  std::unique_ptr<KdLanguage> MakeService() {
    return std::make_unique<KdLanguage>([this] { return data_; }, root_,
                                        [this](const std::string& line) { told_.push_back(line); });
  }

  TempFolder folder_;
  const fs::path root_ = folder_ / "root";
  const fs::path data_ = root_ / "ProgramData" / "Video Application";
  const fs::path secret_ = folder_ / "elsewhere" / "secret.ini";
  const fs::path missing_ = folder_ / "elsewhere" / "secret.ini.missing";
  const fs::path own_lang_ = folder_ / "elsewhere" / "lang.ini";  // a language file outside the root
  std::vector<std::string> told_;
};

TEST_F(LanguageDoorTest, APlantedLanguageFileIsReadOnlyWhereItIsTheUsersOwnChoice) {
  const struct {
    const char* name;
    Planted planted;
    mode_t root;
    std::string why;  // empty: the file it leads to is loaded
  } cases[] = {
      {"a link, shared", Planted::kLink, kShared, "it is a symbolic link in a folder that other accounts may write."},
      {"a link to nothing, shared", Planted::kDanglingLink, kShared,
       "it is a symbolic link in a folder that other accounts may write."},
      {"a second link, shared", Planted::kHardLink, kShared, FileRefusalReason(EMLINK, nullptr) + "."},
      {"a FIFO, shared", Planted::kFifo, kShared, "it is not a regular file."},
      {"a link, own", Planted::kLink, kOwn, ""},
      {"a link to nothing, own", Planted::kDanglingLink, kOwn, "No such file or directory."},
      {"a second link, own", Planted::kHardLink, kOwn, ""},
      {"a FIFO, own", Planted::kFifo, kOwn, "it is not a regular file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeRoot(c.root);
    const fs::path lang = data_ / "lang.ini";
    PlantName(lang, c.planted, secret_);
    // In a child given 10 s, so that a load held by the FIFO fails rather than hangs.
    const pid_t child = StartChildProcess([&] {
      const auto service = MakeService();
      const std::optional<KdLanguage::LoadProblem> problem = service->Load(lang);
      service->SetLang(Language::lgGERMAN);
      const bool translated = service->Translate(u"Open file") != u"Open file";
      if (c.why.empty()) return !problem && translated ? 0 : 1;
      const std::string line =
          "Language file \"" + lang.string() + "\" not used: " + c.why + " The texts stay in English.";
      return problem && problem->line == line && !translated ? 0 : 2;
    });
    EXPECT_EQ(WaitForChildProcess(child, std::chrono::seconds(10)), 0)
        << "nothing: it did not return; 1: the user's own link not followed; 2: no refusal or another line";
    ExpectSecretUntouched();
  }
}

// "MissingTerms.dat" replaces whatever is in its place by a rename: no link is written through, nothing is made
// where a link leads, a second link's file keeps its bytes and mode; in a shared root the template is the group's.
TEST_F(LanguageDoorTest, MissingTermsReplaceAPlantedNameAndNeverWriteThroughIt) {
  for (const mode_t root : {kShared, kOwn}) {
    for (const Planted planted : {Planted::kLink, Planted::kDanglingLink, Planted::kHardLink, Planted::kFifo}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(planted)) + (root == kShared ? " shared" : " own"));
      MakeRoot(root);
      PlantName(data_ / "MissingTerms.dat", planted, secret_);
      {
        const auto service = MakeService();
        ASSERT_FALSE(service->Load(own_lang_).has_value());
        service->SetLang(Language::lgGERMAN);
        service->Translate(u"Zoom");
      }
      ExpectSecretUntouched();
      EXPECT_EQ(ReadBytes(data_ / "MissingTerms.dat"), "\xFF\xFE" + TemplateSection(u"Zoom"));
      struct stat info {};
      ASSERT_EQ(::lstat((data_ / "MissingTerms.dat").c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_nlink, 1u);
      // A second link is a regular file in the name's place: its own narrower mode is kept, never widened.
      const mode_t own_mode = planted == Planted::kHardLink ? 0600u : 0644u;
      EXPECT_EQ(info.st_mode & 07777, root == kShared ? 0660u : own_mode) << std::oct << (info.st_mode & 07777);
      EXPECT_TRUE(told_.empty());
    }
  }
}

// A data folder of another account below the root, or one its group may write below a root of one account, is
// refused: the language file is not read, "MissingTerms.dat" is not written, and each says so in one line that
// names the file and the refused folder with its owner.
TEST_F(LanguageDoorTest, ARefusedDataFolderIsNeitherReadNorWritten) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "another account's folder needs root and \"nobody\"";
  const struct {
    const char* name;
    mode_t root;
    mode_t data;
  } cases[] = {
      {"another account's data folder", 0700, 0755},
      {"another account's data folder its group may write", 0700, 0770},
      {"another account's data folder in a root shared with another group", kShared, 0775},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeRoot(0700);
    ASSERT_EQ(::chmod(root_.c_str(), c.root), 0);
    WriteBytes(data_ / "lang.ini", kLangIni);
    ASSERT_EQ(::chown(data_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(data_.c_str(), c.data), 0);
    told_.clear();
    {
      const auto service = MakeService();
      const std::optional<KdLanguage::LoadProblem> problem = service->Load(data_ / "lang.ini");
      ASSERT_TRUE(problem.has_value());
      EXPECT_NE(problem->line.find("its folder ProgramData/Video Application of uid " + std::to_string(nobody->pw_uid)),
                std::string::npos)
          << problem->line;
      service->SetLang(Language::lgGERMAN);
      EXPECT_EQ(service->Translate(u"Open file"), u"Open file");
      // A text the file lacks, from a file loaded elsewhere, is to go into the refused data folder.
      ASSERT_FALSE(service->Load(own_lang_).has_value());
      EXPECT_EQ(service->Translate(u"Zoom"), u"Zoom");
    }
    EXPECT_FALSE(fs::exists(data_ / "MissingTerms.dat"));
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0].rfind("the file " + (data_ / "MissingTerms.dat").string() + " is refused: its folder ", 0), 0u)
        << told_[0];
  }
}

TEST(FontFamilyOfTest, EachLanguageTakesAFaceWithItsScript) {
  const struct {
    Language::LANG language;
    const char* family;
  } cases[] = {
      {Language::lgCHINESE_SIMPLIFIED, "Noto Sans CJK SC"},
      {Language::lgCHINESE_TRADITIONAL, "Noto Sans CJK TC"},
      {Language::lgJAPANESE, "Noto Sans CJK JP"},
      {Language::lgKOREAN, "Noto Sans CJK KR"},
      {Language::lgRUSSIAN, "DejaVu Serif"},
      {Language::lgARABIC, "DejaVu Sans"},
      {Language::lgGERMAN, "DejaVu Sans"},
      {Language::lgENGLISH, "DejaVu Sans"},
      {Language::lgNONE, "DejaVu Sans"},
  };
  for (const auto& c : cases) EXPECT_EQ(FontFamilyOf(c.language), c.family) << "language " << c.language;
}

}  // namespace
}  // namespace kd
