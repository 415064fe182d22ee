/*
 * Checks the archive index against real folder trees made below a test root. A scanning test first
 * makes its camera/year/month/day/hour/minute folders, then builds the index with Scan, so that
 * the tree is complete when it is read. The queries' answers are compared with times written by
 * hand or, for random minutes, with a sorted set that serves as the model. An expected time holds
 * -1 in the fields below the level where its path ends, which is how an empty year, day or hour is
 * told from a recorded minute.
 */
#include "settings/archive_index/archive_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "foundation/date_time.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/tests/archive_test_root.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveTestRoot;

tm Minute(int year, int month, int day, int hour, int minute) {
  tm t = MakeTm(year, month, day, hour, minute, -1);
  return t;
}

// The path fields a query sets, year to minute; the rest must stay -1.
tm Path(int year, int month = -1, int day = -1, int hour = -1, int minute = -1) {
  return Minute(year, month, day, hour, minute);
}

// The expected form of GetFirstValid and GetLastValid, which also fill in the second: 0 for the
// start of the first minute, 59 for the end of the last one.
tm Valid(const tm& minute, int second) {
  tm t = minute;
  t.second = second;
  return t;
}

class ArchiveServiceTest : public ::testing::Test {
 protected:
  // Reads the tree as it stands at the call, so a test makes all its folders before this.
  ArchiveService Scan() { return ArchiveService(std::string(ArchiveTestRoot::kBase), 'D', root_.Drives()); }
  void Folder(const fs::path& relative) { root_.MakeFolder(relative); }

  ArchiveTestRoot root_;
};

TEST_F(ArchiveServiceTest, TwoDigitText) {
  EXPECT_EQ(TwoDigitText(0), "00");
  EXPECT_EQ(TwoDigitText(7), "07");
  EXPECT_EQ(TwoDigitText(12), "12");
  // Two digits are the least width, not a limit: a longer number keeps all its digits.
  EXPECT_EQ(TwoDigitText(255), "255");
}

TEST_F(ArchiveServiceTest, LevelNamesAreTheWritersOwnForm) {
  const struct {
    ArchiveLevel level;
    std::string_view name;
    // Empty where the name must be refused.
    std::optional<int> number;
  } cases[] = {
      {ArchiveLevel::kCamera, "6", 6},      {ArchiveLevel::kCamera, "1024", 1024}, {ArchiveLevel::kCamera, "06", {}},
      {ArchiveLevel::kCamera, "+6", {}},    {ArchiveLevel::kCamera, "0006", {}},   {ArchiveLevel::kCamera, "0", {}},
      {ArchiveLevel::kCamera, " 6", {}},    {ArchiveLevel::kCamera, "6 ", {}},     {ArchiveLevel::kCamera, "", {}},
      {ArchiveLevel::kCamera, "10000", {}}, {ArchiveLevel::kYear, "2008", 2008},   {ArchiveLevel::kYear, "+2008", {}},
      {ArchiveLevel::kYear, "02008", {}},   {ArchiveLevel::kMonth, "03", 3},       {ArchiveLevel::kMonth, "3", {}},
      {ArchiveLevel::kMonth, "003", {}},    {ArchiveLevel::kDay, "-1", {}},        {ArchiveLevel::kHour, "00", 0},
      {ArchiveLevel::kMinute, "59", 59},    {ArchiveLevel::kMinute, "5x", {}},     {ArchiveLevel::kMinute, ".5", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseArchiveLevelName(c.level, c.name), c.number) << c.name;
    // An accepted name must also come back unchanged from its number, month 3 as "03" but camera 6
    // as "6". With one spelling for each number, a path rebuilt from the index names the very
    // folder that was scanned.
    if (c.number) {
      EXPECT_EQ(ArchiveLevelName(c.level, *c.number), c.name);
    }
  }
}

TEST_F(ArchiveServiceTest, NoArchiveFolderOrNoDriveGivesAnEmptyIndex) {
  for (const char drive : {'D', 'E'}) {
    const ArchiveService index(std::string(ArchiveTestRoot::kBase), drive, root_.Drives());
    EXPECT_EQ(index.GetDrive(), drive);
    EXPECT_TRUE(index.GetCameras().empty());
    EXPECT_EQ(index.GetFirst(1), MakeEmptyTm());
    EXPECT_EQ(index.GetLastValid(1), MakeEmptyTm());
    EXPECT_EQ(index.GetNext(1, Minute(2008, 1, 1, 0, 0)), MakeEmptyTm());
    EXPECT_EQ(index.GetPrevious(1, MakeEmptyTm()), MakeEmptyTm());
    EXPECT_FALSE(index.Contains(1, Minute(2008, 1, 1, 0, 0)));
  }
}

