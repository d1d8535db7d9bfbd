#pragma once

// Small AVI and WAV inputs made on the spot, and a reader that reports what a
// file holds by decoding it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvalen::testing {

struct Colour {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Colour&) const = default;
};

// The solid colour the sample video shows at a position.
Colour colour_at(std::int64_t position);

// A video-only AVI of raw BGR24 frames at the given positions (gaps allowed);
// rate in frames per second. Throws std::runtime_error on failure.
void write_sample_video(const std::filesystem::path& path, const std::vector<std::int64_t>& positions, int rate = 10,
                        int width = 64, int height = 48);

// A PCM WAV written byte by byte: 16 bits, the given channels and rate.
void write_sample_wav(const std::filesystem::path& path, int sample_rate, int channels, std::int64_t frames);

// What a WAV header says; the data holds `frames` blocks of its size.
struct WavShape {
  int format_tag = 1;  // 1 is PCM
  int channels = 2;
  int sample_rate = 44100;
  int bits = 16;
};
void write_wav(const std::filesystem::path& path, const WavShape& shape, std::int64_t frames);

// 16-bit stereo: silence until `tone_start_frame`, then a sine of the given
// frequency at half of full scale.
void write_tone_wav(const std::filesystem::path& path, int sample_rate, std::int64_t frames,
                    std::int64_t tone_start_frame, double frequency_hz);

// The first sound stream of a file, decoded, as its player would give it.
struct DecodedSound {
  std::string codec;
  int sample_rate = 0;
  int channels = 0;
  double start_s = 0;              // play time of the first sample
  std::vector<std::int16_t> left;  // the left (or only) channel
};
// Throws std::runtime_error on failure.
DecodedSound decode_sound(const std::filesystem::path& path);

// The first video stream of a file, every frame decoded.
struct DecodedVideo {
  std::string codec;
  std::string pixel_format;  // of the decoded frames
  int width = 0, height = 0;
  int frames = 0;                           // decoded without error
  std::vector<std::uint64_t> frame_hashes;  // of each decoded picture's pixels
  double start_s = 0;                       // play time of the first frame
  double end_s = 0;                         // when the last packet ends
  std::vector<double> light_s;              // play times of the mostly light pictures (flashes)
};
// Throws std::runtime_error on failure.
DecodedVideo decode_video(const std::filesystem::path& path);

// A flash-and-beep recording made on the spot. The video: `frames` slots of
// Microsoft Video 1 at `rate`, black but for a white flash two slots long
// at each of `flashes`, a key frame every `key_interval` slots, and no
// picture in a slot whose picture did not change, as the recorder writes
// them. Throws std::runtime_error.
void write_flash_video(const std::filesystem::path& path, int rate, std::int64_t frames,
                       const std::vector<std::int64_t>& flashes, int key_interval);
// `frames` pictures of MPEG-4 part 2 in 4:2:0, as a recording with H.264
// decodes: black on the left half, white on the right. Throws
// std::runtime_error.
void write_halves_video(const std::filesystem::path& path, int width, int height, int frames, int rate);
// The sound to go with it: 16-bit stereo silence with a 1 kHz beep, at half
// of full scale and 50 ms long, beginning at each of `beeps_s`.
void write_beep_wav(const std::filesystem::path& path, int sample_rate, double length_s,
                    const std::vector<double>& beeps_s);
// When each beep of decoded sound begins, in play time.
std::vector<double> beep_onsets_s(const DecodedSound& sound);

// The stored packets of the first video stream, as they are in the file.
struct Packet {
  std::int64_t position = 0;  // in the stream's time base
  bool key = false;
  std::vector<std::uint8_t> bytes;
};
std::vector<Packet> video_packets(const std::filesystem::path& path);

// libavformat's name for the kind of file. Throws std::runtime_error.
std::string inspect_format(const std::filesystem::path& path);

// A well-formed AVI file whose header lists no stream at all.
void write_streamless_avi(const std::filesystem::path& path);

// A file holding the text as it is.
void write_text_file(const std::filesystem::path& path, const std::string& text);

// A copy of the first bytes of a file, as a write cut short would leave it.
void copy_head(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t bytes);

// The positions 0..last without the skipped ones.
std::vector<std::int64_t> positions_without(std::int64_t last, const std::vector<std::int64_t>& skipped);

struct StreamReport {
  std::string kind;   // "video", "audio" or "other"
  std::string codec;  // libavcodec's short name
  std::uint32_t codec_tag = 0;
  int width = 0, height = 0;
  int sample_rate = 0, channels = 0, bits_per_sample = 0;
  double end_s = 0;                     // when the last packet ends
  std::vector<std::int64_t> positions;  // video: positions of frames that have data
  std::vector<Colour> colours;          // video: decoded centre colour of each of those
  std::int64_t audio_bytes = 0;         // audio: all sample bytes
};

struct FileReport {
  std::string format;  // libavformat's short name
  std::vector<StreamReport> streams;
  // Largest difference in play time between neighbouring packets of
  // different streams, in file order: small when the streams are interleaved.
  double interleave_skew_s = 0;
};

// Reads and decodes every packet. Throws std::runtime_error on failure.
FileReport inspect_media(const std::filesystem::path& path);

// One Microsoft Video 1 frame of width x height made of eight-colour blocks,
// the largest kind, so that a few seconds of writing pass gigabytes. A frame
// that is not a key frame skips its first block; `seed` shifts the colours.
std::vector<std::uint8_t> large_msvideo1_frame(int width, int height, bool key, int seed = 0);

}  // namespace corvalen::testing
