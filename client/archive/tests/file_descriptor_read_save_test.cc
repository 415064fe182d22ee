#include "client/archive/file_descriptor_read_save.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

#include "client/archive/tests/minute_fixture.h"
#include "client/core/snd_message.h"
#include "foundation/file_views.h"
#include "platform/fd/durable_write.h"
#include "settings/archive_index/archive_service.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/image_lock.h"
#include "testing/child_process.h"
#include "testing/failing_ext4_drive.h"
#include "testing/held_descriptors.h"
#include "testing/planted_names.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Record = FileDescriptorRead::Record;
using testing::ArchiveTestRoot;
using testing::KnownFrames;
using testing::MakeLoaderInfo;
using testing::ReadFile;
using testing::TestFrame;

constexpr int kSavedCamera = 7;
const tm kSavedMinute = MakeTm(2007, 12, 5, 9, 3, 0);

std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8));
  return bytes;
}

TestFrame Frame(std::size_t size, int second, int millisecond, std::uint16_t flags = 0) {
  return {DateTime::Encode(2007, 12, 5, 9, 3, second, millisecond), flags,
          Bytes(size, static_cast<std::uint8_t>(second))};
}

// The bytes of every recorded frame as a reader extracts them.
std::vector<std::vector<std::uint8_t>> ReadFrames(FileDescriptorRead& reader) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < reader.Count(); ++i) {
    Record record;
    GSpecialPartFileStream part;
    if (!reader.Extract(static_cast<unsigned>(i), record, part)) return {};
    std::vector<std::uint8_t> bytes(record.size);
    bytes.resize(part.Read(reinterpret_cast<char*>(bytes.data()), record.size));
    frames.push_back(std::move(bytes));
  }
  return frames;
}

// The frame's bytes followed by its padding, as img.dat must hold them.
std::vector<std::uint8_t> Padded(const TestFrame& frame, std::uint32_t size) {
  std::vector<std::uint8_t> bytes = frame.bytes;
  bytes.resize(size, 0);
  return bytes;
}

// Messages of the list that are failure reports, with their texts.
std::vector<std::string> Reports(SndMessage& messages) {
  std::vector<std::string> texts;
  while (!messages.Empty()) {
    Event event = messages.Receive();
    if (event.GetName() == FileDescriptorReadSave::kReportEvent && event.GetPriority() == 5) {
      texts.push_back(event.Get("pointer"));
    }
  }
  return texts;
}

struct GoldenRow {
  const char* name;
  std::vector<TestFrame> frames;
  int sector;
  std::vector<Record> records;
  std::uint8_t header;
  std::uintmax_t image_length;
};

