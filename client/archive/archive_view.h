#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/archive/stream_pictures.h"
#include "foundation/archive_time.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "foundation/file_views.h"
#include "foundation/gproperty.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {

class ArchiveServiceThreadSafety;
class GLog;

// Walks the recorded frames of one camera forward and backward across minute folders and archive drives,
// inside a playback range, a step of records at a time in time order, optionally only frames whose flags
// pass a filter.
// Every frame found goes to OnCurrentImage with a read-only view of its bytes. Used by one thread; the
// stores are locked inside each of their calls and are not owned.
// A standard camera's minute (streamdesc.dat) is walked in its file's order, which is its time order; each frame
// found is decoded from the key frame at or before it (StreamPictures keeps what was decoded last, so steps and
// play either way decode each frame once while it fits) and goes to OnCurrentPicture. Its frames past the minute's
// end (until the camera's next key frame) carry their own time, in the next minute.
// While a store's drive is still being read (its scan's ScanFrontier), a move whose next minute could lie in
// the unread part stops where it stands and says so (OnBeingRead with that drive) instead of skipping it or
// ending: the next move looks again, and goes on once the scan has read past it.
// A read of a frame or an opening of a minute that fails as a gone drive does (its connection or device gone)
// closes the minute at once, so no descriptor keeps a dead mount alive, and says so (OnDriveGone); the move
// stops where it stands, and the next one opens the minute afresh.
class ArchiveView {
 public:
  enum OPERATION : unsigned char { opNONE = 0, opREWIND = 1, opSEEK = 2 };

  // Orders archive times by their minute; seconds and milliseconds never count.
  struct CmpTm {
    bool operator()(const tm& a, const tm& b) const;
  };

  // The range starts at the clock's now minus 60 minutes and ends at now; current = the range start.
  ArchiveView(int camera, const std::string& archiveFolder, const std::vector<ArchiveServiceThreadSafety*>& stores,
              const Clock& clock = RealClock::Instance());
  virtual ~ArchiveView();
  ArchiveView(const ArchiveView&) = delete;
  ArchiveView& operator=(const ArchiveView&) = delete;

  // One move of `step` records; only the sign counts (0 moves forward).
  void Seek(int direction);
  // To the range start (negative) or end (otherwise) and the nearest frame inside the range.
  void Rewind(int direction);
  // To the frame shown at `t`: the last one at or before it (a standard camera's from the previous minute's frames
  // past its end where `t` lies before its minute's first frame), else the first one after it; steps go on from
  // there. A time outside the range is not moved to.
  void SeekTime(const DateTime& t);

  // Set only when not empty and not beyond the other end (minute comparison; both ends in one minute make a
  // range of that minute); otherwise nothing changes.
  void SetTime1(const tm& t);
  void SetTime2(const tm& t);
  void SetTimes(const tm& t1, const tm& t2);
  // Set without any test.
  void SetTime1(const DateTime& t);
  void SetTime2(const DateTime& t);
  void SetTimes(const DateTime& t1, const DateTime& t2);
  void SetCurrent(const DateTime& t);
  tm GetCurrent() const;
  tm GetTime1() const { return time1.Get(); }
  tm GetTime2() const { return time2.Get(); }
  void SetStep(int n);
  void SetFrameFilter(unsigned char f);
  // The next frame found is delivered even when it is the one delivered last.
  void ForgetFrame();
  // Back to the start of the range (forward, direction >= 0) or its end (backward) without a move: the next
  // Seek that way delivers the range's first (last) frame, even one delivered before.
  void Restart(int direction);
  // Closes the open minute's img.dat; the position stays, and the next move opens the minute again. The decoded
  // pictures of a standard camera's minute go with it.
  void CloseFiles();
  // A standard camera's pictures at 1/scale of their size (1, 2 or 4).
  void SetPictureScale(int scale) { pictures.SetScale(scale); }

  // A minute folder on the way to which another account could have made a folder is passed over like one
  // without frames; with a log, each such folder is named once in it by `reader` ("Player of camera 3: ...").
  void LogRefusalsTo(GLog* log, std::string reader);

