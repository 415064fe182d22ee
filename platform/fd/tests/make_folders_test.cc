#include "platform/fd/make_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fd/durable_write.h"
#include "platform/fd/open_beneath.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

mode_t PlantedModeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

// Another account's work is simulated by planting links and FIFOs; the umask of 000 is the one under which
// folders came out writable by all.
class PlantedNamesTest : public ::testing::TestWithParam<bool> {
 protected:
  PlantedNamesTest() {
    UseOpenBeneathFallbackForTesting(GetParam());
    fs::create_directories(own_);
    fs::create_directories(elsewhere_);
    WriteBytes(victim_, "victim");
    ::chmod(victim_.c_str(), 0600);
    folder_ = OpenFolder(own_);
  }
  ~PlantedNamesTest() override { UseOpenBeneathFallbackForTesting(false); }

  const ScopedUmask umask_{0};
  TempFolder temp_;
  fs::path own_ = temp_ / "own";
  fs::path elsewhere_ = temp_ / "elsewhere";
  fs::path victim_ = elsewhere_ / "victim";
  UniqueFd folder_;
};

TEST_P(PlantedNamesTest, FoldersAreMade0755AtMostWhateverTheUmask) {
  for (const mode_t asked : {mode_t{0777}, mode_t{01777}, mode_t{0755}, mode_t{0700}}) {
    SCOPED_TRACE(asked);
    const fs::path made = own_ / ("by-path-" + std::to_string(asked)) / "a" / "b";
    MakeFolders(made, asked);
    for (fs::path folder = made; folder != own_; folder = folder.parent_path()) {
      EXPECT_EQ(PlantedModeOf(folder), asked & 0755) << folder;
    }
    const std::string below = "beneath-" + std::to_string(asked) + "/a/b";
    const UniqueFd opened = MakeFoldersBeneath(folder_.get(), below, asked);
    ASSERT_GE(opened.get(), 0) << std::strerror(errno);
    for (fs::path folder = own_ / below; folder != own_; folder = folder.parent_path()) {
      EXPECT_EQ(PlantedModeOf(folder), asked & 0755) << folder;
    }
  }
  // Folders already there are taken as they are, and a second call changes nothing.
  EXPECT_NO_THROW(MakeFolders(own_ / "by-path-511" / "a"));
  EXPECT_GE(MakeFoldersBeneath(folder_.get(), "beneath-511/a/b").get(), 0);
  WriteBytes(own_ / "file", "");
  try {
    MakeFolders(own_ / "file" / "below");
    ADD_FAILURE() << "made a folder below a file";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOTDIR);
  }
}

TEST_P(PlantedNamesTest, NoPlantedNameLeadsAFolderOrFileElsewhere) {
  fs::create_directories(own_ / "hour");
  PlantName(own_ / "hour" / "minute", Planted::kLink, elsewhere_);  // the next minute's folder
  PlantName(own_ / "dated", Planted::kLink, elsewhere_);
  PlantName(own_ / "hour" / "img.dat", Planted::kLink, victim_);
  PlantName(own_ / "dangling", Planted::kDanglingLink, victim_);
  PlantName(own_ / "fifo", Planted::kFifo, {});
  const struct {
    const char* name;
    bool folder;  // made as a folder, else opened as a file for writing
  } planted[] = {
      {"hour/minute", true},   {"hour/minute/deeper", true}, {"dated/2026.12.14", true},
      {"hour/img.dat", false}, {"dangling", false},          {"fifo", false},
      {"hour", false},
  };
  for (const auto& p : planted) {
    SCOPED_TRACE(p.name);
    errno = 0;
    const UniqueFd opened = p.folder ? MakeFoldersBeneath(folder_.get(), p.name)
                                     : OpenRegularBeneath(folder_.get(), p.name, O_WRONLY | O_CREAT | O_APPEND, 0644);
    EXPECT_LT(opened.get(), 0);
    EXPECT_NE(errno, 0);
  }
  EXPECT_EQ(ReadBytes(victim_), "victim");
  EXPECT_EQ(PlantedModeOf(victim_), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere_), fs::directory_iterator()), 1);
  // The same names in an own folder, as they should be, open.
  const UniqueFd file = OpenRegularBeneath(folder_.get(), "hour/own.dat", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file.get(), 0) << std::strerror(errno);
  EXPECT_EQ(PlantedModeOf(own_ / "hour" / "own.dat"), 0644u);
  // Back in blocking mode once known to be a file.
  EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
}

// A name that a program replaces on the user's word: whatever stands there is replaced, never written
// through, and the new file is never wider than asked.
TEST_P(PlantedNamesTest, CreateOrEmptyReplacesTheNameAndNeverItsTarget) {
  const struct {
    const char* name;
    Planted planted;
    mode_t file_mode;  // of an old file in the name's place, 0 for none
    mode_t asked;
    mode_t expected;
  } cases[] = {
      {"new file", Planted::kNothing, 0, 0644, 0644},
      {"new file, asked for more", Planted::kNothing, 0, 0666, 0644},
      {"emptied file keeps its narrower mode", Planted::kNothing, 0600, 0644, 0600},
      {"emptied file once widened", Planted::kNothing, 0666, 0644, 0644},
      {"link to another account's file", Planted::kLink, 0, 0644, 0644},
      {"dangling link", Planted::kDanglingLink, 0, 0644, 0644},
      {"FIFO", Planted::kFifo, 0, 0644, 0644},
  };
  const fs::path clip = own_ / "clip.avi";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(clip);
    PlantName(clip, c.planted, victim_);
    if (c.file_mode != 0) {
      WriteBytes(clip, "old clip");
      ASSERT_EQ(::chmod(clip.c_str(), c.file_mode), 0);
    }
    UniqueFd file = CreateOrEmpty(clip, c.asked);
    ASSERT_GE(file.get(), 0) << std::strerror(errno);
    ASSERT_TRUE(WriteAll(file.get(), std::string_view("new")));
    file = UniqueFd();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(clip)));
    EXPECT_EQ(ReadBytes(clip), "new");
    EXPECT_EQ(PlantedModeOf(clip), c.expected);
    EXPECT_EQ(ReadBytes(victim_), "victim");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere_), fs::directory_iterator()), 1);
  }
  // A folder in the name's place stays.
  fs::remove(clip);
  fs::create_directory(clip);
  EXPECT_LT(CreateOrEmpty(clip, 0644).get(), 0);
  EXPECT_TRUE(fs::is_directory(clip));
}

INSTANTIATE_TEST_SUITE_P(KernelAndFallback, PlantedNamesTest, ::testing::Values(false, true));

}  // namespace
}  // namespace kd
