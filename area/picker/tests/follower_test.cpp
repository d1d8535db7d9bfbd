/*
 * Checks the follow decisions with table-driven cases on a 1920 × 1080 screen. The strip-placement
 * tests run both the follower and the chosen-window placement for each window, first at scale 1,
 * then at scale 2, and then on two monitors of unequal height. The follow-tick tests check each
 * field of a WindowFollowStep. The last tests check how the area frame's corner becomes a tracker
 * position and a capture rectangle at several device scales, and how DeviceScale converts
 * coordinates around a screen's corner.
 */
#include <gtest/gtest.h>

#include "area/picker/follower.h"

namespace corvalen::picker {
namespace {

constexpr ScreenSize kScreen{1920, 1080};
// With this width, the rightmost strip left on this screen is 1920 - 290 = 1630.
constexpr int kStripWidth = 290;

struct PlacementCase {
  const char* name;
  ScreenRect window;
  StripPosition follow;  // where the follower puts the strip
  StripPosition chosen;  // where the strip goes when the window is chosen
};

TEST(StripPlacementTest, KeepsTheStripOnTheScreen) {
  // The bottom-margin cases: a bottom at 1029 gives 1079 < 1080, so the strip stays below. A
  // bottom at 1030 gives 1080, so the strip goes to 600 - 40 = 560, yet a chosen window still
  // keeps it at 1030. Windows off the screen or maximized land on the nearest edge, and 1045 is
  // the screen's bottom less the strip's height.
  const std::vector<PlacementCase> cases = {
      {"room below", {100, 100, 500, 400}, {100, 400}, {100, 400}},
      {"bottom 51 above the edge: still below", {100, 600, 500, 1029}, {100, 1029}, {100, 1029}},
      {"bottom 50 above the edge: 40 above the top", {100, 600, 500, 1030}, {100, 560}, {100, 1030}},
      {"bottom below the edge: above", {100, 600, 500, 1200}, {100, 560}, {100, 560}},
      {"left of the screen's left edge", {-50, 100, 350, 400}, {0, 400}, {0, 400}},
      {"strip would pass the right edge", {1800, 100, 1900, 400}, {1630, 400}, {1630, 400}},
      {"tall window, strip fits under it", {100, 20, 500, 1040}, {100, 1040}, {100, 1040}},
      {"tall window reaching the bottom: screen's bottom edge", {100, 20, 500, 1060}, {100, 1045}, {100, 1045}},
      {"maximized: screen's bottom edge", {0, 0, 1920, 1080}, {0, 1045}, {0, 1045}},
      {"above the screen: top edge", {100, -500, 500, -100}, {100, 0}, {100, 0}},
      {"below the screen: bottom edge", {100, 1200, 500, 1400}, {100, 1045}, {100, 1045}},
  };
  for (const PlacementCase& c : cases) {
    EXPECT_EQ(FollowStripPosition(c.window, kScreen, kStripWidth), c.follow) << c.name;
    EXPECT_EQ(ChosenStripPosition(c.window, kScreen, kStripWidth), c.chosen) << c.name;
  }
}

// At a scale of 2 the strip is 70 device pixels high and its distances from
// the window double; the window and the screen are in device pixels already.
TEST(StripPlacementTest, AtAScaleTheStripsHeightAndDistancesAreDevicePixels) {
  // Doubles the margin to 100 and the offset to 80: 979 + 100 = 1079 stays below, and 980 moves
  // the strip to 600 - 80 = 520. For the window ending at 1040, the top 20 - 80 = -60 does not
  // fit, so both placements clamp to 1080 - 70 = 1010.
  const std::vector<PlacementCase> cases = {
      {"room below", {100, 100, 500, 400}, {100, 400}, {100, 400}},
      {"bottom 101 above the edge: still below", {100, 600, 500, 979}, {100, 979}, {100, 979}},
      {"bottom 100 above the edge: 80 above the top", {100, 600, 500, 980}, {100, 520}, {100, 980}},
      {"strip fits under it only at scale 1", {100, 20, 500, 1040}, {100, 1010}, {100, 1010}},
      {"maximized: screen's bottom edge", {0, 0, 1920, 1080}, {0, 1010}, {0, 1010}},
  };
  for (const PlacementCase& c : cases) {
    // The strip's width is given in device pixels, so it doubles as well.
    EXPECT_EQ(FollowStripPosition(c.window, kScreen, 2 * kStripWidth, 2.0), c.follow) << c.name;
    EXPECT_EQ(ChosenStripPosition(c.window, kScreen, 2 * kStripWidth, 2.0), c.chosen) << c.name;
  }
}

TEST(StripPlacementTest, ScreenNarrowerThanTheStripPutsItAtTheLeftEdge) {
  // The strip's left would be min(100, 200 - 290) = -90, which the left-edge limit raises to 0.
  // The top stays 200, because 200 + 50 < 600.
  EXPECT_EQ(FollowStripPosition({100, 100, 200, 200}, {200, 600}, kStripWidth), (StripPosition{0, 200}));
}

// Two monitors of different heights side by side: below the smaller one lies
// a part of the screen that no monitor shows, and the strip stays out of it.
TEST(StripPlacementTest, TheStripStaysOnTheWindowsMonitor) {
  // The smaller monitor ends at 1024, while the larger one reaches down to 1200.
  const std::vector<Monitor> monitors = {{"MAIN", {0, 0, 1920, 1200}, true}, {"SIDE", {1920, 0, 3200, 1024}, false}};
  const ScreenSize screen{3200, 1200};
  // On the smaller monitor, 974 + 50 = 1024 is not below 1024, so the follower goes 40 above to
  // 560 while the chosen strip fits under at 974. At 1000 the strip no longer fits under, so both
  // go above. The right edge limit there is 3200 - 290 = 2910.
  const std::vector<PlacementCase> cases = {
      {"room below on the smaller monitor", {2000, 100, 2400, 500}, {2000, 500}, {2000, 500}},
      {"bottom 50 above the smaller monitor's edge: above", {2000, 600, 2400, 974}, {2000, 560}, {2000, 974}},
      {"near its bottom, where the larger one goes on: above", {2000, 600, 2400, 1000}, {2000, 560}, {2000, 560}},
      {"past the smaller monitor's right edge", {3100, 100, 3180, 500}, {2910, 500}, {2910, 500}},
      {"on the larger monitor, low down: still under it", {100, 900, 500, 1100}, {100, 1100}, {100, 1100}},
  };
  for (const PlacementCase& c : cases) {
    // The window's centre, for example (2200, 300), picks the smaller monitor.
    const ScreenRect monitor = StripMonitor(c.window, monitors, screen);
    EXPECT_EQ(FollowStripPositionOn(c.window, monitor, kStripWidth), c.follow) << c.name;
    EXPECT_EQ(ChosenStripPositionOn(c.window, monitor, kStripWidth), c.chosen) << c.name;
  }
  // Target 7, following on and recording. PlanWindowFollow must reach the same monitor through
  // input.monitors and give the same 560 as the direct call.
  WindowFollowInput input{7, true, true, screen, kStripWidth};
  input.monitors = monitors;
  EXPECT_EQ(PlanWindowFollow(ScreenRect{2000, 600, 2400, 1000}, input).area_position, (StripPosition{2000, 560}));
}

struct FollowCase {
  const char* name;
  WindowFollowInput input;
  std::optional<ScreenRect> window;
  WindowFollowStep expected;
};

TEST(WindowFollowTest, FollowsTheChosenWindow) {
  const ScreenRect rect{100, 200, 500, 600};
  // Scale 1 and no monitors, so placement uses the whole screen.
  const auto input = [](std::optional<WindowId> target, bool follow, bool recording) {
    return WindowFollowInput{target, follow, recording, kScreen, kStripWidth};
  };
  // The tracker {200, 100} is the rectangle's top and then its left, and the strip's top 600 is
  // the window's bottom. A given rectangle without a target still counts as gone.
  const std::vector<FollowCase> cases = {
      {"unchecked: only CaptureRect follows", input(7, false, true), rect, {false, rect, std::nullopt, std::nullopt}},
      {"checked, not recording: the strip follows",
       input(7, true, false),
       rect,
       {false, rect, std::nullopt, StripPosition{100, 600}}},
      {"checked and recording: the capture follows too",
       input(7, true, true),
       rect,
       {false, rect, TrackerPosition{200, 100}, StripPosition{100, 600}}},
      {"window closed", input(7, true, true), std::nullopt, {true, std::nullopt, std::nullopt, std::nullopt}},
      {"no window chosen", input(std::nullopt, true, true), rect, {true, std::nullopt, std::nullopt, std::nullopt}},
  };
  // Fields are compared one by one, which names the wrong field on failure.
  for (const FollowCase& c : cases) {
    const WindowFollowStep step = PlanWindowFollow(c.window, c.input);
    EXPECT_EQ(step.target_gone, c.expected.target_gone) << c.name;
    EXPECT_EQ(step.capture_rect, c.expected.capture_rect) << c.name;
    EXPECT_EQ(step.tracker, c.expected.tracker) << c.name;
    EXPECT_EQ(step.area_position, c.expected.area_position) << c.name;
  }
}

TEST(AreaFollowTest, PutsTheCaptureInsideTheFramesHole) {
  // At scale 1 the capture starts 35 below and 10 right of the frame's corner: 40 + 35 = 75 and
  // 300 + 10 = 310.
  EXPECT_EQ(FollowAreaTick({true, true, {300, 40}, {}}), (TrackerPosition{75, 310}));
  EXPECT_EQ(FollowAreaTick({false, true, {300, 40}, {}}), std::nullopt) << "no recording thread";
  EXPECT_EQ(FollowAreaTick({true, false, {300, 40}, {}}), std::nullopt) << "window mode";
}

// The frame's corner comes from the X server in device pixels; its bands are
// device-independent ones, rounded up so that the capture stays in the hole.
TEST(AreaFollowTest, AtAScaleTheBandsAreScaledAndRoundedIntoTheHole) {
  struct ScaleCase {
    double factor;
    TrackerPosition expected;
  };
  // Bands are rounded up: at 1.25, 43.75 becomes 44 and 12.5 becomes 13, and at 1.5, 52.5 becomes
  // 53 and 15 stays 15.
  for (const ScaleCase& c : std::vector<ScaleCase>{
           {1.0, {75, 310}}, {1.25, {40 + 44, 300 + 13}}, {1.5, {40 + 53, 300 + 15}}, {2.0, {40 + 70, 300 + 20}}}) {
    EXPECT_EQ(FollowAreaTick({true, true, {300, 40}, {c.factor, 0, 0}}), c.expected) << "scale " << c.factor;
  }
}

TEST(DeviceScaleTest, CaptureOfAFrameLiesInItsHoleAtEveryScale) {
  struct ScaleCase {
    double factor;
    ScreenRect expected;
  };
  // A 290 x 265 frame whose corner the server has at (616, 2).
  for (const ScaleCase& c : std::vector<ScaleCase>{{1.0, {626, 37, 896, 222}},
                                                   {1.25, {629, 46, 966, 277}},
                                                   {1.5, {631, 55, 1036, 332}},
                                                   {2.0, {636, 72, 1176, 442}}}) {
    // At scale 1 the hole starts at 616 + 10 = 626 and 2 + 35 = 37.
    EXPECT_EQ(area::CaptureRectOfFrame(616, 2, 290, 265, {c.factor, 0, 0}), c.expected) << "scale " << c.factor;
  }
}

TEST(DeviceScaleTest, ConvertsAroundTheScreensCorner) {
  const area::DeviceScale second{2.0, 1920, 0};  // a second screen right of the first
  // Scales around the screen's corner at x = 1920: 1920 + (2020 - 1920) × 2 = 2120.
  EXPECT_EQ(second.to_device_x(2020), 2120);
  EXPECT_EQ(second.to_independent_x(2120), 2020);
  EXPECT_EQ(second.to_device_y(300), 600);
  // 151 / 1.5 is about 100.67, which the conversion turns into 101.
  EXPECT_EQ(area::DeviceScale({1.5, 0, 0}).to_independent_y(151), 101);
}

}  // namespace
}  // namespace corvalen::picker
