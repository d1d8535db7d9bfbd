// The level meter of the Audio and Video Configuration: the chosen sound is
// listened to while the panel shows and sound is included, and let go when
// it hides. The sound layer is the scripted one, so that each block the
// meter gets is known.
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QPushButton>

#include "app/main_window.h"
#include "app/tests/app_fixture.h"
#include "area/level_meter.h"
#include "platform/sound/scripted_sound_layer.h"
#include "testing/gui_wait.h"

namespace corvalen::app {
namespace {

// Stereo 16-bit frames all at `sample`.
std::string frames_at(std::int16_t sample, int frames) {
  std::string bytes;
  for (int i = 0; i < frames * 2; ++i) {
    bytes.push_back(static_cast<char>(sample & 0xFF));
    bytes.push_back(static_cast<char>((sample >> 8) & 0xFF));
  }
  return bytes;
}

class PanelLevelMeterTest : public AppTest {
protected:
  void SetUp() override {
    sound = &layer;
    AppTest::SetUp();
  }
  // The windows go first: hiding the panel lets its sound go, through the
  // layer that the windows were given.
  void TearDown() override {
    forms.reset();
    AppTest::TearDown();
  }

  void open_panel() {
    form().ConfigureVideo1->trigger();
    ASSERT_TRUE(form().Compressor->isVisible());
  }

  std::size_t count(const std::string& prefix) const { return layer.calls_starting(prefix).size(); }

  sound::ScriptedSoundLayer layer{{.input_names = {"Line In", "Mono Mix", "Default Microphone"}}};
};

TEST_F(PanelLevelMeterTest, ListensWhileThePanelShowsAndLetsTheDeviceGoWhenItHides) {
  form().include->setChecked(true);
  open_panel();
  ASSERT_EQ(count("record_start"), 1u) << ::testing::PrintToString(layer.calls());
  EXPECT_TRUE(form().sound_level_feed->listening());
  EXPECT_TRUE(layer.recording_device_open());

  ASSERT_TRUE(layer.deliver(frames_at(32767, 4410)));
  ASSERT_TRUE(corvalen::testing::pump_until([&] { return form().sound_level->shows_clipping(); }));
  EXPECT_NEAR(form().sound_level->peak_dbfs(), 0, 0.01);
  ASSERT_TRUE(layer.deliver(frames_at(3277, 4410)));  // a tenth of full scale
  ASSERT_TRUE(corvalen::testing::pump_until([&] { return form().sound_level->peak_dbfs() < -19; }));
  EXPECT_NEAR(form().sound_level->rms_dbfs(), -20, 0.1);

  form().Button7->click();  // Cancel
  EXPECT_FALSE(form().sound_level_feed->listening());
  EXPECT_EQ(count("channel_stop"), 1u);
  EXPECT_FALSE(layer.recording_device_open());
  EXPECT_FALSE(layer.deliver(frames_at(100, 10))) << "the capture still runs";
}

TEST_F(PanelLevelMeterTest, WithoutIncludeAudioNothingIsOpened) {
  form().include->setChecked(false);
  open_panel();
  EXPECT_EQ(count("record_start"), 0u);
  EXPECT_FALSE(form().sound_level_feed->listening());
  EXPECT_FALSE(layer.recording_device_open());
}

TEST_F(PanelLevelMeterTest, IncludeAudioTurnedOffAndOnWhileThePanelShowsClosesAndReopensTheSound) {
  form().include->setChecked(true);
  open_panel();
  ASSERT_TRUE(form().sound_level_feed->listening());
  form().include->trigger();
  EXPECT_FALSE(form().include->isChecked());
  EXPECT_FALSE(form().sound_level_feed->listening());
  EXPECT_FALSE(layer.recording_device_open());
  form().include->trigger();
  EXPECT_TRUE(form().sound_level_feed->listening());
  EXPECT_EQ(count("record_start"), 2u);
}

TEST_F(PanelLevelMeterTest, AnotherSourceChosenIsListenedToInstead) {
  form().include->setChecked(true);
  open_panel();
  const int line_in = form().soundsource->findText(QStringLiteral("Line In"));
  ASSERT_GE(line_in, 0);
  form().soundsource->setCurrentIndex(line_in);
  EXPECT_EQ(count("record_start"), 2u);
  EXPECT_EQ(count("channel_stop"), 1u) << "the first source was not let go";
  ASSERT_FALSE(layer.inputs_switched_on().empty());
  EXPECT_EQ(layer.inputs_switched_on().back(), 0) << "Line In is the first input";
  form().ButtonConfig->click();  // Save
  EXPECT_FALSE(layer.recording_device_open());
}

}  // namespace
}  // namespace corvalen::app
