#include "platform/fd/make_folders.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fd/durable_write.h"
#include "platform/fd/open_beneath.h"
#include "testing/child_process.h"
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

// The account that stands for another one on the PC: "nobody", whose id a test running as root can give.
std::optional<uid_t> NobodyId() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_uid;
}

// errno of MakeFolders (thrown) or MakeFoldersBeneath (returned), 0 when the folder was made and opened.
int MakeByPath(const fs::path& folder) {
  try {
    MakeFolders(folder);
    return 0;
  } catch (const std::system_error& error) {
    return error.code().value();
  }
}

int MakeBeneath(const fs::path& base, std::string_view relative) {
  const UniqueFd folder = OpenFolder(base);
  if (folder.get() < 0) return errno;
  errno = 0;
  return MakeFoldersBeneath(folder.get(), relative).get() < 0 ? errno : 0;
}

// How a folder already on the way is met.
enum class Way { kBeneath, kOnThePath, kAskedByPath };

// The folder "hour" already there, as an older build or another account left it, when "hour/minute" is made
// below the open folder, when "hour/minute" is made by its path, or when "hour" itself is.
int MakeThrough(const fs::path& base, Way way) {
  switch (way) {
    case Way::kBeneath:
      return MakeBeneath(base, "hour/minute");
    case Way::kOnThePath:
      return MakeByPath(base / "hour" / "minute");
    case Way::kAskedByPath:
      return MakeByPath(base / "hour");
  }
  return -1;
}

const char* WayName(Way way) {
  return way == Way::kBeneath ? "beneath" : way == Way::kOnThePath ? "on the path" : "asked for by path";
}

// A folder already there under a umask of 000, as an older build or another account left it. One of this
// account is narrowed and written into: below a folder of the programs' own to 0755, on a path only others'
// write access taken off (the group's kept, for a root shared with a group); a sticky one keeps its mode.
// Another account's, or one that others may write without the sticky bit, could have what the programs put
// there renamed or removed: below their own folder it is refused (EPERM), nothing is made in it and its
// mode stays; on a path chosen by the user only one written by all is refused, and the folder asked for
// when another account owns it.
TEST(ExistingFoldersTest, NarrowedWhenOwnRefusedWhenAnotherAccounts) {
  const ScopedUmask umask(0);
  const std::optional<uid_t> nobody = ::geteuid() == 0 ? NobodyId() : std::nullopt;
  const struct {
    bool foreign;  // given to "nobody"
    mode_t mode;
    Way way;
    int error;
    mode_t expected;
  } cases[] = {
      {false, 0777, Way::kBeneath, 0, 0755},        {false, 0775, Way::kBeneath, 0, 0755},
      {false, 0757, Way::kBeneath, 0, 0755},        {false, 0700, Way::kBeneath, 0, 0700},
      {false, 01777, Way::kBeneath, 0, 01777},      {false, 0777, Way::kOnThePath, 0, 0775},
      {false, 0770, Way::kOnThePath, 0, 0770},      {false, 01777, Way::kOnThePath, 0, 01777},
      {false, 0777, Way::kAskedByPath, 0, 0775},    {false, 0755, Way::kAskedByPath, 0, 0755},
      {true, 0755, Way::kBeneath, EPERM, 0755},     {true, 01777, Way::kBeneath, EPERM, 01777},
      {true, 0777, Way::kBeneath, EPERM, 0777},     {true, 0755, Way::kOnThePath, 0, 0755},
      {true, 01777, Way::kOnThePath, 0, 01777},     {true, 0777, Way::kOnThePath, EPERM, 0777},
      {true, 0755, Way::kAskedByPath, EPERM, 0755},
  };
  for (const auto& c : cases) {
    if (c.foreign && !nobody) continue;
    SCOPED_TRACE(std::string(c.foreign ? "another account's " : "own ") + WayName(c.way) + " " +
                 std::to_string(c.mode));
    const TempFolder temp;
    const fs::path hour = temp / "hour";
    fs::create_directory(hour);
    const uid_t owner = c.foreign ? *nobody : ::geteuid();
    ASSERT_EQ(::chown(hour.c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(hour.c_str(), c.mode), 0);
    EXPECT_EQ(MakeThrough(temp.path(), c.way), c.error);
    EXPECT_EQ(PlantedModeOf(hour), c.expected);
    if (c.way == Way::kAskedByPath) continue;
    EXPECT_EQ(fs::exists(hour / "minute"), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(PlantedModeOf(hour / "minute"), 0755u);
    }
  }
  if (!nobody) GTEST_SKIP() << "another account's folders need root, to give one to \"nobody\"";
}

// Seen from another account than root: a folder of root's is taken (an administrator's, shared with a group
// as the service's root may be), unless others may write it without the sticky bit.
TEST(ExistingFoldersTest, RootsFoldersAreTakenUnlessWrittenByAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become another account";
  const std::optional<uid_t> nobody = NobodyId();
  if (!nobody) GTEST_SKIP() << "no account \"nobody\" to become";
  const ScopedUmask umask(0);
  constexpr gid_t kShared = 4242;
  const struct {
    mode_t mode;
    bool refused;
  } cases[] = {{0775, false}, {02770, false}, {01777, false}, {0777, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const TempFolder temp;
    const fs::path base = temp / "base";
    const fs::path hour = base / "hour";
    fs::create_directories(hour);
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(base.c_str(), *nobody, kShared), 0);
    ASSERT_EQ(::chown(hour.c_str(), 0, kShared), 0);
    ASSERT_EQ(::chmod(hour.c_str(), c.mode), 0);
    const int error = RunInChildProcess([&] {
      const gid_t groups[] = {kShared};
      if (::setgroups(1, groups) != 0 || ::setgid(kShared) != 0 || ::setuid(*nobody) != 0) return 254;
      return MakeBeneath(base, "hour/minute");
    });
    EXPECT_EQ(error, c.refused ? EPERM : 0);
    EXPECT_EQ(fs::exists(hour / "minute"), !c.refused);
    EXPECT_EQ(PlantedModeOf(hour), c.mode);
  }
}

}  // namespace
}  // namespace kd
