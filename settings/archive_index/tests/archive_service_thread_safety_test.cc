#include "settings/archive_index/archive_service_thread_safety.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/control_characters.h"
#include "foundation/file_views.h"
#include "foundation/glog.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/archive_index/image_lock.h"
#include "settings/archive_index/tests/archive_test_root.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveTestRoot;
using testing::ReadFile;
using testing::WriteFile;

tm SafetyMinute(int year, int month, int day, int hour, int minute) {
  return MakeTm(year, month, day, hour, minute, 0);
}

tm SafetyPath(int year, int month = -1, int day = -1, int hour = -1, int minute = -1) {
  return MakeTm(year, month, day, hour, minute, -1);
}

class RemoveTest : public ::testing::Test {
 protected:
  // `drives_for`: the account whose rules the drive table keeps.
  explicit RemoveTest(uid_t drives_for = ::geteuid()) : root_(std::filesystem::temp_directory_path(), drives_for) {}
  std::unique_ptr<ArchiveServiceThreadSafety> Scan() {
    return std::make_unique<ArchiveServiceThreadSafety>(std::string(ArchiveTestRoot::kBase), 'D', root_.Drives());
  }
  // A saved minute: img.dat of `bytes` bytes and a descriptor.
  fs::path Saved(int camera, const tm& minute, std::size_t bytes = 100) {
    const fs::path folder = root_.MakeMinute(camera, minute, bytes);
    WriteFile(folder / "descriptor2.dat", FileDescriptorRead::BuildDescriptor(0, {{{0, 0, 100, 0}}}));
    return folder;
  }
  fs::path Rel(const fs::path& relative) const { return root_.ArchiveRoot() / relative; }
  // The blocks a removal of the minute's folder gives back: it and every folder above it that holds nothing else,
  // up to the camera's.
  std::int64_t GoesWith(fs::path minute) const {
    if (minute.filename().empty()) minute = minute.parent_path();
    while (minute.parent_path() != root_.ArchiveRoot() &&
           std::distance(fs::directory_iterator(minute.parent_path()), fs::directory_iterator()) == 1) {
      minute = minute.parent_path();
    }
    return testing::BlocksOf(minute);
  }

  ArchiveTestRoot root_;
};

TEST_F(RemoveTest, AddCreatesThePathOnce) {
  auto index = Scan();
  index->Add(5, SafetyMinute(2008, 1, 2, 3, 4));
  index->Add(5, SafetyMinute(2008, 1, 2, 3, 4));
  tm with_seconds = SafetyMinute(2008, 1, 2, 3, 4);
  with_seconds.second = 31;
  with_seconds.millisecond = 999;
  index->Add(5, with_seconds);
  EXPECT_EQ(index->GetCameras(), std::vector<int>{5});
  EXPECT_EQ(index->GetFirst(5), SafetyPath(2008, 1, 2, 3, 4));
  EXPECT_EQ(index->GetNext(5, SafetyMinute(2008, 1, 2, 3, 4)), MakeEmptyTm()) << "one minute only";
  EXPECT_FALSE(fs::exists(root_.ArchiveRoot())) << "the index never touches the disk";
}

TEST_F(RemoveTest, RemovesTheMinuteFolderAndEmptyParents) {
  Saved(1, SafetyMinute(2008, 1, 1, 10, 0), 100);
  Saved(1, SafetyMinute(2008, 1, 1, 10, 1), 200);
  Saved(1, SafetyMinute(2008, 1, 1, 11, 0), 300);
  Saved(2, SafetyMinute(2008, 1, 1, 10, 0), 400);
  auto index = Scan();
  constexpr std::int64_t kDescriptor = 14;
  // What goes, by the blocks the drive gets back (files and folders), at least the files' bytes.
  const auto removes = [&](int camera, const tm& minute, const fs::path& goes, std::int64_t file_bytes) {
    const std::int64_t blocks = testing::BlocksOf(Rel(goes));
    EXPECT_GE(blocks, file_bytes) << goes;
    EXPECT_EQ(index->Remove(camera, minute), blocks) << goes;
  };

  // A minute whose hour has others: only its folder.
  removes(1, SafetyMinute(2008, 1, 1, 10, 0), "1/2008/01/01/10/00", 100 + kDescriptor);
  EXPECT_FALSE(fs::exists(Rel("1/2008/01/01/10/00")));
  EXPECT_TRUE(fs::exists(Rel("1/2008/01/01/10/01")));
  EXPECT_EQ(index->GetFirst(1), SafetyPath(2008, 1, 1, 10, 1));

  // The only minute of an hour: the hour goes too.
  removes(1, SafetyMinute(2008, 1, 1, 10, 1), "1/2008/01/01/10", 200 + kDescriptor);
  EXPECT_FALSE(fs::exists(Rel("1/2008/01/01/10")));
  EXPECT_TRUE(fs::exists(Rel("1/2008/01/01/11/00")));
  EXPECT_EQ(index->GetFirst(1), SafetyPath(2008, 1, 1, 11, 0));

  // The last minute of one camera among others: the camera's folder and key go.
  removes(1, SafetyMinute(2008, 1, 1, 11, 0), "1", 300 + kDescriptor);
  EXPECT_FALSE(fs::exists(Rel("1")));
  EXPECT_EQ(index->GetCameras(), std::vector<int>{2});

  // The only minute of the only camera: the camera goes, the base folder stays.
  removes(2, SafetyMinute(2008, 1, 1, 10, 0), "2", 400 + kDescriptor);
  EXPECT_FALSE(fs::exists(Rel("2")));
  EXPECT_TRUE(fs::is_directory(root_.ArchiveRoot()));
  EXPECT_TRUE(index->GetCameras().empty());
}

