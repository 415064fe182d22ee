#include "settings/archive_index/archive_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/glog.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/tests/archive_test_root.h"
#include "testing/child_process.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveTestRoot;

tm ScanMinute(int year, int month, int day, int hour, int minute) { return MakeTm(year, month, day, hour, minute, -1); }

// Every camera of an index with every key path it holds, as far as each reaches: its complete minutes and its
// empty levels, in order (an empty level's unset fields count as the highest, so GetNext moves past it).
std::vector<std::pair<int, tm>> Paths(ArchiveServiceThreadSafety& index) {
  std::vector<std::pair<int, tm>> paths;
  for (const int camera : index.GetCameras()) {
    paths.emplace_back(camera, MakeEmptyTm());
    int most = 100'000;
    for (tm t = index.GetFirst(camera); t.year != -1 && most-- > 0; t = index.GetNext(camera, t)) {
      paths.emplace_back(camera, t);
    }
  }
  return paths;
}

class ArchiveScanTest : public ::testing::Test {
 protected:
  std::unique_ptr<ArchiveServiceThreadSafety> Beside(GLog* log = nullptr) {
    return std::make_unique<ArchiveServiceThreadSafety>(std::string(ArchiveTestRoot::kBase), 'D', root_.Drives(), log,
                                                        IndexScan::kBeside);
  }
  std::unique_ptr<ArchiveServiceThreadSafety> Now() {
    return std::make_unique<ArchiveServiceThreadSafety>(std::string(ArchiveTestRoot::kBase), 'D', root_.Drives());
  }
  ArchiveScan Scan(GLog* log = nullptr, std::size_t newest_levels = ArchiveScan::kNewestLevels) {
    return ArchiveScan(root_.Drives(), 'D', std::string(ArchiveTestRoot::kBase), log, std::nullopt, newest_levels);
  }
  // Minutes of three cameras over a few days, hours and minutes chosen at random, with empty levels among them.
  std::vector<std::pair<int, tm>> MakeTree(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::pair<int, tm>> made;
    for (const int camera : {1, 2, 7}) {
      for (int day = 1; day <= 3; ++day) {
        for (int hour = 0; hour < 24; ++hour) {
          if (random() % 4 != 0) continue;
          for (int minute = 0; minute < 60; ++minute) {
            if (random() % 5 != 0) continue;
            const tm t = ScanMinute(2009, 2, day, hour, minute);
            root_.MakeMinute(camera, t);
            made.emplace_back(camera, t);
          }
        }
      }
    }
    root_.MakeFolder("2/2009/02/04");     // a day without hours
    root_.MakeFolder("7/2009/03/01/05");  // an hour without minutes
    root_.MakeFolder("9");                // a camera without years
    return made;
  }

  ArchiveTestRoot root_;
};

// The scan read a step at a time gives what a whole scan gives, each minute read once; on the way, the levels
// read from below come no older than the one before, those read newest first come newest first within their
// camera, and every minute a camera's frontier holds (before it, or from its newest part on) is in the index.
TEST_F(ArchiveScanTest, StepsReadFromBothEndsAndKeepTheFrontier) {
  for (const std::size_t newest_levels : {std::size_t{0}, std::size_t{5}}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(seed);
      SCOPED_TRACE(newest_levels);
      fs::remove_all(root_.ArchiveRoot());
      const std::vector<std::pair<int, tm>> made = MakeTree(seed);
      auto index = Beside();
      EXPECT_TRUE(index->ScanRunning());
      EXPECT_FALSE(index->Frontier(1).Holds(ScanMinute(1970, 1, 1, 0, 0))) << "nothing is read before the first step";
      EXPECT_FALSE(index->DriveFrontier().all);
      ArchiveScan scan = Scan(nullptr, newest_levels);
      tm last_level;
      std::map<int, tm> last_newest;
      ScanFrontier last_drive = index->DriveFrontier();
      int steps = 0;
      int newest_steps = 0;
      for (;;) {
        const ScanStep step = scan.Next();
        index->TakeScanned(step);
        ++steps;
        if (step.kind == ScanStep::Kind::kLevel) {
          EXPECT_GE(CompareTmMinute(step.path, last_level), 0) << "levels come oldest first across the cameras";
          last_level = step.path;
        }
        if (step.kind == ScanStep::Kind::kNewest && step.path.year != -1) {
          ++newest_steps;
          const auto before = last_newest.find(step.camera);
          EXPECT_TRUE(before == last_newest.end() || CompareTmMinute(step.path, before->second) < 0)
              << "newest first within the camera";
          last_newest[step.camera] = step.path;
        }
        const ScanFrontier drive = index->DriveFrontier();
        EXPECT_TRUE(drive.all || (!last_drive.all && CompareTmMinute(drive.unread, last_drive.unread) >= 0))
            << "the frontier only moves forward";
        last_drive = drive;
        for (const auto& [camera, t] : made) {
          const ScanFrontier read = index->Frontier(camera);
          if (read.Holds(t) || read.HoldsFrom(t)) {
            ASSERT_TRUE(index->Contains(camera, t)) << camera << " " << t.day << " " << t.hour << ":" << t.minute;
          }
          if (drive.Holds(t)) {
            ASSERT_TRUE(read.Holds(t)) << "the drive's is the oldest";
          }
        }
        if (step.kind == ScanStep::Kind::kEnd) break;
      }
      EXPECT_FALSE(index->ScanRunning());
      EXPECT_TRUE(index->DriveFrontier().all);
      EXPECT_EQ(scan.MinutesRead(), static_cast<std::int64_t>(made.size()));
      EXPECT_EQ(Paths(*index), Paths(*Now())) << "the same index as a whole scan";
      EXPECT_GT(steps, 3);
      EXPECT_EQ(newest_steps > 0, newest_levels > 0);
    }
  }
}

