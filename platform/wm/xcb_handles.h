#pragma once

// Owners for xcb objects. Only the X11 window layer and its tests include this.

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include "platform/x11/xcb_owners.h"

namespace corvalen::xcb {

// The same owners the screen layer uses.
using x11::FreeDeleter;
template <typename T>
using Reply = x11::XcbReply<T>;
using Connection = x11::XcbConnection;

// Waits for a reply and drops the X error that came instead, if any: a
// window that vanished between two requests is an ordinary event here.
template <typename R, typename Cookie>
Reply<R> take(R* (*reply_fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<R> reply(reply_fn(c, cookie, &error));
  Reply<xcb_generic_error_t> dropped(error);
  return reply;
}

// Sends nothing more; true when the server accepted the checked request.
inline bool accepted(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
  return error == nullptr;
}

// Connects to an X server; throws with the display name when it cannot.
inline Connection connect(const std::string& display, int* screen_number) {
  Connection c(xcb_connect(display.empty() ? nullptr : display.c_str(), screen_number));
  if (xcb_connection_has_error(c.get())) {
    throw std::runtime_error("Cannot connect to the X server " + (display.empty() ? std::string("$DISPLAY") : display));
  }
  return c;
}

// The EWMH atoms of one connection.
class Ewmh {
public:
  explicit Ewmh(xcb_connection_t* c) {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(c, &ewmh_);
    if (!xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr)) {
      throw std::runtime_error("Cannot look up the window manager's atoms");
    }
  }
  ~Ewmh() { xcb_ewmh_connection_wipe(&ewmh_); }
  Ewmh(const Ewmh&) = delete;
  Ewmh& operator=(const Ewmh&) = delete;

  xcb_ewmh_connection_t* get() { return &ewmh_; }
  xcb_ewmh_connection_t* operator->() { return &ewmh_; }

private:
  xcb_ewmh_connection_t ewmh_{};
};

inline xcb_screen_t* screen_of(xcb_connection_t* c, int screen_number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) throw std::runtime_error("The X server has no screen " + std::to_string(screen_number));
  return it.data;
}

}  // namespace corvalen::xcb
