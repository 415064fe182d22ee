/*
 * Sets up archive settings over a temporary root and gives tests the recorder's surroundings: a
 * locked frame queue per drive, minutes written with the real writer, and ways to read them back.
 * The constructor maps drives and writes the ini before building the settings, which depend on
 * both. Writing a minute also registers it with the settings' archive service, so the index and
 * the disk agree.
 */
#include "client/archive/tests/recorder_fixture.h"

#include <algorithm>
#include <mutex>

#include "client/archive/file_descriptor_read_save.h"
#include "client/archive/tests/minute_fixture.h"
#include "foundation/file_views.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd::testing {

RecordingRig::RecordingRig(const std::vector<std::string>& disks, const std::string& drives,
                           const std::string& storage_lines, uid_t drives_for)
    : root_(drives_for) {
  for (const char letter : drives) root_.MapDrive(letter);
  std::string ini = "[common]\r\ncameras=" + std::to_string(disks.size()) + "\r\n";
  for (std::size_t i = 0; i < disks.size(); ++i) {
    // Cameras are numbered from 1 while the list starts at 0: disks D and E give [camera1] disk=D
    // and [camera2] disk=E.
    ini += "[camera" + std::to_string(i + 1) + "]\r\ndisk=" + disks[i] + "\r\n";
  }
  if (!storage_lines.empty()) ini += "[storage]\r\n" + storage_lines;
  root_.WriteIni(ini);
  settings_ = root_.Build();
  statistic_ = std::make_unique<KDStatistic>(static_cast<int>(disks.size()));
  // Naming the entry creates an empty queue for that drive.
  for (const char letter : settings_->GetArchiveDrives()) queues_[letter];
}

void RecordingRig::Rebuild(IndexScan scan) {
  // The old settings are destroyed before the new ones are built; assigning alone would have both
  // alive during Build. Queues and statistics are kept.
  settings_.reset();
  settings_ = root_.Build(nullptr, scan);
}

void RecordingRig::Push(char drive, const LoaderInfo& frame) {
  std::lock_guard lock(lock_);
  queues_[drive].push(frame);
}

std::size_t RecordingRig::Queued(char drive) {
  std::lock_guard lock(lock_);
  // The lookup inserts an empty queue for an unknown drive, so even this query changes the map and
  // needs the lock.
  return queues_[drive].size();
}

// Throws when the path cannot be resolved, since value() is called on the result unchecked.
std::filesystem::path RecordingRig::MinuteFolder(char drive, int camera, const tm& minute) {
  return ResolveDrivePath(root_.Drives(), ArchiveFolderPath(drive, settings_->GetArchiveFolder(), camera, minute))
      .value();
}

std::optional<std::vector<FileDescriptorRead::Record>> RecordingRig::Described(char drive, int camera,
                                                                               const tm& minute) {
  FileDescriptorRead reader;
  if (!reader.Open(MinuteFolder(drive, camera, minute), false)) return std::nullopt;
  return reader.Records();
}

// Reads each frame through its descriptor record and compares it with the next stretch of the
// image file. One failed extract or mismatch gives nothing for the whole minute, not a partial
// list.
std::optional<std::vector<std::vector<std::uint8_t>>> RecordingRig::ReadMinute(char drive, int camera,
                                                                               const tm& minute) {
  const std::filesystem::path folder = MinuteFolder(drive, camera, minute);
  FileDescriptorRead reader;
  if (!reader.Open(folder, true)) return std::nullopt;
  // The clip export's way as well: img.dat read size after size from offset 0 must give the same frames.
  const std::vector<std::uint8_t> image = ReadFile(folder / kImageFileName);
  std::size_t read_on = 0;
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < reader.Count(); ++i) {
    FileDescriptorRead::Record record;
    GSpecialPartFileStream part;
    if (!reader.Extract(static_cast<unsigned>(i), record, part)) return std::nullopt;
    std::vector<std::uint8_t> bytes(record.size);
    // A short read shrinks the frame, so missing bytes are not passed off as zeros.
    bytes.resize(part.Read(reinterpret_cast<char*>(bytes.data()), record.size));
    // read_on never exceeds the image size, because it advances only after this check, so the
    // subtraction cannot wrap. Frames of 100 and 137 bytes are compared at offsets 0 and 100.
    if (image.size() - read_on < bytes.size() ||
        !std::equal(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(read_on))) {
      return std::nullopt;
    }
    read_on += bytes.size();
    frames.push_back(std::move(bytes));
  }
  return frames;
}

bool RecordingRig::WriteMinute(char drive, int camera, const tm& minute, std::size_t bytes) {
  TestFrame frame;
  frame.time = TmToDateTimeMinute(minute);
  // Index 0 is fixed, so the expected content is KnownFrameBytes with the same camera, minute and
  // size.
  frame.bytes = KnownFrameBytes(camera, minute, 0, bytes);
  return WriteFrames(drive, camera, minute, std::span<const TestFrame>(&frame, 1));
}

bool RecordingRig::WriteFrames(char drive, int camera, const tm& minute, std::span<const TestFrame> frames) {
  FileDescriptorReadSave writer(root_.Drives(), messages_, [](std::chrono::milliseconds) { return false; });
  writer.Open(ArchiveFolderPath(drive, settings_->GetArchiveFolder(), camera, minute), 0);
  for (const TestFrame& frame : frames) writer.AppendFrame(MakeLoaderInfo(camera, frame));
  if (!writer.Save()) return false;
  // Reached only after a successful save, so a minute that failed to write is neither indexed nor
  // marked as last saved.
  settings_->GetArchiveService(drive)->Add(camera, minute);
  settings_->SetLastSaved(drive, camera, minute);
  return true;
}

std::uintmax_t RecordingRig::TreeBytes(char drive) {
  std::uintmax_t bytes = 0;
  // The drive must be mapped, as its root is dereferenced unchecked. Only the sizes of regular
  // files are added up.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*root_.Drives().RootOf(drive))) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

int RecordingRig::LogLines(const std::string& text) const {
  const std::string log = root_.LogText();
  int count = 0;
  // Counts occurrences, not lines: text found twice in one line counts twice, and stepping by one
  // character lets matches overlap.
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

}  // namespace kd::testing
