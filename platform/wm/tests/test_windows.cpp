/*
 * Creates and drives plain top-level X windows through one xcb connection, as an ordinary program
 * would, so tests can watch how a window manager and the window system under test respond.
 * TestClient holds the connection and screen, interns atoms and offers sync(), a round trip that
 * each window-changing call ends with. TestWindow sets its title and size hints at creation, then
 * changes state by direct requests or by messages sent to the root, and reads back map state,
 * parentage and _NET_WM_STATE.
 */
#include "platform/wm/tests/test_windows.h"

#include <algorithm>
#include <cstring>

#include <xcb/xcb_icccm.h>

namespace corvalen::testing {

// screen_number_ is declared before connection_, so it is zeroed first, then written by
// xcb::connect, and only then read by screen_of to set screen_.
TestClient::TestClient(const std::string& display)
    : connection_(xcb::connect(display, &screen_number_)), screen_(xcb::screen_of(connection_.get(), screen_number_)) {}

// only_if_exists is 0, so a name the server does not know yet is created rather than answered with
// no atom; a missing reply throws.
xcb_atom_t TestClient::atom(const char* name) {
  auto reply = xcb::take(xcb_intern_atom_reply, get(),
                         xcb_intern_atom(get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name));
  if (!reply) throw std::runtime_error(std::string("cannot intern ") + name);
  return reply->atom;
}

// GetInputFocus has a reply, and X answers requests in order, so that reply arrives only after
// everything sent before it has been processed.
void TestClient::sync() {
  xcb::take(xcb_get_input_focus_reply, get(), xcb_get_input_focus(get()));
}

// Asks for zero bytes of any type: the reply still carries the type, which is NONE exactly when
// the root lacks the property.
bool TestClient::root_has(xcb_atom_t property) {
  auto reply = xcb::take(xcb_get_property_reply, get(),
                         xcb_get_property(get(), 0, screen()->root, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
  return reply && reply->type != XCB_ATOM_NONE;
}

namespace {

void set_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, static_cast<std::uint32_t>(text.size()),
                      text.data());
}

// Folds each two-byte UTF-8 sequence into one byte: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
// Every other byte, including those of longer sequences, is copied unchanged.
std::string to_latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      out.push_back(static_cast<char>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

}  // namespace

TestWindow::TestWindow(TestClient& client, const ScreenRect& rect, const std::string& title, TitleKind kind)
    : client_(client) {
  xcb_connection_t* c = client.get();
  window_ = xcb_generate_id(c);
  const std::uint32_t values[] = {client.screen()->white_pixel};
  // Width and height are the rect's differences, so {10, 10, 110, 110} makes a 100 by 100 window
  // at (10, 10) with a white background and no border.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, client.screen()->root, static_cast<std::int16_t>(rect.left),
                    static_cast<std::int16_t>(rect.top), static_cast<std::uint16_t>(rect.right - rect.left),
                    static_cast<std::uint16_t>(rect.bottom - rect.top), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    client.screen()->root_visual, XCB_CW_BACK_PIXEL, values);
  if (!title.empty()) {
    if (kind == TitleKind::kNetWmName) {
      set_text(c, window_, client.atom("_NET_WM_NAME"), client.atom("UTF8_STRING"), title);
      set_text(c, window_, XCB_ATOM_WM_NAME, client.atom("UTF8_STRING"), title);
    } else if (kind == TitleKind::kCompoundText) {
      set_text(c, window_, XCB_ATOM_WM_NAME, client.atom("COMPOUND_TEXT"), title);
    } else {
      set_text(c, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, to_latin1(title));
    }
  }
  xcb_size_hints_t hints{};
  // The 1 flags the position and size as user-specified, so the manager keeps the asked geometry.
  xcb_icccm_size_hints_set_position(&hints, 1, rect.left, rect.top);
  xcb_icccm_size_hints_set_size(&hints, 1, rect.right - rect.left, rect.bottom - rect.top);
  xcb_icccm_set_wm_normal_hints(c, window_, &hints);
  // After this sync the window and its properties exist on the server before any later map reaches
  // the manager.
  client.sync();
}

TestWindow::~TestWindow() {
  destroy();
}

void TestWindow::map() {
  xcb_map_window(client_.get(), window_);
  client_.sync();
}

void TestWindow::unmap() {
  xcb_unmap_window(client_.get(), window_);
  // ICCCM: a client withdraws a window by unmapping it and telling the root.
  xcb_unmap_notify_event_t event{};
  event.response_type = XCB_UNMAP_NOTIFY;
  event.event = client_.screen()->root;
  event.window = window_;
  // Only a send to the root with the substructure masks reaches a manager that holds substructure
  // redirect on it.
  xcb_send_event(client_.get(), 0, client_.screen()->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  client_.sync();
}

namespace {

void send_to_root(TestClient& client, xcb_window_t window, xcb_atom_t type, std::initializer_list<std::uint32_t> data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  std::size_t i = 0;
  for (const std::uint32_t value : data) event.data.data32[i++] = value;
  xcb_send_event(client.get(), 0, client.screen()->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  client.sync();
}

}  // namespace

void TestWindow::iconify() {
  // 3 is IconicState, the state ICCCM lets WM_CHANGE_STATE request.
  send_to_root(client_, window_, client_.atom("WM_CHANGE_STATE"), {3});
}

void TestWindow::maximize() {
  // EWMH data: 1 adds the states, the two atoms are the properties to change, and 2 marks the
  // request as coming from a pager rather than the application.
  send_to_root(client_, window_, client_.atom("_NET_WM_STATE"),
               {1, client_.atom("_NET_WM_STATE_MAXIMIZED_VERT"), client_.atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2});
}

bool TestWindow::viewable() const {
  auto attributes =
      xcb::take(xcb_get_window_attributes_reply, client_.get(), xcb_get_window_attributes(client_.get(), window_));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool TestWindow::framed() const {
  auto tree = xcb::take(xcb_query_tree_reply, client_.get(), xcb_query_tree(client_.get(), window_));
  return tree && tree->parent != tree->root;
}

bool TestWindow::has_state(const char* state) {
  const xcb_atom_t wanted = client_.atom(state);
  auto reply =
      xcb::take(xcb_get_property_reply, client_.get(),
                xcb_get_property(client_.get(), 0, window_, client_.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, atoms + count, wanted) != atoms + count;
}

void TestWindow::destroy() {
  // The NONE check makes destroy() idempotent, so an explicit call followed by the destructor
  // sends DestroyWindow once.
  if (window_ == XCB_WINDOW_NONE) return;
  xcb_destroy_window(client_.get(), window_);
  window_ = XCB_WINDOW_NONE;
  client_.sync();
}

}  // namespace corvalen::testing