TEST_F(RemoveTest, GoneFoldersAreErased) {
  auto index = Scan();
  // Known to the index only: its folder is absent.
  index->Add(3, SafetyMinute(2008, 5, 7, 10, 0));
  index->Add(3, SafetyMinute(2008, 5, 7, 10, 1));
  // The same minute kept in a one-digit month folder, which the removal does not name.
  root_.MakeMinute(3, SafetyMinute(2008, 5, 7, 10, 0));
  fs::rename(Rel("3/2008/05"), Rel("3/2008/5"));
  EXPECT_EQ(index->Remove(3, SafetyMinute(2008, 5, 7, 10, 0)), 0);
  EXPECT_FALSE(index->Contains(3, SafetyMinute(2008, 5, 7, 10, 0)));
  EXPECT_TRUE(index->Contains(3, SafetyMinute(2008, 5, 7, 10, 1)));
  EXPECT_TRUE(fs::exists(Rel("3/2008/5/07/10/00/img.dat")));
  EXPECT_EQ(index->Remove(3, SafetyMinute(2008, 5, 7, 10, 1)), 0);
  EXPECT_TRUE(index->GetCameras().empty());
  EXPECT_TRUE(fs::exists(Rel("3/2008/5/07/10/00/img.dat"))) << "nothing the index does not hold is deleted";
}

