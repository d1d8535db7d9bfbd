/*
 * Helpers for cases that need a fresh Qt process. One sets the font DPI resource on the test
 * display's root window. The other reruns chosen cases of this test binary with Qt's scale
 * variables removed and the given ones added.
 */
#include "testing/own_cases.h"

#include <cstdlib>
#include <filesystem>

#include <xcb/xcb.h>

#include "testing/child_process.h"

namespace corvalen::testing {

void set_xft_dpi(const std::string& dpi) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // XCB_PROP_MODE_REPLACE replaces the whole resource property, so any other resources set there
  // are lost.
  const std::string resources = "Xft.dpi:\t" + dpi + "\n";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(resources.size()), resources.data());
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

int run_own_cases(const std::vector<std::string>& environment, const std::string& filter, std::string& output) {
  std::vector<std::string> argv{
      "env", "-u", "QT_SCALE_FACTOR", "-u", "QT_SCREEN_SCALE_FACTORS", "-u", "QT_AUTO_SCREEN_SCALE_FACTOR"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  // The binary finds itself through /proc/self/exe and reruns itself under env(1).
  argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  argv.push_back("--gtest_filter=" + filter);
  return run_program(argv, &output);
}

}  // namespace corvalen::testing
