/*
 * Builds the canonical 44-byte RIFF/WAVE header of 16-bit stereo PCM. bytes() sets down the fields
 * in file order through HeaderWriter, which moves a cursor forward and writes each number
 * little-endian. make_wave_header sets only the rate. The two size fields start at 36 and 0, which
 * describe an empty data chunk, and are later overwritten at kRiffSizeOffset and kDataSizeOffset
 * with le32.
 */
#include "audio/wave_header.h"

#include <cstring>

namespace corvalen::audio {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
// Format, channels, rate, byte rate, block align and bits: 2+2+4+4+2+2 = 16 bytes.
constexpr std::uint32_t kFormatChunkBytes = 16;

class HeaderWriter {
public:
  explicit HeaderWriter(std::array<std::uint8_t, kWaveHeaderBytes>& out) : out_(out) {}

  // The literal holds four letters and its terminating NUL; only the four letters are copied.
  void tag(const char (&text)[5]) {
    std::memcpy(out_.data() + at_, text, 4);
    at_ += 4;
  }
  void u16(std::uint16_t value) {
    out_[at_++] = static_cast<std::uint8_t>(value & 0xFF);
    out_[at_++] = static_cast<std::uint8_t>(value >> 8);
  }
  void u32(std::uint32_t value) {
    const auto field = le32(value);
    std::memcpy(out_.data() + at_, field.data(), field.size());
    at_ += 4;
  }

private:
  std::array<std::uint8_t, kWaveHeaderBytes>& out_;
  // After bytes() the cursor ends at exactly 44: 12 for RIFF, 24 for fmt and 8 for the data
  // chunk's tag and size.
  std::size_t at_ = 0;
};

}  // namespace

std::array<std::uint8_t, 4> le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
          static_cast<std::uint8_t>((value >> 16) & 0xFF), static_cast<std::uint8_t>(value >> 24)};
}

RiffWaveHeader make_wave_header(std::uint32_t samples_per_second) {
  RiffWaveHeader header;
  header.samples_per_second = samples_per_second;
  return header;
}

std::array<std::uint8_t, kWaveHeaderBytes> RiffWaveHeader::bytes() const {
  std::array<std::uint8_t, kWaveHeaderBytes> out{};
  HeaderWriter writer(out);
  writer.tag("RIFF");
  writer.u32(riff_size_bytes);
  writer.tag("WAVE");
  writer.tag("fmt ");
  writer.u32(kFormatChunkBytes);
  writer.u16(kFormatPcm);
  writer.u16(kWaveChannels);
  writer.u32(samples_per_second);
  // The byte rate is the rate times 4 bytes a frame, so 44100 gives 176400.
  writer.u32(samples_per_second * kWaveBlockAlignBytes);
  writer.u16(kWaveBlockAlignBytes);
  writer.u16(kWaveBitsPerSample);
  writer.tag("data");
  writer.u32(data_size_bytes);
  return out;
}

}  // namespace corvalen::audio
