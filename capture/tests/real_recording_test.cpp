// Recordings of a real X server through the real video services, read back
// with libavformat.

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>

#include "capture/tests/real_cam_stack.h"
#include "capture/video/tests/avi_probe.h"
#include "testing/colour_window.h"
#include "testing/temp_dir.h"
#include "testing/xvfb_server.h"

namespace corvalen::capture::testing {
namespace {

using Colour = std::array<std::uint8_t, 3>;
using Clock_ = std::chrono::steady_clock;

// Pure primaries lie far apart in RGB, so even a lossy coder's decoded sample stays nearest the
// colour that was painted.
constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

::corvalen::testing::Rgb rgb(const Colour& c) {
  return {c[0], c[1], c[2]};
}

// The colour a decoded sample is closest to, as an index into the list.
int nearest(const Colour& sample, const std::vector<Colour>& colours) {
  // The starting distance of 2^30 is above any real squared distance (at most 3 × 255² = 195075),
  // so the first colour always takes the lead. An empty list returns 0.
  int best = 0, best_distance = 1 << 30;
  for (int i = 0; i < static_cast<int>(colours.size()); ++i) {
    int distance = 0;
    // This is the squared RGB distance. For example, the sample {200, 40, 30} is 55² + 40² + 30² =
    // 5525 from red but 200² + 215² + 30² = 87125 from green, so it counts as red.
    for (int c = 0; c < 3; ++c) distance += (sample[c] - colours[i][c]) * (sample[c] - colours[i][c]);
    // The comparison is strict, so a tie keeps the earlier index in the list.
    if (distance < best_distance) best = i, best_distance = distance;
  }
  return best;
}

// kTracksDamage goes to the stack as use_damage. With false, the screen is read whole at every
// pass, so every slot gets a frame.
template <bool kTracksDamage>
class RecordingTest : public ::testing::Test, protected RealCamStack {
protected:
  RecordingTest() : RealCamStack(kTracksDamage) {
    // The recorded area is exactly the 160 × 120 window painted below.
    cam.RecordRect = ScreenRect{kLeft, kTop, kLeft + 160, kTop + 120};
    // The cursor is left out so it cannot fall on the sampled pixels and change their colour.
    cam.recordCursor = false;
  }

  // This keeps running GUI steps until the steady clock passes the deadline, instead of sleeping,
  // so the work the recording posts to the GUI thread still runs.
  void run_gui_for(std::chrono::milliseconds duration) {
    const auto until = Clock_::now() + duration;
    gui.wait_until([&] { return Clock_::now() >= until; });
  }
  // The returned span runs from start() to the stop call. It is measured before waiting, so the
  // time the worker takes to close is not counted. The worker has ended only once RecordThread is
  // null again.
  std::chrono::milliseconds stop_and_wait() {
    cam.StopRecording();
    const auto stopped = Clock_::now();
    gui.wait_until([&] { return cam.RecordThread == nullptr; });
    return std::chrono::duration_cast<std::chrono::milliseconds>(stopped - started);
  }
  void start() {
    // The start time is taken just before StartRecording, so the recorded span measured from it
    // can only run slightly long.
    started = Clock_::now();
    cam.StartRecording(tracker, temp / "temp.avi");
  }

