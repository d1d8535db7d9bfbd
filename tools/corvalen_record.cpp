// corvalen-record: the recording engine from the command line.

#include <malloc.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "assembly/avi_writer.h"
#include "assembly/avifile/repair.h"
#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "capture/video/ffmpeg_video_services.h"
#include "platform/files/private_temp_dir.h"
#include "platform/files/recording_marker.h"
#include "platform/ini/ini_file.h"
#include "platform/portal/portal_screen_layer.h"
#include "platform/screen/screen_choice.h"
#include "platform/sound/pulse_sound_layer.h"
#include "platform/ui/gui_steps.h"
#include "platform/ui/message_service.h"
#include "platform/x11/monitors.h"
#include "platform/x11/x11_screen_layer.h"
#include "session/recording_session.h"
#include "settings/stored_settings.h"
#include "tools/record_options.h"

namespace corvalen::tools {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) {
  interrupted = true;
}

// Message boxes become lines on stderr. Nobody is there to answer a
// question, so the answer is No.
class ConsoleMessages : public MessageService {
public:
  MessageAnswer show(const MessageRequest& request) override {
    std::lock_guard lock(mutex_);
    std::cerr << "corvalen-record: " << request.caption << ": " << request.text << '\n';
    return request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  }

private:
  std::mutex mutex_;
};

void list_compressors(const capture::TScreenCam& cam) {
  for (int i = 0; i < cam.CompressorCount; ++i) {
    const auto& entry = cam.Compressors[static_cast<std::size_t>(i)];
    std::cout << video::fourcc_text(entry.fccHandler) << "  " << entry.szDescription << '\n';
  }
}

// The catalogue entry of the code, or -1 after saying why there is none.
int select_compressor(const capture::TScreenCam& cam, const std::string& code) {
  for (int i = 0; i < cam.CompressorCount; ++i) {
    if (video::fourcc_text(cam.Compressors[static_cast<std::size_t>(i)].fccHandler) == code) return i;
  }
  std::cerr << "corvalen-record: no installed compressor " << code
            << " takes this screen's frames (see --list-compressors)\n";
  return -1;
}

void configure(capture::TScreenCam& cam, const RecordOptions& options) {
  const capture::FrameRate recorded = recording_rate(options);
  const capture::FrameRate played = playback_rate(options);
  cam.msPFRecord = recorded.rounded_period_ms();
  cam.RecordRate = recorded;
  cam.PlaybackRate = played;
  cam.FPSPlayback = played.num / played.den;
  cam.compressionQuality = options.quality;
  cam.KeyFramesEvery = options.key_frame_every;
  cam.recordCursor = options.record_cursor;
  cam.realCursor = options.real_cursor;
  cam.autoPan = false;
  const std::int32_t left = options.left.value_or(0), top = options.top.value_or(0);
  cam.RecordRect = ScreenRect{left, top, left + options.width.value_or(cam.ScreenWidth),
                              top + options.height.value_or(cam.ScreenHeight)};
}