// A link at any level of the tree, to a folder outside the archive that must survive, with or without a real
// folder beside it under another name for the same number (which the scan once took, and then rebuilt the
// path that named the link). The free-space keeper removes whatever the index offers until it is empty.
// An hour's minutes are one word of bits: its first and last bit, a year's end between two words, a word emptied
// by removals, a word read empty from the drive and a camera with none.
TEST_F(RemoveTest, QueriesAtTheEdgesOfAnHoursMinutes) {
  root_.MakeFolder("2/2009/01/01/01");  // an hour without minutes
  root_.MakeFolder("3");                // a camera without years
  auto index = Scan();
  for (const tm& minute :
       {SafetyMinute(2008, 12, 31, 23, 0), SafetyMinute(2008, 12, 31, 23, 59), SafetyMinute(2009, 1, 1, 0, 0),
        SafetyMinute(2009, 1, 1, 0, 59), SafetyMinute(2009, 1, 1, 1, 0), SafetyMinute(2009, 1, 1, 1, 59),
        SafetyMinute(2009, 1, 1, 2, 0)}) {
    index->Add(1, minute);
  }
  EXPECT_EQ(index->Remove(1, SafetyMinute(2009, 1, 1, 1, 0)), 0);
  EXPECT_EQ(index->Remove(1, SafetyMinute(2009, 1, 1, 1, 59)), 0);
  index->Add(2, SafetyMinute(2009, 1, 1, 0, 59));
  index->Add(2, SafetyMinute(2009, 1, 1, 2, 0));

  const tm none = MakeEmptyTm();
  const struct {
    const char* name;
    int camera;
    tm t;
    tm next;
    tm previous;
    bool contains;
  } cases[] = {
      {"minute 0, the first", 1, SafetyMinute(2008, 12, 31, 23, 0), SafetyPath(2008, 12, 31, 23, 59), none, true},
      {"between minutes 0 and 59", 1, SafetyMinute(2008, 12, 31, 23, 30), SafetyPath(2008, 12, 31, 23, 59),
       SafetyPath(2008, 12, 31, 23, 0), false},
      {"minute 59 on to the next year", 1, SafetyMinute(2008, 12, 31, 23, 59), SafetyPath(2009, 1, 1, 0, 0),
       SafetyPath(2008, 12, 31, 23, 0), true},
      {"minute 0 back to the last year", 1, SafetyMinute(2009, 1, 1, 0, 0), SafetyPath(2009, 1, 1, 0, 59),
       SafetyPath(2008, 12, 31, 23, 59), true},
      {"over an hour emptied by removals", 1, SafetyMinute(2009, 1, 1, 0, 59), SafetyPath(2009, 1, 1, 2, 0),
       SafetyPath(2009, 1, 1, 0, 0), true},
      {"inside the emptied hour", 1, SafetyMinute(2009, 1, 1, 1, 0), SafetyPath(2009, 1, 1, 2, 0),
       SafetyPath(2009, 1, 1, 0, 59), false},
      {"the last minute", 1, SafetyMinute(2009, 1, 1, 2, 0), none, SafetyPath(2009, 1, 1, 0, 59), true},
      {"into an hour read without minutes", 2, SafetyMinute(2009, 1, 1, 0, 59), SafetyPath(2009, 1, 1, 1), none, true},
      {"back into it", 2, SafetyMinute(2009, 1, 1, 2, 0), none, SafetyPath(2009, 1, 1, 1), true},
      {"a camera without minutes", 3, SafetyMinute(2009, 1, 1, 0, 0), none, none, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index->GetNext(c.camera, c.t), c.next) << c.name;
    EXPECT_EQ(index->GetPrevious(c.camera, c.t), c.previous) << c.name;
    EXPECT_EQ(index->Contains(c.camera, c.t), c.contains) << c.name;
  }
  EXPECT_EQ(index->GetCameras(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(index->GetFirstValid(1), SafetyMinute(2008, 12, 31, 23, 0));
  EXPECT_EQ(index->GetLastValid(1), MakeTm(2009, 1, 1, 2, 0, 59));
  EXPECT_EQ(index->GetFirst(3), none);

  // The empty hour goes as an empty level; a minute past the word's bits registers its hour alone.
  const std::int64_t camera_two = testing::BlocksOf(Rel("2"));
  EXPECT_EQ(index->Remove(2, SafetyPath(2009, 1, 1, 1)), camera_two) << "its empty folders given back";
  EXPECT_FALSE(fs::exists(Rel("2")));
  EXPECT_EQ(index->GetNext(2, SafetyMinute(2009, 1, 1, 0, 59)), SafetyPath(2009, 1, 1, 2, 0));
  index->Add(3, SafetyMinute(2009, 1, 1, 0, ArchiveService::kLastMinuteBit + 1));
  EXPECT_EQ(index->GetFirst(3), SafetyPath(2009, 1, 1, 0));
  EXPECT_EQ(index->GetFirstValid(3), none);
}

TEST(ArchiveLinkTest, NoRemovalReachesThroughALink) {
  const std::string names[] = {"6", "2000", "01", "01", "01", "01"};
  const std::string twins[] = {"06", "+2000", "1", "1", "1", "1"};
  const tm minute = SafetyMinute(2000, 1, 1, 1, 1);
  for (int level = 0; level < 6; ++level) {
    for (const bool twin : {false, true}) {
      SCOPED_TRACE("link at level " + std::to_string(level) + (twin ? " beside a twin" : ""));
      ArchiveTestRoot root;
      fs::path parent = root.ArchiveRoot();
      for (int above = 0; above < level; ++above) parent /= names[above];
      fs::create_directories(parent);
      fs::path below;
      for (int under = level + 1; under < 6; ++under) below /= names[under];
      const fs::path outside = root.Folder() / "outside";
      fs::create_directories(outside / below);
      WriteFile(outside / below / "img.dat", std::string(100, 'o'));
      fs::create_directory_symlink(outside, parent / names[level]);
      if (twin) {
        fs::create_directories(parent / twins[level] / below);
        WriteFile(parent / twins[level] / below / "img.dat", std::string(100, 't'));
      }

      ArchiveServiceThreadSafety index(std::string(ArchiveTestRoot::kBase), 'D', root.Drives());
      EXPECT_FALSE(index.Contains(6, minute)) << "found through the link";
      // The recorder registers the minute, as it does when it saves one.
      index.Add(6, minute);
      for (int removal = 0; removal < 20 && !index.GetCameras().empty(); ++removal) {
        index.Remove(6, index.GetFirst(6));
      }
      EXPECT_TRUE(index.GetCameras().empty()) << "a link counts as a gone folder";
      EXPECT_EQ(ReadFile(outside / below / "img.dat").size(), 100u);
      EXPECT_TRUE(fs::is_symlink(parent / names[level]));
      if (twin) {
        EXPECT_TRUE(fs::exists(parent / twins[level] / below / "img.dat")) << "no index entry names it";
      }
    }
  }
}

TEST_F(RemoveTest, AMinuteInUseStays) {
  const fs::path folder = Saved(1, SafetyMinute(2008, 1, 1, 10, 0));
  auto index = Scan();
  {
    ImageLock writer;
    ASSERT_EQ(writer.AcquireForTesting(folder / "img.dat", true), ImageLock::Result::kLocked);
    EXPECT_EQ(index->Remove(1, SafetyMinute(2008, 1, 1, 10, 0)), 0) << "held by its writer";
  }
  {
    FileDescriptorRead reader;
    ASSERT_TRUE(reader.Open(folder, true));
    EXPECT_EQ(index->Remove(1, SafetyMinute(2008, 1, 1, 10, 0)), 0) << "held by a reader";
  }
  EXPECT_TRUE(fs::exists(folder / "img.dat"));
  EXPECT_TRUE(fs::exists(folder / "descriptor2.dat"));
  EXPECT_TRUE(index->Contains(1, SafetyMinute(2008, 1, 1, 10, 0)));
  EXPECT_GT(index->Remove(1, SafetyMinute(2008, 1, 1, 10, 0)), 0) << "free again";
}

TEST_F(RemoveTest, EmptyLevelsFromGetFirst) {
  root_.MakeFolder("1/2007");  // a first year without months
  WriteFile(root_.MakeFolder("1/2006") / "stray", "not a month");
  Saved(1, SafetyMinute(2008, 1, 1, 0, 0));
  root_.MakeFolder("2");  // a camera without years
  auto index = Scan();

  EXPECT_EQ(index->GetFirst(1), SafetyPath(2006));
  EXPECT_EQ(index->Remove(1, index->GetFirst(1)), 0);
  EXPECT_TRUE(fs::exists(Rel("1/2006/stray"))) << "not empty: stays, but its key holds no minute and goes";
  EXPECT_EQ(index->GetFirst(1), SafetyPath(2007));
  const std::int64_t empty_year = testing::BlocksOf(Rel("1/2007"));
  EXPECT_EQ(index->Remove(1, index->GetFirst(1)), empty_year);
  EXPECT_FALSE(fs::exists(Rel("1/2007")));
  EXPECT_EQ(index->GetFirst(1), SafetyPath(2008, 1, 1, 0, 0));

  const std::int64_t empty_camera = testing::BlocksOf(Rel("2"));
  EXPECT_EQ(index->Remove(2, index->GetFirst(2)), empty_camera);
  EXPECT_FALSE(fs::exists(Rel("2")));
  EXPECT_EQ(index->GetCameras(), std::vector<int>{1});
}

// An empty level that the recorder fills while its removal runs keeps the new minutes.
TEST_F(RemoveTest, AnEmptyLevelFilledDuringItsRemovalKeepsItsMinutes) {
  root_.MakeFolder("1/2009");  // the camera's only year, without months
  auto index = Scan();
  ASSERT_EQ(index->GetFirst(1), SafetyPath(2009));
  const tm added = SafetyMinute(2009, 3, 4, 5, 6);
  index->SetDeletionHookForTesting([&] {
    Saved(1, added);
    index->Add(1, added);
  });
  // The empty folder went before the recorder made it again: its blocks were given back.
  const std::int64_t empty_year = testing::BlocksOf(Rel("1/2009"));
  EXPECT_EQ(index->Remove(1, SafetyPath(2009)), empty_year);
  EXPECT_TRUE(index->Contains(1, added));
  EXPECT_EQ(index->GetFirst(1), SafetyPath(2009, 3, 4, 5, 6));
  EXPECT_TRUE(fs::exists(root_.MinuteFolder(1, added) / "img.dat"));
}

// A drive table that cannot be read makes the drive absent: nothing deleted, nothing raised.
TEST_F(RemoveTest, AnUnreadableDriveTableDeletesNothing) {
  const fs::path folder = Saved(1, SafetyMinute(2008, 1, 1, 10, 0));
  auto index = Scan();
  WriteFile(root_.Folder() / "registry", "[not a registry");
  ASSERT_THROW(root_.Drives().RootOf('D'), std::system_error);
  EXPECT_EQ(index->Remove(1, SafetyMinute(2008, 1, 1, 10, 0)), 0);
  EXPECT_TRUE(fs::exists(folder / "img.dat"));
  EXPECT_TRUE(index->Contains(1, SafetyMinute(2008, 1, 1, 10, 0)));
}

// A drive the table refuses whole (as root, a drive of another account found in its folder: a desktop user's
// drive mounted there) holds minutes the recorder wrote before: none is deleted, and none leaves the index, so
// that each is deleted once the drive is taken again.
TEST_F(RemoveTest, ADriveRefusedWholeDeletesAndForgetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root refuses a drive of another account";
  const tm minute = SafetyMinute(2008, 1, 1, 10, 0);
  const fs::path folder = Saved(1, minute);
  auto index = Scan();
  ASSERT_EQ(::chown(root_.DriveFolder().c_str(), 1000, 1000), 0);
  ASSERT_TRUE(root_.Drives().Refusal('D').has_value() || root_.Drives().OpenRoot('D').get() < 0);
  EXPECT_EQ(index->Remove(1, minute), 0);
  EXPECT_TRUE(fs::exists(folder / "img.dat"));
  EXPECT_TRUE(index->Contains(1, minute));
  ASSERT_EQ(::chown(root_.DriveFolder().c_str(), 0, 0), 0);
  EXPECT_GT(index->Remove(1, minute), 0) << "taken again";
  EXPECT_FALSE(fs::exists(folder));
}

// The drive's folder is judged and deleted on as one opened folder. Another folder put at the drive's path (a drive
// mounted there) after the removal opened the drive's folder loses nothing: the minute goes on the folder judged.
// One put there before it (after the keeper's look, not yet followed) makes the removal delete
// nothing anywhere, and FollowDrive then reads the drive again.
TEST_F(RemoveTest, TheMinuteGoesOnlyOnTheDriveFolderTheIndexWasReadFrom) {
  const tm minute = SafetyMinute(2008, 1, 1, 10, 0);
  const struct {
    const char* when;
    bool after_judging;
  } rows[] = {{"swapped between judging and deleting", true}, {"swapped before the removal", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.when);
    const fs::path judged = root_.Folder() / "judged";
    const fs::path other = root_.Folder() / "other";
    fs::remove_all(judged);
    fs::remove_all(other);
    fs::remove_all(root_.DriveFolder());
    fs::create_directories(root_.DriveFolder());
    const fs::path below = Saved(1, minute).lexically_relative(root_.DriveFolder());
    fs::copy(root_.DriveFolder(), other, fs::copy_options::recursive);
    auto index = Scan();
    ASSERT_TRUE(index->Contains(1, minute));
    // As the keeper looks before each pass.
    ASSERT_FALSE(index->FollowDrive());
    // Another folder takes the drive's path, the one read moves aside.
    const auto swap = [&] {
      fs::rename(root_.DriveFolder(), judged);
      fs::rename(other, root_.DriveFolder());
    };
    if (row.after_judging) {
      index->SetJudgedHookForTesting(swap);
    } else {
      swap();
    }
    const std::int64_t freed = index->Remove(1, minute);
    EXPECT_TRUE(fs::exists(root_.DriveFolder() / below / "img.dat")) << "the new folder keeps its minute";
    EXPECT_EQ(fs::exists(judged / below / "img.dat"), !row.after_judging);
    EXPECT_EQ(freed > 0, row.after_judging);
    EXPECT_EQ(index->Contains(1, minute), !row.after_judging);
    index->SetJudgedHookForTesting(nullptr);
    EXPECT_TRUE(index->FollowDrive()) << "the folder at the drive's path is read again";
    EXPECT_FALSE(index->DriveFrontier().all);
  }
}

TEST_F(RemoveTest, TimesTheIndexDoesNotHoldAreRefused) {
  auto empty = Scan();
  Saved(1, SafetyMinute(2008, 1, 1, 10, 0));
  Saved(1, SafetyMinute(2008, 1, 1, 10, 5));
  auto index = Scan();
  root_.MakeMinute(9, SafetyMinute(2008, 1, 1, 10, 0));  // on disk, unknown to the index
  const struct {
    const char* name;
    int camera;
    tm time;
  } cases[] = {
      {"a camera not in the index", 9, SafetyMinute(2008, 1, 1, 10, 0)},
      {"a minute not in its hour", 1, SafetyMinute(2008, 1, 1, 10, 3)},
      {"an hour that is not there", 1, SafetyMinute(2008, 1, 1, 11, 0)},
      {"a path that does not end at an empty level", 1, SafetyPath(2008, 1, 1)},
      {"the empty time", 1, MakeEmptyTm()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index->Remove(c.camera, c.time), 0) << c.name;
    EXPECT_TRUE(fs::exists(Rel("1/2008/01/01/10/00/img.dat"))) << c.name;
    EXPECT_TRUE(fs::exists(Rel("1/2008/01/01/10/05/img.dat"))) << c.name;
    EXPECT_TRUE(fs::exists(Rel("9/2008/01/01/10/00/img.dat"))) << c.name;
    EXPECT_TRUE(index->Contains(1, SafetyMinute(2008, 1, 1, 10, 0))) << c.name;
  }
  EXPECT_EQ(empty->Remove(9, SafetyMinute(2008, 1, 1, 10, 0)), 0) << "an empty index";
  EXPECT_TRUE(fs::exists(Rel("9/2008/01/01/10/00/img.dat")));
}

TEST_F(RemoveTest, UnindexedNeighboursSurviveEveryRemoval) {
  const fs::path minute = Saved(4, SafetyMinute(2009, 2, 3, 4, 5));
  const fs::path hour = Rel("4/2009/02/03/04");
  const std::vector<fs::path> strangers = {root_.MakeFolder("lost+found"),
                                           root_.MakeFolder("4/lost+found"),
                                           root_.MakeFolder("4/2009/2"),
                                           root_.MakeFolder("4/2009/02/03/4"),
                                           hour / ".hidden",
                                           root_.ArchiveRoot() / "4/2009/02/stray"};
  WriteFile(strangers[4], "h");
  WriteFile(strangers[5], "s");
  auto index = Scan();
  const std::int64_t blocks = testing::BlocksOf(minute);
  EXPECT_EQ(index->Remove(4, SafetyMinute(2009, 2, 3, 4, 5)), blocks);
  EXPECT_TRUE(index->GetCameras().empty());
  for (const fs::path& stranger : strangers) EXPECT_TRUE(fs::exists(stranger)) << stranger;
  EXPECT_FALSE(fs::exists(minute));
}

// Minutes added into an hour while an older minute of that hour is deleted all stay, in the index and on disk.
TEST(ArchiveConcurrencyTest, AddsDuringARemovalStay) {
  for (int round = 0; round < 5; ++round) {
    ArchiveTestRoot root;
    const tm old = SafetyMinute(2008, 1, 1, 10, 0);
    const fs::path folder = root.MakeMinute(1, old, 100);
    WriteFile(folder / "descriptor2.dat", "x");
    ArchiveServiceThreadSafety index(std::string(ArchiveTestRoot::kBase), 'D', root.Drives());
    std::atomic<int> added{0};
    std::mutex mutex;
    std::condition_variable changed;
    // The deletion waits part way until the recorder has added a few minutes.
    index.SetDeletionHookForTesting([&] {
      std::unique_lock hold(mutex);
      changed.wait(hold, [&] { return added >= 3; });
    });
    std::thread recorder([&] {
      for (int m = 1; m < 60; ++m) {
        root.MakeMinute(1, SafetyMinute(2008, 1, 1, 10, m), 10);
        index.Add(1, SafetyMinute(2008, 1, 1, 10, m));
        {
          std::lock_guard hold(mutex);
          ++added;
        }
        changed.notify_all();
      }
    });
    const std::int64_t blocks = testing::BlocksOf(root.MinuteFolder(1, old));
    std::thread keeper([&] { EXPECT_EQ(index.Remove(1, old), blocks); });
    recorder.join();
    keeper.join();
    EXPECT_FALSE(index.Contains(1, old));
    for (int m = 1; m < 60; ++m) {
      EXPECT_TRUE(index.Contains(1, SafetyMinute(2008, 1, 1, 10, m))) << m;
      EXPECT_TRUE(fs::exists(root.MinuteFolder(1, SafetyMinute(2008, 1, 1, 10, m)) / "img.dat")) << m;
    }
  }
}

// A query made while a removal deletes files answers at once, from the index as it was before.
TEST(ArchiveConcurrencyTest, QueriesDoNotWaitForTheDeletion) {
  ArchiveTestRoot root;
  const tm minute = SafetyMinute(2008, 1, 1, 10, 0);
  const fs::path folder = root.MakeMinute(1, minute, 100);
  WriteFile(folder / "descriptor2.dat", "x");
  ArchiveServiceThreadSafety index(std::string(ArchiveTestRoot::kBase), 'D', root.Drives());
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  index.SetDeletionHookForTesting([&] {
    if (!first.exchange(false)) return;
    inside.set_value();
    released.wait();
  });
  std::thread keeper([&] { index.Remove(1, minute); });
  inside.get_future().wait();
  EXPECT_TRUE(index.Contains(1, minute));
  EXPECT_EQ(index.GetFirst(1), SafetyPath(2008, 1, 1, 10, 0));
  EXPECT_EQ(index.GetCameras(), std::vector<int>{1});
  release.set_value();
  keeper.join();
  EXPECT_FALSE(index.Contains(1, minute));
}

// The number of lines of the file that hold `text`.
int LinesWith(const fs::path& file, const std::string& text) {
  const std::vector<std::uint8_t> bytes = ReadFile(file);
  const std::string log(bytes.begin(), bytes.end());
  int lines = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++lines;
  return lines;
}

// The files below `folder` that this process holds open and that are deleted already ("... (deleted)"). Files
// elsewhere (the test runner's own logs, inherited and replaced meanwhile) are none of the test's.
std::vector<std::string> OpenDeletedFiles(const fs::path& folder) {
  const std::string below = fs::weakly_canonical(folder).native() + '/';
  std::vector<std::string> deleted;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.native().starts_with(below) && target.native().ends_with(" (deleted)")) {
      deleted.push_back(target.native());
    }
  }
  return deleted;
}

