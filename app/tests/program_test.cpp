// The corvalen executable itself on the test X server, with a window manager:
// it starts, loads its settings when its window becomes active, and writes
// them back when the window is closed as the user's close box would. Every
// program started here has a home of its own, so that neither the user's
// settings nor a recording left in the user's directories can reach it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "platform/x11/xcb_owners.h"
#include "testing/child_process.h"
#include "testing/private_home.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "testing/xvfb_server.h"

namespace corvalen::app {
namespace {

using namespace std::chrono_literals;

template <class Reply>
using ReplyPtr = x11::XcbReply<Reply>;

class X11 {
public:
  explicit X11(const char* display = nullptr) : connection_(xcb_connect(display, nullptr)) {
    if (xcb_connection_has_error(connection_.get())) throw std::runtime_error("cannot open the test display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
  }

  xcb_atom_t atom(const char* name) {
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_.get(), xcb_intern_atom(connection_.get(), 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  // A viewable window with this WM_NAME, anywhere in the tree.
  std::optional<xcb_window_t> find_window(const std::string& title) { return find_below(root_, title); }

  // Whether the window manager has made this window the active one.
  bool is_active(xcb_window_t window) {
    xcb_connection_t* c = connection_.get();
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    return reply && xcb_get_property_value_length(reply.get()) == sizeof(xcb_window_t) &&
           *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get())) == window;
  }

  // What a close box does: asks the window's owner to close it.
  void send_close(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_.get());
  }

private:
  std::optional<xcb_window_t> find_below(xcb_window_t parent, const std::string& title) {
    xcb_connection_t* c = connection_.get();
    ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      if (is_viewable(children[i]) && name_of(children[i]) == title) return children[i];
      if (auto found = find_below(children[i], title)) return found;
    }
    return std::nullopt;
  }

