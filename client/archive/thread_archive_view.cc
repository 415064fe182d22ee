/*
 * Turns the player's kdm_archive_* events into movements of per-camera navigators and queues what
 * they deliver for display. The event handlers decide which cameras are in the archive, which of
 * them play and in what direction, and each work step moves the playing cameras whose turn it is.
 * A navigator answers a move through the bound callbacks, which carry no camera number, so
 * activeCamera has to be set before every move. The callbacks fill that camera's entry in the
 * frames vector, decode into it where needed, and end in QueueFrame, which takes the display lock
 * for the push.
 */
#include "client/archive/thread_archive_view.h"

#include <mutex>
#include <utility>

#include "client/core/archive_services.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr IMAGE_SOURCE kArchiveSource{2};
// DateTime values count in days, so five minutes are 5 / 1440, about 0.00347.
constexpr double kFiveMinutes = 5.0 / (24.0 * 60.0);

// The text of an optional key, or nothing when it is absent.
std::optional<std::string> Optional(Event& event, const char* key) {
  try {
    return event.Get(key);
  } catch (const EAAException&) {
    return std::nullopt;
  }
}

}  // namespace

// The frames vector is indexed by camera number, hence one entry more than there are cameras: 4
// cameras give entries 0 to 4. A count of zero or less still gives one entry, so index 0, the
// initial activeCamera, exists.
ThreadArchiveView::ThreadArchiveView(GLog* log, KDSetup* settings, DisplayQueues* display_queues,
                                     GSysCriticalSection* display_lock, const Clock& clock)
    : KDBaseThread(log, settings),
      displayQueues(display_queues),
      displayLock(display_lock),
      codec(this, &ThreadArchiveView::OnRequestBitmap, nullptr, nullptr),
      cameraCount(settings->GetCameraCount()),
      frames(static_cast<std::size_t>(cameraCount > 0 ? cameraCount + 1 : 1)) {
  const std::string folder = settings->GetArchiveFolder();
  for (int camera = 1; camera <= cameraCount; ++camera) {
    // The navigator keeps to one camera and reports to this object; the callbacks bound below must
    // be in place before its first move.
    auto view = std::make_unique<Navigator>(this, camera, folder, ArchiveServicesOfCamera(*settings, camera), clock);
    view->BindCurrentImage(&ThreadArchiveView::OnCurrentImage);
    view->BindCurrentPicture(&ThreadArchiveView::OnCurrentPicture);
    view->SetPictureScale(scale);
    view->BindNoImage(&ThreadArchiveView::OnNoImage);
    view->BindOutOfRange(&ThreadArchiveView::OnOutOfRange);
    view->BindBeingRead(&ThreadArchiveView::OnBeingRead);
    view->BindDriveGone(&ThreadArchiveView::OnDriveGone);
    view->LogRefusalsTo(log, "Player");
    views.emplace(camera, std::move(view));
  }
  AddHandler("kdm_archive_enabled", &ThreadArchiveView::OnArchiveEnabled);
  AddHandler("kdm_archive_params", &ThreadArchiveView::OnArchiveParams);
  AddHandler("kdm_archive_play", &ThreadArchiveView::OnArchivePlay);
  AddHandler("kdm_archive_seek", &ThreadArchiveView::OnArchiveSeek);
  AddHandler("kdm_archive_shift", &ThreadArchiveView::OnArchiveShift);
  AddHandler("kdm_archive_rewind", &ThreadArchiveView::OnArchiveRewind);
  // Nothing plays yet, so the thread starts at the idle pace; ApplyInterval changes it once a
  // camera plays.
  SetInterval(kIdleInterval);
}

ThreadArchiveView::~ThreadArchiveView() = default;

// The navigators call back into this object. As the first member declared, the map would otherwise
// be destroyed last, after the codec and the frames that those callbacks use.
void ThreadArchiveView::BeforeDestruction() { views.clear(); }

const ArchiveView* ThreadArchiveView::View(int camera) const {
  const auto it = views.find(camera);
  return it == views.end() ? nullptr : it->second.get();
}

void ThreadArchiveView::Step() {
  // A handler run between cameras may change the set: walk a copy, skip cameras that left it.
  const std::set<int> cameras = archiveCameras;
  // Events are handled after each camera, not once per pass, so a stop or a seek takes effect
  // before the next camera moves.
  for (const int camera : cameras) {
    if (!archiveCameras.contains(camera)) continue;
    // Set anew for each camera, because a handler run by ProcessEvents may have left another
    // number here.
    activeCamera = camera;
    if (ShouldAdvance(camera)) ViewOf(camera).Seek(playValue);
    ProcessEvents();
  }
}

