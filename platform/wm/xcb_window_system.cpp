/*
 * Implements the window system over one xcb connection: Impl holds the connection, the screen, the
 * EWMH atoms and two interned atoms, and each public method forwards to it. Whether a window
 * manager announces itself is checked anew on each call, and that picks the path. With a manager,
 * the stacking list and WM_STATE come from it, and restoring sends EWMH requests and then polls
 * until the manager has acted. Without one, the root's children are listed and the window is
 * mapped, raised and focused directly. X errors from vanished windows are dropped and show up as
 * empty replies.
 */
#include "platform/wm/xcb_window_system.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/wm/title_text.h"
#include "platform/wm/xcb_handles.h"
#include "platform/x11/monitors.h"

namespace corvalen {

namespace {

using PropertyReply = xcb::Reply<xcb_get_property_reply_t>;

// ICCCM WM_STATE values.
constexpr std::uint32_t kNormalState = 1;
// WM_STATE's first value is compared with these two; any other value, such as 0, does not count as
// shown.
constexpr std::uint32_t kIconicState = 3;

// Enough of a title to cut it at kMaxTitleBytes, in 32-bit units.
constexpr std::uint32_t kTitleLongs = 256;
// Up to 65536 32-bit values, that is up to 65536 window ids or atoms read from one list property.
constexpr std::uint32_t kListLongs = 1u << 16;

// How long restore_and_raise waits for the window manager to show the window.
constexpr auto kRaiseWait = std::chrono::milliseconds(500);
// Between polls; with the 500 ms limit, wait_until_shown checks at most about 50 times.
constexpr auto kPollPeriod = std::chrono::milliseconds(10);

// The bytes of an 8-bit property; empty for a missing reply or another format, so a title of the
// wrong format reads as no title.
std::string_view property_text(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

// The values of a 32-bit property; xcb_get_property_value_length counts bytes, so three windows
// give 12 bytes and 12 / 4 = 3 values. Empty for a missing reply or another format.
std::vector<std::uint32_t> property_cardinals(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  return {values, values + xcb_get_property_value_length(reply) / 4};
}

}  // namespace

struct XcbWindowSystem::Impl {
  // Declared before connection so that its default 0 is set first and connect then overwrites it
  // with the screen it chose; declared after, the default would undo that.
  int screen_number = 0;
  xcb::Connection connection;
  // Points into the connection's setup data, so it is valid only while connection lives.
  xcb_screen_t* screen;
  xcb::Ewmh ewmh;
  xcb_atom_t wm_state_atom;
  xcb_atom_t compound_text_atom;

  // Each initializer uses members built before it, and the atom lookups need the connection; a
  // throw at any step destroys the members already built.
  explicit Impl(const std::string& display)
      : connection(xcb::connect(display, &screen_number)),
        screen(xcb::screen_of(connection.get(), screen_number)),
        ewmh(connection.get()),
        wm_state_atom(intern("WM_STATE")),
        compound_text_atom(intern("COMPOUND_TEXT")) {}

  xcb_connection_t* c() const { return connection.get(); }
  xcb_window_t root() const { return screen->root; }

  // only_if_exists is 0, so the atom is created when the server lacks it; no reply, from an error
  // or a broken connection, throws out of the constructor.
  xcb_atom_t intern(const char* name) {
    auto reply =
        xcb::take(xcb_intern_atom_reply, c(),
                  xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name));
    if (!reply) throw std::runtime_error(std::string("Cannot look up the atom ") + name);
    return reply->atom;
  }

  // Sends the request without waiting for it; the length is in 32-bit units from offset 0, so
  // longs 2 reads at most 8 bytes, and delete 0 leaves the property in place.
  xcb_get_property_cookie_t ask_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                         std::uint32_t longs) {
    return xcb_get_property(c(), 0, window, property, type, 0, longs);
  }

