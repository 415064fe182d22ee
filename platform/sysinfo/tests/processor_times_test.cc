/*
 * Writes stat texts to a temporary file and checks the idle and total ticks read from them, then
 * checks the live file. The summary line may stand below other lines. A per-processor line or a
 * summary with two fields gives nothing.
 */
#include "platform/sysinfo/processor_times.h"

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace kd {
namespace {

TEST(ProcessorTimesTest, ReadsTheSummaryLine) {
  TempFolder folder;
  struct Case {
    const char* text;
    bool found;
    std::uint64_t idle;
    std::uint64_t total;
  };
  // Idle is the fourth field plus the fifth: 100 + 5 = 105. The total of 122 leaves out the ninth
  // field, 7, because the kernel already counts guest time as user time.
  const Case cases[] = {
      {"cpu  10 2 3 100 5 1 1 0 7 0\ncpu0 5 1 1 50 2 0 0 0 0 0\n", true, 105, 122},
      {"intr 1 2\ncpu 1 2 3 4\n", true, 4, 10},
      {"cpu0 5 1 1 50 2 0 0 0\n", false, 0, 0},
      {"cpu 1 2\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    WriteBytes(folder / "stat", c.text);
    const auto times = ReadProcessorTimes(folder / "stat");
    ASSERT_EQ(times.has_value(), c.found) << c.text;
    if (!c.found) continue;
    EXPECT_EQ(times->idle, c.idle) << c.text;
    EXPECT_EQ(times->total, c.total) << c.text;
  }
  EXPECT_FALSE(ReadProcessorTimes(folder / "missing").has_value());
  const auto real = ReadProcessorTimes();
  ASSERT_TRUE(real.has_value());
  EXPECT_GT(real->total, real->idle);
}

}  // namespace
}  // namespace kd