// More frames than one gathered write of an unbuffered writer takes, each with a last partial sector.
GoldenRow ManyFrames() {
  GoldenRow row{"40 frames of 5000 bytes, S 4096", {}, 4096, {}, 0, 40 * 8192};
  for (std::uint32_t i = 0; i < 40; ++i) {
    row.frames.push_back(
        {DateTime::Encode(2007, 12, 5, 9, 3, 20, static_cast<int>(i)), 0, Bytes(5000, static_cast<std::uint8_t>(i))});
    row.records.push_back({20'000 + i, i * 8192, 8192, 0});
  }
  return row;
}

std::vector<GoldenRow> GoldenRows() {
  return {
      {"1000 bytes, S 512", {Frame(1000, 1, 2)}, 512, {{1002, 0, 1024, 0}}, 0, 1024},
      {"1000 bytes, S 0", {Frame(1000, 1, 2)}, 0, {{1002, 0, 1000, 0}}, 0, 1000},
      {"1024 bytes, S 512: no padding", {Frame(1024, 3, 0)}, 512, {{3000, 0, 1024, 0}}, 0, 1024},
      {"0 then 1000 bytes, S 512",
       {Frame(0, 4, 0), Frame(1000, 5, 0)},
       512,
       {{4000, 0, 0, 0}, {5000, 0, 1024, 0}},
       0,
       1024},
      {"3 x 1000 bytes, S 512",
       {Frame(1000, 6, 0), Frame(1000, 7, 0), Frame(1000, 8, 0)},
       512,
       {{6000, 0, 1024, 0}, {7000, 1024, 1024, 0}, {8000, 2048, 1024, 0}},
       0,
       3072},
      {"a frame earlier than the one before, S 512: records in img.dat's order",
       {Frame(1000, 6, 0), Frame(1000, 8, 0), Frame(1000, 7, 0)},
       512,
       {{6000, 0, 1024, 0}, {8000, 1024, 1024, 0}, {7000, 2048, 1024, 0}},
       0,
       3072},
      {"flags 0x40 and 0x80",
       {Frame(10, 9, 0, 0x40), Frame(10, 10, 0, 0x80 | 0x2)},
       0,
       {{9000, 0, 10, 1}, {10000, 10, 10, 2}},
       3,
       20},
      {"no flagged frame", {Frame(10, 11, 0, 0x100 | 0x2)}, 0, {{11000, 0, 10, 0}}, 0, 10},
      {"a frame at 59.999 s", {Frame(10, 59, 999)}, 0, {{59999, 0, 10, 0}}, 0, 10},
      {"a large frame, S 4096", {Frame(200'001, 12, 0)}, 4096, {{12000, 0, 200'704, 0}}, 0, 200'704},
      ManyFrames(),
  };
}

// How a test hands frames to the writer: one AppendFrame each, or all in one AppendFrames.
enum class Appending { kOneByOne, kGathered };

void AppendAll(FileDescriptorReadSave& writer, std::span<const TestFrame> frames, Appending appending) {
  std::vector<LoaderInfo> infos;
  for (const TestFrame& frame : frames) infos.push_back(MakeLoaderInfo(kSavedCamera, frame));
  if (appending == Appending::kGathered) {
    writer.AppendFrames(infos);
    return;
  }
  for (const LoaderInfo& info : infos) writer.AppendFrame(info);
}

// Writes every row into a root under `parent`, both ways, and returns what differs from the golden values.
std::vector<std::string> CheckGoldenRows(const fs::path& parent) {
  std::vector<std::string> faults;
  for (const Appending appending : {Appending::kOneByOne, Appending::kGathered})
    for (const GoldenRow& row : GoldenRows()) {
      ArchiveTestRoot root(parent);
      const std::string name = std::string(row.name) + (appending == Appending::kGathered ? ", gathered" : "");
      SndMessage messages;
      FileDescriptorReadSave writer(root.Drives(), messages, [](std::chrono::milliseconds) { return false; });
      writer.Open(root.MinuteText(kSavedCamera, kSavedMinute), row.sector);
      AppendAll(writer, row.frames, appending);
      if (!writer.Save()) {
        faults.push_back(name + ": not saved");
        continue;
      }
      const fs::path folder = root.MinuteFolder(kSavedCamera, kSavedMinute);
      if (ReadFile(folder / "descriptor2.dat") != FileDescriptorRead::BuildDescriptor(row.header, row.records)) {
        faults.push_back(name + ": descriptor2.dat");
      }
      if (fs::file_size(folder / "img.dat") != row.image_length) faults.push_back(name + ": length");
      FileDescriptorRead reader;
      if (!reader.Open(folder, true) || reader.Records() != row.records || reader.GetFlags() != row.header) {
        faults.push_back(name + ": reader");
        continue;
      }
      const auto frames = ReadFrames(reader);
      for (std::size_t i = 0; i < row.frames.size(); ++i) {
        if (i >= frames.size() || frames[i] != Padded(row.frames[i], row.records[i].size)) {
          faults.push_back(name + ": frame " + std::to_string(i));
        }
      }
    }
  return faults;
}

TEST(MinuteFormatTest, GoldenBytes) {
  const std::vector<std::uint8_t> first = {0, 0, 0xEA, 0x03, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0};
  EXPECT_EQ(FileDescriptorRead::BuildDescriptor(0, {{Record{1002, 0, 1024, 0}}}), first);
  // The build folder lies on a disk (unbuffered path); /dev/shm is a tmpfs.
  EXPECT_EQ(CheckGoldenRows(fs::current_path()), std::vector<std::string>{});
  struct statfs info {};
  if (::statfs("/dev/shm", &info) == 0) {
    EXPECT_EQ(CheckGoldenRows("/dev/shm"), std::vector<std::string>{});
  }
}

// ramfs refuses unbuffered files outright: the writer falls back to buffered writes with the same bytes.
TEST(MinuteFormatTest, GoldenBytesWithoutUnbufferedFiles) {
  ArchiveTestRoot place;
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", place.Folder().c_str(), "ramfs", 0, nullptr) != 0) {
      return 77;
    }
    return CheckGoldenRows(place.Folder()).empty() ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "no privilege to mount a ramfs";
  EXPECT_EQ(status, 0);
}

class WriterTest : public ::testing::Test {
 protected:
  FileDescriptorReadSave::RetryWait CountingWait(int stop_at = 0) {
    return [this, stop_at](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, std::chrono::milliseconds(100));
      ++waits_;
      return stop_at == 0 || waits_ < stop_at;
    };
  }
  fs::path Folder() const { return root_.MinuteFolder(kSavedCamera, kSavedMinute); }
  std::string Text() const { return root_.MinuteText(kSavedCamera, kSavedMinute); }

  ArchiveTestRoot root_;
  SndMessage messages_;
  int waits_ = 0;
};

// Every path under the folder.
std::vector<fs::path> Listing(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Another account on the PC plants names where the recorder's next minute goes, under a umask of 000: no
// folder the recorder makes is writable by others, nothing planted leads a minute's files elsewhere, and a
// planted file name costs no minute.
TEST_F(WriterTest, NoPlantedNameLeadsTheMinuteElsewhereOrStopsIt) {
  const struct {
    const char* name;
    const char* place;  // "minute", "hour", or a file of the minute folder
    Planted planted;
    bool recorded;
  } cases[] = {
      {"nothing planted", "minute", Planted::kNothing, true},
      {"the next minute's folder a link", "minute", Planted::kLink, false},
      {"the hour's folder a link", "hour", Planted::kLink, false},
      {"img.dat a link to another file", "img.dat", Planted::kLink, true},
      {"descriptor2.dat a link to another file", "descriptor2.dat", Planted::kLink, true},
      {"img.dat a link to nothing", "img.dat", Planted::kDanglingLink, true},
      {"img.dat a FIFO", "img.dat", Planted::kFifo, true},
      {"img.dat a second link of a file elsewhere", "img.dat", Planted::kHardLink, true},
      {"descriptor2.dat a second link of a file elsewhere", "descriptor2.dat", Planted::kHardLink, true},
  };
  const ScopedUmask umask(0);
  const fs::path elsewhere = root_.Folder() / "elsewhere";
  const fs::path victim = elsewhere / "victim";
  const fs::path camera = root_.ArchiveRoot() / std::to_string(kSavedCamera);
  const fs::path minute = Folder().has_filename() ? Folder() : Folder().parent_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(camera);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    testing::WriteFile(victim, "victim");
    const std::string_view place = c.place;
    if (c.planted != Planted::kNothing) {
      const fs::path name = place == "minute" ? minute : place == "hour" ? minute.parent_path() : minute / place;
      fs::create_directories(name.parent_path());
      PlantName(name, c.planted, name.parent_path() == minute ? victim : elsewhere);
    }
    waits_ = 0;
    {
      FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
      writer.Open(Text(), 0);
      EXPECT_EQ(writer.IsFileOpen(), c.recorded);
      EXPECT_EQ(waits_, 0) << "a planted folder costs one attempt, no wait";
      writer.AppendFrame(MakeLoaderInfo(kSavedCamera, Frame(1000, 1, 0)));
      EXPECT_EQ(writer.Save(), c.recorded);
    }
    EXPECT_EQ(Reports(messages_).size(), c.recorded ? 0u : 1u);
    EXPECT_EQ(ReadFile(victim), (std::vector<std::uint8_t>{'v', 'i', 'c', 't', 'i', 'm'}));
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0666)) << "made under the umask 000, never re-moded";
    EXPECT_EQ(Listing(elsewhere), std::vector<fs::path>{victim});
    if (!c.recorded) continue;
    FileDescriptorRead reader;
    ASSERT_TRUE(reader.Open(minute, true));
    EXPECT_EQ(reader.Count(), 1);
    for (const char* file : {"img.dat", "descriptor2.dat"}) {
      const fs::file_status status = fs::symlink_status(minute / file);
      EXPECT_EQ(status.type(), fs::file_type::regular) << file;
      EXPECT_EQ(status.permissions(), fs::perms(0644)) << file;
    }
    if (c.planted != Planted::kNothing) continue;  // the other cases' folders were planted too
    for (fs::path folder = minute; folder != root_.ArchiveRoot(); folder = folder.parent_path()) {
      EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755)) << folder;
    }
  }
}