  int GetCamera() const { return camera; }
  char GetDrive() const { return drive; }

 protected:
  virtual void OnCurrentImage(const FileDescriptorRead::Record& record, GSpecialPartFileStream& frame,
                              const DateTime& time) = 0;
  // A standard camera's frame, decoded.
  virtual void OnCurrentPicture(const FileDescriptorRead::Record& record, const StreamPicture& picture,
                                const DateTime& time) {
    static_cast<void>(record);
    static_cast<void>(picture);
    static_cast<void>(time);
  }
  // Asked before a standard camera's frame is decoded: false leaves the frame undelivered (the owner's bound on
  // decodes said no); the position moves all the same.
  virtual bool MayDecode() { return true; }
  virtual void OnOutOfRange() = 0;
  virtual void OnNoImage() = 0;
  // The next minute may lie in the part of `drive`'s archive not read yet; nothing moved.
  virtual void OnBeingRead(char drive) = 0;
  // Reading `drive` failed with `error` as a gone drive does; the minute is closed already.
  virtual void OnDriveGone(char drive, int error) {
    static_cast<void>(drive);
    static_cast<void>(error);
  }

 private:
  // How a walk ended: a frame, nothing (out of range), at a part of a drive not read yet (unreadDrive), or at a
  // minute whose drive is gone.
  enum class Walked { kFound, kNone, kUnread, kGone };

  using TimeProperty = GProperty<ArchiveView, tm, CmpTm>;

  void OnStepChanged(GProperty<ArchiveView, int>&);
  void OnTime1Changed(TimeProperty&);
  void OnTime2Changed(TimeProperty&);
  void OnCurrentChanged(TimeProperty&);
  void OnDriveChanged(GProperty<ArchiveView, char>&) {}
  void OnOperationChanged(GProperty<ArchiveView, OPERATION>&);
  void ResetPosition();

  Walked Walk(int direction);
  bool InRange() const;
  void LocateStore();
  // The neighbour minute over every store, or nothing and unreadDrive set where a store still being read may
  // hold one before it.
  std::optional<tm> NeighbourMinute(int direction, const tm& t);
  ArchiveServiceThreadSafety* StoreOfDrive() const;
  bool OpenMinute();
  // The minute being recorded, at `at` (an index of `order`): its descriptor is read again and, where it names
  // more frames, the minute reloaded and `at` set to the same frame in the new order; false otherwise.
  bool ReadGrown(int& at);
  // The same for a standard camera's minute, whose frames keep their indexes as it grows.
  bool ReadGrownStream(int at);
  bool StepInMinute(int direction);
  void Deliver();
  void DeliverPicture();
  // Makes the record the one delivered last and its time the current one; false when it already was.
  bool TakeAsDelivered();
  // The open minute's frame count, whichever its form.
  int MinuteCount() const { return streamOpen ? streamMinute.Count() : minute.Count(); }
  bool MinuteImageOpen() const { return streamOpen ? streamMinute.IsImageOpen() : minute.IsImageOpen(); }
  void CloseMinute();
  // The open minute's last frame (in time order) at or before `ms` of it, or -1.
  int LastAtOrBefore(std::uint32_t ms) const;
  const FileDescriptorRead::Record& RecordAt(int at) const;
  // When a frame is shown within its minute: its time, and for a camera with B-frames its delay after it.
  static std::uint32_t ShownMs(const FileDescriptorRead::Record& record) { return record.ms + record.presentation; }
  // The open standard camera's minute: its frames from `from` on in the order they are shown.
  void SortByPresentation(std::size_t from);
  // Closes the minute and says so where `error` says the drive may be gone; false for any other error.
  bool LetGoIfGone(int error);

