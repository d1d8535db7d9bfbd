// The recording control: one recording from Record to Stop, and saving it.
#include <charconv>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include "app/file_dialogs.h"
#include "app/main_window.h"
#include "app/recording_preview.h"
#include "app/save_progress.h"
#include "area/record_area.h"
#include "assembly/avi_writer.h"
#include "capture/video/fourcc.h"
#include "platform/files/private_temp_dir.h"
#include "platform/files/recording_marker.h"
#include "platform/files/writing_rate.h"
#include "platform/ini/ini_file.h"
#include "platform/shell/shell.h"
#include "platform/ui/message_service.h"
#include "session/recording_session.h"
#include "settings/stored_settings.h"

namespace corvalen::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kVideoFile = "temp.avi";
constexpr const char* kSoundFile = "temp.wav";
// Seconds of the recording made into a GIF to estimate the whole one's size:
// long enough for a typical change or two, short enough to follow a change
// of the choices at once.
constexpr double kGifSampleS = 3;

// The kinds the combiner writes; a name without an extension is written as
// AVI. Any other extension would name a file whose content it does not match.
bool names_a_kind_we_write(const fs::path& name) {
  std::string extension = name.extension().string();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension.empty() || extension == ".avi" || extension == ".mp4" || extension == ".mkv" ||
         extension == ".webm" || extension == ".gif";
}

void show_plain(MessageService& messages, const QString& text) {
  messages.show({text.toStdString(), kApplicationTitle, MessageIcon::None, MessageButtons::Ok});
}

// The rate of the selected audiohz entry; nothing when none is selected or
// its text is not a positive number.
std::optional<std::int32_t> selected_rate_hz(const QComboBox& audiohz) {
  if (audiohz.currentIndex() < 0) return std::nullopt;
  const std::string text = audiohz.currentText().toStdString();
  std::int32_t rate = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  if (error != std::errc() || end != text.data() + text.size() || rate <= 0) return std::nullopt;
  return rate;
}

// A Wayland desktop shares its screen only when asked, and may ask the person
// first in a dialog of its own; a refusal leaves everything as it was.
bool prepare_screen(capture::TScreenCam* recorder, MessageService& messages) {
  if (!recorder) return true;
  try {
    recorder->PrepareScreen();
  } catch (const std::runtime_error& refusal) {
    show_plain(messages, QString::fromStdString(translated_error(refusal.what())));
    return false;
  }
  return true;
}

// The time the room left on the recording's disk lasts at the rate its files
// have grown; unknown before a few seconds give the rate.
std::optional<std::uint32_t> room_left_ms(const fs::path& dir, std::uint64_t size_bytes, std::uint32_t recorded_ms) {
  constexpr std::uint32_t kRateAfter_ms = 3000;
  if (recorded_ms < kRateAfter_ms || size_bytes == 0) return std::nullopt;
  std::error_code error;
  const fs::space_info space = fs::space(dir, error);
  if (error) return std::nullopt;
  const double left_ms = static_cast<double>(space.available) * recorded_ms / static_cast<double>(size_bytes);
  return static_cast<std::uint32_t>(std::min(left_ms, 4.0e9));
}

// A file not there yet (or gone) counts as empty.
std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The compressor a recording with the recorder's settings uses: the chosen
// one, or Microsoft Video 1 when none is.
video::FourCC next_compressor(const capture::TScreenCam& cam) {
  const std::int32_t index = cam.SelectedCompressor;
  if (index >= 0 && index < cam.CompressorCount) return cam.Compressors[static_cast<std::size_t>(index)].fccHandler;
  return video::kMSVC;
}

// What a recording of `rect` at the recorder's rate writes; the sound is
// 16-bit stereo.
RecordingShape shape_of(const capture::TScreenCam& cam, video::FourCC compressor, const ScreenRect& rect,
                        std::optional<std::int32_t> sound_hz) {
  RecordingShape shape;
  shape.compressor = video::fourcc_text(compressor);
  if (rect.right > rect.left && rect.bottom > rect.top) {
    shape.pixels =
        static_cast<std::uint64_t>(rect.right - rect.left) * static_cast<std::uint64_t>(rect.bottom - rect.top);
  }
  const capture::FrameRate rate = cam.recording_rate();
  if (rate.den > 0) shape.frames_per_s = static_cast<double>(rate.num) / rate.den;
  if (sound_hz) shape.sound_bytes_per_s = static_cast<std::uint32_t>(*sound_hz) * 4;
  return shape;
}

