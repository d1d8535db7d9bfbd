#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvalen::testing {

// A desktop scale for a case run as a program of its own (Qt reads the scale
// once): the setting for its environment, VARIABLE=value, and the factor Qt
// makes of it.
struct ScaleCase {
  const char* name;
  std::string setting;
  const char* factor;
};

inline void PrintTo(const ScaleCase& c, std::ostream* out) {
  *out << c.setting;
}

// What a desktop setting of the font resolution leaves on the test display
// for Qt to read.
void set_xft_dpi(const std::string& dpi);

// Runs the cases of this test program that `filter` names as a program of
// its own, without the caller's scale settings and with `environment`
// (VARIABLE=value each); returns its exit status, with what it printed in
// `output`.
int run_own_cases(const std::vector<std::string>& environment, const std::string& filter, std::string& output);

}  // namespace corvalen::testing
