/*
 * Reads the X screen's monitor layout from three sources tried in turn: RandR 1.5 monitors, then
 * active Xinerama heads, then the root window's size. Each source drops monitors of zero width or
 * height and returns an empty list when it is absent or fails, which sends read_monitors on to the
 * next. The result is then sorted and given a primary. read_display_monitors opens a connection of
 * its own for one read, and the connection closes on return.
 */
#include "platform/x11/monitors.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <xcb/randr.h>
#include <xcb/xinerama.h>

#include "platform/x11/xcb_owners.h"

namespace corvalen::x11 {

namespace {

bool extension_present(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  // xcb_get_extension_data caches its answer per connection, so repeated checks cost one round
  // trip in all.
  return data != nullptr && data->present;
}

std::string atom_name(xcb_connection_t* c, xcb_get_atom_name_cookie_t request) {
  XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, request, nullptr));
  // A failed lookup yields an empty name, which randr_monitors replaces with a number.
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// Only the monitors that show something: RandR also lists monitors whose
// outputs are all switched off.
std::vector<Monitor> randr_monitors(xcb_connection_t* c, xcb_window_t root) {
  std::vector<Monitor> monitors;
  if (!extension_present(c, &xcb_randr_id)) return monitors;
  XcbReply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  // GetMonitors needs RandR 1.5, so an older server leaves the list empty and the caller moves on
  // to Xinerama.
  if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
    return monitors;
  }
  // The final 1 asks for active monitors only.
  XcbReply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  if (!reply) return monitors;
  // The names are asked for all at once: the followers read the monitors
  // ten times a second.
  std::vector<xcb_get_atom_name_cookie_t> names;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& info = *it.data;
    if (info.width == 0 || info.height == 0) continue;
    // names[i] always belongs to monitors[i], since both are pushed together after the size check.
    names.push_back(xcb_get_atom_name(c, info.name));
    monitors.push_back({{},
                        {info.x, info.y, info.x + static_cast<int>(info.width), info.y + static_cast<int>(info.height)},
                        info.primary != 0});
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    monitors[i].name = atom_name(c, names[i]);
    // A nameless monitor takes its 1-based position among those kept, so the third one kept is
    // named 3.
    if (monitors[i].name.empty()) monitors[i].name = std::to_string(i + 1);
  }
  return monitors;
}

std::vector<Monitor> xinerama_heads(xcb_connection_t* c) {
  std::vector<Monitor> monitors;
  if (!extension_present(c, &xcb_xinerama_id)) return monitors;
  XcbReply<xcb_xinerama_is_active_reply_t> active(xcb_xinerama_is_active_reply(c, xcb_xinerama_is_active(c), nullptr));
  if (!active || !active->state) return monitors;
  XcbReply<xcb_xinerama_query_screens_reply_t> reply(
      xcb_xinerama_query_screens_reply(c, xcb_xinerama_query_screens(c), nullptr));
  if (!reply) return monitors;
  const xcb_xinerama_screen_info_t* heads = xcb_xinerama_query_screens_screen_info(reply.get());
  const int count = xcb_xinerama_query_screens_screen_info_length(reply.get());
  for (int i = 0; i < count; ++i) {
    const xcb_xinerama_screen_info_t& h = heads[i];
    if (h.width == 0 || h.height == 0) continue;
    // Xinerama has no primary flag, so head 0 counts as primary, and heads are named by 1-based
    // index; a skipped zero-size head leaves a gap, so the names can run 1, 3.
    monitors.push_back({std::to_string(i + 1),
                        {h.x_org, h.y_org, h.x_org + static_cast<int>(h.width), h.y_org + static_cast<int>(h.height)},
                        i == 0});
  }
  return monitors;
}

std::vector<Monitor> whole_root(xcb_connection_t* c, xcb_window_t root) {
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
  if (!geometry) return {};
  // One monitor at the origin covering the whole root, named 1 and primary.
  return {{"1", {0, 0, geometry->width, geometry->height}, true}};
}

}  // namespace

std::vector<Monitor> read_monitors(xcb_connection_t* connection, xcb_window_t root) {
  std::vector<Monitor> monitors = randr_monitors(connection, root);
  if (monitors.empty()) monitors = xinerama_heads(connection);
  if (monitors.empty()) monitors = whole_root(connection, root);
  // Empty only when even the root's geometry could not be read.
  if (monitors.empty()) return monitors;
  // Listed as the user sees them: the primary first, then left to right.
  std::stable_sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
    // Primary before non-primary, then by left edge, with ties broken by top edge; a primary at
    // left 1920 and others at 0 and 3840 come out as 1920, 0, 3840.
    if (a.primary != b.primary) return a.primary;
    return a.rect.left != b.rect.left ? a.rect.left < b.rect.left : a.rect.top < b.rect.top;
  });
  // Makes the first monitor primary when no source marked any; when several are marked, all of
  // them stay marked.
  monitors.front().primary = true;
  return monitors;
}

std::vector<Monitor> read_display_monitors(const std::string& display) {
  int screen_number = 0;
  const XcbConnection connection(xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number));
  if (!connection || xcb_connection_has_error(connection.get())) {
    throw std::runtime_error("Cannot open the display \"" + display + "\" to read its monitors.");
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // Steps to the screen xcb_connect chose; a display with too few screens throws.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) throw std::runtime_error("The display \"" + display + "\" has no such screen.");
  return read_monitors(connection.get(), screens.data->root);
}

}  // namespace corvalen::x11
