/*
 * Maps the settings file's sections and keys to the structs used by the main window, the General
 * Options panel and the configuration panel, and builds the user's settings path and a file
 * address. Each reader falls back to a default per key. Each multi-key writer gathers its keys in
 * one Changes set and saves them with a single write. The newer keys ChosenIndex, ChosenAudioIndex
 * and IncludeAudio start from the older Index, AudioIndex and RecordAudio, and
 * carry_changed_defaults copies later edits of those defaults across.
 */
#include "settings/stored_settings.h"

#include <cctype>

namespace corvalen::settings {

StoredDefaults read_defaults(const ini::IniFile& file) {
  const StoredDefaults d;
  StoredDefaults s;
  s.follow = file.read_bool(kDefaultRecord, "Follow", d.follow);
  s.record_audio = file.read_bool(kDefaultRecord, "RecordAudio", d.record_audio);
  s.temp_directory = file.read_string(kDefaultRecord, "TempDirectory", d.temp_directory);
  s.compressor_index = file.read_integer(kCompOptions, "Index", d.compressor_index);
  s.quality_position = file.read_integer(kCompOptions, "Quality", d.quality_position);
  // "Quality" is read twice, as an integer for the track bar and as text for the frame box. The
  // next line passes an empty default so that it can tell whether the key exists at all.
  s.frame_text = file.read_string(kCompOptions, "Quality", d.frame_text);
  s.frame_text_stored = !file.read_string(kCompOptions, "Quality", "").empty();
  s.frame_rate = file.read_string(kCompOptions, kFrameRate, d.frame_rate);
  s.audio_index = file.read_integer(kCompOptions, "AudioIndex", d.audio_index);
  // These three are read after the older keys because their fallbacks are the values just read. A
  // file with RecordAudio=false and no IncludeAudio gives include_audio false.
  s.include_audio = file.read_bool(kDefaultRecord, kIncludeAudio, s.record_audio);
  s.chosen_compressor_index = file.read_integer(kCompOptions, kChosenIndex, s.compressor_index);
  s.chosen_audio_index = file.read_integer(kCompOptions, kChosenAudioIndex, s.audio_index);
  s.sound_source = file.read_string(kSound, "Source", d.sound_source);
  s.sound_mix_with = file.read_string(kSound, "MixWith", d.sound_mix_with);
  s.real_cursor = file.read_bool(kVideo, kRealCursor, d.real_cursor);
  return s;
}

void write_defaults(ini::IniFile& file, const GeneralOptions& options) {
  ini::IniFile::Changes changes;
  changes.set_bool(kDefaultRecord, "Follow", options.follow);
  changes.set_bool(kDefaultRecord, "RecordAudio", options.record_audio);
  changes.set_string(kDefaultRecord, "TempDirectory", options.temp_directory);
  changes.set_integer(kCompOptions, "Index", options.compressor_index);
  // The order of these two lines decides which value the key keeps; swapping them would store the
  // track-bar position instead of the text.
  changes.set_integer(kCompOptions, "Quality", options.quality_position);
  changes.set_string(kCompOptions, "Quality", options.frame_text);
  changes.set_integer(kCompOptions, "AudioIndex", options.audio_index);
  changes.set_string(kSound, "Source", options.sound_source);
  changes.set_string(kSound, "MixWith", options.sound_mix_with);
  changes.set_bool(kVideo, kRealCursor, options.real_cursor);
  file.write(changes);
}

void write_configuration_choices(ini::IniFile& file, const ConfigurationChoices& choices) {
  ini::IniFile::Changes changes;
  changes.set_string(kCompOptions, kFrameRate, choices.frame_rate);
  changes.set_integer(kCompOptions, kChosenIndex, choices.compressor_index);
  changes.set_integer(kCompOptions, kChosenAudioIndex, choices.audio_index);
  changes.set_string(kSound, "Source", choices.sound_source);
  changes.set_string(kSound, "MixWith", choices.sound_mix_with);
  changes.set_bool(kVideo, kRealCursor, choices.real_cursor);
  file.write(changes);
}

void write_include_audio(ini::IniFile& file, bool included) {
  ini::IniFile::Changes changes;
  changes.set_bool(kDefaultRecord, kIncludeAudio, included);
  file.write(changes);
}

void carry_changed_defaults(ini::IniFile& file, const StoredDefaults& before, const StoredDefaults& after) {
  ini::IniFile::Changes changes;
  // Only a default that differs between before and after is copied. A current choice made in the
  // configuration panel therefore survives a General Options save that left its default alone.
  if (after.record_audio != before.record_audio) changes.set_bool(kDefaultRecord, kIncludeAudio, after.record_audio);
  if (after.compressor_index != before.compressor_index) {
    changes.set_integer(kCompOptions, kChosenIndex, after.compressor_index);
  }
  if (after.audio_index != before.audio_index) changes.set_integer(kCompOptions, kChosenAudioIndex, after.audio_index);
  file.write(changes);
}

std::optional<FrameSize> read_frame_size(const ini::IniFile& file) {
  const FrameSize size{file.read_integer(kFrame, "Width", 0), file.read_integer(kFrame, "Height", 0)};
  // A missing key reads 0, so a width or height at or below 0 counts as no size kept.
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return size;
}

void write_frame_size(ini::IniFile& file, FrameSize size) {
  ini::IniFile::Changes changes;
  changes.set_integer(kFrame, "Width", size.width);
  changes.set_integer(kFrame, "Height", size.height);
  file.write(changes);
}

std::string save_folder(const ini::IniFile& file) {
  return file.read_string(kDefaultRecord, kSaveFolder, "");
}

void write_save_folder(ini::IniFile& file, const std::string& folder) {
  file.write_string(kDefaultRecord, kSaveFolder, folder);
}

HotkeyTexts read_hotkeys(const ini::IniFile& file) {
  const HotkeyTexts d;
  return {file.read_string(kHotkeys, "RecordStop", d.record_stop), file.read_string(kHotkeys, "Pause", d.pause)};
}

void write_hotkeys(ini::IniFile& file, const HotkeyTexts& hotkeys) {
  ini::IniFile::Changes changes;
  changes.set_string(kHotkeys, "RecordStop", hotkeys.record_stop);
  changes.set_string(kHotkeys, "Pause", hotkeys.pause);
  file.write(changes);
}

std::string home_page_address(const ini::IniFile& file, const std::string& fallback) {
  return file.read_string(kHelp, kHomePage, fallback);
}

std::string screen_layer_text(const ini::IniFile& file) {
  return file.read_string(kScreen, kLayer, "auto");
}

std::string portal_restore_token(const ini::IniFile& file) {
  return file.read_string(kScreen, kPortalRestoreToken, "");
}

void write_portal_restore_token(ini::IniFile& file, const std::string& token) {
  file.write_string(kScreen, kPortalRestoreToken, token);
}

std::filesystem::path user_settings_path(const char* xdg_config_home, const char* home) {
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is treated as unset. An empty or null HOME then gives no base, and
  // the empty path is returned.
  if (xdg_config_home && std::filesystem::path(xdg_config_home).is_absolute()) {
    base = xdg_config_home;
  } else if (home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "corvalen" / "corvalen.ini";
}

std::string file_address(const std::filesystem::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string address = "file://";
  // The path is made absolute against the current directory first. Each byte is taken as unsigned
  // char so std::isalnum gets a value in its range.
  for (const unsigned char c : std::filesystem::absolute(path).string()) {
    const bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      address += static_cast<char>(c);
    } else {
      // Any other byte becomes % and two upper-case hex digits of its value, so a space (0x20)
      // gives %20 and # gives %23.
      address += '%';
      address += hex[c >> 4];
      address += hex[c & 15];
    }
  }
  return address;
}

}  // namespace corvalen::settings