// The entries of the archive base folder whose names are set-aside names.
std::vector<std::string> SetAside(const fs::path& base) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(base)) {
    if (IsSetAsideName(entry.path().filename().native())) names.push_back(entry.path().filename().native());
  }
  return names;
}

// A minute leaves its name, under the exclusive lock, before any of its files goes, and the lock is closed
// before they go: no reader or writer finds the minute meanwhile, and no file is deleted while this process
// holds it open (through FUSE such a file stays behind, hidden, and so does its folder).
TEST_F(RemoveTest, AMinuteLeavesItsNameAndItsFilesAreClosedBeforeTheyGo) {
  const tm minute = SafetyMinute(2008, 1, 1, 10, 0);
  const fs::path folder = Saved(1, minute);
  WriteFile(folder / "img.dat.1", "kept aside by the writer");
  auto index = Scan();
  int deleted = 0;
  index->SetDeletionHookForTesting([&] {
    ++deleted;
    EXPECT_FALSE(fs::exists(folder)) << deleted;
    EXPECT_LT(index->OpenMinute(1, minute).get(), 0) << deleted;
    EXPECT_EQ(SetAside(root_.ArchiveRoot()).size(), 1u) << deleted;
    EXPECT_EQ(OpenDeletedFiles(root_.Folder()), std::vector<std::string>{}) << deleted;
  });
  const std::int64_t blocks = testing::BlocksOf(Rel("1"));
  EXPECT_EQ(index->Remove(1, minute), blocks);
  EXPECT_EQ(deleted, 3);
  EXPECT_TRUE(SetAside(root_.ArchiveRoot()).empty());
  EXPECT_FALSE(fs::exists(Rel("1"))) << "the empty parents go";
  EXPECT_TRUE(index->GetCameras().empty());
}

