/*
 * Reads and writes the QuickRecord ini section, finds the folder recordings go to, and picks a
 * file name that no existing entry uses. read_quick_record falls back to the defaults of a fresh
 * QuickRecordSettings for each missing key, and clamps or matches the values it reads. The last
 * area is stored as four comma-separated numbers by write_last_area and parsed back by parse_area.
 * videos_folder looks at the environment first and then at user-dirs.dirs.
 */
#include "app/quick_record_files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/ini/ini_file.h"

namespace corvalen::app {

namespace {

namespace fs = std::filesystem;

// A stored format text matching none of these leaves s.format at its default, MP4.
constexpr std::array kFormats = {QuickFormat::Mp4, QuickFormat::Matroska, QuickFormat::Avi};

// Needs exactly four integers with single commas and nothing else. "10,20,110,220" gives a width
// of 100 and a height of 200. An empty text, a space or "10,20,10,30" (zero width) gives nothing.
std::optional<ScreenRect> parse_area(std::string_view text) {
  std::array<std::int32_t, 4> values{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
    const auto [next, error] = std::from_chars(at, end, values[i]);
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  const ScreenRect area{values[0], values[1], values[2], values[3]};
  if (at != end || width_of(area) <= 0 || height_of(area) <= 0) return std::nullopt;
  return area;
}

// "$HOME/Videos" or an absolute path, as xdg-user-dirs writes it; anything
// else (a relative path) is not used.
std::optional<fs::path> user_dirs_entry(const fs::path& file, const fs::path& home) {
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view kKey = "XDG_VIDEOS_DIR=\"";
  while (std::getline(in, line)) {
    if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
    // Strips the key and the closing quote. For example, XDG_VIDEOS_DIR="$HOME/Videos" leaves
    // $HOME/Videos, which the next line turns into home plus "/Videos".
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME")) value = home.string() + value.substr(5);
    if (value.starts_with('/')) return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

QuickRecordSettings read_quick_record(const ini::IniFile& file) {
  // d supplies each key's fallback value.
  const QuickRecordSettings d;
  QuickRecordSettings s;
  s.hotkey = file.read_string(kQuickRecordSection, "Hotkey", d.hotkey);
  // An out-of-range stored value is pulled into range: 25 becomes 10 and -1 becomes 0.
  s.countdown_s = std::clamp(file.read_integer(kQuickRecordSection, "Countdown", d.countdown_s), 0, kMaxCountdown_s);
  s.folder = file.read_string(kQuickRecordSection, "Folder", d.folder);
  const std::string format = file.read_string(kQuickRecordSection, "Format", format_text(d.format));
  for (QuickFormat f : kFormats) {
    if (format == format_text(f)) s.format = f;
  }
  s.last_area = parse_area(file.read_string(kQuickRecordSection, "LastArea", ""));
  return s;
}

void write_quick_record(ini::IniFile& file, const QuickRecordSettings& settings) {
  ini::IniFile::Changes changes;
  changes.set_string(kQuickRecordSection, "Hotkey", settings.hotkey);
  changes.set_integer(kQuickRecordSection, "Countdown", std::clamp(settings.countdown_s, 0, kMaxCountdown_s));
  changes.set_string(kQuickRecordSection, "Folder", settings.folder);
  changes.set_string(kQuickRecordSection, "Format", format_text(settings.format));
  // All four keys go in one write of the collected changes.
  file.write(changes);
}

void write_last_area(ini::IniFile& file, const ScreenRect& area) {
  file.write_string(kQuickRecordSection, "LastArea",
                    std::to_string(area.left) + "," + std::to_string(area.top) + "," + std::to_string(area.right) +
                        "," + std::to_string(area.bottom));
}

const char* format_text(QuickFormat format) {
  switch (format) {
    case QuickFormat::Matroska:
      return "Matroska";
    case QuickFormat::Avi:
      return "AVI";
    case QuickFormat::Mp4:
      break;
  }
  // Mp4 and any value outside the enum fall through to here.
  return "MP4";
}

const char* format_extension(QuickFormat format) {
  switch (format) {
    case QuickFormat::Matroska:
      return ".mkv";
    case QuickFormat::Avi:
      return ".avi";
    case QuickFormat::Mp4:
      break;
  }
  return ".mp4";
}

fs::path videos_folder(const std::function<const char*(const char*)>& getenv) {
  const char* home_text = getenv("HOME");
  // An unset or empty HOME makes the root directory the base for the fallbacks.
  const fs::path home = home_text && *home_text ? fs::path(home_text) : fs::path("/");
  // The environment's value counts only when it is an absolute path.
  if (const char* videos = getenv("XDG_VIDEOS_DIR"); videos && *videos == '/') return videos;
  const char* config = getenv("XDG_CONFIG_HOME");
  const fs::path config_dir = config && *config == '/' ? fs::path(config) : home / ".config";
  if (auto entry = user_dirs_entry(config_dir / "user-dirs.dirs", home)) return *entry;
  return home / "Videos";
}

fs::path unused_recording_name(const fs::path& folder, const std::tm& local_time, QuickFormat format) {
  std::array<char, 64> stamp{};
  // No colons: they are refused on some file systems the folder may be on.
  std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H-%M-%S", &local_time);
  const std::string stem = std::string("Corvalen ") + stamp.data();
  const std::string extension = format_extension(format);
  std::error_code error;
  fs::path name = folder / (stem + extension);
  // exists follows links, so is_symlink also catches a dangling link. With stem S, S.mp4 being
  // taken leads to S (2).mp4, then S (3).mp4, and so on.
  for (int n = 2; fs::exists(name, error) || fs::is_symlink(name, error); ++n) {
    name = folder / (stem + " (" + std::to_string(n) + ")" + extension);
  }
  return name;
}

}  // namespace corvalen::app
