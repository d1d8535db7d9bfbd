/*
 * Shows a message in a bare X window without any toolkit. The text is wrapped into short lines, a
 * window sized for them is centred on the first screen, and the core font "fixed" draws the lines
 * on every Expose. The function blocks in its own event loop on its own connection until a click,
 * a key press or a window manager's close request. The window and everything else made on the
 * connection go away when the connection closes on return.
 */
#include "platform/x11/plain_notice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>

#include "platform/x11/xcb_owners.h"

namespace corvalen {

namespace {

using x11::XcbReply;

constexpr int kMargin = 16;
constexpr int kLineHeight = 16;
// With the 6 pixels per character allowed below, 60 characters make the text area 360 pixels wide.
constexpr std::size_t kLineChars = 60;

// The text in lines of at most kLineChars, broken at spaces where it can be.
std::vector<std::string> wrapped(const std::string& text) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (rest.size() > kLineChars) {
    // The last space at or before index 60. Example: 70 characters whose last such space is at 55
    // give a 55-character line, and the rest starts at 56 with the space dropped.
    std::size_t cut = rest.rfind(' ', kLineChars);
    // No usable space means a hard cut at 60; a cut at a space at index 0 would give an empty line
    // and never shorten the text.
    if (cut == std::string::npos || cut == 0) cut = kLineChars;
    lines.push_back(rest.substr(0, cut));
    rest.erase(0, rest[cut] == ' ' ? cut + 1 : cut);
  }
  // Always at least one line; empty text gives one empty line.
  lines.push_back(rest);
  return lines;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  // XCB_ATOM_NONE stands for a failed lookup.
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void draw(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc, const std::vector<std::string>& lines) {
  // y is the baseline: the first line sits at 28, that is 12 pixels into its 16-pixel slot, which
  // starts below the 16-pixel margin.
  int y = kMargin + kLineHeight - 4;
  for (const std::string& line : lines) {
    // ImageText8 carries its length in one byte, hence the cap of 255.
    xcb_image_text_8(c, static_cast<std::uint8_t>(std::min<std::size_t>(line.size(), 255)), window, gc, kMargin,
                     static_cast<std::int16_t>(y), line.c_str());
    y += kLineHeight;
  }
  xcb_flush(c);
}

}  // namespace

bool show_plain_notice(const std::string& display_name, const std::string& title, const std::string& text) {
  x11::XcbConnection connection(xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c)) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The click hint is wrapped together with the text, so it may share the last line.
  const std::vector<std::string> lines = wrapped(text + " (Click to close.)");
  // Example: three lines give 392 x 80 pixels, 2 x 16 + 60 x 6 wide and 2 x 16 + 3 x 16 high.
  const int width = 2 * kMargin + static_cast<int>(kLineChars) * 6;
  const int height = 2 * kMargin + static_cast<int>(lines.size()) * kLineHeight;
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->white_pixel,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS};
  // Centred on the screen and pinned to 0 when the notice is larger than the screen; the border is
  // 1 pixel wide.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                    static_cast<std::int16_t>(std::max(0, (screen->width_in_pixels - width) / 2)),
                    static_cast<std::int16_t>(std::max(0, (screen->height_in_pixels - height) / 2)),
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 1,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
  const xcb_atom_t delete_window = atom(c, "WM_DELETE_WINDOW");
  // Listing WM_DELETE_WINDOW asks a manager to send a client message on close rather than cut the
  // connection.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &delete_window);
  const xcb_font_t font = xcb_generate_id(c);
  // 5 is the length of the font name "fixed".
  xcb_open_font(c, font, 5, "fixed");
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t gc_values[] = {screen->black_pixel, screen->white_pixel, font};
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, gc_values);
  xcb_map_window(c, window);
  xcb_flush(c);
  // Also ends when xcb_wait_for_event returns nothing, as after the connection breaks; true is
  // still returned.
  while (XcbReply<xcb_generic_event_t> event{xcb_wait_for_event(c)}) {
    // Masking with 0x7F clears the bit set on events that another client sent, such as a manager's
    // close message.
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_EXPOSE) draw(c, window, gc, lines);
    if (type == XCB_BUTTON_PRESS || type == XCB_KEY_PRESS) break;
    if (type == XCB_CLIENT_MESSAGE &&
        reinterpret_cast<const xcb_client_message_event_t*>(event.get())->data.data32[0] == delete_window) {
      break;
    }
  }
  return true;
}

}  // namespace corvalen