  // Both the window and the recorded area are placed here, and they must match, because the colour
  // checks assume the recording shows only the painted window.
  static constexpr int kLeft = 100, kTop = 80;
  ::corvalen::testing::ColourWindow window{ScreenRect{kLeft, kTop, kLeft + 160, kTop + 120}, {}};
  corvalen::testing::TempDir temp;
  Clock_::time_point started;
};

using RealRecordingTest = RecordingTest<false>;
using DamageRecordingTest = RecordingTest<true>;

TEST_F(RealRecordingTest, FramesSitWhereTheirTimeSaysAndShowTheColoursInOrder) {
  window.paint(rgb(kRed));
  start();
  run_gui_for(std::chrono::milliseconds(450));
  window.paint(rgb(kGreen));
  run_gui_for(std::chrono::milliseconds(450));
  window.paint(rgb(kBlue));
  run_gui_for(std::chrono::milliseconds(450));
  const auto recorded = stop_and_wait();

  // The point 80, 60 is the centre of the 160 × 120 area, well inside the window.
  const auto video = video::testing::probe_avi(temp / "temp.avi", 80, 60);
  EXPECT_EQ(video::fourcc_text(video.codec_tag), "MSVC");
  EXPECT_EQ(video.width, 160);
  EXPECT_EQ(video.height, 120);
  // Ten frames a second follow from the default 100 ms period.
  EXPECT_EQ(video.rate_num, 10 * video.rate_den);
  // Each written frame has exactly one position in the file.
  ASSERT_EQ(static_cast<int>(video.positions.size()), cam.FramesWritten.load());
  EXPECT_TRUE(std::is_sorted(video.positions.begin(), video.positions.end()));
  EXPECT_EQ(video.positions.front(), 0);
  // The last frame was grabbed less than one period before the stop.
  const double recorded_frames = recorded.count() / 100.0;
  // The elapsed milliseconds over the 100 ms period give the slot count. For example, 1370 ms
  // gives 13.7, and the last position should lie within 1.6 of it.
  EXPECT_NEAR(static_cast<double>(video.positions.back()), recorded_frames, 1.6);
  // The stream lasts up to its last slot, empty slots included.
  EXPECT_EQ(video.frame_count, video.positions.back() + 1);
  // Every slot up to the last one is counted once, as either written or dropped.
  EXPECT_EQ(cam.DroppedFrames + cam.FramesWritten, video.positions.back() + 1);

  std::vector<int> sequence;
  for (const auto& colour : video.colours) {
    const int index = nearest(colour, {kRed, kGreen, kBlue});
    // Runs of the same colour collapse to one entry, so the sequence lists only colour changes.
    // Red, green and blue must each appear in order, none skipped or repeated.
    if (sequence.empty() || sequence.back() != index) sequence.push_back(index);
  }
  EXPECT_THAT(sequence, ::testing::ElementsAre(0, 1, 2));
  // A smooth recording shows no message box.
  EXPECT_TRUE(messages.shown().empty());
}

TEST_F(RealRecordingTest, APauseLeavesNoGapInThePlayback) {
  window.paint(rgb(kRed));
  start();
  run_gui_for(std::chrono::milliseconds(500));
  cam.PauseRecording();
  run_gui_for(std::chrono::milliseconds(700));
  cam.PauseRecording();
  run_gui_for(std::chrono::milliseconds(500));
  const auto recorded = stop_and_wait();

  const auto video = video::testing::probe_avi(temp / "temp.avi");
  // The 700 ms spent paused is taken out of the elapsed time. For example, 1720 ms leaves 10.2
  // slots.
  const double unpaused_frames = (recorded.count() - 700) / 100.0;
  EXPECT_NEAR(static_cast<double>(video.positions.back()), unpaused_frames, 2.5);
  std::int64_t largest_gap = 0;
  for (std::size_t i = 1; i < video.positions.size(); ++i) {
    largest_gap = std::max(largest_gap, video.positions[i] - video.positions[i - 1]);
  }
  // Without the cut, the pause would leave a gap of about seven slots.
  EXPECT_LE(largest_gap, 2) << "the paused time is cut out of the timeline";
}

// The loop sleeps the rest of a period in one go; a stop wakes it, so even a
// ten-second period ends at once.
TEST_F(RealRecordingTest, AStopEndsTheSleepOfALongPeriodAtOnce) {
  // With a ten-second period, the loop would sleep almost ten seconds after the first frame unless
  // the stop woke it.
  cam.msPFRecord = 10000;
  window.paint(rgb(kRed));
  start();
  gui.wait_until([&] { return cam.FramesWritten > 0; });
  cam.StopRecording();
  const auto stopped = Clock_::now();
  gui.wait_until([&] { return cam.RecordThread == nullptr; });
  // Five seconds is half the period, so passing shows the sleep was cut short.
  EXPECT_LT(Clock_::now() - stopped, std::chrono::seconds(5));
  const auto video = video::testing::probe_avi(temp / "temp.avi");
  EXPECT_THAT(video.positions, ::testing::ElementsAre(0));
}

// Scans the catalogue for the H264 entry and records through it, to show that an odd 101 × 75 area
// is written at a size the coder accepts.
TEST_F(RealRecordingTest, TheChosenCompressorRecordsAtASizeItTakes) {
  cam.EnumCompressors();
  int h264 = -1;
  for (int i = 0; i < cam.CompressorCount; ++i) {
    if (cam.Compressors[i].fccHandler == video::make_fourcc("H264")) h264 = i;
  }
  ASSERT_NE(h264, -1);
  cam.SelectedCompressor = h264;
  // The area is deliberately odd in both width and height.
  cam.RecordRect = ScreenRect{kLeft, kTop, kLeft + 101, kTop + 75};
  window.paint(rgb(kGreen));
  start();
  run_gui_for(std::chrono::milliseconds(400));
  stop_and_wait();
  const auto video = video::testing::probe_avi(temp / "temp.avi", 50, 37);
  EXPECT_EQ(video::fourcc_text(video.codec_tag), "H264");
  // The stream comes out one pixel larger each way, at 102 × 76, even in both directions.
  EXPECT_EQ(video.width, 102);
  EXPECT_EQ(video.height, 76);
  ASSERT_FALSE(video.colours.empty());
  // Index 1 of the list is green.
  EXPECT_EQ(nearest(video.colours.back(), {kRed, kGreen, kBlue}), 1);
}

// A screen where nothing is drawn: after the first frame only the key
// frames asked for are written, every other slot stays empty, and every
// frame decodes to the same picture.
TEST_F(DamageRecordingTest, AStillScreenWritesOnlyTheKeyFramesAskedFor) {
  // Without DAMAGE on the test server, the checks below would not be meaningful.
  ASSERT_TRUE(screen.tracks_damage());
  cam.KeyFramesEvery = 4;
  window.paint(rgb(kGreen));
  start();
  run_gui_for(std::chrono::milliseconds(1500));
  const auto recorded = stop_and_wait();

  // Position 0, 0 is the top-left pixel of the recorded area. The decoded pictures are compared
  // below.
  const auto video = video::testing::probe_avi(temp / "temp.avi", 0, 0, true);
  ASSERT_GE(video.positions.size(), 3u);
  EXPECT_EQ(video.positions.front(), 0);
  // The last frame closes the stream at the last slot, key frame or not.
  for (std::size_t i = 1; i + 1 < video.positions.size(); ++i) {
    // Between written frames, at least four slots pass, matching KeyFramesEvery; the last frame is
    // exempt.
    EXPECT_GE(video.positions[i] - video.positions[i - 1], 4) << "frame " << i;
  }
  EXPECT_EQ(video.frame_count, video.positions.back() + 1);
  // Even with few frames written, the stream's length follows the elapsed time at 100 ms a slot.
  EXPECT_NEAR(static_cast<double>(video.frame_count), recorded.count() / 100.0, 1.6);
  // FramesWritten counts only frames actually written, not the empty slots.
  EXPECT_EQ(cam.FramesWritten, static_cast<std::int32_t>(video.positions.size()));
  ASSERT_EQ(video.pictures.size(), video.positions.size());
  for (std::size_t i = 1; i < video.pictures.size(); ++i) {
    EXPECT_TRUE(video.pictures[i] == video.pictures[0]) << "frame " << i << " differs from the first";
  }
  EXPECT_TRUE(messages.shown().empty());
}

// A few pixels drawn in a corner: the frame written for them, read only in
// part from the screen, decodes to exactly what a full read of the screen
// shows (a lossless coder, so that the pixels can be compared).
TEST_F(DamageRecordingTest, ACornerChangeGivesTheFramesAFullReadGives) {
  // Picks FFV1 from the catalogue so the pixels can be compared exactly.
  cam.EnumCompressors();
  int lossless = -1;
  for (int i = 0; i < cam.CompressorCount; ++i) {
    if (cam.Compressors[i].fccHandler == video::make_fourcc("FFV1")) lossless = i;
  }
  ASSERT_NE(lossless, -1);
  cam.SelectedCompressor = lossless;
  window.paint(rgb(kBlue));
  ::corvalen::testing::ColourWindow corner{ScreenRect{kLeft + 155, kTop + 117, kLeft + 160, kTop + 120}, {}};
  corner.paint(rgb(kBlue));
  start();
  run_gui_for(std::chrono::milliseconds(350));
  // Only the small corner changes, so only a part of the screen needs to be read for this frame.
  corner.paint(rgb(kRed));
  run_gui_for(std::chrono::milliseconds(350));
  stop_and_wait();

  // A separate layer without shared memory or DAMAGE reads the same rectangle whole, and serves as
  // the reference.
  X11ScreenLayer full{{.display_name = "", .use_shm = false, .use_damage = false}};
  const std::optional<ScreenImage> expected = full.copy_rectangle(kLeft, kTop, 160, 120);
  ASSERT_TRUE(expected);
  std::vector<std::uint8_t> expected_rgb;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      // Screen pixels are four bytes each in BGRX order, with rows stride_bytes apart. They are
      // turned into RGB triples to match the decoded pictures.
      const std::uint8_t* bgrx = expected->pixels + y * expected->stride_bytes + 4 * x;
      expected_rgb.insert(expected_rgb.end(), {bgrx[2], bgrx[1], bgrx[0]});
    }
  }
  // Position 159, 119 is the bottom-right pixel, inside the corner that changes.
  const auto video = video::testing::probe_avi(temp / "temp.avi", 159, 119, true);
  EXPECT_EQ(video::fourcc_text(video.codec_tag), "FFV1");
  ASSERT_GE(video.pictures.size(), 2u);
  EXPECT_EQ(video.colours.front(), kBlue);
  EXPECT_EQ(video.colours.back(), kRed);
  // The last decoded picture must equal the full read byte for byte.
  EXPECT_TRUE(video.pictures.back() == expected_rgb) << "the last frame differs from a full read";
}

