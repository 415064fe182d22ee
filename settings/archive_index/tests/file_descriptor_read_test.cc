/*
 * Checks the reader of a minute folder, which loads the frame records of descriptor2.dat and hands
 * out each frame as a part of img.dat. The fixture makes one minute folder with an empty image,
 * and a test writes the image and descriptor it needs before it calls Open. Open with true also
 * opens the image and holds a lock on it until CloseImage, while Open with false loads the records
 * alone. The later tests set that lock against writers and removals, and put links, FIFOs and
 * folders in place of the two files.
 */
#include "settings/archive_index/file_descriptor_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_views.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/image_lock.h"
#include "settings/archive_index/tests/archive_test_root.h"
#include "testing/planted_names.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Record = FileDescriptorRead::Record;
using testing::ArchiveTestRoot;
using testing::WriteFile;

// Cuts the string to what Read delivered, so a short or unbound part shows up as a shorter string
// and not as zero bytes.
std::string ReadPart(GSpecialPartFileStream& part, std::uint32_t size) {
  std::string bytes(size, '\0');
  bytes.resize(part.Read(bytes.data(), size));
  return bytes;
}

class FileDescriptorReadTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = root_.MakeMinute(3, MakeTm(2008, 5, 6, 7, 8, 0), 0); }

  // `header` is the byte that GetFlags returns after Open. `extra` appends that many bytes behind
  // the last record, to make a fragment or an oversized file.
  void WriteDescriptor(std::uint8_t header, const std::vector<Record>& records, std::size_t extra = 0) {
    std::vector<std::uint8_t> bytes = FileDescriptorRead::BuildDescriptor(header, records);
    bytes.insert(bytes.end(), extra, 0xAB);
    testing::WriteFile(folder_ / "descriptor2.dat", bytes);
  }

  ArchiveTestRoot root_;
  fs::path folder_;
};

TEST_F(FileDescriptorReadTest, DescriptorBytesAreLittleEndianRecords) {
  const std::vector<std::uint8_t> bytes =
      FileDescriptorRead::BuildDescriptor(3, {{Record{59999, 0x01020304, 1024, 2}}});
  // One header byte, then 13 bytes for the record, whose last field comes first: 2, then 59999
  // (0xEA5F) as 5F EA 00 00, the offset as 04 03 02 01, and the size 1024 as 00 04 00 00.
  const std::vector<std::uint8_t> expected = {3, 2, 0x5F, 0xEA, 0, 0, 4, 3, 2, 1, 0, 4, 0, 0};
  EXPECT_EQ(bytes, expected);
}

TEST_F(FileDescriptorReadTest, OpenAndExtract) {
  WriteFile(folder_ / "img.dat", "aaaabbbbbbcc");
  // Offset and size cut the 12 image bytes into 0 to 4, 4 to 10 and 10 to 12, without gaps.
  const std::vector<Record> records = {{0, 0, 4, 1}, {1500, 4, 6, 0}, {59999, 10, 2, 2}};
  WriteDescriptor(3, records);

  FileDescriptorRead reader;
  ASSERT_TRUE(reader.Open(folder_, true));
  EXPECT_EQ(reader.GetFlags(), 3);
  EXPECT_EQ(reader.Records(), records);
  EXPECT_TRUE(reader.IsImageOpen());
  const char* frames[] = {"aaaa", "bbbbbb", "cc"};
  for (unsigned i = 0; i < 3; ++i) {
    Record record;
    GSpecialPartFileStream part;
    ASSERT_TRUE(reader.Extract(i, record, part)) << i;
    EXPECT_EQ(record, records[i]);
    EXPECT_EQ(ReadPart(part, record.size), frames[i]) << "the last record ends at the file's end";
  }
  Record record;
  GSpecialPartFileStream part;
  // An index past the records throws, whereas a record that reaches past the image makes Extract
  // return false.
  EXPECT_THROW(reader.Extract(3, record, part), std::out_of_range);
}

