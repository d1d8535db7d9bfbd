/*
 * Starts one window manager and one shared client per test suite, and frees them after it. show()
 * maps a window and polls until the server reports it viewable and the window system under test
 * lists it as visible.
 */
#include "platform/wm/tests/managed_desktop.h"

#include <algorithm>
#include <cstdlib>

namespace corvalen::testing {

std::unique_ptr<WindowManager> ManagedDesktopTest::manager_;
std::unique_ptr<TestClient> ManagedDesktopTest::shared_client_;

void ManagedDesktopTest::SetUpTestSuite() {
  manager_ = std::make_unique<WindowManager>(std::getenv("DISPLAY"));
  shared_client_ = std::make_unique<TestClient>("");
}

void ManagedDesktopTest::TearDownTestSuite() {
  shared_client_.reset();
  manager_.reset();
}

void ManagedDesktopTest::show(TestWindow& window) {
  window.map();
  const auto listed_visible = [&] {
    const auto windows = ws_.top_level_windows();
    return std::any_of(windows.begin(), windows.end(),
                       [&](const TopLevelWindow& w) { return w.id == window.id() && w.visible; });
  };
  const bool shown = wait_until([&] { return window.viewable() && listed_visible(); });
  // Each condition is printed on failure, which tells a window never mapped from one never listed
  // or never framed.
  ASSERT_TRUE(shown) << "window never shown: viewable " << window.viewable() << ", listed " << listed_visible()
                     << ", framed " << window.framed();
}

}  // namespace corvalen::testing
