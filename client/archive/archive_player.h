#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/archive_time.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "foundation/gproperty.h"

namespace kd {

class KDSetup;

// The archive player window without its widgets: the playback range, the slider over it in minutes, the time
// of the frame shown, the stored choices and the time line's counts, selection and marker. Every command
// leaves as a program-wide event (PostEvent, priority 5); the player never calls the playback thread. It
// reaches its controls only through View. GUI thread only.
class ArchivePlayer {
 public:
  enum class Cursor { kDefault, kHSplit, kSizeWE };

  // The stored choices as the four controls show them.
  struct Choices {
    int mode = 0;       // ArchMode item
    int quality = 0;    // ArchQuality item
    int frameRate = 0;  // ArchFrameRate item
    int speed = 10;     // ArchViewSpeedBar position
  };

  // What the player does to its controls. Setting a control from here must not come back as an operator's
  // change: the view sets pickers and lists with their notifications blocked.
  class View {
   public:
    virtual ~View() = default;
    virtual void ShowRange(DateTime begin, DateTime end) = 0;
    virtual void ShowRangeLabels(const std::string& begin, const std::string& end) = 0;
    virtual void ShowSliderMaximum(int maximum) = 0;
    virtual void ShowSliderPosition(int position) = 0;
    virtual void ShowTime(const std::string& text) = 0;
    virtual void ShowCamera(int item) = 0;
    virtual void EnableChoices(bool enabled) = 0;
    virtual void ShowChoices(const Choices& choices) = 0;
    virtual void ShowSelectionTimes(const std::string& begin, const std::string& end) = 0;
    // The time line's picture: W, and the height H its strips are painted to.
    virtual int TimeLineWidth() = 0;
    // Fills columns x1 .. x2 - 1 in a TColor, the strip's height (marker: the picture's whole height).
    virtual void FillTimeLine(int x1, int x2, unsigned long colour, bool marker) = 0;
    virtual void DrawTimeLineColumn(int x, unsigned long colour) = 0;
    virtual Cursor GetCursor() = 0;
    virtual void SetCursor(Cursor cursor) = 0;
    // The drive whose archive is still being read where the range lies, or 0: the window says so
    // ("The archive of drive D is still being read") until it is read.
    virtual void ShowBeingRead(char drive) { static_cast<void>(drive); }
    // The time's label before any time was shown there: the same words for a drive still being read, its own
    // caption ("DateTime") for 0.
    virtual void ShowTimeCaption(char being_read) { static_cast<void>(being_read); }
  };

  // Shows or hides the live view's archive pictures for a camera (0: all); empty while there is no live view.
  using SwitchImageSource = std::function<void(int camera, bool archive)>;

  // A transport button: its picture control, the picture's file in the images folder, the text shown when
  // that file cannot be loaded, and the event it posts. Picture and text say what the event does: "play"
  // plays on in a direction, "seek" steps one frame, "shift" jumps five minutes, "rewind" goes to an end.
  struct TransportButton {
    const char* picture;
    const char* file;
    const char* caption;
    const char* event;
    const char* key;
    const char* value;
  };
  // Left to right, 25 pixels apart.
  static constexpr TransportButton kTransport[] = {
      {"ArchRewindBack", "ArchRewindBack.bmp", "Rew", "kdm_archive_rewind", "rewind", "-1"},
      {"ArchJumpBack", "ArchJumpBack.bmp", "Shift", "kdm_archive_shift", "shift", "-1"},
      {"ArchPlayBack", "ArchPlayBack.bmp", "<-Play", "kdm_archive_play", "play", "-1"},
      {"ArchOneBack", "ArchOneBack.bmp", "One", "kdm_archive_seek", "seek", "-1"},
      {"ArchPause", "ArchPause.bmp", "Pause", "kdm_archive_play", "play", "0"},
      {"ArchOneForward", "ArchOneForward.bmp", "One", "kdm_archive_seek", "seek", "1"},
      {"ArchPlayForward", "ArchPlayForward.bmp", "Play->", "kdm_archive_play", "play", "1"},
      {"ArchJumpForward", "ArchJumpForward.bmp", "Shift", "kdm_archive_shift", "shift", "1"},
      {"ArchRewindForward", "ArchRewindForward.bmp", "Rew", "kdm_archive_rewind", "rewind", "1"},
  };

  // Items of ArchFrameRate: the number of records one step covers.
  static constexpr const char* kFrameRateItems[] = {"1",  "2",   "3",   "5",    "10",   "20",
                                                    "50", "100", "500", "1000", "10000"};
  static constexpr unsigned long kSelectionColour = 0x808080;
  static constexpr unsigned long kBackgroundColour = 0xC0C0C0;
  static constexpr unsigned long kMarkerColour = 0x0000FF;
  // While a range that ends at the last recorded minute is played to its end, the recording is looked up
  // again at most this often, so the end follows a recording that goes on.
  static constexpr std::chrono::milliseconds kEndLookInterval{1000};

