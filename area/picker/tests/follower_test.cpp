#include <gtest/gtest.h>

#include "area/picker/follower.h"

namespace corvalen::picker {
namespace {

constexpr ScreenSize kScreen{1920, 1080};
constexpr int kStripWidth = 290;

struct PlacementCase {
  const char* name;
  ScreenRect window;
  StripPosition follow;  // where the follower puts the strip
  StripPosition chosen;  // where the strip goes when the window is chosen
};

TEST(StripPlacementTest, KeepsTheStripOnTheScreen) {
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

TEST(StripPlacementTest, ScreenNarrowerThanTheStripPutsItAtTheLeftEdge) {
  EXPECT_EQ(FollowStripPosition({100, 100, 200, 200}, {200, 600}, kStripWidth), (StripPosition{0, 200}));
}

struct FollowCase {
  const char* name;
  WindowFollowInput input;
  std::optional<ScreenRect> window;
  WindowFollowStep expected;
};

TEST(WindowFollowTest, FollowsTheChosenWindow) {
  const ScreenRect rect{100, 200, 500, 600};
  const auto input = [](std::optional<WindowId> target, bool follow, bool recording) {
    return WindowFollowInput{target, follow, recording, kScreen, kStripWidth};
  };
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
  for (const FollowCase& c : cases) {
    const WindowFollowStep step = PlanWindowFollow(c.window, c.input);
    EXPECT_EQ(step.target_gone, c.expected.target_gone) << c.name;
    EXPECT_EQ(step.capture_rect, c.expected.capture_rect) << c.name;
    EXPECT_EQ(step.tracker, c.expected.tracker) << c.name;
    EXPECT_EQ(step.area_position, c.expected.area_position) << c.name;
  }
}

TEST(AreaFollowTest, PutsTheCaptureInsideTheFramesHole) {
  EXPECT_EQ(FollowAreaTick({true, true, {300, 40}}), (TrackerPosition{75, 310}));
  EXPECT_EQ(FollowAreaTick({false, true, {300, 40}}), std::nullopt) << "no recording thread";
  EXPECT_EQ(FollowAreaTick({true, false, {300, 40}}), std::nullopt) << "window mode";
}

}  // namespace
}  // namespace corvalen::picker