// Each camera's newest levels come first, the newest hour first, then the rest from the oldest on, each camera
// up to where its newest-first reading came down; meanwhile readers have the newest part, and the keeper, which
// deletes oldest first, nothing of it.
TEST_F(ArchiveScanTest, TheNewestLevelsComeFirstAndTheKeeperWaitsForTheOldest) {
  for (int hour = 0; hour < 10; ++hour) root_.MakeMinute(1, ScanMinute(2011, 1, 1, hour, 5));
  for (int hour = 0; hour < 4; ++hour) root_.MakeMinute(2, ScanMinute(2011, 1, 1, hour, 6));
  root_.MakeMinute(2, ScanMinute(2011, 1, 1, 3, 7));
  auto index = Beside();
  ArchiveScan scan = Scan(nullptr, 3);
  std::vector<std::string> order;
  bool looked = false;
  for (;;) {
    const ScanStep step = scan.Next();
    index->TakeScanned(step);
    if (step.kind == ScanStep::Kind::kEnd) break;
    if ((step.kind == ScanStep::Kind::kNewest || step.kind == ScanStep::Kind::kLevel) && step.path.year != -1) {
      order.push_back((step.kind == ScanStep::Kind::kNewest ? "N" : "L") + std::to_string(step.camera) + "@" +
                      std::to_string(step.path.hour));
    }
    if (order == std::vector<std::string>{"N1@9", "N1@8", "N1@7"} && !looked) {
      looked = true;
      const ScanFrontier read = index->Frontier(1);
      EXPECT_TRUE(read.HoldsFrom(ScanMinute(2011, 1, 1, 7, 0)));
      EXPECT_FALSE(read.HoldsFrom(ScanMinute(2011, 1, 1, 6, 59)));
      EXPECT_FALSE(read.HoldsBefore(ScanMinute(2011, 1, 1, 0, 0))) << "nothing read from below yet";
      EXPECT_TRUE(index->Contains(1, ScanMinute(2011, 1, 1, 9, 5)));
      EXPECT_FALSE(index->DriveFrontier().Holds(ScanMinute(2011, 1, 1, 9, 5))) << "the keeper waits";
      // A resumed scan goes on below the newest part, camera 2 from the start.
      const std::optional<ScanResume> resume = index->ResumePoint();
      ASSERT_TRUE(resume);
      ASSERT_EQ(resume->from.size(), 1u);
      EXPECT_EQ(CompareTmMinute(resume->from.at(1), ScanMinute(2011, 1, 1, 7, 0)), 0);
    }
  }
  EXPECT_TRUE(looked);
  EXPECT_EQ(order, (std::vector<std::string>{"N1@9", "N1@8", "N1@7", "N2@3", "N2@2", "N2@1", "L1@0", "L2@0", "L1@1",
                                             "L1@2", "L1@3", "L1@4", "L1@5", "L1@6"}));
  EXPECT_EQ(scan.MinutesRead(), 15) << "each minute read once";
  EXPECT_TRUE(index->DriveFrontier().all);
}

