/*
 * Parses a settings value as a signed 32-bit integer. parse_integer strips leading blanks and one
 * sign, then picks base 16 after a hex prefix or base 10 otherwise. It hands the rest to
 * parse_digits, which rejects any stray character and stops once the magnitude passes a limit.
 */
#include "platform/ini/integer_text.h"

#include <cctype>
#include <limits>

namespace corvalen::ini {

namespace {

// Letters count from 10 in either case. Any other character stays at 36, above every base used
// here, so it gives -1, as 'G' (16) does in base 16.
int digit_value(char c, int base) {
  int value = 36;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'z') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// Magnitude of the digits, or empty when there are none, a stray character
// or more than `limit`.
std::optional<std::uint64_t> parse_digits(std::string_view digits, int base, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, base);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so the value before a multiply never exceeds the limit and cannot
    // wrap 64 bits.
    if (value > limit) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::int32_t> parse_integer(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.starts_with('$') || text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(text.front() == '$' ? 1 : 2);
    const auto bits = parse_digits(text, 16, std::numeric_limits<std::uint32_t>::max());
    if (!bits) return std::nullopt;
    const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(*bits));
    // The sign negates the 32-bit pattern modulo 2^32: "-$1" gives -1, and "-$FFFFFFFF" gives 1.
    return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value)) : value;
  }
  // One more for a minus sign, so "-2147483648" fits while "2147483648" is rejected.
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  const auto magnitude = parse_digits(text, 10, limit);
  if (!magnitude) return std::nullopt;
  const auto value = static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace corvalen::ini
