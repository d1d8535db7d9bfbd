/*
 * Tests for the window picker, run against a desktop with a window manager (the ManagedDesktopTest
 * fixture) and against a bare X server with none. They show test windows, iconify or destroy some,
 * and wait for the server before checking each result. The checks cover the title list, title
 * lookup, SelectWindow's outcomes and strip position, one follow step after a selection, and where
 * the strip goes when a whole monitor is chosen.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "area/picker/window_picker.h"
#include "platform/wm/tests/managed_desktop.h"

namespace corvalen::picker {
namespace {

using testing::ManagedDesktopTest;
using testing::TestWindow;
using testing::TitleKind;
using testing::wait_until;

// A title made of multi-byte sequences, to check that titles are listed and matched as raw bytes.
const std::string kUtf8Title = "Caf\xC3\xA9 \xE2\x80\x93 na\xC3\xAFve";

// The front of top_level_windows is the highest window, so an empty list answers false.
bool on_top(WindowSystem& ws, WindowId id) {
  const auto windows = ws.top_level_windows();
  return !windows.empty() && windows.front().id == id;
}

// Position of a title in the list, the highest window 0; -1 when not listed.
int rank(const std::vector<std::string>& titles, const std::string& title) {
  const auto it = std::find(titles.begin(), titles.end(), title);
  return it == titles.end() ? -1 : static_cast<int>(it - titles.begin());
}

using WindowPickerTest = ManagedDesktopTest;

TEST_F(WindowPickerTest, ListsVisibleTitledWindowsHighestFirst) {
  TestWindow lower(client_, {10, 10, 110, 110}, "Lower");
  TestWindow minimized(client_, {20, 20, 120, 120}, "Minimized");
  TestWindow hidden(client_, {30, 30, 130, 130}, "Hidden");
  TestWindow untitled(client_, {40, 40, 140, 140}, "");
  TestWindow long_title(client_, {50, 50, 150, 150}, std::string(300, 'L'));
  TestWindow utf8(client_, {60, 60, 160, 160}, kUtf8Title, TitleKind::kNetWmName);
  // hidden is never shown, and minimized is shown before it is iconified.
  for (TestWindow* w : {&lower, &minimized, &untitled, &long_title, &utf8}) show(*w);
  minimized.iconify();
  // Iconifying goes through the window manager, so the test waits for the server to report it
  // before listing.
  ASSERT_TRUE(wait_until([&] { return !minimized.viewable(); }));

  const auto titles = FindWindowTitles(ws_);
  EXPECT_EQ(rank(titles, "Hidden"), -1);
  EXPECT_EQ(rank(titles, std::string(300, 'L')), -1);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), ""), 0);
  // These ASSERT_NEs guard the EXPECT_LTs below, since a missing title ranks -1 and would compare
  // lower than any listed one. An iconified window is still listed, while one that was never shown
  // is not.
  ASSERT_NE(rank(titles, "Minimized"), -1);
  // The 300-byte title is listed as its first 254 bytes only.
  ASSERT_NE(rank(titles, std::string(254, 'L')), -1);
  ASSERT_NE(rank(titles, kUtf8Title), -1);
  // Windows shown later lie higher, so utf8 ranks before long_title, and long_title before lower.
  EXPECT_LT(rank(titles, kUtf8Title), rank(titles, std::string(254, 'L')));
  EXPECT_LT(rank(titles, std::string(254, 'L')), rank(titles, "Lower"));

  // Every entry finds a window, the cut and the UTF-8 ones included.
  EXPECT_EQ(FindWindowByTitle(ws_, std::string(254, 'L')), long_title.id());
  EXPECT_EQ(FindWindowByTitle(ws_, kUtf8Title), utf8.id());
  // A part of the title is enough to match.
  EXPECT_EQ(FindWindowByTitle(ws_, "na\xC3\xAFve"), utf8.id());
}

TEST_F(WindowPickerTest, PicksTheHighestWindowWhoseTitleContainsTheEntry) {
  TestWindow twin_a(client_, {10, 10, 110, 110}, "Twin");
  TestWindow twin_b(client_, {20, 20, 120, 120}, "Twin");
  show(twin_a);
  show(twin_b);
  // Stacking changes arrive from the window manager later, so each check first waits for the
  // expected top window.
  ASSERT_TRUE(wait_until([&] { return on_top(ws_, twin_b.id()); }));
  EXPECT_EQ(FindWindowByTitle(ws_, "Twin"), twin_b.id());

  ws_.restore_and_raise(twin_a.id());
  ASSERT_TRUE(wait_until([&] { return on_top(ws_, twin_a.id()); }));
  EXPECT_EQ(FindWindowByTitle(ws_, "Twin"), twin_a.id());

  TestWindow longer(client_, {30, 30, 130, 130}, "Twin - copy");
  show(longer);
  ASSERT_TRUE(wait_until([&] { return on_top(ws_, longer.id()); }));
  // FindWindowByTitle takes the highest window that contains the text, not the one whose title
  // equals it exactly.
  EXPECT_EQ(FindWindowByTitle(ws_, "Twin"), longer.id()) << "a longer title that lies higher wins";
  EXPECT_EQ(FindWindowByTitle(ws_, "twin"), std::nullopt) << "case-sensitive";
  EXPECT_EQ(FindWindowByTitle(ws_, ""), std::nullopt);
}

TEST_F(WindowPickerTest, ChoosingAWindowRestoresItAndPlacesTheStripUnderIt) {
  TestWindow chosen(client_, {100, 100, 500, 400}, "Chosen window");
  TestWindow cover(client_, {150, 150, 550, 450}, "Cover");
  show(chosen);
  show(cover);
  chosen.iconify();
  ASSERT_TRUE(wait_until([&] { return !chosen.viewable(); }));

  // chosen is iconified and lies under cover, so the check shows that SelectWindow restores and
  // raises it.
  const WindowSelection selection = SelectWindow(ws_, "Chosen window", 290);
  ASSERT_EQ(selection.outcome, SelectionOutcome::kChosen);
  EXPECT_EQ(selection.target, chosen.id());
  EXPECT_TRUE(chosen.viewable());
  EXPECT_TRUE(on_top(ws_, chosen.id()));
  EXPECT_EQ(selection.capture_rect, ws_.outer_rect(chosen.id()));
  // With a capture rect of {100, 100, 500, 400}, the strip lies at (100, 400), under the window's
  // bottom-left corner.
  EXPECT_EQ(selection.area_position, (StripPosition{selection.capture_rect.left, selection.capture_rect.bottom}));

  // A follow step right after the selection reports the same rectangle, since nothing has moved.
  const WindowFollowStep step = FollowWindowTick(ws_, {selection.target, true, false, ws_.screen_size(), 290});
  EXPECT_FALSE(step.target_gone);
  EXPECT_EQ(step.capture_rect, selection.capture_rect);
}

TEST_F(WindowPickerTest, AWindowClosedBeforeNextOrWhileFollowedIsGone) {
  EXPECT_EQ(SelectWindow(ws_, "", 290).outcome, SelectionOutcome::kNothingSelected);

  TestWindow closed_early(client_, {10, 10, 110, 110}, "Closed before Next");
  show(closed_early);
  closed_early.destroy();
  // The title is gone from the server, so the lookup fails and the outcome is kWindowGone rather
  // than kNothingSelected.
  EXPECT_EQ(SelectWindow(ws_, "Closed before Next", 290).outcome, SelectionOutcome::kWindowGone);

  TestWindow followed(client_, {10, 10, 110, 110}, "Followed");
  show(followed);
  const WindowFollowInput input{followed.id(), true, true, ws_.screen_size(), 290};
  ASSERT_FALSE(FollowWindowTick(ws_, input).target_gone);
  followed.destroy();
  // The same input, once its window is destroyed, reports the target gone and clears every
  // optional result.
  const WindowFollowStep step = FollowWindowTick(ws_, input);
  EXPECT_TRUE(step.target_gone);
  EXPECT_EQ(step.capture_rect, std::nullopt);
  EXPECT_EQ(step.tracker, std::nullopt);
  EXPECT_EQ(step.area_position, std::nullopt);
}

// Without a window manager every child of the root counts, hidden or not.
TEST(BareDesktopPickerTest, AHiddenWindowHigherUpIsPicked) {
  corvalen::testing::XvfbServer server({800, 600, 24});
  testing::TestClient client(server.display());
  XcbWindowSystem ws(server.display());
  TestWindow shown(client, {10, 10, 110, 110}, "Notes");
  TestWindow hidden(client, {20, 20, 120, 120}, "Notes (hidden)");
  shown.map();

  EXPECT_EQ(FindWindowTitles(ws), std::vector<std::string>{"Notes"});
  // The unmapped window is higher and its title contains "Notes", so it wins even though it is
  // missing from the list.
  EXPECT_EQ(FindWindowByTitle(ws, "Notes"), hidden.id());
}

}  // namespace
}  // namespace corvalen::picker

namespace corvalen::picker {
namespace {

// One placement case, checked against MonitorStripPosition.
struct MonitorStripCase {
  const char* name;
  std::vector<Monitor> monitors;  // the chosen one first
  double scale;
  StripPosition expected;
};

// A whole monitor is recorded: the strip goes where it is seen but not
// recorded, on the middle of another monitor, and only on a desktop of one
// monitor (or of a clone) inside the chosen one, at its bottom.
TEST(MonitorSelectionTest, TheStripGoesOnAnotherMonitorWhereThereIsOne) {
  // primary and clone share a rectangle under different names, and left starts 100 pixels lower.
  const Monitor left{"LEFT", {0, 100, 800, 700}, false};
  const Monitor primary{"MAIN", {800, 0, 2720, 1200}, true};
  const Monitor clone{"CLONE", {800, 0, 2720, 1200}, false};
  const std::vector<MonitorStripCase> cases = {
      {"the primary chosen, the strip on the left one", {primary, left}, 1.0, {250, 382}},
      {"the left one chosen, the strip on the primary", {left, primary}, 1.0, {1610, 582}},
      {"at scale 2 the strip's height is doubled", {left, primary}, 2.0, {1610, 565}},
      {"the only monitor: at its bottom", {primary}, 1.0, {800, 1165}},
      {"a clone of it is no place for the strip", {primary, clone}, 1.0, {800, 1165}},
      {"an offset monitor alone: its own bottom", {left}, 1.0, {0, 665}},
  };
  // The expected values imply a strip 35 high at scale 1. For example, with left chosen the strip
  // goes on primary at (800 + (1920 - 300) / 2, (1200 - 35) / 2) = (1610, 582). At scale 2 the
  // height is 70, which gives a top of 565.
  for (const MonitorStripCase& c : cases) {
    EXPECT_EQ(MonitorStripPosition(c.monitors.front(), c.monitors, 300, c.scale), c.expected) << c.name;
  }
}

TEST(MonitorSelectionTest, TheEntryNamesTheMonitorAndItsSize) {
  // The rectangle runs from -1920 to 0, so the width is 1920 even though it lies left of the
  // origin.
  EXPECT_EQ(MonitorEntryText({"HDMI-1", {-1920, 0, 0, 1080}, false}), "Screen: HDMI-1 1920x1080");
}

}  // namespace
}  // namespace corvalen::picker
