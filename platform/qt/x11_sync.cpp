/*
 * Works on the X server directly, over Qt's own xcb connection, for what Qt does not expose: a
 * round trip to sync, clearing a window's shape, reading a window's place, size and frame extents,
 * and moving and resizing it. It also raises the program's windows over others that cover them.
 * Each public function does nothing, or returns nothing or false, when the application has no X11
 * connection; those taking one window id also do so for an id of 0. Replies are owned through
 * ReplyPtr. Where two replies are needed, both requests go out before either is read, so one round
 * trip serves.
 */
#include "platform/qt/x11_sync.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QRect>

namespace corvalen {

namespace {

xcb_connection_t* qt_connection() {
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

struct FreeReply {
  // xcb allocates each reply with malloc, so it is released with free.
  void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

xcb_window_t root_of(xcb_connection_t* connection) {
  // Only the root of the connection's first screen.
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The root's children, lowest first, as the server stacks them.
std::vector<xcb_window_t> stacking_order(xcb_connection_t* connection) {
  const ReplyPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root_of(connection)), nullptr));
  // A failed query gives an empty order, with which restack_over_others finds none of its windows
  // and does nothing.
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

// The child of the root that holds the window: itself, or the frame a
// window manager put round it.
xcb_window_t top_level_of(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_window_t root = root_of(connection);
  // Climbs one parent per query, at most 8 levels. A window inside a frame inside the root returns
  // the frame on the second query; a failed query or deeper nesting gives XCB_NONE.
  for (int depth = 0; depth < 8 && window != XCB_NONE; ++depth) {
    const ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return XCB_NONE;
    if (tree->parent == root) return window;
    window = tree->parent;
  }
  return XCB_NONE;
}

// What a viewable window covers on the screen; nothing for one that is not
// drawn.
std::optional<QRect> drawn_rect(xcb_connection_t* connection, xcb_window_t window) {
  const auto attributes_cookie = xcb_get_window_attributes(connection, window);
  const auto geometry_cookie = xcb_get_geometry(connection, window);
  const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, attributes_cookie, nullptr));
  const ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometry_cookie, nullptr));
  // Unmapped windows, windows with an unmapped ancestor and input-only windows count as not drawn.
  if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
      attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
    return std::nullopt;
  }
  const int border = geometry->border_width;
  // The geometry's width and height leave out the border, which lies on both sides: a 100 x 50
  // window with border 2 covers 104 x 54 from x,y.
  return QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
}

}  // namespace

void sync_windows_with_x_server() {
  xcb_connection_t* connection = qt_connection();
  if (connection == nullptr) return;
  // Any request with a reply is a round trip: the server has handled all
  // earlier requests of the connection when the reply comes.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void clear_window_shape(unsigned long native_window) {
  xcb_connection_t* connection = qt_connection();
  if (connection == nullptr || native_window == 0) return;
  const auto window = static_cast<xcb_window_t>(native_window);
  for (const xcb_shape_kind_t kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT}) {
    // A mask of no pixmap removes the shape of that kind, so the window's drawn and input regions
    // become its whole rectangle again.
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, kind, window, 0, 0, XCB_PIXMAP_NONE);
  }
  sync_windows_with_x_server();
}

std::optional<QPoint> viewable_window_position(unsigned long native_window) {
  xcb_connection_t* connection = qt_connection();
  if (connection == nullptr || native_window == 0) return std::nullopt;
  const auto window = static_cast<xcb_window_t>(native_window);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const auto attributes_cookie = xcb_get_window_attributes(connection, window);
  // The window's own origin in root coordinates, read together with the attributes in one round
  // trip.
  const auto place_cookie = xcb_translate_coordinates(connection, window, root, 0, 0);
  const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, attributes_cookie, nullptr));
  const ReplyPtr<xcb_translate_coordinates_reply_t> place(
      xcb_translate_coordinates_reply(connection, place_cookie, nullptr));
  // Nothing until the window is viewable, so callers can poll until the server has mapped it.
  if (!attributes || !place || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
  return QPoint(place->dst_x, place->dst_y);
}

std::optional<QSize> window_size_on_server(unsigned long native_window) {
  xcb_connection_t* connection = qt_connection();
  if (connection == nullptr || native_window == 0) return std::nullopt;
  const ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
      connection, xcb_get_geometry(connection, static_cast<xcb_window_t>(native_window)), nullptr));
  if (!geometry) return std::nullopt;
  return QSize(geometry->width, geometry->height);
}

void resize_window_on_server(unsigned long native_window, QSize size) {
  xcb_connection_t* connection = qt_connection();
  if (connection == nullptr || native_window == 0 || size.isEmpty()) return;
  // Values follow the order of the mask bits: width then height here, and x, y, width, height in
  // place_window_on_server.
  const std::uint32_t values[] = {static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height())};
  xcb_configure_window(connection, static_cast<xcb_window_t>(native_window),
                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  sync_windows_with_x_server();
}

