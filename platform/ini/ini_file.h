#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvalen::ini {

// A settings file in the private-profile format, read and written key by key:
// "[Section]" lines, then "Key=Value" lines. Sections and keys match without
// regard to case; every other line, section and comment is kept as it was.
// CRLF and LF files read alike, and a rewrite keeps the file's line ends.
// Each call reads the file afresh, so outside edits are seen at once.
class IniFile {
public:
  // Longest text a read returns, in characters.
  static constexpr std::size_t max_text_chars = 2047;

  explicit IniFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // The stored text, cut to max_text_chars; `fallback` when the file, the
  // section or the key is missing.
  std::string read_string(std::string_view section, std::string_view key, std::string_view fallback) const;
  // Decimal, or hexadecimal after "0x", "0X" or "$"; `fallback` when missing
  // or not an integer.
  std::int32_t read_integer(std::string_view section, std::string_view key, std::int32_t fallback) const;
  // True when the stored text is an integer other than 0.
  bool read_bool(std::string_view section, std::string_view key, bool fallback) const;

  // Replaces the key's value, or adds the key (and the section) when missing.
  // Throws std::runtime_error "Unable to write to <path>" when refused.
  void write_string(std::string_view section, std::string_view key, std::string_view value);
  void write_integer(std::string_view section, std::string_view key, std::int32_t value);
  // Written as "1" or "0".
  void write_bool(std::string_view section, std::string_view key, bool value);

private:
  std::filesystem::path path_;
};

}  // namespace corvalen::ini
