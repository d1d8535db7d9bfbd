/*
 * Tests that a recording agrees its frame size with the chosen compressor and reports each failure
 * once. Every test builds a cam through CamFixture with a fake video services script, runs one
 * recording with record() and checks what the fake was asked and what the written file holds.
 * NegotiationTest lists one compressor whose accepts function decides which sizes it takes. It
 * checks the exact sizes queried, the size stored both in cam and in the file header, and whether
 * the default MSVC compressor took over. FailureTest scripts one failure of the fake at a time and
 * checks the single message, result, handler afterwards and that each file released what it
 * obtained.
 */
#include <gmock/gmock.h>

#include "capture/tests/cam_fixture.h"
#include "platform/x11/x11_screen_layer.h"
#include "testing/xvfb_server.h"

namespace corvalen::capture::testing {
namespace {

using ::testing::ElementsAreArray;
using Size = std::pair<int, int>;

const video::FourCC kMul4 = video::make_fourcc("MUL4");

// The handler literal of four characters serves as the fourcc and as both names; opens decides
// whether opening the compressor succeeds, and accepts answers each size query.
video::FakeVideoServices::Compressor compressor(const char (&handler)[5], bool opens,
                                                std::function<bool(int, int, int)> accepts) {
  video::FakeVideoServices::Compressor entry;
  entry.info = video::CompressorInfo{video::kTypeVideo, video::make_fourcc(handler), handler, handler};
  entry.opens = opens;
  entry.accepts = std::move(accepts);
  return entry;
}

// For example 101 x 75 and 102 x 76 are refused and 104 x 76 is taken; the third argument is
// ignored.
bool multiple_of_4(int width, int height, int) {
  return width % 4 == 0 && height % 4 == 0;
}

// queries is the ordered list of sizes the fake must have been asked, frame the size expected
// afterwards, and falls_back whether MSVC was used instead of MUL4.
struct NegotiationCase {
  const char* name;
  bool opens;
  std::function<bool(int, int, int)> accepts;
  Size size;
  std::vector<Size> queries;
  Size frame;
  bool falls_back;
  friend void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }
};

class NegotiationTest : public CamFixture, public ::testing::WithParamInterface<NegotiationCase> {};

// The chosen compressor decides the frame size; a compressor that cannot be
// opened or takes no size gives way to the default one, without a message.
TEST_P(NegotiationTest, AgreesTheFrameSizeWithTheChosenCompressor) {
  const NegotiationCase& c = GetParam();
  video::FakeVideoServices::Script script;
  script.compressors = {compressor("MUL4", c.opens, c.accepts)};
  make_cam(std::move(script));
  // The scripted compressor is made the only one offered and the selected one, so negotiation runs
  // against it.
  cam->Compressors[0] = video->compressor_info(video::kTypeVideo, 0).value();
  cam->CompressorCount = 1;
  cam->SelectedCompressor = 0;
  cam->CompressorHandler = kMul4;
  cam->RecordRect = CaptureRectangle{0, 0, c.size.first, c.size.second};
  stop_at(1000 + 100);
  // A finished recording returns 1; the failure cases below expect 0, or -1 after agreeing to the
  // default compressor.
  ASSERT_EQ(record(), 1);
  EXPECT_THAT(video->queries(), ElementsAreArray(c.queries));
  EXPECT_EQ(Size(cam->FrameWidth, cam->FrameHeight), c.frame);
  const auto file = only_file();
  EXPECT_EQ(Size(file.header.rcFrame.right, file.header.rcFrame.bottom), c.frame);
  EXPECT_EQ(file.options.fccHandler, c.falls_back ? video::kMSVC : kMul4);
  // Only a fallback fills in the compressor name; a compressor that agreed leaves it empty.
  EXPECT_EQ(cam->CompressorName, c.falls_back ? "Default Compressor" : "");
  EXPECT_TRUE(messages.shown().empty());
}

// Traced for rounds_up_to_4: 101 x 75 is refused, 102 x 76 is refused since 102 % 4 is 2, and 104
// x 76 is taken. With accepts_nothing the last query is 104 x 80, after which the frame keeps 101
// x 75 under MSVC. A compressor that cannot be opened is never queried.
INSTANTIATE_TEST_SUITE_P(
    Compressors, NegotiationTest,
    ::testing::Values(
        NegotiationCase{
            "rounds_up_to_4", true, multiple_of_4, {101, 75}, {{101, 75}, {102, 76}, {104, 76}}, {104, 76}, false},
        NegotiationCase{
            "keeps_a_width_already_aligned", true, multiple_of_4, {104, 75}, {{104, 75}, {104, 76}}, {104, 76}, false},
        // The screen is 766 high: 768 would pass its edge, so the height goes down to 764.
        NegotiationCase{"rounds_down_at_the_screen_edge",
                        true,
                        multiple_of_4,
                        {100, 766},
                        {{100, 766}, {100, 766}, {100, 764}},
                        {100, 764},
                        false},
        NegotiationCase{
            "accepted_at_once", true, [](int, int, int) { return true; }, {101, 75}, {{101, 75}}, {101, 75}, false},
        NegotiationCase{"accepts_nothing",
                        true,
                        [](int, int, int) { return false; },
                        {101, 75},
                        {{101, 75}, {102, 76}, {104, 76}, {104, 80}},
                        {101, 75},
                        true},
        NegotiationCase{"cannot_be_opened", false, multiple_of_4, {101, 75}, {}, {101, 75}, true}),
    [](const auto& info) { return std::string(info.param.name); });

class HandlerTest : public CamFixture {};

// Without a selected compressor no size is queried, so the unaligned width 101 reaches the file
// unchanged.
TEST_F(HandlerTest, NoSelectionAsksNoCompressor) {
  video::FakeVideoServices::Script script;
  script.compressors = {compressor("MUL4", true, multiple_of_4)};
  make_cam(std::move(script));
  cam->RecordRect = CaptureRectangle{0, 0, 101, 75};
  stop_at(1000 + 100);
  ASSERT_EQ(record(), 1);
  EXPECT_TRUE(video->queries().empty());
  EXPECT_EQ(only_file().header.rcFrame.right, 101);
}

// The IV50 handler is not recorded with: MSVC replaces it and the name shows the default.
TEST_F(HandlerTest, Iv50RecordsWithTheDefaultCompressor) {
  make_cam();
  cam->CompressorHandler = video::kIV50;
  stop_at(1000 + 100);
  ASSERT_EQ(record(), 1);
  EXPECT_EQ(only_file().options.fccHandler, video::kMSVC);
  EXPECT_EQ(cam->CompressorName, "Default Compressor");
}

// A rectangle as wide as the screen cannot be rounded up past its edge.
TEST(ScreenEdgeTest, AFullWidthRectangleOnA1366WideScreenBecomes1364) {
  corvalen::testing::XvfbServer server({1366, 768, 24});
  X11ScreenLayer screen({server.display()});
  ScriptedMessages messages;
  GuiSteps gui;
  ScriptedClock clock;
  video::FakeVideoServices::Script script;
  script.compressors = {compressor("MUL4", true, multiple_of_4)};
  video::FakeVideoServices video(std::move(script));
  TScreenCam cam(CaptureServices{screen, video, messages, gui, clock});
  ASSERT_EQ(cam.ScreenWidth, 1366);
  cam.Compressors[0] = video.compressor_info(video::kTypeVideo, 0).value();
  cam.CompressorCount = 1;
  cam.SelectedCompressor = 0;
  cam.RecordRect = CaptureRectangle{0, 0, 1366, 75};
  // The first sleep of the recording loop ends the recording, so RecordAVI returns after one pass.
  clock.set_on_sleep([&](std::uint32_t) { cam.Recording = false; });
  TrackerControl tracker;
  corvalen::testing::TempDir temp;
  cam.Recording = true;
  ASSERT_EQ(cam.RecordAVI(tracker, temp / "temp.avi"), 1);
  EXPECT_EQ(cam.FrameWidth, 1364);
  EXPECT_EQ(cam.FrameHeight, 76);
}

// answers are queued for any question asked; handler_after is the compressor handler left in cam
// once the recording returns.
struct FailureCase {
  const char* name;
  std::function<void(video::FakeVideoServices::Script&)> script;
  video::FourCC handler;
  std::vector<MessageAnswer> answers;
  MessageRequest message;
  int result;
  video::FourCC handler_after;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// The fake's failures are input/output errors; the box names the reason.
const MessageRequest kCreateFailed{"Error Creating AVI file: Input/output error", "Error", MessageIcon::Exclamation,
                                   MessageButtons::Ok};
// Frames 0, 1 and 2 were written at 0, 100 and 200 ms when the fourth write found the disk full.
const MessageRequest kDiskFull{
    "The disk holding the recording is full: the recording stopped at 00:00; what was recorded is kept.", "Error",
    MessageIcon::Exclamation, MessageButtons::Ok};
// Shown when closing the file fails, after every frame was written.
const MessageRequest kEndFailed{"The recording's last frames could not be written: Input/output error", "Error",
                                MessageIcon::Exclamation, MessageButtons::Ok};
// A Yes switches the handler to MSVC and record() returns -1; a No keeps MUL4 and returns 0.
const MessageRequest kUseDefault{"Error recording AVI file using current compressor. Use default compressor? ",
                                 "Notice", MessageIcon::Exclamation, MessageButtons::YesNo};
// Shown when the services report a version scripted as too old; nothing is then opened.
const MessageRequest kTooOld{"Failure: Video for Windows version too old!", "Error", MessageIcon::Stop,
                             MessageButtons::Ok};

class FailureTest : public CamFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, IsReportedOnceWithTheRightQuestion) {
  const FailureCase& c = GetParam();
  video::FakeVideoServices::Script script;
  c.script(script);
  make_cam(std::move(script));
  cam->CompressorHandler = c.handler;
  // Answers are queued before recording, so the question finds its answer waiting.
  for (MessageAnswer answer : c.answers) messages.queue_answer(answer);
  int errors = 0;
  cam->OnError = [&](TScreenCam&) { ++errors; };
  stop_at(1000 + 500);
  EXPECT_EQ(record(), c.result);
  // OnError counts reports: each failure must raise it exactly once, whatever message follows.
  EXPECT_EQ(errors, 1);
  EXPECT_THAT(messages.shown(), ::testing::ElementsAre(c.message));
  EXPECT_EQ(cam->CompressorHandler, c.handler_after);
  // Every file the fake opened, including ones abandoned after a failure, must have released as
  // many objects as it obtained.
  for (const auto& file : video->files())
    EXPECT_EQ(file.released, file.obtained) << "every object obtained is released";
}

const video::FourCC kMsvc = video::kMSVC;

// Write numbers count from 0: fail_write_number = 2 lets writes 0 and 1 succeed. With MSVC already
// in use there is no default to offer, so no question is asked. With MUL4 a failure at write 0
// asks, while a failure at write 2 does not, since frames are already in the file.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"file", [](auto& s) { s.fail_open_file = true; }, kMsvc, {}, kCreateFailed, 0, kMsvc},
        FailureCase{"stream", [](auto& s) { s.fail_create_stream = true; }, kMsvc, {}, kCreateFailed, 0, kMsvc},
        FailureCase{
            "compressed", [](auto& s) { s.fail_make_compressed = {kMsvc}; }, kMsvc, {}, kCreateFailed, 0, kMsvc},
        FailureCase{"format", [](auto& s) { s.fail_set_format = true; }, kMsvc, {}, kCreateFailed, 0, kMsvc},
        FailureCase{"write", [](auto& s) { s.fail_write_number = 2; }, kMsvc, {}, kCreateFailed, 0, kMsvc},
        // A retry would empty a file that holds frames already: no question.
        FailureCase{"other_write_later", [](auto& s) { s.fail_write_number = 2; }, kMul4, {}, kCreateFailed, 0, kMul4},
        FailureCase{"disk_full",
                    [](auto& s) {
                      // Write 3 fails with no space left on the device, so the disk-full message
                      // replaces the create-failed one and frames 0 to 2 stay in the file.
                      s.fail_write_number = 3;
                      s.write_error = std::make_error_code(std::errc::no_space_on_device);
                    },
                    kMul4,
                    {},
                    kDiskFull,
                    0,
                    kMul4},
        FailureCase{"close", [](auto& s) { s.fail_close = true; }, kMsvc, {}, kEndFailed, 0, kMsvc},
        FailureCase{"other_yes",
                    [](auto& s) { s.fail_make_compressed = {kMul4}; },
                    kMul4,
                    {MessageAnswer::Yes},
                    kUseDefault,
                    -1,
                    kMsvc},
        FailureCase{"other_no",
                    [](auto& s) { s.fail_make_compressed = {kMul4}; },
                    kMul4,
                    {MessageAnswer::No},
                    kUseDefault,
                    0,
                    kMul4},
        FailureCase{"other_write_yes",
                    [](auto& s) { s.fail_write_number = 0; },
                    kMul4,
                    {MessageAnswer::Yes},
                    kUseDefault,
                    -1,
                    kMsvc},
        FailureCase{"old_version", [](auto& s) { s.version = 0x0109FFFFu; }, kMul4, {}, kTooOld, 0, kMul4}),
    [](const auto& info) { return std::string(info.param.name); });

// Write 2 fails: the file keeps positions 0 and 1, record() returns 0 and OnStop still fires
// exactly once.
TEST_F(FailureTest, AFailedWriteKeepsTheFramesBeforeItAndStillStops) {
  video::FakeVideoServices::Script script;
  script.fail_write_number = 2;
  make_cam(std::move(script));
  int stops = 0;
  cam->OnStop = [&](TScreenCam&) { ++stops; };
  stop_at(1000 + 1000);
  EXPECT_EQ(record(), 0);
  EXPECT_EQ(stops, 1);
  EXPECT_THAT(only_file().positions, ::testing::ElementsAre(0, 1));
}

// Too old a version stops the recording before any file is opened.
TEST_F(FailureTest, AnOldVersionOpensNothing) {
  video::FakeVideoServices::Script script;
  script.version = 0x0109FFFFu;
  make_cam(std::move(script));
  EXPECT_EQ(record(), 0);
  EXPECT_TRUE(video->files().empty());
}

}  // namespace
}  // namespace corvalen::capture::testing
