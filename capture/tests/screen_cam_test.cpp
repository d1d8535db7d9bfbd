/*
 * Drives TScreenCam through CamFixture's fake screen, fake video services and scripted messages,
 * checking the component's life cycle rather than its timing: defaults, start, stop and pause, a
 * restart while the last worker closes, destruction mid-recording, the retry with the default
 * compressor, and the compressor catalogue. Each test calls make_cam, optionally with a
 * FakeVideoServices::Script, before touching cam. The fixture's helpers then record to temp.avi
 * and run GUI steps until frames appear or the worker has ended, since a stopped worker is cleared
 * from RecordThread only by a step on the GUI thread.
 */
#include <gmock/gmock.h>

#include "capture/tests/cam_fixture.h"
#include "testing/wait.h"

namespace corvalen::capture::testing {
namespace {

using ::testing::ElementsAre;

class ScreenCamTest : public CamFixture {
protected:
  void start() { cam->StartRecording(tracker, temp / "temp.avi"); }
  void wait_for_frames(int count) {
    // The wait also ends once the worker is gone, so a recording that stops early does not hang
    // it.
    gui.wait_until([&] { return cam->FramesWritten >= count || cam->RecordThread == nullptr; });
  }
  void wait_for_end() {
    gui.wait_until([&] { return cam->RecordThread == nullptr; });
  }
};

TEST_F(ScreenCamTest, StartsIdleWithTheDefaults) {
  make_cam();
  TScreenCam fresh(CaptureServices{screen, *video, messages, gui, clock});
  EXPECT_EQ(fresh.msPFRecord, 100);
  EXPECT_EQ(fresh.FPSPlayback, 10);
  EXPECT_EQ(fresh.KeyFramesEvery, 5);
  EXPECT_EQ(fresh.compressionQuality, 6550);
  EXPECT_EQ(fresh.SelectedCompressor, -1);
  EXPECT_TRUE(fresh.recordCursor);
  EXPECT_TRUE(fresh.flashingRect);
  EXPECT_TRUE(fresh.autoPan);
  EXPECT_EQ(fresh.CompressorHandler, video::kMSVC);
  EXPECT_EQ(fresh.CompressorName, "");
  EXPECT_FALSE(fresh.Recording);
  EXPECT_FALSE(fresh.Paused);
  EXPECT_EQ(fresh.RecordThread, nullptr);
  EXPECT_EQ(fresh.CompressorCount, 0);
  EXPECT_EQ(fresh.BitsPerPixel, 32);
  EXPECT_EQ(fresh.ScreenWidth, 1024);
  EXPECT_EQ(fresh.ScreenHeight, 766);
}

TEST_F(ScreenCamTest, StopReturnsAtOnceAndTheWorkerEndsOnTheGuiThread) {
  make_cam();
  start();
  ASSERT_TRUE(cam->Recording);
  TRecordAVIThread* worker = cam->RecordThread;
  ASSERT_NE(worker, nullptr);
  // A second start while recording must keep the running worker.
  start();  // ignored while recording
  EXPECT_EQ(cam->RecordThread, worker);
  wait_for_frames(3);
  cam->StopRecording();
  EXPECT_FALSE(cam->Recording);
  // StopRecording only asks the worker to end; RecordThread clears later, during a GUI step.
  EXPECT_EQ(cam->RecordThread, worker) << "the end notification runs only on the GUI thread";
  wait_for_end();
  const auto file = only_file();
  // Equal counts mean every handle the file obtained was released, so the file was finished.
  EXPECT_EQ(file.released, file.obtained);
  EXPECT_GE(file.positions.size(), 3u);
}

TEST_F(ScreenCamTest, AStartWhileTheLastWorkerClosesWaitsAndKeepsTheNewRecording) {
  make_cam();
  start();
  wait_for_frames(2);
  cam->StopRecording();
  // The first worker is still closing, because no GUI step has run since the stop.
  start();  // the first worker has not ended yet
  EXPECT_TRUE(cam->Recording);
  TRecordAVIThread* second = cam->RecordThread;
  ASSERT_NE(second, nullptr);
  // The first file is already closed when start returns, so the start waited for it.
  EXPECT_EQ(video->files()[0].released, video->files()[0].obtained) << "the first file was closed before";
  const int before = cam->FramesWritten;
  wait_for_frames(before + 3);
  EXPECT_EQ(video->files().size(), 2u);
  // The first worker's end notification, run by the GUI steps in the wait above, must not clear
  // the state of the new recording.
  EXPECT_TRUE(cam->Recording) << "the first worker's end left the second recording alone";
  EXPECT_EQ(cam->RecordThread, second);
  cam->StopRecording();
  wait_for_end();
}

TEST_F(ScreenCamTest, DestroyingTheComponentStopsTheRecordingAndWaitsForIt) {
  make_cam();
  start();
  wait_for_frames(2);
  // Destroying the component with a recording running must stop it and close its file before
  // returning.
  cam.reset();
  const auto file = only_file();
  EXPECT_EQ(file.released, file.obtained);
}

TEST_F(ScreenCamTest, GrabsGoOnWhileTheGuiThreadIsBusy) {
  make_cam();
  start();
  wait_for_frames(1);  // the start places the tracker control through the GUI thread
  const int before = cam->FramesWritten;
  // The GUI thread runs none of its steps now, as while a dialog or a long
  // redraw holds it; the frame-colour steps must not hold up the grabs.
  EXPECT_TRUE(corvalen::testing::wait_until([&] { return cam->FramesWritten >= before + 5; }))
      << "frames written while the GUI thread was busy: " << cam->FramesWritten - before;
  cam->StopRecording();
  wait_for_end();
}

TEST_F(ScreenCamTest, PauseTogglesAndAStopDuringAPauseEndsTheRecording) {
  make_cam();
  cam->PauseRecording();
  // While idle, two toggles leave the flag cleared.
  cam->PauseRecording();
  EXPECT_FALSE(cam->Paused);
  start();
  wait_for_frames(2);
  cam->PauseRecording();
  EXPECT_TRUE(cam->Paused);
  cam->StopRecording();
  wait_for_end();
  EXPECT_TRUE(cam->Paused) << "a stop leaves the pause flag alone";
  start();
  EXPECT_FALSE(cam->Paused) << "every recording starts unpaused";
  cam->StopRecording();
  wait_for_end();
}

TEST_F(ScreenCamTest, TheChosenCompressorRecordsAndARetryKeepsTheDefaultOne) {
  // The one listed compressor fails when the compressed stream is made, which triggers the
  // question answered by the queued Yes.
  const video::FourCC other = video::make_fourcc("OTHR");
  video::FakeVideoServices::Script script;
  video::FakeVideoServices::Compressor entry;
  entry.info = video::CompressorInfo{video::kTypeVideo, other, "othr", "Other codec"};
  script.compressors = {entry};
  script.fail_make_compressed = {other};
  make_cam(std::move(script));
  cam->EnumCompressors();
  ASSERT_EQ(cam->CompressorCount, 1);
  cam->SelectedCompressor = 0;
  messages.queue_answer(MessageAnswer::Yes);
  start();
  wait_for_frames(2);
  cam->StopRecording();
  wait_for_end();
  const auto files = video->files();
  // Two files result: the failed attempt with OTHR, then the retry with the default MSVC.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].options.fccHandler, other);
  EXPECT_EQ(files[1].options.fccHandler, video::kMSVC);
  EXPECT_FALSE(files[1].positions.empty());
  EXPECT_EQ(cam->CompressorName, "Default Compressor");
  EXPECT_EQ(messages.shown().size(), 1u);
}

class CatalogueTest : public CamFixture {};

TEST_F(CatalogueTest, ListsTheFirst32InstalledThatTakeTheSample) {
  video::FakeVideoServices::Script script;
  for (int index = 0; index < 34; ++index) {
    video::FakeVideoServices::Compressor entry;
    // Each name is 'C', a tens letter, a units digit and 'X': index 0 gives "CA0X", index 13 gives
    // "CB3X", and index 31 gives "CD1X".
    const char name[5] = {'C', static_cast<char>('A' + index / 10), static_cast<char>('0' + index % 10), 'X', 0};
    entry.info = video::CompressorInfo{video::kTypeVideo, video::make_fourcc(name), name, name};
    // Index 1 cannot be opened, and index 2 refuses the sample (200 % 16 = 8). Of the 32 examined,
    // indices 0 to 31, that leaves 30, and indices 32 and 33 are never looked at.
    if (index == 1) entry.opens = false;
    // A compressor that wants multiples of 16 refuses the 320 x 200 sample.
    if (index == 2) entry.accepts = [](int w, int h, int) { return w % 16 == 0 && h % 16 == 0; };
    script.compressors.push_back(entry);
  }
  make_cam(std::move(script));
  cam->EnumCompressors();
  EXPECT_EQ(cam->CompressorCount, 30);
  EXPECT_EQ(cam->Compressors[0].szDescription, "CA0X");
  EXPECT_EQ(cam->Compressors[1].szDescription, "CA3X");
  EXPECT_EQ(cam->Compressors[29].szDescription, "CD1X") << "index 31 is the last one examined";
  // The first size asked of a compressor is the 320 × 200 sample.
  EXPECT_THAT(video->queries().front(), ::testing::Pair(320, 200));
  cam->EnumCompressors();
  // A second run yields 30 again, not 60, so the list is cleared first.
  EXPECT_EQ(cam->CompressorCount, 30) << "a second run rebuilds the catalogue";
}

TEST_F(CatalogueTest, NoCompressorTakesTheSample) {
  make_cam();
  cam->EnumCompressors();
  // The default script lists no compressors.
  EXPECT_EQ(cam->CompressorCount, 0);
}

}  // namespace
}  // namespace corvalen::capture::testing
