/*
 * Writes real files through GWinFile and reads them back by other means, a plain stream or stat,
 * so that the class is not checked against itself. Known byte patterns go out plain, gathered or
 * unbuffered, and error codes are checked on a missing folder, a full device and a folder without
 * write permission. The fixture gives each test an empty folder of its own and removes it
 * afterwards. Cases that must change user or mount something run in a forked child, which reports
 * through its exit code alone.
 */
#include "foundation/gwinfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd/make_folders.h"
#include "testing/planted_names.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

// The first term repeats every 256 bytes, so the shift adds one more for each 2048: byte 0 is 0
// and byte 2048 is 1. A block that is written twice or lands 2048 bytes off therefore shows up in
// the comparison.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
  return bytes;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The open flags of this process's descriptor on `file`, from /proc.
std::optional<int> OpenFlagsOf(const fs::path& file) {
  // The links in this folder carry the full path the kernel knows, so `file` must be absolute and
  // free of symbolic links to match. A link that cannot be read yields an empty path and is passed
  // over.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != file) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      // The kernel prints the flags in octal, hence base 8; 6 skips "flags:" and strtol skips the
      // blank after it.
      if (line.rfind("flags:", 0) == 0) return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
    }
  }
  return std::nullopt;
}

// Gives -1 for a child ended by a signal or a failed wait, which no exit code (0 to 255) can be
// mistaken for.
int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A buffer at a 4096-byte boundary, as unbuffered writes need.
struct AlignedBuffer {
  // The size should be a multiple of 4096, as aligned_alloc asks of its alignment.
  explicit AlignedBuffer(std::size_t size)
      : data(static_cast<std::uint8_t*>(std::aligned_alloc(4096, size))), size(size) {
    const std::vector<std::uint8_t> pattern = Pattern(size);
    std::copy(pattern.begin(), pattern.end(), data.get());
  }
  // Memory from aligned_alloc has to go back through free; the default deleter would call delete
  // on it.
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data;
  std::size_t size;
  // Borrows the memory, so the span must not outlive the buffer.
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

// Writes an aligned buffer unbuffered to `file`; true when the bytes read back and the descriptor is
// direct exactly when `direct` says so.
bool WriteUnbuffered(const fs::path& file, bool direct) {
  const AlignedBuffer buffer(3 * GWinFile::kPieceSize);
  GWinFile out;
  out.Create(file.c_str(), GWinFile::kUnbuffered);
  // Has to be read before Close, while the descriptor is still listed in /proc.
  const std::optional<int> flags = OpenFlagsOf(file);
  if (out.Write(buffer.span()) != buffer.size) return false;
  out.Close();
  return flags && ((*flags & O_DIRECT) != 0) == direct &&
         ReadBytes(file) == std::vector<std::uint8_t>(buffer.data.get(), buffer.data.get() + buffer.size);
}

// The process id and the test's name keep runs at the same time apart. Removing the folder first
// clears what an aborted run with the same id may have left.
class GWinFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kd_gwinfile_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(GWinFileTest, WritesEveryByteAroundThePieceSize) {
  // Nothing, one byte, then one below, at and one above 65536, and 200000, which is three times
  // 65536 and a rest of 3392.
  for (const std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 200000u}) {
    const fs::path file = folder_ / ("f" + std::to_string(size));
    const std::vector<std::uint8_t> bytes = Pattern(size);
    GWinFile out;
    out.Create(file.c_str(), GWinFile::kNormal);
    EXPECT_EQ(out.Write(bytes), size);
    out.Close();
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(ReadBytes(file), bytes) << size;
  }
}

// Pieces of one gathered write land one after another, empty ones included, also past the system's limit
// of pieces a call (1024); unbuffered from aligned pieces of whole sectors.
TEST_F(GWinFileTest, AGatheredWriteLandsEveryPieceInOrder) {
  const std::vector<std::uint8_t> bytes = Pattern(300'000);
  std::vector<std::span<const std::uint8_t>> pieces;
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    // Every third piece is empty and the others hold 97 to 596 bytes: 0, 98, 99, 0, 101 and so on.
    // The min cuts the last piece to what is left, so the pieces together cover `bytes` exactly
    // once.
    const std::size_t size = std::min(bytes.size() - at, i % 3 == 0 ? std::size_t{0} : 97 + i % 500);
    pieces.push_back(std::span(bytes).subspan(at, size));
    at += size;
  }
  ASSERT_GT(pieces.size(), 1024u);
  const fs::path file = folder_ / "gathered";
  GWinFile out;
  out.Create(file.c_str(), GWinFile::kNormal);
  EXPECT_EQ(out.WriteGathered(pieces), bytes.size());
  out.Close();
  EXPECT_EQ(ReadBytes(file), bytes);

  const AlignedBuffer direct(3 * GWinFile::kPieceSize);
  out.Create((folder_ / "direct").c_str(), GWinFile::kUnbuffered);
  const std::span<const std::uint8_t> whole = direct.span();
  // Cutting at 4096 keeps the second piece's start on a boundary too, because the buffer itself
  // begins on one.
  const std::vector<std::span<const std::uint8_t>> sectors = {whole.first(4096), whole.subspan(4096)};
  EXPECT_EQ(out.WriteGathered(sectors), direct.size);
  out.Close();
  EXPECT_EQ(ReadBytes(folder_ / "direct"), std::vector<std::uint8_t>(whole.begin(), whole.end()));
}

