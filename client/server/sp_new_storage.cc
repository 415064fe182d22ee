#include "client/server/sp_new_storage.h"

#include <algorithm>

#include "client/core/archive_services.h"
#include "client/server/connection.h"
#include "client/server/eid_exception.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

constexpr double kFiveMinutes = 5.0 / (24 * 60);

std::vector<ArchiveServiceThreadSafety*> StoresOf(const KDSetup& setup, int camera) {
  try {
    return ArchiveServicesOfCamera(setup, camera);
  } catch (const Exception&) {
    return {};  // a camera without archive drives plays nothing
  }
}

}  // namespace

SPNewStorage::SPNewStorage(KDSetup* setup_value, KDStatistic* statistic_value, GLog* log, const Clock& clock)
    : SPIntermediate1(setup_value, statistic_value),
      codec(this, &SPNewStorage::OnRequestBitmap, nullptr, nullptr),
      playbackLog(log) {
  frameBuffer.Reserve(8192);
  // The settings bound the count to 1024.
  const int count = CameraCount();
  for (int n = 1; n <= count; ++n) {
    auto navigator = std::make_unique<Navigator>(this, n, setup->GetArchiveFolder(), StoresOf(*setup, n), clock);
    navigator->BindCurrentImage(&SPNewStorage::OnCurrentImage);
    navigator->BindCurrentPicture(&SPNewStorage::OnCurrentPicture);
    navigator->BindMayDecode(&SPNewStorage::MayDecode);
    navigator->BindOutOfRange(&SPNewStorage::OnOutOfRange);
    navigator->BindNoImage(&SPNewStorage::OnNoImage);
    navigator->BindBeingRead(&SPNewStorage::OnBeingRead);
    navigator->BindDriveGone(&SPNewStorage::OnDriveGone);
    navigator->LogRefusalsTo(log, "Server playback");
    navigators.emplace(n, std::move(navigator));
  }
}

SPNewStorage::~SPNewStorage() = default;

SPNewStorage::Navigator* SPNewStorage::NavigatorOf(int n) {
  const auto it = navigators.find(n);
  return it == navigators.end() ? nullptr : it->second.get();
}

template <class F>
void SPNewStorage::ForEachCameraOfRequestAsCurrent(const F& f) {
  ForEachCameraOfRequest([&](int n) {
    current = n;
    f(n);
  });
}

void SPNewStorage::Start(ConnectionInfo& connection_value, AssociativeArray& request) {
  const int previous = camera;
  SPIntermediate1::Start(connection_value, request);
  // A camera without a navigator (above the count at construction) is treated as one without recordings.
  if (camera != previous && camera != 0) {
    playing.clear();
    if (NavigatorOf(camera) != nullptr) playing.insert(camera);
  }
  rewind = shift = seek = 0;
  tm t1 = MakeEmptyTm();
  tm t2 = MakeEmptyTm();
  const std::string* time1 = FindParameter(request, "time1");
  const std::string* time2 = FindParameter(request, "time2");
  if (time1 != nullptr) t1 = TmFromDateTime(DigitsToDateTime(*time1));
  if (time2 != nullptr) t2 = TmFromDateTime(DigitsToDateTime(*time2));
  if (const std::string* text = FindParameter(request, "step")) step = StrToTruncatedInt(*text);
  if (const std::string* text = FindParameter(request, "rewind")) rewind = StrToTruncatedInt(*text);
  if (const std::string* text = FindParameter(request, "shift")) shift = StrToTruncatedInt(*text);
  if (const std::string* text = FindParameter(request, "seek")) seek = StrToTruncatedInt(*text);
  if (const std::string* pause = FindParameter(request, "pause")) {
    request["stopped"].assign(1, StrToInt(*pause) != 0 ? '1' : '0');
  }
  if (const std::string* stopped = FindParameter(request, "stopped")) {
    connection->answered = StrToInt(*stopped) != 0 ? 1 : 0;
    if (connection->answered != 0) playing.clear();
  } else {
    connection->answered = playing.empty() ? 1 : 0;
  }
  allCameras = camera == 0 ? 1 : 0;
  ForEachCameraOfRequestAsCurrent([&](int n) {
    Navigator* navigator = NavigatorOf(n);
    if (navigator == nullptr) return;
    navigator->SetPictureScale(Decimation());
    if (connection->answered == 0) playing.insert(n);
    const tm was1 = navigator->GetTime1();
    const tm position = navigator->GetCurrent();
    if (time1 != nullptr && time2 != nullptr) {
      navigator->SetTimes(t1, t2);
    } else if (time1 != nullptr) {
      navigator->SetTime1(t1);
    } else {
      navigator->SetTime2(t2);
    }
    // Where an earlier connection of this processor stopped is another viewer's place, and it may lie past
    // everything recorded since (a camera that dropped out, minutes the keeper deleted): the connection's
    // first line for a camera plays from its range's start (end, backward), and so does a line that moves the
    // start or puts the end before the position. A viewer that repeats its range with every steering line,
    // or only moves its end, plays on.
    const bool first = named.insert(n).second;
    const bool moved = CompareTmMinute(navigator->GetTime1(), was1) != 0 ||
                       (position.year != -1 && CompareTmMinute(navigator->GetTime2(), position) < 0);
    if (first || moved) navigator->Restart(step);
  });
}

