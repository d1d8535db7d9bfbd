/*
 * Keeps, for each four-character compressor code, how many video bytes a recording wrote per pixel
 * per frame slot, and turns that figure back into a byte rate and a recording time for free disk
 * space. load reads the note line by line and drops any line whose code or value fails the checks
 * note also applies. save writes a part file and renames it over the note. note records a finished
 * recording, and bytes_per_s and room_ms answer for one about to start. All of them share the one
 * map, where a later figure for a code replaces the earlier one.
 */
#include "platform/files/writing_rate.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace corvalen {

namespace {

constexpr const char* kNoteName = "writing-rates";
// The part file sits in the same directory as the note, so the rename in save stays within one
// directory.
constexpr const char* kPartName = ".writing-rates.part";
// Recordings shorter than three seconds are not noted.
constexpr std::uint32_t kShortestNoted_ms = 3'000;
// Uncompressed 32-bit frames write 4 bytes a pixel; more is no rate a
// compressor has, but a damaged note.
constexpr double kMostBytesPerPixel = 8.0;

// Rejects NaN, infinities, zero, negatives and anything above 8, so a damaged note line never
// becomes a rate.
bool plausible(double bytes_per_pixel_slot) {
  return std::isfinite(bytes_per_pixel_slot) && bytes_per_pixel_slot > 0 && bytes_per_pixel_slot <= kMostBytesPerPixel;
}

bool valid_code(const std::string& code) {
  // Exactly four printable ASCII characters with no space, so a code reads back as the single
  // whitespace-free field that load expects.
  return code.size() == 4 && std::all_of(code.begin(), code.end(), [](char c) { return c > ' ' && c < 127; });
}

}  // namespace

// A missing or unreadable note makes getline fail at once, leaving no rates. Fields after the
// value are ignored, and when a code appears twice the later line wins.
WritingRates WritingRates::load(const std::filesystem::path& dir) {
  WritingRates rates;
  std::ifstream in(dir / kNoteName);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code;
    double value = 0;
    if (fields >> code >> value && valid_code(code) && plausible(value)) {
      rates.video_bytes_per_pixel_slot_[code] = value;
    }
  }
  return rates;
}

void WritingRates::save(const std::filesystem::path& dir) const {
  const std::filesystem::path part = dir / kPartName;
  {
    std::ofstream out(part, std::ios::trunc);
    // With 17 significant digits a double is written precisely enough to read back as the same
    // value.
    out.precision(17);
    for (const auto& [code, value] : video_bytes_per_pixel_slot_) out << code << ' ' << value << '\n';
    // Closing before the check also catches errors that only the final flush reports.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
      throw std::runtime_error("cannot write " + part.string());
    }
  }
  std::error_code error;
  // The rename replaces the note in one step, so a reader sees either the old note or the new one
  // whole.
  std::filesystem::rename(part, dir / kNoteName, error);
  if (error) {
    std::filesystem::remove(part, error);
    throw std::runtime_error("cannot write " + (dir / kNoteName).string());
  }
}

void WritingRates::note(const RecordingShape& shape, std::uint64_t video_bytes, std::uint32_t recorded_ms) {
  if (recorded_ms < kShortestNoted_ms || shape.pixels == 0 || shape.frames_per_s <= 0 ||
      !valid_code(shape.compressor)) {
    return;
  }
  // For example, 30 frames a second over 10,000 ms gives 300 slots. For 1920×1080 (2,073,600
  // pixels) and 62,208,000 video bytes, the value is 0.1.
  const double slots = shape.frames_per_s * recorded_ms / 1000.0;
  const double value = static_cast<double>(video_bytes) / (static_cast<double>(shape.pixels) * slots);
  // An implausible result leaves the code's earlier figure in place.
  if (plausible(value)) video_bytes_per_pixel_slot_[shape.compressor] = value;
}

std::optional<double> WritingRates::bytes_per_s(const RecordingShape& shape) const {
  const auto known = video_bytes_per_pixel_slot_.find(shape.compressor);
  if (known == video_bytes_per_pixel_slot_.end() || shape.pixels == 0 || shape.frames_per_s <= 0) return std::nullopt;
  // Continuing the example: 0.1 × 2,073,600 × 30 = 6,220,800 bytes/s, plus 192,000 for sound,
  // gives 6,412,800.
  return known->second * static_cast<double>(shape.pixels) * shape.frames_per_s + shape.sound_bytes_per_s;
}

std::optional<std::uint32_t> WritingRates::room_ms(const RecordingShape& shape, std::uint64_t available_bytes) const {
  const auto rate = bytes_per_s(shape);
  if (!rate || *rate <= 0) return std::nullopt;
  const double room_ms = static_cast<double>(available_bytes) / *rate * 1000.0;
  // 4e9 ms (about 46 days) stays below the uint32 maximum, so the cast cannot overflow.
  return static_cast<std::uint32_t>(std::min(room_ms, 4.0e9));
}

}  // namespace corvalen
