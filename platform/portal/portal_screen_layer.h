#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry/monitor.h"
#include "platform/portal/screen_cast_portal.h"
#include "platform/portal/shared_monitor.h"
#include "platform/screen/screen_layer.h"

namespace corvalen::portal {

class ScreenStream;

// The screen layer for Wayland desktops, where no client may read the
// screen: the desktop's ScreenCast portal shares one monitor, whose pictures
// arrive over PipeWire. The first recording asks the desktop (which may show
// its own dialog); the session then stays open for later recordings. Until
// then every copy is black.
class PortalScreenLayer : public ScreenLayer {
public:
  struct Options {
    ScreenCastSession::Options portal;
    // The screen's size in the windows' coordinates: the X root's, which
    // is the picture's divided by the output's scale. 0: the monitor's, as
    // the session tells it.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::chrono::milliseconds connect_timeout{10'000};
    // A static screen sends no picture at all; the first copy of a session
    // waits this long for one, then goes on black.
    std::chrono::milliseconds first_picture_wait{3'000};
    // The desktop draws what the program changed at Record (the area
    // frame's windows) only after the X server has it, so the picture it
    // last sent may still show the frame whole: the first copy of each
    // recording waits this long for the next picture. A screen that changes
    // no more sends none, and its latest picture is then current.
    std::chrono::milliseconds fresh_picture_wait{250};
    // The desktop's monitors in the windows' coordinates, read at each
    // prepare_recording(), to find where the shared one lies. Empty: one
    // monitor of width x height at 0,0.
    std::function<std::vector<Monitor>()> monitors;
    // Told each new restore token the desktop hands out, to keep it for the
    // next run.
    std::function<void(const std::string&)> keep_restore_token;
    // How the calling thread passes the time while the desktop is asked
    // (its dialog may stay up for minutes), so that a GUI can keep running:
    // returns once `answered()` holds, or earlier to give up. Empty: the
    // thread waits, blocked.
    std::function<void(const std::function<bool()>& answered)> wait_for_answer;
  };

  explicit PortalScreenLayer(Options options);
  ~PortalScreenLayer() override;
  PortalScreenLayer(const PortalScreenLayer&) = delete;
  PortalScreenLayer& operator=(const PortalScreenLayer&) = delete;

  // GUI thread, while no recording runs: opens a session unless one is
  // open and working. Throws ScreenCastRefused or std::runtime_error.
  void prepare_recording() override;

  PixelFormat pixel_format() const override;
  std::int32_t width() const override;
  std::int32_t height() const override;
  std::optional<ScreenImage> copy_rectangle(std::int32_t left, std::int32_t top, std::int32_t width,
                                            std::int32_t height) override;
  // The desktop draws the pointer into its pictures, so there is none to add.
  CursorState current_cursor() override { return {}; }
  const CursorPicture& arrow_cursor() const override;
  std::vector<PaletteEntry> color_table() override { return {}; }
  // Once the stream has failed, the desktop has ended the sharing or the
  // area has left the shared monitor.
  std::optional<std::string> lost_reason() override;

  // Picture pixels per X root pixel: the output's scale; 1 before a session.
  double picture_scale() const override;

private:
  struct Opened;
  static Opened open_session(const Options& options, const std::atomic<bool>* abandoned);
  Opened open_while_waiting();
  std::vector<Monitor> current_monitors() const;
  void pass_on_restore_token();
  // The screen in the picture's pixels, as the grabber counts them.
  ScreenSize scaled_screen() const;

  Options options_;
  std::unique_ptr<ScreenCastSession> session_;
  std::unique_ptr<ScreenStream> stream_;
  SharedMonitor shared_;
  std::optional<std::string> outside_shared_;
  bool first_copy_of_session_ = true;
  bool first_copy_of_recording_ = true;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace corvalen::portal
