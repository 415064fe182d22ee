/*
 * Writes small status texts to a temporary file and checks the peak and data figures
 * ReadProcessMemory takes from them, then reads live figures. VmHWM and VmData may come in either
 * order, but a result needs both. Each must be a number that fits 64 bits, with the unit kB.
 */
#include "platform/sysinfo/process_memory.h"

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace kd {
namespace {

TEST(ProcessMemoryTest, ReadsPeakResidentAndPrivateDataInBytes) {
  TempFolder folder;
  struct Case {
    const char* text;
    bool found;
    std::uint64_t peak;
    std::uint64_t data;
  };
  // Figures are multiplied by 1024: 12 kB gives 12288 and 3 kB gives 3072. VmPeak and VmRSS in the
  // first text must not be taken for VmHWM.
  const Case cases[] = {
      {"Name:\tKaleidan\nVmPeak:\t  900 kB\nVmHWM:\t  12 kB\nVmRSS:\t 10 kB\nVmData:\t  3 kB\n", true, 12288, 3072},
      {"VmData:\t1 kB\nVmHWM:\t2 kB\n", true, 2048, 1024},
      {"VmHWM:\t12 kB\n", false, 0, 0},
      {"VmHWM:\tx kB\nVmData:\t3 kB\n", false, 0, 0},
      {"VmHWM:\t12 MB\nVmData:\t3 kB\n", false, 0, 0},
      {"VmHWM:\t99999999999999999999 kB\nVmData:\t3 kB\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    WriteBytes(folder / "status", c.text);
    const auto memory = ReadProcessMemory(folder / "status");
    ASSERT_EQ(memory.has_value(), c.found) << c.text;
    if (!c.found) continue;
    EXPECT_EQ(memory->peak_resident, c.peak) << c.text;
    EXPECT_EQ(memory->private_data, c.data) << c.text;
  }
  EXPECT_FALSE(ReadProcessMemory(folder / "missing").has_value());
  const auto real = ReadProcessMemory();
  ASSERT_TRUE(real.has_value());
  EXPECT_GT(real->peak_resident, 0u);
  EXPECT_GT(real->private_data, 0u);
}

}  // namespace
}  // namespace kd