// The directory of one run's video and sound on their way to the output.
// It goes with its owner once the output is saved; whatever keeps the
// output from being made keeps the directory too, with the marker that has
// the program's next start, or --recover, offer the recording back.
class ScratchDir {
public:
  explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {
    if (path_.empty()) return;
    ensure_private_dir(path_);
    lock_ = DirectoryLock::try_take(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty() && saved_) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void saved() { saved_ = true; }

private:
  std::filesystem::path path_;
  std::unique_ptr<DirectoryLock> lock_;  // keeps a start of the program from offering it while it records
  bool saved_ = false;
};

void tell_kept(const std::filesystem::path& dir, bool sound, const std::string& output) {
  std::cerr << "corvalen-record: the recording is kept in " << (dir / "temp.avi").string()
            << (sound ? " and " + (dir / "temp.wav").string() : std::string()) << "; 'corvalen-record --recover "
            << dir.string() << " " << output << "' saves it, and so does Corvalen at its next start\n";
}

// Joins the recording's files into `output`. False, after saying why, when
// the output could not be made.
bool save_output(const std::filesystem::path& dir, const std::filesystem::path& video, bool sound,
                 const RecordOptions& options) {
  TAviWriter writer(dir.string());
  writer.FileName = options.output;
  writer.Gif = {options.gif_fps, options.gif_max_width};
  writer.SetVideoFileName(video.string());
  if (sound) writer.SetWavFileName((dir / "temp.wav").string());
  try {
    writer.Write();
  } catch (const AviWriterError& error) {
    std::cerr << "corvalen-record: " << error.what() << '\n';
    return false;
  }
  return true;
}

// The directory and marker of a recording straight into an AVI output: the
// file is the user's, and the marker names it, so that a killed run is
// offered back as one recorded into the directory is. A state directory that
// cannot be made costs only that.
std::unique_ptr<ScratchDir> mark_direct_recording(const std::filesystem::path& output) {
  try {
    auto dir = std::make_unique<ScratchDir>(private_temp_dir() / ("record-" + std::to_string(getpid())));
    write_recording_marker(dir->path(),
                           {std::chrono::system_clock::now(), false, {}, std::filesystem::absolute(output)});
    return dir;
  } catch (const std::runtime_error& error) {
    std::cerr << "corvalen-record: " << error.what() << "; a killed run of this recording would not be offered back\n";
    return nullptr;
  }
}

// The recorder writes AVI. With sound, or for any other kind of name, the
// video and the sound go to a private directory first and are then saved
// into the output, as the program's Save does.
int record(capture::TScreenCam& cam, GuiSteps& gui, MessageService& messages, const RecordOptions& options) {
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  capture::TrackerControl tracker;
  std::optional<sound::PulseSoundLayer> sound_layer;
  std::optional<capture::SessionSound> sound;
  const bool via_scratch = options.sound || container_for(options.output) != avifile::Container::kAvi;
  ScratchDir scratch(via_scratch ? private_temp_dir() / ("record-" + std::to_string(getpid()))
                                 : std::filesystem::path());
  const std::unique_ptr<ScratchDir> direct_mark = via_scratch ? nullptr : mark_direct_recording(options.output);
  const std::filesystem::path video_path =
      via_scratch ? scratch.path() / "temp.avi" : std::filesystem::path(options.output);
  if (options.sound) {
    sound_layer.emplace();
    sound = capture::SessionSound{options.sound_rate_hz, options.sound_source, options.sound_mix_with,
                                  scratch.path() / "temp.wav", 0};
  }
  try {
    if (via_scratch) write_recording_marker(scratch.path(), {std::chrono::system_clock::now(), options.sound});
  } catch (const std::runtime_error& error) {
    // The recording matters more than the note; a disk too full for it shows in the recording.
    std::cerr << "corvalen-record: " << error.what() << '\n';
  }
  capture::RecordingSession session({cam, tracker, messages, sound_layer ? &*sound_layer : nullptr});
  // The duration is the recording's: it counts once the start is over, which
  // waits for the sound of the first frame (or for the desktop's portal).
  session.start(video_path, sound);
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.duration_s);
  // The worker's end arrives as a step and the duration as the deadline; only
  // an interruption is polled for, since a signal handler cannot wake a wait.
  gui.wait_until(
      [&] { return interrupted || cam.RecordThread == nullptr || std::chrono::steady_clock::now() >= stop_at; },
      std::chrono::time_point_cast<std::chrono::steady_clock::duration>(stop_at), std::chrono::milliseconds(100));
  session.stop();
  std::cout << "frames written: " << cam.FramesWritten << "\nframes dropped: " << cam.DroppedFrames << '\n';
  if (!via_scratch) {
    // The worker has finished the file, whatever ended the recording.
    if (direct_mark) direct_mark->saved();
    return cam.LastResult == 1 ? 0 : kExitFailed;
  }
  // A recording that failed (it has said why) may still hold what was
  // recorded up to its failure.
  if (cam.LastResult != 1 || !save_output(scratch.path(), video_path, session.sound_recorded(), options)) {
    tell_kept(scratch.path(), session.sound_recorded(), options.output);
    return kExitFailed;
  }
  scratch.saved();
  return 0;
}

// The video an interrupted run left: its directory's temp.avi, or the file
// of the user's its marker names, which must still be a plain file.
std::optional<std::filesystem::path> interrupted_video(const std::filesystem::path& dir) {
  const auto marker = read_recording_marker(dir);
  if (!marker || marker->video.empty()) return dir / "temp.avi";
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(marker->video, error))) return std::nullopt;
  return marker->video;
}

// What an interrupted run left: a directory with its files and marker, or
// an AVI file recorded into directly. Repaired, then saved as the output
// unless that is the file itself.
int recover(const RecordOptions& options) {
  namespace fs = std::filesystem;
  const fs::path source = options.recover;
  std::error_code error;
  const bool is_dir = fs::is_directory(source, error);
  const auto lock = is_dir ? DirectoryLock::try_take(source) : nullptr;
  if (is_dir && !lock) {
    std::cerr << "corvalen-record: " << source.string() << " belongs to a recording that is still running\n";
    return kExitFailed;
  }
  const std::optional<fs::path> named = is_dir ? interrupted_video(source) : source;
  if (!named) {
    std::cerr << "corvalen-record: the recording " << source.string() << " names is no longer a plain file\n";
    return kExitFailed;
  }
  const fs::path& video = *named;
  const bool in_dir = is_dir && video.parent_path() == source;
  const bool sound = in_dir && fs::exists(source / "temp.wav", error);
  avifile::RepairResult result;
  result.ok = true;
  if (sound) result = avifile::repair_wav(source / "temp.wav");
  if (result.ok) result = avifile::repair_avi(video);
  if (!result.ok) {
    std::cerr << "corvalen-record: " << video.string() << " cannot be repaired (" << result.reason
              << "); it stays as it is\n";
    return kExitFailed;
  }
  std::cout << "repaired: " << result.frames << " frames, " << static_cast<double>(result.duration_ms) / 1000.0
            << " s, " << result.key_frames << " key frames\n";
  if (result.damaged_chunks > 0) {
    std::cout << "not kept: " << result.damaged_chunks << " damaged stretches of the data, " << result.lost_bytes
              << " bytes\n";
  }
  // A run's own directory goes once its recording is saved; any other keeps its files.
  const auto done_with_source = [&] {
    if (is_dir && source.filename().string().starts_with("record-")) {
      fs::remove_all(source, error);
    } else if (is_dir) {
      remove_recording_marker(source);
    }
  };
  if (fs::equivalent(video, options.output, error) || (is_dir && !in_dir && options.output == options.recover)) {
    if (!in_dir) std::cout << "the recording is in " << video.string() << '\n';
    done_with_source();
    return 0;
  }
  if (!save_output(in_dir ? source : video.parent_path(), video, sound, options)) {
    if (is_dir) tell_kept(source, sound, options.output);
    return kExitFailed;
  }
  done_with_source();
  return 0;
}

