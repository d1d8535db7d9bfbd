/*
 * Tests how find_shared_monitor picks, from the position a stream reports, the size of the picture
 * it delivers and the known monitors, the monitor a desktop shares and the picture's scale against
 * it, throwing a runtime_error when it cannot tell. It also tests how SharedMonitor reports a
 * rectangle lying off that monitor and how it moves a rectangle into the picture. In the cases,
 * the picture's shape at scale 1 or 2 narrows the monitors, and a reported position then chooses
 * among monitors of that shape. A 0,0 position is not believed when two monitors share the shape,
 * and no monitor of the shape leaves no answer.
 */
#include <gmock/gmock.h>

#include "platform/portal/shared_monitor.h"

namespace corvalen::portal {
namespace {

using ::testing::HasSubstr;

const Monitor kLeft{"L", {0, 0, 1280, 720}, true};
const Monitor kRightSame{"R", {1280, 0, 2560, 720}, false};
const Monitor kRightSmaller{"S", {1280, 240, 2304, 1008}, false};  // 1024 x 768, lower down
// 512 x 384 in the root, so a 1024 x 768 picture of it is expected at picture scale 2.
const Monitor kRightHalved{"H", {640, 100, 1152, 484}, false};     // 1024 x 768 at scale 2
const Monitor kLeftOfOrigin{"N", {-1024, 0, 0, 768}, false};

// Stream properties with only the position set, the rest left at their defaults.
StreamProperties told(std::optional<std::array<std::int32_t, 2>> position) {
  StreamProperties stream;
  stream.position = position;
  return stream;
}

struct FindCase {
  const char* name;
  StreamProperties stream;
  ScreenSize picture;
  std::vector<Monitor> monitors;
  const char* found;  // nullptr: cannot tell
  double scale = 1.0;
};

class FindSharedMonitorTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindSharedMonitorTest, FindsTheMonitorOrSaysWhyNot) {
  const FindCase& c = GetParam();
  // A case with no expected name passes only if the call throws a runtime_error whose message
  // carries the cannot-tell text.
  if (!c.found) {
    try {
      find_shared_monitor(c.stream, c.picture, c.monitors);
      FAIL() << c.name << ": a monitor was chosen";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr("Cannot tell which monitor the desktop shares")) << c.name;
    }
    return;
  }
  const SharedMonitor shared = find_shared_monitor(c.stream, c.picture, c.monitors);
  EXPECT_EQ(shared.monitor.name, c.found) << c.name;
  EXPECT_DOUBLE_EQ(shared.picture_scale, c.scale) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FindSharedMonitorTest,
    ::testing::Values(
        FindCase{"one monitor", told({{0, 0}}), {1280, 720}, {kLeft}, "L"},
        FindCase{"one monitor at scale 2", told({{0, 0}}), {2560, 1440}, {kLeft}, "L", 2.0},
        FindCase{"no monitors known", told(std::nullopt), {800, 600}, {}, "1"},
        FindCase{"a true position", told({{1280, 0}}), {1280, 720}, {kLeft, kRightSame}, "R"},
        // Some desktops say 0,0 for every monitor: of two alike, neither is believed.
        FindCase{"0,0 of two alike", told({{0, 0}}), {1280, 720}, {kLeft, kRightSame}, nullptr},
        FindCase{"no position, two alike", told(std::nullopt), {1280, 720}, {kLeft, kRightSame}, nullptr},
        FindCase{"0,0, only one of the shape", told({{0, 0}}), {1024, 768}, {kLeft, kRightSmaller}, "S"},
        FindCase{"only one of the shape at scale 2", told({{0, 0}}), {1024, 768}, {kLeft, kRightHalved}, "H", 2.0},
        FindCase{"left of the origin", told(std::nullopt), {1024, 768}, {kLeft, kLeftOfOrigin}, "N"},
        FindCase{"a position with no monitor there", told({{500, 500}}), {1024, 768}, {kLeft, kRightSmaller}, "S"},
        FindCase{"no monitor of the shape", told({{0, 0}}), {1000, 1000}, {kLeft, kRightSmaller}, nullptr}));

struct OutsideCase {
  const char* name;
  ScreenRect rect;  // in the picture-scaled root
  bool outside;
};

class SharedMonitorOutsideTest : public ::testing::TestWithParam<OutsideCase> {};

// The smaller monitor right of the first, lower down, on a 2304 x 1008 screen.
TEST_P(SharedMonitorOutsideTest, OnlyWhatLiesOnTheScreenButOffTheMonitorCounts) {
  // The screen passed ends at S's right and bottom edges. A rectangle reaching past them, like
  // 2200..2400, is expected not to count as outside, while one reaching above y 240 or left of x
  // 1280 is.
  const SharedMonitor shared{kRightSmaller, 1.0};
  const auto reason = shared.outside(GetParam().rect, {2304, 1008});
  EXPECT_EQ(reason.has_value(), GetParam().outside) << GetParam().name;
  if (reason) {
    EXPECT_THAT(*reason, HasSubstr("S (1024 x 768 at 1280,240)"));
  }
}

INSTANTIATE_TEST_SUITE_P(Rectangles, SharedMonitorOutsideTest,
                         ::testing::Values(OutsideCase{"inside", {1300, 300, 1600, 500}, false},
                                           OutsideCase{"the whole monitor", {1280, 240, 2304, 1008}, false},
                                           OutsideCase{"past the screen's right edge", {2200, 300, 2400, 400}, false},
                                           OutsideCase{"on the first monitor", {100, 100, 300, 300}, true},
                                           OutsideCase{"across the border", {1200, 300, 1400, 400}, true},
                                           OutsideCase{"above the monitor's top", {1300, 200, 1400, 300}, true}));

TEST(SharedMonitorTest, MovesTheRectangleByTheScaledCorner) {
  const SharedMonitor shared{kRightHalved, 2.0};
  // Worked: the corner 640,100 times scale 2 is 1280,200, which is taken from 1400,300,1520,380 to
  // give 120,100,240,180. The size, 120 x 80, is kept as it is.
  EXPECT_EQ(shared.to_picture({1400, 300, 1520, 380}), (ScreenRect{120, 100, 240, 180}));
}

}  // namespace
}  // namespace corvalen::portal
