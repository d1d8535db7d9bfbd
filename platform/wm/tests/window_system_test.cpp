/*
 * Tests cut_title and compound_text_to_utf8 on byte strings, then checks XcbWindowSystem against
 * live X servers. Most of those tests use ManagedDesktopTest, where openbox manages the windows;
 * the last uses a bare Xvfb server with no manager. Managed tests create TestWindow objects
 * through the shared client and show them. Where the manager acts on its own schedule, they poll
 * with wait_until before comparing what top_level_windows, outer_rect, exists and
 * restore_and_raise report with what the X server says.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/wm/tests/managed_desktop.h"
#include "platform/wm/tests/test_windows.h"
#include "platform/wm/title_text.h"
#include "platform/wm/window_system.h"
#include "platform/wm/xcb_window_system.h"
#include "testing/xvfb_server.h"

namespace corvalen {
namespace {

using testing::TestClient;
using testing::TestWindow;
using testing::TitleKind;
using testing::wait_until;

// One cut_title case; name labels a failure.
struct CutCase {
  std::string name;
  std::string title;
  std::size_t max_bytes;
  std::string expected;
};

// Traces: for abc followed by C3 A9 at limit 4, byte 4 is the continuation A9, so the cut steps
// back to 3. For the four-byte case at limit 3, bytes 3 and 2 are continuations, leaving one byte.
// When byte 4 is 'z', all 4 bytes stay.
TEST(CutTitleTest, KeepsWholeUtf8SequencesWithinTheLimit) {
  const std::vector<CutCase> cases = {
      {"short title unchanged", "Editor", 254, "Editor"},
      {"exactly the limit", std::string(254, 'a'), 254, std::string(254, 'a')},
      {"one byte over", std::string(255, 'a'), 254, std::string(254, 'a')},
      {"two-byte letter straddles the limit", "abc\xC3\xA9", 4, "abc"},
      {"two-byte letter ends at the limit", "ab\xC3\xA9z", 4, "ab\xC3\xA9"},
      {"three-byte dash straddles the limit", "ab\xE2\x80\x93", 4, "ab"},
      {"four-byte sign straddles the limit", "a\xF0\x9F\x8E\xA5", 3, "a"},
      {"title ends at a NUL byte", std::string("top\0hidden", 10), 254, "top"},
  };
  for (const CutCase& c : cases) EXPECT_EQ(cut_title(c.title, c.max_bytes), c.expected) << c.name;
}

// What xterm -T "Caf\u00e9 \u2013 na\u00efve \u65e5\u672c" sets in a UTF-8 locale: Latin-1 in the right
// half, the dash in a UTF-8 segment, the two ideographs as JIS X 0208 in the left half.
constexpr std::string_view kXtermTitle = "Caf\xE9 \x1B%G\xE2\x80\x93\x1B%@ na\xEFve \x1B$(BF|K\\";
// kXtermTitle as decoding must give it: the same title in plain UTF-8.
constexpr std::string_view kXtermTitleUtf8 = "Caf\xC3\xA9 \xE2\x80\x93 na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC";

struct CompoundCase {
  std::string name;
  std::string text;
  std::string expected;
};

// In the extended segment, M = 0x80 and L = 0x89 give a length of 0 * 128 + 9 = 9 bytes: the
// six-byte name, STX and two text bytes, so plain decoding resumes at the final b. ESC $ ( Z names
// no known set, so each of its two bytes becomes one U+FFFD. A UTF-8 segment without its closing
// escape runs to the end of the text.
TEST(CompoundTextTest, DecodesEverySegmentKindIntoUtf8) {
  const std::vector<CompoundCase> cases = {
      {"plain ASCII", "Terminal", "Terminal"},
      {"xterm's mixed title", std::string(kXtermTitle), std::string(kXtermTitleUtf8)},
      {"ideographs in the right half", "\x1B$)B\xC6\xFC", "\xE6\x97\xA5"},
      {"back to ASCII after a two-byte set", "\x1B$(BF|\x1B(B ok", "\xE6\x97\xA5 ok"},
      {"Greek in the right half", "\x1B-F\xE1", "\xCE\xB1"},
      {"Cyrillic in the right half", "\x1B-L\xD0", "\xD0\xB0"},
      {"Hangul", "\x1B$)C\xB0\xA1", "\xEA\xB0\x80"},
      {"Chinese", "\x1B$)A\xD6\xD0", "\xE4\xB8\xAD"},
      {"extended segment naming its encoding",
       "a\x1B%/1\x80\x89koi8-r\x02\xC1\xC2"
       "b",
       "a\xD0\xB0\xD0\xB1"
       "b"},
      {"direction marks carry nothing",
       "\x9B"
       "1]abc\x9B]",
       "abc"},
      {"unknown set is replaced, never shown raw", "\x1B$(Zab", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"unterminated UTF-8 segment", "x\x1B%G\xC3\xA9", "x\xC3\xA9"},
  };
  for (const CompoundCase& c : cases) EXPECT_EQ(compound_text_to_utf8(c.text), c.expected) << c.name;
}

// Returns a pointer into windows, valid only while that vector lives, or null when id is absent.
const TopLevelWindow* find(const std::vector<TopLevelWindow>& windows, WindowId id) {
  const auto it = std::find_if(windows.begin(), windows.end(), [id](const TopLevelWindow& w) { return w.id == id; });
  return it == windows.end() ? nullptr : &*it;
}

// Position in the list, highest window 0; -1 when not listed.
int rank(const std::vector<TopLevelWindow>& windows, WindowId id) {
  const auto* w = find(windows, id);
  // Pointer subtraction gives the index, because find points into the vector's own storage.
  return w ? static_cast<int>(w - windows.data()) : -1;
}

bool listed_visible(WindowSystem& ws, WindowId id) {
  const auto windows = ws.top_level_windows();
  const auto* w = find(windows, id);
  return w && w->visible;
}

bool on_top(WindowSystem& ws, WindowId id) {
  const auto windows = ws.top_level_windows();
  // The list is highest first, so the front entry is the top window; an empty list has no top.
  return !windows.empty() && windows.front().id == id;
}

using testing::ManagedDesktopTest;

// An iconified window must still be listed as visible. A never-mapped or withdrawn one may be
// absent or listed as hidden.
TEST_F(ManagedDesktopTest, ListsShownAndMinimizedWindowsAsVisibleAndHiddenOnesNot) {
  TestWindow shown(client_, {10, 10, 110, 110}, "Shown");
  TestWindow minimized(client_, {20, 20, 120, 120}, "Minimized");
  TestWindow never_mapped(client_, {30, 30, 130, 130}, "Never mapped");
  TestWindow withdrawn(client_, {40, 40, 140, 140}, "Withdrawn");
  show(shown);
  show(minimized);
  show(withdrawn);
  minimized.iconify();
  withdrawn.unmap();
  // The manager handles the unmap and iconify requests on its own schedule, so both outcomes are
  // awaited before the list is read.
  ASSERT_TRUE(wait_until([&] { return !listed_visible(ws_, withdrawn.id()); }));
  ASSERT_TRUE(wait_until([&] {
    auto attributes = xcb::take(xcb_get_window_attributes_reply, client_.get(),
                                xcb_get_window_attributes(client_.get(), minimized.id()));
    return attributes && attributes->map_state != XCB_MAP_STATE_VIEWABLE;
  })) << "the manager did not minimize the window";

  const auto windows = ws_.top_level_windows();
  ASSERT_NE(find(windows, shown.id()), nullptr);
  EXPECT_TRUE(find(windows, shown.id())->visible);
  ASSERT_NE(find(windows, minimized.id()), nullptr);
  EXPECT_TRUE(find(windows, minimized.id())->visible);
  EXPECT_EQ(find(windows, minimized.id())->title, "Minimized");
  for (const TestWindow* hidden : {&never_mapped, &withdrawn}) {
    const auto* w = find(windows, hidden->id());
    EXPECT_TRUE(w == nullptr || !w->visible) << w->title;
  }
}

// Each TitleKind path is read back: Latin-1 WM_NAME must come out as UTF-8 again, the 300-byte
// title is cut to kMaxTitleBytes, an empty title gives an empty string, and raw compound text is
// decoded.
TEST_F(ManagedDesktopTest, ReadsUtf8LatinOneCompoundLongAndMissingTitles) {
  const std::string long_title(300, 'x');
  TestWindow utf8(client_, {10, 10, 110, 110}, "Caf\xC3\xA9 \xE2\x80\x93 na\xC3\xAFve");
  TestWindow latin1(client_, {20, 20, 120, 120}, "Caf\xC3\xA9", TitleKind::kWmNameOnly);
  TestWindow long_one(client_, {30, 30, 130, 130}, long_title);
  TestWindow untitled(client_, {40, 40, 140, 140}, "");
  TestWindow compound(client_, {50, 50, 150, 150}, std::string(kXtermTitle), TitleKind::kCompoundText);
  for (TestWindow* w : {&utf8, &latin1, &long_one, &untitled, &compound}) show(*w);

  const auto windows = ws_.top_level_windows();
  EXPECT_EQ(find(windows, utf8.id())->title, "Caf\xC3\xA9 \xE2\x80\x93 na\xC3\xAFve");
  EXPECT_EQ(find(windows, latin1.id())->title, "Caf\xC3\xA9");
  EXPECT_EQ(find(windows, long_one.id())->title, std::string(kMaxTitleBytes, 'x'));
  EXPECT_EQ(find(windows, untitled.id())->title, "");
  EXPECT_EQ(find(windows, compound.id())->title, kXtermTitleUtf8);
}

TEST_F(ManagedDesktopTest, ListsTheHighestWindowFirst) {
  TestWindow bottom(client_, {10, 10, 110, 110}, "Bottom");
  TestWindow middle(client_, {20, 20, 120, 120}, "Middle");
  TestWindow top(client_, {30, 30, 130, 130}, "Top");
  for (TestWindow* w : {&bottom, &middle, &top}) show(*w);
  // The manager restacks on its own schedule, so the test waits until the last window shown is on
  // top before ranking.
  ASSERT_TRUE(wait_until([&] { return on_top(ws_, top.id()); }));

  const auto windows = ws_.top_level_windows();
  EXPECT_LT(rank(windows, top.id()), rank(windows, middle.id()));
  EXPECT_LT(rank(windows, middle.id()), rank(windows, bottom.id()));
}

TEST_F(ManagedDesktopTest, OuterRectangleIncludesTheManagersFrame) {
  TestWindow window(client_, {100, 100, 300, 250}, "Framed");
  show(window);
  ASSERT_TRUE(window.framed()) << "openbox did not reparent the window into a frame";

  auto origin = xcb::take(xcb_translate_coordinates_reply, client_.get(),
                          xcb_translate_coordinates(client_.get(), window.id(), client_.screen()->root, 0, 0));
  ASSERT_TRUE(origin);
  // The client area is the window's origin on the root plus its 200 by 150 size, taken from the
  // rect {100, 100, 300, 250}.
  const ScreenRect client_area{origin->dst_x, origin->dst_y, origin->dst_x + 200, origin->dst_y + 150};

  const auto rect = ws_.outer_rect(window.id());
  ASSERT_TRUE(rect);
  // A title bar above the client area, borders around it.
  EXPECT_LE(rect->top, client_area.top - 10);
  EXPECT_LT(rect->left, client_area.left);
  EXPECT_GT(rect->right, client_area.right);
  EXPECT_GT(rect->bottom, client_area.bottom);
  EXPECT_LT(rect->right - rect->left, 200 + 20) << "the frame should be a few pixels wide, not the screen";
}

TEST_F(ManagedDesktopTest, RestoreAndRaiseBringsAMinimizedWindowToTheTop) {
  TestWindow chosen(client_, {10, 10, 210, 210}, "Chosen");
  TestWindow other(client_, {50, 50, 250, 250}, "Other");
  show(chosen);
  show(other);
  chosen.iconify();
  // Once chosen is iconified, other must reach the top, and restore_and_raise is tested from that
  // state.
  ASSERT_TRUE(wait_until([&] { return on_top(ws_, other.id()); }));

  EXPECT_TRUE(ws_.restore_and_raise(chosen.id()));
  EXPECT_TRUE(wait_until([&] { return on_top(ws_, chosen.id()); }));
  auto attributes =
      xcb::take(xcb_get_window_attributes_reply, client_.get(), xcb_get_window_attributes(client_.get(), chosen.id()));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
}

TEST_F(ManagedDesktopTest, RestoreAndRaiseGivesAMaximizedWindowItsNormalSize) {
  TestWindow window(client_, {100, 100, 300, 250}, "Maximized");
  show(window);
  // The normal rectangle is taken before maximizing so it can be compared with the one after
  // restoring.
  const auto normal = ws_.outer_rect(window.id());
  window.maximize();
  ASSERT_TRUE(wait_until([&] {
    // Maximizing counts as done only when both the new rectangle and the EWMH state show.
    return ws_.outer_rect(window.id()) != normal && window.has_state("_NET_WM_STATE_MAXIMIZED_VERT");
  })) << "openbox did not maximize";

  EXPECT_TRUE(ws_.restore_and_raise(window.id()));
  // This is compared without waiting, so the normal geometry must already be back when
  // restore_and_raise returns.
  EXPECT_EQ(ws_.outer_rect(window.id()), normal);
}

TEST_F(ManagedDesktopTest, AClosedWindowIsGoneForEveryQuery) {
  TestWindow window(client_, {10, 10, 110, 110}, "Closed");
  show(window);
  const WindowId id = window.id();
  EXPECT_TRUE(ws_.exists(id));
  // destroy() syncs, so the server has removed the window before the queries run.
  window.destroy();

  EXPECT_FALSE(ws_.exists(id));
  EXPECT_EQ(ws_.outer_rect(id), std::nullopt);
  EXPECT_FALSE(ws_.restore_and_raise(id));
}

// A bare X server: no window manager, so the root's children are the list.
TEST(BareDesktopTest, UsesTheRootsChildrenInStackingOrder) {
  // A private server whose 800 by 600 screen is the size screen_size must report.
  testing::XvfbServer server({800, 600, 24});
  TestClient client(server.display());
  XcbWindowSystem ws(server.display());
  TestWindow bottom(client, {100, 100, 300, 250}, "Bottom");
  TestWindow top(client, {150, 150, 350, 300}, "Top");
  TestWindow hidden(client, {200, 200, 400, 350}, "Hidden");
  bottom.map();
  // hidden stays unmapped. Each map syncs and no manager intercepts it, so no waiting is needed.
  top.map();

  auto windows = ws.top_level_windows();
  ASSERT_NE(find(windows, hidden.id()), nullptr) << "an unmapped child of the root is still a top-level window";
  EXPECT_FALSE(find(windows, hidden.id())->visible);
  EXPECT_TRUE(find(windows, top.id())->visible);
  // X stacks a newly created window above its siblings, so hidden, created last, ranks highest.
  EXPECT_LT(rank(windows, hidden.id()), rank(windows, top.id())) << "created last, so highest";
  EXPECT_LT(rank(windows, top.id()), rank(windows, bottom.id()));
  // Without a manager there is no frame, so the outer rectangle equals the creation rectangle.
  EXPECT_EQ(ws.outer_rect(bottom.id()), (ScreenRect{100, 100, 300, 250}));
  EXPECT_EQ(ws.screen_size(), (ScreenSize{800, 600}));

  EXPECT_TRUE(ws.restore_and_raise(bottom.id()));
  windows = ws.top_level_windows();
  EXPECT_EQ(windows.front().id, bottom.id());
  EXPECT_TRUE(find(windows, bottom.id())->visible);

  // Raising an unmapped window must also map it, so it becomes both highest and visible.
  EXPECT_TRUE(ws.restore_and_raise(hidden.id()));
  EXPECT_TRUE(ws.top_level_windows().front().id == hidden.id());
  EXPECT_TRUE(find(ws.top_level_windows(), hidden.id())->visible) << "restoring shows a hidden window";
}

}  // namespace
}  // namespace corvalen
