// The player's logic without a display: real settings over a test root with minutes recorded on drive D, the
// events it posts taken from a real input queue, and its controls recorded by a view that keeps what they show
// (the time line as one colour per column).
#include "client/archive/archive_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/archive/tests/recorder_fixture.h"
#include "client/core/kd_event_queue.h"
#include "foundation/conversions.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd::testing {
namespace {

using Posted = std::pair<std::string, std::map<std::string, std::string>>;

// DateTime::Value() counts in days, so a minute is 1/1440 and a second 1/86400. Arithmetic on
// times in these tests adds multiples of these to Value(): 30 * kMinute is 1/48 of a day.
constexpr double kMinute = 1.0 / 1440.0;
constexpr double kSecond = kMinute / 60.0;

// Minutes are written as tm and expected times compared as DateTime. Both helpers are fixed to
// 2008-03-04, the date the fixture's clock is set to, and have to stay on the same day for a
// recorded minute to match an expected one.
tm Minute(int hour, int minute) { return MakeTm(2008, 3, 4, hour, minute, 0); }
DateTime At(int hour, int minute, int second = 0, int ms = 0) {
  return DateTime::Encode(2008, 3, 4, hour, minute, second, ms);
}

// Stands in for the window: a call overwrites what the one before it showed, so a test reads the
// state after the last call and not the history. The exceptions are the fill counters, which grow
// until a test clears them. Numbers start at -1 and texts empty, which lets a test tell "not shown
// yet" from a shown zero.
class RecordedView : public ArchivePlayer::View {
 public:
  void ShowRange(DateTime b, DateTime e) override {
    begin = b;
    end = e;
  }
  void ShowRangeLabels(const std::string& b, const std::string& e) override { labels = {b, e}; }
  void ShowSliderMaximum(int m) override { sliderMax = m; }
  void ShowSliderPosition(int p) override { sliderPosition = p; }
  void ShowTime(const std::string& text) override { time = text; }
  void ShowCamera(int item) override { camera = item; }
  void EnableChoices(bool) override {}
  void ShowChoices(const ArchivePlayer::Choices& c) override { choices = c; }
  void ShowSelectionTimes(const std::string& b, const std::string& e) override { selection = {b, e}; }
  // The width is the size of `columns`, 600, so a range of one hour puts ten columns to a minute.
  // Most pixel numbers in the time line tests rest on that.
  int TimeLineWidth() override { return static_cast<int>(columns.size()); }
  // Fills the half-open span [x1, x2), cut to the columns that exist: x1 = -1 and x2 = 1 colour
  // column 0 alone. `fills` goes up even when nothing is left after the cut, while the two lists
  // receive just the visible columns.
  void FillTimeLine(int x1, int x2, unsigned long colour, bool marker) override {
    ++fills;
    for (int x = std::max(x1, 0); x < std::min(x2, TimeLineWidth()); ++x) {
      columns[static_cast<std::size_t>(x)] = colour;
      (marker ? markerFills : stripFills).push_back(x);
    }
  }
  // Single lines change the colour but enter neither the counter nor the lists, so `fills`,
  // `stripFills` and `markerFills` tell of FillTimeLine calls alone.
  void DrawTimeLineColumn(int x, unsigned long colour) override {
    if (x >= 0 && x < TimeLineWidth()) columns[static_cast<std::size_t>(x)] = colour;
  }
  ArchivePlayer::Cursor GetCursor() override { return cursor; }
  void SetCursor(ArchivePlayer::Cursor c) override { cursor = c; }
  void ShowBeingRead(char drive) override { beingRead = drive; }
  void ShowTimeCaption(char drive) override { timeCaption = drive; }

