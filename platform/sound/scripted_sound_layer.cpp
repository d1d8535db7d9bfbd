/*
 * Stands in for the sound layer in tests: each call appends a line to a log, answers come from the
 * Script, and the device and channel state it keeps can be read back through the accessors. A test
 * calls deliver or deliver_block to hand blocks to the proc that record_start stored, on the
 * test's own thread. One mutex guards the log and the state; log takes it itself, so each method
 * logs before taking the lock, since a std::mutex cannot be locked twice by one thread.
 */
#include "platform/sound/scripted_sound_layer.h"

namespace corvalen::sound {

namespace {

// There is only one channel: every successful record_start returns this number and replaces the
// proc of the one before.
constexpr RecordChannel kScriptedChannel = 7;

std::string flag_word(std::uint32_t flags) {
  if (flags == kInputOn) return "on";
  if (flags == kInputOff) return "off";
  // Flags other than on and off appear in the log as their decimal value.
  return std::to_string(flags);
}

}  // namespace

ScriptedSoundLayer::ScriptedSoundLayer() : ScriptedSoundLayer(Script{}) {}

ScriptedSoundLayer::ScriptedSoundLayer(Script script) : script_(std::move(script)) {}

void ScriptedSoundLayer::log(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::uint32_t ScriptedSoundLayer::get_version() {
  log("get_version");
  return script_.version;
}

bool ScriptedSoundLayer::record_init(int device) {
  log("record_init " + std::to_string(device));
  std::lock_guard lock(mutex_);
  record_open_ = script_.record_init_ok;
  return script_.record_init_ok;
}

bool ScriptedSoundLayer::init(int device, std::uint32_t rate_hz, std::uint32_t flags, std::uintptr_t window,
                              const void* class_id) {
  log("init " + std::to_string(device) + " " + std::to_string(rate_hz) + " " + std::to_string(flags) + " " +
      std::to_string(window) + (class_id ? " class" : " null"));
  std::lock_guard lock(mutex_);
  output_open_ = script_.init_ok;
  return script_.init_ok;
}

bool ScriptedSoundLayer::record_set_input(int index, std::uint32_t flags) {
  log("record_set_input " + std::to_string(index) + " " + flag_word(flags));
  if (index < 0 || static_cast<std::size_t>(index) >= script_.input_names.size()) return false;
  std::lock_guard lock(mutex_);
  // Switching off is only logged; any other flag is accepted for a valid index without changing
  // state.
  if (flags == kInputOn) switched_on_.push_back(index);
  return true;
}

std::optional<std::string> ScriptedSoundLayer::record_get_input_name(int index) {
  log("record_get_input_name " + std::to_string(index));
  if (index < 0 || static_cast<std::size_t>(index) >= script_.input_names.size()) return std::nullopt;
  return script_.input_names[static_cast<std::size_t>(index)];
}

RecordChannel ScriptedSoundLayer::record_start(std::uint32_t rate_hz, std::uint32_t flags, RecordProc proc,
                                               std::uintptr_t user) {
  log("record_start " + std::to_string(rate_hz) + " " + std::to_string(flags) + " " + std::to_string(user));
  if (!script_.record_start_ok || !proc) return 0;
  std::lock_guard lock(mutex_);
  channel_ = kScriptedChannel;
  proc_ = proc;
  user_ = user;
  // A new capture starts unpaused and clears a previous proc's stop, so deliveries reach the new
  // proc.
  paused_ = false;
  proc_said_stop_ = false;
  return channel_;
}

bool ScriptedSoundLayer::on_channel(const char* call, RecordChannel channel, const std::function<void()>& change) {
  log(call + (" " + std::to_string(channel)));
  std::lock_guard lock(mutex_);
  // Channel 0 never matches, even after a stop has set channel_ to 0, so calls naming no channel
  // return false.
  if (channel == 0 || channel != channel_) return false;
  change();
  return true;
}

bool ScriptedSoundLayer::channel_pause(RecordChannel channel) {
  return on_channel("channel_pause", channel, [this] { paused_ = true; });
}

bool ScriptedSoundLayer::channel_resume(RecordChannel channel) {
  return on_channel("channel_resume", channel, [this] { paused_ = false; });
}

bool ScriptedSoundLayer::channel_stop(RecordChannel channel) {
  return on_channel("channel_stop", channel, [this] {
    channel_ = 0;
    proc_ = nullptr;
  });
}

bool ScriptedSoundLayer::record_free() {
  log("record_free");
  std::lock_guard lock(mutex_);
  record_open_ = false;
  channel_ = 0;
  proc_ = nullptr;
  return true;
}

bool ScriptedSoundLayer::free() {
  log("free");
  std::lock_guard lock(mutex_);
  output_open_ = false;
  return true;
}

bool ScriptedSoundLayer::stop() {
  log("stop");
  return true;
}

bool ScriptedSoundLayer::deliver(const std::string& bytes) {
  CaptureBlock block;
  block.bytes = bytes.data();
  block.length_bytes = static_cast<std::uint32_t>(bytes.size());
  return deliver_block(block);
}

bool ScriptedSoundLayer::deliver_block(const CaptureBlock& block) {
  // The lock stays held through the proc, so a stop cannot overtake a
  // delivery, as with a real server.
  std::lock_guard lock(mutex_);
  if (!proc_ || paused_ || proc_said_stop_) return false;
  // The proc runs under the lock, so it must not call back into this layer. Its false makes later
  // deliveries fail, though this one still returns true because the block was handed.
  proc_said_stop_ = !proc_(channel_, block, user_);
  return true;
}

std::vector<std::string> ScriptedSoundLayer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> ScriptedSoundLayer::calls_starting(const std::string& prefix) const {
  std::vector<std::string> matching;
  for (const auto& call : calls()) {
    // rfind at position 0 is a prefix test; an empty prefix matches every call.
    if (call.rfind(prefix, 0) == 0) matching.push_back(call);
  }
  return matching;
}

std::vector<int> ScriptedSoundLayer::inputs_switched_on() const {
  std::lock_guard lock(mutex_);
  return switched_on_;
}

bool ScriptedSoundLayer::recording_device_open() const {
  std::lock_guard lock(mutex_);
  return record_open_;
}

bool ScriptedSoundLayer::output_device_open() const {
  std::lock_guard lock(mutex_);
  return output_open_;
}

}  // namespace corvalen::sound
