#include "client/archive/archive_view.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "client/archive/drive_gone.h"
#include "client/archive/file_descriptor_read_save.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {
namespace {

constexpr double kHourInDays = 1.0 / 24.0;

bool IsEmptyTm(const tm& t) { return t.year == -1; }

}  // namespace

std::string DriveGoneText(const std::string& reader, char drive, int error) {
  return reader + ": drive " + std::string(1, drive) + " cannot be read (" + std::strerror(error) +
         "): every file on it is let go; it can be unmounted and mounted again, and it plays again once it can be "
         "read";
}

bool ArchiveView::CmpTm::operator()(const tm& a, const tm& b) const { return CompareTmMinute(a, b) < 0; }

ArchiveView::ArchiveView(int camera_number, const std::string& folder,
                         const std::vector<ArchiveServiceThreadSafety*>& camera_stores, const Clock& clock)
    : camera(this, camera_number),
      step(this, 1),
      time1(this, TmFromDateTime(DateTime(DateTime::Now(clock).Value() - kHourInDays))),
      time2(this, TmFromDateTime(DateTime::Now(clock))),
      current(this, time1.Get()),
      drive(this, 0),
      archiveFolder(folder),
      stores(camera_stores),
      lastMinute(MakeEmptyTm()),
      operation(this, opNONE) {
  currentSecond = time1.Get().second;
  currentMillisecond = time1.Get().millisecond;
  step.SetCallback(&ArchiveView::OnStepChanged);
  time1.SetCallback(&ArchiveView::OnTime1Changed);
  time2.SetCallback(&ArchiveView::OnTime2Changed);
  current.SetCallback(&ArchiveView::OnCurrentChanged);
  drive.SetCallback(&ArchiveView::OnDriveChanged);
  operation.SetCallback(&ArchiveView::OnOperationChanged);
}

ArchiveView::~ArchiveView() = default;

// Ranges are whole minutes: both ends in one minute are the range of that minute.
void ArchiveView::SetTime1(const tm& t) {
  if (!IsEmptyTm(t) && !CmpTm{}(time2, t)) time1.Set(t);
}

void ArchiveView::SetTime2(const tm& t) {
  if (!IsEmptyTm(t) && !CmpTm{}(t, time1)) time2.Set(t);
}

void ArchiveView::SetTimes(const tm& t1, const tm& t2) {
  if (IsEmptyTm(t1) || IsEmptyTm(t2) || CmpTm{}(t2, t1)) return;
  time1.Set(t1);
  time2.Set(t2);
}

void ArchiveView::SetTime1(const DateTime& t) { time1.Set(TmFromDateTime(t)); }
void ArchiveView::SetTime2(const DateTime& t) { time2.Set(TmFromDateTime(t)); }

void ArchiveView::SetTimes(const DateTime& t1, const DateTime& t2) {
  time1.Set(TmFromDateTime(t1));
  time2.Set(TmFromDateTime(t2));
}

void ArchiveView::SetCurrent(const DateTime& t) { current.Set(TmFromDateTime(t)); }

tm ArchiveView::GetCurrent() const {
  tm t = current.Get();
  if (!IsEmptyTm(t)) {
    t.second = currentSecond;
    t.millisecond = currentMillisecond;
  }
  return t;
}

void ArchiveView::SetStep(int n) { step.Set(n > 0 ? n : 1); }
void ArchiveView::SetFrameFilter(unsigned char f) { filter = f; }

void ArchiveView::ForgetFrame() {
  ResetPosition();
  record = {};
  lastRecord = {};
  lastMinute = MakeEmptyTm();
}

void ArchiveView::Restart(int direction) {
  ForgetFrame();
  // What a step of several frames left over at a minute's end belongs to the walk it ended, not to the new one.
  carry = 0;
  const bool backward = direction < 0;
  current.Set(backward ? time2.Get() : time1.Get());
  // Within the minute already current nothing was set; the walk starts at its first (last) record either way.
  currentSecond = backward ? 59 : 0;
  currentMillisecond = backward ? 999 : 0;
}

void ArchiveView::CloseFiles() {
  CloseMinute();
  pictures.Forget();
}