// A folder of the minute's path already there, as an older build (umask 000) or another account left it:
// one of the recorder's own is narrowed to 0755 and recorded into; one that another account owns is refused
// at the first attempt, with one report, and nothing is written into it.
TEST_F(WriterTest, AMinuteFolderAlreadyThereIsNarrowedOrRefusedAtOnce) {
  const struct {
    const char* name;
    const char* place;  // "minute" or "hour"
    mode_t mode;
    bool foreign;  // another account's; recorded only when not
  } cases[] = {
      {"the minute's folder open to all", "minute", 0777, false},
      {"the hour's folder open to all", "hour", 0777, false},
      {"the hour's folder open to its group", "hour", 0775, false},
      {"the minute's folder another account's", "minute", 0755, true},
      {"the hour's folder another account's", "hour", 0755, true},
      {"the minute's folder another account's, sticky and open to all", "minute", 01777, true},
  };
  const ScopedUmask umask(0);
  const fs::path camera = root_.ArchiveRoot() / std::to_string(kSavedCamera);
  const fs::path minute = Folder().has_filename() ? Folder() : Folder().parent_path();
  const bool as_root = ::geteuid() == 0;
  for (const auto& c : cases) {
    if (c.foreign && !as_root) continue;
    SCOPED_TRACE(c.name);
    fs::remove_all(camera);
    const fs::path planted = std::string_view(c.place) == "minute" ? minute : minute.parent_path();
    fs::create_directories(planted);
    ASSERT_EQ(::chmod(planted.c_str(), c.mode), 0);
    // "nobody" on every system that has it; any id other than root's stands for another account.
    if (c.foreign) {
      ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    }
    waits_ = 0;
    {
      FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
      writer.Open(Text(), 0);
      EXPECT_EQ(writer.IsFileOpen(), !c.foreign);
      writer.AppendFrame(MakeLoaderInfo(kSavedCamera, Frame(1000, 1, 0)));
      EXPECT_EQ(writer.Save(), !c.foreign);
    }
    EXPECT_EQ(waits_, 0) << "a refused folder is not waited for";
    EXPECT_EQ(Reports(messages_).size(), c.foreign ? 1u : 0u);
    if (c.foreign) {
      EXPECT_TRUE(fs::is_empty(planted));
      EXPECT_EQ(fs::status(planted).permissions(), fs::perms(c.mode));
      continue;
    }
    FileDescriptorRead reader;
    ASSERT_TRUE(reader.Open(minute, true));
    EXPECT_EQ(reader.Count(), 1);
    for (fs::path folder = minute; folder != root_.ArchiveRoot(); folder = folder.parent_path()) {
      EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755)) << folder;
    }
  }
  if (!as_root) GTEST_SKIP() << "the cases of another account's folder need root, to give one away";
}

// A drive that is not there is not waited for: one attempt, reported, and its owner judges the drive again.
TEST_F(WriterTest, ReportsAndSavesNothingWithoutTheDrive) {
  fs::remove_all(root_.DriveFolder());
  const std::vector<fs::path> before = Listing(root_.Folder());
  FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
  writer.Open(Text(), 512);
  EXPECT_EQ(waits_, 0);
  EXPECT_EQ(writer.FoundDriveGone(), ENOENT);
  const std::vector<std::string> reports = Reports(messages_);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.front(), Text() + "img.dat");
  EXPECT_FALSE(writer.IsFileOpen());
  writer.AppendFrame(MakeLoaderInfo(kSavedCamera, Frame(100, 1, 0)));
  EXPECT_TRUE(writer.IsEmpty()) << "a frame that reaches no file gets no record";
  EXPECT_FALSE(writer.Save());
  EXPECT_FALSE(fs::exists(root_.DriveFolder())) << "the drive's folder is never made";
  EXPECT_EQ(Listing(root_.Folder()), before) << "no folder is made anywhere";
}

// A writer that lets go holds nothing on the drive at once and writes nothing more: the minute stays as its last
// checkpoint described it, and an Open afterwards continues it from there.
TEST_F(WriterTest, LettingGoClosesEverythingOnTheDriveAndKeepsTheLastCheckpoint) {
  const std::vector<TestFrame> frames = KnownFrames(kSavedCamera, kSavedMinute, 3, 700);
  FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
  writer.Open(Text(), 0);
  ASSERT_TRUE(writer.IsFileOpen());
  writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[0]));
  writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[1]));
  ASSERT_TRUE(writer.Checkpoint());
  writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[2]));
  ASSERT_FALSE(testing::HeldBelow(root_.DriveFolder()).empty());
  writer.LetGo();
  EXPECT_TRUE(testing::HeldBelow(root_.DriveFolder()).empty());
  EXPECT_FALSE(writer.IsFileOpen());
  EXPECT_TRUE(writer.IsEmpty());
  EXPECT_FALSE(writer.Save()) << "nothing is written after letting go";
  const fs::path minute = root_.MinuteFolder(kSavedCamera, kSavedMinute);
  FileDescriptorRead reader;
  ASSERT_TRUE(reader.Open(minute, true));
  EXPECT_EQ(reader.Count(), 2);
  reader.CloseImage();
  writer.Open(Text(), 0);
  ASSERT_TRUE(writer.IsFileOpen());
  EXPECT_EQ(writer.Count(), 2) << "the minute goes on from its last checkpoint";
  EXPECT_TRUE(Reports(messages_).empty());
}

// A drive table that cannot be read is a failed attempt like a missing drive: reported and retried, never
// an exception out of Open.
TEST_F(WriterTest, AnUnreadableDriveTableIsAFailedAttempt) {
  testing::WriteFile(root_.Folder() / "registry", "[not a registry");
  ASSERT_THROW(root_.Drives().RootOf('D'), std::system_error);
  FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait(3));
  EXPECT_NO_THROW(writer.Open(Text(), 0));
  EXPECT_EQ(waits_, 3);
  EXPECT_EQ(Reports(messages_), std::vector<std::string>(3, Text() + "img.dat"));
  EXPECT_FALSE(writer.IsFileOpen());
  EXPECT_FALSE(writer.Save());
  EXPECT_FALSE(fs::exists(root_.ArchiveRoot()));
}

// A reader never holds the writer up; a removal in progress makes it try again.
TEST_F(WriterTest, SharesTheMinuteWithReadersAndRetriesWhileItIsBeingRemoved) {
  ASSERT_TRUE(testing::WriteMinute(root_, kSavedCamera, kSavedMinute, KnownFrames(kSavedCamera, kSavedMinute, 2, 500)));
  FileDescriptorRead reader;
  ASSERT_TRUE(reader.Open(Folder(), true));
  {
    FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
    writer.Open(Text(), 0);
    EXPECT_EQ(waits_, 0);
    ASSERT_TRUE(writer.IsFileOpen());
    EXPECT_EQ(writer.Count(), 2) << "the saved minute goes on";
    EXPECT_EQ(ReadFrames(reader).size(), 2u) << "and its reader reads on";
    ASSERT_TRUE(writer.Save());
  }
  reader.CloseImage();
  auto removal = std::make_unique<ImageLock>();
  ASSERT_EQ(removal->AcquireForTesting(Folder() / "img.dat", true), ImageLock::Result::kLocked);
  // The removal lets go during the second wait.
  FileDescriptorReadSave writer(root_.Drives(), messages_, [&](std::chrono::milliseconds) {
    if (++waits_ == 2) removal.reset();
    return true;
  });
  writer.Open(Text(), 0);
  EXPECT_EQ(waits_, 2);
  EXPECT_EQ(Reports(messages_).size(), 2u);
  ASSERT_TRUE(writer.IsFileOpen());
  EXPECT_EQ(writer.Count(), 2);
}