TEST_F(ArchiveServiceTest, ScanTakesNumberedFoldersInRange) {
  // Accepted: the range ends.
  Folder("1/1970/01/01/00/00");
  Folder("1024/9999/12/31/23/59");
  // Out of range, with everything below them.
  Folder("0/2008/01/01/00/00");
  // Each path from here on breaks the range at a single level, so a missing check at that level
  // would let it in.
  Folder("1025/2008/01/01/00/00");
  Folder("2/1969/01/01/00/00");
  Folder("2/10000/01/01/00/00");
  Folder("2/2008/13/01/00/00");
  Folder("2/2008/01/00/00/00");
  Folder("2/2008/01/01/24/00");
  // Only the minute is out of range. Hour 23 itself is taken and stays as an empty hour, which is
  // what GetFirst and GetLast find for camera 2 below.
  Folder("2/2008/01/01/23/60");
  // Names that are no folder numbers: hidden, words, signs and spaces after digits.
  Folder("2/2008/01/01/23/.05");
  Folder("2/2008/01/01/23/lost+found");
  Folder("2/2008/01/01/23/5x");
  // The name would be a valid month; were the file taken, GetLast(2) would end at month 12 instead
  // of at January 1, hour 23.
  testing::WriteFile(root_.MakeFolder("2/2008") / "12", "a file, not a month");
  // Links are skipped like hidden entries.
  Folder("3/2008/02/02/02/02");
  fs::create_directory_symlink(root_.ArchiveRoot() / "3/2008/02/02/02/02", root_.ArchiveRoot() / "3/2008/02/02/02/03");
  // If links were followed, this one would add camera 4 to the list, and the one above would make
  // minute 3 the last of camera 3.
  fs::create_directory_symlink(root_.ArchiveRoot() / "3", root_.ArchiveRoot() / "4");

  const ArchiveService index = Scan();
  EXPECT_EQ(index.GetCameras(), (std::vector<int>{1, 2, 3, 1024}));
  EXPECT_TRUE(index.Contains(1, Minute(1970, 1, 1, 0, 0)));
  EXPECT_TRUE(index.Contains(1024, Minute(9999, 12, 31, 23, 59)));
  EXPECT_EQ(index.GetFirst(2), Path(2008, 1, 1, 23)) << "every other entry of camera 2 is out or no number";
  EXPECT_EQ(index.GetLast(2), Path(2008, 1, 1, 23));
  EXPECT_EQ(index.GetLast(3), Path(2008, 2, 2, 2, 2));
  EXPECT_FALSE(index.Contains(3, Minute(2008, 2, 2, 2, 3)));
}

