#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/archive_time.h"
#include "foundation/date_time.h"
#include "foundation/gwinfile.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/unique_fd.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {

class DriveTable;
class SndMessage;
struct LoaderInfo;

// Writes one recorded minute: the frames into img.dat (each padded to a multiple of the sector size S when
// S is not 0), their records into descriptor2.dat at Save, in the same order: each frame's offset is the sum
// of the padded sizes before it. One writer serves one camera on one drive and is used by its recording
// thread alone. It shares img.dat's lock with readers from Open to Save: readers see what the last
// descriptor names and never hold the writer up, and no removal deletes a minute being written.
//
// Write order and what a crash leaves: frames go to img.dat as they come, each record after the one before
// (a frame that came late to the recorder lies after later ones; players order by time); Save puts img.dat
// on the disk, flushes the entry of every folder Open made (in the folder holding it), replaces
// descriptor2.dat (a hidden temporary file, flushed, renamed over it, the folder flushed).
// A crash before that rename leaves the minute as its last Save described it (or without a descriptor, a
// minute no reader shows); the bytes after the recorded end belong to no record and the next Open cuts them.
// A failed flush: the system drops what it failed to write back and reports that once, so a second flush would
// say the bytes are on the disk when they are not. So a failed flush of img.dat or of a new descriptor loses
// every frame written since the last descriptor that reached the disk: their records go, img.dat is cut back
// to the end of the records described (where the cut fails, img.dat is closed and the minute records nothing
// more; its next Open cuts it), the frames are counted (FramesLostToFailedFlush), and no later descriptor
// names them. It is never tried again. A failed flush of a folder (a new folder's entry, the folder of a rename) is
// as final: the checkpoint or Save that needed it fails, the frames that no descriptor known on the disk names are
// lost (FramesLostToFailedFlush), img.dat is closed and the minute records nothing more; the entries of the new
// folders whose flush failed are made anew (moved aside and back) by the next Open and flushed again then, so no
// later flush of a folder with nothing left to write counts as the one that failed.
//
// The same writer keeps a standard camera's minute in the stream form (Form::kStream, streamdesc.dat: see
// StreamDescriptor): the same files, order, checkpoints, flush rules, continuation and set-aside rules, with
// the frames unpadded, each record's ms counted from the minute's start (SetMinute; 60000 and on for the frames
// after the minute's end until the next key frame, at most StreamDescriptor::kMaxMs, never going back), the key
// flag, and a stretch begun at each frame whose stretch is another than the previous frame's. Such a frame must
// be a key frame, as must the first of a minute and the first after a continuation by a new writer or after a
// frame was lost; a frame that breaks this, one past kMaxMs and a new stretch past kMaxStretches are refused and
// counted (FramesRefused). A folder holding the other form's descriptor is no minute of this form: the pair goes
// aside as one that disagrees.
class FileDescriptorReadSave : public FileDescriptorRead {
 public:
  enum class Form {
    kJpeg,    // descriptor2.dat; frames padded to the sector size
    kStream,  // streamdesc.dat; coded frames as received
  };
  // Why the stream form refused a frame.
  enum class Refusal {
    kNone,
    kNeedsKeyFrame,     // a new stretch (or a minute's or a broken run's next frame) that is no key frame
    kTooManyStretches,  // a new stretch past StreamDescriptor::kMaxStretches
    kPastMinute,        // its time past StreamDescriptor::kMaxMs from the minute's start
    kNotCoded,          // a JPEG frame given to the stream form, or a coded one to the JPEG form
    kBadStretch,        // a stretch the form cannot describe (parameter sets past kMaxParameterBytes)
  };
  // Waits between two attempts; false when the owning thread is asked to stop, which ends the attempts.
  using RetryWait = std::function<bool(std::chrono::milliseconds)>;

  static constexpr int kOpenAttempts = 200;
  // Attempts, kRetryPause apart, that may find img.dat locked by another holder before the pair goes aside.
  static constexpr int kLockedAttempts = 10;
  static constexpr int kSaveAttempts = 100;
  static constexpr std::chrono::milliseconds kRetryPause{100};
  static constexpr std::string_view kReportEvent = "kdm_debug_write_log";

  // What a write goes through: the open img.dat (frames and their flush), or the minute's folder (making
  // it and img.dat, replacing the descriptor). A folder that cannot be written may leave an open img.dat
  // writable, so a frame written says nothing about the folder, nor a descriptor about a full img.dat.
  enum class WriteKind { kImage, kFolder };