// The X server the recording grabs from ends in the middle of it: the worker
// ends on its own, with one notice, and the frames it had are a finished,
// readable file.
TEST(ServerGoneTest, AKilledXServerEndsTheRecordingOnceAndKeepsTheFile) {
  // This server is private to the test, so destroying it affects nothing else. It runs 640 × 480
  // at depth 24.
  auto server =
      std::make_unique<::corvalen::testing::XvfbServer>(::corvalen::testing::XvfbServer::Options{640, 480, 24});
  ::corvalen::testing::ColourWindow window{ScreenRect{100, 80, 260, 200}, rgb(kRed), {}, server->display()};
  // The screen layer grabs from the private server rather than the default display.
  X11ScreenLayer screen{{.display_name = server->display()}};
  video::FfmpegVideoServices video;
  ScriptedMessages messages;
  GuiSteps gui;
  SteadyClock clock;
  TScreenCam cam{CaptureServices{screen, video, messages, gui, clock}};
  cam.RecordRect = ScreenRect{100, 80, 260, 200};
  cam.recordCursor = false;
  TrackerControl tracker;
  corvalen::testing::TempDir temp;
  cam.StartRecording(tracker, temp / "temp.avi");
  const auto run_gui_for = [&](std::chrono::milliseconds duration) {
    const auto until = Clock_::now() + duration;
    gui.wait_until([&] { return Clock_::now() >= until; });
  };
  run_gui_for(std::chrono::milliseconds(500));
  // Destroying the XvfbServer object ends the server in the middle of the recording.
  server.reset();  // the X server ends
  const auto until = Clock_::now() + std::chrono::seconds(5);
  // The wait gives up after five seconds, so a recording that never ends fails the test instead of
  // hanging it.
  gui.wait_until([&] { return cam.RecordThread == nullptr || Clock_::now() >= until; });
  ASSERT_EQ(cam.RecordThread, nullptr) << "the recording went on without its X server";
  // Exactly one notice appears, not one per failed grab.
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_EQ(messages.shown()[0].text,
            "The recording stopped: The connection to the X server was lost. What was recorded until then is kept.");
  const auto recorded = video::testing::probe_avi(temp / "temp.avi", 80, 60);
  EXPECT_EQ(recorded.width, 160);
  ASSERT_GE(recorded.colours.size(), 2u);
  // Index 0 is red: the frames taken before the server ended are readable.
  EXPECT_EQ(nearest(recorded.colours.front(), {kRed, kGreen, kBlue}), 0);
}