void SPNewStorage::Step() {
  if (HasNavigation()) {
    ForEachCameraOfRequestAsCurrent([&](int) { Navigate(); });
  } else {
    for (const auto& [n, navigator] : navigators) {
      current = n;
      if (playing.count(n) != 0) Advance();
    }
  }
  rewind = shift = seek = 0;
  if (decodeRefused) {
    decodeRefused = false;
    connection->thread->WriteLine("TCP ?mode=busy");
    throw EIdException("busy: the servers decode as many standard cameras' frames as they may");
  }
}

void SPNewStorage::Reset() {
  // A processor waits for its next connection with no archive file open: a held img.dat keeps a deleted
  // minute's space from retention.
  for (const auto& [n, navigator] : navigators) navigator->CloseFiles();
  decoded.Release();
  decodeSlot.reset();
  decodeRefused = false;
  step = 1;
  playing.clear();
  rewind = shift = seek = 0;
  named.clear();
  beingRead.clear();
  SPIntermediate1::Reset();
}

void SPNewStorage::Navigate() {
  Navigator* navigator = NavigatorOf(current);
  if (navigator == nullptr) return;
  if (rewind != 0) {
    navigator->Rewind(rewind);
  } else if (shift != 0) {
    const tm now = navigator->GetCurrent();
    if (now.year == -1) return;
    const double minute = TmToDateTimeMinute(now).Value();
    navigator->SetCurrent(DateTime(shift > 0 ? minute + kFiveMinutes : minute - kFiveMinutes));
    navigator->Seek(shift);
  } else if (seek != 0) {
    navigator->Seek(seek);
  }
}

void SPNewStorage::Advance() {
  if (IsTurnOf()) NavigatorOf(current)->Seek(step);
}

bool SPNewStorage::IsTurnOf() { return allCameras == 0 || current == ChooseCamera(); }

int SPNewStorage::ChooseCamera() {
  const int first = *playing.begin();
  const tm reference = NavigatorOf(first)->GetCurrent();
  int result = first;
  for (auto it = std::next(playing.begin()); it != playing.end(); ++it) {
    if (CompareTm(NavigatorOf(*it)->GetCurrent(), reference) < 0) result = *it;
  }
  return result;
}

int SPNewStorage::Decimation() const {
  if (regime == kFull) return 1;
  return regime == kQuarter ? 4 : 2;
}