// How fast the recording grew tells the room before the next one; a note
// that cannot be written only leaves that untold.
void note_writing_rate(const capture::TScreenCam& cam, const fs::path& dir) {
  WritingRates rates = WritingRates::load(dir);
  rates.note(shape_of(cam, cam.CompressorHandler, cam.RecordRect, std::nullopt), size_or_zero(dir / kVideoFile),
             cam.RecordedTime_ms);
  try {
    rates.save(dir);
  } catch (const std::runtime_error&) {
  }
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

// A stored folder that is no full path (earlier versions kept a Windows
// path there) leaves the default place.
std::filesystem::path TForm2::recording_dir() {
  if (!services_.temp_dir.empty()) return ensure_private_dir(services_.temp_dir);
  if (stored_temp_directory_.starts_with('/')) return chosen_temp_dir(stored_temp_directory_);
  return private_temp_dir();
}

// The folder the last save chose, while it is there; else the user's videos
// folder (XDG_VIDEOS_DIR, else ~/Videos), else home: never the folder the
// program happened to start in.
std::string TForm2::save_dialog_folder() const {
  std::error_code error;
  std::string last = settings::save_folder(ini::IniFile(services_.settings_path));
  if (!last.empty() && fs::is_directory(last, error)) return last;
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!videos.isEmpty() && fs::is_directory(videos.toStdString(), error)) return videos.toStdString();
  return QDir::homePath().toStdString();
}

void TForm2::keep_save_folder(const std::filesystem::path& folder) {
  try {
    ini::IniFile file(services_.settings_path);
    settings::write_save_folder(file, folder.string());
  } catch (const std::runtime_error&) {
    // Only the next dialog's starting place is lost; the save goes on.
  }
}

bool TForm2::CheckRecordStart() {
  // Record takes the frame off: the outer bounds become the client area.
  const ScreenRect rect = Form5->WindowMode ? CaptureRect : area::AreaCaptureRect(Form5->OuterBounds());
  if (rect.right <= rect.left || rect.bottom <= rect.top) {
    show_plain(services_.messages, Form5->WindowMode ? tr("The chosen window has no area to record.")
                                                     : tr("The recording area is too small: make it wider than 20 "
                                                          "pixels and taller than 80 pixels."));
    return false;
  }
  return check_recording_can_start();
}

bool TForm2::check_recording_can_start() {
  if (include->isChecked() && !selected_rate_hz(*audiohz)) {
    show_plain(services_.messages,
               tr("No sample rate is selected for the sound: choose one in the Audio and Video Configuration."));
    return false;
  }
  const fs::path dir = recording_dir();
  if (!hold_recording_dir(dir)) {
    show_plain(services_.messages,
               tr("Another Corvalen is using %1 for its recording: this one can record once that one has ended.")
                   .arg(QString::fromStdString(dir.string())));
    return false;
  }
  return prepare_screen(services_.recorder, services_.messages);
}

bool TForm2::hold_recording_dir(const std::filesystem::path& dir) {
  if (!dir_lock_ || locked_dir_ != dir) {
    dir_lock_ = DirectoryLock::try_take(dir);
    locked_dir_ = dir;
  }
  return dir_lock_ != nullptr;
}

// The marker goes once the worker has closed the video file; the sound file
// is closed by then (StopRecord closes it before it returns). The file's
// size is then whole, for the rate of writing it tells.
void TForm2::remove_marker_when_finished() {
  if (recording_.running || recording_.dir.empty()) return;
  if (services_.recorder && services_.recorder->RecordThread.load() != nullptr) {
    QTimer::singleShot(100, this, [this] { remove_marker_when_finished(); });
    return;
  }
  if (services_.recorder) note_writing_rate(*services_.recorder, recording_.dir);
  remove_recording_marker(recording_.dir);
}

void TForm2::preview_when_finished() {
  if (WizardStep() != 3) return;
  if (services_.recorder && services_.recorder->RecordThread.load() != nullptr) {
    QTimer::singleShot(100, this, [this] { preview_when_finished(); });
    return;
  }
  const fs::path dir = recording_.dir.empty() ? recording_dir() : recording_.dir;
  Preview->open(dir / kVideoFile);
}

