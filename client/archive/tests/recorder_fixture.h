#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/archive/archive_places.h"
#include "client/archive/tests/minute_fixture.h"
#include "client/core/frame_queues.h"
#include "client/core/kd_statistic.h"
#include "client/core/snd_message.h"
#include "foundation/archive_time.h"
#include "foundation/clock.h"
#include "foundation/critical_section.h"
#include "foundation/mailbox_services.h"
#include "foundation/unique_number.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

// A client's recording state over a test root: the drives mapped to folders of the test, the settings
// built from the given camera lines, the real recording queues with their one lock, the statistics, the
// message list with the mailbox services over it, and a clock the test moves.
class RecordingRig {
 public:
  // `disks`: each camera's "disk" text, camera 1 first; `drives`: the letters to map.
  // `drives_for`: the account whose rules the drive table keeps (SettingsTestRoot).
  RecordingRig(const std::vector<std::string>& disks, const std::string& drives, const std::string& storage_lines = "",
               uid_t drives_for = ::geteuid());

  KDSetup& Settings() { return *settings_; }
  // Builds the settings again over the same root, as the next start does; with IndexScan::kBeside its
  // indexes are read by whoever the test lets read them.
  void Rebuild(IndexScan scan);
  ArchivePlaces Places() { return ArchivePlaces{root_.Drives(), messages_, clock_}; }
  SettingsTestRoot& Root() { return root_; }
  SettableClock& Clock() { return clock_; }
  KDStatistic& Statistic() { return *statistic_; }
  RecordingQueue& Queue(char drive) { return queues_[drive]; }
  GSysCriticalSection& Lock() { return lock_; }
  SndMessage& Messages() { return messages_; }
  GLog& Log() { return root_.Log(); }
  MailboxRegistry& Mailboxes() { return mailboxes_; }

  // Pushes under the lock, as the analysis thread does.
  void Push(char drive, const LoaderInfo& frame);
  std::size_t Queued(char drive);
  // The resolved folder of the camera's minute on the drive.
  std::filesystem::path MinuteFolder(char drive, int camera, const tm& minute);
  // The minute's records as its descriptor names them; nothing without a descriptor.
  std::optional<std::vector<FileDescriptorRead::Record>> Described(char drive, int camera, const tm& minute);
  // The frames' bytes as a reader extracts them, in record order; nothing when the minute cannot be opened
  // with its images, or when img.dat read size after size from offset 0 gives other bytes.
  std::optional<std::vector<std::vector<std::uint8_t>>> ReadMinute(char drive, int camera, const tm& minute);
  // Records a minute of one frame of `bytes` known bytes through the real writer and registers it as the
  // recorder does (index and last saved); false when it could not be saved.
  bool WriteMinute(char drive, int camera, const tm& minute, std::size_t bytes = 100'000);
  // The same for the given frames.
  bool WriteFrames(char drive, int camera, const tm& minute, std::span<const TestFrame> frames);
  // Bytes of the files below the drive's folder.
  std::uintmax_t TreeBytes(char drive);
  // Count of log lines holding the text.
  int LogLines(const std::string& text) const;

 private:
  SettingsTestRoot root_;
  SettableClock clock_;
  SndMessage messages_;
  UniqueNumber numbering_{1};
  MailboxRegistry mailboxes_;
  ScopedMailboxServices services_{MailboxServices{numbering_, mailboxes_, messages_, MailboxTiming{&clock_}}};
  std::unique_ptr<KDSetup> settings_;
  std::unique_ptr<KDStatistic> statistic_;
  RecordingQueues queues_;
  GSysCriticalSection lock_;
};

}  // namespace kd::testing
