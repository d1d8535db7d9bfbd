// The option panels on the real recorder: the catalogue that the FFmpeg
// services offer, and a Save that reaches TScreenCam's own properties.
#include <cstdlib>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "app/screen_cam_options.h"
#include "app/tests/app_fixture.h"
#include "capture/clock.h"
#include "capture/video/ffmpeg_video_services.h"
#include "platform/ui/gui_steps.h"
#include "platform/x11/x11_screen_layer.h"

namespace corvalen::app {
namespace {

// Builds the real recorder on the X11 display named by DISPLAY with the FFmpeg video services, and
// a main window whose option panels act on that recorder through cam_options.
class RealScreenCam : public AppTest {
protected:
  void SetUp() override {
    forms = std::make_unique<CorvalenForms>(
        MainWindowServices{messages, errors, shell, cam_options, dialogs, ini_path, ""});
  }
  void TearDown() override { forms.reset(); }  // before the recorder it shows

  X11ScreenLayer screen{X11ScreenLayer::Options{std::getenv("DISPLAY"), true}};
  video::FfmpegVideoServices video;
  GuiSteps gui;
  capture::SteadyClock clock;
  // Declared after the services it is handed, so those are built before it and destroyed after it;
  // cam_options follows for the same reason.
  capture::TScreenCam ScreenCam{capture::CaptureServices{screen, video, messages, gui, clock}};
  ScreenCamOptions cam_options{ScreenCam};
};

TEST_F(RealScreenCam, ListsTheCatalogueAndSaveSetsTheRecorder) {
  ASSERT_GE(ScreenCam.CompressorCount, 1);
  for (QComboBox* list : {form().ComboBoxCompressor, form().defaultcompressor}) {
    // One entry more than the recorder's catalogue: index 0 is the None entry, and catalogue entry
    // i sits at list index i + 1.
    ASSERT_EQ(list->count(), ScreenCam.CompressorCount + 1);
    EXPECT_EQ(list->itemText(0).toStdString(), "None (Microsoft Video 1)");
    for (int i = 0; i < ScreenCam.CompressorCount; ++i) {
      EXPECT_EQ(list->itemText(i + 1).toStdString(), ScreenCam.Compressors[static_cast<std::size_t>(i)].szDescription);
    }
  }
  form().ConfigureVideo1->trigger();
  form().ComboBoxCompressor->setCurrentIndex(ScreenCam.CompressorCount);
  form().TrackBarQuality->setValue(25);
  form().editkeyframes->setText("12");
  form().framepersecond->setEditText("40 ms");
  form().realcursor->setChecked(true);
  form().ButtonConfig->click();
  EXPECT_TRUE(messages.shown().empty());
  // Picking the last list entry, index CompressorCount, selects catalogue entry CompressorCount -
  // 1.
  EXPECT_EQ(ScreenCam.SelectedCompressor, ScreenCam.CompressorCount - 1);
  // The bar's 25 on its 0..100 scale becomes 2500 on the recorder's 0..10000 scale.
  EXPECT_EQ(ScreenCam.compressionQuality, 2500);
  EXPECT_EQ(ScreenCam.KeyFramesEvery, 12);
  EXPECT_EQ(ScreenCam.msPFRecord, 40);
  // 40 ms per frame is 25 frames per second, both for playback and for the recording rate.
  EXPECT_EQ(ScreenCam.FPSPlayback, 25);
  EXPECT_EQ(ScreenCam.recording_rate(), capture::FrameRate::per_second(25));
  EXPECT_TRUE(ScreenCam.realCursor);
}

}  // namespace
}  // namespace corvalen::app