  // Sleeps on the real clock and never ends the attempts early.
  static RetryWait SleepingWait();

  // The drive table finds a folder text's drive; failure reports go to `messages`. Both must outlive the
  // writer.
  FileDescriptorReadSave(DriveTable& drives, SndMessage& messages, RetryWait wait = SleepingWait(),
                         Form form = Form::kJpeg);
  ~FileDescriptorReadSave();

  Form GetForm() const { return form_; }
  // The name of this form's descriptor: descriptor2.dat or streamdesc.dat.
  std::string_view DescriptorName() const;
  // The stream form: the minute the records' times count from. Without it a record's ms is the frame's own
  // second and millisecond, as in the JPEG form.
  void SetMinute(const tm& minute);
  // The stream form: whether AppendFrame would take the frame now (kNone), else why not.
  Refusal Fits(const LoaderInfo& frame) const;
  // The stream form: the next frame must be a key frame that begins a stretch of its own (the frames before it
  // were lost, so the ones after would not decode).
  void BreakStretch() { last_stretch_.reset(); }
  // The stream form's stretches of the records held.
  const std::vector<StreamStretch>& Stretches() const { return stretches_; }
  // Frames the form refused since the writer was made, for the reason.
  std::uint64_t FramesRefused(Refusal why) const { return refused_[static_cast<std::size_t>(why)]; }

  // Opens the minute folder, "D:\...\<camera>\<year>\<month>\<day>\<hour>\<minute>\" (a missing trailing
  // separator is added): makes the missing folders below the drive's folder (never the drive's own, which
  // the drive table opens: DriveTable::OpenRoot; each 0755 at most, 02770 in a folder shared with its group)
  // and img.dat (0644 at most, 0660 there), never through a link below the drive's folder. Each folder, made
  // now or before, is judged against the drive's folder (MakeFoldersBeneath): taken, narrowed or refused. A
  // folder holding a saved minute is continued: its records are loaded, img.dat is cut to their end and the
  // next frame goes there. When the two files disagree, or either name is something else than a regular file
  // of one link (a link, a FIFO, a file with a second link: ReportSetAside names it), they are renamed aside
  // (".1", ".2", ...), never written, emptied or re-moded, and a new pair is begun. Either way the records and
  // running offset then describe the img.dat opened. Failures are reported (ReportFailure: the event
  // "kdm_debug_write_log", "pointer" = folder + "img.dat") and retried up to 200 times, while a removal deletes the
  // minute for instance; a drive without space, a folder that may not be written (FoundNotAllowed), a name on the way
  // that is a link or a file, and a folder refused
  // (EPERM: one that an account could change which may not write the drive's folder; its report names it and its owner,
  // see GetRefusedFolder), as is a drive the table refuses (GetRefusedDrive), are not waited for (one attempt). An
  // img.dat that another holder keeps locked (the keeper's removal for a moment; any account that may read the file for
  // as long as it likes) is waited for kLockedAttempts attempts, a second: then the pair goes aside as a planted one
  // does (ReportSetAside names it) and the minute goes on in a new pair; one locked again at once is not waited for.
  // A drive whose own folder cannot be used (FoundDriveGone) is not waited for either: its owner judges it again.
  // After the last failure the writer holds no file.
  void Open(std::string_view folder, int sector_size);
  // Writes the frame's bytes and their padding (zeros) at the end of img.dat and appends its record: ms
  // within the minute from the frame's time, the running offset, the padded size, flags 1 for 0x40 and 2
  // for 0x80. A frame that cannot be written is cut off again and gets no record, and so is one past
  // kMaxRecords; the first such failure of a minute is reported. Without an open img.dat nothing happens. The frame's
  // buffer is only read.
  void AppendFrame(const LoaderInfo& frame);
  // In the stream form a frame that does not fit (Fits) is refused, counted, and gets nothing.
  // Appends the frames in their order as AppendFrame does one by one, gathered into as few writes as the
  // sector size allows (a writer's buffered frames of one camera).
  void AppendFrames(std::span<const LoaderInfo> frames);
  // Writes descriptor2.dat (see above) with up to 100 attempts (one on a drive without space, one when a flush
  // fails: see above), each failure reported, and closes img.dat. False, writing nothing, when no img.dat is
  // open or no record is held.
  virtual bool Save();
  // A minute to which no frame was written: closes img.dat and removes it and its folder (by its name in the
  // folder holding it now), when the folder holds nothing else. False, changing nothing, while records are held or no
  // img.dat is open.
  bool RemoveEmpty();
  // Describes the records held so far while img.dat stays open and locked: the new descriptor is written
  // beside the old one, img.dat's data (fdatasync) and the new descriptor (fsync) are flushed, the entry of
  // each folder Open made is flushed in the folder holding it (once), then the descriptor is renamed over
  // descriptor2.dat. A power cut before the rename leaves the previous descriptor, which is consistent; the
  // rename itself reaches the disk with the folder's flush at the next checkpoint, or at Save, or when
  // img.dat is closed. False, writing nothing, when no record was added since the last checkpoint, Save or
  // Open; false when the writing or a flush failed (a failed flush of img.dat or the descriptor loses the
  // frames since the last descriptor on the disk, see above; a failed folder flush ends the minute, see above).
  bool Checkpoint();
  // Checkpoints the writers together: every new descriptor is written and the write-back of every img.dat
  // and descriptor started, then each writer's own two files are flushed, the folders of the last pass's
  // renames and the folders holding new folders flushed, and each flushed descriptor renamed in where all of
  // its writer's flushes worked. Only the writers' own files and folders are
  // flushed, never the file system, whose flush waits for every other program's data on the disk. Returns
  // how many writers were described afresh.
  static std::size_t CheckpointAll(std::span<FileDescriptorReadSave* const> writers);
  // No records, header flags 0, running offset 0.
  void Reset();
  // Closes everything it holds on the drive (img.dat, its lock, the minute's folder, a staged descriptor) at once,
  // writing nothing: the drive is gone, and a descriptor held open keeps a dead mount alive. What the last
  // checkpoint described stays on the drive; the frames after it are lost (FramesLostToFailedFlush). Then as Reset.
  void LetGo();
  // A failure that says the drive itself is gone rather than one of its files: its connection or device is
  // (ENOTCONN, ENODEV, ENXIO, ESTALE, EIO), to be confirmed at the drive's own folder.
  static bool MayBeDriveGone(int error);