// A lock on img.dat held for good (any account that may read the file can take one) costs the writer a second:
// after kLockedAttempts attempts the pair goes aside, kept whole, and the minute goes on in a new pair. A lock let
// go within that second (a removal's) changes nothing: the minute goes on in its own pair.
TEST_F(WriterTest, AnImageLockedForASecondGoesAsideAndTheMinuteGoesOn) {
  const std::vector<TestFrame> frames = KnownFrames(kSavedCamera, kSavedMinute, 2, 500);
  for (const int let_go : {0, 3, FileDescriptorReadSave::kLockedAttempts - 1}) {
    SCOPED_TRACE(let_go == 0 ? "held for good" : "let go at wait " + std::to_string(let_go));
    fs::remove_all(root_.ArchiveRoot());
    waits_ = 0;
    ASSERT_TRUE(testing::WriteMinute(root_, kSavedCamera, kSavedMinute, frames));
    const std::vector<std::uint8_t> image = ReadFile(Folder() / "img.dat");
    const std::vector<std::uint8_t> descriptor = ReadFile(Folder() / "descriptor2.dat");
    auto lock = std::make_unique<ImageLock>();
    ASSERT_EQ(lock->AcquireForTesting(Folder() / "img.dat", true), ImageLock::Result::kLocked);
    FileDescriptorReadSave writer(root_.Drives(), messages_, [&](std::chrono::milliseconds) {
      if (++waits_ == let_go) lock.reset();
      return true;
    });
    writer.Open(Text(), 0);
    ASSERT_TRUE(writer.IsFileOpen());
    const TestFrame later = Frame(700, 30, 0);
    AppendAll(writer, {&later, 1}, Appending::kOneByOne);
    ASSERT_TRUE(writer.Save());
    FileDescriptorRead reader;
    ASSERT_TRUE(reader.Open(Folder(), true));
    if (let_go != 0) {
      EXPECT_EQ(waits_, let_go);
      EXPECT_FALSE(fs::exists(Folder() / "img.dat.1"));
      EXPECT_EQ(reader.Count(), 3) << "the minute goes on in its own pair";
      continue;
    }
    EXPECT_EQ(waits_, FileDescriptorReadSave::kLockedAttempts - 1) << "a second of pauses at most";
    EXPECT_EQ(ReadFile(Folder() / "img.dat.1"), image);
    EXPECT_EQ(ReadFile(Folder() / "descriptor2.dat.1"), descriptor);
    EXPECT_EQ(ReadFrames(reader), (std::vector<std::vector<std::uint8_t>>{later.bytes}));
    struct stat held {};
    struct stat aside {};
    ASSERT_EQ(::fstat(lock->File(), &held), 0);
    ASSERT_EQ(::stat((Folder() / "img.dat.1").c_str(), &aside), 0);
    EXPECT_EQ(held.st_ino, aside.st_ino) << "the holder's file is the one kept aside";
  }
}

TEST_F(WriterTest, SaveWithoutRecordsWritesNothing) {
  FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
  writer.Open(Text(), 0);
  ASSERT_TRUE(writer.IsFileOpen());
  EXPECT_FALSE(writer.Save());
  EXPECT_FALSE(writer.IsFileOpen());
  EXPECT_FALSE(fs::exists(Folder() / "descriptor2.dat"));
  EXPECT_TRUE(Reports(messages_).empty());
}

// A minute takes no more frames than a reader accepts in its descriptor, one by one or gathered; the frame
// past them gets no record, once reported, and the saved minute reads whole.
TEST_F(WriterTest, AMinuteHoldsNoMoreFramesThanAReaderAccepts) {
  const LoaderInfo frame = MakeLoaderInfo(kSavedCamera, Frame(4, 1, 0));
  const std::vector<LoaderInfo> gathered(FileDescriptorRead::kMaxRecords - 1, frame);
  FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
  writer.Open(Text(), 0);
  ASSERT_TRUE(writer.IsFileOpen());
  writer.AppendFrames(gathered);
  writer.AppendFrame(frame);
  EXPECT_EQ(writer.Count(), static_cast<int>(FileDescriptorRead::kMaxRecords));
  writer.AppendFrames(std::span(&frame, 1));
  writer.AppendFrame(frame);
  EXPECT_EQ(writer.Count(), static_cast<int>(FileDescriptorRead::kMaxRecords));
  EXPECT_EQ(Reports(messages_).size(), 1u);
  ASSERT_TRUE(writer.Save());
  FileDescriptorRead reader;
  ASSERT_TRUE(reader.Open(Folder(), true));
  EXPECT_EQ(reader.Count(), static_cast<int>(FileDescriptorRead::kMaxRecords));
  EXPECT_EQ(fs::file_size(Folder() / "img.dat"), 4 * FileDescriptorRead::kMaxRecords);
}

TEST_F(WriterTest, TheSharedFrameBufferIsOnlyRead) {
  KdStream::ClearPool();  // so the frame gets a buffer of its own size, not a larger free one
  TestFrame frame = Frame(8000, 2, 0);
  const LoaderInfo info = MakeLoaderInfo(kSavedCamera, frame);
  const KdStream shared = info.stream;  // another holder, as the latest-frame stores are
  GMemoryStream& stream = *shared.GetStream()->GetStream();
  const char* buffer = stream.GetBuffer();
  const std::uint32_t capacity = stream.GetCapacity();
  ASSERT_LT(capacity, 16384u) << "the padded length must pass the capacity for this test";
  FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
  writer.Open(Text(), 16384);
  writer.AppendFrame(info);
  ASSERT_TRUE(writer.Save());
  EXPECT_EQ(stream.GetBuffer(), buffer);
  EXPECT_EQ(stream.GetCapacity(), capacity);
  EXPECT_EQ(stream.GetSize(), 8000u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8000), frame.bytes);
  EXPECT_EQ(ReadFile(Folder() / "img.dat"), Padded(frame, 16384)) << "padding is zeros";
}