// A scan that stops during the newest-first reading goes on below what that reading read, and reads the
// cameras it had not come to newest first too.
TEST_F(ArchiveScanTest, AScanStoppedWhileReadingTheNewestGoesOnBelowIt) {
  for (int hour = 0; hour < 10; ++hour) {
    for (const int camera : {1, 2}) root_.MakeMinute(camera, ScanMinute(2011, 1, 1, hour, camera));
  }
  auto index = Beside();
  std::optional<ArchiveScan> scan(std::in_place, root_.Drives(), 'D', std::string(ArchiveTestRoot::kBase), nullptr,
                                  std::nullopt, 4);
  const auto read_down_to_8 = [&] {
    const std::optional<tm> from = index->Frontier(1).from;
    return from && CompareTmMinute(*from, ScanMinute(2011, 1, 1, 8, 0)) == 0;
  };
  while (index->ScanRunning() && !read_down_to_8()) index->TakeScanned(scan->Next());
  ASSERT_TRUE(index->ScanRunning());
  scan.emplace(root_.Drives(), 'D', std::string(ArchiveTestRoot::kBase), nullptr, index->ResumePoint(), 4);
  std::vector<std::string> order;
  for (;;) {
    const ScanStep step = scan->Next();
    index->TakeScanned(step);
    if (step.kind == ScanStep::Kind::kEnd) break;
    if ((step.kind == ScanStep::Kind::kNewest || step.kind == ScanStep::Kind::kLevel) && step.path.year != -1) {
      order.push_back((step.kind == ScanStep::Kind::kNewest ? "N" : "L") + std::to_string(step.camera) + "@" +
                      std::to_string(step.path.hour));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"N2@9", "N2@8", "N2@7", "N2@6", "L1@0", "L2@0", "L1@1", "L2@1", "L1@2",
                                             "L2@2", "L1@3", "L2@3", "L1@4", "L2@4", "L1@5", "L2@5", "L1@6", "L1@7"}));
  EXPECT_EQ(Paths(*index), Paths(*Now()));
}

// The keeper deletes below the drive's frontier while the scan goes on; the scan never brings such a minute
// back, and a minute the recorder adds beyond the frontier, which the scan then reads too, is there once.
TEST_F(ArchiveScanTest, DeletionsBelowAndAdditionsBeyondTheFrontierHold) {
  for (int hour = 0; hour < 6; ++hour) {
    for (const int camera : {1, 2}) root_.MakeMinute(camera, ScanMinute(2010, 5, 6, hour, 10 + camera));
  }
  auto index = Beside();
  ArchiveScan scan = Scan(nullptr, 0);
  // Until the first hours are read.
  while (!index->DriveFrontier().Holds(ScanMinute(2010, 5, 6, 0, 59))) index->TakeScanned(scan.Next());
  ASSERT_TRUE(index->ScanRunning());
  const tm oldest = index->GetFirst(1);
  ASSERT_EQ(oldest, ScanMinute(2010, 5, 6, 0, 11));
  ASSERT_TRUE(index->DriveFrontier().Holds(oldest));
  EXPECT_GT(index->Remove(1, oldest), 0);
  // The recorder saves a minute in an hour the scan has not read yet.
  const tm recorded = ScanMinute(2010, 5, 6, 4, 30);
  ASSERT_FALSE(index->DriveFrontier().Holds(recorded));
  root_.MakeMinute(1, recorded);
  index->Add(1, recorded);
  for (ScanStep step = scan.Next();; step = scan.Next()) {
    index->TakeScanned(step);
    if (step.kind == ScanStep::Kind::kEnd) break;
  }
  EXPECT_FALSE(index->Contains(1, oldest));
  EXPECT_FALSE(fs::exists(root_.MinuteFolder(1, oldest)));
  const std::vector<std::pair<int, tm>> paths = Paths(*index);
  EXPECT_EQ(std::ranges::count(paths, std::pair(1, recorded)), 1);
  EXPECT_EQ(std::ranges::count_if(paths, [](const auto& p) { return p.first == 1 && p.second.year != -1; }), 6);
  EXPECT_GT(index->Remove(1, recorded), 0);
  EXPECT_FALSE(index->Contains(1, recorded)) << "one removal takes it whole";
}

