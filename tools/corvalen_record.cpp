// corvalen-record: the recording engine from the command line.

#include <malloc.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>

#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "platform/portal/portal_screen_layer.h"
#include "platform/screen/screen_choice.h"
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

int record(capture::TScreenCam& cam, GuiSteps& gui, const RecordOptions& options) {
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  capture::TrackerControl tracker;
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.duration_s);
  cam.StartRecording(tracker, options.output);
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
  } catch (const std::runtime_error&) {
    // A desktop without Xwayland: the session tells the size.
  }
  portal_options.portal.embed_cursor = options.record_cursor;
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
  cam.EnumCompressors();
  if (options.list_compressors) {
    list_compressors(cam);
    return 0;
  }
  const int selected = select_compressor(cam, options.compressor);
  if (selected < 0) return kExitUsage;
  cam.SelectedCompressor = selected;
  configure(cam, options);
  const int result = record(cam, gui, options);
  return messages.failed() ? kExitFailed : result;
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