TEST_F(FileDescriptorReadTest, OpenTable) {
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::size_t trailing;
    bool result;
    std::size_t loaded;
  };
  // Five trailing bytes are less than a 13-byte record and are ignored. Milliseconds run from 0 to
  // 59999 within a minute, so 60000 fails the Open, yet the record before it stays loaded and the
  // one after it is not reached.
  const Case cases[] = {
      {"header only", {}, 0, true, 0},
      {"a trailing fragment of 5 bytes", {{1, 0, 1, 0}, {2, 1, 1, 0}}, 5, true, 2},
      {"ms 60000 stops the load", {{1, 0, 1, 0}, {60000, 1, 1, 0}, {3, 2, 1, 0}}, 0, false, 1},
  };
  WriteFile(folder_ / "img.dat", "xyz");
  for (const Case& c : cases) {
    WriteDescriptor(1, c.records, c.trailing);
    FileDescriptorRead reader;
    EXPECT_EQ(reader.Open(folder_, false), c.result) << c.name;
    EXPECT_EQ(reader.Count(), static_cast<int>(c.loaded)) << c.name;
    EXPECT_EQ(reader.IsEmpty(), c.loaded == 0) << c.name;
    // The header byte is available even when a bad record makes Open return false.
    EXPECT_EQ(reader.GetFlags(), 1) << c.name;
  }

  fs::remove(folder_ / "descriptor2.dat");
  FileDescriptorRead reader;
  EXPECT_FALSE(reader.Open(folder_, false)) << "a minute still being recorded";
  EXPECT_TRUE(reader.IsEmpty());
  WriteFile(folder_ / "descriptor2.dat.tmp", FileDescriptorRead::BuildDescriptor(0, {{Record{1, 0, 3, 0}}}));
  EXPECT_FALSE(reader.Open(folder_, true)) << "a stale temporary descriptor is no descriptor";
}

TEST_F(FileDescriptorReadTest, ExtractPastTheImageEnd) {
  WriteFile(folder_ / "img.dat", std::string(100, 'x'));
  // The second record ends at 60 + 40 = 100, exactly the image size, and the third at 60 + 41 =
  // 101.
  WriteDescriptor(0, {{0, 0, 60, 0}, {1, 60, 40, 0}, {2, 60, 41, 0}});
  FileDescriptorRead reader;
  ASSERT_TRUE(reader.Open(folder_, true));
  Record record;
  GSpecialPartFileStream part;
  EXPECT_TRUE(reader.Extract(1, record, part));
  EXPECT_EQ(ReadPart(part, 40), std::string(40, 'x'));
  // `part` is still bound from the extraction before, so the refusal has to unbind it, while
  // `record` is filled in all the same.
  EXPECT_FALSE(reader.Extract(2, record, part)) << "one byte past the end";
  EXPECT_EQ(record.size, 41u);
  EXPECT_EQ(part.GetSize(), 0u);
  EXPECT_EQ(ReadPart(part, 40), "") << "the part view is unbound";
}

TEST_F(FileDescriptorReadTest, OpenWithoutImagesKeepsTheOpenImage) {
  WriteFile(folder_ / "img.dat", "abcd");
  WriteDescriptor(0, {{0, 0, 4, 0}});
  const fs::path other = root_.MakeMinute(3, MakeTm(2008, 5, 6, 7, 9, 0), 0);
  testing::WriteFile(other / "descriptor2.dat", FileDescriptorRead::BuildDescriptor(0, {}));

  FileDescriptorRead reader;
  ASSERT_TRUE(reader.Open(folder_, true));
  // The records now come from the other minute, but the image of the first one stays open until
  // CloseImage.
  ASSERT_TRUE(reader.Open(other, false));
  EXPECT_TRUE(reader.IsEmpty());
  EXPECT_TRUE(reader.IsImageOpen());
  reader.CloseImage();
  EXPECT_FALSE(reader.IsImageOpen());
}

