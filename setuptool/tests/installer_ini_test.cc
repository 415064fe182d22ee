#include "setuptool/installer_ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/data_folder.h"
#include "platform/root/system_root.h"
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

  TempFolder folder_;
  SystemRoot root_ = SystemRoot::Open(folder_ / "root");
  std::vector<std::string> debug_;
};

TEST_F(InstallerIniTest, FirstStartWritesTheDefaultsAtExit) {
  InstallerIni ini(root_, debug_);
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
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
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

}  // namespace
}  // namespace kd
