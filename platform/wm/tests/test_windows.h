#pragma once

// Top-level windows that tests create on an X server, as an ordinary client
// program would, plus a bounded wait for the server and window manager.

#include <chrono>
#include <functional>
#include <string>

#include "platform/wm/window_system.h"
#include "platform/wm/xcb_handles.h"
#include "testing/wait.h"

namespace corvalen::testing {

// One client connection that owns the test windows it makes.
class TestClient {
public:
  explicit TestClient(const std::string& display);
  xcb_connection_t* get() const { return connection_.get(); }
  xcb_screen_t* screen() const { return screen_; }
  xcb_atom_t atom(const char* name);
  // Sends the X server everything queued and waits for it to be processed.
  void sync();
  bool root_has(xcb_atom_t property);

private:
  int screen_number_ = 0;
  xcb::Connection connection_;
  xcb_screen_t* screen_;
};

enum class TitleKind {
  kNetWmName,     // _NET_WM_NAME in UTF-8 and WM_NAME
  kWmNameOnly,    // only WM_NAME, in Latin-1
  kCompoundText,  // only WM_NAME, as COMPOUND_TEXT: the title's bytes are that text already
};

class TestWindow {
public:
  // Created unmapped, at the asked position (the window manager is told the
  // user chose it, so it does not place the window itself).
  TestWindow(TestClient& client, const ScreenRect& rect, const std::string& title,
             TitleKind kind = TitleKind::kNetWmName);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  WindowId id() const { return window_; }
  void map();
  void unmap();
  // Asks the window manager to minimize the window (ICCCM WM_CHANGE_STATE).
  void iconify();
  // Asks the window manager to maximize it (EWMH _NET_WM_STATE).
  void maximize();
  void destroy();
  bool viewable() const;
  // Reparented by the window manager into a frame of its own.
  bool framed() const;
  // Whether the window manager lists the atom in the window's _NET_WM_STATE.
  bool has_state(const char* state);

private:
  TestClient& client_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

}  // namespace corvalen::testing
