#pragma once

#include <string>

#include "settings/cam_options.h"

namespace corvalen::settings {

// Nearest integer, halves to the even neighbour (65.5 gives 66, 64.5 gives 64).
int round_half_even(double value);

// Quality track-bar position for a compressor quality on the 0..10000 scale.
int quality_to_position(int compression_quality, int position_max);
// Compressor quality on the 0..10000 scale for a track-bar position.
int position_to_quality(int position, int position_max);

// The text as an integer; throws std::runtime_error
// "'<text>' is not a valid integer value" when it is none.
int integer_value(const std::string& text);

// What the configuration panel's Save reads from its controls.
struct ConfigurationInput {
  int compressor_list_index = 0;  // "None" is 0, -1 when nothing is selected
  int quality_position = 50;
  int quality_max = 100;
  std::string key_frames_text;
  std::string frame_period_text;  // milliseconds per frame
};

// Applies the panel to the recorder, in the order a user can rely on: the
// compressor and its quality (only when one is chosen), the key-frame spacing,
// then the frame period and the playback rate that follows from it. A text
// that is no integer raises and leaves the later properties as they were; a
// period of 0 raises "Division by zero"; a negative period is refused before
// anything changes, since the recorder needs at least 1 ms per frame.
void apply_configuration(CamOptions& cam, const ConfigurationInput& input);

}  // namespace corvalen::settings