  bool IsFileOpen() const { return file_.IsOpen(); }
  // The last Open ended without a file because the drive had no space.
  bool FoundNoSpace() const { return no_space_; }
  // The last failure reported was a full drive (ENOSPC, EDQUOT).
  bool FailedForNoSpace() const { return failed_for_no_space_; }
  // The system's error of the last failure reported, 0 when it had none.
  int FailedError() const { return failed_error_; }
  // The last Open ended without a file because the drive's own folder could not be opened (not there, its
  // connection gone, an I/O error): that error (ENOENT for a folder not there), else 0.
  int FoundDriveGone() const { return drive_gone_; }
  // The last Open ended without a file because a folder on the way may not be written (EACCES, EPERM other than a
  // refused folder or drive, EROFS): that error, else 0. Such an Open makes one attempt.
  int FoundNotAllowed() const { return not_allowed_; }
  // The error of the last failure reported when it was such a refusal of the minute's folder, else 0.
  int FailedNotAllowed() const { return failed_not_allowed_; }
  // Frames lost to a full drive since the writer was made: frames whose write failed so, frames given while the
  // last Open found no space, and frames past the last descriptor on the disk when Save found no space for its
  // own.
  std::uint64_t FramesLostToNoSpace() const { return frames_lost_to_no_space_; }
  // Frames lost since the writer was made because a flush failed (see above): those written after the last
  // descriptor on the disk, and those given while img.dat stayed closed after its cut or a folder's flush failed.
  std::uint64_t FramesLostToFailedFlush() const { return frames_lost_to_failed_flush_; }
  // img.dat was closed by a failed flush (its cut or a folder's flush failed): the minute is on the drive and
  // records nothing more until the next Open.
  bool ClosedByLoss() const { return closed_by_loss_; }
  // The folder ("Q:\\...\\12") that the last Open refused (see MakeFoldersBeneath); empty when none was.
  const std::string& GetRefusedFolder() const { return refused_folder_; }
  // The drive table's line refusing the drive of the last Open (DriveTable::Refusal); empty when it was not.
  const std::string& GetRefusedDrive() const { return refused_drive_; }
  // How many of the minute's records the descriptor on the disk names now: what a reader may play of it.
  std::size_t Described() const { return described_; }
  std::uint32_t GetOffset() const { return offset_; }
  int GetSectorSize() const { return sector_size_; }
  const std::string& GetFolder() const { return folder_; }
  // The text of the last failure report.
  const std::string& GetMessageText() const { return message_; }

