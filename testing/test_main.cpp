// Every test executable runs against a private X server: the tests never
// depend on, or disturb, a display the machine may have.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "testing/xvfb_server.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto server = std::make_unique<corvalen::testing::XvfbServer>();
  setenv("DISPLAY", server->display().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  const int result = RUN_ALL_TESTS();
  server.reset();
  return result;
}
