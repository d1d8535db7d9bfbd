#include "audio/level_monitor.h"

namespace corvalen::audio {

namespace {

constexpr int kDefaultRecordDevice = 0;

bool feed_tap(sound::RecordChannel, const sound::CaptureBlock& block, std::uintptr_t user) {
  if (block.kind == sound::CaptureBlock::Kind::Sound && block.bytes) {
    reinterpret_cast<LevelTap*>(user)->add(static_cast<const std::int16_t*>(block.bytes),
                                           block.length_bytes / sizeof(std::int16_t));
  }
  // A lost source or server ends the delivery by itself; the meter then
  // shows silence until it is opened again.
  return true;
}

}  // namespace

LevelMonitor::LevelMonitor(sound::SoundLayer& sound, const std::vector<std::string>& inputs, std::uint32_t rate_hz)
    : sound_(sound) {
  device_open_ = sound_.record_init(kDefaultRecordDevice);
  if (!device_open_) return;
  for (const std::string& input : inputs) {
    switch_to(input);
    const sound::RecordChannel channel =
        sound_.record_start(rate_hz, sound::kRecordDefaultFormat, feed_tap, reinterpret_cast<std::uintptr_t>(&tap_));
    if (channel != 0) channels_.push_back(channel);
  }
}

LevelMonitor::~LevelMonitor() {
  // Each stop returns only once its callback cannot run again, so the tap
  // outlives every use of it.
  for (sound::RecordChannel channel : channels_) sound_.channel_stop(channel);
  if (device_open_) sound_.record_free();
}

// As the recorder chooses: the last input of that name, the others off.
void LevelMonitor::switch_to(const std::string& input) {
  std::optional<int> found;
  for (int index = 0;; ++index) {
    const auto name = sound_.record_get_input_name(index);
    if (!name) break;
    if (*name == input) found = index;
  }
  for (int index = 0; sound_.record_set_input(index, sound::kInputOff); ++index) {
  }
  if (found) sound_.record_set_input(*found, sound::kInputOn);
}

}  // namespace corvalen::audio
