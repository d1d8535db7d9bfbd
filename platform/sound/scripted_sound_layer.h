#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/sound_layer.h"

namespace corvalen::sound {

// A sound layer for tests: answers from a script, writes every call into a
// log ("record_set_input 1 on", "channel_pause 1", ...), and delivers the
// blocks a test hands it to the running channel's proc, as a server would,
// but on the test's own thread.
class ScriptedSoundLayer final : public SoundLayer {
public:
  struct Script {
    std::uint32_t version = kLibraryVersion;
    bool record_init_ok = true;
    bool init_ok = true;
    bool record_start_ok = true;
    std::vector<std::string> input_names = {};
  };

  ScriptedSoundLayer();
  explicit ScriptedSoundLayer(Script script);

  std::uint32_t get_version() override;
  bool record_init(int device) override;
  bool init(int device, std::uint32_t rate_hz, std::uint32_t flags, std::uintptr_t window,
            const void* class_id) override;
  bool record_set_input(int index, std::uint32_t flags) override;
  std::optional<std::string> record_get_input_name(int index) override;
  RecordChannel record_start(std::uint32_t rate_hz, std::uint32_t flags, RecordProc proc, std::uintptr_t user) override;
  bool channel_pause(RecordChannel channel) override;
  bool channel_resume(RecordChannel channel) override;
  bool channel_stop(RecordChannel channel) override;
  bool record_free() override;
  bool free() override;
  bool stop() override;

  // Hands `bytes` to the running channel's proc, unless the channel is
  // paused, stopped, or its proc has said stop. True when it was handed.
  bool deliver(const std::string& bytes);
  // The same for any block: sound with its capture instant, a hole, a loss.
  bool deliver_block(const CaptureBlock& block);

  std::vector<std::string> calls() const;
  // Calls whose log line starts with `prefix`.
  std::vector<std::string> calls_starting(const std::string& prefix) const;
  // The indexes switched on (kInputOn) in order.
  std::vector<int> inputs_switched_on() const;
  bool recording_device_open() const;
  bool output_device_open() const;

private:
  void log(std::string call);
  // Logs the call; changes the state (under the lock) if it names the
  // running channel.
  bool on_channel(const char* call, RecordChannel channel, const std::function<void()>& change);

  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<int> switched_on_;
  bool record_open_ = false;
  bool output_open_ = false;
  RecordChannel channel_ = 0;
  RecordProc proc_ = nullptr;
  std::uintptr_t user_ = 0;
  bool paused_ = false;
  bool proc_said_stop_ = false;
};

}  // namespace corvalen::sound