// The lock covers the size query alone and is released before the seek, whose callbacks take it
// again in QueueFrame. With the limit of 4, a camera with 3 frames waiting may still move and one
// with 4 may not.
bool ThreadArchiveView::ShouldAdvance(int camera) {
  std::size_t queued = 0;
  {
    std::lock_guard hold(*displayLock);
    queued = (*displayQueues)[static_cast<std::size_t>(camera - 1)].size();
  }
  return queued < kQueueLimit && playingCameras.contains(camera) && IsTurn(camera);
}

// Keeps several playing cameras close to one time by moving the one that lags. With camera 1 at
// 10:05 and camera 2 at 10:03, forward play moves camera 2; backward play moves camera 1, as the
// later time is then the one behind.
bool ThreadArchiveView::IsTurn(int camera) {
  if (playingCameras.size() < 2) return true;
  // A camera waiting at a part still being read looks again at each step and holds no other camera back: the
  // others play on, or reach their own unread part and say so.
  if (beingRead.contains(camera) || atGoneDrive.contains(camera)) return true;
  return camera == (playValue > 0 ? EarliestCamera() : LatestCamera());
}

// The comparison is strict, so among equal times the lowest camera number wins; once it has moved
// on, the other becomes the earliest. The result is 0 when every playing camera is waiting.
int ThreadArchiveView::EarliestCamera() const {
  int best = 0;
  tm best_time{};
  for (const int camera : playingCameras) {
    if (beingRead.contains(camera) || atGoneDrive.contains(camera)) continue;
    const tm t = views.at(camera)->GetCurrent();
    if (best == 0 || CompareTm(t, best_time) < 0) {
      best = camera;
      best_time = t;
    }
  }
  return best;
}

int ThreadArchiveView::LatestCamera() const {
  int best = 0;
  tm best_time{};
  for (const int camera : playingCameras) {
    if (beingRead.contains(camera) || atGoneDrive.contains(camera)) continue;
    const tm t = views.at(camera)->GetCurrent();
    if (best == 0 || CompareTm(t, best_time) > 0) {
      best = camera;
      best_time = t;
    }
  }
  return best;
}

// Picks the camera that lags in the direction of the move: the latest for a negative direction,
// the earliest for zero or a positive one. Unlike IsTurn, it does not pass over cameras waiting at
// an unread part or a gone drive.
int ThreadArchiveView::ChosenCamera(int direction) const {
  if (archiveCameras.empty()) return 0;
  if (archiveCameras.size() < 2) return *archiveCameras.begin();
  // The choice is among the cameras in the archive, whether they play or not.
  int best = 0;
  tm best_time{};
  for (const int camera : archiveCameras) {
    const tm t = views.at(camera)->GetCurrent();
    const int order = CompareTm(t, best_time);
    // The first camera is taken whatever its order, since best_time holds no real time until then.
    if (best == 0 || (direction < 0 ? order > 0 : order < 0)) {
      best = camera;
      best_time = t;
    }
  }
  return best;
}

void ThreadArchiveView::ApplyInterval() {
  if (playingCameras.empty()) {
    SetInterval(kIdleInterval);
  } else {
    // Negative (speed above 10) gives the longest pause, as the base's clamp of a negative value does.
    SetInterval(playInterval < 0 ? 1000u : static_cast<unsigned>(playInterval));
  }
}

void ThreadArchiveView::Refuse(const Event& event, const std::string& why) {
  if (Log() != nullptr) Log()->Write("ThreadArchiveView: " + event.GetName() + " refused: " + why);
}

std::optional<int> ThreadArchiveView::Number(const Event& event, const char* key, const std::string& text) {
  try {
    return StrToTruncatedInt(text);
  } catch (const Exception&) {
    Refuse(event, std::string(key) + " = \"" + text + "\" is not a number");
    return std::nullopt;
  }
}

std::optional<DateTime> ThreadArchiveView::Time(const Event& event, const char* key, const std::string& text) {
  try {
    return DigitsToDateTime(text);
  } catch (const Exception&) {
    Refuse(event, std::string(key) + " = \"" + text + "\" is not a valid date and time");
    return std::nullopt;
  }
}

