#include "platform/wm/tests/managed_desktop.h"

#include <algorithm>
#include <cstdlib>

namespace corvalen::testing {

std::unique_ptr<WindowManager> ManagedDesktopTest::manager_;
std::unique_ptr<TestClient> ManagedDesktopTest::shared_client_;

void ManagedDesktopTest::SetUpTestSuite() {
  manager_ = std::make_unique<WindowManager>(std::getenv("DISPLAY"));
  shared_client_ = std::make_unique<TestClient>("");
  ASSERT_TRUE(wait_until([] { return shared_client_->root_has(shared_client_->atom("_NET_CLIENT_LIST_STACKING")); }))
      << "openbox did not take over the screen";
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
  auto tree = xcb::take(xcb_query_tree_reply, client_.get(), xcb_query_tree(client_.get(), window.id()));
  ASSERT_TRUE(shown) << "window never shown: viewable " << window.viewable() << ", listed " << listed_visible()
                     << ", framed " << (tree && tree->parent != tree->root);
}

}  // namespace corvalen::testing