TEST_F(FileDescriptorReadTest, AnImageBeingRemovedIsRefusedOneBeingWrittenIsShared) {
  WriteFile(folder_ / "img.dat", "abcd");
  WriteDescriptor(0, {{0, 0, 4, 0}});
  // True asks AcquireForTesting for the exclusive lock of a removal, false for the shared one of a
  // writer.
  ImageLock removing;
  ASSERT_EQ(removing.AcquireForTesting(folder_ / "img.dat", true), ImageLock::Result::kLocked);
  FileDescriptorRead reader;
  EXPECT_FALSE(reader.Open(folder_, true));
  EXPECT_FALSE(reader.IsImageOpen());
  EXPECT_TRUE(reader.Open(folder_, false)) << "the index alone is readable";
  removing.Release();
  {
    ImageLock writer;
    ASSERT_EQ(writer.AcquireForTesting(folder_ / "img.dat", false), ImageLock::Result::kLocked);
    EXPECT_TRUE(reader.Open(folder_, true)) << "a writer shares the minute with its readers";
    // The reader lets go here, so the Open after this block takes its lock afresh.
    reader.CloseImage();
  }
  EXPECT_TRUE(reader.Open(folder_, true));

  // While the reader holds it, an exclusive lock (a removal) is refused.
  ImageLock removal;
  EXPECT_EQ(removal.AcquireForTesting(folder_ / "img.dat", true), ImageLock::Result::kBusy);
  reader.CloseImage();
  // The same lock object may try again after kBusy, and succeeds once the reader has closed the
  // image.
  EXPECT_EQ(removal.AcquireForTesting(folder_ / "img.dat", true), ImageLock::Result::kLocked);
}