// Camera 0 stands for all cameras. Enabling one camera makes it the only one in the archive, while
// disabling one leaves the others as they are. With archive {1, 2, 3} and playing {1, 2}, enabling
// 2 leaves {2} and {2}; enabling 3 leaves {3} in the archive and nothing playing.
void ThreadArchiveView::OnArchiveEnabled(Event& event) {
  const std::string cam_text = event.Get("cam");
  const std::string enabled_text = event.Get("enabled");
  const std::optional<int> cam = Number(event, "cam", cam_text);
  if (!cam) return;
  const std::optional<int> enabled = Number(event, "enabled", enabled_text);
  if (!enabled) return;
  if (*cam < 0 || *cam > cameraCount) {
    Refuse(event, "cam = " + std::to_string(*cam) + " is no camera");
    return;
  }
  if (*cam != 0 && *enabled != 0) {
    for (const int other : archiveCameras) {
      if (other != *cam) ViewOf(other).ForgetFrame();
    }
    // Read before the set is cleared, so a camera that was already playing plays on alone.
    const bool was_playing = playingCameras.contains(*cam);
    playingCameras.clear();
    if (was_playing) playingCameras.insert(*cam);
    archiveCameras = {*cam};
  } else if (*cam != 0) {
    playingCameras.erase(*cam);
    archiveCameras.erase(*cam);
  } else if (*enabled != 0) {
    // This only adds cameras to the archive; the new ones stand still until the next play event.
    for (int camera = 1; camera <= cameraCount; ++camera) archiveCameras.insert(camera);
  } else {
    for (const int camera : archiveCameras) ViewOf(camera).ForgetFrame();
    archiveCameras.clear();
    playingCameras.clear();
  }
  // Shown again from the archive, a camera still at an unread part says so again.
  beingRead.clear();
  ApplyInterval();
}

void ThreadArchiveView::OnArchiveParams(Event& event) {
  Params p;
  // Every present value is converted first: one bad value refuses the whole event.
  const auto number = [&](const char* key, std::optional<int>& out) {
    const std::optional<std::string> text = Optional(event, key);
    // An absent key is no failure: it leaves the optional empty, and the value it would change
    // stays as it is.
    if (!text) return true;
    out = Number(event, key, *text);
    return out.has_value();
  };
  const auto time = [&](const char* key, std::optional<DateTime>& out) {
    const std::optional<std::string> text = Optional(event, key);
    if (!text) return true;
    out = Time(event, key, *text);
    return out.has_value();
  };
  // The chain stops at the first value that does not convert, so a refused event leaves a single
  // log line.
  if (!number("speed", p.speed) || !number("quality", p.quality) || !number("step", p.step) ||
      !time("time1", p.time1) || !time("time2", p.time2) || !time("curr", p.curr) || !number("regime", p.regime)) {
    return;
  }

  if (p.speed) {
    // Speed 10 gives an interval of 0, speed 5 gives 160 and speed 0 gives 320. Speed 11 gives
    // -32, which ApplyInterval turns into 1000.
    playInterval = (10 - *p.speed) * 32;
    ApplyInterval();
  }
  if (p.quality) {
    static constexpr int kScales[] = {1, 2, 4};
    // Quality 0, 1 and 2 give scales 1, 2 and 4; any other number keeps the present scale.
    if (*p.quality >= 0 && *p.quality <= 2) scale = kScales[*p.quality];
  }
  for (auto& [camera, view] : views) {
    // The navigators must have the same scale as this object: OnCurrentPicture labels their
    // decoded pictures with it.
    view->SetPictureScale(scale);
    if (p.step) view->SetStep(*p.step);
    if (p.time1 && p.time2) {
      view->SetTimes(*p.time1, *p.time2);
    } else if (p.time1) {
      view->SetTime1(*p.time1);
    } else if (p.time2) {
      view->SetTime2(*p.time2);
    }
    // The position comes after the range, so the navigator already has the new limits when it is
    // placed.
    if (p.curr) view->SetCurrent(*p.curr);
    if (p.regime) view->SetFrameFilter(static_cast<unsigned char>(*p.regime));
  }
}

// A non-zero value is kept as the step for every later seek, its sign giving the direction.
// Starting takes the archive cameras as they are now; a camera added to the archive later does not
// play until the next play event.
void ThreadArchiveView::OnArchivePlay(Event& event) {
  const std::optional<int> play = Number(event, "play", event.Get("play"));
  if (!play) return;
  if (*play != 0) {
    playValue = *play;
    playingCameras = archiveCameras;
  } else {
    playingCameras.clear();
  }
  ApplyInterval();
}

bool ThreadArchiveView::IsStandardCamera(int camera) {
  try {
    return Settings()->StandardSourceOf(camera).has_value();
  } catch (const std::exception&) {
    return false;  // keys that do not parse: no stream of it is recorded since, its minutes play as they are
  }
}

