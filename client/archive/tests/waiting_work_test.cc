// The archive's work that can wait runs below the recording's priority, as the kernel counts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/thread_del_archive.h"
#include "foundation/tests/mailbox_test_support.h"
#include "platform/process/thread_priority.h"
#include "settings/archive_index/archive_scanner.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "testing/thread_nice.h"

namespace kd {
namespace {

// Every thread named `prefix` at `nice`, once at least one runs.
bool AllAt(const std::string& prefix, int nice) {
  const std::map<int, int> threads = testing::NiceOfThreads(prefix);
  return !threads.empty() &&
         std::all_of(threads.begin(), threads.end(), [&](const auto& thread) { return thread.second == nice; });
}

// The archive's scan runs lowered from its start; the keeper, whose deletions make the recording's room, and
// the thread that made them keep their priority.
TEST(WaitingWorkTest, TheScanRunsLoweredAndTheKeeperDoesNot) {
  testing::RecordingRig rig({"D"}, "D");
  const int before = CallingThreadNice();
  const int lowered = std::max(before, static_cast<int>(WaitingWork::kBackground));
  ArchiveServiceThreadSafety index(rig.Settings().GetArchiveFolder(), 'D', rig.Root().Drives(), &rig.Log(),
                                   IndexScan::kBeside);
  auto scanner = KDBaseThread::Create<ArchiveScanner>(&rig.Log(), index, nullptr, 0);
  auto keeper = KDBaseThread::Create<ThreadDelArchive>(&rig.Log(), true, rig.Settings().GetArchiveService('D'),
                                                       &rig.Settings(), rig.Places());
  scanner->Activate();
  keeper->Activate();
  // Each is named, then lowered, as its thread starts.
  EXPECT_TRUE(testing::Eventually([&] { return AllAt("ArchiveScanner", lowered); }))
      << testing::NiceOfThreads("ArchiveScanner").size();
  EXPECT_TRUE(testing::Eventually([&] { return AllAt("ThreadDelArchiv", before); }))
      << testing::NiceOfThreads("ThreadDelArchiv").size();
  EXPECT_EQ(CallingThreadNice(), before);
}

}  // namespace
}  // namespace kd
