/*
 * Turns operator actions, frame times and the archive's reading progress into a playback range, a
 * shown time and a time line, and posts playback commands as events. CurrentTime and
 * ArchiveEnabled are properties whose callbacks do the follow-up work, so setting one also updates
 * the view or posts. Holding separates a dragged time from a played one: while it is set, arriving
 * frame times are only remembered, and EndHold posts the time moved to. SetRange redraws slider
 * and time line for a new range; ShowFullRange then sets the flags by which FollowRecording and
 * LookAtReading renew that range later.
 */
#include "client/archive/archive_player.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "client/core/archive_services.h"
#include "client/core/kd_event_queue.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr double kMinutesPerDay = 24.0 * 60.0;

// `minutes` after `t`; divided, not multiplied by a rounded fraction, so whole minutes land exactly.
DateTime AddMinutes(DateTime t, int minutes) { return DateTime(t.Value() + minutes / kMinutesPerDay); }
constexpr double kMsPerDay = static_cast<double>(DateTime::kMillisecondsPerDay);
constexpr signed char kPriority = 5;

void Post(const std::string& name, std::vector<std::pair<std::string, std::string>> values) {
  Event event(name, kPriority);
  for (auto& [key, value] : values) event.Set(key, std::move(value));
  PostEvent(event);
}

// Earlier than by more than a millisecond.
bool Earlier(DateTime a, DateTime b) { return (b.Value() - a.Value()) * kMsPerDay > 1.0; }

}  // namespace

// Times no more than a millisecond apart are less in neither direction, so they compare as equal.
bool ArchivePlayer::CmpDateTime::operator()(const DateTime& a, const DateTime& b) const { return Earlier(a, b); }

ArchivePlayer::ArchivePlayer(KDSetup* settings_value, View& view_value, const Clock& clock_value)
    : CurrentTime(this, DateTime(0.0)),
      ArchiveEnabled(this, false),
      settings(settings_value),
      view(view_value),
      clock(clock_value) {
  // The callbacks are attached after the properties have their initial values, so construction
  // calls nothing on the view.
  CurrentTime.SetCallback(&ArchivePlayer::OnCurrentTimeChanged);
  ArchiveEnabled.SetCallback(&ArchivePlayer::OnArchiveEnabledChanged);
  const DateTime now = DateTime::Now(clock);
  begin = AddMinutes(now, -30);
  end = now;
}

// The order of the arguments does not matter. Part minutes are dropped, but half a second is added
// first so that rounding in the day fraction cannot lose a whole minute: 59.5 s gives 1, 59.4 s
// gives 0 and 90 s gives 1.
int ArchivePlayer::MinutesApart(DateTime a, DateTime b) {
  const double later = std::max(a.Value(), b.Value());
  const double earlier = std::min(a.Value(), b.Value());
  return static_cast<int>(((later - earlier) * kMsPerDay + 500.0) / 60000.0);
}

std::string ArchivePlayer::FormatMinute(DateTime t) {
  const DateTime::Fields f = t.Decode();
  const auto two = [](int n) { return PadLeft(std::to_string(n), 2, '0'); };
  return std::to_string(f.year) + "-" + two(f.month) + "-" + two(f.day) + "@" + two(f.hour) + ":" + two(f.minute);
}

// The first call turns "none" (-1) into item 0, all cameras, and shows that in the view, so
// callers get 0 or higher as long as no negative item was selected.
int ArchivePlayer::SelectedCamera() {
  if (selectedCamera < 0) {
    selectedCamera = 0;
    view.ShowCamera(0);
  }
  return selectedCamera;
}

void ArchivePlayer::SwitchSource(bool archive) {
  if (switchImageSource) switchImageSource(SelectedCamera(), archive);
}