// Gathered, the write stops part way through the second frame: the frames then go one by one.
TEST_F(WriterTest, AFrameThatCannotBeWrittenGetsNoRecord) {
  const auto check = [&](Appending appending) {
    const std::vector<TestFrame> frames = {Frame(1000, 1, 0), Frame(6000, 2, 0), Frame(500, 3, 0)};
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int status = RunInChildProcess([&] {
      ::signal(SIGXFSZ, SIG_IGN);  // an oversized write fails with EFBIG instead of ending the process
      const rlimit limit{5000, 5000};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
      SndMessage messages;
      FileDescriptorReadSave writer(root_.Drives(), messages, [](std::chrono::milliseconds) { return false; });
      writer.Open(Text(), 0);
      AppendAll(writer, frames, appending);
      if (!writer.Save()) return 2;
      const int reports = static_cast<int>(Reports(messages).size());
      return ::write(pipe_fds[1], &reports, sizeof reports) == sizeof reports ? 0 : 3;
    });
    ::close(pipe_fds[1]);
    int reports = -1;
    EXPECT_EQ(::read(pipe_fds[0], &reports, sizeof reports), static_cast<ssize_t>(sizeof reports));
    ::close(pipe_fds[0]);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(reports, 1) << "one report for the minute";
    FileDescriptorRead reader;
    ASSERT_TRUE(reader.Open(Folder(), true));
    EXPECT_EQ(reader.Records(), (std::vector<Record>{{1000, 0, 1000, 0}, {3000, 1000, 500, 0}}));
    EXPECT_EQ(fs::file_size(Folder() / "img.dat"), 1500u) << "the failed frame's part is cut off";
    EXPECT_EQ(ReadFrames(reader), (std::vector<std::vector<std::uint8_t>>{frames[0].bytes, frames[2].bytes}));
  };
  for (const Appending appending : {Appending::kOneByOne, Appending::kGathered}) {
    SCOPED_TRACE(appending == Appending::kGathered ? "gathered" : "one by one");
    fs::remove_all(root_.ArchiveRoot());
    check(appending);
  }
}

// A saved minute is continued, never re-created: a crash before the second save keeps the first save's
// minute whole, and the next writer goes on at its recorded end.
TEST_F(WriterTest, ContinuesASavedMinuteAfterACrash) {
  const std::vector<TestFrame> frames = KnownFrames(kSavedCamera, kSavedMinute, 7, 3000);
  const int status = RunInChildProcess([&] {
    SndMessage messages;
    FileDescriptorReadSave writer(root_.Drives(), messages, [](std::chrono::milliseconds) { return false; });
    writer.Open(Text(), 512);
    for (int i = 0; i < 3; ++i) writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[i]));
    if (!writer.Save()) return 1;
    writer.Open(Text(), 512);  // a flush-all save, then more frames of the same minute
    for (int i = 3; i < 5; ++i) writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[i]));
    ::raise(SIGKILL);
    return 2;
  });
  ASSERT_EQ(status, 128 + SIGKILL);
  std::uint32_t recorded_end = 0;
  {
    FileDescriptorRead reader;
    ASSERT_TRUE(reader.Open(Folder(), true));
    const auto read = ReadFrames(reader);
    ASSERT_EQ(read.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read[i], Padded(frames[i], reader.Records()[i].size)) << i;
    recorded_end = reader.Records()[2].offset + reader.Records()[2].size;
  }
  EXPECT_GT(fs::file_size(Folder() / "img.dat"), recorded_end) << "the killed run wrote past the saved end";
  FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
  writer.Open(Text(), 512);
  ASSERT_EQ(writer.Count(), 3);
  EXPECT_EQ(writer.GetOffset(), recorded_end) << "the killed run's bytes are cut";
  EXPECT_EQ(fs::file_size(Folder() / "img.dat"), recorded_end);
  for (int i = 5; i < 7; ++i) writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[i]));
  ASSERT_TRUE(writer.Save());
  // Saved again without a reset: opening once more loads the same records, never twice.
  writer.Open(Text(), 512);
  EXPECT_EQ(writer.Count(), 5);
  EXPECT_TRUE(writer.Save());

  const std::vector<int> expected = {0, 1, 2, 5, 6};
  FileDescriptorRead reader;
  ASSERT_TRUE(reader.Open(Folder(), true));
  const auto read = ReadFrames(reader);
  ASSERT_EQ(read.size(), expected.size());
  // A sequential reader relies on every record starting where the previous padded one ends.
  const std::vector<std::uint8_t> image = ReadFile(Folder() / "img.dat");
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Record& record = reader.Records()[i];
    EXPECT_EQ(record.offset, offset) << i;
    EXPECT_EQ(read[i], Padded(frames[expected[i]], record.size)) << i;
    EXPECT_TRUE(std::equal(read[i].begin(), read[i].end(), image.begin() + offset)) << i;
    offset += record.size;
  }
  EXPECT_EQ(image.size(), offset);
}

// A checkpoint describes the frames so far while the minute stays open; a kill after it loses only what
// came later, and the next writer continues the checkpointed records.
TEST_F(WriterTest, ACheckpointSurvivesAKill) {
  const std::vector<TestFrame> frames = KnownFrames(kSavedCamera, kSavedMinute, 6, 3000);
  const int status = RunInChildProcess([&] {
    SndMessage messages;
    FileDescriptorReadSave writer(root_.Drives(), messages, [](std::chrono::milliseconds) { return false; });
    writer.Open(Text(), 512);
    if (writer.Checkpoint()) return 1;  // no record yet
    for (int i = 0; i < 2; ++i) writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[i]));
    if (!writer.Checkpoint()) return 2;
    if (writer.Checkpoint()) return 3;  // nothing added since
    // Described while this writer holds img.dat: a reader gets the records and their bytes.
    FileDescriptorRead reader;
    if (!reader.Open(Folder(), false) || reader.Count() != 2) return 4;
    if (!reader.Open(Folder(), true) || ReadFrames(reader).size() != 2) return 5;
    writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[2]));
    if (!writer.Checkpoint()) return 6;
    writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[3]));
    ::raise(SIGKILL);
    return 7;
  });
  ASSERT_EQ(status, 128 + SIGKILL);
  FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
  writer.Open(Text(), 512);
  ASSERT_EQ(writer.Count(), 3);
  EXPECT_FALSE(writer.Checkpoint()) << "the loaded records are described already";
  for (int i = 4; i < 6; ++i) writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[i]));
  ASSERT_TRUE(writer.Save());
  EXPECT_FALSE(writer.Checkpoint()) << "saved and closed";

  const std::vector<int> expected = {0, 1, 2, 4, 5};
  FileDescriptorRead reader;
  ASSERT_TRUE(reader.Open(Folder(), true));
  const auto read = ReadFrames(reader);
  ASSERT_EQ(read.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(read[i], Padded(frames[expected[i]], reader.Records()[i].size)) << i;
  }
}