void TForm2::StartRecord() {
  if (!services_.recorder || !services_.tracker) return;
  Preview->close();          // the last recording's file is about to be replaced
  sound_level_feed->stop();  // the recording takes the sound device
  if (!Form5->WindowMode) {
    CaptureRect = Form5->CaptureRectOnScreen();
    keep_frame_size();
  }
  start_capture();
}

void TForm2::StartRecordOf(const ScreenRect& area) {
  CaptureRect = area;
  start_capture();
}

void TForm2::start_capture() {
  if (!services_.recorder || !services_.tracker) return;
  const fs::path dir = recording_dir();  // a refusal starts nothing
  capture::TScreenCam& cam = *services_.recorder;
  cam.RecordRect = CaptureRect;
  remove_quietly(dir / kVideoFile);
  recording_ = {true, include->isChecked(), false, dir};
  std::optional<capture::SessionSound> sound;
  if (recording_.sound_included && services_.sound) {
    remove_quietly(dir / kSoundFile);
    const auto [input, mix_with] = selected_sound_source();
    sound =
        capture::SessionSound{selected_rate_hz(*audiohz).value_or(44100), input, mix_with, dir / kSoundFile, winId()};
  }
  try {
    write_recording_marker(dir, {std::chrono::system_clock::now(), sound.has_value()});
  } catch (const std::runtime_error&) {
    // The recording matters more than the note that would let a crash be
    // recovered from; a disk too full for the note shows up in the recording.
  }
  Session = std::make_unique<capture::RecordingSession>(
      capture::SessionServices{cam, *services_.tracker, services_.messages, services_.sound});
  // The sound recorder reports its own failures; without sound the
  // recording goes on and is saved as video alone.
  Session->start(dir / kVideoFile, sound);
  recording_.sound_recorded = Session->sound_recorded();
}

void TForm2::keep_frame_size() {
  try {
    ini::IniFile file(services_.settings_path);
    // While it records, the frame window itself is only the band above the hole.
    const QSize whole = Form5->OuterBounds().size();
    settings::write_frame_size(file, {whole.width(), whole.height()});
  } catch (const std::runtime_error&) {
    // Only the next frame's size is lost; the recording goes on.
  }
}

void TForm2::PauseRecord() {
  if (!recording_.running || !Session) return;
  Session->pause();
}

void TForm2::StopRecord() {
  if (!recording_.running) return;
  recording_.running = false;
  if (Session) Session->stop();
  remove_marker_when_finished();
}

std::optional<area::LiveFigures> TForm2::live_figures() const {
  if (!recording_.running || !services_.recorder) return std::nullopt;
  const capture::TScreenCam& cam = *services_.recorder;
  std::uint64_t size_bytes = size_or_zero(recording_.dir / kVideoFile);
  if (recording_.sound_recorded) size_bytes += size_or_zero(recording_.dir / kSoundFile);
  const std::uint32_t recorded_ms = cam.RecordedTime_ms;
  return area::LiveFigures{recorded_ms, cam.FramesWritten, cam.DroppedFrames, size_bytes,
                           room_left_ms(recording_.dir, size_bytes, recorded_ms)};
}

std::optional<area::RoomBefore> TForm2::room_before_record() {
  if (recording_.running || !services_.recorder) return std::nullopt;
  fs::path dir;
  try {
    dir = recording_dir();
  } catch (const std::runtime_error&) {
    return std::nullopt;  // Record says why
  }
  std::error_code error;
  const fs::space_info space = fs::space(dir, error);
  if (error) return std::nullopt;
  const ScreenRect rect = Form5->WindowMode ? CaptureRect : area::AreaCaptureRect(Form5->OuterBounds());
  const auto sound_hz = include->isChecked() ? selected_rate_hz(*audiohz) : std::nullopt;
  const RecordingShape shape = shape_of(*services_.recorder, next_compressor(*services_.recorder), rect, sound_hz);
  return area::RoomBefore{space.available, WritingRates::load(dir).room_ms(shape, space.available)};
}

bool TForm2::recording_ended_by_itself() const {
  return recording_.running && services_.recorder && !services_.recorder->Recording &&
         services_.recorder->RecordThread.load() == nullptr;
}

