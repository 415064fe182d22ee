#include "adapters/avifile/avi_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

#include "adapters/avifile/video_encoder.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

std::vector<char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A chunk goes out as one gathered write of its header, its bytes and the pad byte. One the file size limit
// cuts short is taken back whole, so the chunks before it stay indexable.
TEST(AviWriter, AChunkIsWrittenWholeOrTakenBackWhole) {
  TempFolder folder;
  const fs::path path = folder / "short.avi";
  const int status = RunInChildProcess([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // an oversized write fails with EFBIG instead of ending the process
    AviWriter writer;
    if (!writer.Open(path)) return 2;
    AviVideoFormat format;
    format.handler = kFourCCMjpg;
    format.period_ms = 40;
    format.format.size = sizeof(BitmapInfoHeader);
    format.format.width = 64;
    format.format.height = 48;
    format.format.compression = kFourCCMjpg;
    if (writer.WriteHeaders(format) != AviWriter::Result::kDone) return 3;
    const auto headers = static_cast<rlim_t>(fs::file_size(path));
    const rlimit limit{headers + 1010 + 100, headers + 1010 + 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
    if (writer.AppendChunk(std::vector<std::uint8_t>(1001, 0x5A), true) != AviWriter::Result::kDone) return 4;
    if (writer.AppendChunk(std::vector<std::uint8_t>(3000, 0xA5), true) != AviWriter::Result::kWriteFailed) return 5;
    return fs::file_size(path) == headers + 1010 ? 0 : 6;
  });
  if (status == 77) GTEST_SKIP() << "no file size limit here";
  ASSERT_EQ(status, 0);
  const std::vector<char> bytes = ReadAll(path);
  ASSERT_GE(bytes.size(), 1010u);
  const std::size_t chunk = bytes.size() - 1010;
  EXPECT_EQ(std::string(bytes.data() + chunk, 4), "00dc");
  EXPECT_EQ(bytes[chunk + 4], static_cast<char>(1001 & 0xFF));
  EXPECT_EQ(bytes[chunk + 5], static_cast<char>(1001 >> 8));
  EXPECT_EQ(std::vector<char>(bytes.begin() + static_cast<std::ptrdiff_t>(chunk + 8), bytes.end() - 1),
            std::vector<char>(1001, 0x5A));
  EXPECT_EQ(bytes.back(), 0) << "the pad byte";
}

}  // namespace
}  // namespace kd
