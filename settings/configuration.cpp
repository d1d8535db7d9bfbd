/*
 * Turns the configuration panel's inputs into recorder settings. It parses a frame rate written as
 * frames per second, as a fraction, or as milliseconds per frame, and maps the quality slider's
 * position to and from a quality of 0..10000. apply_configuration parses the rate before it writes
 * any option, so a bad rate throws with CamOptions untouched. stored_frame_rate uses the same
 * parser but yields nothing instead of throwing.
 */
#include "settings/configuration.h"

#include <cmath>
#include <stdexcept>

#include "platform/ini/integer_text.h"

namespace corvalen::settings {

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The fraction is taken from floor, so
// -2.5 (floor -3, fraction 0.5, odd) gives -2.
int round_half_even(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  double result = fraction > 0.5 ? below + 1 : below;
  if (fraction == 0.5) result = std::fmod(below, 2.0) == 0.0 ? below : below + 1;
  return static_cast<int>(result);
}

// The product is made in long long so that it cannot overflow int. For example, quality 6550 on a
// 100-step slider gives 65.5, which rounds to 66.
int quality_to_position(int compression_quality, int position_max) {
  const long long product = static_cast<long long>(compression_quality) * position_max;
  return round_half_even(static_cast<double>(product) / 10000.0);
}

// Position 66 of 100 gives 660000 / 100 = 6600. Mapping that back gives 66 again.
int position_to_quality(int position, int position_max) {
  const long long product = static_cast<long long>(position) * 10000;
  return round_half_even(static_cast<double>(product) / position_max);
}

int integer_value(const std::string& text) {
  const auto value = ini::parse_integer(text);
  if (!value) throw std::runtime_error("'" + text + "' is not a valid integer value");
  return *value;
}

// Writes the rate in a form parse_frame_rate reads back. A den of 1 gives "25", a rate for which
// whole_period_ms has a value gives "40 ms", and anything else gives "num/den".
std::string frame_rate_text(capture::FrameRate rate) {
  if (rate.den == 1) return std::to_string(rate.num);
  if (const auto period_ms = rate.whole_period_ms()) return std::to_string(*period_ms) + " ms";
  return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

namespace {

const char* const kRateHelp =
    "enter 1 to 1000 frames per second, such as 25 or 30, or 1 to 1000 milliseconds per frame, such as 40 ms";

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// An integer, or nothing when the text is none.
std::optional<long long> whole_number(const std::string& text) {
  // At most 12 characters keeps std::stoll far from overflow. A lone "-" is refused.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return std::stoll(text);
}

}  // namespace

capture::FrameRate parse_frame_rate(const std::string& text) {
  const std::string value = trimmed(text);
  const auto refuse = [&](const std::string& why) {
    throw std::runtime_error("'" + text + "' " + why + ": " + kRateHelp);
  };
  capture::FrameRate rate;
  // The size test means "ms" alone is not read as a period. The part before the suffix is trimmed
  // again, so "40 ms" parses.
  if (value.size() > 2 && value.ends_with("ms")) {
    const auto period_ms = whole_number(trimmed(value.substr(0, value.size() - 2)));
    if (!period_ms) refuse("is not a period in milliseconds");
    if (*period_ms <= 0) refuse("is no period a recording can have");
    if (*period_ms > 1000) refuse("is more than 1000 ms per frame");
    rate = capture::FrameRate::from_period_ms(static_cast<std::int32_t>(*period_ms));
  } else if (const auto slash = value.find('/'); slash != std::string::npos) {
    const auto frames = whole_number(trimmed(value.substr(0, slash)));
    const auto seconds = whole_number(trimmed(value.substr(slash + 1)));
    // Both parts are capped at 1,000,000 so the int32 casts stay in range. Whether the rate itself
    // is usable is left to recordable().
    if (!frames || !seconds || *frames <= 0 || *seconds <= 0 || *frames > 1'000'000 || *seconds > 1'000'000) {
      refuse("is not a frame rate");
    }
    rate = capture::FrameRate::per_second(static_cast<std::int32_t>(*frames), static_cast<std::int32_t>(*seconds));
  } else {
    const auto frames = whole_number(value);
    // Plain text that is not a whole number gets the integer message rather than the rate help.
    if (!frames) throw std::runtime_error("'" + text + "' is not a valid integer value");
    if (*frames <= 0) refuse("is no frame rate a recording can have");
    if (*frames > capture::FrameRate::kMostPerSecond) refuse("is more than 1000 frames per second");
    rate = capture::FrameRate::per_second(static_cast<std::int32_t>(*frames));
  }
  if (!rate.recordable()) refuse("is outside the rates a recording can have");
  return rate;
}

std::optional<capture::FrameRate> stored_frame_rate(const std::string& text) {
  if (trimmed(text).empty()) return std::nullopt;
  try {
    return parse_frame_rate(text);
  } catch (const std::runtime_error&) {
    return std::nullopt;  // a file edited by hand: the recorder keeps its rate
  }
}

void set_recording_rate(CamOptions& cam, capture::FrameRate rate) {
  cam.SetRecordRate(rate);
  cam.SetmsPFRecord(rate.rounded_period_ms());
  // Integer division, so num 30000 with den 1001 gives a playback of 29.
  cam.SetFPSPlayback(rate.num / rate.den);
}

capture::FrameRate apply_configuration(CamOptions& cam, const ConfigurationInput& input) {
  const capture::FrameRate rate = parse_frame_rate(input.frame_rate_text);
  if (input.compressor_list_index >= 1) {
    cam.SetSelectedCompressor(input.compressor_list_index - 1);
    cam.SetcompressionQuality(position_to_quality(input.quality_position, input.quality_max));
  }
  // Key frames are parsed after the compressor settings are written. If that parse throws, those
  // settings stay changed and the rate does not.
  cam.SetKeyFramesEvery(integer_value(input.key_frames_text));
  set_recording_rate(cam, rate);
  return rate;
}

}  // namespace corvalen::settings