void ArchiveView::CloseMinute() {
  minute.CloseImage();
  streamMinute.CloseImage();
}

void ArchiveView::LogRefusalsTo(GLog* log_value, std::string reader_value) {
  log = log_value;
  reader = std::move(reader_value);
}

void ArchiveView::OnStepChanged(GProperty<ArchiveView, int>&) { carry = 0; }

void ArchiveView::OnTime1Changed(TimeProperty&) {
  if (CmpTm{}(current, time1)) current.Set(time1.Get());
}

void ArchiveView::OnTime2Changed(TimeProperty&) {
  if (CmpTm{}(time2, current)) current.Set(time2.Get());
}

void ArchiveView::OnCurrentChanged(TimeProperty& property) {
  ResetPosition();
  if (IsEmptyTm(property.Get())) return;
  const bool backward = CmpTm{}(property.Get(), property.Previous());
  currentSecond = backward ? 59 : 0;
  currentMillisecond = backward ? 999 : 0;
}

void ArchiveView::OnOperationChanged(GProperty<ArchiveView, OPERATION>& property) {
  if (property.Get() != opSEEK) carry = 0;
}

void ArchiveView::ResetPosition() {
  index = -1;
  opened = false;
  exhausted = false;
  CloseMinute();
}

void ArchiveView::Seek(int direction) {
  operation.Set(opSEEK);
  switch (Walk(direction)) {
    case Walked::kFound:
      Deliver();
      break;
    case Walked::kUnread:
      OnBeingRead(unreadDrive);
      break;
    case Walked::kNone:
      Rewind(direction);
      break;
    case Walked::kGone:
      break;
  }
}

void ArchiveView::Rewind(int direction) {
  operation.Set(opREWIND);
  ResetPosition();
  current.Set(direction < 0 ? time1.Get() : time2.Get());
  switch (Walk(-direction)) {
    case Walked::kFound:
      Deliver();
      CloseMinute();
      break;
    case Walked::kUnread:
      OnBeingRead(unreadDrive);
      break;
    case Walked::kNone:
      OnNoImage();
      break;
    case Walked::kGone:
      break;
  }
}

bool ArchiveView::InRange() const {
  const tm& t = current;
  return !IsEmptyTm(t) && !CmpTm{}(t, time1) && !CmpTm{}(time2, t);
}

ArchiveView::Walked ArchiveView::Walk(int direction) {
  bool first = true;
  bool found = false;
  bool inRange = false;
  for (;;) {
    if (opened && !exhausted) {
      if (!MinuteImageOpen() && !OpenMinute() && gone) {
        opened = true;  // the same place is opened again at the next move
        return Walked::kGone;
      }
      if (opened) found = StepInMinute(direction);
    } else {
      if (first && !opened) {
        LocateStore();
      } else {
        const std::optional<tm> t = NeighbourMinute(direction, current);
        // Where it stands: the next walk starts from there again.
        if (!t) return Walked::kUnread;
        current.Set(*t);
      }
      const tm& c = current;
      if (c.year != -1 && c.month != -1 && c.day != -1 && c.hour != -1 && c.minute != -1 && !OpenMinute() && gone) {
        return Walked::kGone;
      }
    }
    first = false;
    inRange = InRange();
    if (found || !inRange) break;
  }
  if (!inRange) OnOutOfRange();
  return found ? Walked::kFound : Walked::kNone;
}

void ArchiveView::LocateStore() {
  for (ArchiveServiceThreadSafety* store : stores) {
    if (store->Contains(camera, current)) {
      drive.Set(store->GetDrive());
      return;
    }
  }
}

