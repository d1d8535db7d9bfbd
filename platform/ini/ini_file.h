#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::ini {

// A settings file in the private-profile format, read and written key by key:
// "[Section]" lines, then "Key=Value" lines. Sections and keys match without
// regard to case; every other line, section and comment is kept as it was.
// CRLF and LF files read alike, and a rewrite keeps the file's line ends.
// The file is read once and its keys kept; each call looks whether the file
// changed since (its size, time and identity), so outside edits are seen at
// once and a load of many keys reads it once.
//
// A write never changes the file in place: the new text goes to a file
// beside it, reaches the disk, and is renamed over the old one, so a crash
// or a full disk leaves the old file or the new one, never a mix. Such
// files that a killed program left are removed by the next read or write.
class IniFile {
public:
  // Several keys changed in memory and saved together by write().
  class Changes {
  public:
    void set_string(std::string_view section, std::string_view key, std::string_view value);
    void set_integer(std::string_view section, std::string_view key, std::int32_t value);
    // Stored as "1" or "0".
    void set_bool(std::string_view section, std::string_view key, bool value);

  private:
    friend class IniFile;
    struct Entry {
      std::string section, key, value;
    };
    std::vector<Entry> entries_;  // in order: a later one for the same key wins
  };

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

  // Applies the changes in order and saves the file once. Each changed key
  // keeps its place, or is added (with its section) when missing. Throws
  // std::runtime_error "Unable to write to <path>" when refused; the file is
  // then as it was.
  void write(const Changes& changes);

  // One key, saved at once as write() does.
  void write_string(std::string_view section, std::string_view key, std::string_view value);
  void write_integer(std::string_view section, std::string_view key, std::int32_t value);
  // Written as "1" or "0".
  void write_bool(std::string_view section, std::string_view key, bool value);

private:
  struct Keys;
  const Keys& keys() const;

  std::filesystem::path path_;
  mutable std::shared_ptr<const Keys> keys_;  //< as last read
};

}  // namespace corvalen::ini