// Before the scan ends a reader knows which answers are whole: a camera's minutes before its frontier, and
// every minute of a camera the drive did not hold when the scan began.
TEST_F(ArchiveScanTest, ReadersSeeWhatIsReadAndWhatIsNot) {
  root_.MakeMinute(1, ScanMinute(2011, 1, 1, 0, 0));
  root_.MakeMinute(1, ScanMinute(2011, 1, 1, 9, 0));
  root_.MakeMinute(2, ScanMinute(2011, 1, 1, 3, 0));
  auto index = Beside();
  ArchiveScan scan = Scan(nullptr, 0);
  // The set-aside folders (none), the cameras, then each camera opened.
  for (int step = 0; step < 3; ++step) index->TakeScanned(scan.Next());
  EXPECT_FALSE(index->Frontier(1).Holds(ScanMinute(2011, 1, 1, 0, 0)));
  EXPECT_TRUE(index->Frontier(1).HoldsBefore(ScanMinute(2011, 1, 1, 0, 0)));
  EXPECT_TRUE(index->Frontier(3).all) << "a camera without a folder at the start has nothing to read";
  ASSERT_EQ(scan.NextLevel(), ScanMinute(2011, 1, 1, 0, 0));
  index->TakeScanned(scan.Next());  // camera 1's hour 00
  EXPECT_TRUE(index->Frontier(1).Holds(ScanMinute(2011, 1, 1, 8, 59))) << "its next hour is 09";
  EXPECT_FALSE(index->Frontier(1).Holds(ScanMinute(2011, 1, 1, 9, 0)));
  EXPECT_FALSE(index->DriveFrontier().Holds(ScanMinute(2011, 1, 1, 3, 0))) << "camera 2's hour 03 is unread";
  index->TakeScanned(scan.Next());  // camera 2's hour 03, its last
  EXPECT_TRUE(index->Frontier(2).all);
  EXPECT_EQ(index->DriveFrontier().unread, ScanMinute(2011, 1, 1, 9, 0));
  // A scan that stops here leaves the frontier where it stands; the next goes on from it with camera 1 alone.
  const std::optional<ScanResume> resume = index->ResumePoint();
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->unread, (std::map<int, tm>{{1, ScanMinute(2011, 1, 1, 9, 0)}}));
  EXPECT_TRUE(index->ScanRunning());
  EXPECT_FALSE(index->Contains(1, ScanMinute(2011, 1, 1, 9, 0)));
  ArchiveScan again(root_.Drives(), 'D', std::string(ArchiveTestRoot::kBase), nullptr, resume);
  while (index->ScanRunning()) index->TakeScanned(again.Next());
  EXPECT_EQ(again.MinutesRead(), 1) << "only camera 1's hour 09 was read again";
  EXPECT_TRUE(index->Contains(1, ScanMinute(2011, 1, 1, 9, 0)));
  EXPECT_TRUE(index->DriveFrontier().all);
}

// A scan dropped after a few steps (as one that stopped short is) and followed by one from the index's
// ResumePoint gives the index a whole scan gives, each minute once, whatever the keeper deleted before the
// frontier meanwhile; a drive read again from the start (ReadAgain) too, its minutes kept meanwhile.
TEST_F(ArchiveScanTest, AScanThatStopsGoesOnFromItsFrontier) {
  for (const unsigned seed : {4u, 5u}) {
    SCOPED_TRACE(seed);
    fs::remove_all(root_.ArchiveRoot());
    MakeTree(seed);
    const auto whole = Paths(*Now());
    for (const int every : {5, 6, 11}) {
      SCOPED_TRACE(every);
      auto index = Beside();
      std::optional<ArchiveScan> scan(std::in_place, root_.Drives(), 'D', std::string(ArchiveTestRoot::kBase), nullptr,
                                      std::nullopt, 5);
      int stops = 0;
      for (int step = 1; index->ScanRunning() && step < 100'000; ++step) {
        index->TakeScanned(scan->Next());
        if (step % every != 0) continue;
        ++stops;
        scan.emplace(root_.Drives(), 'D', std::string(ArchiveTestRoot::kBase), nullptr, index->ResumePoint(), 5);
      }
      EXPECT_GT(stops, 3);
      EXPECT_EQ(Paths(*index), whole);
      const std::size_t known = Paths(*index).size();
      index->ReadAgain();
      EXPECT_FALSE(index->DriveFrontier().Holds(ScanMinute(1970, 1, 1, 0, 0))) << "nothing counts as read";
      EXPECT_FALSE(index->ResumePoint()) << "read again from the start";
      EXPECT_EQ(Paths(*index).size(), known) << "the minutes known stay known";
      ArchiveScan anew(root_.Drives(), 'D', std::string(ArchiveTestRoot::kBase), nullptr);
      while (index->ScanRunning()) index->TakeScanned(anew.Next());
      EXPECT_EQ(Paths(*index), whole) << "none counted twice";
    }
  }
}