TEST_F(ArchiveServiceTest, ScanTakesOnlyTheWritersNames) {
  Folder("1/2008/5/07/10/00");  // month 5 written with one digit is no month
  Folder("2/2008/5/07/10/00");
  // Tells the two spellings of May apart: if "5" were taken, the first minute would be the 7th at
  // 10:00, not the 8th at 11:00.
  Folder("2/2008/05/08/11/00");
  Folder("007/2008/01/01/00/00");  // nor is "007" camera 7
  Folder("+7/2008/01/01/00/00");
  Folder("7/02009/01/01/00/00");
  // The only path that counts for camera 7. A first year of 2008 would mean that "007" or "+7" had
  // been read as 7.
  Folder("7/2009/01/01/00/00");
  Folder("8");       // a camera without years
  Folder("9/2007");  // a first year without months
  Folder("9/2008/03/01/00/00");
  Folder("10/2008/02/30/12/00");  // a day February does not have
  Folder("10/2008/03/01/12/00");
  Folder("10/2008/03/01/12/01");
  Folder("10/2008/04/31/12/00");

  const ArchiveService index = Scan();
  // Ordered by number, not by text, so 10 follows 9. Camera 8 is listed although it has no years.
  EXPECT_EQ(index.GetCameras(), (std::vector<int>{1, 2, 7, 8, 9, 10}));
  EXPECT_EQ(index.GetFirst(1), Path(2008)) << "a year without months";
  EXPECT_EQ(index.GetFirst(2), Path(2008, 5, 8, 11, 0));
  EXPECT_EQ(index.GetFirst(7), Path(2009, 1, 1, 0, 0));
  EXPECT_EQ(index.GetFirst(8), MakeEmptyTm());
  EXPECT_EQ(index.GetFirstValid(8), MakeEmptyTm());
  EXPECT_EQ(index.GetFirst(9), Path(2007));
  // GetFirst stops at the empty year 2007, while GetFirstValid goes on to the first complete
  // minute.
  EXPECT_EQ(index.GetFirstValid(9), Valid(Path(2008, 3, 1, 0, 0), 0));
  // The scan checks a day against 1 to 31 without looking at the month, so February 30 is indexed.
  // Only the Valid queries pass over dates the calendar lacks: from the front to March 1 12:00,
  // from the back over April 31 to March 1 12:01.
  EXPECT_EQ(index.GetFirst(10), Path(2008, 2, 30, 12, 0));
  EXPECT_EQ(index.GetFirstValid(10), Valid(Path(2008, 3, 1, 12, 0), 0));
  EXPECT_EQ(index.GetLast(10), Path(2008, 4, 31, 12, 0));
  EXPECT_EQ(index.GetLastValid(10), Valid(Path(2008, 3, 1, 12, 1), 59));
  EXPECT_EQ(index.GetFirstValid(10).millisecond, -1);
}

TEST_F(ArchiveServiceTest, WalksAcrossEmptyLevels) {
  Folder("1/2008/01/01/10/05");
  Folder("1/2008/01/02");  // a day without hours
  Folder("1/2008/01/03/11/00");
  Folder("1/2008/01/04/12");  // an hour without minutes
  Folder("1/2008/01/05/13/30");
  Folder("2/2009");  // a year without months, then a complete one
  Folder("2/2010/06/06/06/06");
  const ArchiveService index = Scan();
  struct Case {
    const char* name;
    int camera;
    tm t;
    tm next;
    tm previous;
  };
  // An empty level is an answer of its own when the walk arrives at it, but not when the given
  // time lies inside it. From January 3 11:00 the previous is the empty January 2; from 05:00 on
  // January 2 the walk leaves that day at once, to January 3 11:00 or back to January 1 10:05. The
  // given time need not be recorded.
  const Case cases[] = {
      {"departing into an empty day", 1, Minute(2008, 1, 1, 10, 5), Path(2008, 1, 2), MakeEmptyTm()},
      {"from the middle", 1, Minute(2008, 1, 3, 11, 0), Path(2008, 1, 4, 12), Path(2008, 1, 2)},
      {"an empty level before departing is passed", 1, Minute(2008, 1, 2, 5, 0), Path(2008, 1, 3, 11, 0),
       Path(2008, 1, 1, 10, 5)},
      {"an empty hour before departing is passed", 1, Minute(2008, 1, 4, 12, 0), Path(2008, 1, 5, 13, 30),
       Path(2008, 1, 3, 11, 0)},
      {"the last minute", 1, Minute(2008, 1, 5, 13, 30), MakeEmptyTm(), Path(2008, 1, 4, 12)},
      {"into a year without months", 2, Minute(2008, 1, 1, 0, 0), Path(2009), MakeEmptyTm()},
      {"back into a year without months", 2, Minute(2010, 6, 6, 6, 6), MakeEmptyTm(), Path(2009)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index.GetNext(c.camera, c.t), c.next) << c.name;
    EXPECT_EQ(index.GetPrevious(c.camera, c.t), c.previous) << c.name;
  }
}

