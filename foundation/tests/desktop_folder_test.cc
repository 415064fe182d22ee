/*
 * Checks how GetMyPicturesFolder and GetMyVideosFolder find the user's folders from the
 * environment, the user-dirs.dirs file and what exists on disk. Each test runs in a scratch home
 * folder that the fixture creates, pointing HOME at it and clearing XDG_CONFIG_HOME. The tests
 * then write entries and make folders step by step, asking again after a change, so later
 * expectations build on the state left by earlier ones.
 */
#include "foundation/desktop_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kd {
namespace {

namespace fs = std::filesystem;

class MyPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied because SetUp changes the variable next; nullopt records that it was
      // unset, which TearDown restores as unset, not as empty.
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    // The process id and test name keep test processes running at the same time out of each
    // other's folder.
    home_ = fs::temp_directory_path() / ("kd_pictures_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / ".config");
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    fs::remove_all(home_);
  }

  void WriteUserDirs(const fs::path& config, const std::string& text) {
    fs::create_directories(config);
    // Opening truncates the file, so a second call replaces the earlier entries. The temporary
    // stream closes at the end of the statement, which puts the text on disk before the lookup.
    std::ofstream(config / "user-dirs.dirs") << text;
  }

  fs::path home_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(MyPicturesTest, TakesTheUserDirsEntry) {
  fs::create_directories(home_ / "Bilder und Fotos");
  fs::create_directories(home_ / "Pictures");
  WriteUserDirs(home_ / ".config",
                "# written by the desktop\n"
                "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                "XDG_PICTURES_DIR=\"$HOME/Bilder und Fotos\"\n");
  EXPECT_EQ(GetMyPicturesFolder(), home_ / "Bilder und Fotos");

  const fs::path elsewhere = home_ / "cfg";
  fs::create_directories(home_ / "abs \"q\"");
  // After the C++ escapes the file holds abs \"q\", which has to be read back as the folder name
  // abs "q".
  WriteUserDirs(elsewhere, "XDG_PICTURES_DIR=\"" + (home_ / "abs \\\"q\\\"").string() + "\"\n");
  ::setenv("XDG_CONFIG_HOME", elsewhere.c_str(), 1);
  EXPECT_EQ(GetMyPicturesFolder(), home_ / "abs \"q\"") << "XDG_CONFIG_HOME and an absolute, escaped entry";
}

TEST_F(MyPicturesTest, TheVideoFolderTakesItsOwnEntry) {
  fs::create_directories(home_ / "Filme");
  fs::create_directories(home_ / "Pictures");
  WriteUserDirs(home_ / ".config", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  EXPECT_EQ(GetMyVideosFolder(), home_ / "Filme");
  WriteUserDirs(home_ / ".config", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
  EXPECT_EQ(GetMyVideosFolder(), std::nullopt) << "no Videos folder in home";
  fs::create_directories(home_ / "Videos");
  EXPECT_EQ(GetMyVideosFolder(), home_ / "Videos");
}

TEST_F(MyPicturesTest, FallsBackToPicturesInHome) {
  fs::create_directories(home_ / "Pictures");
  EXPECT_EQ(GetMyPicturesFolder(), home_ / "Pictures") << "no user-dirs file";
  WriteUserDirs(home_ / ".config", "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_PICTURES_DIR=\"relative\"\n");
  EXPECT_EQ(GetMyPicturesFolder(), home_ / "Pictures") << "no usable entry";
}

TEST_F(MyPicturesTest, NothingWithoutTheFolderOrHome) {
  EXPECT_EQ(GetMyPicturesFolder(), std::nullopt) << "no Pictures folder";
  EXPECT_FALSE(fs::exists(home_ / "Pictures")) << "never made";

  fs::create_directories(home_ / "Pictures");
  WriteUserDirs(home_ / ".config", "XDG_PICTURES_DIR=\"$HOME/Gone\"\n");
  // Pictures exists here, so this shows that an entry naming a missing folder does not fall back
  // to it.
  EXPECT_EQ(GetMyPicturesFolder(), std::nullopt) << "the entry names a missing folder";
  EXPECT_FALSE(fs::exists(home_ / "Gone"));

  // Without the entry, Pictures in home would be found again, so the empty result below is due to
  // HOME alone.
  fs::remove(home_ / ".config" / "user-dirs.dirs");
  ::unsetenv("HOME");
  EXPECT_EQ(GetMyPicturesFolder(), std::nullopt) << "HOME unset";
}

}  // namespace
}  // namespace kd
