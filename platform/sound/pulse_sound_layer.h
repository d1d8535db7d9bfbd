#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/sound_layer.h"

namespace corvalen::sound {

class PulseConnection;
class PulseRecordStream;
struct SourceInfo;

// The sound layer over a PulseAudio server. The recording inputs are the
// server's sources, in the server's order as they were when the recording
// device was opened, each named by its description. Switching one on makes
// it the source of the next capture; with none on, a capture records the
// server's default source. Nothing is ever played.
class PulseSoundLayer final : public SoundLayer {
public:
  PulseSoundLayer();
  ~PulseSoundLayer() override;
  PulseSoundLayer(const PulseSoundLayer&) = delete;
  PulseSoundLayer& operator=(const PulseSoundLayer&) = delete;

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

  // The server's words for the last failure to reach it or to capture.
  const std::string& last_error() const { return last_error_; }

private:
  std::shared_ptr<PulseConnection> connect();
  PulseRecordStream* find(RecordChannel channel);

  // The recording and the output side share one connection; it goes when
  // both are released.
  std::shared_ptr<PulseConnection> record_connection_;
  std::shared_ptr<PulseConnection> output_connection_;
  std::vector<SourceInfo> inputs_;
  std::optional<std::string> selected_source_;  //< server name of the input switched on
  std::map<RecordChannel, std::unique_ptr<PulseRecordStream>> channels_;
  RecordChannel next_channel_ = 1;
  std::string last_error_;
};

}  // namespace corvalen::sound
