// The recording shown on Save Options before it is saved: the picture at a
// chosen position, and the part marked with Set In and Set Out is what the
// save writes.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "app/main_window.h"
#include "app/recording_preview.h"
#include "app/tests/app_fixture.h"
#include "assembly/avifile/tests/media_samples.h"
#include "platform/ffmpeg/picture_reader.h"
#include "platform/files/recording_marker.h"
#include "testing/gui_wait.h"

namespace corvalen::app {
namespace {

namespace fs = std::filesystem;
using corvalen::testing::Colour;

constexpr int kRate = 10;  // frames a second
constexpr double kFrameS = 1.0 / kRate;
constexpr std::int64_t kUsPerMs = 1000;

// The colour in the middle of what the preview paints.
Colour shown_colour(RecordingPreview& preview) {
  const QImage shown = preview.picture->grab().toImage();
  const QRgb middle = shown.pixel(shown.width() / 2, shown.height() / 2);
  return {qRed(middle), qGreen(middle), qBlue(middle)};
}

bool is_light(const Colour& c) {
  return c.red > 200 && c.green > 200 && c.blue > 200;
}

class RecordingPreviewTest : public AppTest {
protected:
  // A preview of its own, at a size where a picture shows.
  RecordingPreview& standalone(const fs::path& video) {
    own_ = std::make_unique<QWidget>();
    auto* preview = new RecordingPreview(own_.get());
    own_->resize(400, 360);
    preview->resize(400, 360);
    own_->show();
    preview->open(video);
    return *preview;
  }

  std::unique_ptr<QWidget> own_;
};

struct Shown {
  std::int64_t at_ms;
  std::int64_t slot;  // whose picture shows there
};

// Each position is reached from the one before, forwards and backwards, so
// both decoding on and seeking are passed through; a slot without a picture
// shows the one before it.
TEST_F(RecordingPreviewTest, ShowsThePictureOfTheChosenPosition) {
  const fs::path video = dir / "colours.avi";
  corvalen::testing::write_sample_video(video, corvalen::testing::positions_without(29, {12, 13, 14}), kRate);
  RecordingPreview& preview = standalone(video);
  ASSERT_TRUE(preview.isVisible()) << "the recording could not be read";
  EXPECT_EQ(preview.duration_us(), 3'000'000);
  EXPECT_EQ(shown_colour(preview), corvalen::testing::colour_at(0));
  const std::vector<Shown> cases = {{550, 5}, {1250, 11}, {1490, 11}, {1500, 15}, {2999, 29},
                                    {400, 4}, {0, 0},     {1100, 11}, {2050, 20}, {1950, 19}};
  for (const Shown& c : cases) {
    preview.show_position(c.at_ms * kUsPerMs);
    EXPECT_EQ(shown_colour(preview), corvalen::testing::colour_at(c.slot)) << "at " << c.at_ms << " ms";
    EXPECT_EQ(preview.time->text(), minutes_seconds_ms(c.at_ms * kUsPerMs));
  }
}

// Microsoft Video 1 with a key frame every ten slots: a flash between key
// frames shows only if the pictures before it were decoded first.
TEST_F(RecordingPreviewTest, PicturesBetweenKeyFramesAreDecodedFromTheKeyFrameBefore) {
  const fs::path video = dir / "flashes.avi";
  corvalen::testing::write_flash_video(video, kRate, 40, {13, 27}, 10);
  RecordingPreview& preview = standalone(video);
  ASSERT_TRUE(preview.isVisible()) << "the recording could not be read";
  const std::vector<std::pair<std::int64_t, bool>> cases = {{1350, true},  {1250, false}, {2750, true}, {1450, true},
                                                            {1500, false}, {300, false},  {2850, true}, {2950, false}};
  for (const auto& [at_ms, light] : cases) {
    preview.show_position(at_ms * kUsPerMs);
    EXPECT_EQ(is_light(shown_colour(preview)), light) << "at " << at_ms << " ms";
  }
}

// Play runs through the pictures on the clock and stops at the end; played
// again from there, it starts over at the in point.
TEST_F(RecordingPreviewTest, PlayRunsToTheEndAndStartsOverFromTheInPoint) {
  const fs::path video = dir / "short.avi";
  corvalen::testing::write_sample_video(video, corvalen::testing::positions_without(7, {}), kRate);
  RecordingPreview& preview = standalone(video);
  preview.show_position(300'000);
  preview.set_in->click();
  preview.show_position(0);
  preview.play->click();
  EXPECT_TRUE(preview.playing());
  EXPECT_EQ(preview.play->text().toStdString(), "Pause");
  std::vector<Colour> seen;
  ASSERT_TRUE(corvalen::testing::pump_until([&] {
    if (seen.empty() || seen.back() != shown_colour(preview)) seen.push_back(shown_colour(preview));
    return !preview.playing();
  }));
  EXPECT_EQ(preview.position_us(), preview.duration_us());
  EXPECT_EQ(seen.back(), corvalen::testing::colour_at(7));
  EXPECT_GE(seen.size(), 3u) << "no picture between the first and the last";
  EXPECT_EQ(preview.play->text().toStdString(), "Play");
  preview.play->click();
  EXPECT_EQ(shown_colour(preview), corvalen::testing::colour_at(3));
  preview.play->click();
  EXPECT_FALSE(preview.playing());
}

// A picture of 4:2:0, as H.264 decodes, is turned into the screen's pixels
// in blocks: a width that is no multiple of a block once wrote past the
// picture's end and broke the heap (1880 is the width of an area that did).
TEST_F(RecordingPreviewTest, PicturesOfAnyWidthShowWholeToTheirRightEdge) {
  for (const int width : {40, 1880, 36, 64}) {
    SCOPED_TRACE(width);
    const fs::path video = dir / ("halves" + std::to_string(width) + ".avi");
    corvalen::testing::write_halves_video(video, width, 34, 2, kRate);
    ffmpeg::PictureReader reader(video);
    const ffmpeg::Picture& picture = reader.picture_at(0);
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, 34);
    ASSERT_GE(picture.bgra.size(), static_cast<std::size_t>(picture.stride) * picture.height);
    for (const int y : {0, picture.height - 1}) {
      const std::uint8_t* row = picture.bgra.data() + static_cast<std::ptrdiff_t>(y) * picture.stride;
      EXPECT_LT(row[1], 40) << "the left edge is black";
      EXPECT_GT(row[(width - 1) * 4 + 1], 215) << "the right edge is white";
    }
  }
}

TEST(MinutesSecondsMs, WritesMinutesSecondsAndMilliseconds) {
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "0:00.000"}, {1'250'999, "0:01.250"}, {65'250'000, "1:05.250"}, {754'001'000, "12:34.001"}};
  for (const auto& [us, text] : cases) EXPECT_EQ(minutes_seconds_ms(us).toStdString(), text);
}

