// Every test executable runs against a private X server: the tests never
// depend on, or disturb, a display the machine may have.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "testing/xvfb_server.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A test that needs another kind of private server (several monitors)
  // starts it itself and runs cases of this program on it.
  std::unique_ptr<corvalen::testing::XvfbServer> server;
  const char* given = std::getenv("CORVALEN_TEST_DISPLAY");
  if (given && *given) {
    setenv("DISPLAY", given, 1);
  } else {
    server = std::make_unique<corvalen::testing::XvfbServer>();
    setenv("DISPLAY", server->display().c_str(), 1);
  }
  unsetenv("WAYLAND_DISPLAY");
  const int result = RUN_ALL_TESTS();
  server.reset();
  return result;
}
