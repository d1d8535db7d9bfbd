#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "capture/video/fake_video_services.h"
#include "platform/screen/fake_screen_layer.h"
#include "platform/ui/gui_steps.h"
#include "platform/ui/scripted_messages.h"
#include "testing/temp_dir.h"

namespace corvalen::capture::testing {

// A component over a screen in memory, scripted video services, a scripted
// clock and scripted message boxes; the test's thread is the GUI thread.
class CamFixture : public ::testing::Test {
protected:
  // Builds the component; the script's on_write, when empty, advances the
  // clock by write_cost_ms[position] (0 when not listed).
  void make_cam(video::FakeVideoServices::Script script = {}) {
    if (!script.on_write) {
      script.on_write = [this](std::int32_t position) {
        const auto cost = write_cost_ms.find(position);
        if (cost != write_cost_ms.end()) clock.advance(cost->second);
      };
    }
    video = std::make_unique<video::FakeVideoServices>(std::move(script));
    cam = std::make_unique<TScreenCam>(CaptureServices{screen, *video, messages, gui, clock});
    cam->RecordRect = ScreenRect{10, 20, 10 + 160, 20 + 120};
    cam->autoPan = false;
  }

  // Stops the recording once the clock reaches the time.
  void stop_at(std::uint32_t time_ms) {
    clock.set_on_sleep([this, time_ms](std::uint32_t now) {
      if (now >= time_ms) cam->Recording = false;
    });
  }

  // Runs RecordAVI on this thread, as the worker would.
  int record() {
    cam->Recording = true;
    return cam->RecordAVI(tracker, temp / "temp.avi");
  }

  video::FakeVideoServices::File only_file() const {
    const auto files = video->files();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? video::FakeVideoServices::File{} : files.front();
  }

  FakeScreenLayer screen{PixelFormat{32, 0xFF0000, 0x00FF00, 0x0000FF}, 1024, 766};
  ScriptedMessages messages;
  GuiSteps gui;
  ScriptedClock clock{1000};
  std::map<std::int32_t, std::uint32_t> write_cost_ms;
  std::unique_ptr<video::FakeVideoServices> video;
  std::unique_ptr<TScreenCam> cam;
  TrackerControl tracker;
  corvalen::testing::TempDir temp;
};

}  // namespace corvalen::capture::testing