  PropertyReply property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t longs) {
    return xcb::take(xcb_get_property_reply, c(), ask_property(window, property, type, longs));
  }

  // A property whose type differs from the one asked for comes back with no value, so it reads as
  // an empty list.
  std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    return property_cardinals(this->property(window, property, type, kListLongs).get());
  }

  // A window manager announces itself with a child window that names itself.
  bool window_manager_running() {
    const auto check = cardinals(root(), ewmh->_NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW);
    if (check.empty()) return false;
    // A property left behind by a manager that has quit points to a window that is gone or no
    // longer carries it, so the child must point back to itself.
    const auto self = cardinals(check[0], ewmh->_NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW);
    return !self.empty() && self[0] == check[0];
  }

  std::vector<xcb_window_t> root_children() {
    auto tree = xcb::take(xcb_query_tree_reply, c(), xcb_query_tree(c(), root()));
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
  }

  // Both sources list the bottom window first.
  std::vector<xcb_window_t> bottom_to_top(bool managed) {
    if (managed) {
      auto reply = property(root(), ewmh->_NET_CLIENT_LIST_STACKING, XCB_ATOM_WINDOW, kListLongs);
      // A list of another type, or none at all, falls back to the root's children even under a
      // manager.
      if (reply && reply->type == XCB_ATOM_WINDOW) return property_cardinals(reply.get());
    }
    return root_children();
  }

  std::string title(PropertyReply net_wm_name, PropertyReply wm_name) {
    // _NET_WM_NAME wins only when it is non-empty UTF-8 text; otherwise WM_NAME is decoded by the
    // type it declares.
    if (net_wm_name && net_wm_name->type == ewmh->UTF8_STRING && !property_text(net_wm_name.get()).empty()) {
      return cut_title(property_text(net_wm_name.get()));
    }
    if (!wm_name) return {};
    const std::string_view text = property_text(wm_name.get());
    if (wm_name->type == XCB_ATOM_STRING) return cut_title(latin1_to_utf8(text));
    if (wm_name->type == compound_text_atom) return cut_title(compound_text_to_utf8(text));
    // Any other type, UTF8_STRING included, is taken as UTF-8 and passed through unchanged before
    // cutting.
    return cut_title(text);  // UTF8_STRING
  }

  // The cookies of the four requests sent for one window before any reply is read.
  struct Pending {
    xcb_window_t window;
    xcb_get_property_cookie_t net_wm_name, wm_name, wm_state;
    xcb_get_window_attributes_cookie_t attributes;
  };

  // Any of the four replies may be empty when the window vanished after its requests went out;
  // such a window comes out with an empty title and not visible.
  TopLevelWindow describe(const Pending& p, bool managed) {
    TopLevelWindow window;
    window.id = p.window;
    auto net_wm_name = xcb::take(xcb_get_property_reply, c(), p.net_wm_name);
    auto wm_name = xcb::take(xcb_get_property_reply, c(), p.wm_name);
    auto wm_state = xcb::take(xcb_get_property_reply, c(), p.wm_state);
    auto attributes = xcb::take(xcb_get_window_attributes_reply, c(), p.attributes);
    window.title = title(std::move(net_wm_name), std::move(wm_name));
    // Both IsViewable and IsUnviewable count as mapped; the latter is a mapped window with an
    // unmapped ancestor.
    const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    // Under a window manager a minimized window is unmapped yet still shown
    // to the user (as an icon or a task bar entry), so it counts as visible.
    const auto state = property_cardinals(wm_state.get());
    // Example: a minimized window under a manager is unmapped with WM_STATE 3, so it is visible;
    // the same window with no manager running reads as hidden.
    const bool shown_by_manager = managed && !state.empty() && (state[0] == kNormalState || state[0] == kIconicState);
    window.visible = mapped || shown_by_manager;
    return window;
  }

  std::vector<TopLevelWindow> top_level_windows() {
    // Checked on each call, so starting or quitting a manager switches where the list comes from.
    const bool managed = window_manager_running();
    const auto stack = bottom_to_top(managed);
    std::vector<Pending> pending;
    pending.reserve(stack.size());
    // Ask for everything first so the replies come back in one round trip.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      const xcb_window_t w = *it;
      pending.push_back({w, ask_property(w, ewmh->_NET_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTitleLongs),
                         ask_property(w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTitleLongs),
                         ask_property(w, wm_state_atom, wm_state_atom, 2), xcb_get_window_attributes(c(), w)});
    }
    std::vector<TopLevelWindow> windows;
    windows.reserve(pending.size());
    // describe reads replies in request order; each take blocks only until its own reply has
    // arrived.
    for (const Pending& p : pending) windows.push_back(describe(p, managed));
    return windows;
  }

  bool exists(xcb_window_t window) {
    // Any error, such as a bad window id, leaves no reply, so a window that is gone reads as
    // false.
    return xcb::take(xcb_get_window_attributes_reply, c(), xcb_get_window_attributes(c(), window)) != nullptr;
  }

  // The window's ancestor that is a child of the root: a reparenting window
  // manager's frame, or the window itself.
  std::optional<xcb_window_t> outermost(xcb_window_t window) {
    // At most 64 levels up, so a parent chain that is too deep reads as unknown rather than
    // looping on.
    for (int depth = 0; depth < 64; ++depth) {
      auto tree = xcb::take(xcb_query_tree_reply, c(), xcb_query_tree(c(), window));
      // The root has no parent, so the root itself and a window that is gone both give nothing.
      if (!tree || tree->parent == XCB_WINDOW_NONE) return std::nullopt;
      if (tree->parent == tree->root) return window;
      window = tree->parent;
    }
    return std::nullopt;
  }

  std::optional<ScreenRect> outer_rect(xcb_window_t window) {
    const auto outer = outermost(window);
    if (!outer) return std::nullopt;
    // X gives the position of the border's outer corner and the size inside the border, so the
    // border counts twice: x 10, width 100 and border 2 give left 10 and right 114.
    auto g = xcb::take(xcb_get_geometry_reply, c(), xcb_get_geometry(c(), *outer));
    if (!g) return std::nullopt;
    const int border = g->border_width;
    ScreenRect rect{g->x, g->y, g->x + g->width + 2 * border, g->y + g->height + 2 * border};
    // Only a window that is its own top-level ancestor gets frame extents; a reparented window's
    // frame is already what was measured.
    if (*outer == window && window_manager_running()) {
      // A manager that draws its frame without reparenting tells its size.
      const auto extents = cardinals(window, ewmh->_NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL);
      // The four values are left, right, top and bottom; a list of any other length is ignored and
      // the bare rect is kept.
      if (extents.size() == 4) {
        rect.left -= static_cast<std::int32_t>(extents[0]);
        rect.right += static_cast<std::int32_t>(extents[1]);
        rect.top -= static_cast<std::int32_t>(extents[2]);
        rect.bottom += static_cast<std::int32_t>(extents[3]);
      }
    }
    return rect;
  }

  bool maximized(xcb_window_t window) {
    // Either half of maximized counts, so a window maximized only vertically still reads as
    // maximized.
    const auto states = cardinals(window, ewmh->_NET_WM_STATE, XCB_ATOM_ATOM);
    return std::any_of(states.begin(), states.end(), [this](std::uint32_t atom) {
      return atom == ewmh->_NET_WM_STATE_MAXIMIZED_VERT || atom == ewmh->_NET_WM_STATE_MAXIMIZED_HORZ;
    });
  }

  // IsViewable needs the window and all its ancestors mapped, a stricter test than describe's.
  bool viewable(xcb_window_t window) {
    auto attributes = xcb::take(xcb_get_window_attributes_reply, c(), xcb_get_window_attributes(c(), window));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  // A manager that animates minimizing and restoring draws the frame smaller
  // than the window until the animation ends.
  bool frame_settled(xcb_window_t window) {
    // No frame, or any failed reply below, counts as settled, so the wait does not stall on a
    // window it cannot measure.
    const auto outer = outermost(window);
    if (!outer || *outer == window) return true;
    auto frame = xcb::take(xcb_get_geometry_reply, c(), xcb_get_geometry(c(), *outer));
    auto inner = xcb::take(xcb_get_geometry_reply, c(), xcb_get_geometry(c(), window));
    auto origin = xcb::take(xcb_translate_coordinates_reply, c(), xcb_translate_coordinates(c(), window, *outer, 0, 0));
    if (!frame || !inner || !origin) return true;
    const int inner_border = inner->border_width;
    // Example: a 200 x 150 frame holding the window at (5, 20), 190 x 125 with border 0, fits
    // because 195 ≤ 200 and 145 ≤ 150.
    return origin->dst_x >= 0 && origin->dst_y >= 0 && origin->dst_x + inner->width + inner_border <= frame->width &&
           origin->dst_y + inner->height + inner_border <= frame->height;
  }

  bool active(xcb_window_t window) {
    // An unset _NET_ACTIVE_WINDOW reads as not active.
    const auto active = cardinals(root(), ewmh->_NET_ACTIVE_WINDOW, XCB_ATOM_WINDOW);
    return !active.empty() && active[0] == window;
  }

  // The window manager acts on our requests in its own time; callers read the
  // window's rectangle right after, so wait (briefly) until it has. A window
  // leaving the maximized state drops the state before its frame shrinks.
  void wait_until_shown(xcb_window_t window, const std::optional<ScreenRect>& maximized_rect) {
    // Gives up after kRaiseWait whatever the state, so a manager that ignores the requests delays
    // the caller by at most half a second.
    const auto deadline = std::chrono::steady_clock::now() + kRaiseWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!exists(window)) return;
      // With a recorded maximized rect, the rect must also have changed; without one, leaving the
      // maximized state is enough.
      const bool restored = !maximized(window) && (!maximized_rect || outer_rect(window) != maximized_rect);
      if (restored && viewable(window) && active(window) && frame_settled(window)) return;
      std::this_thread::sleep_for(kPollPeriod);
    }
  }

  void restore_managed(xcb_window_t window) {
    // Recorded before any request, while the frame still has its maximized size.
    const auto maximized_rect = maximized(window) ? outer_rect(window) : std::nullopt;
    // Mapping a minimized or hidden window asks the manager to show it (ICCCM).
    xcb::accepted(c(), xcb_map_window_checked(c(), window));
    // Removes both maximized halves in one client message to the root window.
    xcb_ewmh_request_change_wm_state(ewmh.get(), screen_number, window, XCB_EWMH_WM_STATE_REMOVE,
                                     ewmh->_NET_WM_STATE_MAXIMIZED_VERT, ewmh->_NET_WM_STATE_MAXIMIZED_HORZ,
                                     XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    // Source "other" (a pager): the user asked for this window, so the
    // manager's focus-stealing prevention should not hold it back.
    xcb_ewmh_request_change_active_window(ewmh.get(), screen_number, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, XCB_WINDOW_NONE);
    // The two EWMH requests are unchecked, so without this flush they could sit in the output
    // buffer while the wait polls.
    xcb_flush(c());
    wait_until_shown(window, maximized_rect);
  }

  void restore_unmanaged(xcb_window_t window) {
    // Without a manager the server carries out each request itself, so nothing is waited for;
    // errors are ignored.
    xcb::accepted(c(), xcb_map_window_checked(c(), window));
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    // Stack mode Above with no sibling given puts the window on top of all its siblings.
    xcb::accepted(c(), xcb_configure_window_checked(c(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
    // Fails for a window inside an unmapped parent; the raise still stands.
    xcb::accepted(c(), xcb_set_input_focus_checked(c(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME));
  }

  bool restore_and_raise(xcb_window_t window) {
    // Checked before and after, so a window that vanishes during the restore still reports false.
    if (!exists(window)) return false;
    if (window_manager_running()) {
      restore_managed(window);
    } else {
      restore_unmanaged(window);
    }
    return exists(window);
  }
};

// A std::runtime_error from Impl's construction passes through to the caller.
XcbWindowSystem::XcbWindowSystem(const std::string& display) : impl_(std::make_unique<Impl>(display)) {}
XcbWindowSystem::~XcbWindowSystem() = default;

std::vector<TopLevelWindow> XcbWindowSystem::top_level_windows() {
  return impl_->top_level_windows();
}
bool XcbWindowSystem::exists(WindowId window) {
  return impl_->exists(window);
}
std::optional<ScreenRect> XcbWindowSystem::outer_rect(WindowId window) {
  return impl_->outer_rect(window);
}
bool XcbWindowSystem::restore_and_raise(WindowId window) {
  return impl_->restore_and_raise(window);
}

ScreenSize XcbWindowSystem::screen_size() {
  // Read from the screen record of the connection setup.
  return {impl_->screen->width_in_pixels, impl_->screen->height_in_pixels};
}
std::vector<Monitor> XcbWindowSystem::monitors() {
  // Each call reads the monitors afresh over this connection.
  return x11::read_monitors(impl_->c(), impl_->root());
}

}  // namespace corvalen