// Flashes and beeps inside and outside the marked part; the saved file keeps
// the ones inside, at their times from the in point.
TEST_F(RecordingPreviewTest, TheSaveWritesThePartBetweenInAndOut) {
  const std::vector<std::int64_t> flash_slots = {5, 23, 61, 88};
  std::vector<double> flash_s;
  for (std::int64_t slot : flash_slots) flash_s.push_back(static_cast<double>(slot) * kFrameS);
  corvalen::testing::write_flash_video(temp_dir / "temp.avi", kRate, 100, flash_slots, 25);
  corvalen::testing::write_beep_wav(temp_dir / "temp.wav", 44100, 10.0, flash_s);
  write_recording_marker(temp_dir, {std::chrono::system_clock::now(), true, {}});
  messages.queue_answer(MessageAnswer::Yes);
  form().offer_interrupted_recording();
  ASSERT_EQ(form().WizardStep(), 3);
  RecordingPreview& preview = *form().Preview;
  ASSERT_TRUE(preview.isVisible());
  EXPECT_EQ(preview.range->text().toStdString(), "Saves all of 0:10.000");
  // Made as small as it goes, the window still shows the picture and every
  // control whole.
  form().resize(1, 1);
  corvalen::testing::pump_until([&] { return form().width() > 1; });
  EXPECT_GE(preview.picture->height(), preview.picture->minimumSizeHint().height());
  for (QWidget* control : std::initializer_list<QWidget*>{preview.play, preview.set_in, preview.set_out,
                                                          preview.keep_all, preview.time, preview.position}) {
    EXPECT_GE(control->width(), control->minimumSizeHint().width()) << control->metaObject()->className();
    EXPECT_TRUE(preview.rect().contains(control->geometry())) << control->metaObject()->className();
  }

  // The picture shown at each mark is the first and the last one kept.
  preview.show_position(2'030'000);
  preview.set_in->click();
  preview.show_position(6'950'000);
  preview.set_out->click();
  EXPECT_EQ(preview.range->text().toStdString(), "Saves 0:02.000 to 0:07.000 of 0:10.000");

  const fs::path out = dir / "part.avi";
  form().RadioButton3->setChecked(true);
  dialogs.save_answers.push_back(out.string());
  form().Button3->click();
  ASSERT_TRUE(fs::exists(out)) << (messages.shown().empty() ? "" : messages.shown().back().text);

  const corvalen::testing::DecodedVideo video = corvalen::testing::decode_video(out);
  const corvalen::testing::DecodedSound sound = corvalen::testing::decode_sound(out);
  EXPECT_NEAR(video.start_s, 0, kFrameS);
  EXPECT_LE(video.end_s, 5.0 + kFrameS);
  EXPECT_NEAR(static_cast<double>(sound.left.size()) / sound.sample_rate, 5.0, kFrameS);
  // A flash's second slot repeats its picture, so it holds no picture of its own.
  const std::vector<double> expected = {0.3, 4.1};
  ASSERT_EQ(video.light_s.size(), expected.size()) << ::testing::PrintToString(video.light_s);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(video.light_s[i], expected[i], kFrameS / 2);
  const std::vector<double> beeps = corvalen::testing::beep_onsets_s(sound);
  ASSERT_EQ(beeps.size(), 2u) << ::testing::PrintToString(beeps);
  EXPECT_NEAR(beeps[0], 0.3, kFrameS);
  EXPECT_NEAR(beeps[1], 4.1, kFrameS);
}

TEST_F(RecordingPreviewTest, WithTheWholeRangeTheSaveIsTheUntrimmedOne) {
  corvalen::testing::write_flash_video(temp_dir / "temp.avi", kRate, 30, {5}, 10);
  write_recording_marker(temp_dir, {std::chrono::system_clock::now(), false, {}});
  messages.queue_answer(MessageAnswer::Yes);
  form().offer_interrupted_recording();
  ASSERT_EQ(form().WizardStep(), 3);
  RecordingPreview& preview = *form().Preview;
  preview.show_position(1'000'000);
  preview.set_in->click();
  preview.keep_all->click();
  EXPECT_FALSE(preview.span());
  const fs::path out = dir / "whole.avi";
  form().RadioButton3->setChecked(true);
  dialogs.save_answers.push_back(out.string());
  form().Button3->click();
  EXPECT_EQ(corvalen::testing::video_packets(out).size(),
            corvalen::testing::video_packets(temp_dir / "temp.avi").size());
}

}  // namespace
}  // namespace corvalen::app