// One pass checkpoints several writers with one flush of their file system. A writer whose descriptor
// cannot be written is reported and described by a later pass; the others are described now, and a kill
// after the pass keeps what it described, with no temporary file left.
TEST_F(WriterTest, ACheckpointPassDescribesEveryWriterItCan) {
  constexpr int kOther = 8;
  const std::vector<TestFrame> frames = KnownFrames(kSavedCamera, kSavedMinute, 4, 3000);
  const fs::path other_folder = root_.MinuteFolder(kOther, kSavedMinute);
  const std::string other_text = root_.MinuteText(kOther, kSavedMinute);
  const int status = RunInChildProcess([&] {
    SndMessage messages;
    const auto no_wait = [](std::chrono::milliseconds) { return false; };
    FileDescriptorReadSave first(root_.Drives(), messages, no_wait);
    FileDescriptorReadSave second(root_.Drives(), messages, no_wait);
    first.Open(Text(), 512);
    second.Open(other_text, 4096);
    FileDescriptorReadSave* const writers[] = {&first, &second};
    const auto append = [&](int i) {
      for (FileDescriptorReadSave* writer : writers) writer->AppendFrame(MakeLoaderInfo(kSavedCamera, frames[i]));
    };
    append(0);
    append(1);
    SetReplaceFileFailureForTesting([&](const fs::path& path) {
      std::error_code error;
      return fs::equivalent(path.parent_path(), other_folder, error);
    });
    if (FileDescriptorReadSave::CheckpointAll(writers) != 1) return 1;
    SetReplaceFileFailureForTesting(nullptr);
    if (Reports(messages) != std::vector<std::string>{other_text + "descriptor2.dat"}) return 2;
    if (FileDescriptorReadSave::CheckpointAll(writers) != 1) return 3;  // only the second has news
    append(2);
    if (FileDescriptorReadSave::CheckpointAll(writers) != 2) return 4;
    append(3);
    ::raise(SIGKILL);
    return 5;
  });
  ASSERT_EQ(status, 128 + SIGKILL);
  for (const fs::path& folder : {Folder(), other_folder}) {
    SCOPED_TRACE(folder.string());
    FileDescriptorRead reader;
    ASSERT_TRUE(reader.Open(folder, true));
    const auto read = ReadFrames(reader);
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i], Padded(frames[i], reader.Records()[i].size)) << i;
    }
    EXPECT_EQ(Listing(folder), (std::vector<fs::path>{folder / "descriptor2.dat", folder / "img.dat"}));
  }
}

// The folder a descriptor is open on, by the descriptor's own link in /proc.
fs::path FolderOf(int folder) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(folder), error);
}

// Every folder flush of the writer, in order, with whether the minute's descriptor was in place at that moment;
// `fails` gives the error a flush of a folder fails with (0: flushed).
class FolderFlushes {
 public:
  FolderFlushes(fs::path minute, std::function<int(const fs::path&)> fails = nullptr)
      : minute_(std::move(minute)), fails_(std::move(fails)) {
    SetFolderSyncHookForTesting([this](int folder) {
      const fs::path path = FolderOf(folder);
      flushes_.push_back({path, fs::exists(minute_ / "descriptor2.dat")});
      return fails_ ? fails_(path) : 0;
    });
  }
  ~FolderFlushes() { SetFolderSyncHookForTesting(nullptr); }

  // How often the folder was flushed, and whether every such flush came before the descriptor was in place.
  std::pair<int, bool> Of(const fs::path& folder) const {
    int count = 0;
    bool before = true;
    for (const auto& [path, described] : flushes_) {
      if (path != folder) continue;
      ++count;
      before = before && !described;
    }
    return {count, before};
  }
  void Forget() { flushes_.clear(); }

 private:
  fs::path minute_;
  std::function<int(const fs::path&)> fails_;
  std::vector<std::pair<fs::path, bool>> flushes_;
};

// A minute in a new hour: the hour folder's entry (in its day folder) and the minute folder's (in the hour
// folder) are flushed before the checkpoint that names the minute's frames renames its descriptor in, once each,
// and never again at later checkpoints. The next minute of that hour flushes only its own entry.
TEST_F(WriterTest, ANewFoldersEntryIsFlushedOnceBeforeTheDescriptorBelowItIsInPlace) {
  const fs::path minute = Folder().parent_path();
  const fs::path hour = minute.parent_path();
  const fs::path day = hour.parent_path();
  const std::vector<TestFrame> frames = KnownFrames(kSavedCamera, kSavedMinute, 4, 3000);
  FolderFlushes flushes(minute);
  FileDescriptorReadSave writer(root_.Drives(), messages_, CountingWait());
  writer.Open(Text(), 0);
  writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[0]));
  ASSERT_TRUE(writer.Checkpoint());
  EXPECT_EQ(flushes.Of(day), std::make_pair(1, true));
  EXPECT_EQ(flushes.Of(hour), std::make_pair(1, true));
  EXPECT_EQ(flushes.Of(minute).first, 0) << "nothing renamed in it before this checkpoint";
  flushes.Forget();
  writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[1]));
  ASSERT_TRUE(writer.Checkpoint());
  EXPECT_EQ(flushes.Of(day).first, 0);
  EXPECT_EQ(flushes.Of(hour).first, 0);
  EXPECT_EQ(flushes.Of(minute).first, 1) << "the first checkpoint's rename";
  ASSERT_TRUE(writer.Save());
  EXPECT_EQ(Reports(messages_), std::vector<std::string>{});

  const tm next_minute = MakeTm(2007, 12, 5, 9, 4, 0);
  const fs::path next_folder = root_.MinuteFolder(kSavedCamera, next_minute).parent_path();
  ASSERT_EQ(next_folder.parent_path(), hour);
  FolderFlushes next(next_folder);
  writer.Reset();
  writer.Open(root_.MinuteText(kSavedCamera, next_minute), 0);
  writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[2]));
  ASSERT_TRUE(writer.Checkpoint());
  EXPECT_EQ(next.Of(day).first, 0);
  EXPECT_EQ(next.Of(hour), std::make_pair(1, true));
  ASSERT_TRUE(writer.Save());
  EXPECT_EQ(waits_, 0);
}

// The names moved into a folder since it was watched (inotify), in order.
class MovesInto {
 public:
  explicit MovesInto(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_.get() >= 0) ::inotify_add_watch(fd_.get(), folder.c_str(), IN_MOVED_TO);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got <= 0) return names;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  UniqueFd fd_;
};