  bool is_viewable(xcb_window_t window) {
    xcb_connection_t* c = connection_.get();
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  std::string name_of(xcb_window_t window) {
    xcb_connection_t* c = connection_.get();
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    if (!reply) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }

  x11::XcbConnection connection_;
  xcb_window_t root_ = 0;
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for the program's main window to appear and for the window manager
// to activate it: activation is when the program reads its settings.
::testing::AssertionResult main_window_active(X11& x11, xcb_window_t& window) {
  std::optional<xcb_window_t> found;
  if (!testing::wait_until([&] { return (found = x11.find_window("Corvalen")).has_value(); }, 15s)) {
    return ::testing::AssertionFailure() << "the main window did not appear";
  }
  if (!testing::wait_until([&] { return x11.is_active(*found); }, 15s)) {
    return ::testing::AssertionFailure() << "the window manager did not activate the main window";
  }
  window = *found;
  return ::testing::AssertionSuccess();
}

TEST(Program, SettingsSurviveARunThatEndsByTheCloseBox) {
  testing::WindowManager window_manager(std::getenv("DISPLAY"));
  testing::TempDir dir;
  const auto ini = dir / "corvalen.ini";
  std::ofstream(ini, std::ios::binary) << "; kept\r\n[DefaultRecord]\r\nRecordAudio=0\r\nTempDirectory=/srv/capture\r\n"
                                          "[CompOptions]\r\nQuality=7\r\n[Elsewhere]\r\nKey=1\r\n";
  testing::PrivateHome home;
  testing::ChildProcess program(home.command({CORVALEN_EXECUTABLE, "--settings", ini.string()}));
  X11 x11;
  xcb_window_t window = 0;
  ASSERT_TRUE(main_window_active(x11, window));
  x11.send_close(window);
  ASSERT_TRUE(testing::wait_until([&] { return !program.running(); }, 15s)) << "closing the main window did not end it";
  EXPECT_EQ(file_text(ini),
            "; kept\r\n[DefaultRecord]\r\nRecordAudio=0\r\nTempDirectory=/srv/capture\r\nFollow=1\r\n"
            "[CompOptions]\r\nQuality=7\r\nIndex=0\r\nAudioIndex=0\r\n[Elsewhere]\r\nKey=1\r\n"
            "[Sound]\r\nSource=Mono Mix\r\nMixWith=\r\n[Video]\r\nRealCursor=0\r\n"
            "[Hotkeys]\r\nRecordStop=Ctrl+Shift+F9\r\nPause=Ctrl+Shift+F10\r\n");
}

// Without --settings the file lies under XDG_CONFIG_HOME: here the home
// the test gave the program, never the user's own.
TEST(Program, WithoutASettingsFileItKeepsItsSettingsUnderItsConfigDirectory) {
  testing::WindowManager window_manager(std::getenv("DISPLAY"));
  testing::PrivateHome home;
  testing::ChildProcess program(home.command({CORVALEN_EXECUTABLE}));
  X11 x11;
  xcb_window_t window = 0;
  ASSERT_TRUE(main_window_active(x11, window));
  x11.send_close(window);
  ASSERT_TRUE(testing::wait_until([&] { return !program.running(); }, 15s)) << "closing the main window did not end it";
  EXPECT_NE(file_text(home.config_dir() / "corvalen" / "corvalen.ini").find("[DefaultRecord]"), std::string::npos);
}

TEST(Program, SigtermEndsItAsExitDoes) {
  testing::WindowManager window_manager(std::getenv("DISPLAY"));
  testing::TempDir dir;
  const auto ini = dir / "corvalen.ini";
  testing::PrivateHome home;
  testing::ChildProcess program(home.command({CORVALEN_EXECUTABLE, "--settings", ini.string()}));
  X11 x11;
  xcb_window_t window = 0;
  ASSERT_TRUE(main_window_active(x11, window));
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  ASSERT_TRUE(testing::wait_until([&] { return !program.running(); }, 15s)) << "SIGTERM did not end it";
  // Only the way out through the main window writes the settings.
  EXPECT_NE(file_text(ini).find("[DefaultRecord]"), std::string::npos);
}

// Nobody may be there to answer a box when a signal ends the program: a
// settings file that cannot be written is reported on stderr and the program
// still ends.
TEST(Program, SigtermEndsItAlsoWhenTheSettingsCannotBeWritten) {
  testing::WindowManager window_manager(std::getenv("DISPLAY"));
  testing::TempDir dir;
  const auto ini = dir / "no-such-folder" / "corvalen.ini";
  testing::PrivateHome home;
  testing::ChildProcess program(home.command({CORVALEN_EXECUTABLE, "--settings", ini.string()}));
  X11 x11;
  xcb_window_t window = 0;
  ASSERT_TRUE(main_window_active(x11, window));
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  EXPECT_TRUE(testing::wait_until([&] { return !program.running(); }, 15s)) << "a message box held up the end";
  EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST(Program, WithoutADisplayItSaysSoAndEnds) {
  testing::PrivateHome home;
  std::string output;
  EXPECT_EQ(testing::run_program(home.command({"env", "-u", "DISPLAY", CORVALEN_EXECUTABLE}), &output), 1);
  EXPECT_NE(output.find("corvalen: no X display"), std::string::npos) << output;
  output.clear();
  EXPECT_EQ(testing::run_program(home.command({"env", "DISPLAY=:1999", CORVALEN_EXECUTABLE}), &output), 1);
  EXPECT_NE(output.find("corvalen: Cannot open the X display \":1999\""), std::string::npos) << output;
}

// Qt cannot paint on an 8-bit screen: the program says so and ends, and
// points to the command-line recorder, which records such a screen.
TEST(Program, OnAn8BitScreenItSaysWhatItNeeds) {
  testing::XvfbServer eight_bit({1024, 768, 8});
  testing::PrivateHome home;
  std::string output;
  // Started from a menu, standard error is seen by no one: the notice on the
  // screen says it too, until it is closed.
  // A window of that title found before the notice is up may be another
  // (Qt's, on its way down), so the close is sent again until the program ends.
  std::atomic<bool> notice_seen = false, ended = false;
  std::thread closer([&] {
    X11 x11(eight_bit.display().c_str());
    testing::wait_until(
        [&] {
          if (const std::optional<xcb_window_t> notice = x11.find_window("Corvalen")) {
            notice_seen = true;
            x11.send_close(*notice);
          }
          return ended.load();
        },
        15s);
  });
  EXPECT_EQ(testing::run_program(home.command({"env", "DISPLAY=" + eight_bit.display(), CORVALEN_EXECUTABLE}), &output),
            1);
  ended = true;
  closer.join();
  EXPECT_TRUE(notice_seen) << "nothing on the screen said why";
  EXPECT_NE(output.find("Corvalen needs a screen with 15 bits per pixel or more; this one has 8. corvalen-record "
                        "can record it."),
            std::string::npos)
      << output;
  testing::TempDir dir;
  output.clear();
  EXPECT_EQ(testing::run_program(home.command({"env", "DISPLAY=" + eight_bit.display(), CORVALEN_RECORD_EXECUTABLE,
                                               "--rect", "0,0,64,48", "--duration", "1", (dir / "eight.avi").string()}),
                                 &output),
            0)
      << output;
  EXPECT_TRUE(std::filesystem::exists(dir / "eight.avi"));
}

}  // namespace
}  // namespace corvalen::app
