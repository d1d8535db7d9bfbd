/*
 * Packs four-character codes into 32-bit values and unpacks them, and names the codes the video
 * layer uses.
 */
#pragma once

#include <cstdint>
#include <string>

namespace corvalen::video {

// Four characters in one 32-bit code, the first in the lowest byte.
using FourCC = std::uint32_t;

constexpr FourCC make_fourcc(const char (&text)[5]) {
  // Each character is cast to unsigned char first so a byte above 0x7F cannot sign-extend; "MSVC"
  // puts 'M' in bits 0 to 7 and 'C' in bits 24 to 31.
  return static_cast<FourCC>(static_cast<unsigned char>(text[0])) |
         static_cast<FourCC>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<FourCC>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<FourCC>(static_cast<unsigned char>(text[3])) << 24;
}

inline std::string fourcc_text(FourCC code) {
  std::string text(4, ' ');
  // The reverse of make_fourcc: byte i becomes character i, zero bytes included.
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return text;
}

inline constexpr FourCC kTypeVideo = make_fourcc("vidc");
inline constexpr FourCC kStreamVideo = make_fourcc("vids");
inline constexpr FourCC kMSVC = make_fourcc("MSVC");
inline constexpr FourCC kIV50 = make_fourcc("IV50");

}  // namespace corvalen::video
