/*
 * Checks that the tool's settings come out as defaults when the file is absent or holds values it
 * cannot accept, reach the disk only at an explicit save, and are refused behind a planted name.
 * The fixture gives a test its own temporary root and collects the load messages, which show
 * whether a file was found. Where saving matters, the file is read back through a separate Setup2,
 * so the check sees the disk and not the object's memory. The door test builds its own roots,
 * because the root's mode decides what is refused.
 */
#include "setuptool/installer_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/data_folder.h"
#include "platform/fd/open_beneath.h"
#include "platform/root/system_root.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

class InstallerIniTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return ForceDataFolder(root_) + "Installer.ini"; }
  void Write(const std::string& text) {
    std::ofstream file(File(), std::ios::binary);
    file << text;
  }

  // Must stay declared before root_: members are initialised in declaration order, and the root is
  // opened inside this folder.
  TempFolder folder_;
  SystemRoot root_ = SystemRoot::Open(folder_ / "root");
  std::vector<std::string> debug_;
};

TEST_F(InstallerIniTest, FirstStartWritesTheDefaultsAtExit) {
  InstallerIni ini(root_, debug_);
  // Without a file there is one message only; "ini loaded." follows it when a file was read.
  EXPECT_EQ(debug_, (std::vector<std::string>{"Loading ini file."}));
  EXPECT_FALSE(ini.Loaded());
  EXPECT_EQ(ini.Language(), 0);
  EXPECT_EQ(ini.Mode(), 1);
  EXPECT_FALSE(std::filesystem::exists(File()));
  ini.Save();
  Setup2 written(File());
  EXPECT_EQ(written.Get("settings", "language"), "0");
  EXPECT_EQ(written.Get("settings", "mode"), "1");
  // Only Installer.ini and its save lock in the data folder: nothing firewall-related is written.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(File().parent_path()))
    names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Installer.ini", "Installer.ini.lock"}));
}

TEST_F(InstallerIniTest, StoredValuesAreReadStrictly) {
  struct Case {
    const char* language;
    const char* mode;
    int want_language;
    int want_mode;
  };
  // German writes the decimal sign as a comma, so a reader bound to the locale could take "2,9" as
  // 2.9 and give mode 2, where the row wants the default 1.
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // Text that is no number gives the default, and so do the modes 0, 3 and 1e20. "$0D" is read as
  // hexadecimal and gives 13, while "2.9" drops its fraction and gives 2.
  for (const Case& c : {Case{"3", "2", 3, 2}, Case{"abc", "3", 0, 1}, Case{"$0D", "0", 13, 1}, Case{"14", "2.9", 14, 2},
                        Case{"", "2,9", 0, 1}, Case{"7", "1e20", 7, 1}}) {
    SCOPED_TRACE(std::string(c.language) + " / " + c.mode);
    Write(std::string("[settings]\r\nlanguage=") + c.language + "\r\nmode=" + c.mode + "\r\n");
    debug_.clear();
    InstallerIni ini(root_, debug_);
    EXPECT_TRUE(ini.Loaded());
    EXPECT_EQ(debug_, (std::vector<std::string>{"Loading ini file.", "ini loaded."}));
    EXPECT_EQ(ini.Language(), c.want_language);
    EXPECT_EQ(ini.Mode(), c.want_mode);
  }
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_ALL, "C");
  if (!german) GTEST_LOG_(INFO) << "no de_DE.UTF-8 locale: read under C only";
}

TEST_F(InstallerIniTest, ChangesReachTheFileOnlyAtSave) {
  Write("[settings]\r\nlanguage=2\r\nmode=1\r\n");
  InstallerIni ini(root_, debug_);
  ini.SetLanguage(3);
  ini.SetMode(2);
  EXPECT_EQ(Setup2(File()).Get("settings", "language"), "2");
  ini.Save();
  EXPECT_EQ(Setup2(File()).Get("settings", "language"), "3");
  EXPECT_EQ(Setup2(File()).Get("settings", "mode"), "2");
}

// The tool's settings are reached from the system root through the one door: where the root's group may write
// (02770), a link planted as Installer.ini is refused with the line that names it, and the private file it
// leads to is neither read nor changed; in a root of this account's alone the user's own link or second link
// is taken.
TEST(InstallerIniDoorTest, APlantedNameIsRefusedInASharedRootAndALinkFollowedInARootOfOne) {
  const struct {
    const char* name;
    bool shared;
    Planted what;
    int refusal;  // 0: taken
  } cases[] = {
      {"a link in a shared root", true, Planted::kLink, ELOOP},
      {"a link in a root of one account", false, Planted::kLink, 0},
      {"a hard link in a shared root", true, Planted::kHardLink, EMLINK},
      {"a hard link in a root of one account", false, Planted::kHardLink, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::filesystem::create_directory(folder / "root");
    // The mode is set explicitly because create_directory's own result depends on the umask.
    ASSERT_EQ(::chmod((folder / "root").c_str(), c.shared ? 02770 : 0700), 0);
    const SystemRoot root = SystemRoot::Open(folder / "root");
    const std::filesystem::path file = ForceDataFolder(root) + "Installer.ini";
    const std::filesystem::path secret = folder / "secret.ini";
    const std::string secret_text = "[settings]\r\nlanguage=7\r\nmode=2\r\n";
    WriteBytes(secret, secret_text);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    PlantName(file, c.what, secret);
    std::vector<std::string> debug;
    if (c.refusal != 0) {
      try {
        // The constructor itself has to throw; reaching the next line means the planted name was
        // read.
        InstallerIni ini(root, debug);
        ADD_FAILURE() << "read through a planted name";
      } catch (const EIniFileRefused& e) {
        EXPECT_EQ(e.what(), FileRefusalText(file, c.refusal));
      }
    } else {
      InstallerIni ini(root, debug);
      EXPECT_TRUE(ini.Loaded());
      // 7 and 2 differ from the defaults 0 and 1, so they can only have come through the link.
      EXPECT_EQ(ini.Language(), 7);
      EXPECT_EQ(ini.Mode(), 2);
    }
    EXPECT_EQ(ReadBytes(secret), secret_text);
    EXPECT_EQ(std::filesystem::status(secret).permissions(), std::filesystem::perms(0600));
  }
}

}  // namespace
}  // namespace kd