// Asked to delete a locked minute anyway, the removal passes any holder's lock, a reader's as well as any
// account's that may read the file, and the reader reads on from the file it holds. The minute a writer of this
// process holds stays, whatever lock is on it, until the writer no longer holds it; its other minutes go.
TEST_F(RemoveTest, ALockedMinuteGoesAnywayUnlessAWriterOfThisProcessHoldsIt) {
  using Locked = ArchiveServiceThreadSafety::Locked;
  using Found = ArchiveServiceThreadSafety::LockFound;
  const tm minute = SafetyMinute(2008, 1, 1, 10, 0);
  const tm next = SafetyMinute(2008, 1, 1, 10, 1);
  struct Row {
    const char* holder;
    int camera;
    bool reader;
    bool exclusive;
  };
  const Row rows[] = {
      {"a reader", 1, true, false}, {"a shared lock", 2, false, false}, {"an exclusive lock", 3, false, true}};
  for (const Row& row : rows) Saved(row.camera, minute);
  Saved(4, minute);
  Saved(4, next);
  auto index = Scan();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.holder);
    const fs::path folder = root_.MinuteFolder(row.camera, minute);
    const std::vector<std::uint8_t> image = ReadFile(folder / "img.dat");
    FileDescriptorRead reader;
    ImageLock lock;
    if (row.reader) {
      ASSERT_TRUE(reader.Open(folder, true));
    } else {
      ASSERT_EQ(lock.AcquireForTesting(folder / "img.dat", row.exclusive), ImageLock::Result::kLocked);
    }
    Found found = Found::kNone;
    EXPECT_EQ(index->Remove(row.camera, minute, nullptr, nullptr, Locked::kKeep, &found), 0);
    EXPECT_EQ(found, Found::kKept);
    EXPECT_TRUE(fs::exists(folder / "img.dat"));
    const std::int64_t camera_blocks = testing::BlocksOf(Rel(std::to_string(row.camera)));
    EXPECT_EQ(index->Remove(row.camera, minute, nullptr, nullptr, Locked::kDeleteAnyway, &found), camera_blocks);
    EXPECT_EQ(found, Found::kPassed);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(index->Contains(row.camera, minute));
    if (row.reader) {
      FileDescriptorRead::Record record;
      GSpecialPartFileStream part;
      ASSERT_TRUE(reader.Extract(0, record, part));
      std::vector<std::uint8_t> bytes(record.size);
      EXPECT_EQ(part.Read(reinterpret_cast<char*>(bytes.data()), record.size), record.size);
      EXPECT_EQ(bytes, image) << "the reader reads on from its file";
    }
  }
  EXPECT_TRUE(SetAside(root_.ArchiveRoot()).empty());

  // Camera 4's writer holds 10:00: kept past the lock; its minute before, locked too, goes.
  index->BeginWriting(4, minute);
  ImageLock writing;
  ASSERT_EQ(writing.AcquireForTesting(root_.MinuteFolder(4, minute) / "img.dat", false), ImageLock::Result::kLocked);
  ImageLock reading;
  ASSERT_EQ(reading.AcquireForTesting(root_.MinuteFolder(4, next) / "img.dat", false), ImageLock::Result::kLocked);
  Found found = Found::kNone;
  EXPECT_EQ(index->Remove(4, minute, nullptr, nullptr, Locked::kDeleteAnyway, &found), 0);
  EXPECT_EQ(found, Found::kKept);
  EXPECT_TRUE(index->Contains(4, minute));
  EXPECT_TRUE(fs::exists(root_.MinuteFolder(4, minute) / "img.dat"));
  EXPECT_GT(index->Remove(4, next, nullptr, nullptr, Locked::kDeleteAnyway, &found), 0);
  EXPECT_EQ(found, Found::kPassed);
  index->EndWriting(4);
  EXPECT_GT(index->Remove(4, minute, nullptr, nullptr, Locked::kDeleteAnyway, &found), 0);
  EXPECT_EQ(found, Found::kPassed);
  EXPECT_TRUE(index->GetCameras().empty());
}