TEST_F(GWinFileTest, CreateEmptiesAnExistingFile) {
  const fs::path file = folder_ / "f";
  std::ofstream(file) << "old contents";
  GWinFile out;
  out.Create(file.c_str(), GWinFile::kNormal);
  const std::uint8_t two[] = {1, 2};
  // Two bytes over twelve: had the file not been emptied, ten old ones would still follow them.
  out.Write(two);
  out.Close();
  EXPECT_EQ(ReadBytes(file), std::vector<std::uint8_t>({1, 2}));
}

TEST_F(GWinFileTest, CreateInAMissingFolderThrowsCode2) {
  GWinFile out;
  try {
    out.Create((folder_ / "missing" / "f").c_str(), GWinFile::kNormal);
    FAIL() << "created";
  } catch (const EWinException& e) {
    // Caught as the base class, so the cast shows that the object thrown is the file class's own
    // exception.
    EXPECT_NE(dynamic_cast<const GWinFile::Exception*>(&e), nullptr);
    EXPECT_EQ(e.GetCode(), 2);
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  EXPECT_FALSE(out.IsOpen());
}

TEST_F(GWinFileTest, AFullDiskThrowsAndTheFileStaysOpen) {
  GWinFile out;
  // This device opens like a file but fails each write with ENOSPC. The second round shows that a
  // failed write leaves the object able to try again and report the same error.
  out.Create("/dev/full", GWinFile::kNormal);
  const std::vector<std::uint8_t> bytes = Pattern(100);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      out.Write(bytes);
      FAIL() << "wrote to a full disk";
    } catch (const GWinFile::Exception& e) {
      EXPECT_EQ(e.GetCode(), ENOSPC);
    }
    try {
      const std::vector<std::span<const std::uint8_t>> pieces = {bytes, bytes};
      out.WriteGathered(pieces);
      FAIL() << "gathered onto a full disk";
    } catch (const GWinFile::Exception& e) {
      EXPECT_EQ(e.GetCode(), ENOSPC);
    }
    EXPECT_TRUE(out.IsOpen());
  }
}

TEST_F(GWinFileTest, AFolderTheUserMayNotWriteRefusesTheFile) {
  // Permission bits stop nobody as root, so a child drops to an unprivileged user first.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, since after setuid the process no longer has the right to change it.
    // Leaving by _exit keeps the child out of TearDown, which would remove the folder under the
    // parent.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    GWinFile out;
    try {
      out.Create((folder_ / "f").c_str(), GWinFile::kNormal);
    } catch (const GWinFile::Exception& e) {
      ::_exit(e.GetCode() == EACCES ? 0 : 4);
    }
    ::_exit(5);
  }
  EXPECT_EQ(WaitExit(pid), 0) << "3: no drop, 4: another error, 5: created";
  EXPECT_FALSE(fs::exists(folder_ / "f"));
}

// Holds where the file system of the temporary folder accepts O_DIRECT.
TEST_F(GWinFileTest, UnbufferedWritesGoStraightToTheDisk) { EXPECT_TRUE(WriteUnbuffered(folder_ / "direct", true)); }

TEST_F(GWinFileTest, UnbufferedFallsBackWhereTheFileSystemRefusesIt) {
  // ramfs refuses O_DIRECT; a child mounts one in a mount namespace of its own.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The new namespace starts with the parent's mount propagation, so it is made private before
    // mounting; otherwise the ramfs could appear in the parent's tree as well. It vanishes with
    // the child, and the parent's TearDown finds the plain folder.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", folder_.c_str(), "ramfs", 0, nullptr) != 0) {
      ::_exit(77);
    }
    // An exception must not leave the child's branch, or the child would go on running as a second
    // copy of the test program.
    try {
      ::_exit(WriteUnbuffered(folder_ / "ram", false) ? 0 : 1);
    } catch (const GWinFile::Exception&) {
      ::_exit(2);
    }
  }
  const int status = WaitExit(pid);
  if (status == 77) GTEST_SKIP() << "no privilege to mount a ramfs";
  EXPECT_EQ(status, 0) << "1: wrong bytes or flags, 2: refused";
}