std::optional<tm> ArchiveView::NeighbourMinute(int direction, const tm& t) {
  std::multimap<tm, char, CmpTm> candidates;
  std::vector<std::pair<ScanFrontier, char>> reading;
  for (ArchiveServiceThreadSafety* store : stores) {
    // Taken before the query: what lies before it was read whole then.
    const ScanFrontier read = store->Frontier(camera);
    if (!read.all) reading.emplace_back(read, store->GetDrive());
    const tm u = direction < 0 ? store->GetPrevious(camera, t) : store->GetNext(camera, t);
    if (!IsEmptyTm(u)) candidates.emplace(u, store->GetDrive());
  }
  // Forward, a drive may hold an unread minute up to the nearest candidate or the range's end, whichever comes
  // first; backward, down from t.
  const tm* nearest = candidates.empty() ? nullptr
                      : direction < 0    ? &candidates.rbegin()->first
                                         : &candidates.begin()->first;
  for (const auto& [read, reading_drive] : reading) {
    // In the part read newest first, the index holds every minute already.
    const bool settled = direction < 0 ? read.HoldsBefore(t) || (nearest != nullptr && read.HoldsFrom(*nearest))
                                       : read.HoldsFrom(t) || read.Holds(time2.Get()) ||
                                             (nearest != nullptr && read.HoldsBefore(*nearest));
    if (!settled) {
      unreadDrive = reading_drive;
      return std::nullopt;
    }
  }
  if (candidates.empty()) return MakeEmptyTm();
  const auto& candidate = direction < 0 ? *candidates.rbegin() : *candidates.begin();
  if (candidate.second == drive) return candidate.first;
  drive.Set(candidate.second);
  return t;
}

ArchiveServiceThreadSafety* ArchiveView::StoreOfDrive() const {
  ArchiveServiceThreadSafety* store = nullptr;
  for (ArchiveServiceThreadSafety* s : stores)
    if (s->GetDrive() == drive) store = s;
  return store;
}

bool ArchiveView::OpenMinute() {
  opened = false;
  gone = false;
  ArchiveServiceThreadSafety* store = StoreOfDrive();
  if (store == nullptr) return false;
  // Asked before the descriptor is read: a minute whose writer ends it meanwhile is read once more at its end.
  growing = store->IsWriting(camera, current.Get());
  // Never through a link below the drive's folder; a minute that cannot be opened so is one without frames.
  FolderRefusal refusal;
  const UniqueFd folder = store->OpenMinute(camera, current.Get(), &refusal);
  if (folder.get() < 0) {
    if (LetGoIfGone(errno)) return false;
    if (errno == EPERM && log != nullptr && refused.First(refusal)) {
      log->Write(reader + " of camera " + std::to_string(camera) + ": " + PassedOverText(drive, refusal));
    }
    return false;
  }
  CloseMinute();
  streamOpen = false;
  pictures.Forget();
  if (StreamMinuteRead::IsStreamMinuteAt(folder.get())) {
    errno = 0;
    opened = streamMinute.OpenAt(folder.get(), true) && streamMinute.Count() > 0 &&
             (filter == 0 || (streamMinute.Descriptor().header_flags & filter) != 0);
    if (!opened) {
      const int error = errno;
      streamMinute.CloseImage();
      LetGoIfGone(error);
      return false;
    }
    streamOpen = true;
    // Its frames are in decoding order in the file, each after those it decodes from; they are shown in
    // presentation order, which is the same but for a camera with B-frames (each record's delay).
    order.resize(static_cast<std::size_t>(streamMinute.Count()));
    std::iota(order.begin(), order.end(), 0u);
    SortByPresentation(0);
    return true;
  }
  errno = 0;
  if (minute.OpenAt(folder.get(), false) && !minute.IsEmpty()) {
    if (filter == 0 || (minute.GetFlags() & filter) != 0) opened = minute.OpenAt(folder.get(), true);
  }
  if (!opened && LetGoIfGone(errno)) return false;
  // A step moves through the minute by time, not by the file's order.
  if (opened) FileDescriptorRead::TimeOrder(minute.Records(), order);
  return opened;
}