struct ScreenChangeCase {
  const char* name;
  std::vector<::corvalen::testing::MonitorPlacement> before;
  // This is the recorded area. It lies on the monitor that the change removes, or inside the
  // shrinking screen.
  ScreenRect recorded;
  std::vector<::corvalen::testing::MonitorPlacement> after;
  std::optional<ScreenSize> screen_after;  // else just large enough for the monitors
  // This sentence is expected between the fixed start and end of the notice text.
  const char* reason;
};

// The screen changes under a running recording, as xrandr changes it on a
// desktop: the worker ends on its own, with one notice that says why, and
// the frames it had are a finished, readable file.
TEST(ScreenChangeTest, AChangedScreenEndsTheRecordingOnceAndKeepsTheFile) {
  ::corvalen::testing::DummyXServer server;
  // In the second and third cases, 1280 + 1024 = 2304 wide. The third keeps the screen at 2304 ×
  // 1024, so the reason given is the lost monitor, not a changed resolution.
  const std::vector<ScreenChangeCase> cases = {
      {"a lower resolution",
       {{0, 0, 1280, 1024, true}},
       {100, 80, 260, 200},
       {{0, 0, 1024, 768, true}},
       std::nullopt,
       "The screen's resolution changed from 1280x1024 to 1024x768."},
      {"the recorded monitor, right of the primary, unplugged",
       {{0, 0, 1280, 1024, true}, {1280, 0, 1024, 768}},
       {1380, 80, 1540, 200},
       {{0, 0, 1280, 1024, true}},
       std::nullopt,
       "The screen's resolution changed from 2304x1024 to 1280x1024."},
      {"the recorded monitor switched off, the screen's size kept",
       {{0, 0, 1280, 1024, true}, {1280, 0, 1024, 768}},
       {1380, 80, 1540, 200},
       {{0, 0, 1280, 1024, true}},
       ScreenSize{2304, 1024},
       "The monitor that showed the recorded area was switched off or unplugged."},
  };
  // Every object is built inside the loop body, so each case starts from a fresh recording and
  // tears it down before the next.
  for (const ScreenChangeCase& c : cases) {
    // SCOPED_TRACE adds the case name to any failure reported in this iteration.
    SCOPED_TRACE(c.name);
    // The monitors are laid out before the window and screen layer are created.
    server.set_monitors(c.before);
    ::corvalen::testing::ColourWindow window{c.recorded, rgb(kRed), {}, server.display()};
    X11ScreenLayer screen{{.display_name = server.display()}};
    video::FfmpegVideoServices video;
    ScriptedMessages messages;
    GuiSteps gui;
    SteadyClock clock;
    TScreenCam cam{CaptureServices{screen, video, messages, gui, clock}};
    cam.RecordRect = c.recorded;
    cam.recordCursor = false;
    TrackerControl tracker;
    corvalen::testing::TempDir temp;
    cam.StartRecording(tracker, temp / "temp.avi");
    const auto written = Clock_::now() + std::chrono::seconds(5);
    // The change comes only after at least two frames are written, so there is something to keep.
    gui.wait_until([&] { return cam.FramesWritten.load() >= 2 || Clock_::now() >= written; });
    ASSERT_GE(cam.FramesWritten.load(), 2) << "the recording did not start";
    // A screen size given by the case overrides the size derived from the monitors.
    server.set_monitors(c.after, c.screen_after);
    const auto until = Clock_::now() + std::chrono::seconds(5);
    gui.wait_until([&] { return cam.RecordThread == nullptr || Clock_::now() >= until; });
    ASSERT_EQ(cam.RecordThread, nullptr) << "the recording went on over a changed screen";
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text,
              std::string("The recording stopped: ") + c.reason + " What was recorded until then is kept.");
    // The point 80, 60 is the centre of the 160 × 120 recording.
    const auto recorded = video::testing::probe_avi(temp / "temp.avi", 80, 60);
    EXPECT_EQ(recorded.width, 160);
    ASSERT_FALSE(recorded.colours.empty());
    EXPECT_EQ(nearest(recorded.colours.front(), {kRed, kGreen, kBlue}), 0);
  }
}

}  // namespace
}  // namespace corvalen::capture::testing