  DateTime begin;
  DateTime end;
  std::pair<std::string, std::string> labels;
  std::pair<std::string, std::string> selection;
  int sliderMax = -1;
  int sliderPosition = -1;
  std::string time;
  int camera = -1;
  ArchivePlayer::Choices choices{-1, -1, -1, -1};
  std::vector<unsigned long> columns = std::vector<unsigned long>(600, 0);
  std::vector<int> stripFills;
  std::vector<int> markerFills;
  int fills = 0;
  ArchivePlayer::Cursor cursor = ArchivePlayer::Cursor::kDefault;
  char beingRead = 0;
  char timeCaption = 0;
};

class PlayerTest : public ::testing::Test {
 protected:
  // The player is built in the body, once the members it is given exist, the view among them; the
  // input queue is installed by then too.
  PlayerTest() : rig_(std::vector<std::string>(5, "D"), "D") {
    rig_.Clock().SetWall(Clock::WallTime(std::chrono::seconds(1'204'632'000)));  // 2008-03-04 12:00 UTC
    player_ = std::make_unique<ArchivePlayer>(&rig_.Settings(), view_, rig_.Clock());
  }

  // ASSERT_TRUE returns from this helper and not from the test that called it: after a failed
  // write the test is marked failed but runs on.
  void Record(int camera, int hour, int minute) {
    ASSERT_TRUE(rig_.WriteMinute('D', camera, Minute(hour, minute), 10));
  }
  // Empties the queue, so a test sees just what was posted since the last Take. Events stay in the
  // order they are popped; the parameters of one event go into a map, so their order is not
  // compared. Calls made for their side effect throw away events that a preparing step posted.
  std::vector<Posted> Take() {
    std::vector<Posted> posted;
    while (queue_.Size() > 0) {
      Event event = queue_.Pop();
      EXPECT_EQ(event.GetPriority(), 5);
      Posted p{event.GetName(), {}};
      for (event.Reset(); !event.IsEnd();) p.second.insert(event.Next());
      posted.push_back(std::move(p));
    }
    return posted;
  }
  static std::string Digits(DateTime t) { return DateTimeToDigits(t); }
  // Camera 1's minutes at 9:00, 10:00 and 11:00, and a player over an index that reads drive D beside it, by the
  // scan returned, which the test drives.
  ArchiveScan RecordThreeHoursUnread() {
    for (const int hour : {9, 10, 11}) Record(1, hour, 0);
    // The minutes have to be on the drive before this, and the player is made after it, so that it
    // starts over an index that has not yet read them.
    rig_.Rebuild(IndexScan::kBeside);
    player_ = std::make_unique<ArchivePlayer>(&rig_.Settings(), view_, rig_.Clock());
    // Oldest first alone, so the newest hours stay unread.
    return ArchiveScan(rig_.Root().Drives(), 'D', rig_.Settings().GetArchiveFolder(), nullptr, std::nullopt, 0);
  }
  // Reads the rest of drive D; the player, once it looks, takes the full range of the three hours again.
  void ExpectTheFullRangeOnceReadWhole(ArchiveScan& scan) {
    // The scan is fed by hand on the test's own thread, which makes the moment when the drive
    // counts as read exact. It goes on from wherever the test left it. The caller must have asked
    // for the full range last and have emptied the queue, since exactly one event is expected
    // below.
    ArchiveServiceThreadSafety& index = *rig_.Settings().GetArchiveService('D');
    while (index.ScanRunning()) index.TakeScanned(scan.Next());
    // The player learns that the reading is over when it looks, so this call has to come between
    // the last record taken and the checks.
    player_->LookAtReading();
    EXPECT_EQ(view_.beingRead, 0);
    EXPECT_EQ(view_.begin, At(9, 0));
    EXPECT_EQ(view_.end, At(11, 0)) << "the full range again, with what was unread";
    EXPECT_EQ(
        Take(),
        (std::vector<Posted>{{"kdm_archive_params", {{"time1", Digits(At(9, 0))}, {"time2", Digits(At(11, 0))}}}}));
  }
  // The player with its range and current time set, nothing posted.
  void Range(DateTime b, DateTime e, DateTime current) {
    // The range goes first, so that the current time is then placed within it. SetRange takes tm,
    // which holds no milliseconds. Camera 1's frame time is used whatever camera is chosen: the
    // slider test relies on it moving the current time with camera 3 chosen as well. The final
    // Take drops what this posted.
    player_->SetRange(TmFromDateTime(b), TmFromDateTime(e));
    player_->SetFrameTime(1, current);
    Take();
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // player goes before the view, the settings and the clock it was given, and the queue is
  // uninstalled before it is destroyed.
  RecordingRig rig_;
  KdEventQueue queue_;
  ScopedInputQueue installed_{queue_};
  RecordedView view_;
  std::unique_ptr<ArchivePlayer> player_;
};

TEST_F(PlayerTest, SwitchingOnWithNothingRecordedShowsTheLastHalfHour) {
  // Camera 0 stands for all cameras here, as the "cam" of the events shows. No minute exists, so
  // the range cannot come from the archive.
  player_->SetArchiveEnabled(true);
  const DateTime now = DateTime::Now(rig_.Clock());
  EXPECT_EQ(view_.end, now);
  // Subtracting parts of a day leaves rounding in the last digits, hence a tolerance of a
  // thousandth of a second in place of equality.
  EXPECT_NEAR(view_.begin.Value(), now.Value() - 30 * kMinute, kSecond / 1000);
  EXPECT_EQ(view_.labels, std::make_pair(ArchivePlayer::FormatMinute(view_.begin), ArchivePlayer::FormatMinute(now)));
  // The expected choices are read from the settings and the view, so the test does not depend on
  // what the defaults are. The step is the text of the chosen list item and not its index.
  const std::vector<Posted> expected = {{"kdm_archive_enabled", {{"cam", "0"}, {"enabled", "1"}}},
                                        {"kdm_archive_params",
                                         {{"time1", Digits(view_.begin)},
                                          {"time2", Digits(now)},
                                          {"regime", rig_.Settings().GetCameraProperty(0, cmARCH_VIEW_MODE)},
                                          {"quality", rig_.Settings().GetCameraProperty(0, cmARCH_QUALITY)},
                                          {"step", ArchivePlayer::kFrameRateItems[view_.choices.frameRate]},
                                          {"speed", rig_.Settings().GetCameraProperty(0, cmARCH_SPEED)}}}};
  EXPECT_EQ(Take(), expected);

  player_->SetArchiveEnabled(true);
  EXPECT_TRUE(Take().empty()) << "switching on twice";
  player_->SetArchiveEnabled(false);
  EXPECT_EQ(Take(), (std::vector<Posted>{{"kdm_archive_enabled", {{"cam", "0"}, {"enabled", "0"}}}}));
  player_->ArchExitClick();
  EXPECT_EQ(Take(), (std::vector<Posted>{{"kdm_archive_exit", {{"cam", "0"}}}})) << "exit while off";
}

// While the drive's archive is still being read, the window says so for a range not read to its end (the full
// range: until it is read whole); once read, the full range is taken again, now with what was unread.
TEST_F(PlayerTest, TheWindowSaysWhileADriveIsStillBeingRead) {
  ArchiveScan scan = RecordThreeHoursUnread();
  ArchiveServiceThreadSafety& index = *rig_.Settings().GetArchiveService('D');
  while (!index.Frontier(1).HoldsBefore(Minute(10, 0))) index.TakeScanned(scan.Next());
  // The scan was fed until camera 1's reading reached 10:00, so of the three hours just 9:00 is
  // known when the camera is chosen.
  player_->SelectCamera(1);
  EXPECT_EQ(view_.beingRead, 'D');
  EXPECT_EQ(view_.timeCaption, 'D') << "the time's label says it too while no time came";
  EXPECT_EQ(view_.end, At(9, 0)) << "what is read so far";
  // Ends at 9:30, before the 10:00 that the reading has reached, so nothing in this range can
  // still turn up. The later range to 10:30 goes past that point, and the notice comes back.
  player_->SetRange(Minute(8, 0), Minute(9, 30));
  player_->LookAtReading();
  EXPECT_EQ(view_.beingRead, 0) << "a range read to its end";
  EXPECT_EQ(view_.timeCaption, 0) << "the label's own caption again";
  // Gives the time label something to show. From here on a drive being read must not replace it,
  // which is checked with the text saved on the next line.
  player_->CurrentTime.Set(At(9, 15));
  const std::string time = view_.time;
  player_->SetRange(Minute(8, 0), Minute(10, 30));
  player_->LookAtReading();
  EXPECT_EQ(view_.beingRead, 'D');
  EXPECT_EQ(view_.timeCaption, 0) << "a time shown stays";
  EXPECT_EQ(view_.time, time);
  // The operator's range has to give way to the full range first: it is the full range that the
  // helper expects to be taken again when the reading ends.
  player_->ButtonFullDateTimeRangeClick();
  Take();
  ExpectTheFullRangeOnceReadWhole(scan);
}

// The full range asked for before anything of the camera was read shows the last half hour meanwhile, and is
// taken again once the drive is read.
TEST_F(PlayerTest, TheFullRangeAskedBeforeAnythingWasReadIsTakenOnceTheDriveIsRead) {
  ArchiveScan scan = RecordThreeHoursUnread();
  player_->SelectCamera(1);
  // No record has been handed to the index yet, in contrast to the test above, so the player has
  // nothing at all to take a range from.
  player_->ButtonFullDateTimeRangeClick();
  EXPECT_EQ(view_.beingRead, 'D');
  Take();
  ExpectTheFullRangeOnceReadWhole(scan);
}

TEST_F(PlayerTest, SwitchingOnLoadsTheStoredChoicesAndTheFullRange) {
  // The two ends of the expected range come from different cameras: 9:00 from camera 2 and 11:30
  // from camera 3.
  Record(2, 9, 0);
  Record(3, 11, 30);
  player_->ArchModeClick(1);
  player_->ArchQualitySelect(2);
  player_->ArchViewSpeedBarRelease(4);
  // Item 8 of the list is the step "500". The setting keeps the index, the event carries the text,
  // and the two must not be mixed up.
  player_->ArchFrameRateSelect(8);
  EXPECT_EQ(rig_.Settings().GetCameraProperty(0, cmARCH_FRAME_RATE), "8") << "the index, not the number";
  EXPECT_EQ(Take(), (std::vector<Posted>{{"kdm_archive_params", {{"regime", "1"}}},
                                         {"kdm_archive_params", {{"quality", "2"}}},
                                         {"kdm_archive_params", {{"speed", "4"}}},
                                         {"kdm_archive_params", {{"step", "500"}}}}));

  // A second player with a fresh view, whose choices are all -1: what it shows can have come from
  // the settings alone and not from the first player's state.
  RecordedView other_view;
  ArchivePlayer other(&rig_.Settings(), other_view, rig_.Clock());
  other.SetArchiveEnabled(true);
  EXPECT_EQ(other_view.choices.mode, 1);
  EXPECT_EQ(other_view.choices.quality, 2);
  EXPECT_EQ(other_view.choices.frameRate, 8);
  EXPECT_EQ(other_view.choices.speed, 4);
  EXPECT_EQ(other_view.begin, At(9, 0));
  EXPECT_EQ(other_view.end, At(11, 30)) << "the start of the last recorded minute";
  const auto posted = Take();
  // Guards the indexing below. The first event is kdm_archive_enabled, the second the parameters.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].second.at("step"), "500");
  EXPECT_EQ(posted[1].second.at("time1"), Digits(At(9, 0)));
}

TEST_F(PlayerTest, ReleasingTheSliderPostsAMoveOfAMinuteOrMore) {
  struct Case {
    const char* name;
    int camera;
    // Signed: a negative move goes back in time and is expected to give "seek" -1.
    double moved_seconds;
    std::vector<Posted> posted;
  };
  const DateTime shown = At(10, 30);
  const auto curr = [&](double s) { return Digits(DateTime(shown.Value() + s * kSecond)); };
  // The threshold is a move of one minute by MinutesApart, which takes 59.6 s for a minute and
  // 59.4 s for none. With camera 0 the seek has "all" 1, with a single camera 0.
  const Case cases[] = {
      {"59.4 s", 0, 59.4, {}},
      {"59.6 s, All",
       0,
       59.6,
       {{"kdm_archive_params", {{"curr", curr(59.6)}}},
        {"kdm_archive_seek", {{"seek", "1"}, {"all", "1"}, {"to", curr(59.6)}}}}},
      {"back, camera 3",
       3,
       -120,
       {{"kdm_archive_params", {{"curr", curr(-120)}}},
        {"kdm_archive_seek", {{"seek", "-1"}, {"all", "0"}, {"to", curr(-120)}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Choosing a camera changes the range and posts events, so it comes before Range, which sets
    // the range again and drops those events.
    player_->SelectCamera(c.camera);
    Range(At(10, 0), At(11, 0), shown);
    player_->BeginHold();
    // Set directly, as a drag would leave it. While held, the time shown and the time last posted
    // may differ; EndHold brings them together again, in the case that posts nothing too.
    player_->CurrentTime.Set(DateTime(shown.Value() + c.moved_seconds * kSecond));
    EXPECT_EQ(player_->LastPostedTime, shown) << "held: the thread is still there";
    player_->EndHold();
    EXPECT_EQ(Take(), c.posted);
    EXPECT_EQ(player_->LastPostedTime, player_->CurrentTime.Get());
    EXPECT_FALSE(player_->Holding);
  }
}

TEST_F(PlayerTest, FrameTimesMoveTheSliderAndLabelUnlessHeld) {
  // The date in the label follows the locale; "C" gives month/day/year, so 03/04/08 is 4 March.
  setlocale(LC_TIME, "C");
  // An hour makes 60 slider steps of a minute, and 10:20:07.005 falls on step 20. The label writes
  // the milliseconds without leading zeros: 5 ms are ".5".
  Range(At(10, 0), At(11, 0), At(10, 20, 7, 5));
  EXPECT_EQ(view_.sliderMax, 60);
  EXPECT_EQ(view_.sliderPosition, 20);
  EXPECT_EQ(view_.time, "03/04/08 10:20:07.5");
  EXPECT_EQ(player_->LastPostedTime, At(10, 20, 7, 5));

  player_->BeginHold();
  // The same call has two meanings: during a hold it is the operator's move and sets the current
  // time, otherwise it is the echo of the program's own move and is ignored, as the call with 40
  // below shows.
  player_->SliderDateTimeChange(30);
  EXPECT_EQ(player_->CurrentTime.Get(), At(10, 30));
  EXPECT_EQ(view_.time, "03/04/08 10:30:00") << "no milliseconds while held";
  // A frame that arrives during a hold is still noted for its camera, but must not pull the slider
  // out of the operator's hand.
  player_->SetFrameTime(2, At(10, 21));
  EXPECT_EQ(player_->FrameTimes[2], At(10, 21));
  EXPECT_EQ(player_->CurrentTime.Get(), At(10, 30));
  EXPECT_EQ(view_.sliderPosition, 30);
  EXPECT_EQ(view_.time, "03/04/08 10:30:00");
  player_->EndHold();
  player_->SliderDateTimeChange(40);
  EXPECT_EQ(player_->CurrentTime.Get(), At(10, 30)) << "the program's slider moves change nothing";

  // Outside the range the slider and marker stay at its ends.
  player_->SetFrameTime(1, At(9, 0));
  EXPECT_EQ(view_.sliderPosition, 0);
  EXPECT_EQ(player_->MarkerX, 0);
  // An hour past the end. The slider stops at its maximum of 60, the marker at 599, the last of
  // the 600 columns.
  player_->SetFrameTime(1, At(12, 0));
  EXPECT_EQ(view_.sliderPosition, 60);
  EXPECT_EQ(player_->MarkerX, 599);
}

TEST_F(PlayerTest, PickersKeepTheBeginBeforeTheEnd) {
  Range(At(10, 0), At(11, 0), At(10, 30));
  // A begin equal to the end would leave an empty range. The picker is put back to a minute before
  // the end, 10:59, and nothing is posted.
  player_->ArchBeginDateTimePickerChange(At(11, 0));
  EXPECT_EQ(view_.begin, At(10, 59));
  EXPECT_EQ(player_->Begin(), At(10, 59));
  EXPECT_TRUE(Take().empty());
  // The mirror case: the begin is now 10:59, so the earliest end is 11:00.
  player_->ArchEndDateTimePickerChange(At(10, 0));
  EXPECT_EQ(view_.end, At(11, 0));
  EXPECT_EQ(player_->End(), At(11, 0));
  EXPECT_TRUE(Take().empty());

  // A valid change posts the changed side alone. From 10:15 to 11:00 are 45 minutes, the new
  // slider maximum.
  player_->ArchBeginDateTimePickerChange(At(10, 15));
  EXPECT_EQ(Take(), (std::vector<Posted>{{"kdm_archive_params", {{"time1", Digits(At(10, 15))}}}}));
  EXPECT_EQ(view_.sliderMax, 45);
  EXPECT_EQ(view_.labels.first, "2008-03-04@10:15") << "the labels follow the pickers";
  player_->ArchEndDateTimePickerChange(At(10, 45));
  EXPECT_EQ(Take(), (std::vector<Posted>{{"kdm_archive_params", {{"time2", Digits(At(10, 45))}}}}));
  EXPECT_EQ(view_.labels.second, "2008-03-04@10:45");
}

TEST_F(PlayerTest, ACameraChoiceShowsThatCamerasOwnRange) {
  // Camera 5's minutes lie on both sides of camera 4's, so a range taken over more than camera 4
  // would show at either end.
  Record(4, 9, 0);
  Record(4, 9, 30);
  Record(5, 8, 0);
  Record(5, 10, 0);
  // Makes the current time non-zero, so that its fall to zero on choosing camera 4 can be seen.
  player_->SetFrameTime(1, At(10, 5));
  Take();
  player_->SelectCamera(4);
  EXPECT_EQ(player_->CurrentTime.Get(), DateTime(0.0)) << "camera 4 has shown no frame yet";
  EXPECT_EQ(player_->FrameTimes.at(4), DateTime(0.0));
  EXPECT_EQ(view_.camera, 4);
  EXPECT_EQ(view_.begin, At(9, 0));
  EXPECT_EQ(view_.end, At(9, 30)) << "not the range of cameras 4 to the last";
  EXPECT_EQ(Take(),
            (std::vector<Posted>{{"kdm_archive_enabled", {{"cam", "4"}, {"enabled", "1"}}},
                                 {"kdm_archive_params", {{"time1", Digits(At(9, 0))}, {"time2", Digits(At(9, 30))}}}}));
  player_->SelectCamera(4);
  EXPECT_TRUE(Take().empty()) << "the camera chosen already";

  player_->SelectCamera(0);
  Take();
  // Narrows the range, so that the button has something to restore: the widest span of all
  // cameras, here camera 5's 8:00 to 10:00.
  player_->ArchBeginDateTimePickerChange(At(9, 50));
  Take();
  player_->ButtonFullDateTimeRangeClick();
  EXPECT_EQ(view_.begin, At(8, 0));
  EXPECT_EQ(view_.end, At(10, 0));
  EXPECT_EQ(Take(),
            (std::vector<Posted>{{"kdm_archive_params", {{"time1", Digits(At(8, 0))}, {"time2", Digits(At(10, 0))}}}}));
}

TEST_F(PlayerTest, TransportButtonsPostTheirEvents) {
  // In button order, 0 to 8. The row is symmetrical about button 4, the stop (play 0): buttons at
  // equal distance from it post the same event with opposite signs.
  const std::vector<Posted> expected = {
      {"kdm_archive_rewind", {{"rewind", "-1"}}}, {"kdm_archive_shift", {{"shift", "-1"}}},
      {"kdm_archive_play", {{"play", "-1"}}},     {"kdm_archive_seek", {{"seek", "-1"}}},
      {"kdm_archive_play", {{"play", "0"}}},      {"kdm_archive_seek", {{"seek", "1"}}},
      {"kdm_archive_play", {{"play", "1"}}},      {"kdm_archive_shift", {{"shift", "1"}}},
      {"kdm_archive_rewind", {{"rewind", "1"}}}};
  for (int i = 0; i < 9; ++i) player_->TransportClick(i);
  EXPECT_EQ(Take(), expected);
}

TEST_F(PlayerTest, TheEndFollowsARecordingThatGoesOnWhilePlayedToTheEnd) {
  Record(1, 10, 0);
  Record(1, 10, 30);
  player_->SetArchiveEnabled(true);
  ASSERT_EQ(view_.end, At(10, 30));
  Take();

  // A minute more is recorded; playing within the range looks for nothing.
  Record(1, 10, 31);
  // One second before the end, so the new minute at 10:31 must stay unnoticed.
  player_->SetFrameTime(1, At(10, 29, 59));
  EXPECT_EQ(view_.end, At(10, 30));
  // The picture shown reaches the end: the end moves to the newest minute and the playback thread learns it.
  player_->SetFrameTime(1, At(10, 30, 1));
  EXPECT_EQ(view_.end, At(10, 31));
  EXPECT_EQ(view_.labels.second, "2008-03-04@10:31");
  EXPECT_EQ(view_.sliderMax, 31);
  EXPECT_EQ(Take(), (std::vector<Posted>{{"kdm_archive_params", {{"time2", Digits(At(10, 31))}}}}));

  // At most one look a second while frames come at the end.
  Record(1, 10, 32);
  // The picture is past the end again, but the clock has not moved since the last look. The limit
  // goes by the fixture's clock and not by the frame times, which is why the clock is advanced
  // before the next look is expected.
  player_->SetFrameTime(1, At(10, 31, 1));
  EXPECT_EQ(view_.end, At(10, 31));
  rig_.Clock().Advance(ArchivePlayer::kEndLookInterval);
  player_->SetFrameTime(1, At(10, 31, 2));
  EXPECT_EQ(view_.end, At(10, 32));
  Take();

  // The operator's slider at its end, and the to-the-end button, look as well.
  Record(1, 10, 33);
  rig_.Clock().Advance(ArchivePlayer::kEndLookInterval);
  player_->BeginHold();
  // Must be within the hold, since a slider move outside it counts as the program's own.
  player_->SliderDateTimeChange(view_.sliderMax);
  player_->EndHold();
  EXPECT_EQ(view_.end, At(10, 33));
  Record(1, 10, 40);
  rig_.Clock().Advance(ArchivePlayer::kEndLookInterval);
  Take();
  // The to-the-end button. The new end is posted before the rewind, so whoever takes the events in
  // order knows the end before being sent to it.
  player_->TransportClick(8);
  EXPECT_EQ(view_.end, At(10, 40));
  EXPECT_EQ(Take(), (std::vector<Posted>{{"kdm_archive_params", {{"time2", Digits(At(10, 40))}}},
                                         {"kdm_archive_rewind", {{"rewind", "1"}}}}));

  // A range the operator chose stays as chosen.
  player_->ArchEndDateTimePickerChange(At(10, 35));
  Record(1, 10, 41);
  // With the interval over, the limit on looks cannot be what keeps the end at 10:35; the
  // operator's choice is.
  rig_.Clock().Advance(ArchivePlayer::kEndLookInterval);
  player_->SetFrameTime(1, At(10, 35, 1));
  EXPECT_EQ(player_->End(), At(10, 35));
}

TEST_F(PlayerTest, MinuteTextsAndDistances) {
  // Seconds are cut off and not rounded: 14:05:59.999 stays 14:05.
  EXPECT_EQ(ArchivePlayer::FormatMinute(DateTime::Encode(2007, 12, 20, 14, 5, 59, 999)), "2007-12-20@14:05");
  struct Case {
    double seconds;
    int minutes;
  };
  // The values fit rounding to whole seconds first and then counting full minutes: 59.4 s gives 59
  // s and 0 minutes, 59.6 s gives 60 s and 1, 3599.6 s gives 3600 s and 60. The sign is dropped,
  // so callers have to find the direction themselves.
  for (const Case& c : {Case{0, 0}, Case{59.4, 0}, Case{59.6, 1}, Case{-59.6, 1}, Case{3599.6, 60}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(ArchivePlayer::MinutesApart(At(10, 0), DateTime(At(10, 0).Value() + c.seconds * kSecond)), c.minutes);
  }
}

// --- Time line -------------------------------------------------------------------------------------------------

TEST_F(PlayerTest, PixelsAndTimesOfTheTimeLine) {
  struct Case {
    int span;
    int x;
    int minutes;  // TimeAtPixel(x) - begin
    int pixel;    // PixelOfTime(begin + minutes)
  };
  // Column 300 of 600 is half the span: 29.5 of 59 minutes becomes 30, and 30.5 of 61 becomes 31,
  // where rounding halves to even would give 30 twice. Back again, 30 * 600 / 59 = 305.08 and 31 *
  // 600 / 61 = 304.9 both give 305, so a trip from pixel to time and back need not end where it
  // began.
  const Case cases[] = {{59, 0, 0, 0}, {59, 300, 30, 305}, {59, 600, 59, 600},
                        {61, 0, 0, 0}, {61, 300, 31, 305}, {61, 600, 61, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.span) + " minutes, x " + std::to_string(c.x));
    Range(At(10, 0), DateTime(At(10, 0).Value() + c.span * kMinute), At(10, 0));
    EXPECT_EQ(player_->TimeAtPixel(c.x), DateTime(At(10, 0).Value() + c.minutes * kMinute));
    EXPECT_EQ(player_->PixelOfTime(DateTime(At(10, 0).Value() + c.minutes * kMinute)), c.pixel);
  }
}

TEST_F(PlayerTest, ASpanOfNoMinuteDrawsNothing) {
  // Thirty seconds hold no full minute, so there is no span to divide the width by; the marker's
  // place stays -1.
  Range(At(10, 0), At(10, 0, 30), At(10, 0, 10));
  EXPECT_EQ(player_->MarkerX, -1);
  // Range has drawn already; the lists are cleared so that they show the two direct calls alone.
  view_.stripFills.clear();
  view_.markerFills.clear();
  player_->DrawTimeLine();
  EXPECT_TRUE(view_.stripFills.empty()) << "no redraw";
  player_->DrawTimeMarker();
  // The marker's place is -1, to the left of the strip, and the view keeps just the part that
  // falls on a column.
  EXPECT_EQ(view_.markerFills, std::vector<int>{0}) << "one visible column";
  player_->TimeLineMouseDown(300);
  EXPECT_FALSE(player_->Selecting);
}

TEST_F(PlayerTest, RecordedMinutesAreCountedAndShaded) {
  // One shared minute column and one own column per camera; 10:00 is the begin's minute, 11:00 the end's.
  for (int camera = 1; camera <= 3; ++camera) {
    Record(camera, 10, 0);
    Record(camera, 10, 10 * camera);
    Record(camera, 11, 0);
  }
  Range(At(10, 0), At(11, 0), At(10, 0));
  // At ten columns to a minute, 10:10, 10:20 and 10:30 fall on 100, 200 and 300. Column 0 gathers
  // the 10:00 minutes of three cameras and gets the strongest shade, the others hold one minute
  // each. The 11:00 minutes have no entry: they would fall on 600, past the last column. The
  // values are colours, with the shade in the second byte.
  EXPECT_EQ(player_->TimeLineCounts,
            (std::map<int, unsigned long>{{0, 255 * 256}, {100, 127 * 256}, {200, 127 * 256}, {300, 127 * 256}}));
  for (const int x : {100, 200, 300}) EXPECT_EQ(view_.columns[static_cast<std::size_t>(x)], 127ul * 256);
  EXPECT_EQ(view_.columns[50], ArchivePlayer::kBackgroundColour);
  // The marker covers the line of column 0 on the screen, though the line is still in
  // TimeLineCounts; that is what lets it be drawn again when the marker moves away.
  EXPECT_EQ(view_.columns[0], ArchivePlayer::kMarkerColour) << "the marker at the current time";

  player_->SelectCamera(2);
  Range(At(10, 0), At(11, 0), At(10, 0));
  // Camera 2 alone has one minute in each of the two columns. With equal counts there is nothing
  // to grade, and both get the same middle shade, 128 * 256 = 32768.
  EXPECT_EQ(player_->TimeLineCounts, (std::map<int, unsigned long>{{0, 32768}, {200, 32768}})) << "equal counts";

  // Marker at the range end: column W, drawn from W - 1.
  player_->SetFrameTime(2, At(11, 0));
  EXPECT_EQ(player_->MarkerX, 599);
  EXPECT_EQ(view_.columns[599], ArchivePlayer::kMarkerColour);
  EXPECT_EQ(view_.columns[0], 32768ul) << "the old place got its line back";
}

TEST_F(PlayerTest, ASelectionBecomesTheRange) {
  // Falls on column 300, inside the selection made below.
  Record(1, 10, 30);
  for (const bool leftwards : {false, true}) {
    SCOPED_TRACE(leftwards ? "right to left" : "left to right");
    // Needed in both passes: the first one leaves the range at 10:20 to 10:40, where the same
    // columns would mean other times.
    Range(At(10, 0), At(11, 0), At(10, 0));
    // Columns 200 and 400 are 10:20 and 10:40. Dragged from right to left, the selection has to
    // come out with its earlier time first all the same.
    const int from = leftwards ? 400 : 200;
    const int to = leftwards ? 200 : 400;
    player_->TimeLineMouseDown(from);
    EXPECT_TRUE(player_->Selecting);
    EXPECT_EQ(view_.cursor, ArchivePlayer::Cursor::kSizeWE);
    // Stops short of `to`; the move after the loop reaches it, so the last position before the
    // release is exact.
    for (int x = from; x != to; x += leftwards ? -10 : 10) player_->TimeLineMouseMove(x, 5, 36);
    player_->TimeLineMouseMove(to, 5, 36);
    EXPECT_EQ(view_.selection, std::make_pair(std::string("2008-03-04@10:20"), std::string("2008-03-04@10:40")));
    EXPECT_EQ(view_.columns[250], ArchivePlayer::kSelectionColour);
    // The same shade moved one byte up: 32768 is the line's colour outside a selection, 32768 *
    // 256 inside it.
    EXPECT_EQ(view_.columns[300], 32768ul * 256) << "a line inside the selection is blue";
    EXPECT_EQ(view_.columns[450], ArchivePlayer::kBackgroundColour);
    player_->TimeLineMouseUp(to);
    EXPECT_EQ(player_->Begin(), At(10, 20));
    EXPECT_EQ(player_->End(), At(10, 40));
    EXPECT_EQ(
        Take(),
        (std::vector<Posted>{{"kdm_archive_params", {{"time1", Digits(At(10, 20))}, {"time2", Digits(At(10, 40))}}}}));
    EXPECT_EQ(view_.selection, std::make_pair(std::string(), std::string()));
    EXPECT_EQ(view_.cursor, ArchivePlayer::Cursor::kDefault);
  }
}

TEST_F(PlayerTest, AClickWithoutMovingRedrawsAndPostsNothing) {
  Record(1, 10, 30);
  Range(At(10, 0), At(11, 0), At(10, 0));
  player_->TimeLineMouseDown(200);
  // Out and back: something is selected and drawn, then the selection is empty again at the
  // release. The strip must be redrawn without it and the range must stay.
  player_->TimeLineMouseMove(250, 5, 36);
  player_->TimeLineMouseMove(200, 5, 36);
  const int fills = view_.fills;
  player_->TimeLineMouseUp(200);
  EXPECT_GT(view_.fills, fills) << "redrawn";
  EXPECT_EQ(view_.columns[300], 32768ul);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(view_.selection, std::make_pair(std::string(), std::string()));
  EXPECT_EQ(player_->Begin(), At(10, 0));
}

TEST_F(PlayerTest, TheMarkerIsDraggedAndADoubleClickJumps) {
  Range(At(10, 0), At(11, 0), At(10, 10));
  // 10:10 in a range from 10:00 to 11:00, ten columns to a minute.
  ASSERT_EQ(player_->MarkerX, 100);
  player_->TimeLineMouseMove(101, 5, 36);
  EXPECT_EQ(view_.cursor, ArchivePlayer::Cursor::kHSplit) << "over the marker";
  player_->TimeLineMouseLeave();
  EXPECT_EQ(view_.cursor, ArchivePlayer::Cursor::kDefault) << "leaving resets the split cursor";
  // One column beside the marker still grabs it, so this press begins a hold and not a selection.
  // The cursor then has to stay even when the mouse leaves the strip.
  player_->TimeLineMouseDown(101);
  EXPECT_TRUE(player_->Holding);
  player_->TimeLineMouseLeave();
  EXPECT_EQ(view_.cursor, ArchivePlayer::Cursor::kHSplit) << "not while the marker is held";
  player_->TimeLineMouseMove(300, 5, 36);
  EXPECT_EQ(player_->CurrentTime.Get(), At(10, 30));
  // Releasing the marker ends the hold like releasing the slider: the move from 10:10 to 10:30 is
  // over a minute and is posted as a seek forward.
  player_->TimeLineMouseUp(300);
  EXPECT_EQ(Take(),
            (std::vector<Posted>{{"kdm_archive_params", {{"curr", Digits(At(10, 30))}}},
                                 {"kdm_archive_seek", {{"seek", "1"}, {"all", "1"}, {"to", Digits(At(10, 30))}}}}));
  EXPECT_EQ(view_.cursor, ArchivePlayer::Cursor::kDefault);

  // A double click away from the marker: press and release make an empty selection, then the jump.
  player_->TimeLineMouseDown(500);
  player_->TimeLineMouseUp(500);
  // The call gets no position; the jump goes to where the press before it was, column 500 or
  // 10:50. Without that press there would be no new place to go to.
  player_->TimeLineDblClick();
  EXPECT_EQ(Take(),
            (std::vector<Posted>{{"kdm_archive_params", {{"curr", Digits(At(10, 50))}}},
                                 {"kdm_archive_seek", {{"seek", "1"}, {"all", "1"}, {"to", Digits(At(10, 50))}}}}));
  // The target is again 10:50, already posted by the first double click, so the one-minute
  // threshold holds it back.
  player_->TimeLineDblClick();
  EXPECT_TRUE(Take().empty()) << "less than a minute from the time posted last";
}

}  // namespace
}  // namespace kd::testing
