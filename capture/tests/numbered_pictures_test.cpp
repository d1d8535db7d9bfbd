// Numbered pictures drawn on a real X server, each just before a pass of
// the recording loop, recorded through the real video services and read back
// from the decoded file: none may be missing.

#include <gmock/gmock.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "capture/clock.h"
#include "capture/screen_cam.h"
#include "capture/video/ffmpeg_video_services.h"
#include "capture/video/tests/avi_probe.h"
#include "platform/ui/gui_steps.h"
#include "platform/ui/scripted_messages.h"
#include "platform/x11/x11_screen_layer.h"
#include "testing/picture_number.h"
#include "testing/temp_dir.h"

namespace corvalen::capture::testing {
namespace {

using Strip = ::corvalen::testing::PictureNumberStrip;

// The strip with its margin: the recorded rectangle, from the screen's corner.
constexpr int kWidth = Strip::kLeft + Strip::kWidth + 16;
constexpr int kHeight = Strip::kTop + Strip::kHeight + 16;

// A window at the screen's corner that shows one picture number at a time,
// drawn through a connection of its own.
class NumberWindow {
public:
  NumberWindow() : connection_(xcb_connect(nullptr, nullptr)) {
    xcb_connection_t* c = connection_.get();
    if (xcb_connection_has_error(c)) throw std::runtime_error("no X display for the numbered pictures");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    black_ = xcb_generate_id(c);
    white_ = xcb_generate_id(c);
    xcb_create_gc(c, black_, window_, XCB_GC_FOREGROUND, &screen->black_pixel);
    xcb_create_gc(c, white_, window_, XCB_GC_FOREGROUND, &screen->white_pixel);
    xcb_map_window(c, window_);
    sync();
  }

  // Returns once the server has drawn it.
  void show(std::uint32_t number) {
    const std::uint32_t bits = ::corvalen::testing::picture_number_bits(number);
    std::vector<xcb_rectangle_t> light, dark;
    for (int cell = 0; cell < Strip::kCells; ++cell) {
      const bool one = (bits >> (Strip::kCells - 1 - cell) & 1) != 0;
      const auto x = static_cast<std::int16_t>(Strip::kLeft + cell * 2 * Strip::kHalfWidth);
      const xcb_rectangle_t left{x, Strip::kTop, Strip::kHalfWidth, Strip::kHeight};
      const xcb_rectangle_t right{static_cast<std::int16_t>(x + Strip::kHalfWidth), Strip::kTop, Strip::kHalfWidth,
                                  Strip::kHeight};
      (one ? light : dark).push_back(left);
      (one ? dark : light).push_back(right);
    }
    xcb_connection_t* c = connection_.get();
    xcb_poly_fill_rectangle(c, window_, white_, static_cast<std::uint32_t>(light.size()), light.data());
    xcb_poly_fill_rectangle(c, window_, black_, static_cast<std::uint32_t>(dark.size()), dark.data());
    sync();
  }

private:
  void sync() {
    xcb_connection_t* c = connection_.get();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t black_ = 0, white_ = 0;
};

// The numbers the decoded pictures show, their strips `left` and `top` pixels
// into them; a picture whose strip cannot be read counts as the number -1.
std::set<std::int64_t> numbers_in(const video::testing::ProbedVideo& video, int left, int top) {
  std::set<std::int64_t> numbers;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(Strip::kWidth) * Strip::kHeight);
  for (const std::vector<std::uint8_t>& rgb : video.pictures) {
    for (int y = 0; y < Strip::kHeight; ++y) {
      for (int x = 0; x < Strip::kWidth; ++x) {
        const std::uint8_t* pixel =
            rgb.data() + 3 * (static_cast<std::size_t>(top + y) * video.width + static_cast<std::size_t>(left + x));
        grey[static_cast<std::size_t>(y) * Strip::kWidth + x] =
            static_cast<std::uint8_t>((pixel[0] + pixel[1] + pixel[2]) / 3);
      }
    }
    const std::optional<std::uint32_t> number = ::corvalen::testing::read_picture_number(grey, Strip::kWidth);
    numbers.insert(number ? std::int64_t{*number} : -1);
  }
  return numbers;
}

struct Case {
  video::FourCC fourcc;
  const char* name;
  bool use_damage;
  // The strip is all the rectangle shows, so every picture changes all of
  // it (as a film or a game does), else a band across it.
  bool strip_only;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << (c.use_damage ? " with damage" : " read whole") << (c.strip_only ? ", the strip alone" : "");
}

// The loop's clock moves only in its sleeps, so every pass lands at the
// start of its slot, and the next picture is drawn in the last slice of the
// sleep before it: the pass reads the screen right after the server drew it.
class NumberedPicturesTest : public ::testing::TestWithParam<Case> {
protected:
  static constexpr std::uint32_t kPeriod_ms = 100;
  static constexpr std::uint32_t kPictures = 24;

