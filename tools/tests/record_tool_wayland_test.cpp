// corvalen-record on a Wayland desktop, through the screen-sharing portal.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "capture/video/fourcc.h"
#include "capture/video/tests/avi_probe.h"
#include "platform/x11/tests/x_test_scene.h"
#include "testing/child_process.h"
#include "testing/pulse_daemon.h"
#include "testing/sound_check.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "testing/wayland_desktop.h"

namespace corvalen::tools {
namespace {

using ::testing::HasSubstr;
using x11::testing::Rgb;
using x11::testing::XTestScene;
using Colour = std::array<std::uint8_t, 3>;

constexpr Rgb kRed{230, 20, 20};
constexpr Rgb kGreen{20, 230, 20};
constexpr Rgb kBlue{20, 20, 230};
constexpr Colour kBackground{0x20, 0x40, 0x60};

// Microsoft Video 1 keeps 5 bits a channel.
bool near(const Colour& got, const Colour& wanted) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::abs(int(got[i]) - int(wanted[i])) > 10) return false;
  }
  return true;
}

Colour colour_of(Rgb rgb) {
  return {rgb.red, rgb.green, rgb.blue};
}

std::string describe(const std::vector<Colour>& colours) {
  std::string text;
  for (const Colour& c : colours)
    text += " " + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
  return text;
}

// Whether the AVI file being written holds a video chunk in its data yet (the
// recording hands its frames to the file at least once a second).
bool holds_a_frame(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto data = bytes.find("movi");
  return data != std::string::npos && bytes.find("00dc", data) != std::string::npos;
}

class RecordToolWaylandTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { desktop_ = new corvalen::testing::WaylandDesktop(); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  // Records the rectangle (50, 50, 320, 240) for the duration, 30 frames a second.
  int record(const std::filesystem::path& path, double duration_s, std::string* output) {
    return corvalen::testing::run_program(
        {CORVALEN_RECORD, "--screen", "portal", "--rect", "50,50,320,240", "--duration", std::to_string(duration_s),
         "--fps", "30", "--no-cursor", "--settings", (temp / "corvalen.ini").string(), path.string()},
        output);
  }

  static corvalen::testing::WaylandDesktop* desktop_;
  corvalen::testing::TempDir temp;
  XTestScene scene{desktop_->x_display()};
};

corvalen::testing::WaylandDesktop* RecordToolWaylandTest::desktop_ = nullptr;