// Every value is converted before any camera moves. "at" takes precedence over "to", and "to" over
// the plain step; the seek value is still required, as its sign chooses the camera when "all" is
// absent or 0.
void ThreadArchiveView::OnArchiveSeek(Event& event) {
  const std::optional<int> seek = Number(event, "seek", event.Get("seek"));
  if (!seek) return;
  int all = 0;
  if (const std::optional<std::string> text = Optional(event, "all")) {
    const std::optional<int> value = Number(event, "all", *text);
    if (!value) return;
    all = *value;
  }
  // "at": to the frame shown at that time (the step's direction is not used).
  std::optional<DateTime> at;
  if (const std::optional<std::string> text = Optional(event, "at")) {
    at = Time(event, "at", *text);
    if (!at) return;
  }
  // "to": the time the player window moved to. A standard camera goes to the frame shown then, as with "at"; a
  // maker's camera steps from it in the seek's direction as it always has.
  std::optional<DateTime> to;
  if (const std::optional<std::string> text = Optional(event, "to")) {
    to = Time(event, "to", *text);
    if (!to) return;
  }
  const auto move = [&](int camera, Navigator& view) {
    if (at) {
      view.SeekTime(*at);
    } else if (to && IsStandardCamera(camera)) {
      view.SeekTime(*to);
    } else {
      view.Seek(*seek);
    }
  };
  const int saved = activeCamera;
  if (all != 0) {
    // This walks every configured camera, including those not shown from the archive.
    for (auto& [camera, view] : views) {
      activeCamera = camera;
      move(camera, *view);
    }
  } else if (const int camera = ChosenCamera(*seek); camera != 0) {
    activeCamera = camera;
    move(camera, ViewOf(camera));
  }
  activeCamera = saved;
}

// Moves one camera five minutes by the sign of the shift, then seeks from there: from 10:07, a
// shift of 1 starts at 10:12 and a shift of -1 at 10:02.
void ThreadArchiveView::OnArchiveShift(Event& event) {
  const std::optional<int> shift = Number(event, "shift", event.Get("shift"));
  if (!shift) return;
  const int camera = ChosenCamera(*shift);
  if (camera == 0) return;
  Navigator& view = ViewOf(camera);
  const tm current = view.GetCurrent();
  // A year of -1 marks a time that is not set, which gives nothing to shift from.
  if (current.year == -1) return;
  const double minute = TmToDateTimeMinute(current).Value();
  const int saved = activeCamera;
  activeCamera = camera;
  view.SetCurrent(DateTime(*shift < 0 ? minute - kFiveMinutes : minute + kFiveMinutes));
  view.Seek(*shift);
  activeCamera = saved;
}

void ThreadArchiveView::OnArchiveRewind(Event& event) {
  const std::optional<int> rewind = Number(event, "rewind", event.Get("rewind"));
  if (!rewind) return;
  const std::set<int> cameras = archiveCameras;
  for (const int camera : cameras) {
    activeCamera = camera;
    ViewOf(camera).Rewind(*rewind);
  }
}

void ThreadArchiveView::OnCurrentImage(const FileDescriptorRead::Record& record, GSpecialPartFileStream& frame,
                                       const DateTime& time) {
  // A delivered frame ends both kinds of waiting, so the camera counts again in IsTurn and a later
  // unread part is announced afresh.
  beingRead.erase(activeCamera);
  atGoneDrive.erase(activeCamera);
  LCommonInfo& info = frames[static_cast<std::size_t>(activeCamera)];
  // A stream of its own for every frame, filled in one read: a queued frame's bytes never change.
  const std::uint32_t size = frame.GetSize();
  KdStream bytes(static_cast<int>(size));
  GMemoryStream& stream = *bytes.GetStream()->GetStream();
  stream.Resize(size);
  stream.SetSize(frame.Read(stream.At(0), size));
  stream.SetPosition(0);
  // A frame not read whole is not shown: its JPEG may decode from the part that arrived.
  if (stream.GetSize() != size) return;
  // Done only once the frame was read whole, so a drive that fails again after this gets a new log
  // line.
  goneDrives.erase(ViewOf(activeCamera).GetDrive());
  // The decoder below still reads through the stream reference, so this move has to hand over the
  // stream object itself.
  info.stream = std::move(bytes);
  try {
    // The decoder gets its target from OnRequestBitmap, which puts a new bitmap into this same
    // entry. If decoding fails, the entry is not queued.
    codec.Decompress(stream, nullptr, scale, 1, 1, 0);
  } catch (const EIMCODEC& e) {
    Mailbox().Print(GetClassName() + "::OnCurrentImage -> " + e.what() + ", code: " + std::to_string(e.GetCode()));
    return;
  }
  QueueArchivePicture(record, time);
}

