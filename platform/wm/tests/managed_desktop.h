#pragma once

// A fixture with openbox running on the test's X server, as on a user's
// desktop, and one client connection that makes the test windows.

#include <memory>

#include <gtest/gtest.h>

#include "platform/wm/tests/test_windows.h"
#include "platform/wm/xcb_window_system.h"
#include "testing/xvfb_server.h"

namespace corvalen::testing {

class ManagedDesktopTest : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // Maps the window and waits until the manager has framed and shown it.
  void show(TestWindow& window);

  static std::unique_ptr<WindowManager> manager_;
  // One connection for all tests: a new one could get the window numbers of
  // windows the manager is still forgetting.
  static std::unique_ptr<TestClient> shared_client_;
  TestClient& client_ = *shared_client_;
  XcbWindowSystem ws_;
};

}  // namespace corvalen::testing