// What may stand in place of the minute's files: the reader refuses each at once, reading nothing through a
// link and waiting on no FIFO; a descriptor of the most records a minute holds is read whole, one byte more is
// damaged. A second link is refused in a folder that other accounts may write, and read where only this
// account and root could have made it (a root copied with cp -al). The removal's lock meets the same names.
TEST_F(FileDescriptorReadTest, OnlyRegularFilesOfABoundedDescriptorAreRead) {
  const fs::path elsewhere = root_.Folder() / "elsewhere";
  fs::create_directories(elsewhere);
  WriteFile(elsewhere / "img.dat", "abcd");
  const std::vector<std::uint8_t> one = FileDescriptorRead::BuildDescriptor(0, {{Record{0, 0, 4, 0}}});
  testing::WriteFile(elsewhere / "descriptor2.dat", one);
  // All these records point at the same first 4 bytes, so a 4-byte image serves the largest
  // descriptor.
  const std::vector<Record> most(FileDescriptorRead::kMaxRecords, Record{100, 0, 4, 0});
  enum class Lock { kLocked, kNotFile };
  // Puts `what` in place of the minute's file `name`.
  const auto planting = [&](const char* name, Planted what, const fs::path& target) {
    // The returned function runs long after `planting` has returned, so it keeps copies of the
    // name, kind and target instead of references.
    return [this, name, what, target] {
      fs::remove(folder_ / name);
      PlantName(folder_ / name, what, target);
    };
  };
  const struct {
    const char* name;
    std::function<void()> plant;
    bool read;
    // The lock concerns img.dat alone, so rows that spoil descriptor2.dat still expect kLocked
    // although the read fails.
    Lock lock;
    // With 0770 the group may write to the folder, which makes a second link suspect. The one row
    // with 0700 shows the same links accepted.
    mode_t folder_mode = 0770;
  } cases[] = {
      {"both files as written", [] {}, true, Lock::kLocked},
      {"img.dat a FIFO", planting("img.dat", Planted::kFifo, {}), false, Lock::kNotFile},
      {"img.dat a link to a file", planting("img.dat", Planted::kLink, elsewhere / "img.dat"), false, Lock::kNotFile},
      {"img.dat a folder",
       [&] {
         fs::remove(folder_ / "img.dat");
         fs::create_directory(folder_ / "img.dat");
       },
       false, Lock::kNotFile},
      {"descriptor2.dat a link to /dev/zero", planting("descriptor2.dat", Planted::kLink, "/dev/zero"), false,
       Lock::kLocked},
      {"descriptor2.dat a link to a file", planting("descriptor2.dat", Planted::kLink, elsewhere / "descriptor2.dat"),
       false, Lock::kLocked},
      {"descriptor2.dat a FIFO", planting("descriptor2.dat", Planted::kFifo, {}), false, Lock::kLocked},
      {"img.dat a second link of a file elsewhere", planting("img.dat", Planted::kHardLink, elsewhere / "img.dat"),
       false, Lock::kNotFile},
      {"descriptor2.dat a second link of a file elsewhere",
       planting("descriptor2.dat", Planted::kHardLink, elsewhere / "descriptor2.dat"), false, Lock::kLocked},
      {"both files second links, in a folder of this account's alone",
       [&] {
         for (const char* name : {"img.dat", "descriptor2.dat"}) {
           fs::remove(folder_ / name);
           fs::create_hard_link(elsewhere / name, folder_ / name);
         }
       },
       true, Lock::kLocked, 0700},
      {"a descriptor of the most records", [&] { WriteDescriptor(0, most); }, true, Lock::kLocked},
      {"a descriptor one byte longer", [&] { WriteDescriptor(0, most, 1); }, false, Lock::kLocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an empty folder, since a hard link or FIFO left by the row before would
    // otherwise receive the writes below: the first would overwrite the files elsewhere, the
    // second could block.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The mode is set explicitly because the one that create_directories gives depends on the
    // umask.
    ASSERT_EQ(::chmod(folder_.c_str(), c.folder_mode), 0);
    WriteFile(folder_ / "img.dat", "wxyz");
    WriteDescriptor(0, {{0, 0, 4, 0}});
    c.plant();
    const std::vector<fs::path> fifos{folder_ / "img.dat", folder_ / "descriptor2.dat"};
    bool read = false;
    // Opening a FIFO for reading normally waits for a writer, so both the Open and the lock below
    // run under this guard and a wait fails the test instead of hanging it.
    ASSERT_TRUE(EndsWithoutWaitingOnFifos(
        [&] {
          FileDescriptorRead reader;
          read = reader.Open(folder_, true);
          // A refused descriptor must not leave the image open either, or its lock would stay
          // behind.
          EXPECT_EQ(reader.IsImageOpen(), read);
          if (!read) return;
          Record record;
          GSpecialPartFileStream part;
          if (reader.Extract(0, record, part)) {
            // The 0700 row reads through its hard links and so sees the bytes of the file
            // elsewhere.
            EXPECT_EQ(ReadPart(part, record.size), c.folder_mode == 0700 ? "abcd" : "wxyz");
          }
        },
        fifos));
    EXPECT_EQ(read, c.read);
    // The reader went out of scope with the function above, so its shared lock cannot be what
    // refuses this exclusive one.
    ImageLock removal;
    // Starts as kFailed, which no row expects, so a result that was never assigned cannot pass.
    ImageLock::Result locked = ImageLock::Result::kFailed;
    ASSERT_TRUE(
        EndsWithoutWaitingOnFifos([&] { locked = removal.AcquireForTesting(folder_ / "img.dat", true); }, fifos));
    EXPECT_EQ(locked, c.lock == Lock::kLocked ? ImageLock::Result::kLocked : ImageLock::Result::kNotFile);
    EXPECT_EQ(removal.Held(), c.lock == Lock::kLocked);
  }
  // Neither the reads and locks nor the clearing of the folder between rows may change the files
  // that the links pointed to.
  EXPECT_EQ(testing::ReadFile(elsewhere / "img.dat"), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(testing::ReadFile(elsewhere / "descriptor2.dat"), one);
}

TEST_F(FileDescriptorReadTest, MissingImageFailsOpenWithImages) {
  // SetUp has already made an empty img.dat, so it has to be removed to get a minute with a sound
  // descriptor and no image.
  fs::remove(folder_ / "img.dat");
  WriteDescriptor(0, {{0, 0, 4, 0}});
  FileDescriptorRead reader;
  EXPECT_FALSE(reader.Open(folder_, true));
  EXPECT_FALSE(reader.IsImageOpen());
}

}  // namespace
}  // namespace kd