void TForm2::finish_recording() {
  StopRecord();
  if (services_.recorder) services_.recorder->WaitForRecordingEnd();
  remove_marker_when_finished();
}

std::optional<fs::path> TForm2::save(bool preview) {
  const auto name = services_.dialogs.SaveDialog2(this, save_dialog_folder());
  if (!name) return std::nullopt;
  keep_save_folder(fs::path(*name).parent_path());
  if (!names_a_kind_we_write(*name)) {
    show_plain(services_.messages,
               tr("Error: Corvalen saves AVI (.avi), MP4 (.mp4), Matroska (.mkv), WebM (.webm) and GIF (.gif) files; "
                  "choose a name ending in one of these."));
    return std::nullopt;
  }
  std::error_code error;
  if (fs::exists(*name, error) || fs::is_symlink(*name, error)) {
    // The save writes beside it and renames over it only once the whole
    // file is written, so a failed save still leaves the old file.
    const std::string question =
        tr("The file %1 already exists. Replace it?").arg(QString::fromStdString(*name)).toStdString();
    if (services_.messages.show({question, kApplicationTitle, MessageIcon::Exclamation, MessageButtons::YesNo}) !=
        MessageAnswer::Yes) {
      return std::nullopt;
    }
  }
  const auto gif = container_for(*name) == avifile::Container::kGif ? choose_gif() : settings::GifChoices{};
  if (!gif) return std::nullopt;
  try {
    inicombiner(*name, *gif);
  } catch (const SaveCancelled&) {
    return std::nullopt;  // nothing was written and the recording is still there
  }
  if (preview) services_.shell.LaunchFile(*name, "", "", shell::SW_SHOW);
  return fs::absolute(*name);
}

std::optional<settings::GifChoices> TForm2::choose_gif() {
  // The estimate reads the finished video file.
  if (services_.recorder) services_.recorder->WaitForRecordingEnd();
  const fs::path video = (recording_.dir.empty() ? recording_dir() : recording_.dir) / kVideoFile;
  ini::IniFile file(services_.settings_path);
  const auto chosen =
      services_.dialogs.GifDialog(this, settings::read_gif_choices(file), [video](const settings::GifChoices& gif) {
        return estimate_gif_bytes(video.string(), {gif.fps, gif.max_width}, kGifSampleS);
      });
  if (!chosen) return std::nullopt;
  try {
    settings::write_gif_choices(file, *chosen);
  } catch (const std::runtime_error&) {
    // Only the next GIF's starting choices are lost; this save goes on.
  }
  return chosen;
}

void TForm2::inicombiner(const std::string& output_path, const settings::GifChoices& gif) {
  // The worker closes the video file shortly after Stop; the combiner reads
  // it whole.
  if (services_.recorder) services_.recorder->WaitForRecordingEnd();
  const fs::path dir = recording_.dir.empty() ? recording_dir() : recording_.dir;
  TAviWriter writer(dir.string());
  writer.FileName = output_path;
  writer.Gif = {gif.fps, gif.max_width};
  writer.SetVideoFileName((dir / kVideoFile).string());
  if (recording_.sound_recorded) writer.SetWavFileName((dir / kSoundFile).string());
  writer.Trim = Preview->span();
  // Until the save has ended one way or the other, a marker has the next
  // start offer the recording again, should the program be killed meanwhile.
  struct SaveMarker {
    fs::path dir;
    ~SaveMarker() { remove_recording_marker(dir); }
  } marker{dir};
  try {
    std::error_code error;
    const auto recorded = fs::last_write_time(dir / kVideoFile, error);
    const auto started = error ? std::chrono::system_clock::now() : std::chrono::file_clock::to_sys(recorded);
    write_recording_marker(dir, {std::chrono::time_point_cast<std::chrono::system_clock::duration>(started),
                                 recording_.sound_recorded, fs::absolute(output_path)});
  } catch (const std::runtime_error&) {
    // A disk too full for the note may still take the save elsewhere.
  }
  run_save_with_progress(this, [&](const avifile::SaveProgress& progress) { writer.Write(progress); });
  // A directory that corvalen-record left has served its purpose once saved.
  if (dir.filename().string().starts_with("record-")) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
}

}  // namespace corvalen::app