bool ArchiveView::ReadGrown(int& at) {
  if (streamOpen) return ReadGrownStream(at);
  if (!growing || at < 0 || at >= minute.Count()) return false;
  ArchiveServiceThreadSafety* store = StoreOfDrive();
  if (store == nullptr) return false;
  growing = store->IsWriting(camera, current.Get());
  const UniqueFd folder = store->OpenMinute(camera, current.Get());
  std::vector<std::uint8_t> bytes;
  std::uint8_t flags = 0;
  std::vector<FileDescriptorRead::Record> described;
  // Only a descriptor that names more frames is taken: never more than it names, never fewer than shown.
  if (folder.get() < 0 || !FileDescriptorRead::LoadDescriptor(folder.get(), bytes)) {
    LetGoIfGone(errno);
    return false;
  }
  FileDescriptorRead::ParseDescriptor(bytes, flags, described);
  if (described.size() <= static_cast<std::size_t>(minute.Count())) return false;
  const std::uint32_t shown = minute.Records()[order[static_cast<std::size_t>(at)]].offset;
  errno = 0;
  if (!minute.OpenAt(folder.get(), true)) {
    opened = false;
    LetGoIfGone(errno);
    return false;
  }
  FileDescriptorRead::TimeOrder(minute.Records(), order);
  // The frames described since follow the one shown in time order; a late one of an earlier time is passed.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (minute.Records()[order[i]].offset == shown) {
      at = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

bool ArchiveView::ReadGrownStream(int at) {
  if (!growing || at < 0 || at >= streamMinute.Count()) return false;
  ArchiveServiceThreadSafety* store = StoreOfDrive();
  if (store == nullptr) return false;
  growing = store->IsWriting(camera, current.Get());
  const UniqueFd folder = store->OpenMinute(camera, current.Get());
  std::vector<std::uint8_t> bytes;
  StreamDescriptor described;
  // Only a descriptor that names more frames is taken: never more than it names, never fewer than shown.
  if (folder.get() < 0 || !StreamMinuteRead::LoadDescriptor(folder.get(), bytes)) {
    LetGoIfGone(errno);
    return false;
  }
  if (!StreamDescriptor::Parse(bytes, described) || described.records.size() <= order.size()) return false;
  const auto shown = streamMinute.Records()[static_cast<std::size_t>(at)];
  errno = 0;
  if (!streamMinute.OpenAt(folder.get(), true)) {
    opened = false;
    streamMinute.CloseImage();
    LetGoIfGone(errno);
    return false;
  }
  // The frames are appended in time order, each after those it decodes from: the ones kept and the decoder's
  // place stay valid, and the frame shown keeps its index.
  const auto& records = streamMinute.Records();
  if (records.size() <= static_cast<std::size_t>(at) || records[static_cast<std::size_t>(at)].offset != shown.offset) {
    pictures.Forget();
    return false;
  }
  // The frames described since are shown after those already there (a B-frame among them that precedes the
  // last one shown in presentation comes just after it): the frame shown keeps its place.
  const std::size_t before = order.size();
  order.resize(records.size());
  std::iota(order.begin() + static_cast<std::ptrdiff_t>(before), order.end(), static_cast<unsigned>(before));
  SortByPresentation(before);
  return true;
}

bool ArchiveView::StepInMinute(int direction) {
  const int s = step;
  int old = index;
  const bool backward = direction < 0;
  // At the described end of the minute being recorded, forward: what was described since plays on.
  if (!backward && old != -1 && old + s >= MinuteCount()) ReadGrown(old);
  if (!opened) {
    exhausted = true;
    return false;
  }
  const int n = MinuteCount();
  if (old == -1)
    index = backward ? n - 1 - carry : carry;
  else
    index = backward ? old - s : old + s;
  exhausted = index < 0 || index >= n;
  if (exhausted) {
    if (old == -1) {
      if (carry != 0) carry -= n;
    } else {
      carry = backward ? s - old - 1 : s - (n - old);
    }
    return false;
  }
  if (streamOpen) {
    record = streamMinute.Records()[order[static_cast<std::size_t>(index)]];
  } else if (!minute.Extract(order[static_cast<std::size_t>(index)], record, frameStream)) {
    return false;
  }
  return filter == 0 || (record.flags & filter) != 0;
}

void ArchiveView::Deliver() {
  if (streamOpen) {
    DeliverPicture();
    return;
  }
  if (!TakeAsDelivered()) return;
  OnCurrentImage(record, frameStream, TmToDateTime(GetCurrent()));
  LetGoIfGone(frameStream.ReadError());
}

bool ArchiveView::TakeAsDelivered() {
  if (record == lastRecord && drive == lastDrive && CompareTmMinute(current, lastMinute) == 0) return false;
  lastRecord = record;
  lastDrive = drive;
  lastMinute = current;
  // A standard camera's frame past the minute's end keeps its minute here; its time is its own, in the next.
  const std::uint32_t shown = ShownMs(record);
  currentSecond = static_cast<int>(shown / 1000);
  currentMillisecond = static_cast<int>(shown % 1000);
  return true;
}

void ArchiveView::DeliverPicture() {
  if (!TakeAsDelivered() || !MayDecode()) return;
  errno = 0;
  const StreamPicture* picture = pictures.At(streamMinute, order[static_cast<std::size_t>(index)]);
  if (picture == nullptr) {
    LetGoIfGone(errno);
    return;
  }
  OnCurrentPicture(record, *picture, DateTime(TmToDateTimeMinute(current).Value() + ShownMs(record) / 86'400'000.0));
}

void ArchiveView::SortByPresentation(std::size_t from) {
  const auto& records = streamMinute.Records();
  std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(from), order.end(),
                   [&records](unsigned a, unsigned b) { return ShownMs(records[a]) < ShownMs(records[b]); });
}

