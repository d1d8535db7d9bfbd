#include <gmock/gmock.h>

#include "capture/tests/cam_fixture.h"

namespace corvalen::capture::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class TimingLoopTest : public CamFixture {};

// Every sleep ends a little late. Counted from each pass's start, the
// delays would add up until a pass missed its slot; counted from when the
// pass was due, they never reach one.
TEST_F(TimingLoopTest, SleepsThatEndLateLoseNoSlot) {
  make_cam();
  clock.set_on_sleep([this](std::uint32_t now) {
    clock.advance(1);
    if (now + 1 >= 1000 + 2000) cam->Recording = false;
  });
  ASSERT_EQ(record(), 1);
  const auto positions = only_file().positions;
  ASSERT_GE(positions.size(), 20u);
  for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], static_cast<std::int32_t>(i));
  EXPECT_EQ(cam->DroppedFrames, 0);
}

// A screen resized under the recording (or gone) fails every grab to come:
// the recording ends at once, keeps its frames, finishes its file and says
// why in one notice, not one box per frame.
TEST_F(TimingLoopTest, AScreenLostMidRecordingEndsItOnceWithTheFramesSoFar) {
  make_cam();
  const std::string reason = "The screen's resolution changed from 1024x766 to 800x600.";
  clock.set_on_sleep([&](std::uint32_t now) {
    if (now >= 1450) screen.set_lost(reason);
    if (now >= 1000 + 5000) cam->Recording = false;  // the user's stop, far later
  });
  ASSERT_EQ(record(), 1);
  EXPECT_LT(clock.now_us() / 1000, 1000 + 600) << "the recording went on without a screen";
  const auto file = only_file();
  EXPECT_EQ(file.released, file.obtained) << "the file was not finished";
  EXPECT_THAT(file.positions, ElementsAre(0, 1, 2, 3, 4));  // the grabs before 1450 ms
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_EQ(messages.shown()[0].text, "The recording stopped: " + reason + " What was recorded until then is kept.");
  EXPECT_EQ(messages.shown()[0].caption, "Notice");
}

TEST_F(TimingLoopTest, AScreenLostBeforeTheFirstFrameSaysSoOnceAndWritesNothing) {
  make_cam();
  screen.set_lost("The connection to the X server was lost.");
  EXPECT_EQ(record(), 0);
  EXPECT_TRUE(video->files().empty());
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_EQ(messages.shown()[0].text, "The recording stopped: The connection to the X server was lost.");
}

struct PositionCase {
  const char* name;
  std::map<std::int32_t, std::uint32_t> write_cost_ms;
  std::uint32_t stop_at_elapsed_ms;
  std::vector<std::int32_t> positions;
  std::int32_t dropped;
};

class PositionTest : public CamFixture, public ::testing::WithParamInterface<PositionCase> {};