// The order matters when enabling: PostPlaybackParams sends the frame rate that LoadPlayerSettings
// has read and the begin and end that ShowFullRange has set.
void ArchivePlayer::OnArchiveEnabledChanged(GProperty<ArchivePlayer, bool>& enabled) {
  SwitchSource(enabled.Get());
  if (enabled.Get()) {
    Post("kdm_archive_enabled", {{"cam", std::to_string(SelectedCamera())}, {"enabled", "1"}});
    LoadPlayerSettings();
    ShowFullRange();
    PostPlaybackParams();
  } else {
    Post("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "0"}});
  }
}

void ArchivePlayer::LoadPlayerSettings() {
  view.EnableChoices(false);
  // The choices are kept under camera 0 whichever camera is selected, so one set serves them all.
  const auto property = [&](CAMERA_PROPERTY p) { return StrToTruncatedInt(settings->GetCameraProperty(0, p)); };
  choices.mode = property(cmARCH_VIEW_MODE);
  choices.quality = property(cmARCH_QUALITY);
  choices.frameRate = property(cmARCH_FRAME_RATE);
  choices.speed = property(cmARCH_SPEED);
  view.ShowChoices(choices);
  view.EnableChoices(true);
}

void ArchivePlayer::PostPlaybackParams() {
  // The stored frame rate is an index that may lie outside the list, so it is clamped before use:
  // index 3 posts step "5", and a stored 50 becomes index 10 and posts "10000".
  const int rate = std::clamp(choices.frameRate, 0, static_cast<int>(std::size(kFrameRateItems)) - 1);
  Post("kdm_archive_params", {{"time1", DateTimeToDigits(begin)},
                              {"time2", DateTimeToDigits(end)},
                              {"regime", settings->GetCameraProperty(0, cmARCH_VIEW_MODE)},
                              {"quality", settings->GetCameraProperty(0, cmARCH_QUALITY)},
                              {"step", kFrameRateItems[rate]},
                              {"speed", settings->GetCameraProperty(0, cmARCH_SPEED)}});
}

void ArchivePlayer::PostRange() {
  Post("kdm_archive_params", {{"time1", DateTimeToDigits(begin)}, {"time2", DateTimeToDigits(end)}});
}

void ArchivePlayer::ShowEndLabels() { view.ShowRangeLabels(FormatMinute(begin), FormatMinute(end)); }

void ArchivePlayer::SetRange(const tm& first, const tm& last) {
  // Year -1 marks an empty time. If either end is empty the range falls back to the last 30
  // minutes, so begin and end are set in both cases.
  if (first.year == -1 || last.year == -1) {
    const DateTime now = DateTime::Now(clock);
    begin = AddMinutes(now, -30);
    end = now;
  } else {
    begin = TmToDateTimeMinute(first);
    end = TmToDateTimeMinute(last);
  }
  // Both flags are cleared here because an arbitrary range neither follows the recording nor
  // counts as the full one; ShowFullRange sets them again after this call.
  followsRecording = false;
  wantsFullRange = false;
  view.ShowRange(begin, end);
  ShowEndLabels();
  DrawTimeLine();
  UpdateSlider();
}

std::vector<int> ArchivePlayer::ShownCameras() {
  std::vector<int> cameras;
  if (const int selected = SelectedCamera(); selected != 0) {
    cameras.push_back(selected);
  } else {
    for (int camera = 1; camera <= settings->GetCameraCount(); ++camera) cameras.push_back(camera);
  }
  return cameras;
}

char ArchivePlayer::UnreadDrive() {
  const tm first = TmFromDateTime(begin);
  const tm last = TmFromDateTime(end);
  for (const int camera : ShownCameras()) {
    for (ArchiveServiceThreadSafety* store : ArchiveServicesOfCamera(*settings, camera)) {
      // The full range is whole only once everything is read; another one once it is read to its end, or where
      // it lies in the newest part, read first.
      const ScanFrontier read = store->Frontier(camera);
      if (wantsFullRange ? !read.all : !read.HoldsRange(first, last)) return store->GetDrive();
    }
  }
  return 0;
}

void ArchivePlayer::LookAtReading() {
  const char drive = UnreadDrive();
  // The caller may run this every second; everything below happens only when the answer changes.
  if (drive == shownUnread) return;
  // Stored before ShowFullRange, which calls this method again: while the answer stays 0 that
  // inner call returns at the test above, and the two do not recurse endlessly.
  shownUnread = drive;
  view.ShowBeingRead(drive);
  // Until a frame's time comes, the time's label says why none came.
  if (!timeShown) view.ShowTimeCaption(drive);
  if (drive != 0) return;
  // Read whole now: the full range may start earlier than the part read then showed, and the time line fills in.
  if (wantsFullRange) {
    ShowFullRange();
    PostRange();
  } else {
    DrawTimeLine();
  }
}

// The earliest start and the latest end are picked separately, so they may come from different
// drives. A drive that has no valid time for the camera is passed over, and with none at all both
// results keep year -1.
std::pair<tm, tm> ArchivePlayer::CameraRange(int camera) {
  tm first = MakeEmptyTm();
  tm last = MakeEmptyTm();
  for (ArchiveServiceThreadSafety* store : ArchiveServicesOfCamera(*settings, camera)) {
    const tm f = store->GetFirstValid(camera);
    const tm l = store->GetLastValid(camera);
    if (f.year != -1 && (first.year == -1 || CompareTmMinute(f, first) < 0)) first = f;
    if (l.year != -1 && (last.year == -1 || CompareTmMinute(l, last) > 0)) last = l;
  }
  return {first, last};
}

void ArchivePlayer::ShowFullRange() {
  const int camera = SelectedCamera();
  const auto [first, last] = camera == 0 ? ArchiveTimeRange(*settings, 0) : CameraRange(camera);
  SetRange(first, last);
  // Set after SetRange, which clears both flags. With nothing recorded the fallback range has no
  // recorded end to follow, but wantsFullRange is still set, so LookAtReading can take the range
  // again once the drives are read.
  followsRecording = first.year != -1 && last.year != -1;
  wantsFullRange = true;
  LookAtReading();
}

void ArchivePlayer::FollowRecording() {
  if (!followsRecording) return;
  const Clock::Ticks now = clock.TickNow();
  if (now - lastEndLook < kEndLookInterval) return;
  // Noted before the outcome is known, so a look that finds nothing new also counts towards the
  // interval.
  lastEndLook = now;
  const int camera = SelectedCamera();
  const tm last = (camera == 0 ? ArchiveTimeRange(*settings, 0) : CameraRange(camera)).second;
  if (last.year == -1) return;
  const DateTime later = TmToDateTimeMinute(last);
  // The end only moves forward. Begin and both flags stay as they are, so the range goes on
  // following the recording.
  if (!Earlier(end, later)) return;
  end = later;
  view.ShowRange(begin, end);
  ShowEndLabels();
  DrawTimeLine();
  UpdateSlider();
  Post("kdm_archive_params", {{"time2", DateTimeToDigits(end)}});
}

void ArchivePlayer::UpdateSlider() {
  UpdateSliderMax();
  UpdateSliderPosition();
}

void ArchivePlayer::UpdateSliderMax() { view.ShowSliderMaximum(Span()); }

// MinutesApart gives a distance without a sign, so the Earlier test is needed: with begin at
// 10:00, a time of 09:50 would otherwise show at position 10.
void ArchivePlayer::UpdateSliderPosition() {
  // A time before the range shows at its start, one after it at its end.
  const int position = Earlier(CurrentTime.Get(), begin) ? 0 : std::min(MinutesApart(CurrentTime, begin), Span());
  view.ShowSliderPosition(position);
  DrawTimeMarker();
}

DateTime ArchivePlayer::SliderTime(int position) const { return AddMinutes(begin, position); }

void ArchivePlayer::OnCurrentTimeChanged(TimeProperty& current) {
  // While the operator drags, LastPostedTime keeps the time from before the drag, which EndHold
  // compares with the time reached.
  if (!Holding) LastPostedTime = current.Get();
  UpdateSliderPosition();
  std::string text = DateTimeToStr(current.Get());
  if (!Holding) text += "." + std::to_string(current.Get().Decode().millisecond);
  timeShown = true;
  view.ShowTime(text);
  // Playback or a drag has reached the end of the range, so a later recorded minute is looked for.
  if (!Earlier(current.Get(), end)) FollowRecording();
}

void ArchivePlayer::SelectCamera(int camera) {
  // Selecting the current camera again does nothing, so the range and the time shown are not
  // reset.
  if (camera < 0 || camera > settings->GetCameraCount() || camera == SelectedCamera()) return;
  // The view shows the item without reporting it as an operator's change, so the handler is called
  // explicitly afterwards.
  view.ShowCamera(camera);
  ArchCamSelect(camera);
}

void ArchivePlayer::SetFrameTime(int camera, const DateTime& time) {
  FrameTimes[camera] = time;
  // During a drag the frame's time is only remembered for its camera; otherwise playback would
  // pull the marker away from the operator.
  if (!Holding) CurrentTime.Set(time);
}

void ArchivePlayer::ArchCamSelect(int item) {
  // Set first, because SwitchSource and ShowFullRange both read the selected camera.
  selectedCamera = item;
  SwitchSource(true);
  // A single camera brings back the time of its last frame; item 0, all cameras, keeps the time
  // already shown.
  if (item != 0) CurrentTime.Set(FrameTimes[item]);
  Post("kdm_archive_enabled", {{"cam", std::to_string(item)}, {"enabled", "1"}});
  ShowFullRange();
  PostRange();
}

void ArchivePlayer::ArchModeClick(int item) {
  choices.mode = item;
  Post("kdm_archive_params", {{"regime", settings->SetCameraProperty(0, cmARCH_VIEW_MODE, std::to_string(item))}});
}

void ArchivePlayer::ArchQualitySelect(int item) {
  choices.quality = item;
  Post("kdm_archive_params", {{"quality", settings->SetCameraProperty(0, cmARCH_QUALITY, std::to_string(item))}});
}

void ArchivePlayer::ArchFrameRateSelect(int item) {
  if (item < 0 || item >= static_cast<int>(std::size(kFrameRateItems))) return;
  choices.frameRate = item;
  // The setting keeps the item's index while the event carries the item's text: item 4 is stored
  // as "4" and posted as step "10".
  settings->SetCameraProperty(0, cmARCH_FRAME_RATE, std::to_string(item));
  Post("kdm_archive_params", {{"step", kFrameRateItems[item]}});
}

void ArchivePlayer::ArchViewSpeedBarRelease(int position) {
  choices.speed = position;
  Post("kdm_archive_params", {{"speed", settings->SetCameraProperty(0, cmARCH_SPEED, std::to_string(position))}});
}

void ArchivePlayer::ArchBeginDateTimePickerChange(DateTime value) {
  if (Earlier(value, end)) {
    begin = value;
    // The end is untouched, so followsRecording keeps its value and an end that follows the
    // recording goes on doing so.
    wantsFullRange = false;
    UpdateSlider();
    DrawTimeLine();
    ShowEndLabels();
    LookAtReading();
    Post("kdm_archive_params", {{"time1", DateTimeToDigits(begin)}});
  } else {
    begin = AddMinutes(end, -1);
    view.ShowRange(begin, end);
  }
}

void ArchivePlayer::ArchEndDateTimePickerChange(DateTime value) {
  if (Earlier(begin, value)) {
    end = value;
    // The operator has fixed the end, so FollowRecording must not move it any more.
    followsRecording = false;
    wantsFullRange = false;
    UpdateSlider();
    DrawTimeLine();
    ShowEndLabels();
    LookAtReading();
    Post("kdm_archive_params", {{"time2", DateTimeToDigits(end)}});
  } else {
    end = AddMinutes(begin, 1);
    view.ShowRange(begin, end);
  }
}

void ArchivePlayer::ButtonFullDateTimeRangeClick() {
  ShowFullRange();
  // The playback thread plays the range the window shows.
  PostRange();
}

void ArchivePlayer::ArchExitClick() {
  ArchiveEnabled.Set(false);
  Post("kdm_archive_exit", {{"cam", "0"}});
}

void ArchivePlayer::TransportClick(int position) {
  if (position < 0 || position >= static_cast<int>(std::size(kTransport))) return;
  // The fields are plain char pointers, so the test below wraps them in string_view; comparing
  // them directly would compare addresses.
  const TransportButton& button = kTransport[position];
  // To the end means to the newest recording.
  if (std::string_view(button.key) == "rewind" && std::string_view(button.value) == "1") FollowRecording();
  // Posted last, so that a new end from FollowRecording is queued ahead of the rewind.
  Post(button.event, {{button.key, button.value}});
}

void ArchivePlayer::SliderDateTimeChange(int position) {
  // Positions set by the player itself while nothing is held are ignored, so they cannot come back
  // as a new time.
  if (!Holding) return;
  CurrentTime.Set(SliderTime(position));
  // Span drops part minutes, so the slider's last position can lie before end, where the
  // CurrentTime callback does not look: 10:00:20 to 10:30:00 gives Span 29 and a last position of
  // 10:29:20.
  if (position >= Span()) FollowRecording();
}

void ArchivePlayer::EndHold() {
  Holding = false;
  // A move of less than a minute posts nothing. This also covers a release after a plain click or
  // a selection, where LastPostedTime has kept up with CurrentTime.
  if (MinutesApart(LastPostedTime, CurrentTime) != 0) {
    Post("kdm_archive_params", {{"curr", DateTimeToDigits(CurrentTime)}});
    // A standard camera goes to the frame shown at the time moved to, its frames before a minute's first key frame
    // lying in the minute before.
    Post("kdm_archive_seek", {{"seek", Earlier(LastPostedTime, CurrentTime) ? "1" : "-1"},
                              {"all", SelectedCamera() == 0 ? "1" : "0"},
                              {"to", DateTimeToDigits(CurrentTime)}});
  }
  LastPostedTime = CurrentTime;
}

// --- Time line ------------------------------------------------------------------------------------------------

void ArchivePlayer::InitTimeLine() {
  Selecting = false;
  SelectionColour = kSelectionColour;
  BackgroundColour = kBackgroundColour;
}

// Maps begin to column 0 and end to the width, one past the last column; times outside the range
// go to the nearer end, and an empty range gives -1. For a span of 1440 minutes on 300 pixels,
// minutes 8 to 11 all round to column 2.
int ArchivePlayer::PixelOfTime(DateTime t) {
  const int span = Span();
  if (span == 0) return -1;
  const int width = view.TimeLineWidth();
  if (Earlier(t, begin)) return 0;
  const int minutes = std::min(MinutesApart(t, begin), span);
  return static_cast<int>(static_cast<double>(minutes) * width / span + 0.5);
}

DateTime ArchivePlayer::TimeAtPixel(int x) {
  const int width = view.TimeLineWidth();
  const int span = Span();
  // The reverse of PixelOfTime, rounded to a whole minute: x 155 on 600 pixels over 60 minutes is
  // 15.5 and gives begin plus 16. A picture without width gives begin and avoids dividing by zero.
  const int minutes = width == 0 ? 0 : static_cast<int>(static_cast<double>(x) * span / width + 0.5);
  return AddMinutes(begin, minutes);
}

void ArchivePlayer::CountMinute(const tm& minute) { ++TimeLineCounts[PixelOfTime(TmToDateTimeMinute(minute))]; }

void ArchivePlayer::DrawTimeLine() {
  const int span = Span();
  // Cleared before the early return, so that an empty range leaves no old columns for later strip
  // painting.
  TimeLineCounts.clear();
  if (span == 0 || view.TimeLineWidth() == 0) return;
  const std::vector<int> cameras = ShownCameras();
  const tm first = TmFromDateTime(begin);
  const tm last = TmFromDateTime(end);
  for (const int camera : cameras) {
    for (const char drive : settings->GetArchiveDisks(camera)) {
      ArchiveServiceThreadSafety* index = settings->GetArchiveService(drive);
      if (index == nullptr) continue;
      tm m = first;
      // The loop below starts with the minute after this one, so the first minute needs its own
      // test.
      if (index->Contains(camera, m)) CountMinute(m);
      for (;;) {
        m = index->GetNext(camera, m);
        while (m.year != -1 && m.minute == -1 && CompareTmMinute(m, last) < 0) m = index->GetNext(camera, m);
        // The last minute is left out: PixelOfTime would put it at the width, outside the strip.
        if (m.year == -1 || CompareTmMinute(m, last) >= 0) break;
        CountMinute(m);
      }
    }
  }
  ShadeTimeLine();
  PaintTimeLineStrip(0, view.TimeLineWidth(), BackgroundColour);
}

void ArchivePlayer::ShadeTimeLine() {
  if (TimeLineCounts.empty()) return;
  const auto [low, high] = std::minmax_element(TimeLineCounts.begin(), TimeLineCounts.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
  const unsigned long smallest = low->second;
  const unsigned long largest = high->second;
  for (auto& [column, count] : TimeLineCounts) {
    // Each count is overwritten by its colour, a green from 127 to 255 in the second byte of a
    // TColor. Counts 1, 3 and 5 give greens 127, 191 and 255; equal counts take 128, which also
    // avoids dividing by zero. A second run would shade colours, not counts, so DrawTimeLine
    // counts afresh before each one.
    count = smallest == largest ? 32768ul : (((count - smallest) * 128) / (largest - smallest) + 127) * 256;
  }
}

void ArchivePlayer::PaintTimeLineStrip(int x1, int x2, unsigned long colour) {
  // A drag to the left passes its ends in reverse order; the fill and the column loop need x1 to
  // be the smaller.
  if (x1 > x2) std::swap(x1, x2);
  view.FillTimeLine(x1, x2, colour, false);
  for (auto it = TimeLineCounts.lower_bound(x1); it != TimeLineCounts.end() && it->first < x2; ++it) {
    // On any strip colour but the background, the factor 256 moves the shade from the green byte
    // to the blue one, so recorded columns stay visible inside a selection: 0x00FF00 becomes
    // 0xFF0000.
    view.DrawTimeLineColumn(it->first, colour == BackgroundColour ? it->second : it->second * 256);
  }
}

void ArchivePlayer::DrawTimeMarker() {
  int x = PixelOfTime(CurrentTime);
  // The old marker is painted over at MarkerX before the new one is drawn, so MarkerX must hold
  // the place last drawn; the mouse handlers also test against it.
  PaintTimeLineStrip(MarkerX, MarkerX + MarkerWidth, BackgroundColour);
  // The end of the range maps to the width itself, so the marker is moved back into the picture.
  if (x >= view.TimeLineWidth()) x = x - 1;
  view.FillTimeLine(x, x + MarkerWidth, kMarkerColour, true);
  MarkerX = x;
}

void ArchivePlayer::TimeLineMouseDown(int x) {
  // Both edges count, so a marker at 10 with width 2 can be grabbed at 10, 11 and 12. A press
  // elsewhere starts a selection, unless the range is empty.
  if (MarkerX <= x && x <= MarkerX + MarkerWidth) {
    view.SetCursor(Cursor::kHSplit);
    Holding = true;
  } else if (Span() != 0) {
    Selecting = true;
    SelectionAnchorX = LastMouseX = x;
    SelectionEnd = SelectionStart = TimeAtPixel(x);
    ShowSelectionTimes();
    view.SetCursor(Cursor::kSizeWE);
  }
}

void ArchivePlayer::TimeLineMouseMove(int x, int y, int height) {
  if (Selecting) {
    DragSelection(x);
    SelectionEnd = TimeAtPixel(x);
    ShowSelectionTimes();
  } else if (Holding) {
    CurrentTime.Set(TimeAtPixel(x));
  } else {
    const Cursor wanted =
        MarkerX <= x && x <= MarkerX + MarkerWidth && 0 <= y && y <= height ? Cursor::kHSplit : Cursor::kDefault;
    if (view.GetCursor() != wanted) view.SetCursor(wanted);
  }
  // Updated last, because DragSelection needs the position of the previous event to know which
  // strip has changed.
  LastMouseX = x;
}

void ArchivePlayer::TimeLineMouseUp(int x) {
  if (Selecting) {
    SelectionEnd = TimeAtPixel(x);
    ApplySelection();
    Selecting = false;
  }
  // Kept for TimeLineDblClick, which gets no position of its own.
  LastMouseX = x;
  EndHold();
  if (view.GetCursor() != Cursor::kDefault) view.SetCursor(Cursor::kDefault);
}

void ArchivePlayer::TimeLineDblClick() {
  // Without Holding, the CurrentTime callback would move LastPostedTime along, and EndHold would
  // see no distance and post nothing.
  Holding = true;
  CurrentTime.Set(TimeAtPixel(LastMouseX));
  EndHold();
}

void ArchivePlayer::TimeLineMouseLeave() {
  if (!Holding && view.GetCursor() == Cursor::kHSplit) view.SetCursor(Cursor::kDefault);
}

// Repaints only the strip between the last two mouse positions. Moving away from the anchor
// selects, moving back restores: with the anchor at 100, going from 120 to 130 paints 120 to 129
// as selected, and returning to 110 repaints 110 to 129 as background.
void ArchivePlayer::DragSelection(int x) {
  const int d = x - SelectionAnchorX;
  const int m = x - LastMouseX;
  if (m == 0) return;
  unsigned long colour = BackgroundColour;
  if ((d < 0 && m < 0) || (d > 0 && m > 0)) colour = SelectionColour;
  PaintTimeLineStrip(LastMouseX, x, colour);
}

void ArchivePlayer::ShowSelectionTimes() {
  // Only local copies are put in order; SelectionStart has to stay at the pressed position while
  // the drag can still cross it.
  const bool start_later = Earlier(SelectionEnd, SelectionStart);
  const DateTime earlier = start_later ? SelectionEnd : SelectionStart;
  const DateTime later = start_later ? SelectionStart : SelectionEnd;
  view.ShowSelectionTimes(FormatMinute(earlier), FormatMinute(later));
}

void ArchivePlayer::ApplySelection() {
  // Equal ends mean a click without a drag: the range stays, and the redraw removes any strip
  // painted as selected.
  if (!Earlier(SelectionStart, SelectionEnd) && !Earlier(SelectionEnd, SelectionStart)) {
    DrawTimeLine();
  } else {
    if (Earlier(SelectionEnd, SelectionStart)) std::swap(SelectionStart, SelectionEnd);
    SetRange(TmFromDateTime(SelectionStart), TmFromDateTime(SelectionEnd));
    // SetRange has cleared wantsFullRange by now, so the drives are checked against the selected
    // range and not for being read whole.
    LookAtReading();
    PostRange();
  }
  view.ShowSelectionTimes("", "");
}

}  // namespace kd