// A folder flush that fails is final, as a failed file flush is: the checkpoint fails and is reported, the frames no
// descriptor known on the disk names are lost (the new minute's all; those of the renamed descriptor whose folder's
// flush failed), img.dat is closed so the minute records nothing more, and that folder is never flushed again for
// it (a flush with nothing left to write would return 0). The next minute makes the failed entry anew (moved aside
// and back) and flushes its folder again before its descriptor counts, and records.
TEST_F(WriterTest, AFailedFolderFlushLosesWhatDependedOnItAndIsNeverCalledFlushedLater) {
  const struct {
    const char* name;
    bool entry;  // the day folder holding the new hour folder fails, else the minute's folder after a rename
    std::string report;
  } cases[] = {
      {"a new folder's entry", true, ""},
      {"the folder of a rename", false, "descriptor2.dat"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ArchiveTestRoot root;
    SndMessage messages;
    const fs::path minute = root.MinuteFolder(kSavedCamera, kSavedMinute).parent_path();
    const fs::path hour = minute.parent_path();
    const fs::path day = hour.parent_path();
    const fs::path failing = row.entry ? day : minute;
    const std::string text = root.MinuteText(kSavedCamera, kSavedMinute);
    const std::vector<TestFrame> frames = KnownFrames(kSavedCamera, kSavedMinute, 4, 3000);
    int failures = 1;
    FolderFlushes flushes(minute,
                          [&](const fs::path& folder) { return folder == failing && failures-- > 0 ? EIO : 0; });
    FileDescriptorReadSave writer(root.Drives(), messages, CountingWait());
    writer.Open(text, 0);
    writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[0]));
    if (!row.entry) {
      ASSERT_TRUE(writer.Checkpoint());
    }
    writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[1]));
    EXPECT_FALSE(writer.Checkpoint());
    EXPECT_EQ(Reports(messages), std::vector<std::string>{text + row.report});
    EXPECT_EQ(writer.FramesLostToFailedFlush(), 2u) << "no descriptor known on the disk names either frame";
    EXPECT_FALSE(writer.IsFileOpen());
    EXPECT_TRUE(writer.ClosedByLoss());
    writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[2]));
    EXPECT_FALSE(writer.Checkpoint());
    EXPECT_FALSE(writer.Save());
    EXPECT_EQ(writer.FramesLostToFailedFlush(), 3u) << "every frame given to the failed minute";
    EXPECT_EQ(flushes.Of(failing).first, 1) << "never flushed again for the failed minute";
    if (row.entry) {
      EXPECT_FALSE(fs::exists(minute / "descriptor2.dat"));
    }

    const tm next_minute = MakeTm(2007, 12, 5, 9, 4, 0);
    const fs::path next_folder = root.MinuteFolder(kSavedCamera, next_minute).parent_path();
    ASSERT_EQ(next_folder.parent_path(), hour);
    MovesInto moved(day);
    flushes.Forget();
    writer.Reset();
    writer.Open(root.MinuteText(kSavedCamera, next_minute), 0);
    ASSERT_TRUE(writer.IsFileOpen());
    writer.AppendFrame(MakeLoaderInfo(kSavedCamera, KnownFrames(kSavedCamera, next_minute, 1, 3000)[0]));
    ASSERT_TRUE(writer.Checkpoint());
    // The entry is written anew, then flushed, before the next minute's descriptor below it is in place.
    const std::vector<std::string> remade =
        row.entry ? std::vector<std::string>{".09.anew", "09"} : std::vector<std::string>();
    EXPECT_EQ(moved.Names(), remade);
    EXPECT_EQ(flushes.Of(day), row.entry ? std::make_pair(1, true) : std::make_pair(0, true));
    EXPECT_EQ(flushes.Of(minute).first, 0);
    ASSERT_TRUE(writer.Save());
    FileDescriptorRead reader;
    ASSERT_TRUE(reader.Open(next_folder, false));
    EXPECT_EQ(reader.Count(), 1);
    EXPECT_EQ(writer.FramesLostToFailedFlush(), 3u);
    EXPECT_EQ(Reports(messages), std::vector<std::string>{});
    for (const fs::path& path : Listing(day)) EXPECT_EQ(path.filename().string().find(".anew"), std::string::npos);
  }
  EXPECT_EQ(waits_, 0);
}

// A mount namespace of its own and a failing ext4 drive on the root's drive folder, in a child process; the body
// runs with it and returns the child's code. 77 (the reason in `skip`) where the drive cannot be had.
int WithFailingDrive(ArchiveTestRoot& root, const fs::path& skip,
                     const std::function<int(testing::FailingExt4Drive&)>& body) {
  const fs::path backing = root.Folder() / "backing";
  fs::create_directories(backing);
  return RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      testing::WriteFile(skip, "no mount namespace of its own");
      return 77;
    }
    testing::FailingExt4Drive drive(backing, root.DriveFolder(), 32 << 20);
    if (!drive.Mounted()) {
      testing::WriteFile(skip, drive.Reason());
      return 77;
    }
    return body(drive);
  });
}

// Save's flush of img.dat fails on a drive whose write-back fails (buffered, as on exFAT): it is not tried again,
// the frames since the last checkpoint count as lost, and after a remount the descriptor names the checkpoint's
// frames only, each a whole JPEG.
TEST_F(WriterTest, ASaveWhoseFlushFailsIsNotTriedAgainAndLosesOnlyTheFramesSinceTheCheckpoint) {
  const std::string missing = testing::FailingExt4Drive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  std::vector<int> seconds(50);
  std::iota(seconds.begin(), seconds.end(), 0);
  // 20 kB each: every frame after the checkpoint reaches blocks of the image never written before.
  const std::vector<TestFrame> frames = testing::FlatJpegFrames(1, kSavedMinute, seconds, 20'000);
  const fs::path skip = root_.Folder() / "skip";
  const int status = WithFailingDrive(root_, skip, [&](testing::FailingExt4Drive& drive) {
    SndMessage messages;
    {
      FileDescriptorReadSave writer(root_.Drives(), messages, CountingWait());
      writer.Open(Text(), 0);
      if (!writer.IsFileOpen()) return 1;
      for (int i = 0; i < 10; ++i) writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[i]));
      if (!writer.Checkpoint()) return 2;
      if (!drive.Fill()) return 3;
      for (int i = 10; i < 50; ++i) writer.AppendFrame(MakeLoaderInfo(kSavedCamera, frames[i]));
      if (writer.Save()) return 4;
      if (waits_ != 0) return 5;
      if (writer.FramesLostToFailedFlush() != 40) return 6;
    }
    const std::vector<std::string> reports = Reports(messages);
    if (reports.size() != 1 || (reports[0] != Text() + "img.dat" && reports[0] != Text() + "descriptor2.dat")) return 7;
    drive.Unfill();
    if (!drive.Remount()) return 8;
    FileDescriptorRead reader;
    if (!reader.Open(Folder(), true) || reader.Count() != 10) return 9;
    const auto read = ReadFrames(reader);
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (testing::WholeFlatJpeg(read[i]) != std::make_pair(1, static_cast<int>(i))) return 10;
    }
    return fs::file_size(Folder() / "img.dat") == reader.Records().back().offset + reader.Records().back().size ? 0
                                                                                                                : 11;
  });
  if (status == 77) {
    const std::vector<std::uint8_t> why = testing::ReadFile(skip);
    GTEST_SKIP() << std::string(why.begin(), why.end());
  }
  EXPECT_EQ(status, 0)
      << "1: not opened, 2: the first checkpoint failed, 3: the drive could not be filled, "
         "4: saved, 5: tried again, 6: not the 40 frames counted lost, 7: not one report of a minute's file, "
         "8: no remount, 9: not the checkpoint's 10 frames described, 10: a frame is no whole JPEG, "
         "11: img.dat not cut to the described end";
}

