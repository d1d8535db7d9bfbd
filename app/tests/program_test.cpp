// The corvalen executable itself on the test X server, with a window manager:
// it starts, loads its settings when its window becomes active, and writes
// them back when the window is closed as the user's close box would.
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

#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb_server.h"

namespace corvalen::app {
namespace {

using namespace std::chrono_literals;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

class X11 {
public:
  X11() : connection_(xcb_connect(nullptr, nullptr)) {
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

  std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection_;
  xcb_window_t root_ = 0;
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(Program, SettingsSurviveARunThatEndsByTheCloseBox) {
  testing::WindowManager window_manager(std::getenv("DISPLAY"));
  testing::TempDir dir;
  const auto ini = dir / "corvalen.ini";
  std::ofstream(ini, std::ios::binary) << "; kept\r\n[DefaultRecord]\r\nRecordAudio=0\r\nTempDirectory=/srv/capture\r\n"
                                          "[CompOptions]\r\nQuality=7\r\n[Elsewhere]\r\nKey=1\r\n";
  testing::ChildProcess program({CORVALEN_EXECUTABLE, "--settings", ini.string()});
  X11 x11;
  std::optional<xcb_window_t> window;
  ASSERT_TRUE(wait_for([&] { return (window = x11.find_window("Corvalen")).has_value(); }, 15s))
      << "the main window did not appear";
  std::this_thread::sleep_for(1s);  // the window manager activates it
  x11.send_close(*window);
  ASSERT_TRUE(wait_for([&] { return !program.running(); }, 15s)) << "closing the main window did not end it";
  EXPECT_EQ(file_text(ini),
            "; kept\r\n[DefaultRecord]\r\nRecordAudio=0\r\nTempDirectory=/srv/capture\r\nFollow=1\r\n"
            "[CompOptions]\r\nQuality=7\r\nIndex=0\r\nAudioIndex=0\r\n[Elsewhere]\r\nKey=1\r\n"
            "[Sound]\r\nSource=Mono Mix\r\nMixWith=\r\n[Video]\r\nRealCursor=0\r\n"
            "[Hotkeys]\r\nRecordStop=Ctrl+Shift+F9\r\nPause=Ctrl+Shift+F10\r\n");
}

TEST(Program, SigtermEndsItAsExitDoes) {
  testing::WindowManager window_manager(std::getenv("DISPLAY"));
  testing::TempDir dir;
  const auto ini = dir / "corvalen.ini";
  testing::ChildProcess program({CORVALEN_EXECUTABLE, "--settings", ini.string()});
  X11 x11;
  ASSERT_TRUE(wait_for([&] { return x11.find_window("Corvalen").has_value(); }, 15s))
      << "the main window did not appear";
  std::this_thread::sleep_for(1s);  // the window manager activates it
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_for([&] { return !program.running(); }, 15s)) << "SIGTERM did not end it";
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
  testing::ChildProcess program({CORVALEN_EXECUTABLE, "--settings", ini.string()});
  X11 x11;
  ASSERT_TRUE(wait_for([&] { return x11.find_window("Corvalen").has_value(); }, 15s))
      << "the main window did not appear";
  std::this_thread::sleep_for(1s);  // the window manager activates it
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  EXPECT_TRUE(wait_for([&] { return !program.running(); }, 15s)) << "a message box held up the end";
  EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST(Program, WithoutADisplayItSaysSoAndEnds) {
  std::string output;
  EXPECT_EQ(testing::run_program({"env", "-u", "DISPLAY", CORVALEN_EXECUTABLE}, &output), 1);
  EXPECT_NE(output.find("corvalen: no X display"), std::string::npos) << output;
  output.clear();
  EXPECT_EQ(testing::run_program({"env", "DISPLAY=:1999", CORVALEN_EXECUTABLE}, &output), 1);
  EXPECT_NE(output.find("corvalen: Cannot open the X display \":1999\""), std::string::npos) << output;
}

// Qt cannot paint on an 8-bit screen: the program says so and ends, and
// points to the command-line recorder, which records such a screen.
TEST(Program, OnAn8BitScreenItSaysWhatItNeeds) {
  testing::XvfbServer eight_bit({1024, 768, 8});
  std::string output;
  EXPECT_EQ(testing::run_program({"env", "DISPLAY=" + eight_bit.display(), CORVALEN_EXECUTABLE}, &output), 1);
  EXPECT_NE(output.find("Corvalen needs a screen with 15 bits per pixel or more; this one has 8. corvalen-record "
                        "can record it."),
            std::string::npos)
      << output;
  testing::TempDir dir;
  output.clear();
  EXPECT_EQ(testing::run_program({"env", "DISPLAY=" + eight_bit.display(), CORVALEN_RECORD_EXECUTABLE, "--rect",
                                  "0,0,64,48", "--duration", "1", (dir / "eight.avi").string()},
                                 &output),
            0)
      << output;
  EXPECT_TRUE(std::filesystem::exists(dir / "eight.avi"));
}

}  // namespace
}  // namespace corvalen::app
