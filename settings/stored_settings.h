#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/ini/ini_file.h"

namespace corvalen::settings {

// Sections and keys of the settings file.
inline constexpr const char* kDefaultRecord = "DefaultRecord";
inline constexpr const char* kCompOptions = "CompOptions";
inline constexpr const char* kHelp = "Help";
inline constexpr const char* kHomePage = "HomePage";
inline constexpr const char* kHotkeys = "Hotkeys";
inline constexpr const char* kSound = "Sound";
inline constexpr const char* kScreen = "Screen";
inline constexpr const char* kLayer = "Layer";
inline constexpr const char* kPortalRestoreToken = "PortalRestoreToken";
inline constexpr const char* kVideo = "Video";
inline constexpr const char* kRealCursor = "RealCursor";
// The exact rate recordings use ("30", "1000/33"), kept by the configuration
// panel's Save. Older files have only "Quality", a period in milliseconds.
inline constexpr const char* kFrameRate = "FrameRate";
// Include Audio as last chosen on the first page; older files have only
// "RecordAudio", which it starts from.
inline constexpr const char* kIncludeAudio = "IncludeAudio";
// The configuration panel's compressor and sound rate as its Save left them;
// older files have only the General Options' "Index" and "AudioIndex".
inline constexpr const char* kChosenIndex = "ChosenIndex";
inline constexpr const char* kChosenAudioIndex = "ChosenAudioIndex";
// The area frame's size as the last area recording had it.
inline constexpr const char* kFrame = "Frame";
// The folder the save dialog showed when a name was last chosen in it.
inline constexpr const char* kSaveFolder = "SaveFolder";

// The values the settings file feeds into the controls at each activation of
// the main window; a missing or unreadable key gives its default.
struct StoredDefaults {
  bool follow = true;
  bool record_audio = true;
  std::string temp_directory = "C:\\Windows\\Temp";
  int compressor_index = 0;       // list position, "None" first
  int quality_position = 50;      // "Quality" read as an integer
  std::string frame_text = "10";  // "Quality" read as text
  bool frame_text_stored = false;  // whether the file has "Quality" at all
  std::string frame_rate = {};     // "FrameRate"; empty when none is stored
  int audio_index = 0;
  bool include_audio = true;        // kIncludeAudio, else "RecordAudio"
  int chosen_compressor_index = 0;  // kChosenIndex, else "Index"
  int chosen_audio_index = 0;       // kChosenAudioIndex, else "AudioIndex"
  // The recording input by name ("Mono Mix": what the desktop plays) and a
  // second one mixed with it (empty: none).
  std::string sound_source = "Mono Mix";
  std::string sound_mix_with = {};
  // Draw the cursor in the shape it shows rather than as the standard arrow.
  bool real_cursor = false;
};

StoredDefaults read_defaults(const ini::IniFile& file);

// What the General Options panel holds when the main window closes.
struct GeneralOptions {
  bool follow = false;
  bool record_audio = false;
  std::string temp_directory;
  int compressor_index = -1;  // -1 when none is selected
  int quality_position = 50;
  std::string frame_text;
  int audio_index = -1;
  std::string sound_source = "Mono Mix";
  std::string sound_mix_with = {};
  bool real_cursor = false;
};

// Writes every key with one save of the file; the frame box's text replaces
// the quality position under "Quality". Throws "Unable to write to <path>"
// when the save is refused, and the file stays as it was.
void write_defaults(ini::IniFile& file, const GeneralOptions& options);
// The keys that the configuration panel's Save keeps at once, with one save
// of the file; throws as write_defaults does.
struct ConfigurationChoices {
  std::string frame_rate;  // kFrameRate's text
  int compressor_index = 0;
  int audio_index = 0;
  bool real_cursor = false;
  std::string sound_source = "Mono Mix";
  std::string sound_mix_with = {};
};
void write_configuration_choices(ini::IniFile& file, const ConfigurationChoices& choices);

// The global key combinations, as text ("Ctrl+Shift+F9"); an empty text
// means no hotkey for that command.
struct HotkeyTexts {
  std::string record_stop = "Ctrl+Shift+F9";
  std::string pause = "Ctrl+Shift+F10";
  bool operator==(const HotkeyTexts&) const = default;
};

// Keeps Include Audio as the user left it; throws as write_defaults does.
void write_include_audio(ini::IniFile& file, bool included);

// The defaults that the General Options' Save changed also become the
// current choices, as the configuration panel and Include Audio took them
// from the defaults before each had a key of its own. Throws as
// write_defaults does.
void carry_changed_defaults(ini::IniFile& file, const StoredDefaults& before, const StoredDefaults& after);

// The area frame's size in pixels; nothing until an area recording kept one.
struct FrameSize {
  int width = 0;
  int height = 0;
  bool operator==(const FrameSize&) const = default;
};
std::optional<FrameSize> read_frame_size(const ini::IniFile& file);
// Throws as write_defaults does.
void write_frame_size(ini::IniFile& file, FrameSize size);

// The folder the save dialog opens in: the one last used, if it is still a
// folder; empty when none is stored.
std::string save_folder(const ini::IniFile& file);
void write_save_folder(ini::IniFile& file, const std::string& folder);

HotkeyTexts read_hotkeys(const ini::IniFile& file);
// Throws "Unable to write to <path>" as write_defaults does.
void write_hotkeys(ini::IniFile& file, const HotkeyTexts& hotkeys);

// The address behind the home-page command; `fallback` until one is stored.
std::string home_page_address(const ini::IniFile& file, const std::string& fallback);

// The screen layer chosen ("auto", "x11" or "portal"; "auto" until one is
// stored) and the permission a Wayland desktop's screen-sharing portal gave
// an earlier run (empty until one is stored).
std::string screen_layer_text(const ini::IniFile& file);
std::string portal_restore_token(const ini::IniFile& file);
// Throws as write_defaults does.
void write_portal_restore_token(ini::IniFile& file, const std::string& token);

// The settings file of the user: $XDG_CONFIG_HOME/corvalen/corvalen.ini, or
// ~/.config/corvalen/corvalen.ini when XDG_CONFIG_HOME is unset or not an
// absolute path. Empty when neither variable gives a place.
std::filesystem::path user_settings_path(const char* xdg_config_home, const char* home);

// The "file:" address of a local file.
std::string file_address(const std::filesystem::path& path);

}  // namespace corvalen::settings
