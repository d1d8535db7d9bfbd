#pragma once

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "testing/xvfb_server.h"

namespace corvalen::testing {

// openbox on the test display for the whole run: the program's windows are
// placed and drawn as a window manager leaves them. A test file registers it
// with ::testing::AddGlobalTestEnvironment.
class WindowManagerEnvironment : public ::testing::Environment {
public:
  void SetUp() override { manager_ = std::make_unique<WindowManager>(std::getenv("DISPLAY")); }
  void TearDown() override { manager_.reset(); }

private:
  std::unique_ptr<WindowManager> manager_;
};

}  // namespace corvalen::testing
