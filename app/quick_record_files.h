#pragma once
// Where Quick Record keeps its recordings and what it remembers, free of
// widgets so that the rules can be checked on their own.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/geometry/screen_rect.h"

namespace corvalen::ini {
class IniFile;
}

namespace corvalen::app {

enum class QuickFormat {
  Mp4,       //< "MP4", the default
  Matroska,  //< "Matroska"
  Avi,       //< "AVI"
};

// The [QuickRecord] section; a missing or unreadable key keeps its default,
// so a file from before Quick Record works as it is.
struct QuickRecordSettings {
  std::string hotkey = "Ctrl+Shift+F8";
  int countdown_s = 3;      //< 0 to 10
  std::string folder = {};  //< empty: the Videos folder
  QuickFormat format = QuickFormat::Mp4;
  std::optional<ScreenRect> last_area = {};
  bool operator==(const QuickRecordSettings&) const = default;
};

inline constexpr const char* kQuickRecordSection = "QuickRecord";
inline constexpr int kMaxCountdown_s = 10;

QuickRecordSettings read_quick_record(const ini::IniFile& file);
// Everything but the last area, which write_last_area keeps.
void write_quick_record(ini::IniFile& file, const QuickRecordSettings& settings);
void write_last_area(ini::IniFile& file, const ScreenRect& area);

const char* format_text(QuickFormat format);
const char* format_extension(QuickFormat format);

// The user's Videos folder: XDG_VIDEOS_DIR from the environment, else from
// user-dirs.dirs in the configuration folder, else ~/Videos. `getenv` is
// the environment's lookup (null: not set).
std::filesystem::path videos_folder(const std::function<const char*(const char*)>& getenv);

// "Corvalen <date> <time>.<ext>" in `folder`, with " (2)", " (3)"... added
// where a file of that name is already there: a recording never replaces one.
std::filesystem::path unused_recording_name(const std::filesystem::path& folder, const std::tm& local_time,
                                            QuickFormat format);

}  // namespace corvalen::app