  X11ScreenLayer screen{{.display_name = "", .use_damage = GetParam().use_damage}};
  video::FfmpegVideoServices video;
  ScriptedMessages messages;
  GuiSteps gui;
  ScriptedClock clock;
  TScreenCam cam{CaptureServices{screen, video, messages, gui, clock}};
  TrackerControl tracker;
  NumberWindow numbers;
  corvalen::testing::TempDir temp;
};

TEST_P(NumberedPicturesTest, EveryPictureDrawnJustBeforeAPassReachesTheFile) {
  ASSERT_EQ(screen.tracks_damage(), GetParam().use_damage);
  cam.EnumCompressors();
  for (int i = 0; i < cam.CompressorCount; ++i) {
    if (cam.Compressors[i].fccHandler == GetParam().fourcc) cam.SelectedCompressor = i;
  }
  ASSERT_NE(cam.SelectedCompressor, -1) << GetParam().name;
  const bool strip_only = GetParam().strip_only;
  cam.RecordRect =
      strip_only ? ScreenRect{Strip::kLeft, Strip::kTop, Strip::kLeft + Strip::kWidth, Strip::kTop + Strip::kHeight}
                 : ScreenRect{0, 0, kWidth, kHeight};
  cam.recordCursor = false;
  cam.msPFRecord = kPeriod_ms;

  numbers.show(0);
  std::uint32_t shown = 1;
  std::uint32_t last_slot = 0;
  clock.set_on_sleep([&](std::uint32_t now_ms) {
    if (now_ms % kPeriod_ms != 0 || now_ms / kPeriod_ms == last_slot) return;
    last_slot = now_ms / kPeriod_ms;
    if (shown == kPictures) {
      cam.StopRecording();
    } else {
      numbers.show(shown++);
    }
  });
  cam.StartRecording(tracker, temp / "temp.avi");
  gui.wait_until([&] { return cam.RecordThread == nullptr; });

  const auto video = video::testing::probe_avi(temp / "temp.avi", 0, 0, true);
  std::set<std::int64_t> expected;
  for (std::uint32_t n = 0; n < kPictures; ++n) expected.insert(n);
  EXPECT_EQ(numbers_in(video, strip_only ? 0 : Strip::kLeft, strip_only ? 0 : Strip::kTop), expected);
  EXPECT_TRUE(messages.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(
    CodersWithAndWithoutDamage, NumberedPicturesTest,
    ::testing::Values(Case{video::kMSVC, "MSVC", true, false}, Case{video::make_fourcc("H264"), "H264", true, false},
                      Case{video::kMSVC, "MSVC", true, true}, Case{video::make_fourcc("H264"), "H264", true, true},
                      Case{video::kMSVC, "MSVC", false, false}, Case{video::make_fourcc("H264"), "H264", false, false}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.name) + (info.param.use_damage ? "Damage" : "FullReads") +
             (info.param.strip_only ? "StripAlone" : "");
    });

}  // namespace
}  // namespace corvalen::capture::testing
