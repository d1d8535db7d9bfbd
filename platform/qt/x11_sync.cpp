#include "platform/qt/x11_sync.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <QGuiApplication>

namespace corvalen {

namespace {

xcb_connection_t* qt_connection() {
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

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
  const auto place_cookie = xcb_translate_coordinates(connection, window, root, 0, 0);
  const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, attributes_cookie, nullptr));
  const ReplyPtr<xcb_translate_coordinates_reply_t> place(
      xcb_translate_coordinates_reply(connection, place_cookie, nullptr));
  if (!attributes || !place || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
  return QPoint(place->dst_x, place->dst_y);
}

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
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return std::nullopt;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
}

}  // namespace corvalen