bool SPNewStorage::PrepareFrame(GSpecialPartFileStream& frame, std::uint32_t size) {
  // Room for the whole record first: growing by 8 KB steps would copy a large frame many times.
  frameBuffer.Clear();
  frameBuffer.Reserve(size);
  frameBuffer.Resize(size);
  frameBuffer.SetSize(frame.Read(frameBuffer.At(0), size));
  frameBuffer.SetPosition(0);
  // A frame not read whole is not sent: its drive may be gone, and the viewer would get a piece of it.
  if (frameBuffer.GetSize() != size) return false;
  goneDrives.erase(NavigatorOf(current)->GetDrive());
  const int d = Decimation();
  if (d == 1) return true;
  try {
    codec.Decompress(frameBuffer, nullptr, d, 2, 0, 0);
    WinBitmap* picture = decoded.GetBitmap();
    if (picture == nullptr) return false;
    frameBuffer.Clear();
    codec.Compress(*picture, frameBuffer, 50, 2);
  } catch (const EIMCODEC&) {
    return false;
  }
  return true;
}

void SPNewStorage::OnCurrentImage(const FileDescriptorRead::Record& record, GSpecialPartFileStream& frame,
                                  const DateTime& time) {
  beingRead.erase(current);
  if (!PrepareFrame(frame, record.size)) return;
  SendFrame(time);
}

bool SPNewStorage::MayDecode() {
  if (!decodeSlot) decodeSlot = StreamDecodeSlots::ForServers().Take();
  if (!decodeSlot) decodeRefused = true;
  return decodeSlot != nullptr;
}

void SPNewStorage::OnCurrentPicture(const FileDescriptorRead::Record&, const StreamPicture& picture,
                                    const DateTime& time) {
  beingRead.erase(current);
  goneDrives.erase(NavigatorOf(current)->GetDrive());
  WinBitmap bitmap(nullptr, picture.width, picture.height, 24);
  picture.CopyTo(bitmap);
  frameBuffer.Clear();
  try {
    // The size was chosen by the decode (the regime's); full size keeps more of the picture.
    codec.Compress(bitmap, frameBuffer, regime == kFull ? 85 : 50, 2);
  } catch (const EIMCODEC&) {
    return;
  }
  SendFrame(time);
}

void SPNewStorage::SendFrame(const DateTime& time) {
  SetHeaderTime(time);
  header["size"] = std::to_string(frameBuffer.GetSize());
  header["cam"] = std::to_string(current);
  WriteFrame({reinterpret_cast<const std::uint8_t*>(frameBuffer.GetBuffer()), frameBuffer.GetSize()});
}

void SPNewStorage::OnOutOfRange() {
  beingRead.erase(current);
  playing.erase(current);
  connection->answered = playing.empty() ? 1 : 0;
}

void SPNewStorage::OnNoImage() { OnOutOfRange(); }

void SPNewStorage::OnBeingRead(char) { beingRead.insert(current); }

void SPNewStorage::OnDriveGone(char drive, int error) {
  for (const auto& [n, navigator] : navigators) {
    if (navigator->GetDrive() == drive) navigator->CloseFiles();
  }
  if (goneDrives.insert(drive).second && playbackLog != nullptr)
    playbackLog->Write(DriveGoneText("Server playback", drive, error));
}

bool SPNewStorage::WaitsForArchive() const {
  return std::any_of(beingRead.begin(), beingRead.end(), [this](int n) { return playing.count(n) != 0; });
}

void SPNewStorage::OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target) {
  // A pooled buffer is keyed by its size: never let the codec resize one in use.
  const WinBitmap* held = decoded.GetBitmap();
  if (held == nullptr || held->Width() != width || held->Height() != height ||
      held->BitsPerPixel() != 8 * bytes_per_pixel) {
    decoded = KdBitmap(width, height, 8 * bytes_per_pixel);
  }
  *target = decoded.GetBitmap();
}

}  // namespace kd