// A folder that cannot be removed yet (here a file arrives while the minute is deleted): the minute leaves the
// index and counts nothing, and the folder is named for another try. Set aside, the try empties it again; left
// in its place (its set-aside name was taken), the try removes it only once it is empty. Either way the empty
// parents go with it.
TEST_F(RemoveTest, AFolderThatStaysCountsNothingAndIsRemovedByAnotherTry) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "deleted in place" : "set aside");
    fs::remove_all(root_.ArchiveRoot());
    const tm minute = SafetyMinute(2008, 1, 1, 10, 0);
    const fs::path folder = Saved(1, minute);
    Saved(1, SafetyMinute(2008, 1, 1, 11, 0));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    const fs::path set_aside = root_.ArchiveRoot() / SetAsideName(1, minute, info.st_ino);
    auto index = Scan();
    // After the scan, which would remove it.
    if (in_place) WriteFile(root_.MakeFolder(set_aside.filename()) / "taken", "x");
    int deleted = 0;
    index->SetDeletionHookForTesting([&] {
      ++deleted;
      if (in_place && deleted == 1) {
        // The descriptor goes first, while img.dat is still held.
        EXPECT_FALSE(fs::exists(folder / "descriptor2.dat"));
        ImageLock reader;
        EXPECT_EQ(reader.AcquireForTesting(folder / "img.dat", false), ImageLock::Result::kBusy);
      }
      // Once the folder's entries are listed for deletion.
      if (deleted == (in_place ? 2 : 1)) WriteFile((in_place ? folder : set_aside) / "stranger", "arrived meanwhile");
    });
    LeftFolder left;
    EXPECT_EQ(index->Remove(1, minute, nullptr, &left), 0);
    EXPECT_EQ(left.below, in_place ? "1/2008/01/01/10/00" : set_aside.filename().native());
    EXPECT_EQ(left.set_aside, !in_place);
    EXPECT_EQ(left.error, ENOTEMPTY);
    EXPECT_FALSE(index->Contains(1, minute));
    EXPECT_EQ(index->GetFirst(1), SafetyPath(2008, 1, 1, 11, 0));
    EXPECT_EQ(fs::exists(Rel("1/2008/01/01/10")), in_place) << "set aside, the minute's place is free at once";
    EXPECT_EQ(index->FolderText(left.below), "D:\\Video Storage\\3D91B6E27F044C5A8E3B19A6D0F47C25\\camera\\" +
                                                 (in_place ? std::string("1\\2008\\01\\01\\10\\00") : left.below));
    if (in_place) {
      EXPECT_EQ(index->RemoveLeftFolder(left).error, ENOTEMPTY) << "what is in it is not the removal's";
      EXPECT_TRUE(fs::exists(folder / "stranger"));
      fs::remove(folder / "stranger");
    }
    EXPECT_TRUE(index->RemoveLeftFolder(left).Gone());
    EXPECT_FALSE(fs::exists(Rel("1/2008/01/01/10")));
    EXPECT_EQ(fs::exists(set_aside / "taken"), in_place) << "what took the name is not the removal's";
    EXPECT_TRUE(fs::exists(Rel("1/2008/01/01/11/00/img.dat")));
    EXPECT_EQ(index->RemoveLeftFolder(left).outcome, DeleteResult::Outcome::kAbsent);
  }
}