// A frame's position is its grab time over the period, a tie going to the
// even neighbour; a late pass leaves the slots it missed empty.
TEST_P(PositionTest, FramesGoWhereTheirGrabTimeSays) {
  const PositionCase& c = GetParam();
  make_cam();
  write_cost_ms = c.write_cost_ms;
  stop_at(1000 + c.stop_at_elapsed_ms);
  ASSERT_EQ(record(), 1);
  EXPECT_THAT(only_file().positions, ElementsAreArray(c.positions));
  EXPECT_EQ(cam->DroppedFrames, c.dropped);
  EXPECT_EQ(cam->FramesWritten, static_cast<std::int32_t>(c.positions.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, PositionTest,
                         ::testing::Values(
                             // A pass at 300 taking 250 ms: the next pass, at once at 550, gets 6 (5.5 to even); 4 and
                             // 5 stay empty. The pass after it waits for slot 7's start, 700, where the stop falls.
                             PositionCase{"late_pass", {{3, 250}}, 700, {0, 1, 2, 3, 6}, 2},
                             // Passes at 250 and 350 (the first taking 100 ms): 2.5 and 3.5 go to the even neighbours
                             // 2 and 4.
                             PositionCase{"ties_to_even", {{0, 250}, {2, 100}}, 500, {0, 2, 4}, 2},
                             // A pass at 251 gives 3; the next waits for slot 4's start, 400.
                             PositionCase{"just_past_half", {{0, 251}}, 500, {0, 3, 4}, 2},
                             // A pass at 0 taking 150 ms: the next, at 150, gives 2 (1.5 to even), and it sleeps only
                             // until 300, when slot 3 begins, so the slots after it are kept.
                             PositionCase{"less_than_a_period_late", {{0, 150}}, 500, {0, 2, 3, 4}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnchangedCase {
  const char* name;
  std::int32_t key_frames_every;
  std::vector<std::int32_t> positions;
};

class UnchangedPictureTest : public CamFixture, public ::testing::WithParamInterface<UnchangedCase> {};

// A screen that tells when it changes: a pass that finds the picture already
// written at the same place leaves its slot empty, without counting it as
// dropped, unless a key frame is due there (counted in positions from the
// last one); a new picture, or the same one at another place, is written.
// The new picture comes at 300, the new place at 600, the stop after 800:
// the last frame is written again there, so that the stream lasts as long
// as the recording.
TEST_P(UnchangedPictureTest, AnUnchangedPictureLeavesItsSlotEmptyUnlessAKeyFrameIsDue) {
  screen.set_picture_number(1);
  make_cam();
  cam->autoPan = true;
  cam->KeyFramesEvery = GetParam().key_frames_every;
  clock.set_on_sleep([this](std::uint32_t now) {
    if (now >= 1000 + 250) screen.set_picture_number(2);
    if (now >= 1000 + 550) tracker.SetLeft(18);
    if (now >= 1000 + 850) cam->Recording = false;
  });
  ASSERT_EQ(record(), 1);
  EXPECT_THAT(only_file().positions, ElementsAreArray(GetParam().positions));
  EXPECT_EQ(cam->FramesWritten, static_cast<std::int32_t>(GetParam().positions.size()));
  EXPECT_EQ(cam->DroppedFrames, 0);
}

INSTANTIATE_TEST_SUITE_P(KeyFrameSpacings, UnchangedPictureTest,
                         ::testing::Values(UnchangedCase{"only_the_first", 0, {0, 3, 6, 8}},
                                           UnchangedCase{"every_5", 5, {0, 3, 5, 6, 8}},
                                           UnchangedCase{"every_2", 2, {0, 2, 3, 4, 6, 8}},
                                           UnchangedCase{"every_frame", 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimingLoopTest, APauseCutsExactlyTheSpanBetweenTheClicksAndDropsNone) {
  // Pause clicked during the pass at 200, seen by the loop at 300; resume
  // clicked 5.1 s after the pause click.
  video::FakeVideoServices::Script script;
  std::vector<std::pair<std::int32_t, std::uint32_t>> recorded_ms_at;
  script.on_write = [&](std::int32_t position) {
    recorded_ms_at.emplace_back(position, cam->RecordedTime_ms.load());
    if (position == 2) cam->PauseRecording();
  };
  make_cam(std::move(script));
  clock.set_on_sleep([this](std::uint32_t now) {
    if (cam->Paused && now >= 1000 + 5300) cam->PauseRecording();
    if (now >= 1000 + 5650) cam->Recording = false;
  });
  ASSERT_EQ(record(), 1);
  // The pass at 300 and the first after the pause both fall on the pause's
  // start, 200, and are not written; then the timeline goes on from there.
  EXPECT_THAT(only_file().positions, ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_EQ(cam->DroppedFrames, 0);
  EXPECT_EQ(cam->Timeline()->position_us(std::int64_t{1000 + 5600} * 1000), 500'000);
  // The recorded time that the live figures show leaves the pause out too.
  for (const auto& [position, recorded_ms] : recorded_ms_at) {
    EXPECT_NEAR(double(recorded_ms), position * 100.0, 50.0) << "frame " << position;
  }
}

TEST_F(TimingLoopTest, APauseAtTheStartWritesFrameZeroOnce) {
  make_cam();
  cam->PauseRecording();
  clock.set_on_sleep([this](std::uint32_t now) {
    if (cam->Paused && now >= 1000 + 1000) cam->PauseRecording();
    if (now >= 1000 + 1250) cam->Recording = false;
  });
  ASSERT_EQ(record(), 1);
  EXPECT_THAT(only_file().positions, ElementsAre(0, 1, 2));
}

TEST_F(TimingLoopTest, OnUpdateFiresOnlyPastHalfASecond) {
  make_cam();
  std::vector<std::uint32_t> update_elapsed_ms;
  cam->OnUpdate = [&](TScreenCam& sender) { update_elapsed_ms.push_back(clock.now_ms() - sender.StartTime); };
  stop_at(1000 + 1250);
  ASSERT_EQ(record(), 1);
  EXPECT_THAT(update_elapsed_ms, ElementsAre(600, 1200));
}

TEST_F(TimingLoopTest, StopBeforeTheFirstPassWritesAStreamWithNoFrames) {
  make_cam();
  int starts = 0, stops = 0;
  cam->OnStart = [&](TScreenCam&) { ++starts; };
  cam->OnStop = [&](TScreenCam&) { ++stops; };
  cam->Recording = false;
  ASSERT_EQ(cam->RecordAVI(tracker, temp / "temp.avi"), 1);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
  const auto file = only_file();
  EXPECT_EQ(file.format.size(), 40u);
  EXPECT_TRUE(file.positions.empty());
  EXPECT_EQ(file.released, 3);
}

TEST_F(TimingLoopTest, StopDuringAPauseWritesTheFrameInHandAndEnds) {
  make_cam();
  cam->PauseRecording();
  clock.set_on_sleep([this](std::uint32_t now) {
    if (now >= 1000 + 1000) cam->Recording = false;
  });
  ASSERT_EQ(record(), 1);
  EXPECT_THAT(only_file().positions, ElementsAre(0));
  // The pause is polled in slices of the period.
  EXPECT_EQ(clock.sleeps(), std::vector<std::uint32_t>(100, 10));
  EXPECT_TRUE(cam->Paused);
}

TEST_F(TimingLoopTest, StreamIsDescribedByTheFormatFrameAndTheSettings) {
  make_cam();
  cam->PlaybackRate = FrameRate::per_second(25);
  cam->KeyFramesEvery = 7;
  cam->compressionQuality = 1234;
  stop_at(1000 + 100);
  ASSERT_EQ(record(), 1);
  const auto file = only_file();
  EXPECT_EQ(file.header.fccType, video::kStreamVideo);
  EXPECT_EQ(file.header.dwScale, 1u);
  EXPECT_EQ(file.header.dwRate, 25u);
  EXPECT_EQ(file.header.dwSuggestedBufferSize, 160u * 120 * 4);
  EXPECT_EQ(file.header.rcFrame.right, 160);
  EXPECT_EQ(file.header.rcFrame.bottom, 120);
  EXPECT_EQ(file.options.fccHandler, video::kMSVC);
  EXPECT_EQ(file.options.dwKeyFrameEvery, 7u);
  EXPECT_EQ(file.options.dwQuality, 1234u);
  EXPECT_EQ(file.options.dwFlags, 12u);
  EXPECT_EQ(file.path, temp / "temp.avi");
  EXPECT_EQ(tracker.Left(), 10);
  EXPECT_EQ(tracker.Top(), 20);
  EXPECT_EQ(tracker.Width(), 160);
  EXPECT_EQ(tracker.Height(), 120);
}

struct RateCase {
  const char* name;
  std::int32_t period_ms;  // used when the exact rate is none
  FrameRate exact;
  std::uint32_t dw_rate, dw_scale;
};

class RateTest : public CamFixture, public ::testing::WithParamInterface<RateCase> {};

// The file's frame duration is the slot's exactly, and ten seconds of
// passes fill exactly ten seconds of slots, none dropped and none twice.
TEST_P(RateTest, TheFileTimeBaseIsTheSlotAndEverySlotIsFilledOnce) {
  const RateCase& c = GetParam();
  make_cam();
  cam->msPFRecord = c.period_ms;
  cam->RecordRate = c.exact;
  cam->KeyFramesEvery = 1;
  constexpr std::int64_t kSeconds = 10;
  const FrameRate rate = cam->recording_rate();
  const std::int64_t slots = kSeconds * rate.num / rate.den;
  // Stops while waiting for the slot after the last.
  const auto stop_ms = static_cast<std::uint32_t>(1000 + rate.slot_start_us(slots - 1) / 1000 + 5);
  stop_at(stop_ms);
  ASSERT_EQ(record(), 1);
  const auto file = only_file();
  EXPECT_EQ(file.header.dwRate, c.dw_rate);
  EXPECT_EQ(file.header.dwScale, c.dw_scale);
  ASSERT_EQ(file.positions.size(), static_cast<std::size_t>(slots));
  for (std::size_t i = 0; i < file.positions.size(); ++i) ASSERT_EQ(file.positions[i], static_cast<std::int32_t>(i));
  EXPECT_EQ(cam->DroppedFrames, 0);
  // Played at the file's rate, the slots last exactly as long as they took to record.
  EXPECT_EQ(std::int64_t{slots} * c.dw_scale * 1'000'000 / c.dw_rate, rate.slot_start_us(slots));
  EXPECT_LE(kSeconds * 1'000'000 - rate.slot_start_us(slots), rate.slot_start_us(1));
}

INSTANTIATE_TEST_SUITE_P(Rates, RateTest,
                         ::testing::Values(RateCase{"period_100", 100, {}, 10, 1},
                                           RateCase{"period_33", 33, {}, 1000, 33},
                                           RateCase{"period_40", 40, {}, 25, 1},
                                           RateCase{"period_1000", 1000, {}, 1, 1},
                                           RateCase{"period_2000", 2000, {}, 1, 2},
                                           RateCase{"fps_24", 100, FrameRate::per_second(24), 24, 1},
                                           RateCase{"fps_25", 100, FrameRate::per_second(25), 25, 1},
                                           RateCase{"fps_30", 100, FrameRate::per_second(30), 30, 1},
                                           RateCase{"fps_50", 100, FrameRate::per_second(50), 50, 1},
                                           RateCase{"fps_60", 100, FrameRate::per_second(60), 60, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pass that ran late does not move the later grabs off the slots'
// starts: a picture that changes at any instant lands in the first slot
// that begins at or after it. Counted from where the late pass ended, the
// grabs would fall 70 ms into each slot and every such picture would land
// a slot later, shown up to 170 ms after it appeared.
TEST_F(TimingLoopTest, APictureLandsInTheSlotOfItsGrabInstantAfterALatePass) {
  screen.set_picture_number(1);
  make_cam();
  cam->KeyFramesEvery = 0;
  write_cost_ms = {{2, 170}};
  const std::vector<std::uint32_t> changes_ms = {480, 880, 1230};
  clock.set_on_sleep([this, &changes_ms](std::uint32_t now) {
    std::uint64_t picture = 1;
    for (const std::uint32_t change : changes_ms) picture += now >= 1000 + change ? 1 : 0;
    screen.set_picture_number(picture);
    if (now >= 1000 + 1350) cam->Recording = false;
  });
  ASSERT_EQ(record(), 1);
  EXPECT_THAT(only_file().positions, ElementsAre(0, 5, 9, 13));
}

struct SecondLookCase {
  const char* name;
  std::vector<std::uint32_t> changes_ms;
  std::vector<std::int32_t> positions;
  std::vector<std::uint32_t> reads_ms;  // when the screen was read, after the read at the start for its format
};

class SecondLookTest : public CamFixture, public ::testing::WithParamInterface<SecondLookCase> {};

// An animation drawn at the recording's rate, in step with the slots'
// starts, shows some pictures a little before a slot's grab and some a
// little after it. Where the two slots before each showed a new picture, a
// grab that finds none looks again before the slot's middle: the picture of
// 210 is taken at 240 and the one of 410 at 440, each in its own slot, and
// none is lost. A screen that changes more seldom is read once a slot.
TEST_P(SecondLookTest, APictureShownJustAfterASlotsGrabStillTakesThatSlot) {
  const SecondLookCase& c = GetParam();
  screen.set_picture_number(1);
  make_cam();
  cam->KeyFramesEvery = 0;
  std::vector<std::uint32_t> reads;
  screen.set_on_copy([&] { reads.push_back(static_cast<std::uint32_t>(clock.now_us() / 1000) - 1000); });
  clock.set_on_sleep([&](std::uint32_t now) {
    std::uint64_t picture = 1;
    for (const std::uint32_t change : c.changes_ms) picture += now >= 1000 + change ? 1 : 0;
    screen.set_picture_number(picture);
    if (now >= 1000 + 670) cam->Recording = false;
  });
  ASSERT_EQ(record(), 1);
  EXPECT_THAT(only_file().positions, ElementsAreArray(c.positions));
  ASSERT_FALSE(reads.empty());
  EXPECT_THAT(std::vector<std::uint32_t>(reads.begin() + 1, reads.end()), ElementsAreArray(c.reads_ms));
  EXPECT_EQ(cam->DroppedFrames, 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, SecondLookTest,
                         ::testing::Values(
                             // After 410 nothing changes: one second look at 540, none after it.
                             SecondLookCase{"in_step_with_the_slots",
                                            {95, 210, 295, 410},
                                            {0, 1, 2, 3, 4, 6},
                                            {0, 100, 200, 240, 300, 400, 440, 500, 540, 600}},
                             // Typing: a new picture every third slot. The last frame is written
                             // again at the stop to close the stream.
                             SecondLookCase{
                                 "every_third_slot", {110, 410}, {0, 2, 5, 6}, {0, 100, 200, 300, 400, 500, 600}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvalen::capture::testing
