#pragma once

// What the sound recorder needs of a sound library: open the recording and
// output devices, switch recording inputs on and off, and capture 16-bit
// stereo PCM to a callback that runs on the library's own thread. The real
// implementation is PulseSoundLayer (pulse_sound_layer.h); tests use
// ScriptedSoundLayer (scripted_sound_layer.h) for cases a server cannot
// produce.

#include <cstdint>
#include <optional>
#include <string>

namespace corvalen::sound {

// A recording channel; 0 stands for none (a capture that did not start).
using RecordChannel = std::uint32_t;

// What a capture hands its owner: sound, a hole, or the end of its source.
struct CaptureBlock {
  enum class Kind {
    Sound,       //< `length_bytes` captured bytes at `bytes`
    Hole,        //< `length_bytes` of sound the server lost; stands for silence
    SourceLost,  //< the source went away (a device unplugged); nothing follows
    ServerLost,  //< the sound server went away; nothing follows
  };
  Kind kind = Kind::Sound;
  const void* bytes = nullptr;
  std::uint32_t length_bytes = 0;
  // When the block's first frame was captured (played, for a monitor of an
  // output), in microseconds of the monotonic clock (CLOCK_MONOTONIC, the
  // recording's clock); none when the server could not tell yet.
  std::optional<std::int64_t> captured_at_us;
};

// Hands one block to its owner. Runs on the library's own thread. Returning
// false ends the delivery to this channel.
using RecordProc = bool (*)(RecordChannel channel, const CaptureBlock& block, std::uintptr_t user);

// The version that reads 2: major 2 in the low 16 bits, minor 0 in the high.
inline constexpr std::uint32_t kLibraryVersion = 2;

// Flags of record_set_input.
inline constexpr std::uint32_t kInputOff = 0x10000;
inline constexpr std::uint32_t kInputOn = 0x20000;

// Inputs every sound layer offers after the device's own, by these names:
// what the desktop plays (a loopback of the default output; the name the
// recorder has always asked for) and the default microphone.
inline constexpr const char* kDesktopSoundInput = "Mono Mix";
inline constexpr const char* kDefaultMicrophoneInput = "Default Microphone";

// Flags of record_start: 0 asks for 16-bit little-endian stereo PCM.
inline constexpr std::uint32_t kRecordDefaultFormat = 0;

// Every call comes from one thread (the GUI thread); only the RecordProc
// runs on the library's thread.
class SoundLayer {
public:
  virtual ~SoundLayer() = default;

  // Major version in the low 16 bits, minor in the high 16 bits.
  virtual std::uint32_t get_version() = 0;

  // Opens recording device `device` (0: the default). True on success.
  virtual bool record_init(int device) = 0;

  // Opens output device `device` at `rate_hz`; `window` and `class_id` are
  // handed on as given. True on success.
  virtual bool init(int device, std::uint32_t rate_hz, std::uint32_t flags, std::uintptr_t window,
                    const void* class_id) = 0;

  // Switches recording input `index` off (kInputOff) or on (kInputOn).
  // False for an index past the last input.
  virtual bool record_set_input(int index, std::uint32_t flags) = 0;

  // The input's name; nothing for an index past the last input.
  virtual std::optional<std::string> record_get_input_name(int index) = 0;

  // Starts capturing at `rate_hz` and hands every block to `proc` with
  // `user`. The channel on success, 0 on failure.
  virtual RecordChannel record_start(std::uint32_t rate_hz, std::uint32_t flags, RecordProc proc,
                                     std::uintptr_t user) = 0;

  // While a channel is paused nothing is delivered to its proc.
  virtual bool channel_pause(RecordChannel channel) = 0;
  virtual bool channel_resume(RecordChannel channel) = 0;

  // Returns only when the channel's proc is not running and will not run again.
  virtual bool channel_stop(RecordChannel channel) = 0;

  // Releases the recording device (and stops its channels).
  virtual bool record_free() = 0;
  // Releases the output device.
  virtual bool free() = 0;
  // Stops the output.
  virtual bool stop() = 0;
};

}  // namespace corvalen::sound