void ThreadArchiveView::OnCurrentPicture(const FileDescriptorRead::Record& record, const StreamPicture& picture,
                                         const DateTime& time) {
  beingRead.erase(activeCamera);
  atGoneDrive.erase(activeCamera);
  goneDrives.erase(ViewOf(activeCamera).GetDrive());
  LCommonInfo& info = frames[static_cast<std::size_t>(activeCamera)];
  // No coded bytes go with it: the picture is the frame.
  info.stream = KdStream();
  info.bitmap = KdBitmap(picture.width, picture.height, 24);
  info.bitmap.SetScale(scale);
  picture.CopyTo(*info.bitmap.GetBitmap());
  QueueArchivePicture(record, time);
}

void ThreadArchiveView::QueueArchivePicture(const FileDescriptorRead::Record& record, const DateTime& time) {
  LCommonInfo& info = frames[static_cast<std::size_t>(activeCamera)];
  info.source = kArchiveSource;
  info.regime = IMAGE_REGIME{static_cast<std::uint8_t>(scale)};
  info.camera = activeCamera;
  info.time = time;
  // The entry is reused from frame to frame, so the mark has to be cleared as well as set;
  // otherwise one marked frame would mark all that follow.
  if ((record.flags & FileDescriptorRead::kSecondFlag) != 0) {
    info.flags |= kFrameModeMark;
  } else {
    info.flags &= static_cast<std::uint16_t>(~kFrameModeMark);
  }
  QueueFrame();
}

// Stops only this camera, which stays in the archive set. If it went on counting as playing, a
// camera that can go no further could remain the one furthest behind and hold back the others.
void ThreadArchiveView::OnOutOfRange() {
  playingCameras.erase(activeCamera);
  beingRead.erase(activeCamera);
  atGoneDrive.erase(activeCamera);
}

void ThreadArchiveView::OnNoImage() {
  OnOutOfRange();
  LCommonInfo& info = frames[static_cast<std::size_t>(activeCamera)];
  info.camera = activeCamera;
  // Without the release, QueueFrame would find the previous picture and queue it again in place of
  // the no-picture status.
  info.bitmap.Release();
  info.source = kArchiveSource;
  QueueFrame();
}

void ThreadArchiveView::OnBeingRead(char drive) {
  // A repeat for the same drive ends here, although the camera asks again at each turn. Told of D,
  // it stays silent for D but queues a new record if the unread part is then on E.
  const auto [told, first] = beingRead.try_emplace(activeCamera, drive);
  if (!first && told->second == drive) return;
  told->second = drive;
  LCommonInfo& info = frames[static_cast<std::size_t>(activeCamera)];
  info.camera = activeCamera;
  info.bitmap.Release();
  info.source = kArchiveSource;
  info.archiveDrive = drive;
  QueueFrame(kFrameArchiveBeingRead);
}

// The camera keeps playing and tries again on its turns; the mark only keeps the other cameras
// from waiting for it.
void ThreadArchiveView::OnDriveGone(char drive, int error) {
  atGoneDrive.insert(activeCamera);
  for (auto& [camera, view] : views) {
    if (view->GetDrive() == drive) view->CloseFiles();
  }
  // The insert comes before the log test, so the drive is marked as reported even without a log.
  if (!goneDrives.insert(drive).second || Log() == nullptr) return;
  Log()->Write(DriveGoneText("Player", drive, error));
}

void ThreadArchiveView::OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target) {
  // The entry keeps ownership of the bitmap whose pointer is handed out, so it must not be
  // replaced until the decoder has finished.
  LCommonInfo& info = frames[static_cast<std::size_t>(activeCamera)];
  // A fresh picture per frame: the frames already queued keep theirs.
  info.bitmap = KdBitmap(width, height, bytes_per_pixel * 8);
  info.bitmap.SetScale(scale);
  *target = info.bitmap.GetBitmap();
}

void ThreadArchiveView::QueueFrame(FrameStatus without) {
  const int c = activeCamera;
  // Camera 0 means that no camera has been made active yet; it and numbers beyond the queues are
  // dropped, as c - 1 would be no valid index.
  if (c < 1 || static_cast<std::size_t>(c) > displayQueues->size()) return;
  LCommonInfo& info = frames[static_cast<std::size_t>(c)];
  // The status follows from the bitmap alone, so a caller with nothing to show must release the
  // bitmap first.
  info.status = info.bitmap.IsEmpty() ? without : kFrameHasPicture;
  std::lock_guard hold(*displayLock);
  (*displayQueues)[static_cast<std::size_t>(c - 1)].push(info);
}

}  // namespace kd
