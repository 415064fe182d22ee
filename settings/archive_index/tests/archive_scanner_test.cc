#include "settings/archive_index/archive_scanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/glog.h"
#include "foundation/tests/mailbox_test_support.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/tests/archive_test_root.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveTestRoot;

tm ScannerMinute(int year, int month, int day, int hour, int minute) {
  return MakeTm(year, month, day, hour, minute, -1);
}

std::size_t ScannerLinesWith(const fs::path& file, const std::string& part) {
  const std::vector<std::uint8_t> bytes = testing::ReadFile(file);
  const std::string text(bytes.begin(), bytes.end());
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ArchiveScannerTest : public ::testing::Test {
 protected:
  ArchiveScannerTest() {
    for (int hour = 0; hour < 6; ++hour) {
      for (const int camera : {1, 2}) root_.MakeMinute(camera, ScannerMinute(2014, 6, 7, hour, camera));
    }
  }
  std::unique_ptr<ArchiveServiceThreadSafety> Beside(GLog* log = nullptr) {
    return std::make_unique<ArchiveServiceThreadSafety>(std::string(ArchiveTestRoot::kBase), 'D', root_.Drives(), log,
                                                        IndexScan::kBeside);
  }

  testing::MailboxWorld world_;  // what every worker thread's mailbox needs
  ArchiveTestRoot root_;
};

// Held before an hour, the scan has read everything older and nothing from there on; asked to stop there, the
// thread ends at once, the scan unfinished; released instead, it reads the rest.
TEST_F(ArchiveScannerTest, AHeldScanStandsAtItsFrontierAndStopsOrGoesOn) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped while held" : "released");
    auto index = Beside();
    auto scanner = KDBaseThread::Create<ArchiveScanner>(nullptr, *index);
    scanner->HoldBeforeForTesting(ScannerMinute(2014, 6, 7, 3, 0));
    scanner->Activate();
    ASSERT_TRUE(testing::Eventually([&] { return scanner->HeldForTesting(); }));
    for (int hour = 0; hour < 6; ++hour) {
      for (const int camera : {1, 2}) {
        EXPECT_EQ(index->Contains(camera, ScannerMinute(2014, 6, 7, hour, camera)), hour < 3) << camera << " " << hour;
        EXPECT_EQ(index->Frontier(camera).Holds(ScannerMinute(2014, 6, 7, hour, 0)), hour < 3) << camera << " " << hour;
      }
    }
    EXPECT_TRUE(index->ScanRunning());
    if (stop) {
      scanner->Terminate();
      scanner->WaitFor();
      EXPECT_TRUE(index->ScanRunning()) << "nothing more was read";
      EXPECT_FALSE(index->Contains(1, ScannerMinute(2014, 6, 7, 3, 1)));
      continue;
    }
    scanner->ReleaseForTesting();
    ASSERT_TRUE(testing::Eventually([&] { return !index->ScanRunning(); }));
    EXPECT_TRUE(index->DriveFrontier().all);
    for (const int camera : {1, 2}) EXPECT_TRUE(index->Contains(camera, ScannerMinute(2014, 6, 7, 5, camera)));
  }
}

// A scan that cannot go on (here the drive table cannot be read) says so in one line; the index's readers take
// it as it stands, and its keeper deletes nothing it has not read.
TEST_F(ArchiveScannerTest, AFailedScanSaysSoOnceAndLeavesTheIndexUsable) {
  const fs::path log_file = root_.Folder() / "scanner.log";
  GLog log(log_file);
  auto index = Beside(&log);
  testing::WriteFile(root_.Folder() / "registry", "[not a registry");
  auto scanner = KDBaseThread::Create<ArchiveScanner>(&log, *index);
  scanner->Activate();
  ASSERT_TRUE(testing::Eventually([&] { return !index->ScanRunning(); }));
  EXPECT_EQ(ScannerLinesWith(log_file, "Archive index of drive D: reading stopped after 0 minute(s): "), 1u);
  EXPECT_TRUE(index->Frontier(1).all);
  EXPECT_FALSE(index->DriveFrontier().Holds(ScannerMinute(1970, 1, 1, 0, 0)));
  scanner.reset();
  EXPECT_EQ(ScannerLinesWith(log_file, "Archive index of drive D:"), 1u);
}

}  // namespace
}  // namespace kd
