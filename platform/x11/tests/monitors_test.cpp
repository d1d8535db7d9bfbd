// The monitors an X server reports, on servers whose monitors RandR places
// as a user's desktop has them, and on servers that know only Xinerama or
// nothing of monitors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/monitors.h"
#include "platform/x11/xcb_owners.h"
#include "testing/xvfb_server.h"

namespace corvalen {

// Found by GoogleTest next to the type, so that a failure names the monitors.
void PrintTo(const Monitor& m, std::ostream* out) {
  *out << m.name << " " << m.rect.left << "," << m.rect.top << " " << width_of(m.rect) << "x" << height_of(m.rect)
       << (m.primary ? " primary" : "");
}

namespace x11 {
namespace {

using corvalen::testing::DummyXServer;
using corvalen::testing::MonitorPlacement;

// Opens its own connection and takes the first root listed in the setup, whatever screen the
// display string names, then hands it to read_monitors. A failed connection throws, so a case
// fails loudly instead of reading from a broken connection. The connection is released when the
// function returns, after the vector has been built.
std::vector<Monitor> monitors_of(const std::string& display) {
  XcbConnection connection(xcb_connect(display.c_str(), nullptr));
  if (xcb_connection_has_error(connection.get())) throw std::runtime_error("cannot open display " + display);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
  return read_monitors(connection.get(), root);
}

// Turns a width and height into the right and bottom edges: monitor("DUMMY1", 1920, 0, 1280, 1024)
// gives the rect {1920, 0, 3200, 1024}.
Monitor monitor(const char* name, int left, int top, int width, int height, bool primary = false) {
  return {name, {left, top, left + width, top + height}, primary};
}

// One layout: the placements given to the dummy outputs, and the list read_monitors must return,
// in that order.
struct LayoutCase {
  const char* name;
  std::vector<MonitorPlacement> placements;  // on DUMMY0, DUMMY1, ...
  std::vector<Monitor> expected;
};

// As the expected lists show, the primary comes first and the rest follow left to right: in the
// three-monitor case DUMMY2 at x 0 comes before DUMMY1 at x 2080. With no primary set, DUMMY1,
// which lies at the origin, is the one marked primary.
TEST(Monitors, RandRListsEachMonitorWhereItLiesThePrimaryFirst) {
  DummyXServer server;
  const std::vector<LayoutCase> cases = {
      {"one monitor", {{0, 0, 1024, 768, true}}, {monitor("DUMMY0", 0, 0, 1024, 768, true)}},
      {"two of different sizes side by side",
       {{0, 0, 1920, 1200, true}, {1920, 0, 1280, 1024}},
       {monitor("DUMMY0", 0, 0, 1920, 1200, true), monitor("DUMMY1", 1920, 0, 1280, 1024)}},
      {"three, one left of the primary and lower",
       {{800, 0, 1280, 1024, true}, {2080, 0, 1920, 1200}, {0, 100, 800, 600}},
       {monitor("DUMMY0", 800, 0, 1280, 1024, true), monitor("DUMMY2", 0, 100, 800, 600),
        monitor("DUMMY1", 2080, 0, 1920, 1200)}},
      {"one above the primary",
       {{0, 768, 1280, 1024, true}, {128, 0, 1024, 768}},
       {monitor("DUMMY0", 0, 768, 1280, 1024, true), monitor("DUMMY1", 128, 0, 1024, 768)}},
      {"no primary: the first becomes it",
       {{1024, 0, 1024, 768}, {0, 0, 1024, 768}},
       {monitor("DUMMY1", 0, 0, 1024, 768, true), monitor("DUMMY0", 1024, 0, 1024, 768)}},
  };
  // One server serves every case. set_monitors replaces the layout before each read, and c.name
  // says which case failed.
  for (const LayoutCase& c : cases) {
    server.set_monitors(c.placements);
    EXPECT_EQ(monitors_of(server.display()), c.expected) << c.name;
  }
}

// RANDR is switched off and Xinerama on, with a second 800x600 screen. The heads come back named
// "1" and "2", and the first is marked primary.
TEST(Monitors, WithoutRandRXineramasHeadsAreListed) {
  const corvalen::testing::XvfbServer server(
      {.width = 1280, .height = 1024, .arguments = {"-extension", "RANDR", "+xinerama", "-screen", "1", "800x600x24"}});
  // This Xvfb puts every head at the origin.
  EXPECT_EQ(monitors_of(server.display()),
            (std::vector<Monitor>{monitor("1", 0, 0, 1280, 1024, true), monitor("2", 0, 0, 800, 600)}));
}

// Without either extension, the result is one monitor named "1" covering the whole 1280x1024 root,
// marked primary.
TEST(Monitors, WithNeitherTheWholeScreenIsOneMonitor) {
  const corvalen::testing::XvfbServer server({.width = 1280, .height = 1024, .arguments = {"-extension", "RANDR"}});
  EXPECT_EQ(monitors_of(server.display()), (std::vector<Monitor>{monitor("1", 0, 0, 1280, 1024, true)}));
}

}  // namespace
}  // namespace x11
}  // namespace corvalen