void place_window_on_server(unsigned long native_window, const QRect& device_rect) {
  xcb_connection_t* connection = qt_connection();
  if (connection == nullptr || native_window == 0 || device_rect.isEmpty()) return;
  const std::uint32_t values[] = {
      static_cast<std::uint32_t>(device_rect.x()), static_cast<std::uint32_t>(device_rect.y()),
      static_cast<std::uint32_t>(device_rect.width()), static_cast<std::uint32_t>(device_rect.height())};
  xcb_configure_window(connection, static_cast<xcb_window_t>(native_window),
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  // Qt maps the window over the same connection, so the server places it
  // first; no round trip is needed.
  xcb_flush(connection);
}

// Reads the EWMH _NET_FRAME_EXTENTS property, in which a window manager gives the widths of the
// frame it draws round the window.
std::optional<QMargins> window_frame_extents(unsigned long native_window) {
  xcb_connection_t* connection = qt_connection();
  if (connection == nullptr || native_window == 0) return std::nullopt;
  static constexpr char kName[] = "_NET_FRAME_EXTENTS";
  const ReplyPtr<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
  const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, static_cast<xcb_window_t>(native_window), atom->atom, XCB_ATOM_CARDINAL, 0, 4),
      nullptr));
  // Nothing unless the property holds exactly four 32-bit values.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return std::nullopt;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The property lists left, right, top, bottom, while QMargins takes left, top, right, bottom:
  // extents 4, 4, 30, 4 give a 30-pixel top margin.
  return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
}

// Returns true only when it sent restacking requests.
bool restack_over_others(const std::vector<unsigned long>& ours, const std::vector<unsigned long>& yield_to) {
  xcb_connection_t* connection = qt_connection();
  if (connection == nullptr || ours.empty()) return false;
  const std::vector<xcb_window_t> order = stacking_order(connection);
  const auto position = [&](xcb_window_t window) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), window) - order.begin());
  };
  std::size_t lowest_ours = order.size();
  std::size_t highest_ours = 0;
  std::vector<QRect> our_rects;
  // Only drawn windows of ours count, looked up by their own id among the root's children; if none
  // is found there is nothing to do.
  for (const unsigned long window : ours) {
    const auto id = static_cast<xcb_window_t>(window);
    if (const auto rect = drawn_rect(connection, id)) {
      lowest_ours = std::min(lowest_ours, position(id));
      highest_ours = std::max(highest_ours, position(id));
      our_rects.push_back(*rect);
    }
  }
  if (lowest_ours >= order.size()) return false;
  const auto covers_ours = [&](const QRect& rect) {
    return std::any_of(our_rects.begin(), our_rects.end(), [&](const QRect& r) { return r.intersects(rect); });
  };
  // Ours belong right under the lowest of the yielded windows that overlaps
  // them, or else at the top. They move when one of them lies above that
  // place, or another program's window covers them below it; a cover above
  // it is left alone, or they would be moved on every check.
  std::size_t ceiling = order.size();
  for (const unsigned long window : yield_to) {
    // Yielded windows are looked up through their top level, so a window manager's frame is what
    // gets compared.
    const xcb_window_t top = top_level_of(connection, static_cast<xcb_window_t>(window));
    const auto rect = top != XCB_NONE ? drawn_rect(connection, top) : std::nullopt;
    if (rect && covers_ours(*rect)) ceiling = std::min(ceiling, position(top));
  }
  // Worked: in the order a, ours, y, ours2, with y yielded to and overlapping, the ceiling is 2
  // and ours2 at 3 lies above it, so both are moved.
  bool covered = ceiling < order.size() && highest_ours > ceiling;
  // Between the lowest of ours and the ceiling, any other drawn window that overlaps ours counts
  // as covering them.
  for (std::size_t i = lowest_ours + 1; i < ceiling && !covered; ++i) {
    const bool mine = std::find(ours.begin(), ours.end(), order[i]) != ours.end();
    const auto rect = mine ? std::nullopt : drawn_rect(connection, order[i]);
    covered = rect && covers_ours(*rect);
  }
  if (!covered) return false;
  // Each window is asked in turn to go right under the ceiling window, or to the top, so the last
  // of the list is asked to end highest.
  for (const unsigned long window : ours) {
    if (ceiling < order.size()) {
      const std::uint32_t values[] = {order[ceiling], XCB_STACK_MODE_BELOW};
      xcb_configure_window(connection, static_cast<xcb_window_t>(window),
                           XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    } else {
      const std::uint32_t values[] = {XCB_STACK_MODE_ABOVE};
      xcb_configure_window(connection, static_cast<xcb_window_t>(window), XCB_CONFIG_WINDOW_STACK_MODE, values);
    }
  }
  // Sends the requests without waiting for the server to apply them.
  xcb_flush(connection);
  return true;
}

}  // namespace corvalen
