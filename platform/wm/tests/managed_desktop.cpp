#include "platform/wm/tests/managed_desktop.h"

#include <algorithm>
#include <cstdlib>

namespace corvalen::testing {

std::unique_ptr<WindowManager> ManagedDesktopTest::manager_;
std::unique_ptr<TestClient> ManagedDesktopTest::shared_client_;

void ManagedDesktopTest::SetUpTestSuite() {
  manager_ = std::make_unique<WindowManager>(std::getenv("DISPLAY"));
  shared_client_ = std::make_unique<TestClient>("");
  // While openbox starts up it can drop a request to map a window; it is
  // ready once it frames a probe window. Asking again is harmless.
  TestWindow probe(*shared_client_, {0, 0, 10, 10}, "probe");
  bool framed = false;
  for (int attempt = 0; attempt < 20 && !framed; ++attempt) {
    probe.unmap();
    probe.map();
    framed = wait_until([&] { return probe.viewable() && probe.framed(); }, std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(framed) << "openbox did not take over the screen";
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
  ASSERT_TRUE(shown) << "window never shown: viewable " << window.viewable() << ", listed " << listed_visible()
                     << ", framed " << window.framed();
}

}  // namespace corvalen::testing