TEST_F(WriterTest, DisagreeingFilesAreMovedAside) {
  const std::vector<TestFrame> frames = KnownFrames(kSavedCamera, kSavedMinute, 2, 100);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> descriptor;
  };
  const Case cases[] = {
      {"records past the end of img.dat", FileDescriptorRead::BuildDescriptor(0, {{Record{0, 0, 5000, 0}}})},
      {"a descriptor that does not load", FileDescriptorRead::BuildDescriptor(0, {{Record{60000, 0, 10, 0}}})},
  };
  for (const Case& c : cases) {
    ArchiveTestRoot root;
    const fs::path folder = root.MinuteFolder(kSavedCamera, kSavedMinute);
    fs::create_directories(folder);
    testing::WriteFile(folder / "img.dat", std::string(100, 'o'));
    testing::WriteFile(folder / "descriptor2.dat", c.descriptor);
    testing::WriteFile(folder / "img.dat.1", "an earlier pair");
    ASSERT_TRUE(testing::WriteMinute(root, kSavedCamera, kSavedMinute, frames)) << c.name;
    EXPECT_EQ(ReadFile(folder / "img.dat.2"), std::vector<std::uint8_t>(100, 'o')) << c.name;
    EXPECT_EQ(ReadFile(folder / "descriptor2.dat.2"), c.descriptor) << c.name;
    EXPECT_EQ(ReadFile(folder / "img.dat.1").size(), 15u) << c.name;
    FileDescriptorRead reader;
    ASSERT_TRUE(reader.Open(folder, true)) << c.name;
    EXPECT_EQ(ReadFrames(reader), (std::vector<std::vector<std::uint8_t>>{frames[0].bytes, frames[1].bytes})) << c.name;
  }
}

// When the descriptor cannot be moved aside (a mount point here: EBUSY), img.dat stays too: a later try must
// not find img.dat.1 without its descriptor and an empty img.dat beside the old descriptor.
TEST(MinuteMoveAsideTest, ThePairMovesTogetherOrNotAtAll) {
  ArchiveTestRoot root;
  const fs::path folder = root.MinuteFolder(kSavedCamera, kSavedMinute);
  fs::create_directories(folder / "descriptor2.dat");
  testing::WriteFile(folder / "img.dat", std::string(100, 'o'));
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", (folder / "descriptor2.dat").c_str(), "ramfs", 0, nullptr) != 0) {
      return 77;
    }
    SndMessage messages;
    FileDescriptorReadSave writer(root.Drives(), messages, [](std::chrono::milliseconds) { return false; });
    writer.Open(root.MinuteText(kSavedCamera, kSavedMinute), 0);
    if (writer.IsFileOpen()) return 1;
    if (fs::exists(folder / "img.dat.1") || fs::exists(folder / "descriptor2.dat.1")) return 2;
    return ReadFile(folder / "img.dat") == std::vector<std::uint8_t>(100, 'o') ? 0 : 3;
  });
  if (status == 77) GTEST_SKIP() << "no privilege to mount a ramfs";
  EXPECT_EQ(status, 0) << "1: opened, 2: a file was moved alone, 3: img.dat changed";
}

TEST_F(WriterTest, AStaleTemporaryDescriptorChangesNothing) {
  fs::create_directories(Folder());
  testing::WriteFile(Folder() / "descriptor2.dat.tmp", "half a descriptor");
  FileDescriptorRead reader;
  EXPECT_FALSE(reader.Open(Folder(), false));
  const std::vector<TestFrame> frames = KnownFrames(kSavedCamera, kSavedMinute, 1, 10);
  ASSERT_TRUE(testing::WriteMinute(root_, kSavedCamera, kSavedMinute, frames));
  const std::string stale = "half a descriptor";
  EXPECT_EQ(ReadFile(Folder() / "descriptor2.dat.tmp"), std::vector<std::uint8_t>(stale.begin(), stale.end()));
  ASSERT_TRUE(reader.Open(Folder(), false));
  EXPECT_EQ(reader.Count(), 1);
}

// A minute written here, copied as a folder tree to another root, scans and reads back byte for byte.
TEST_F(WriterTest, AMinuteTreeMovesBetweenMachines) {
  const std::vector<TestFrame> frames = KnownFrames(12, MakeTm(2008, 1, 1, 0, 0, 0), 4, 777);
  ASSERT_TRUE(testing::WriteMinute(root_, 12, MakeTm(2008, 1, 1, 0, 0, 0), frames, 512));
  ArchiveTestRoot other;
  fs::copy(root_.DriveFolder() / "Video Storage", other.DriveFolder() / "Video Storage", fs::copy_options::recursive);
  EXPECT_TRUE(
      fs::exists(other.DriveFolder() / "Video Storage/3D91B6E27F044C5A8E3B19A6D0F47C25/camera/12/2008/01/01/00/00"));
  const ArchiveService index(std::string(ArchiveTestRoot::kBase), 'D', other.Drives());
  EXPECT_EQ(index.GetFirst(12), MakeTm(2008, 1, 1, 0, 0, -1));
  FileDescriptorRead reader;
  ASSERT_TRUE(reader.Open(other.MinuteFolder(12, MakeTm(2008, 1, 1, 0, 0, 0)), true));
  const auto read = ReadFrames(reader);
  ASSERT_EQ(read.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(read[i], Padded(frames[i], reader.Records()[i].size));
}

}  // namespace
}  // namespace kd
