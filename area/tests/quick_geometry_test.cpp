// Where Quick Record's windows go and what a click or a drag picks, on
// desktops drawn as rectangles.
#include <gtest/gtest.h>

#include "area/record_outline.h"
#include "area/selection_overlay.h"

namespace corvalen::area {
namespace {

// Two monitors side by side, and two windows on the left one.
FrozenDesktop two_monitors() {
  // ScreenRect is read as left, top, right, bottom with right and bottom exclusive. The right
  // monitor is only 1024 rows high, so the root's 1080 rows include a strip beneath it that lies
  // on no monitor.
  FrozenDesktop d;
  d.root = {0, 0, 3200, 1080};
  d.monitors = {{"left", {0, 0, 1920, 1080}, true}, {"right", {1920, 0, 3200, 1024}, false}};
  d.windows = {{100, 100, 500, 400}, {300, 200, 900, 700}};  // the first is on top
  return d;
}

// The point (350,250) lies in both windows, and the first, higher one wins. (1500,900) is on the
// left monitor but in no window, so nothing is picked. With whole_monitor set, the same (350,250)
// picks the whole left monitor.
TEST(QuickGeometry, AClickPicksTheTopWindowOrWithAModifierTheMonitor) {
  struct Case {
    const char* name;
    QPoint at;
    bool whole_monitor;
    std::optional<ScreenRect> expected;
  };
  const FrozenDesktop d = two_monitors();
  const Case cases[] = {
      {"top window where two overlap", {350, 250}, false, ScreenRect{100, 100, 500, 400}},
      {"the lower window", {800, 600}, false, ScreenRect{300, 200, 900, 700}},
      {"desktop", {1500, 900}, false, std::nullopt},
      {"monitor with modifier over a window", {350, 250}, true, ScreenRect{0, 0, 1920, 1080}},
      {"other monitor", {2500, 500}, true, ScreenRect{1920, 0, 3200, 1024}},
  };
  for (const Case& c : cases) EXPECT_EQ(PickAt(d, c.at, c.whole_monitor), c.expected) << c.name;
}

// With all edges named, {104,95,497,1075} snaps to the first window's left, top and right (each 3
// to 5 pixels away) and to the monitor's bottom at 1080. With only kSnapRight named, just the
// right edge moves. {120,130,460,380} is at least 20 pixels from every edge, beyond kSnap_px, so
// it stays as it is.
TEST(QuickGeometry, OnlyTheNamedEdgesSnapAndOnlyWhenNear) {
  const FrozenDesktop d = two_monitors();
  EXPECT_EQ(SnapToEdges({104, 95, 497, 1075}, kSnapLeft | kSnapTop | kSnapRight | kSnapBottom, d),
            (ScreenRect{100, 100, 500, 1080}));
  EXPECT_EQ(SnapToEdges({104, 95, 497, 1075}, kSnapRight, d), (ScreenRect{104, 95, 500, 1075}));
  EXPECT_EQ(SnapToEdges({120, 130, 460, 380}, kSnapLeft | kSnapTop | kSnapRight | kSnapBottom, d),
            (ScreenRect{120, 130, 460, 380}))
      << "nothing within reach";
}

// No strip may overlap the area's interior. An area equal to the root leaves no room at all. An
// area at the root's corner leaves room for only two strips.
TEST(QuickGeometry, TheOutlineLiesAroundTheAreaAndNotPastTheRoot) {
  const ScreenRect root{0, 0, 1920, 1080};
  const auto strips = OutlineStrips({100, 100, 300, 200}, root);
  ASSERT_EQ(strips.size(), 4u);
  for (const ScreenRect& s : strips) {
    const bool inside = s.left < 300 && 100 < s.right && s.top < 200 && 100 < s.bottom;
    EXPECT_FALSE(inside) << s.left << "," << s.top;
  }
  EXPECT_EQ(OutlineStrips(root, root).size(), 0u) << "a whole screen has no room for an outline";
  EXPECT_EQ(OutlineStrips({0, 0, 300, 200}, root).size(), 2u);
}

// A 200×40 box next to an area on the left monitor must stay on that monitor and start at least
// kOutline_px right of the area. An area filling the left monitor sends the box to the right
// monitor. With only the left monitor known, there is nowhere to put it.
TEST(QuickGeometry, TheControlGoesBesideTheAreaElseOnAnotherMonitorElseNowhere) {
  const FrozenDesktop d = two_monitors();
  const ScreenSize box{200, 40};
  const auto beside = PlaceBeside(box, {100, 100, 500, 400}, d.monitors);
  ASSERT_TRUE(beside);
  EXPECT_TRUE(beside->right <= 1920 && beside->left >= 500 + kOutline_px) << beside->left;
  const auto other = PlaceBeside(box, {0, 0, 1920, 1080}, d.monitors);
  ASSERT_TRUE(other);
  EXPECT_GE(other->left, 1920);
  EXPECT_EQ(PlaceBeside(box, {0, 0, 1920, 1080}, {d.monitors[0]}), std::nullopt);
}

}  // namespace
}  // namespace corvalen::area
