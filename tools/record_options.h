#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "timeline/frame_rate.h"

namespace corvalen::tools {

// What corvalen-record was asked to do.
struct RecordOptions {
  bool help = false;
  bool list_compressors = false;
  std::string output;                     // the AVI file to write
  std::optional<std::int32_t> left, top;  // the rectangle; whole screen when not given
  std::optional<std::int32_t> width, height;
  double duration_s = 10.0;
  std::int32_t period_ms = 100;
  std::optional<std::int32_t> fps;       // an exact rate in place of the period
  std::optional<std::int32_t> rate_fps;  // a playback rate of its own: a time-lapse
  std::string compressor = "MSVC";  // a FOURCC
  std::int32_t quality = 6550;      // 0..10000
  std::int32_t key_frame_every = 5;
  bool record_cursor = true;
  bool real_cursor = false;  // the cursor's own shape in place of the arrow
  std::string display;       // empty: $DISPLAY
  bool sound = false;        // record sound too and join it to the video
  std::int32_t sound_rate_hz = 44100;
  std::string sound_source = "Mono Mix";  // a recording input's name
  std::string sound_mix_with;             // a second input mixed in; empty: none
  std::string screen = "auto";            // auto, x11 or portal
  std::string recover;                    // an interrupted recording's directory or AVI file to save
  // The settings file that keeps the desktop's screen-sharing permission
  // between runs; empty: the user's, which Corvalen's windows keep it in too.
  std::string settings;
  // A GIF OUTPUT's frames per second and greatest width.
  std::int32_t gif_fps = 15;
  std::int32_t gif_max_width = 1280;
};

// The rate frames are grabbed at: --fps, else 1000 / --period.
capture::FrameRate recording_rate(const RecordOptions& options);
// The rate the file plays at: --rate, else the recording rate.
capture::FrameRate playback_rate(const RecordOptions& options);

// A command line that makes no sense; the text says why.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws UsageError.
RecordOptions parse_record_options(const std::vector<std::string>& arguments);

std::string record_usage();

}  // namespace corvalen::tools