 protected:
  // A write failed: the message text names the file, `reason` is the system's text. Sends the failure
  // report; a recorder overrides it to tell one line for each outage of its drive.
  virtual void ReportFailure(WriteKind kind, const std::string& reason);
  // A write of the kind worked, which ends a failure of that kind.
  virtual void ReportSuccess(WriteKind) {}
  // A name in the minute's folder that was no file of the minute was renamed aside; `text` names the file,
  // why it was refused and where it went. No failure: the minute is recorded. This writer has no log and
  // says nothing; a recorder overrides it to log the line.
  virtual void ReportSetAside(const std::string& text);

 private:
  struct AlignedFree {
    std::size_t alignment;
    void operator()(std::uint8_t* block) const;
  };
  using AlignedBlock = std::unique_ptr<std::uint8_t[], AlignedFree>;

  struct FrameBytes {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint64_t padded = 0;  // length rounded up to the sector size
  };

  FrameBytes BytesOf(const LoaderInfo& frame) const;
  // How many of the frames from the first on fit one after the other (all of them in the JPEG form).
  std::size_t FittingRun(std::span<const LoaderInfo> frames) const;
  // Fits for a frame that follows a frame of stretch `last` (none: the next must begin one), with `stretches`
  // begun in the minute.
  Refusal FitsAfter(const LoaderInfo& frame, const StreamStretch* last, std::size_t stretches) const;
  // The record's ms: the JPEG form's second and millisecond, the stream form's time since the minute's start.
  std::int64_t MsOf(const LoaderInfo& frame) const;
  // No records, no stretches, header flags 0.
  void ClearRecords();
  // After records were cut back: the stretches past them go, and the next frame must begin a stretch.
  void TrimStretches();
  // Parses the loaded descriptor of this form into `header`, `records` and the stretches; false when it is
  // damaged.
  bool ParseOwnDescriptor(std::uint8_t& header, std::vector<Record>& records);
  // This form's descriptor of the records held.
  std::vector<std::uint8_t> BuildOwnDescriptor() const;
  void AddRecord(const LoaderInfo& frame, std::uint32_t padded);
  // Cuts img.dat back to the running offset after a failed write; a failing cut is left to the next write.
  void CutToOffset();
  // Writes the batch in one gathered write and adds its records; false, with the file as before, when the
  // batch cannot be written so (past 4 GiB, an unaligned frame buffer, a failed write).
  bool WriteGathered(std::span<const LoaderInfo> batch, bool unbuffered);
  // ENOSPC or EDQUOT: a full drive, which retrying does not help.
  static bool IsNoSpace(int error);
  // False with the reason, and the system's error when there is one (EWOULDBLOCK: img.dat locked by another
  // holder), when the attempt failed. With `aside_if_locked` a locked img.dat goes aside with its descriptor.
  bool TryOpen(std::string& reason, int& error, bool aside_if_locked);
  // Opens img.dat of the open minute folder, locked and still named so: kLocked; kBusy when another holder
  // locks it.
  ImageLock::Result OpenLockedImage();
  // OpenLockedImage; a name there that became no file of the minute since it was looked at is set aside and
  // the open tried once more.
  ImageLock::Result OpenImage();
  // Renames img.dat and the descriptor aside together when either is no regular file of one link, and
  // reports each such name (ReportSetAside).
  void SetAsideForeignFiles();
  // Closes img.dat and lets go of its lock, the folders flushed first (FlushFolders).
  void CloseFile();
  // Flushes the folders holding the folders Open made, then the minute's folder when a checkpoint renamed a
  // descriptor in it since its last flush; each once. False when one failed: the minute failed (FailMinute), and
  // the failure is reported.
  bool FlushFolders();
  // A folder flush worked: it ends a failure of the folders' flushes.
  void FolderFlushed();
  // After a failed folder flush: the frames no descriptor known on the disk names are lost, img.dat is closed and
  // the entries still owed a flush wait for the next Open to make them anew (see the class).
  void FailMinute();
  // Moves each entry whose flush failed aside and back, and owes its folder's flush; false with the reason and the
  // system's error when a move fails.
  bool RemakeDoubtedEntries(std::string& reason, int& error);
  // After a failed flush: the frames since the last descriptor on the disk are lost (see the class).
  void LoseUndescribed();
  // Renames both files aside under the first free suffix, which it returns (".1").
  std::string MoveAside();
  void WriteFrame(const std::uint8_t* data, std::uint32_t length, std::uint32_t padded);
  void WriteUnbuffered(const std::uint8_t* data, std::uint32_t length, std::uint32_t padded);
  std::uint8_t* Bounce();
  // Outcome of Save's writing of the descriptor: kFailed may be tried again, kStop may not (a flush failed).
  enum class SaveStep { kSaved, kFailed, kStop };
  // Flushes img.dat and the new folders, then replaces the descriptor (written, flushed, renamed, its folder
  // flushed). kStop when a flush failed (a file's, or a folder's before the rename: LoseUndescribed done),
  // kFailed with the system's error otherwise.
  SaveStep WriteDescriptor(int& error);
  // Writes the new descriptor beside the old one; false when there is nothing new or it failed (reported).
  bool StageCheckpoint();
  // Flushes img.dat and the staged descriptor; on a failure the descriptor is dropped, the frames it would
  // have described are lost (LoseUndescribed) and the failure reported. False unless both are on the disk.
  bool FlushCheckpoint();
  // Renames the flushed descriptor in; on a failure it is dropped and the failure reported. False unless
  // renamed.
  bool CommitCheckpoint();
  // Reports the failure; `error` is the system's, 0 when there is none.
  void Failed(WriteKind kind, std::string_view file, const std::string& reason, int error);

