#include "settings/configuration.h"

#include <cmath>
#include <stdexcept>

#include "platform/ini/integer_text.h"

namespace corvalen::settings {

int round_half_even(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  double result = fraction > 0.5 ? below + 1 : below;
  if (fraction == 0.5) result = std::fmod(below, 2.0) == 0.0 ? below : below + 1;
  return static_cast<int>(result);
}

int quality_to_position(int compression_quality, int position_max) {
  const long long product = static_cast<long long>(compression_quality) * position_max;
  return round_half_even(static_cast<double>(product) / 10000.0);
}

int position_to_quality(int position, int position_max) {
  const long long product = static_cast<long long>(position) * 10000;
  return round_half_even(static_cast<double>(product) / position_max);
}

int integer_value(const std::string& text) {
  const auto value = ini::parse_integer(text);
  if (!value) throw std::runtime_error("'" + text + "' is not a valid integer value");
  return *value;
}

namespace {

void refuse_negative_period(const std::string& text) {
  const auto period = ini::parse_integer(text);
  if (period && *period < 0) {
    throw std::runtime_error("'" + text + "' is not a valid number of milliseconds per frame: enter 1 or more");
  }
}

}  // namespace

void apply_configuration(CamOptions& cam, const ConfigurationInput& input) {
  refuse_negative_period(input.frame_period_text);
  if (input.compressor_list_index >= 1) {
    cam.SetSelectedCompressor(input.compressor_list_index - 1);
    cam.SetcompressionQuality(position_to_quality(input.quality_position, input.quality_max));
  }
  cam.SetKeyFramesEvery(integer_value(input.key_frames_text));
  const int period_ms = integer_value(input.frame_period_text);
  if (period_ms == 0) throw std::runtime_error("Division by zero");
  cam.SetmsPFRecord(period_ms);
  cam.SetFPSPlayback(1000 / period_ms);
}

}  // namespace corvalen::settings
