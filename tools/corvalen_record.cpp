// corvalen-record: the recording engine from the command line.

#include <malloc.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "assembly/avi_writer.h"
#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "platform/files/private_temp_dir.h"
#include "platform/ui/gui_steps.h"
#include "platform/ui/message_service.h"
#include "platform/video/ffmpeg_video_services.h"
#include "platform/x11/x11_screen_layer.h"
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
    if (request.caption == "Error") failed_ = true;
    return request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  }
  bool failed() const { return failed_; }

private:
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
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
  cam.msPFRecord = options.period_ms;
  cam.FPSPlayback = options.rate_fps;
  cam.compressionQuality = options.quality;
  cam.KeyFramesEvery = options.key_frame_every;
  cam.recordCursor = options.record_cursor;
  cam.autoPan = false;
  const std::int32_t left = options.left.value_or(0), top = options.top.value_or(0);
  cam.RecordRect = capture::CaptureRectangle{left, top, left + options.width.value_or(cam.ScreenWidth),
                                             top + options.height.value_or(cam.ScreenHeight)};
}

// Removes the file when the owner goes.
class ScopedFile {
public:
  explicit ScopedFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~ScopedFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

int record(capture::TScreenCam& cam, GuiSteps& gui, const RecordOptions& options, const std::string& avi_path) {
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  capture::TrackerControl tracker;
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.duration_s);
  cam.StartRecording(tracker, avi_path);
  gui.wait_until(
      [&] { return interrupted || cam.RecordThread == nullptr || std::chrono::steady_clock::now() >= stop_at; });
  cam.StopRecording();
  gui.wait_until([&] { return cam.RecordThread == nullptr; });
  std::cout << "frames written: " << cam.FramesWritten << "\nframes dropped: " << cam.DroppedFrames << '\n';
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

int run(const RecordOptions& options) {
  keep_freed_frames();
  X11ScreenLayer screen(X11ScreenLayer::Options{options.display, true});
  video::FfmpegVideoServices video;
  ConsoleMessages messages;
  GuiSteps gui;  // this thread plays the GUI thread
  capture::SteadyClock clock;
  capture::TScreenCam cam(capture::CaptureServices{screen, video, messages, gui, clock});
  cam.recordCursor = options.record_cursor;
  cam.EnumCompressors();
  if (options.list_compressors) {
    list_compressors(cam);
    return 0;
  }
  const int selected = select_compressor(cam, options.compressor);
  if (selected < 0) return kExitUsage;
  cam.SelectedCompressor = selected;
  configure(cam, options);
  if (container_for(options.output) == avifile::Container::kAvi) {
    const int result = record(cam, gui, options, options.output);
    return messages.failed() ? kExitFailed : result;
  }
  // The recorder writes AVI; an MP4 or Matroska name gets the recording
  // saved into it afterwards, as the program's Save does.
  const std::filesystem::path dir = private_temp_dir();
  const ScopedFile recording(dir / ("record-" + std::to_string(::getpid()) + ".avi"));
  const int result = record(cam, gui, options, recording.path().string());
  if (messages.failed()) return kExitFailed;
  TAviWriter writer(dir.string());
  writer.FileName = options.output;
  writer.SetVideoFileName(recording.path().string());
  writer.Write();
  return result;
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
    return run(options);
  } catch (const std::exception& error) {
    std::cerr << "corvalen-record: " << error.what() << '\n';
    return kExitFailed;
  }
}