// Recorded minutes generated at random over several cameras, across day, month and year ends; every query
// is checked against the sorted list of the same minutes.
TEST_F(ArchiveServiceTest, QueriesAgreeWithASortedList) {
  using Key = std::tuple<int, int, int, int, int>;
  // A fixed seed, and plain remainders instead of library distributions, give the same minutes on
  // every run and platform.
  std::mt19937 random(20080101);
  const int cameras[] = {1, 2, 255, 256, 1024};
  // Minutes are drawn from the 180 that follow each start, so each window crosses a midnight: into
  // 2008, into the leap day February 29, and into July.
  const DateTime starts[] = {DateTime::Encode(2007, 12, 31, 23, 50, 0, 0), DateTime::Encode(2008, 2, 28, 23, 0, 0, 0),
                             DateTime::Encode(2008, 6, 30, 22, 0, 0, 0)};
  std::map<int, std::set<Key>> recorded;
  for (const int camera : cameras) {
    for (int i = 0; i < 40; ++i) {
      const DateTime start = starts[random() % 3];
      // A DateTime value counts days, so a minute is 1/1440. The added 1e-7 day, about 9 ms, keeps
      // a rounding error from decoding as the minute before.
      const DateTime::Fields f = DateTime(start.Value() + (random() % 180) / 1440.0 + 1e-7).Decode();
      // The set drops repeated draws, and its tuples sort from year to minute, which is the order
      // of time.
      recorded[camera].insert({f.year, f.month, f.day, f.hour, f.minute});
    }
  }
  // Exactly at the year's end, for camera 1.
  recorded[1].insert({2007, 12, 31, 23, 59});
  recorded[1].insert({2008, 1, 1, 0, 0});
  for (const auto& [camera, minutes] : recorded) {
    for (const auto& [y, mo, d, h, mi] : minutes) root_.MakeFolder(root_.MinuteFolder(camera, Minute(y, mo, d, h, mi)));
  }
  const ArchiveService index = Scan();
  const auto as_tm = [](const Key& k) {
    return Minute(std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k), std::get<4>(k));
  };

  EXPECT_EQ(index.GetCameras(), (std::vector<int>{1, 2, 255, 256, 1024}));
  for (const auto& [camera, minutes] : recorded) {
    EXPECT_EQ(index.GetFirst(camera), as_tm(*minutes.begin()));
    EXPECT_EQ(index.GetLast(camera), as_tm(*minutes.rbegin()));
    EXPECT_EQ(index.GetFirstValid(camera), Valid(as_tm(*minutes.begin()), 0));
    EXPECT_EQ(index.GetLastValid(camera), Valid(as_tm(*minutes.rbegin()), 59));
    // The empty time is treated differently by the two directions: nothing follows it, but
    // stepping back from it starts at the last minute.
    EXPECT_EQ(index.GetNext(camera, MakeEmptyTm()), MakeEmptyTm());
    EXPECT_EQ(index.GetPrevious(camera, MakeEmptyTm()), as_tm(*minutes.rbegin()));

    // Probes: every recorded minute and its neighbours, with second 30, and far before and after.
    std::vector<tm> probes = {Minute(1999, 1, 1, 0, 0), Minute(2030, 1, 1, 0, 0)};
    for (const Key& k : minutes) {
      const DateTime at = TmToDateTimeMinute(as_tm(k));
      for (const int shift : {-1, 0, 1}) {
        tm probe = TmFromDateTime(DateTime(at.Value() + shift / 1440.0 + 1e-7));
        // The second must not matter: a probe at 10:05:30 has to answer like 10:05.
        probe.second = 30;
        probes.push_back(probe);
      }
    }
    for (const tm& probe : probes) {
      const Key key{probe.year, probe.month, probe.day, probe.hour, probe.minute};
      // The next minute is strictly later and the previous strictly earlier, even when the probe
      // is recorded. With 10:05 and 10:07 recorded, probe 10:05 has 10:07 after it and nothing
      // before it. The checks against end and begin keep the test from reading past either end of
      // the set.
      const auto after = minutes.upper_bound(key);
      const auto not_before = minutes.lower_bound(key);
      EXPECT_EQ(index.GetNext(camera, probe), after == minutes.end() ? MakeEmptyTm() : as_tm(*after));
      EXPECT_EQ(index.GetPrevious(camera, probe),
                not_before == minutes.begin() ? MakeEmptyTm() : as_tm(*std::prev(not_before)));
      EXPECT_EQ(index.Contains(camera, probe), minutes.contains(key));
    }
  }
  EXPECT_EQ(index.GetNext(3, Minute(2008, 1, 1, 0, 0)), MakeEmptyTm()) << "a camera without recordings";
  // Both sides of the year's end were inserted for camera 1 above, so these two steps do not
  // depend on the random draws.
  EXPECT_EQ(index.GetNext(1, Minute(2007, 12, 31, 23, 59)), Path(2008, 1, 1, 0, 0));
  EXPECT_EQ(index.GetPrevious(1, Minute(2008, 1, 1, 0, 0)), Path(2007, 12, 31, 23, 59));
}

}  // namespace
}  // namespace kd