  GProperty<ArchiveView, int> camera;
  GProperty<ArchiveView, int> step;
  int index = -1;
  int carry = 0;
  TimeProperty time1;
  TimeProperty time2;
  TimeProperty current;
  // Second and millisecond of `current`, written in place: the property keeps only what changes its minute.
  int currentSecond = 0;
  int currentMillisecond = 0;
  unsigned char filter = 0;
  GProperty<ArchiveView, char> drive;
  FileDescriptorRead minute;
  StreamMinuteRead streamMinute;
  bool streamOpen = false;  // the open minute is a standard camera's
  StreamPictures pictures;
  std::vector<unsigned> order;  // the open minute's records in time order
  FileDescriptorRead::Record lastRecord;
  FileDescriptorRead::Record record;
  GSpecialPartFileStream frameStream;
  std::string archiveFolder;
  std::vector<ArchiveServiceThreadSafety*> stores;
  bool opened = false;
  bool gone = false;     // the last OpenMinute failed as a gone drive does
  bool growing = false;  // the open minute was held by a writer of this process when last read
  bool exhausted = false;
  char lastDrive = 0;
  char unreadDrive = 0;
  // The minute of the frame delivered last: equal records of different minutes are different frames.
  tm lastMinute;
  GProperty<ArchiveView, OPERATION> operation;
  GLog* log = nullptr;
  std::string reader;
  RefusedFolders refused;
};

// The line of a player (`reader`: "Player") whose read of `drive` failed with `error` as a gone drive does.
std::string DriveGoneText(const std::string& reader, char drive, int error);

// A navigator whose callbacks go to member functions of its owner, each only once bound.
template <typename T>
class ArchiveViewUse : public ArchiveView {
 public:
  using CurrentImage = void (T::*)(const FileDescriptorRead::Record&, GSpecialPartFileStream&, const DateTime&);
  using Notice = void (T::*)();
  using DriveNotice = void (T::*)(char);
  using DriveErrorNotice = void (T::*)(char, int);
  using CurrentPicture = void (T::*)(const FileDescriptorRead::Record&, const StreamPicture&, const DateTime&);
  using DecodeAsk = bool (T::*)();

  ArchiveViewUse(T* owner, int camera, const std::string& archiveFolder,
                 const std::vector<ArchiveServiceThreadSafety*>& stores, const Clock& clock = RealClock::Instance())
      : ArchiveView(camera, archiveFolder, stores, clock), owner(owner) {}

  void BindCurrentImage(CurrentImage f) { onCurrentImage = f; }
  void BindNoImage(Notice f) { onNoImage = f; }
  void BindOutOfRange(Notice f) { onOutOfRange = f; }
  // Unbound, a part still being read is told as no image.
  void BindBeingRead(DriveNotice f) { onBeingRead = f; }
  void BindDriveGone(DriveErrorNotice f) { onDriveGone = f; }
  void BindCurrentPicture(CurrentPicture f) { onCurrentPicture = f; }
  void BindMayDecode(DecodeAsk f) { mayDecode = f; }

 protected:
  void OnCurrentImage(const FileDescriptorRead::Record& record, GSpecialPartFileStream& frame,
                      const DateTime& time) override {
    if (onCurrentImage != nullptr) (owner->*onCurrentImage)(record, frame, time);
  }
  void OnCurrentPicture(const FileDescriptorRead::Record& record, const StreamPicture& picture,
                        const DateTime& time) override {
    if (onCurrentPicture != nullptr) (owner->*onCurrentPicture)(record, picture, time);
  }
  bool MayDecode() override { return mayDecode == nullptr || (owner->*mayDecode)(); }
  void OnNoImage() override {
    if (onNoImage != nullptr) (owner->*onNoImage)();
  }
  void OnOutOfRange() override {
    if (onOutOfRange != nullptr) (owner->*onOutOfRange)();
  }
  void OnBeingRead(char drive) override {
    if (onBeingRead != nullptr) {
      (owner->*onBeingRead)(drive);
    } else {
      OnNoImage();
    }
  }
  void OnDriveGone(char drive, int error) override {
    if (onDriveGone != nullptr) (owner->*onDriveGone)(drive, error);
  }

 private:
  T* owner;
  CurrentImage onCurrentImage = nullptr;
  Notice onNoImage = nullptr;
  Notice onOutOfRange = nullptr;
  DriveNotice onBeingRead = nullptr;
  DriveErrorNotice onDriveGone = nullptr;
  CurrentPicture onCurrentPicture = nullptr;
  DecodeAsk mayDecode = nullptr;
};

}  // namespace kd