// A keeper's pass begun before the drive is read again deletes nothing by the old reading's frontier: a minute
// goes only once the new reading has read past it, and then oldest first as ever.
TEST_F(ArchiveScanTest, ARemovalWaitsForTheNewReadingsFrontier) {
  for (int hour = 0; hour < 3; ++hour) root_.MakeMinute(1, ScanMinute(2010, 5, 6, hour, 0));
  auto index = Beside();
  ArchiveScan scan = Scan(nullptr, 0);
  while (index->ScanRunning()) index->TakeScanned(scan.Next());
  const tm oldest = index->GetFirst(1);
  ASSERT_TRUE(index->DriveFrontier().Holds(oldest));
  index->ReadAgain();
  EXPECT_EQ(index->Remove(1, oldest), 0) << "not read past by the new reading";
  EXPECT_TRUE(index->Contains(1, oldest));
  EXPECT_TRUE(fs::exists(root_.MinuteFolder(1, oldest)));
  ArchiveScan anew = Scan(nullptr, 0);
  while (!index->DriveFrontier().Holds(oldest)) index->TakeScanned(anew.Next());
  EXPECT_EQ(index->Remove(1, ScanMinute(2010, 5, 6, 2, 0)), 0) << "still unread";
  EXPECT_GT(index->Remove(1, oldest), 0);
  EXPECT_FALSE(fs::exists(root_.MinuteFolder(1, oldest)));
}

// The last path of a camera read newest first is the index's GetLast, empty levels, refusals and all.
TEST_F(ArchiveScanTest, LastOnDiskIsTheIndexsLast) {
  root_.MakeMinute(1, ScanMinute(2012, 3, 4, 5, 6));
  root_.MakeMinute(1, ScanMinute(2012, 3, 4, 5, 7));
  root_.MakeMinute(1, ScanMinute(2011, 12, 31, 23, 59));
  root_.MakeMinute(2, ScanMinute(2012, 3, 4, 5, 6));
  root_.MakeFolder("2/2012/04");  // a last month without days
  root_.MakeFolder("3");          // no years
  root_.MakeMinute(4, ScanMinute(2012, 1, 1, 0, 0));
  root_.MakeFolder("4/2012/01/01/01/lost+found");  // a last hour without minutes
  testing::WriteFile(root_.MakeFolder("5/2012/01/01/00") / "07", "a file");
  root_.MakeMinute(5, ScanMinute(2012, 1, 1, 0, 6));
  fs::create_directory_symlink(root_.MinuteFolder(5, ScanMinute(2012, 1, 1, 0, 6)),
                               root_.MakeFolder("5/2012/01/01/00") / "08");
  auto index = Now();
  for (const int camera : {1, 2, 3, 4, 5, 6}) {
    EXPECT_EQ(ArchiveScan::LastOnDisk(root_.Drives(), 'D', std::string(ArchiveTestRoot::kBase), camera),
              index->GetLast(camera))
        << camera;
  }
  EXPECT_EQ(ArchiveScan::LastOnDisk(root_.Drives(), 'E', std::string(ArchiveTestRoot::kBase), 1), MakeEmptyTm());
}