// What a removal cut short leaves, at each step: the minute set aside whole, part deleted, or empty. The
// start's scan removes each such folder, judged like every folder of the archive; what only looks like one
// (another name, a link, a file) stays, and so does the minute's empty hour, which the index lists as an
// empty level for the keeper.
TEST_F(RemoveTest, TheStartScanRemovesWhatACutShortRemovalLeft) {
  Saved(2, SafetyMinute(2008, 1, 1, 12, 0));
  root_.MakeFolder("1/2008/01/01/10");  // the minute's hour, left empty
  const fs::path base = root_.ArchiveRoot();
  const fs::path whole = root_.MakeFolder(".deleting-1-200801011000-11");
  WriteFile(whole / "img.dat", std::string(100, 'i'));
  WriteFile(whole / "descriptor2.dat", "d");
  WriteFile(root_.MakeFolder(".deleting-1-200801011001-12/deeper") / "img.dat", "i");
  root_.MakeFolder(".deleting-2-200801011000-13");
  const fs::path outside = root_.Folder() / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "img.dat", "must stay");
  fs::create_directory_symlink(outside, base / ".deleting-3-200801011000-16");
  WriteFile(base / ".deleting-4-200801011000-17", "a file");
  const std::vector<std::string> lookalikes = {".deleting-01-200801011000-14", ".deleting-1-200801011000",
                                               "deleting-1-200801011000-15", ".hidden"};
  for (const std::string& name : lookalikes) WriteFile(root_.MakeFolder(name) / "img.dat", "i");
  const fs::path log_file = root_.Folder() / "scan.log";
  GLog log(log_file);
  ArchiveServiceThreadSafety index(std::string(ArchiveTestRoot::kBase), 'D', root_.Drives(), &log);
  std::vector<std::string> stayed = SetAside(base);
  std::ranges::sort(stayed);
  EXPECT_EQ(stayed, (std::vector<std::string>{".deleting-3-200801011000-16", ".deleting-4-200801011000-17"}));
  EXPECT_TRUE(fs::is_symlink(base / ".deleting-3-200801011000-16"));
  EXPECT_TRUE(fs::exists(outside / "img.dat"));
  EXPECT_TRUE(fs::is_regular_file(base / ".deleting-4-200801011000-17"));
  for (const std::string& name : lookalikes) EXPECT_TRUE(fs::exists(base / name / "img.dat")) << name;
  EXPECT_EQ(LinesWith(log_file,
                      "Archive index of drive D: removed 3 folder(s) of minutes whose deletion an earlier "
                      "run left unfinished"),
            1);
  EXPECT_EQ(LinesWith(log_file, "cannot be removed"), 0);
  EXPECT_EQ(index.GetFirst(1), SafetyPath(2008, 1, 1, 10));
  EXPECT_EQ(index.GetFirst(2), SafetyPath(2008, 1, 1, 12, 0));
}

