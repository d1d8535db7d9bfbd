#pragma once

#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "capture/video/ffmpeg_video_services.h"
#include "platform/ui/gui_steps.h"
#include "platform/ui/scripted_messages.h"
#include "platform/x11/x11_screen_layer.h"

namespace corvalen::capture::testing {

// The recording component over the test's X server and the real video
// services, on the real clock, with message boxes answered by script; the
// test's thread is the GUI thread. `use_damage` false reads the screen whole
// at every pass, as on a server without DAMAGE, so that every slot gets a
// frame.
struct RealCamStack {
  explicit RealCamStack(bool use_damage) : screen{{.display_name = "", .use_damage = use_damage}} {}

  X11ScreenLayer screen;
  video::FfmpegVideoServices video;
  ScriptedMessages messages;
  GuiSteps gui;
  SteadyClock clock;
  TScreenCam cam{CaptureServices{screen, video, messages, gui, clock}};
  TrackerControl tracker;
};

}  // namespace corvalen::capture::testing