const FileDescriptorRead::Record& ArchiveView::RecordAt(int at) const {
  const unsigned i = order[static_cast<std::size_t>(at)];
  return streamOpen ? streamMinute.Records()[i] : minute.Records()[i];
}

int ArchiveView::LastAtOrBefore(std::uint32_t ms) const {
  int found = -1;
  for (int at = 0; at < MinuteCount() && ShownMs(RecordAt(at)) <= ms; ++at) found = at;
  return found;
}

void ArchiveView::SeekTime(const DateTime& t) {
  tm asked = TmFromDateTime(t);
  if (IsEmptyTm(asked) || CmpTm{}(asked, time1) || CmpTm{}(time2, asked)) return;
  const double start = TmToDateTimeMinute(asked).Value();
  const auto ms =
      static_cast<std::uint32_t>(std::clamp<long long>(std::llround((t.Value() - start) * 86'400'000.0), 0, 59'999));
  asked.second = 0;
  asked.millisecond = 0;
  operation.Set(opSEEK);
  ForgetFrame();
  carry = 0;
  // Stands on frame `at` of the open minute and delivers it.
  const auto stand = [&](int at) {
    index = at;
    if (streamOpen) {
      record = RecordAt(at);
    } else if (!minute.Extract(order[static_cast<std::size_t>(at)], record, frameStream)) {
      return;
    }
    Deliver();
  };
  const auto open = [&](const tm& m) {
    current.Set(m);
    ResetPosition();
    LocateStore();
    return OpenMinute();
  };
  bool in_asked = open(asked);
  if (gone) return;
  if (in_asked) {
    if (const int at = LastAtOrBefore(ms); at >= 0) return stand(at);
  }
  // Before the minute's first frame: the frame shown is the previous minute's last one at or before it, one past its
  // end where the camera's key frame came after the minute's start.
  const tm before = TmFromDateTime(DateTime(start - 1.0 / (24 * 60)));
  if (!CmpTm{}(before, time1) && open(before)) {
    if (const int at = LastAtOrBefore(ms + 60'000); at >= 0) return stand(at);
  }
  if (gone) return;
  // Nothing shown yet at `t`: the first frame after it.
  in_asked = open(asked);
  if (gone) return;
  if (in_asked) {
    const int last = LastAtOrBefore(ms);
    if (last + 1 < MinuteCount()) return stand(last + 1);
    exhausted = true;
  }
  switch (Walk(1)) {
    case Walked::kFound:
      Deliver();
      break;
    case Walked::kUnread:
      OnBeingRead(unreadDrive);
      break;
    case Walked::kNone:
    case Walked::kGone:
      break;
  }
}

bool ArchiveView::LetGoIfGone(int error) {
  if (!FileDescriptorReadSave::MayBeDriveGone(error)) return false;
  gone = true;
  CloseMinute();
  OnDriveGone(drive, error);
  // The owner has closed what it plays there: the drive table lets go of the drive too where it is gone.
  if (ArchiveServiceThreadSafety* store = StoreOfDrive(); store != nullptr) LetGoIfDriveGone(store->GetDrives(), drive);
  return true;
}

}  // namespace kd
