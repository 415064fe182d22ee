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
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fd/durable_write.h"
#include "platform/fd/file_lock.h"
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

struct Owned {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

struct stat StatOf(Owned owned) {
  struct stat info {};
  info.st_uid = owned.uid;
  info.st_gid = owned.gid;
  info.st_mode = S_IFDIR | owned.mode;
  return info;
}

// A folder below an anchor (a drive's folder, the system root) is taken when everyone who could change it
// could already replace it through the anchor; this account's own folders are narrowed to that, or given the
// group's access of an anchor shared with its group.
TEST(JudgeFolderTest, TakenNarrowedOrRefusedAgainstTheAnchor) {
  constexpr uid_t kSelf = 1000;
  constexpr uid_t kOther = 2000;
  constexpr gid_t kGroup = 500;  // a shared root's group
  constexpr gid_t kOwn = 1000;
  constexpr gid_t kStrange = 600;
  const struct {
    const char* name;
    uid_t self;
    Owned anchor;
    Owned folder;
    bool taken;
    mode_t mode;  // once taken
  } cases[] = {
      {"own folder under own drive", kSelf, {kSelf, kOwn, 0755}, {kSelf, kOwn, 0755}, true, 0755},
      {"own folder written by all is narrowed", kSelf, {kSelf, kOwn, 0755}, {kSelf, kOwn, 0777}, true, 0755},
      {"own folder written by its group is narrowed", kSelf, {0, 0, 0755}, {kSelf, kOwn, 0775}, true, 0755},
      {"own sticky folder is narrowed", kSelf, {kSelf, kOwn, 0755}, {kSelf, kOwn, 01777}, true, 0755},
      {"own sticky folder that only it may write", kSelf, {kSelf, kOwn, 0755}, {kSelf, kOwn, 01755}, true, 0755},
      {"another account's folder", kSelf, {kSelf, kOwn, 0755}, {kOther, kOther, 0755}, false, 0},
      {"root's folder", kSelf, {kSelf, kOwn, 0755}, {0, 0, 0755}, true, 0755},
      {"root's folder shared with a group that may not write the drive",
       kSelf,
       {kSelf, kOwn, 0755},
       {0, kStrange, 02775},
       false,
       0},
      {"the drive owner's folder its group may write", 0, {kOther, kOther, 0755}, {kOther, kStrange, 0775}, false, 0},
      {"the drive owner's sticky folder", 0, {kOther, kOther, 0755}, {kOther, kOther, 01755}, false, 0},
      {"anyone's sticky folder on a drive open to all", kSelf, {0, 0, 0777}, {kOther, kStrange, 01777}, true, 01777},
      {"root's folder written by all", kSelf, {kSelf, kOwn, 0755}, {0, 0, 0777}, false, 0},
      {"the drive owner's folder, seen by root", 0, {kOther, kOther, 0755}, {kOther, kOther, 0755}, true, 0755},
      {"the drive owner's folder, seen by a third", kSelf, {kOther, kOther, 0755}, {kOther, kOther, 0755}, true, 0755},
      {"a drive with fixed open modes", 0, {kOther, kOther, 0777}, {kOther, kOther, 0777}, true, 0777},
      {"anyone's folder on a drive open to all", kSelf, {0, 0, 0777}, {kOther, kStrange, 0777}, true, 0777},
      {"squashed to nobody on both", 0, {65534, 65534, 0755}, {65534, 65534, 0755}, true, 0755},
      {"a group member's folder in a shared root", kSelf, {0, kGroup, 02770}, {kOther, kGroup, 02770}, true, 02770},
      {"an older shared tree stays", kSelf, {0, kGroup, 02770}, {kOther, kGroup, 02775}, true, 02775},
      {"own older shared tree stays", kSelf, {0, kGroup, 02770}, {kSelf, kGroup, 02775}, true, 02775},
      {"own folder in a shared root gets the group's access",
       kSelf,
       {0, kGroup, 02770},
       {kSelf, kGroup, 0700},
       true,
       02770},
      {"an outsider's group in a shared root", kSelf, {0, kGroup, 02770}, {kOther, kStrange, 02770}, false, 0},
      {"a group member's folder written by all", kSelf, {0, kGroup, 02770}, {kOther, kGroup, 02777}, false, 0},
      {"own folder of another group in a shared root", kSelf, {0, kGroup, 02770}, {kSelf, kOwn, 0775}, true, 0755},
      {"a group's folder when the group may not write the drive",
       kSelf,
       {0, kGroup, 0750},
       {kOther, kGroup, 0750},
       false,
       0},
      {"another owner under a sticky drive", kSelf, {0, kGroup, 01777}, {kOther, kGroup, 0755}, false, 0},
      {"a group member's folder under a sticky root of the group",
       kSelf,
       {0, kGroup, 03770},
       {kOther, kGroup, 02770},
       false,
       0},
      {"own folder under a sticky root of the group gets no group access",
       kSelf,
       {0, kGroup, 03770},
       {kSelf, kGroup, 0700},
       true,
       0700},
      {"own folder its group may write under a sticky root of the group",
       kSelf,
       {0, kGroup, 03770},
       {kSelf, kGroup, 02770},
       true,
       02750},
      {"own folder under a sticky drive", kSelf, {0, 0, 01777}, {kSelf, kOwn, 0777}, true, 0755},
      {"root's folder under a sticky drive", kSelf, {0, 0, 01777}, {0, 0, 0755}, true, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FolderJudgement judged = JudgeFolder(StatOf(c.anchor), StatOf(c.folder), c.self);
    EXPECT_EQ(judged.taken, c.taken);
    if (c.taken) {
      EXPECT_EQ(judged.mode, c.mode) << std::oct << judged.mode;
    }
  }
}

// A reader takes a folder only as the recorder would keep it: never one it would narrow (a reader changes no
// mode), while what the recorder only widens for a shared root's group is read as it is.
TEST(JudgeFolderTest, ReadersTakeOnlyWhatNeedsNoNarrowing) {
  constexpr uid_t kSelf = 1000;
  constexpr gid_t kGroup = 500;
  const struct {
    const char* name;
    Owned anchor;
    Owned folder;
    bool fit;
  } cases[] = {
      {"own folder", {kSelf, kSelf, 0755}, {kSelf, kSelf, 0755}, true},
      {"own folder written by all", {kSelf, kSelf, 0755}, {kSelf, kSelf, 0777}, false},
      {"own folder written by its group", {0, 0, 0755}, {kSelf, kSelf, 0775}, false},
      {"own sticky folder", {kSelf, kSelf, 0755}, {kSelf, kSelf, 01755}, false},
      {"own folder without the group's access in a shared root", {0, kGroup, 02770}, {kSelf, kGroup, 0700}, true},
      {"root's folder", {kSelf, kSelf, 0755}, {0, 0, 0755}, true},
      {"own folder written by all on a drive open to all", {0, 0, 0777}, {kSelf, kSelf, 0777}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitToRead(StatOf(c.anchor), StatOf(c.folder), kSelf), c.fit);
  }
}

TEST(SharedFolderTest, OnlyAGroupWritableSetgidFolderWithoutTheStickyBitIsShared) {
  const struct {
    mode_t mode;
    bool shared;
  } cases[] = {{02770, true}, {02775, true}, {03770, false}, {0770, false}, {02750, false}, {03777, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode));
    EXPECT_EQ(SharedWithGroup(StatOf({0, 500, c.mode})), c.shared);
    EXPECT_EQ(FileModeIn(StatOf({0, 500, c.mode}), 0600), c.shared ? 0660u : 0600u);
  }
}

// What is made or replaced in a folder shared with its group keeps that group's access whatever the umask,
// and never gives others any.
TEST(SharedFolderTest, MadeAndReplacedKeepTheGroupsAccessWhateverTheUmask) {
  const ScopedUmask umask(077);
  const TempFolder temp;
  const fs::path root = temp / "root";
  fs::create_directory(root);
  ASSERT_EQ(::chmod(root.c_str(), 02770), 0);
  const UniqueFd anchor = OpenFolder(root);
  ASSERT_GE(MakeFoldersBeneath(anchor.get(), "12/2026/12").get(), 0) << std::strerror(errno);
  EXPECT_EQ(PlantedModeOf(root / "12"), 02770u);
  EXPECT_EQ(PlantedModeOf(root / "12" / "2026" / "12"), 02770u);
  MakeFolders(root / "ProgramData" / "Video Application");
  EXPECT_EQ(PlantedModeOf(root / "ProgramData"), 02770u);
  EXPECT_EQ(PlantedModeOf(root / "ProgramData" / "Video Application"), 02770u);
  ReplaceFileAtomically(root / "Kaleidan.ini", "[a]\n", 0600);
  EXPECT_EQ(PlantedModeOf(root / "Kaleidan.ini"), 0660u);
  ReplaceFileAtomically(root / "photo.bmp", "BM", 0644);
  EXPECT_EQ(PlantedModeOf(root / "photo.bmp"), 0660u);
  // Another account's narrower file, replaced, gets the group's access back.
  ASSERT_EQ(::chmod((root / "Kaleidan.ini").c_str(), 0600), 0);
  ReplaceFileAtomically(root / "Kaleidan.ini", "[b]\n", 0600);
  EXPECT_EQ(PlantedModeOf(root / "Kaleidan.ini"), 0660u);
  UniqueFd clip = CreateOrEmpty(root / "clip.avi", 0644);
  ASSERT_GE(clip.get(), 0) << std::strerror(errno);
  EXPECT_EQ(PlantedModeOf(root / "clip.avi"), 0660u);
  // Outside such a folder nothing changes: a settings file stays the owner's alone.
  ReplaceFileAtomically(temp / "alone.ini", "[a]\n", 0600);
  EXPECT_EQ(PlantedModeOf(temp / "alone.ini"), 0600u);
  // The named mutexes' folder: the group's access and the sticky bit, so no account removes another's guard.
  const UniqueFd run = MakeGroupFolder(anchor.get(), "run");
  ASSERT_GE(run.get(), 0) << std::strerror(errno);
  EXPECT_EQ(PlantedModeOf(root / "run"), 03770u);
}

// A file opened in place rather than replaced (a lock, a log, an archive's image file) gets the group's
// access of a folder shared with it whatever the umask, also when this account made it narrower before; a
// file of another account, and any file outside such a folder, keeps its mode.
TEST(SharedFolderTest, FilesOpenedInPlaceGetTheGroupsAccess) {
  const ScopedUmask umask(077);
  const std::optional<uid_t> nobody = ::geteuid() == 0 ? NobodyId() : std::nullopt;
  const struct {
    const char* name;
    mode_t folder;
    mode_t before;  // the file's mode before, 0 for none
    bool another_account;
    mode_t after;
  } cases[] = {
      {"new in a shared folder", 02770, 0, false, 0660},
      {"own, narrower, from before", 02770, 0600, false, 0660},
      {"own, readable by others", 02770, 0644, false, 0660},
      {"another account's", 02770, 0600, true, 0600},
      {"new, group-writable without setgid", 0770, 0, false, 0600},
      {"own in a folder of one account", 0700, 0644, false, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.another_account && !nobody) continue;  // needs root, to give a file to "nobody"
    const TempFolder temp;
    const fs::path folder = temp / "folder";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    const auto plant = [&](const fs::path& file) {
      if (c.before == 0) return;
      WriteBytes(file, "");
      EXPECT_EQ(::chmod(file.c_str(), c.before), 0);
      if (c.another_account) {
        EXPECT_EQ(::chown(file.c_str(), *nobody, ::getegid()), 0);
      }
    };
    const fs::path lock = folder / "registry.lock";
    plant(lock);
    const UniqueFd opened = OpenSaveLockFile(lock);
    ASSERT_GE(opened.get(), 0) << std::strerror(errno);
    EXPECT_EQ(PlantedModeOf(lock), c.after) << std::oct << PlantedModeOf(lock);
    // The same rule for any file the caller opened itself.
    const fs::path other = folder / "kdlog.dat";
    plant(other);
    const UniqueFd file(::open(other.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    ASSERT_GE(file.get(), 0) << std::strerror(errno);
    const UniqueFd where = OpenFolder(folder);
    EXPECT_TRUE(ShareFileIn(where.get(), file.get(), 0644));
    EXPECT_EQ(PlantedModeOf(other), c.after) << std::oct << PlantedModeOf(other);
  }
}

// errno of MakeFoldersBeneath, 0 when the folder was made and opened.
int MakeBeneath(const fs::path& base, std::string_view relative, FolderRefusal* refusal = nullptr) {
  const UniqueFd folder = OpenFolder(base);
  if (folder.get() < 0) return errno;
  errno = 0;
  return MakeFoldersBeneath(folder.get(), relative, kWidestFolderMode, refusal).get() < 0 ? errno : 0;
}

int ReadBeneath(const fs::path& base, std::string_view relative) {
  const UniqueFd folder = OpenFolder(base);
  if (folder.get() < 0) return errno;
  errno = 0;
  return OpenFoldersToRead(folder.get(), relative).get() < 0 ? errno : 0;
}

// A folder already there under a umask of 000, as an older build or another account left it, below a drive
// folder of root's (0755): this account's is narrowed and written into, another account's refused, named
// with its owner, nothing made in it and its mode kept; a reader takes what the writer takes and changes
// nothing.
TEST(ExistingFoldersTest, NarrowedWhenOwnRefusedWhenAnotherAccounts) {
  const ScopedUmask umask(0);
  const std::optional<uid_t> nobody = ::geteuid() == 0 ? NobodyId() : std::nullopt;
  const struct {
    bool foreign;  // given to "nobody"
    mode_t mode;
    int read_error;  // a reader never narrows
    int error;
    mode_t expected;
  } cases[] = {
      {false, 0777, EPERM, 0, 0755},    {false, 0775, EPERM, 0, 0755},      {false, 0757, EPERM, 0, 0755},
      {false, 0700, 0, 0, 0700},        {false, 01777, EPERM, 0, 0755},     {false, 01700, EPERM, 0, 0700},
      {true, 0755, EPERM, EPERM, 0755}, {true, 01777, EPERM, EPERM, 01777}, {true, 0777, EPERM, EPERM, 0777},
  };
  for (const auto& c : cases) {
    if (c.foreign && !nobody) continue;
    SCOPED_TRACE(std::string(c.foreign ? "another account's " : "own ") + std::to_string(c.mode));
    const TempFolder temp;
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    const fs::path hour = temp / "hour";
    fs::create_directory(hour);
    const uid_t owner = c.foreign ? *nobody : ::geteuid();
    ASSERT_EQ(::chown(hour.c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(hour.c_str(), c.mode), 0);
    EXPECT_EQ(ReadBeneath(temp.path(), "hour"), c.read_error);
    EXPECT_EQ(PlantedModeOf(hour), c.mode);
    FolderRefusal refusal;
    EXPECT_EQ(MakeBeneath(temp.path(), "hour/minute", &refusal), c.error);
    EXPECT_EQ(PlantedModeOf(hour), c.expected);
    EXPECT_EQ(fs::exists(hour / "minute"), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(PlantedModeOf(hour / "minute"), 0755u);
    } else {
      EXPECT_EQ(refusal.folder, "hour");
      EXPECT_EQ(refusal.owner, owner);
    }
  }
  if (!nobody) GTEST_SKIP() << "another account's folders need root, to give one to \"nobody\"";
}

// Folders that exist already on a path, above the root or chosen by the user, are taken as they are, whoever
// owns them: a root whose parent another account owns (a drive mounted for its user) starts.
TEST(ExistingFoldersTest, FoldersOnAPathAreTakenAsTheyAre) {
  const ScopedUmask umask(0);
  const std::optional<uid_t> nobody = ::geteuid() == 0 ? NobodyId() : std::nullopt;
  if (!nobody) GTEST_SKIP() << "another account's folders need root, to give one to \"nobody\"";
  for (const mode_t mode : {mode_t{0755}, mode_t{0777}, mode_t{01777}}) {
    SCOPED_TRACE(mode);
    const TempFolder temp;
    const fs::path mounted = temp / "media" / "usb";
    fs::create_directories(mounted);
    ASSERT_EQ(::chown(mounted.c_str(), *nobody, *nobody), 0);
    ASSERT_EQ(::chmod(mounted.c_str(), mode), 0);
    EXPECT_NO_THROW(MakeFolders(mounted / "kaleidan" / "C"));
    EXPECT_EQ(PlantedModeOf(mounted), mode);
    EXPECT_TRUE(fs::is_directory(mounted / "kaleidan" / "C"));
    EXPECT_NO_THROW(MakeFolders(mounted));
    // Below an anchor the same folder is judged: root may take the drive owner's folder.
    EXPECT_GE(MakeFoldersBelow(mounted, mounted / "Video Storage" / "12").get(), 0);
  }
}

// Seen from another account than root: a folder of root's is taken (an administrator's) unless its group or
// others may write it where they may not write the drive's folder, or it has the sticky bit; a folder of the
// drive owner's group is taken while that group may write the drive's folder.
TEST(ExistingFoldersTest, RootsAndTheGroupsFoldersAreTakenUnlessWrittenByAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become another account";
  const std::optional<uid_t> nobody = NobodyId();
  if (!nobody) GTEST_SKIP() << "no account \"nobody\" to become";
  const ScopedUmask umask(0);
  constexpr gid_t kShared = 4242;
  constexpr uid_t kMember = 4243;  // another account of the group
  const struct {
    mode_t base_mode;
    uid_t hour_owner;
    mode_t mode;
    bool refused;
  } cases[] = {
      {0755, 0, 0775, true},          {0755, 0, 02770, true},         {0755, 0, 01777, true},
      {0755, 0, 01755, true},         {0755, 0, 0777, true},          {02770, 0, 02770, false},
      {02770, kMember, 02770, false}, {02770, kMember, 02775, false}, {0750, kMember, 02770, true},
      {03770, kMember, 02770, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hour_owner) + " " + std::to_string(c.mode) + " below " + std::to_string(c.base_mode));
    const TempFolder temp;
    const fs::path base = temp / "base";
    const fs::path hour = base / "hour";
    fs::create_directories(hour);
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(base.c_str(), 0, kShared), 0);
    ASSERT_EQ(::chmod(base.c_str(), c.base_mode), 0);
    ASSERT_EQ(::chown(hour.c_str(), c.hour_owner, kShared), 0);
    ASSERT_EQ(::chmod(hour.c_str(), c.mode), 0);
    const int error = RunInChildProcess([&] {
      const gid_t groups[] = {kShared};
      if (::setgroups(1, groups) != 0 || ::setgid(kShared) != 0 || ::setuid(*nobody) != 0) return 254;
      return MakeBeneath(base, "hour/minute");
    });
    EXPECT_EQ(error, c.refused ? EPERM : 0) << std::strerror(error);
    EXPECT_EQ(fs::exists(hour / "minute"), !c.refused);
    EXPECT_EQ(PlantedModeOf(hour), c.mode);
  }
}

// What the test hook puts in the place of the folder just made, once; set by the test, called from
// MakeFolderIn between the mkdirat and the open.
std::function<void(int parent, const char* name)> swap_made_folder;

void SwapMadeFolder(int parent, const char* name) {
  if (const auto swap = std::exchange(swap_made_folder, nullptr)) swap(parent, name);
}

// Clears the hook on every way out of a test.
struct FolderMadeHookInScope {
  FolderMadeHookInScope() { SetFolderMadeHookForTesting(&SwapMadeFolder); }
  ~FolderMadeHookInScope() {
    SetFolderMadeHookForTesting(nullptr);
    swap_made_folder = nullptr;
  }
};

// Whoever may write a folder may swap the name of a folder the programs have just made there before its mode
// is set. Every way of making folders refuses the swapped name with an error: a link to a file or folder of
// root's is never followed (its target keeps its mode, nothing is made in it), and another account's folder,
// or another folder in the made one's place, is never re-moded.
TEST(MadeFolderTest, ANameSwappedRightAfterItsMkdirIsRefusedAndNothingIsFollowed) {
  const ScopedUmask umask(077);
  const std::optional<uid_t> nobody = ::geteuid() == 0 ? NobodyId() : std::nullopt;
  const FolderMadeHookInScope hook;
  enum class Swap { kLinkToFile, kLinkToFolder, kAnotherAccountsFolder, kAnotherFolder };
  const struct {
    const char* name;
    Swap swap;
  } swaps[] = {
      {"a link to a file of root's", Swap::kLinkToFile},
      {"a link to a folder of root's", Swap::kLinkToFolder},
      {"another account's folder", Swap::kAnotherAccountsFolder},
      {"another folder", Swap::kAnotherFolder},
  };
  const auto thrown = [](const std::function<void()>& work) {
    try {
      work();
      return 0;
    } catch (const std::system_error& error) {
      return error.code().value();
    }
  };
  const auto opened = [](const UniqueFd& fd) { return fd.get() >= 0 ? 0 : errno; };
  const struct {
    const char* name;
    std::function<int(const fs::path& parent)> make;
  } makers[] = {
      {"MakeFolders", [&](const fs::path& parent) { return thrown([&] { MakeFolders(parent / "new" / "below"); }); }},
      {"MakeOwnFolders",
       [&](const fs::path& parent) { return thrown([&] { MakeOwnFolders(parent / "new" / "below", 0755); }); }},
      {"MakeFoldersBeneath",
       [&](const fs::path& parent) { return opened(MakeFoldersBeneath(OpenFolder(parent).get(), "new/below")); }},
      {"MakeFoldersBelow",
       [&](const fs::path& parent) { return thrown([&] { MakeFoldersBelow(parent, parent / "new" / "below"); }); }},
      {"MakeGroupFolder",
       [&](const fs::path& parent) { return opened(MakeGroupFolder(OpenFolder(parent).get(), "new")); }},
  };
  for (const auto& swap : swaps) {
    if (swap.swap == Swap::kAnotherAccountsFolder && !nobody) continue;  // needs root, to give a folder away
    for (const auto& maker : makers) {
      SCOPED_TRACE(std::string(maker.name) + ", the name swapped for " + swap.name);
      const TempFolder temp;
      const fs::path secret = temp / "secret";
      const fs::path private_folder = temp / "private";
      WriteBytes(secret, "root's");
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      fs::create_directory(private_folder);
      ASSERT_EQ(::chmod(private_folder.c_str(), 0700), 0);
      // A folder shared with its group: MakeFolders sets the group's access on what it makes there.
      const fs::path parent = temp / "shared";
      fs::create_directory(parent);
      ASSERT_EQ(::chmod(parent.c_str(), 02770), 0);
      mode_t swapped_mode = 0;  // of a folder swapped in
      swap_made_folder = [&](int at, const char* name) {
        ASSERT_EQ(::renameat(at, name, at, "aside"), 0);
        switch (swap.swap) {
          case Swap::kLinkToFile:
            ASSERT_EQ(::symlinkat(secret.c_str(), at, name), 0);
            break;
          case Swap::kLinkToFolder:
            ASSERT_EQ(::symlinkat(private_folder.c_str(), at, name), 0);
            break;
          case Swap::kAnotherAccountsFolder:
            ASSERT_EQ(::mkdirat(at, name, 0700), 0);
            ASSERT_EQ(::fchownat(at, name, *nobody, *nobody, AT_SYMLINK_NOFOLLOW), 0);
            break;
          case Swap::kAnotherFolder:
            ASSERT_EQ(::mkdirat(at, name, 0700), 0);
            break;
        }
        struct stat info {};
        ASSERT_EQ(::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW), 0);
        swapped_mode = info.st_mode & 07777;
      };
      EXPECT_NE(maker.make(parent), 0) << "the swapped name was taken";
      EXPECT_FALSE(swap_made_folder) << "no folder was made";
      EXPECT_EQ(PlantedModeOf(secret), 0600u);
      EXPECT_EQ(ReadBytes(secret), "root's");
      EXPECT_EQ(PlantedModeOf(private_folder), 0700u);
      EXPECT_TRUE(fs::is_empty(private_folder));
      EXPECT_TRUE(fs::is_empty(parent / "aside"));
      if (swap.swap == Swap::kAnotherAccountsFolder || swap.swap == Swap::kAnotherFolder) {
        EXPECT_EQ(PlantedModeOf(parent / "new"), swapped_mode);
        EXPECT_TRUE(fs::is_empty(parent / "new"));
      }
    }
  }
  if (!nobody) GTEST_SKIP() << "another account's folder needs root, to give one to \"nobody\"";
}

// The folders holding each folder made are named, in the order made, and only those: a folder that was there
// already is no new entry. A folder flush that fails says so with its error.
TEST(MakeFoldersBeneathTest, NamesTheFoldersHoldingEachNewFolderAndTheirFlushesFailAsTold) {
  const TempFolder temp;
  fs::create_directories(temp / "a");
  const UniqueFd anchor = OpenFolder(temp.path());
  std::vector<UniqueFd> made_in;
  const UniqueFd made = MakeFoldersBeneath(anchor.get(), "a/b/c", kWidestFolderMode, nullptr, &made_in);
  ASSERT_GE(made.get(), 0);
  std::vector<fs::path> holders;
  for (const UniqueFd& holder : made_in)
    holders.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(holder.get())));
  EXPECT_EQ(holders, (std::vector<fs::path>{temp / "a", temp / "a" / "b"}));
  made_in.clear();
  ASSERT_GE(MakeFoldersBeneath(anchor.get(), "a/b/c", kWidestFolderMode, nullptr, &made_in).get(), 0);
  EXPECT_TRUE(made_in.empty());

  EXPECT_TRUE(SyncFolder(made.get()));
  SetFolderSyncHookForTesting([](int) { return EIO; });
  errno = 0;
  EXPECT_FALSE(SyncFolder(made.get()));
  EXPECT_EQ(errno, EIO);
  SetFolderSyncHookForTesting(nullptr);
  EXPECT_TRUE(SyncFolder(made.get()));
}

}  // namespace
}  // namespace kd
