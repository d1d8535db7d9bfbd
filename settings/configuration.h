#pragma once

#include <optional>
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
  std::string frame_rate_text;  // see parse_frame_rate
};

// The rate box's text for a rate: "30" for whole frames per second, "33 ms"
// for another whole period, "num/den" otherwise.
std::string frame_rate_text(capture::FrameRate rate);

// The rate a text in the rate box asks for: frames per second ("30"), a
// period ("40 ms") or a fraction ("30000/1001"). Throws std::runtime_error
// with a message that says what the box takes when the text is none of
// these, or a rate outside 1 to 1000 frames per second (a period of 0, a
// negative one, or one above 1000 ms).
capture::FrameRate parse_frame_rate(const std::string& text);

// The rate recordings use as the settings file keeps it: the exact rate
// when stored ("FrameRate"); else none.
std::optional<capture::FrameRate> stored_frame_rate(const std::string& text);

// Applies the panel to the recorder, in the order a user can rely on: the
// compressor and its quality (only when one is chosen), the key-frame spacing,
// then the recording rate, whose file plays in real time. A key-frame text
// that is no integer raises and leaves the rate as it was; a rate text that
// parse_frame_rate refuses is refused before anything changes. Returns the
// rate applied.
capture::FrameRate apply_configuration(CamOptions& cam, const ConfigurationInput& input);

// Sets the recorder's rate and the properties that follow from it: the
// period rounded to whole milliseconds, the playback rate in whole frames.
void set_recording_rate(CamOptions& cam, capture::FrameRate rate);

}  // namespace corvalen::settings
