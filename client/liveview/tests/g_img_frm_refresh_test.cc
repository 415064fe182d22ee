/*
 * Checks how RefreshTick takes frames from the camera queues, stores them and passes them to the
 * view. A live frame waits in its queue until it is old enough, then is shown or dropped by its
 * time against the last one shown; archive frames follow the player window instead. Push gives a
 * frame an age relative to the rig's clock, so whether it is held depends on that age and on later
 * advances of the clock. Hiding the window releases the stored frames and hands the queues to a
 * second timer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::FrameSpec;
using testing::LiveviewRig;

constexpr IMAGE_SOURCE kRefreshLive{1};
constexpr IMAGE_SOURCE kRefreshArchive{2};

class RefreshTest : public GuiTest {
 protected:
  RefreshTest() { rig_.Make(); }

  // The colour of the frame stored for the camera, or 0 when none.
  ColorRef StoredColour(IMAGE_SOURCE source, int camera) {
    // Null until a frame of that source has been stored for the camera.
    const LCommonInfo* stored = rig_.Window().Stored(source, camera);
    if (stored == nullptr || stored->bitmap.IsEmpty()) return 0;
    const std::uint8_t* pixel = stored->bitmap.GetBitmap()->ScanLine(0);
    // The bitmap keeps blue first, so the bytes are turned round for Rgb. As 0 also means "none",
    // black cannot be told from a missing frame.
    return Rgb(pixel[2], pixel[1], pixel[0]);
  }
  void Push(FrameSpec spec) { rig_.Push(rig_.Frame(spec)); }
  void Tick() { rig_.Window().RefreshTick(); }

  LiveviewRig rig_{2, "", 800, 600};
};

TEST_F(RefreshTest, LiveFramesWaitTheirHoldThenShowOnce) {
  Push({.camera = 1, .age_ms = 150});
  Push({.camera = 1, .age_ms = 100});
  Tick();
  EXPECT_EQ(rig_.Queued(1), 2u);  // the oldest is held, and everything behind it
  EXPECT_EQ(StoredColour(kRefreshLive, 1), 0u);
  // At exactly 150 ms the frame is still held; at 151 it is shown, while the one behind it is then
  // 101 ms old and stays queued.
  rig_.clock.Advance(1ms);
  Tick();
  EXPECT_EQ(rig_.Queued(1), 1u);
  EXPECT_NE(StoredColour(kRefreshLive, 1), 0u);
  EXPECT_EQ(rig_.view.outputs.size(), 1u);
}

TEST_F(RefreshTest, OrderPerKey) {
  struct Case {
    const char* what;
    std::vector<FrameSpec> first;  // shown
    FrameSpec then;
    bool shown;
  };
  const ColorRef kThen = Rgb(1, 2, 3);
  // The ages of 300 ms and more are past the hold, so the order test alone decides. A frame 500 ms
  // older than the last shown is refused, but one nearly an hour older is taken as a sign that the
  // clock was set back.
  const Case cases[] = {
      {"same time, same camera", {{.camera = 1, .age_ms = 400}}, {.camera = 1, .colour = kThen, .age_ms = 400}, false},
      {"older, same camera", {{.camera = 1, .age_ms = 400}}, {.camera = 1, .colour = kThen, .age_ms = 900}, false},
      {"newer, same camera", {{.camera = 1, .age_ms = 400}}, {.camera = 1, .colour = kThen, .age_ms = 300}, true},
      {"zoom id 0 of two cameras share a key",
       {{.camera = 1, .age_ms = 400, .regime = IMAGE_REGIME{5}}},
       {.camera = 2, .colour = kThen, .age_ms = 900, .regime = IMAGE_REGIME{5}},
       false},
      {"zoom id 3 is no camera key",
       {{.camera = 2, .age_ms = 400}},
       {.camera = 2, .colour = kThen, .age_ms = 900, .regime = IMAGE_REGIME{5}, .zoom_id = 3},
       true},
      {"a frame far older than the last: the clock went back",
       {{.camera = 1, .age_ms = 400}},
       {.camera = 1, .colour = kThen, .age_ms = 3'600'000},
       true},
  };
  for (const Case& c : cases) {
    // A new window for each row, so that no row inherits the last shown time of another.
    LiveviewRig rig(2);
    rig.Make();
    for (const FrameSpec& spec : c.first) rig.Push(rig.Frame(spec));
    rig.Window().RefreshTick();
    rig.Push(rig.Frame(c.then));
    rig.Window().RefreshTick();
    // The queue is empty in either case: a refused frame is dropped, not kept for later.
    EXPECT_EQ(rig.Queued(c.then.camera), 0u) << c.what;
    const LCommonInfo* stored = c.then.zoom_id != 0 ? rig.Window().StoredZoom(c.then.zoom_id)
                                                    : rig.Window().Stored(kRefreshLive, c.then.camera);
    // Rgb holds red in the lowest byte, so the shift by 16 yields the blue part, 3, which is the
    // first byte of a pixel.
    const bool took =
        stored != nullptr && stored->bitmap.GetBitmap()->ScanLine(0)[0] == static_cast<std::uint8_t>(kThen >> 16);
    EXPECT_EQ(took, c.shown) << c.what;
  }
}

TEST_F(RefreshTest, ClockSetBackAnHourKeepsTheLiveViewGoing) {
  Push({.camera = 1, .colour = Rgb(10, 10, 10), .age_ms = 400});
  Tick();
  rig_.clock.SetWall(rig_.clock.WallNow() - 1h);
  Push({.camera = 1, .colour = Rgb(20, 20, 20), .age_ms = 400});
  Tick();
  EXPECT_EQ(StoredColour(kRefreshLive, 1), Rgb(20, 20, 20));
  // 100 ms newer than the frame before by the new clock: ordinary ordering goes on from the time
  // that was set back.
  Push({.camera = 1, .colour = Rgb(30, 30, 30), .age_ms = 300});
  Tick();
  EXPECT_EQ(StoredColour(kRefreshLive, 1), Rgb(30, 30, 30));
}

TEST_F(RefreshTest, ArchiveFramesOnlyWhileThePlayerIsShown) {
  rig_.Window().SwitchImageSource(1, true);
  Push({.camera = 1, .colour = Rgb(9, 9, 9), .age_ms = 0, .source = kRefreshArchive});
  Tick();
  // While the player is hidden, its frames are taken off the queue and dropped, so they do not
  // pile up; the player is not told their times.
  EXPECT_EQ(rig_.Queued(1), 0u);
  EXPECT_EQ(StoredColour(kRefreshArchive, 1), 0u);
  EXPECT_TRUE(rig_.archive.times.empty());

  rig_.view.archive_visible = true;
  Push({.camera = 1, .colour = Rgb(1, 1, 1), .age_ms = 0, .source = kRefreshArchive});
  Push({.camera = 1, .colour = Rgb(2, 2, 2), .age_ms = 5000, .source = kRefreshArchive});
  Tick();
  // A frame of age 0 is shown in the same tick, so the live hold does not apply to the archive.
  EXPECT_EQ(StoredColour(kRefreshArchive, 1), Rgb(1, 1, 1));  // queue order, no age or order test
  ASSERT_EQ(rig_.archive.times.size(), 2u);
  EXPECT_EQ(rig_.archive.times[0].first, 1);
  EXPECT_EQ(rig_.view.outputs.size(), 2u);
}

TEST_F(RefreshTest, RefusedFramesAreDropped) {
  Push({.camera = 1, .age_ms = 0, .source = IMAGE_SOURCE{0}});
  Tick();
  EXPECT_EQ(rig_.Queued(1), 0u);
  // A disabled camera refuses its frames before the hold.
  Event disable("kdm_camera_property_updated", Event::kDefaultPriority);
  // The setting is written before the event, which tells the window that the property has changed.
  rig_.settings->SetCameraProperty(2, cmENABLED, "0");
  disable.Set("property", "3");
  disable.Set("cam", "2");
  rig_.Window().ProcessEvent(disable);
  // Age 0 would keep the frame in the queue if the hold were tested first; the empty queue below
  // shows that the refusal comes before it.
  Push({.camera = 2, .age_ms = 0});
  Tick();
  EXPECT_EQ(rig_.Queued(2), 0u);
  EXPECT_EQ(rig_.Window().Stored(kRefreshLive, 2), nullptr);
  EXPECT_TRUE(rig_.view.outputs.empty());
}

TEST_F(RefreshTest, TickEndsAfterThePassThatRunsPastItsBudget) {
  // Lets each output cost 200 ms, since the rig's clock does not move by itself.
  rig_.view.on_output = [this] { rig_.clock.Advance(200ms); };
  // Each frame is 1 ms newer than the one before, so none is refused by order, and all are long
  // past the hold.
  for (int i = 0; i < 20; ++i) Push({.camera = 1, .age_ms = 10'000 - i});
  Tick();
  // Passes end at 200, 400 and 600 ms; the last is past 512.
  EXPECT_EQ(rig_.view.outputs.size(), 3u);
  EXPECT_EQ(rig_.Queued(1), 17u);
}

TEST_F(RefreshTest, ProducersPushWhileTheGuiDrains) {
  std::atomic<int> running{2};
  std::vector<std::thread> producers;
  for (int camera = 1; camera <= 2; ++camera) {
    producers.emplace_back([&, camera] {
      for (int i = 0; i < 300; ++i) rig_.Push(rig_.Frame({.camera = camera, .width = 8, .height = 6}));
      // Counted down after the thread's last push, so when the loop below ends both producers have
      // queued their frames.
      --running;
    });
  }
  while (running > 0) {
    rig_.clock.Advance(1ms);
    Tick();
  }
  for (std::thread& producer : producers) producer.join();
  // The clock stands still from here on, so without this step recent frames would stay held and
  // the loop below would not end.
  rig_.clock.Advance(1s);
  while (rig_.Queued(1) + rig_.Queued(2) > 0) Tick();
  EXPECT_NE(rig_.Window().Stored(kRefreshLive, 1), nullptr);
  EXPECT_NE(rig_.Window().Stored(kRefreshLive, 2), nullptr);
}

TEST_F(RefreshTest, HiddenWindowStoresWithoutPaintingAndIdleReleases) {
  rig_.view.visible = false;
  Push({.camera = 1, .age_ms = 400});
  Tick();
  EXPECT_NE(rig_.Window().Stored(kRefreshLive, 1), nullptr);
  EXPECT_TRUE(rig_.view.outputs.empty());

  // Hiding frees the stored frames, starts the second timer and announces idle with value 1;
  // showing the window again announces 0.
  rig_.Window().FormHide();
  EXPECT_EQ(rig_.Window().StoredCount(kRefreshLive), 0u);
  EXPECT_TRUE(rig_.view.timer2);
  auto idle = rig_.Take("kdm_idle");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].Get("value"), "1");
  // At 10 ms this frame would be held by a refresh; the second timer empties the queue regardless
  // of age and then stops.
  Push({.camera = 2, .age_ms = 10});
  rig_.Window().Timer2Timer();
  EXPECT_EQ(rig_.Queued(2), 0u);
  EXPECT_FALSE(rig_.view.timer2);

  rig_.Window().FormShow();
  idle = rig_.Take("kdm_idle");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].Get("value"), "0");
}

}  // namespace
}  // namespace kd