// Continuing a file: its bytes stay, it is cut to a length and written on from there; it knows another
// descriptor of itself from one of another file, even after a rename.
TEST_F(GWinFileTest, ContinuesAFileAndKnowsItsOwnDescriptors) {
  const fs::path file = folder_ / "img.dat";
  const std::vector<std::uint8_t> first = Pattern(3000);
  {
    GWinFile out;
    out.Create(file.c_str(), GWinFile::kNormal);
    out.Write(first);
  }
  std::ofstream(folder_ / "other") << "other";
  const UniqueFd folder = OpenFolder(folder_);
  GWinFile out;
  out.OpenAlways(folder.get(), "img.dat", GWinFile::kNormal);
  EXPECT_EQ(out.GetLength(), 3000u) << "nothing emptied";
  // Opened separately, not duplicated from `out`, so only the file behind both descriptors can
  // make them equal.
  const UniqueFd same(::openat(folder.get(), "img.dat", O_RDONLY | O_CLOEXEC));
  const UniqueFd other(::openat(folder.get(), "other", O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(out.IsSameFile(same.get()));
  EXPECT_FALSE(out.IsSameFile(other.get()));

  out.SetLength(2048);
  const std::vector<std::uint8_t> more = Pattern(100);
  // Lands at byte 2048, the new end, giving 2148 bytes in all; a write at the old end of 3000
  // would leave a gap of zeros.
  out.Write(more);
  out.Flush();
  std::vector<std::uint8_t> expected(first.begin(), first.begin() + 2048);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(ReadBytes(file), expected);

  fs::rename(file, folder_ / "aside");
  EXPECT_TRUE(out.IsSameFile(same.get())) << "a rename changes no file";
  // The old file is now "aside", so O_CREAT makes a new one here. `out` and `same` still hold the
  // old file open, so its inode number cannot be given to the new one.
  const UniqueFd replaced(::openat(folder.get(), "img.dat", O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_FALSE(out.IsSameFile(replaced.get())) << "a new file under the old name is another";
}

// An archive's image file in a folder shared with its group (a minute on a shared root) is the group's too
// whatever the umask, also one this account made for itself alone before, so the next account goes on with it.
TEST_F(GWinFileTest, InAFolderSharedWithItsGroupTheFileIsTheGroups) {
  // With this umask a new file gets no group bits by itself, so 0660 below can only come from the
  // class setting the mode.
  const ScopedUmask umask(077);
  const fs::path shared = folder_ / "shared";
  fs::create_directory(shared);
  // Set explicitly, because the umask has just taken the group's access from the new folder.
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  const auto mode_of = [](const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  };
  {
    GWinFile out;
    out.Create((shared / "created").c_str(), GWinFile::kNormal);
  }
  EXPECT_EQ(mode_of(shared / "created"), 0660u) << std::oct << mode_of(shared / "created");
  const UniqueFd folder = OpenFolder(shared);
  // 0 stands for no file beforehand. From 0600 the group has to gain access; from 0644 it gains
  // writing while others lose reading.
  for (const mode_t before : {mode_t{0}, mode_t{0600}, mode_t{0644}}) {
    SCOPED_TRACE(before);
    fs::remove(shared / "img.dat");
    if (before != 0) {
      std::ofstream(shared / "img.dat") << "x";
      ASSERT_EQ(::chmod((shared / "img.dat").c_str(), before), 0);
    }
    GWinFile out;
    out.OpenAlways(folder.get(), "img.dat", GWinFile::kNormal);
    EXPECT_EQ(mode_of(shared / "img.dat"), 0660u) << std::oct << mode_of(shared / "img.dat");
  }
  // Elsewhere the umask has its say.
  GWinFile out;
  out.Create((folder_ / "alone").c_str(), GWinFile::kNormal);
  EXPECT_EQ(mode_of(folder_ / "alone"), 0600u);
}

TEST_F(GWinFileTest, AnUnbufferedFileCanGoOnBuffered) {
  const fs::path file = folder_ / "direct";
  const UniqueFd folder = OpenFolder(folder_);
  GWinFile out;
  out.OpenAlways(folder.get(), "direct", GWinFile::kUnbuffered);
  const bool direct = out.IsUnbuffered();
  // Either answer passes, as long as it agrees with the descriptor's real flag, so the test also
  // runs where O_DIRECT is refused.
  EXPECT_EQ(direct, (OpenFlagsOf(file).value_or(0) & O_DIRECT) != 0);
  out.SetBuffered();
  EXPECT_FALSE(out.IsUnbuffered());
  const std::vector<std::uint8_t> odd = Pattern(1001);  // neither aligned nor a whole sector
  // 1001 bytes from an ordinary vector could fail with EINVAL if the descriptor were still direct.
  EXPECT_EQ(out.Write(odd), odd.size());
  out.Close();
  EXPECT_EQ(ReadBytes(file), odd);
}

}  // namespace
}  // namespace kd