  // a is less than b when earlier by more than a millisecond.
  struct CmpDateTime {
    bool operator()(const DateTime& a, const DateTime& b) const;
  };
  using TimeProperty = GProperty<ArchivePlayer, DateTime, CmpDateTime>;

  ArchivePlayer(KDSetup* settings, View& view, const Clock& clock = RealClock::Instance());
  ArchivePlayer(const ArchivePlayer&) = delete;
  ArchivePlayer& operator=(const ArchivePlayer&) = delete;

  void SetSwitchImageSource(SwitchImageSource hook) { switchImageSource = std::move(hook); }

  // --- Entry points of the live view ----------------------------------------------------------------------
  void SetArchiveEnabled(bool enabled) { ArchiveEnabled.Set(enabled); }
  void SelectCamera(int camera);
  void SetFrameTime(int camera, const DateTime& time);
  int SelectedCamera();

  // --- Operator's handlers --------------------------------------------------------------------------------
  void ArchCamSelect(int item);
  void ArchModeClick(int item);
  void ArchQualitySelect(int item);
  void ArchFrameRateSelect(int item);
  void ArchViewSpeedBarRelease(int position);
  void ArchBeginDateTimePickerChange(DateTime value);
  void ArchEndDateTimePickerChange(DateTime value);
  void ButtonFullDateTimeRangeClick();
  void ArchExitClick();
  // The transport button at position 0 .. 8 of kTransport.
  void TransportClick(int position);
  void SliderDateTimeChange(int position);
  void BeginHold() { Holding = true; }
  void EndHold();

  // --- Time line ------------------------------------------------------------------------------------------
  void InitTimeLine();
  void DrawTimeLine();
  void ShadeTimeLine();
  void PaintTimeLineStrip(int x1, int x2, unsigned long colour);
  void DrawTimeMarker();
  int PixelOfTime(DateTime t);
  DateTime TimeAtPixel(int x);
  void TimeLineMouseDown(int x);
  void TimeLineMouseMove(int x, int y, int height);
  void TimeLineMouseUp(int x);
  void TimeLineDblClick();
  void TimeLineMouseLeave();
  void DragSelection(int x);
  void ShowSelectionTimes();
  void ApplySelection();

  // --- Operations ------------------------------------------------------------------------------------------
  static int MinutesApart(DateTime a, DateTime b);
  static std::string FormatMinute(DateTime t);
  void LoadPlayerSettings();
  void PostPlaybackParams();
  void SetRange(const tm& first, const tm& last);
  void ShowFullRange();
  void UpdateSlider();
  void UpdateSliderMax();
  void UpdateSliderPosition();
  DateTime SliderTime(int position) const;
  // Tells the view which drive is still being read where the range lies; once every one is read past, the
  // full range is taken again (it may start earlier now) or the time line drawn again. The window runs it
  // every second, and every new range does.
  void LookAtReading();

  DateTime Begin() const { return begin; }
  DateTime End() const { return end; }
  const Choices& GetChoices() const { return choices; }

  TimeProperty CurrentTime;
  GProperty<ArchivePlayer, bool> ArchiveEnabled;
  DateTime LastPostedTime;
  std::map<int, DateTime> FrameTimes;
  bool Holding = false;

  std::map<int, unsigned long> TimeLineCounts;
  int MarkerX = -1;
  int MarkerWidth = 2;
  bool Selecting = false;
  int SelectionAnchorX = 0;
  int LastMouseX = 0;
  DateTime SelectionStart;
  DateTime SelectionEnd;
  unsigned long SelectionColour = kSelectionColour;
  unsigned long BackgroundColour = kBackgroundColour;

 private:
  void OnCurrentTimeChanged(TimeProperty&);
  void OnArchiveEnabledChanged(GProperty<ArchivePlayer, bool>&);
  void SwitchSource(bool archive);
  // A single camera's own earliest and latest recorded minute over its drives.
  std::pair<tm, tm> CameraRange(int camera);
  // The cameras shown: the chosen one, or all.
  std::vector<int> ShownCameras();
  // The first drive of the cameras shown whose archive is not read up to the range's end (for the full range:
  // not read whole); 0 when none.
  char UnreadDrive();
  void CountMinute(const tm& minute);
  void PostRange();
  void ShowEndLabels();
  // A range that follows the recording takes a later recorded minute as its new end and posts it; run when
  // the time shown or the slider reaches the end and by the to-the-end button.
  void FollowRecording();
  int Span() { return MinutesApart(end, begin); }

  KDSetup* const settings;
  View& view;
  const Clock& clock;
  SwitchImageSource switchImageSource;
  DateTime begin;
  DateTime end;
  int selectedCamera = -1;  // ArchCam's item; -1 none
  // The range ends at the chosen cameras' last recorded minute (the full range), so its end follows them.
  bool followsRecording = false;
  // The operator asked for the full range ("All Available"): taken again once every drive is read, though
  // nothing was read when asked.
  bool wantsFullRange = false;
  Clock::Ticks lastEndLook{-kEndLookInterval};
  Choices choices;
  char shownUnread = 0;    // the drive the view says is still being read
  bool timeShown = false;  // the time's label shows a time, no caption
};

}  // namespace kd
