#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvalen::ini {

// Reads a whole text as a signed 32-bit integer: optional blanks and sign,
// then decimal digits, or hexadecimal digits after "0x", "0X" or "$".
// Hexadecimal text stands for the 32 bits as written, so "$FFFFFFFF" is -1.
// Empty when the text is no such integer or does not fit.
std::optional<std::int32_t> parse_integer(std::string_view text);

}  // namespace corvalen::ini
