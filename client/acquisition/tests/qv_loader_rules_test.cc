#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/acquisition/qv_loader.h"
#include "client/acquisition/qv_loader_regime.h"

namespace kd {
namespace {

LZoomInfo ZoomWindow(int id, int zoom = 2) {
  LZoomInfo window;
  window.zoom = zoom;
  window.id = id;
  return window;
}

// The turn's regime, with the zoom window's id for zoom turns: "A" is id 1, "B" id 2.
std::vector<std::string> Turns(QVLoader::Regime& regime, int turns) {
  std::vector<std::string> seen;
  for (int i = 0; i < turns; ++i) {
    const int current = regime.Current();
    seen.push_back(current == 5 ? std::string(1, static_cast<char>('A' + regime.CurrentZoom().id - 1))
                                : std::to_string(current));
    regime.Next();
  }
  return seen;
}

TEST(RegimeTest, TurnsVisitTheZoomWindowsAroundTheBaseRegime) {
  struct Case {
    std::uint8_t base;
    int windows;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {2, 2, {"A", "B", "2", "A", "B"}},
      {0, 2, {"A", "B", "A"}},
      {1, 2, {"1", "1", "1"}},
      {0, 0, {"0", "0"}},
  };
  for (const Case& c : cases) {
    std::vector<Event> sent;
    QVLoader::Regime regime([&](Event& event) { sent.push_back(event); });
    regime.SetBase(c.base);
    for (int id = 1; id <= c.windows; ++id) regime.Set(ZoomWindow(id));
    EXPECT_EQ(Turns(regime, static_cast<int>(c.expected.size())), c.expected) << "base " << int{c.base};
  }
}

TEST(RegimeTest, AnAdditionTakesEffectAtTheNextTurnAndRemovalsAreAnnounced) {
  std::vector<Event> sent;
  QVLoader::Regime regime([&](Event& event) { sent.push_back(event); });
  regime.SetBase(0);
  regime.Set(ZoomWindow(1));
  regime.Next();
  EXPECT_EQ(regime.Current(), 5);
  regime.Set(ZoomWindow(2));
  EXPECT_EQ(regime.CurrentZoom().id, 1) << "same turn, same answer";
  regime.Set(ZoomWindow(2, 4));
  EXPECT_EQ(regime.ZoomCount(), 2u) << "same id replaces";
  regime.Remove(7);
  EXPECT_TRUE(sent.empty());
  regime.Remove(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetName(), "kdm_zoom_removed");
  EXPECT_EQ(sent[0].Get("id"), "1");
  EXPECT_EQ(regime.IndexOf(2), 0);
}

TEST(ZoomWindowTest, CutsAFittedWindowOutOfTheBaseWindow) {
  struct Case {
    int zoom, dx, dy;
    std::array<int, 4> expected;
  };
  const std::array<int, 4> base{0, 0, 1280, 1024};
  const Case cases[] = {
      {1, 0, 0, {0, 0, 1280, 1024}},         {2, 0, 0, {320, 256, 960, 768}},     {2, 50, 50, {0, 0, 640, 512}},
      {2, -50, -50, {640, 512, 1280, 1024}}, {0, 0, 0, {0, 0, 1280, 1024}},        // a factor below 1 counts as 1
      {-1, 0, 0, {0, 0, 1280, 1024}},        {2, 500, -500, {0, 512, 640, 1024}},  // offsets held to -50..50
  };
  for (const Case& c : cases) {
    KDZoomInfo zoom;
    zoom.zoom = c.zoom;
    zoom.dx = c.dx;
    zoom.dy = c.dy;
    EXPECT_EQ(ZoomWindow(zoom, base, 0, 0), c.expected) << c.zoom << " " << c.dx << " " << c.dy;
  }
  KDZoomInfo zoom;
  zoom.zoom = 1000;
  const std::array<int, 4> tiny = ZoomWindow(zoom, base, 16, 8);
  EXPECT_GE(tiny[2] - tiny[0], 32) << "at least one step wide";
  EXPECT_GE(tiny[3] - tiny[1], 16);
}

TEST(SaveInfoTest, DueRules) {
  const DateTime start = DateTime::Encode(2026, 12, 13, 8, 0, 0, 0);
  const auto at = [&](int ms) { return DateTime(start.Value() + ms / 86'400'000.0); };

  QVLoader::SaveInfo interval;
  interval.last = start;
  EXPECT_FALSE(interval.IsDue(at(974)));
  EXPECT_TRUE(interval.IsDue(at(975)));
  EXPECT_EQ(interval.fired, at(975));
  EXPECT_TRUE(interval.IsDue(at(976))) << "due until its image is taken";
  // A wall clock stepped back an hour counts the distance, not a negative one.
  EXPECT_TRUE(interval.IsDue(at(-3'600'000)));

  interval.Taken(false);
  EXPECT_EQ(interval.last, at(-3'600'000));

  // A four-sensor camera's sensor comes every 400 ms (its turn among four at 10 images a second): counted
  // from when the timer came due a minute holds an image a second; counted from each image, it would hold 49.
  const auto same = [](DateTime a, DateTime b) { return std::fabs(a.Value() - b.Value()) * 86'400'000.0 < 0.5; };
  QVLoader::SaveInfo in_turn;
  in_turn.last = start;
  int taken = 0;
  for (int ms = 0; ms < 60'000; ms += 400) {
    if (!in_turn.IsDue(at(ms))) continue;
    in_turn.Taken(true);
    ++taken;
  }
  EXPECT_EQ(taken, 59);
  EXPECT_TRUE(same(in_turn.last, at(59'000)));
  // A whole interval behind (a camera silent for a while): counted from the image again, no burst.
  ASSERT_TRUE(in_turn.IsDue(at(61'500)));
  in_turn.Taken(true);
  EXPECT_TRUE(same(in_turn.last, at(61'500)));
  // Stepped back: from the image too.
  ASSERT_TRUE(in_turn.IsDue(at(0)));
  in_turn.Taken(true);
  EXPECT_TRUE(same(in_turn.last, at(0)));

  QVLoader::SaveInfo always;
  always.interval = 0;
  EXPECT_TRUE(always.IsDue(start));

  QVLoader::SaveInfo disabled;
  disabled.enabled = 0;
  EXPECT_FALSE(disabled.IsDue(at(5000)));

  QVLoader::SaveInfo times;
  times.count = 1;
  times.hours[0] = 8;
  times.minutes[0] = 0;
  EXPECT_TRUE(times.IsDue(at(1000)));
  times.last = times.fired;
  EXPECT_FALSE(times.IsDue(at(30'000))) << "60 s lock-out";
  EXPECT_FALSE(times.IsDue(at(61'000))) << "08:01 is not in the list";
}

}  // namespace
}  // namespace kd