  DriveTable& drives_;
  SndMessage& messages_;
  RetryWait wait_;
  const Form form_;
  // The stream form: the stretches of the records held, the stretch of the last frame taken (none: the next must
  // be a key frame beginning a stretch), the minute's start, and the frames refused for each reason.
  std::vector<StreamStretch> stretches_;
  std::shared_ptr<const StreamStretch> last_stretch_;
  std::optional<DateTime> minute_start_;
  std::uint64_t refused_[6] = {};
  GWinFile file_;                 // img.dat, open from Open to Save
  std::uint32_t offset_ = 0;      // where the next frame goes
  std::int32_t sector_size_ = 0;  // 0: no padding
  std::string folder_;            // the folder text, ending in '\'
  std::filesystem::path path_;    // the folder it names, once opened (for texts; its files go through folder_fd_)
  UniqueFd folder_fd_;            // that folder, opened without following a link; its files are named in it
  std::string message_;           // the text of the last report
  bool frame_failure_reported_ = false;
  bool no_space_ = false;
  bool failed_for_no_space_ = false;
  int not_allowed_ = 0;
  int failed_not_allowed_ = 0;
  int failed_error_ = 0;
  int drive_gone_ = 0;
  std::uint64_t frames_lost_to_no_space_ = 0;
  std::uint64_t frames_lost_to_failed_flush_ = 0;
  bool flush_failed_ = false;    // since the last flush that worked: a write that works says nothing of the disk
  bool closed_by_loss_ = false;  // img.dat closed after a failed flush whose cut failed, until the next Open
  std::string refused_folder_;   // the folder the last Open refused, as the system writes it
  std::string refused_drive_;    // why the drive table refused the last Open's drive
  std::size_t described_ = 0;    // records the descriptor renamed in names
  std::size_t durable_ = 0;      // records the descriptor known on the disk names (its folder flushed)
  std::optional<StagedReplacement> staged_;  // a checkpoint's descriptor, written, not yet in place
  bool rename_unflushed_ = false;            // a checkpoint renamed a descriptor since the folder's flush
  std::vector<UniqueFd> new_folders_;        // folders holding a folder Open made, until flushed
  std::vector<std::string> new_names_;       // the name each of those holds
  // An entry whose folder's flush failed, until the next Open makes it anew.
  struct Doubted {
    UniqueFd parent;
    std::string name;
    bool aside = false;  // moved aside, not back yet
  };
  std::vector<Doubted> doubted_;
  bool folder_flush_failed_ = false;              // since the last folder flush that worked
  AlignedBlock bounce_{nullptr, AlignedFree{0}};  // for unbuffered writes from unaligned frames
  std::size_t bounce_size_ = 0;
  std::vector<std::uint8_t> zeros_;                    // padding for buffered writes
  std::vector<std::span<const std::uint8_t>> pieces_;  // of one gathered write
};

}  // namespace kd
