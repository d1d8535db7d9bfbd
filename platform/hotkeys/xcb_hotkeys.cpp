/*
 * Makes global hotkeys out of passive key grabs on the first screen's root window, over an X
 * connection used only for them. grab looks the keysym up in the server's keyboard mapping, takes
 * the first keycode carrying it, and requests four grabs, one per Caps Lock and Num Lock state.
 * grabs_ maps each id to its keycode and modifiers, and release, the destructor and
 * dispatch_events read that map. dispatch_events drains the queued events and reports the ids
 * whose keycode and modifiers match a key press.
 */
#include "platform/hotkeys/xcb_hotkeys.h"

#include <array>
#include <stdexcept>

namespace corvalen::hotkeys {

namespace {

constexpr std::uint16_t kLock = XCB_MOD_MASK_LOCK;
// Num Lock is taken as Mod2.
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
// The same combination with Caps Lock or Num Lock on is still the same keys
// to the user: each takes a grab of its own.
constexpr std::array<std::uint16_t, 4> kLockVariants = {0, kLock, kNumLock, kLock | kNumLock};
// Only these four bits count; Lock, Num Lock and the other modifier bits are masked out of both
// the grab and the press state.
constexpr std::uint16_t kCombinationMask = kShift | kControl | kAlt | kSuper;

}  // namespace

XcbHotkeys::XcbHotkeys(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
  // xcb_connect always returns a connection object, so failure shows only through
  // xcb_connection_has_error.
  if (xcb_connection_has_error(connection_.get())) {
    throw std::runtime_error("cannot connect to the X display " + display + " for the hotkeys");
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
}

XcbHotkeys::~XcbHotkeys() {
  for (const auto& [id, grab] : grabs_) ungrab(grab);
  // The ungrab requests are only queued until flushed.
  xcb_flush(connection_.get());
}

std::vector<xcb_keycode_t> XcbHotkeys::keycodes_of(std::uint32_t keysym) {
  xcb_connection_t* c = connection_.get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  // One entry per keycode from min to max; X keeps min_keycode at 8 or more, so the count fits the
  // uint8 cast.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  const x11::XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
  std::vector<xcb_keycode_t> keycodes;
  // A failed mapping request gives no keycodes, which grab reports as NoSuchKey.
  if (!mapping) return keycodes;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int per_keycode = mapping->keysyms_per_keycode;
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < per_keycode; ++j) {
      // Each keycode has a row of per_keycode symbols, and a match in any column counts. Keycodes
      // are collected in ascending order, each once.
      if (syms[i * per_keycode + j] == keysym) {
        keycodes.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + i));
        break;
      }
    }
  }
  return keycodes;
}

bool XcbHotkeys::grab_keycode(xcb_keycode_t keycode, std::uint16_t modifiers) {
  xcb_connection_t* c = connection_.get();
  // All four requests are sent before any is checked, so the checks wait on the server once rather
  // than four times.
  std::array<xcb_void_cookie_t, kLockVariants.size()> cookies{};
  for (std::size_t i = 0; i < kLockVariants.size(); ++i) {
    cookies[i] = xcb_grab_key_checked(c, 1, root_, modifiers | kLockVariants[i], keycode, XCB_GRAB_MODE_ASYNC,
                                      XCB_GRAB_MODE_ASYNC);
  }
  bool all = true;
  for (const xcb_void_cookie_t cookie : cookies) {
    const x11::XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    // Any error counts as the variant being refused.
    if (error) all = false;
  }
  if (!all) ungrab({keycode, modifiers});  // the variants that did succeed
  return all;
}

GrabResult XcbHotkeys::grab(int id, const KeyCombination& key) {
  // The id's old grab is dropped first, even if the new grab fails.
  release(id);
  const std::vector<xcb_keycode_t> keycodes = keycodes_of(key.keysym);
  if (keycodes.empty()) return GrabResult::NoSuchKey;
  // Extra modifier bits are dropped here, so the stored grab compares against press states on the
  // same four bits.
  const std::uint16_t modifiers = key.modifiers & kCombinationMask;
  // Only the first keycode carrying the keysym is grabbed.
  if (!grab_keycode(keycodes.front(), modifiers)) return GrabResult::HeldByOther;
  grabs_[id] = Grab{keycodes.front(), modifiers};
  return GrabResult::Grabbed;
}

void XcbHotkeys::ungrab(const Grab& grab) {
  for (const std::uint16_t variant : kLockVariants) {
    xcb_ungrab_key(connection_.get(), grab.keycode, root_, grab.modifiers | variant);
  }
}

void XcbHotkeys::release(int id) {
  const auto found = grabs_.find(id);
  if (found == grabs_.end()) return;
  ungrab(found->second);
  grabs_.erase(found);
  // Sends the ungrab now instead of waiting for other traffic to flush it.
  xcb_flush(connection_.get());
}

int XcbHotkeys::event_descriptor() const {
  return xcb_get_file_descriptor(connection_.get());
}

void XcbHotkeys::dispatch_events() {
  std::vector<int> pressed_ids;
  // xcb_poll_for_event returns null once the queue is empty. Each event is freed by its XcbReply
  // at the end of its iteration.
  while (const x11::XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
    // The 0x7f mask clears the high bit that X sets on events sent with SendEvent, so those match
    // as well.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) continue;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
    for (const auto& [id, grab] : grabs_) {
      // Masking the state lets all four lock variants of a grab match its one entry.
      if (grab.keycode == press->detail && grab.modifiers == (press->state & kCombinationMask)) {
        pressed_ids.push_back(id);
      }
    }
  }
  // A handler may grab or release, which changes the map looked through above.
  for (const int id : pressed_ids) {
    // With no handler set, presses are dropped.
    if (pressed) pressed(id);
  }
}

}  // namespace corvalen::hotkeys