// The start's lines: where it reads, and at its end how many minutes it read; one each.
TEST_F(ArchiveScanTest, TheLogSaysTheStartAndTheEndOnce) {
  for (int minute = 0; minute < 5; ++minute) root_.MakeMinute(3, ScanMinute(2013, 7, 8, 9, minute));
  const fs::path log_file = root_.Folder() / "scan.log";
  {
    GLog log(log_file);
    auto index = Beside(&log);
    ArchiveScan scan = Scan(&log);
    while (!scan.Ended()) index->TakeScanned(scan.Next());
    index->TakeScanned(scan.Next());
  }
  const std::vector<std::uint8_t> bytes = testing::ReadFile(log_file);
  const std::string text(bytes.begin(), bytes.end());
  const auto count = [&text](const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(
      count("Archive index of drive D: reading D:\\\\Video Storage\\\\3D91B6E27F044C5A8E3B19A6D0F47C25\\\\camera"), 1u)
      << text;
  EXPECT_EQ(count("Archive index of drive D: read 5 minute(s) in "), 1u) << text;
  EXPECT_EQ(count("Archive index of drive D:"), 2u) << text;
}

// A day folder that the scan may not read (given to root with mode 0700, as a copy made as root leaves it, read by
// the service's account: EACCES) or may not trust (another account's, read as root: EPERM) is passed over: named
// once with its owner, mode and the command that gives it back, counted in the read's last line, and its space
// measured where it can be walked (the refused one) and said unknown where not. Every other minute is read.
TEST(ArchiveScanRefusedTest, AFolderNotThisAccountsIsNamedWithItsGiveBackAndCounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  constexpr uid_t kAccount = 4300;
  struct Case {
    const char* name;
    uid_t reader;     // the account that reads
    uid_t day_owner;  // the day folder's
    mode_t day_mode;
    const char* why;  // in the line
    bool measured;
  };
  const Case cases[] = {
      {"root's 0700, read by the service's account", kAccount, 0, 0700,
       ", which this account (4300) may not read "
       "(Permission denied); it belongs to uid 0 (root), group root, mode 0700; to give it back run: chown -R "
       "4300:4300 '",
       false},
      {"another account's, read as root", 0, kAccount, 0755,
       " of uid 4300: an account the drive's folder does not "
       "trust could have made it; it belongs to uid 4300, group 4300, mode 0755; to give it back run: chown -R "
       "root:root '",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = RunInChildProcess([&] {
      ArchiveTestRoot root(fs::temp_directory_path(), c.reader);
      for (const int day : {7, 8}) {
        for (int hour = 0; hour < 3; ++hour) {
          for (const int camera : {1, 2}) root.MakeMinute(camera, ScanMinute(2014, 6, day, hour, camera));
        }
      }
      const fs::path day = root.ArchiveRoot() / "2" / "2014" / "06" / "08";
      std::vector<fs::path> all{root.Folder()};
      for (const auto& entry : fs::recursive_directory_iterator(root.Folder())) all.push_back(entry.path());
      for (const fs::path& path : all) {
        const bool below_day = path.native().starts_with(day.native());
        const uid_t owner = below_day ? c.day_owner : c.reader;
        if (::lchown(path.c_str(), owner, owner) != 0) return 1;
      }
      if (::chmod(day.c_str(), c.day_mode) != 0) return 2;
      std::int64_t day_bytes = 0;
      std::vector<fs::path> below_day{day};
      for (const auto& entry : fs::recursive_directory_iterator(day)) below_day.push_back(entry.path());
      for (const fs::path& path : below_day) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return 3;
        day_bytes += static_cast<std::int64_t>(info.st_blocks) * 512;
      }
      if (c.reader != 0 && (::setresgid(c.reader, c.reader, 0) != 0 || ::setresuid(c.reader, c.reader, 0) != 0)) {
        return 4;
      }
      const fs::path log_file = root.Folder() / "scan.log";
      std::string text;
      {
        GLog log(log_file);
        ArchiveServiceThreadSafety index(std::string(ArchiveTestRoot::kBase), 'D', root.Drives(), &log);
        for (int hour = 0; hour < 3; ++hour) {
          if (!index.Contains(1, ScanMinute(2014, 6, 8, hour, 1)) ||
              !index.Contains(2, ScanMinute(2014, 6, 7, hour, 2)))
            return 5;
          if (index.Contains(2, ScanMinute(2014, 6, 8, hour, 2))) return 6;
        }
        const PassedOver passed = index.PassedOverFolders();
        if (passed.folders != 1) return 7;
        if (c.measured ? (passed.bytes != day_bytes || passed.unmeasured != 0)
                       : (passed.bytes != 0 || passed.unmeasured != 1)) {
          return 8;
        }
      }
      const std::vector<std::uint8_t> bytes = testing::ReadFile(log_file);
      text.assign(bytes.begin(), bytes.end());
      const auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
      };
      // The log writes each backslash twice.
      std::string day_text;
      for (const char ch : DriveFolderText('D', fs::relative(day, root.DriveFolder()).string())) {
        day_text += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
      }
      const std::string named = "Archive index of drive D: passes over " + day_text + c.why + day.string() + "'";
      if (count(named) != 1 || count("passes over") != 1) {
        std::fprintf(stderr, "%s\nwanted: %s\n", text.c_str(), named.c_str());
        return 9;
      }
      if (count("Archive index of drive D: read 9 minute(s) in ") != 1 ||
          count(" s; 1 folder(s) named above were passed over, their minutes neither read nor deleted") != 1) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return 10;
      }
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace kd
