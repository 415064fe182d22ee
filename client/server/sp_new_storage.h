#pragma once

#include <map>
#include <memory>
#include <set>

#include "client/archive/archive_view.h"
#include "client/server/server_process_local.h"
#include "foundation/clock.h"
#include "foundation/frame_buffers.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"

namespace kd {

// Remote playback of the recordings of one camera or of all cameras: one navigator per camera counted at
// construction, driven by the parameters of each request line (range, direction, jumps, pause); every
// frame found goes out as one frame, with its recorded bytes or re-encoded at half or quarter size. Where a
// drive's archive is still being read, a playing camera waits for the scan instead of skipping or ending.
// A standard camera's frames go out as JPEG pictures of the decoded frame; the connection holds one of the servers'
// decode slots (StreamDecodeSlots::ForServers) from its first such frame until it ends, and where none is free it
// gets the busy answer and ends.
class SPNewStorage final : public SPIntermediate1 {
 public:
  // The navigators of cameras 1 to the camera count, over each camera's stores (none for a camera without
  // archive drives); their range starts as the hour before `clock`'s now. `log` (may be null) names the
  // folders that playback passes over.
  SPNewStorage(KDSetup* setup, KDStatistic* statistic, GLog* log, const Clock& clock);
  ~SPNewStorage() override;

  // SPIntermediate1's parameters, then "time1", "time2" (17 digits; EConvertError otherwise), "step",
  // "rewind", "shift", "seek", "pause" and "stopped"; a bad number leaves with EConvertError. A camera's
  // navigator goes to the start of its range (to its end for backward play) on the connection's first line
  // that names the camera, when the line moves the range's start, or when it puts the range's end before the
  // position; otherwise play resumes.
  void Start(ConnectionInfo& connection, AssociativeArray& request) override;
  // A pending jump moves each camera of the request once; otherwise each playing camera whose turn it is
  // advances by one frame.
  void Step() override;
  // Direction forward, nothing playing, no pending jump, no archive file open, no camera named by the next
  // connection yet; the navigators keep their ranges.
  void Reset() override;

  const std::set<int>& Playing() const { return playing; }
  // A playing camera waits where its drive is still being read.
  bool WaitsForArchive() const override;

 private:
  using Navigator = ArchiveViewUse<SPNewStorage>;

  Navigator* NavigatorOf(int camera);
  // ForEachCameraOfRequest with `current` set for each.
  template <class F>
  void ForEachCameraOfRequestAsCurrent(const F& f);
  bool HasNavigation() const { return rewind != 0 || shift != 0 || seek != 0; }
  void Navigate();
  void Advance();
  bool IsTurnOf();
  int ChooseCamera();
  int Decimation() const;
  // The frame read whole into `frameBuffer`, re-encoded when the regime asks; false on a codec failure.
  bool PrepareFrame(GSpecialPartFileStream& frame, std::uint32_t size);

  void OnCurrentImage(const FileDescriptorRead::Record& record, GSpecialPartFileStream& frame, const DateTime& time);
  void OnCurrentPicture(const FileDescriptorRead::Record& record, const StreamPicture& picture, const DateTime& time);
  bool MayDecode();
  void SendFrame(const DateTime& time);
  void OnOutOfRange();
  void OnNoImage();
  // The camera waits where it stands, still playing: its next turn looks again, and plays on once that part of
  // the drive has been read. Nothing is sent meanwhile, as for a pause.
  void OnBeingRead(char drive);
  // Every camera's minute on the drive is closed at once; said once until a frame is read from it again.
  void OnDriveGone(char drive, int error);
  void OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target);

  std::map<int, std::unique_ptr<Navigator>> navigators;
  GMemoryStream frameBuffer;
  ImcodecImportUse<SPNewStorage> codec;
  KdBitmap decoded;
  int current = 0;
  int rewind = 0;
  int shift = 0;
  int seek = 0;
  int allCameras = 0;
  int step = 1;
  std::set<int> playing;
  std::set<int> named;      // the cameras that lines of this connection named
  std::set<int> beingRead;  // the cameras whose last step met a part still being read
  GLog* const playbackLog;
  std::set<char> goneDrives;  // the drives whose failure was said, until a frame is read from them again
  std::unique_ptr<StreamDecodeSlots::Slot> decodeSlot;
  bool decodeRefused = false;  // a decode found no slot: the connection gets the busy answer
};

}  // namespace kd