// A minute the recorder would not have written (a folder on its way another account could have made, as the
// drive's folder judges it) is no minute of the archive: a folder above the minutes the scan passes over with
// one log line naming it; a minute folder it takes by its hour's listing, and Remove, like a folder found after
// the scan, neither deletes nor counts it, names the folder and drops the minute from the index. A folder of
// another account under a drive's folder that everyone may write is the archive's as much as the drive's
// folder is.
// The index of an account of its own, as the service's: the test, run as root to give folders to other accounts,
// tries drives of other accounts, which the programs refuse when run as root (DriveTable).
class RemoveTestForAnAccount : public RemoveTest {
 protected:
  RemoveTestForAnAccount() : RemoveTest(4300) {}
};

TEST_F(RemoveTestForAnAccount, FoldersAnotherAccountCouldHaveMadeHoldNoMinute) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  const struct Row {
    const char* what;
    const char* folder;  // below the archive base folder
    uid_t owner;
    mode_t mode;
    uid_t drive_owner;
    mode_t drive_mode;
    std::vector<int> hours_minutes_left;  // 100 * hour + minute of the minutes taken
    bool scan_judges;                     // a folder above the minutes: the scan judges it
  } rows[] = {
      {"a minute folder of another account", "1/2008/03/04/05/06", 4244, 0755, 0, 0755, {507, 600}, false},
      {"the hour folder above it", "1/2008/03/04/05", 4244, 0755, 0, 0755, {600}, true},
      {"a minute folder others may write, of the drive's owner",
       "1/2008/03/04/05/06",
       4245,
       0777,
       4245,
       0755,
       {507, 600},
       false},
      {"a minute folder others may write, of another account",
       "1/2008/03/04/05/06",
       4244,
       0777,
       0,
       0755,
       {507, 600},
       false},
      {"another account's folder under a drive's folder everyone may write",
       "1/2008/03/04/05/06",
       4244,
       0755,
       0,
       0777,
       {506, 507, 600},
       false},
  };
  const std::vector<int> all = {506, 507, 600};
  const auto at = [](int hm) { return SafetyMinute(2008, 3, 4, hm / 100, hm % 100); };
  const fs::path log_file = root_.Folder() / "index.log";
  for (const Row& row : rows) {
    const bool refused = row.hours_minutes_left.size() < all.size();
    for (const bool after_scan : {false, true}) {
      const bool passed_over = refused && !after_scan && row.scan_judges;
      SCOPED_TRACE(std::string(row.what) + (after_scan ? ", made after the scan" : ", found by the scan"));
      fs::remove_all(root_.ArchiveRoot());
      fs::remove(log_file);
      for (const int hm : all) Saved(1, at(hm));
      const fs::path folder = Rel(row.folder);
      const auto give = [&] {
        ASSERT_EQ(::chown(root_.DriveFolder().c_str(), row.drive_owner, row.drive_owner), 0);
        ASSERT_EQ(::chmod(root_.DriveFolder().c_str(), row.drive_mode), 0);
        ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
      };
      if (!after_scan) give();
      // Every line is in the file as soon as it is written; the log outlives the index that writes to it.
      GLog log(log_file);
      const auto index =
          std::make_unique<ArchiveServiceThreadSafety>(std::string(ArchiveTestRoot::kBase), 'D', root_.Drives(), &log);
      if (after_scan) give();
      std::string below = "Video Storage/3D91B6E27F044C5A8E3B19A6D0F47C25/camera/" + std::string(row.folder);
      std::string text = "D:\\" + below;
      std::replace(text.begin(), text.end(), '/', '\\');
      // The log writes a backslash as two.
      text = EscapeControls("Archive index of drive D: passes over " + text + " of uid " + std::to_string(row.owner) +
                            ":");
      EXPECT_EQ(LinesWith(log_file, "passes over"), passed_over ? 1 : 0);
      EXPECT_EQ(LinesWith(log_file, text), passed_over ? 1 : 0) << text;
      for (const int hm : all) {
        const bool listed = !passed_over || std::ranges::count(row.hours_minutes_left, hm) == 1;
        EXPECT_EQ(index->Contains(1, at(hm)), listed) << hm;
      }
      // The keeper's order: the oldest first.
      for (const int hm : all) {
        const bool taken = std::ranges::count(row.hours_minutes_left, hm) == 1;
        const fs::path minute = root_.MinuteFolder(1, at(hm));
        const std::int64_t bytes = GoesWith(minute);
        FolderRefusal refusal;
        const std::int64_t freed = index->Remove(1, at(hm), &refusal);
        if (passed_over && !taken) {
          EXPECT_EQ(freed, 0) << hm << ": not in the index";
          continue;
        }
        EXPECT_EQ(freed, taken ? bytes : 0) << hm;
        EXPECT_EQ(refusal.folder, taken ? "" : below) << hm;
        if (!taken) {
          EXPECT_EQ(refusal.owner, row.owner) << hm;
        }
        EXPECT_EQ(fs::exists(minute / "img.dat"), !taken) << hm;
        EXPECT_FALSE(index->Contains(1, at(hm))) << hm;
      }
      ASSERT_EQ(::chown(root_.DriveFolder().c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(root_.DriveFolder().c_str(), 0755), 0);
    }
  }
}

}  // namespace
}  // namespace kd
