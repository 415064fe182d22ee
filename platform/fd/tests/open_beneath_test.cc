#include "platform/fd/open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fd/durable_write.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

// Both ways of opening: openat2 where the kernel has it, and the name-by-name walk of older kernels.
class OpenBeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  OpenBeneathTest() {
    UseOpenBeneathFallbackForTesting(GetParam());
    fs::create_directories(web_ / "a" / "b");
    fs::create_directories(temp_ / "outside");
    WriteBytes(web_ / "a" / "b" / "f", "inside");
    WriteBytes(temp_ / "outside" / "f", "outside");
    fs::create_symlink(temp_ / "outside" / "f", web_ / "link");
    fs::create_symlink(temp_ / "outside", web_ / "a" / "dirlink");
    fs::create_symlink("b/f", web_ / "a" / "inner");  // a link that stays inside is still a link
    ::mkfifo((web_ / "fifo").c_str(), 0600);
    folder_ = UniqueFd(::open(web_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ~OpenBeneathTest() override { UseOpenBeneathFallbackForTesting(false); }

  TempFolder temp_;
  fs::path web_ = temp_ / "web";
  UniqueFd folder_;
};

TEST_P(OpenBeneathTest, OpensNamesBelowTheFolderOnly) {
  ASSERT_GE(folder_.get(), 0);
  for (const char* name : {"a/b/f", "a/./b//f", "./a/b/f"}) {
    SCOPED_TRACE(name);
    const UniqueFd file = OpenBeneath(folder_.get(), name, O_RDONLY);
    ASSERT_GE(file.get(), 0) << std::strerror(errno);
    EXPECT_EQ(ReadAll(file.get()), "inside");
    EXPECT_EQ(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  const struct {
    const char* name;
    int error;
  } refused[] = {
      {"link", ELOOP},   {"a/dirlink/f", ELOOP}, {"a/inner", ELOOP}, {"../outside/f", EXDEV}, {"a/../a/b/f", EXDEV},
      {"a/b/..", EXDEV}, {"/etc/passwd", EXDEV}, {"", ENOENT},       {"a/b/f/", ENOTDIR},     {"a/missing", ENOENT},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    errno = 0;
    EXPECT_LT(OpenBeneath(folder_.get(), r.name, O_RDONLY).get(), 0);
    // Without openat2 a link met as a folder on the way reads as "not a folder".
    if (r.error == ELOOP) {
      EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << std::strerror(errno);
    } else {
      EXPECT_EQ(errno, r.error) << std::strerror(errno);
    }
  }
}

TEST_P(OpenBeneathTest, AFifoOpensWithoutBlockingWhenAskedTo) {
  const UniqueFd fifo = OpenBeneath(folder_.get(), "fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo.get(), 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fifo.get(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A settings file may be a link of the user's; a FIFO, a folder or a link to a FIFO is refused at once.
TEST(OpenRegularFollowingLinkTest, KeepsARegularFileThroughALinkAndRefusesTheRestWithoutWaiting) {
  TempFolder temp;
  WriteBytes(temp / "file", "settings");
  fs::create_symlink(temp / "file", temp / "link");
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  fs::create_symlink(temp / "fifo", temp / "link-to-fifo");
  fs::create_directory(temp / "folder");
  for (const char* name : {"file", "link"}) {
    SCOPED_TRACE(name);
    const UniqueFd file = OpenRegularFollowingLink(temp / name, O_RDONLY);
    ASSERT_GE(file.get(), 0) << std::strerror(errno);
    EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(ReadAll(file.get()), "settings");
  }
  for (const char* name : {"fifo", "link-to-fifo", "folder"}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_LT(OpenRegularFollowingLink(temp / name, O_RDONLY).get(), 0);
    EXPECT_EQ(errno, EINVAL) << std::strerror(errno);
  }
}

INSTANTIATE_TEST_SUITE_P(KernelAndFallback, OpenBeneathTest, ::testing::Values(false, true));

}  // namespace
}  // namespace kd