TEST_F(RecordToolWaylandTest, RecordsAnAnimatedScreenInItsColours) {
  // A window at (150, 100) in screen terms: (100, 50) in the frame.
  const xcb_window_t window = scene.add_window(150, 100, 100, 80, kRed);
  std::atomic<bool> animating{true};
  std::thread animation([&] {
    XTestScene painter(desktop_->x_display());
    const Rgb colours[] = {kRed, kGreen, kBlue};
    for (int step = 0; animating; ++step) {
      painter.set_colour(window, colours[step % 3]);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  const auto path = temp / "animated.avi";
  std::string output;
  const int status = record(path, 2.0, &output);
  animating = false;
  animation.join();
  ASSERT_EQ(status, 0) << output;
  const auto inside = video::testing::probe_avi(path, 140, 80);
  const auto outside = video::testing::probe_avi(path, 20, 20);
  EXPECT_EQ(video::fourcc_text(inside.codec_tag), "MSVC");
  EXPECT_EQ(inside.width, 320);
  EXPECT_EQ(inside.height, 240);
  // Nearly every slot of two seconds carries a new picture.
  EXPECT_GE(inside.positions.size(), 40u) << output;
  int seen[3] = {0, 0, 0};
  for (const Colour& colour : inside.colours) {
    const bool known =
        near(colour, colour_of(kRed)) || near(colour, colour_of(kGreen)) || near(colour, colour_of(kBlue));
    EXPECT_TRUE(known) << "inside the window:" << describe({colour});
    seen[0] += near(colour, colour_of(kRed));
    seen[1] += near(colour, colour_of(kGreen));
    seen[2] += near(colour, colour_of(kBlue));
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[2], 0);
  for (const Colour& colour : outside.colours) EXPECT_TRUE(near(colour, kBackground)) << describe({colour});
}

TEST_F(RecordToolWaylandTest, AStaticScreenLeavesEmptySlotsAfterItsFirstFrame) {
  const xcb_window_t window = scene.add_window(150, 100, 100, 80, kRed);
  const auto path = temp / "static.avi";
  std::string output;
  std::thread change_once([&] {
    // After the first frame has reached the file (the portal's handshake and
    // first picture take as long as the machine is busy), the screen changes
    // once, then stays.
    corvalen::testing::wait_until([&] { return holds_a_frame(path); }, std::chrono::milliseconds(20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XTestScene painter(desktop_->x_display());
    painter.set_colour(window, kGreen);
  });
  const int status = record(path, 3.0, &output);
  change_once.join();
  ASSERT_EQ(status, 0) << output;
  const auto video = video::testing::probe_avi(path, 140, 80);
  // A picture or two may still come in while the recording starts; after
  // that only the one change, the key frames asked for (five slots apart by
  // default), which repeat the last picture, and the last slot, which closes
  // the stream: every other gap is a key frame's.
  ASSERT_GE(video.positions.size(), 2u) << output;
  int short_gaps = 0;
  for (std::size_t i = 1; i < video.positions.size(); ++i)
    short_gaps += video.positions[i] - video.positions[i - 1] < 5;
  EXPECT_LE(short_gaps, 4) << output;
  EXPECT_TRUE(near(video.colours.front(), colour_of(kRed))) << describe(video.colours);
  EXPECT_TRUE(near(video.colours.back(), colour_of(kGreen))) << describe(video.colours);
  // Three seconds are 90 slots; the change came about half-way.
  EXPECT_GE(video.positions.back() - video.positions.front(), 10) << output;
}

TEST(RecordToolWaylandRefusalTest, ARefusedScreenCastRecordsNothingAndSaysWhy) {
  corvalen::testing::WaylandDesktop desktop({.refuse_screen_cast = true});
  corvalen::testing::TempDir temp;
  std::string output;
  EXPECT_EQ(corvalen::testing::run_program({CORVALEN_RECORD, "--screen", "portal", "--duration", "1", "--settings",
                                            (temp / "corvalen.ini").string(), (temp / "refused.avi").string()},
                                           &output),
            1);
  EXPECT_THAT(output, HasSubstr("did not allow the screen to be recorded"));
  EXPECT_FALSE(std::filesystem::exists(temp / "refused.avi"));
}

// The desktop's permission is kept in the settings file, the GUI's own or
// the one named, so that only the first run is asked.
TEST(RecordToolWaylandPermissionTest, OnlyTheFirstRunIsAsked) {
  corvalen::testing::WaylandDesktop desktop({.count_screen_cast_questions = true});
  corvalen::testing::TempDir temp;
  const auto settings = temp / "corvalen.ini";
  for (int run = 1; run <= 2; ++run) {
    std::string output;
    ASSERT_EQ(corvalen::testing::run_program(
                  {CORVALEN_RECORD, "--screen", "portal", "--rect", "0,0,64,64", "--duration", "0.3", "--settings",
                   settings.string(), (temp / ("run" + std::to_string(run) + ".avi")).string()},
                  &output),
              0)
        << output;
    EXPECT_EQ(desktop.screen_cast_questions(), 1) << "run " << run;
  }
  std::ifstream file(settings);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("PortalRestoreToken=")) << "the permission was not kept";
}

// Sound needs nothing of its own on such a desktop: PipeWire's PulseAudio
// server takes the recorder as any PulseAudio client.
TEST(RecordToolWaylandSoundTest, RecordsWhatTheDesktopPlaysThroughPipeWire) {
  corvalen::testing::WaylandDesktop desktop({.sound_server = true});
  // PipeWire's null sink now and then leaves the first stream played into it
  // unheard on its monitor for many seconds; a new stream is heard at once.
  std::unique_ptr<corvalen::testing::TonePlayer> tone;
  for (int attempt = 1; !tone; ++attempt) {
    try {
      tone = std::make_unique<corvalen::testing::TonePlayer>(
          corvalen::testing::WaylandDesktop::kSoundSink, corvalen::testing::TonePlayer::Options{.frequency_hz = 440});
    } catch (const std::runtime_error& error) {
      if (attempt == 3) FAIL() << error.what() << "; the sound server's log:\n" << desktop.log("pipewire-pulse");
    }
  }
  corvalen::testing::TempDir temp;
  const auto path = temp / "with-sound.avi";
  std::string output;
  ASSERT_EQ(
      corvalen::testing::run_program({CORVALEN_RECORD, "--screen", "portal", "--rect", "0,0,320,240", "--duration", "2",
                                      "--sound", "--settings", (temp / "corvalen.ini").string(), path.string()},
                                     &output),
      0)
      << output;
  std::string pcm;
  ASSERT_EQ(corvalen::testing::run_program({CORVALEN_FFMPEG, "-v", "error", "-i", path.string(), "-map", "0:a", "-f",
                                            "s16le", "-acodec", "pcm_s16le", "-ac", "2", "-"},
                                           &pcm),
            0)
      << pcm << "\nThe recorder said:\n"
      << output;
  const std::vector<std::int16_t> left = corvalen::testing::left_channel(pcm);
  // Two seconds at the default 44100 frames a second, less the start-up, which
  // the recording's timeline begins after.
  EXPECT_GE(left.size(), 66'150u);
  // The tone plays at half of full scale.
  EXPECT_GT(corvalen::testing::rms(left), 5000.0);
  EXPECT_NEAR(corvalen::testing::tone_frequency_hz(left, 44100), 440.0, 5.0);
}

}  // namespace
}  // namespace corvalen::tools