// Every grab takes a fresh frame block of the full frame size. Keeping freed
// blocks in the heap, instead of handing them back to the kernel and
// faulting new pages in for the next grab, saves a page fault per 4 KiB.
void keep_freed_frames() {
  constexpr int kLargestPooledBlock = 32 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargestPooledBlock);
  mallopt(M_TRIM_THRESHOLD, 4 * kLargestPooledBlock);
}

// The desktop's permission from an earlier run (a restore token) spares the
// person its question; each session hands out the one for the next run.
void keep_permission(const RecordOptions& options, portal::PortalScreenLayer::Options& portal_options) {
  const std::filesystem::path settings_file =
      options.settings.empty() ? settings::user_settings_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
                               : std::filesystem::path(options.settings);
  if (settings_file.empty()) return;
  try {
    portal_options.portal.restore_token = settings::portal_restore_token(ini::IniFile(settings_file));
  } catch (const std::runtime_error&) {
    // An unreadable file: the desktop asks, as on a first run.
  }
  portal_options.keep_restore_token = [settings_file](const std::string& token) {
    try {
      ini::IniFile file(settings_file);
      settings::write_portal_restore_token(file, token);
    } catch (const std::runtime_error&) {
      // Without the token the desktop asks again next time; the recording goes on.
    }
  };
}

// The portal asks the desktop (which may ask the person) before the size of
// its screen is known, so it is asked before anything is measured; listing
// the compressors needs no permission.
std::unique_ptr<ScreenLayer> open_screen(const RecordOptions& options) {
  const auto choice = screen_layer_choice_from_text(options.screen).value_or(ScreenLayerChoice::Automatic);
  const bool use_portal = records_through_portal(choice, std::getenv("WAYLAND_DISPLAY"));
  if (!use_portal) return std::make_unique<X11ScreenLayer>(X11ScreenLayer::Options{options.display, true});
  portal::PortalScreenLayer::Options portal_options;
  try {
    const X11ScreenLayer x11(X11ScreenLayer::Options{options.display, true});
    portal_options.width = x11.width();
    portal_options.height = x11.height();
    // The desktop shares one monitor, which the windows' coordinates place.
    portal_options.monitors = [display = options.display] { return corvalen::x11::read_display_monitors(display); };
  } catch (const std::runtime_error&) {
    // A desktop without Xwayland: the session tells the size.
  }
  portal_options.portal.embed_cursor = options.record_cursor;
  keep_permission(options, portal_options);
  auto portal = std::make_unique<portal::PortalScreenLayer>(portal_options);
  if (!options.list_compressors) portal->prepare_recording();
  return portal;
}

int run(const RecordOptions& options) {
  keep_freed_frames();
  const std::unique_ptr<ScreenLayer> screen_layer = open_screen(options);
  ScreenLayer& screen = *screen_layer;
  video::FfmpegVideoServices video;
  ConsoleMessages messages;
  GuiSteps gui;  // this thread plays the GUI thread
  capture::SteadyClock clock;
  capture::TScreenCam cam(capture::CaptureServices{screen, video, messages, gui, clock});
  cam.recordCursor = options.record_cursor;
  cam.realCursor = options.real_cursor;
  cam.EnumCompressors();
  if (options.list_compressors) {
    list_compressors(cam);
    return 0;
  }
  const int selected = select_compressor(cam, options.compressor);
  if (selected < 0) return kExitUsage;
  cam.SelectedCompressor = selected;
  configure(cam, options);
  return record(cam, gui, messages, options);
}

}  // namespace
}  // namespace corvalen::tools

int main(int argc, char** argv) {
  using namespace corvalen::tools;
  RecordOptions options;
  try {
    options = parse_record_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "corvalen-record: " << error.what() << "\nTry 'corvalen-record --help'.\n";
    return kExitUsage;
  }
  if (options.help) {
    std::cout << record_usage();
    return 0;
  }
  try {
    if (!options.recover.empty()) return recover(options);
    return run(options);
  } catch (const std::exception& error) {
    std::cerr << "corvalen-record: " << error.what() << '\n';
    return kExitFailed;
  }
}
