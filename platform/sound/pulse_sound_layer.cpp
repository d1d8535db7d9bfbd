/*
 * Implements the sound layer over a PulseAudio server with a recording and an output connection
 * held as shared pointers, which connect() makes one server connection when either is already up.
 * record_init fills the input list from the server's sources plus two default names,
 * record_set_input picks the name the next capture records, and record_start builds a
 * PulseRecordStream per channel, kept in channels_ until channel_stop or record_free.
 */
#include "platform/sound/pulse_sound_layer.h"

#include "platform/sound/pulse_connection.h"
#include "platform/sound/pulse_record_stream.h"

namespace corvalen::sound {

namespace {

constexpr const char* kClientName = "Corvalen";

// Both 0 and -1 count as the default recording device; any other number makes record_init fail.
bool is_default_record_device(int device) {
  return device == 0 || device == -1;
}

}  // namespace

PulseSoundLayer::PulseSoundLayer() = default;

PulseSoundLayer::~PulseSoundLayer() {
  record_free();
  free();
}

std::uint32_t PulseSoundLayer::get_version() {
  return kLibraryVersion;
}

// Reuses a live connection from either side, so recording and output share one client; a dropped
// connection is not reused, and opening a new one writes any failure text into last_error_.
std::shared_ptr<PulseConnection> PulseSoundLayer::connect() {
  for (const auto& existing : {record_connection_, output_connection_}) {
    if (existing && existing->connected()) return existing;
  }
  return PulseConnection::open(kClientName, &last_error_);
}

bool PulseSoundLayer::record_init(int device) {
  if (!is_default_record_device(device)) return false;
  // An open connection keeps its input list as it was, so sources added since are not seen until
  // record_free.
  if (record_connection_ && record_connection_->connected()) return true;
  record_free();
  record_connection_ = connect();
  if (!record_connection_) return false;
  inputs_ = record_connection_->sources();
  // The server resolves these names to the current defaults when a capture
  // starts.
  inputs_.push_back({"@DEFAULT_MONITOR@", kDesktopSoundInput});
  inputs_.push_back({"@DEFAULT_SOURCE@", kDefaultMicrophoneInput});
  return true;
}

bool PulseSoundLayer::init(int, std::uint32_t, std::uint32_t, std::uintptr_t, const void*) {
  // Nothing is played, so the output side only has to reach the server.
  if (output_connection_ && output_connection_->connected()) return true;
  output_connection_ = connect();
  return output_connection_ != nullptr;
}

// Only one input is on at a time: switching one on replaces the selection, and switching off an
// input that is not the selected one leaves it alone, so on 2 then off 1 keeps 2.
bool PulseSoundLayer::record_set_input(int index, std::uint32_t flags) {
  if (index < 0 || static_cast<std::size_t>(index) >= inputs_.size()) return false;
  const std::string& source = inputs_[static_cast<std::size_t>(index)].name;
  if (flags == kInputOn) {
    selected_source_ = source;
    return true;
  }
  if (flags == kInputOff) {
    if (selected_source_ == source) selected_source_.reset();
    return true;
  }
  return false;
}

std::optional<std::string> PulseSoundLayer::record_get_input_name(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= inputs_.size()) return std::nullopt;
  return inputs_[static_cast<std::size_t>(index)].description;
}

RecordChannel PulseSoundLayer::record_start(std::uint32_t rate_hz, std::uint32_t flags, RecordProc proc,
                                            std::uintptr_t user) {
  if (!record_connection_ || !proc || flags != kRecordDefaultFormat) return 0;
  // The number is taken before the stream starts, so a failed start uses it up and the next
  // success gets the one after.
  const RecordChannel channel = next_channel_++;
  auto stream =
      std::make_unique<PulseRecordStream>(*record_connection_, PulseRecordStream::Target{channel, proc, user});
  // With no input switched on the name is empty, which start() takes as the server's default
  // source.
  if (!stream->start(rate_hz, selected_source_.value_or(""))) {
    last_error_ = record_connection_->last_error();
    return 0;
  }
  channels_.emplace(channel, std::move(stream));
  return channel;
}

PulseRecordStream* PulseSoundLayer::find(RecordChannel channel) {
  const auto found = channels_.find(channel);
  return found == channels_.end() ? nullptr : found->second.get();
}

bool PulseSoundLayer::channel_pause(RecordChannel channel) {
  PulseRecordStream* stream = find(channel);
  return stream && stream->set_corked(true);
}

bool PulseSoundLayer::channel_resume(RecordChannel channel) {
  PulseRecordStream* stream = find(channel);
  return stream && stream->set_corked(false);
}

bool PulseSoundLayer::channel_stop(RecordChannel channel) {
  const auto found = channels_.find(channel);
  if (found == channels_.end()) return false;
  found->second->stop();
  channels_.erase(found);
  return true;
}

bool PulseSoundLayer::record_free() {
  // Streams first: they live on the connection.
  channels_.clear();
  inputs_.clear();
  selected_source_.reset();
  const bool was_open = record_connection_ != nullptr;
  record_connection_.reset();
  return was_open;
}

bool PulseSoundLayer::free() {
  const bool was_open = output_connection_ != nullptr;
  output_connection_.reset();
  return was_open;
}

bool PulseSoundLayer::stop() {
  return true;
}

}  // namespace corvalen::sound
