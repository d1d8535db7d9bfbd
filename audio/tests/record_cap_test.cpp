// The recorder against a scripted sound library: the cases a real server
// cannot produce (failures, many inputs, the size limit) and the exact bytes.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/record_cap.h"
#include "platform/sound/scripted_sound_layer.h"
#include "platform/ui/scripted_messages.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace corvalen::audio {
namespace {

using sound::ScriptedSoundLayer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// An arbitrary window handle; the expected init call shows it passed through as 4242.
constexpr std::uintptr_t kWindow = 4242;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Reads a little-endian 32-bit value, the order the wave header's size fields use.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}

// The one kind of box every failure here shows: the title Error, the error icon and an OK button.
MessageRequest error_box(const std::string& text) {
  return {text, "Error", MessageIcon::Error, MessageButtons::Ok};
}

class RecorderTest : public ::testing::Test {
protected:
  // Replaces the default script; call it before make_recorder, which hands the current layer to
  // the recorder.
  void use_script(ScriptedSoundLayer::Script script) { sound_ = std::make_unique<ScriptedSoundLayer>(script); }
  // The data limit defaults to kMaxWaveDataBytes; SizeLimit passes small limits to reach it with a
  // few bytes.
  TRecordCap make_recorder(std::uint64_t max_data_bytes = kMaxWaveDataBytes) {
    return TRecordCap({*sound_, messages_}, max_data_bytes);
  }
  // Opens path_ with kWindow; the mixer name is matched against the script's input names.
  bool open(TRecordCap& recorder, std::int32_t rate_hz = 44100, const std::string& mixer = "Mono Mix") {
    return recorder.OpenRecorder(path_, kWindow, rate_hz, mixer);
  }

  corvalen::testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "temp.wav";
  std::unique_ptr<ScriptedSoundLayer> sound_ = std::make_unique<ScriptedSoundLayer>();
  ScriptedMessages messages_;
};

struct InputCase {
  std::string label;
  std::vector<std::string> inputs;
  std::string mixer;
  std::vector<std::string> expected_calls;  // input switching and the start, in order
};

class InputSwitching : public RecorderTest, public ::testing::WithParamInterface<InputCase> {};

// With n input names, indices 0 to n (one past the last name) are switched off first. Then the
// last input whose name equals the mixer exactly, case included, is switched on, and the start
// follows.
TEST_P(InputSwitching, SwitchesAllOffThenTheLastEqualNameOn) {
  use_script({.input_names = GetParam().inputs});
  TRecordCap recorder = make_recorder();
  EXPECT_TRUE(open(recorder, 44100, GetParam().mixer));
  std::vector<std::string> calls;
  // Only input switching and the start are kept, since the other calls do not depend on the
  // inputs.
  for (const auto& call : sound_->calls()) {
    if (call.starts_with("record_set_input") || call.starts_with("record_start")) calls.push_back(call);
  }
  EXPECT_THAT(calls, ElementsAreArray(GetParam().expected_calls));
  recorder.CloseRecorder();
}

// Mono Mix at index 1 of three: 1 goes on. At 1 and 3: 3 wins. Matching only without case, or
// missing: nothing goes on, and record_start still comes.
INSTANTIATE_TEST_SUITE_P(
    Inputs, InputSwitching,
    ::testing::Values(InputCase{"OneOfThree",
                                {"Line In", "Mono Mix", "Microphone"},
                                "Mono Mix",
                                {"record_set_input 0 off", "record_set_input 1 off", "record_set_input 2 off",
                                 "record_set_input 3 off", "record_set_input 1 on", "record_start 44100 0 0"}},
                      InputCase{"TwoEqualNamesLastWins",
                                {"Line In", "Mono Mix", "CD", "Mono Mix"},
                                "Mono Mix",
                                {"record_set_input 0 off", "record_set_input 1 off", "record_set_input 2 off",
                                 "record_set_input 3 off", "record_set_input 4 off", "record_set_input 3 on",
                                 "record_start 44100 0 0"}},
                      InputCase{"CaseDiffersNoMatch",
                                {"Line In", "mono mix", "Microphone"},
                                "Mono Mix",
                                {"record_set_input 0 off", "record_set_input 1 off", "record_set_input 2 off",
                                 "record_set_input 3 off", "record_start 44100 0 0"}},
                      InputCase{"NoSuchNameStillStarts",
                                {"Line In", "Microphone"},
                                "Mono Mix",
                                {"record_set_input 0 off", "record_set_input 1 off", "record_set_input 2 off",
                                 "record_start 44100 0 0"}}),
    [](const auto& info) { return info.param.label; });

// bytes_per_second is rate × 4: 44100 × 4 = 176400 and 11025 × 4 = 44100.
struct HeaderCase {
  std::int32_t rate_hz;
  std::uint32_t bytes_per_second;
};

class WaveHeaderBytes : public RecorderTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(WaveHeaderBytes, HeaderThenDeliveredBytesInOrderWithSizesFilledIn) {
  write_file(path_, std::string(100, 'x'));  // an older file is replaced
  TRecordCap recorder = make_recorder();
  ASSERT_TRUE(open(recorder, GetParam().rate_hz));
  // 4012 bytes, all whole frames, in three blocks of different sizes, which must be joined in
  // order.
  const std::vector<std::string> blocks = {"abcd", "efghijkl", std::string(4000, '\x7f')};
  for (const auto& block : blocks) ASSERT_TRUE(sound_->deliver(block));
  recorder.CloseRecorder();

  const std::string file = read_file(path_);
  const std::string data = blocks[0] + blocks[1] + blocks[2];
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());
  ASSERT_EQ(file.size(), 44 + data.size());
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  // The RIFF size is 36 + data: the 44-byte header minus the 8 bytes of the RIFF tag and its size.
  EXPECT_EQ(u32_at(file, 4), 36 + n);
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(file.substr(16, 8), std::string("\x10\0\0\0\x01\0\x02\0", 8));  // 16, PCM, 2 channels
  EXPECT_EQ(u32_at(file, 24), static_cast<std::uint32_t>(GetParam().rate_hz));
  EXPECT_EQ(u32_at(file, 28), GetParam().bytes_per_second);
  EXPECT_EQ(file.substr(32, 4), std::string("\x04\0\x10\0", 4));  // block align 4, 16 bits
  EXPECT_EQ(file.substr(36, 4), "data");
  EXPECT_EQ(u32_at(file, 40), n);
  EXPECT_EQ(file.substr(44), data);
}

INSTANTIATE_TEST_SUITE_P(Rates, WaveHeaderBytes,
                         ::testing::Values(HeaderCase{44100, 176400}, HeaderCase{11025, 44100}));

// A script that makes one step of opening fail, the text then shown, and every layer call
// expected, in order.
struct LibraryFailure {
  std::string label;
  ScriptedSoundLayer::Script script;
  std::string message;
  std::vector<std::string> expected_calls;
};

class LibraryFailures : public RecorderTest, public ::testing::WithParamInterface<LibraryFailure> {};

// The program goes on (the screen recording keeps its file), the caller
// hears there is no sound, and the later pause and close touch nothing.
TEST_P(LibraryFailures, ShowTheMessageTouchNoFileAndLeaveLaterCallsHarmless) {
  use_script(GetParam().script);
  write_file(path_, "older sound");
  TRecordCap recorder = make_recorder();
  // expected_calls lists every layer call, so the pause and close after the failed open must make
  // none.
  EXPECT_FALSE(open(recorder));
  recorder.PauseCapture();
  recorder.CloseRecorder();
  EXPECT_THAT(messages_.shown(), ElementsAre(error_box(GetParam().message)));
  EXPECT_THAT(sound_->calls(), ElementsAreArray(GetParam().expected_calls));
  // These failures come before the file is created, so the older content stays.
  EXPECT_EQ(read_file(path_), "older sound");
  EXPECT_FALSE(recorder.Paused());
}

// A refused version stops at get_version. A failing record_init or init frees both devices before
// the message. The init call shows device 1, the rate, flags 0, the window and no class id.
INSTANTIATE_TEST_SUITE_P(
    Failures, LibraryFailures,
    ::testing::Values(
        LibraryFailure{"VersionNotTwo", {.version = 0x00010002}, "BASS version 2.0 was not loaded!", {"get_version"}},
        LibraryFailure{"RecordInitFails",
                       {.record_init_ok = false},
                       "Cannot start default recording device!",
                       {"get_version", "record_init 0", "record_free", "free"}},
        LibraryFailure{"OutputInitFails",
                       {.init_ok = false},
                       "Cannot start default recording device!",
                       {"get_version", "record_init 0", "init 1 44100 0 4242 null", "record_free", "free"}}),
    [](const auto& info) { return info.param.label; });

// A refused record_start comes after the file was created: the header written at open stays, with
// sizes for no data.
TEST_F(RecorderTest, FailedStartLeavesAHeaderOnlyFileWithSizes36And0) {
  use_script({.record_start_ok = false});
  TRecordCap recorder = make_recorder();
  EXPECT_FALSE(open(recorder));
  EXPECT_THAT(messages_.shown(), ElementsAre(error_box("Couldn't start recording!")));
  recorder.PauseCapture();
  recorder.CloseRecorder();
  const std::string file = read_file(path_);
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(u32_at(file, 4), 36u);
  EXPECT_EQ(u32_at(file, 40), 0u);
  // Pause and close still reach the layer, with channel 0.
  EXPECT_THAT(sound_->calls_starting("channel_"), ElementsAre("channel_pause 0", "channel_stop 0"));
  EXPECT_FALSE(sound_->recording_device_open());
}

// Creating the file in a missing folder throws with its path after the recording device was
// opened; the later calls only release the devices.
TEST_F(RecorderTest, FileThatCannotBeCreatedRaisesAndLaterCallsOnlyReleaseTheDevices) {
  TRecordCap recorder = make_recorder();
  path_ = dir_ / "no such folder" / "temp.wav";
  try {
    open(recorder);
    FAIL() << "no error raised";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create file " + path_.string());
  }
  // The device opened before the file was tried stays open until close.
  EXPECT_TRUE(sound_->recording_device_open());
  recorder.PauseCapture();
  recorder.CloseRecorder();
  EXPECT_THAT(sound_->calls_starting("channel_"), IsEmpty());
  EXPECT_THAT(sound_->calls_starting("record_start"), IsEmpty());
  EXPECT_FALSE(sound_->recording_device_open());
  EXPECT_FALSE(sound_->output_device_open());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_THAT(messages_.shown(), IsEmpty());
}

// The script hands out channel 7; a block delivered while paused is refused and never reaches the
// file.
TEST_F(RecorderTest, PauseTwiceRecordsAgainAndTheSoundFollowsOn) {
  TRecordCap recorder = make_recorder();
  ASSERT_TRUE(open(recorder));
  ASSERT_TRUE(sound_->deliver("1111"));
  recorder.PauseCapture();
  EXPECT_TRUE(recorder.Paused());
  EXPECT_FALSE(sound_->deliver("2222"));
  recorder.PauseCapture();
  EXPECT_FALSE(recorder.Paused());
  ASSERT_TRUE(sound_->deliver("3333"));
  recorder.CloseRecorder();
  EXPECT_THAT(sound_->calls_starting("channel_"), ElementsAre("channel_pause 7", "channel_resume 7", "channel_stop 7"));
  EXPECT_EQ(read_file(path_).substr(44), "11113333");
}

TEST_F(RecorderTest, CloseStopsTheChannelBeforeReleasingTheDevices) {
  TRecordCap recorder = make_recorder();
  ASSERT_TRUE(open(recorder));
  recorder.CloseRecorder();
  const auto calls = sound_->calls();
  // The channel stops before the recording and output devices are freed, and stop comes last.
  EXPECT_THAT(std::vector(calls.end() - 4, calls.end()), ElementsAre("channel_stop 7", "record_free", "free", "stop"));
  // After close a delivery is refused.
  EXPECT_FALSE(sound_->deliver("late"));
}

struct LimitCase {
  std::string label;
  std::uint64_t max_data_bytes;
  std::vector<std::string> blocks;
  std::string expected_data;
  bool expect_message;
};

class SizeLimit : public RecorderTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SizeLimit, StopsAppendingKeepsAMatchingHeaderAndSaysSoAtClose) {
  TRecordCap recorder = make_recorder(GetParam().max_data_bytes);
  ASSERT_TRUE(open(recorder));
  for (const auto& block : GetParam().blocks) sound_->deliver(block);
  recorder.CloseRecorder();
  const std::string file = read_file(path_);
  EXPECT_EQ(file.substr(44), GetParam().expected_data);
  // The header sizes follow what was written, not what was delivered.
  EXPECT_EQ(u32_at(file, 4), file.size() - 8);
  EXPECT_EQ(u32_at(file, 40), file.size() - 44);
  // One message at close, and only when sound was dropped.
  EXPECT_EQ(messages_.shown().size(), GetParam().expect_message ? 1u : 0u);
}

// Limit 8: two 4-byte blocks fill it with no message, and a block that straddles it is cut there.
// Limit 10 is rounded down to 8, two whole frames. Once full, later blocks are dropped.
INSTANTIATE_TEST_SUITE_P(
    Limits, SizeLimit,
    ::testing::Values(LimitCase{"ExactlyFullSaysNothing", 8, {"aaaa", "bbbb"}, "aaaabbbb", false},
                      LimitCase{"BlockCutAtTheLimit", 8, {"aaaa", "bbbbcccc", "dddd"}, "aaaabbbb", true},
                      LimitCase{"LimitRoundedToWholeFrames", 10, {"aaaabbbbcccc"}, "aaaabbbb", true},
                      LimitCase{"PastTheLimitNothingMore", 4, {"aaaa", "bbbb", "cccc"}, "aaaa", true}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace corvalen::audio

namespace corvalen::audio {
namespace {

// A file left behind by a crash plays up to the last second or so: the
// header's sizes follow the data about once a second while recording.
TEST_F(RecorderTest, TheHeaderFollowsTheDataAboutOnceASecond) {
  TRecordCap recorder = make_recorder();
  // At 11025 Hz one second is 11025 × 4 = 44100 bytes.
  ASSERT_TRUE(open(recorder, 11025));
  const std::string second(11025 * 4, '\x01');
  ASSERT_TRUE(sound_->deliver(second.substr(0, 1000)));
  EXPECT_EQ(u32_at(read_file(path_), 40), 0u) << "less than a second: not yet";
  // The total passes one second, so the header is rewritten to match the file.
  ASSERT_TRUE(sound_->deliver(second));
  const std::string file = read_file(path_);
  EXPECT_EQ(u32_at(file, 40), file.size() - 44);
  EXPECT_EQ(u32_at(file, 4), file.size() - 8);
  recorder.CloseRecorder();
}

// A source or server that goes away is told once to whoever asked, and the
// delivery ends; the file keeps what came.
TEST_F(RecorderTest, ALostSourceIsToldAndEndsTheDelivery) {
  TRecordCap recorder = make_recorder();
  std::vector<sound::CaptureBlock::Kind> told;
  // No timeline; the callback collects each kind of loss it is told.
  recorder.SetAlignment({nullptr, [&](sound::CaptureBlock::Kind lost) { told.push_back(lost); }});
  ASSERT_TRUE(open(recorder));
  ASSERT_TRUE(sound_->deliver("abcd"));
  sound::CaptureBlock lost;
  lost.kind = sound::CaptureBlock::Kind::SourceLost;
  // A SourceLost block: the recorder tells the callback and refuses what follows.
  ASSERT_TRUE(sound_->deliver_block(lost));
  EXPECT_FALSE(sound_->deliver("efgh"));
  recorder.CloseRecorder();
  EXPECT_THAT(told, ElementsAre(sound::CaptureBlock::Kind::SourceLost));
  // Only the block before the loss reaches the file.
  EXPECT_EQ(read_file(path_).substr(44), "abcd");
}

}  // namespace
}  // namespace corvalen::audio

namespace corvalen::audio {
namespace {

// A disk that fills under the sound file: the sound ends there, in step, the
// delivery goes on for the rest of the recording, and the failure is told
// once, at the end, with the system's reason.
TEST_F(RecorderTest, ASoundFileTheDiskRefusesEndsThereAndIsToldOnce) {
  // A small file system, of size "1m", under the temporary folder.
  corvalen::testing::SmallDisk disk(dir_ / "disk", "1m");
  path_ = disk.path() / "temp.wav";
  TRecordCap recorder = make_recorder();
  ASSERT_TRUE(open(recorder));
  ASSERT_TRUE(sound_->deliver("aaaa"));
  // Filling it leaves no room for the 64 KiB blocks that follow.
  disk.fill();
  const std::string large(64 * 1024, 'b');
  // Each delivery must still be accepted: a refused write ends the sound, not the capture.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(sound_->deliver(large)) << "the recording stopped at a refused write";
  EXPECT_TRUE(sound_->deliver("zzzz"));
  recorder.CloseRecorder();
  const std::string file = read_file(path_);
  // Shorter than the header, "aaaa" and one large block, so the disk refused at least part of that
  // block.
  EXPECT_LT(file.size(), 44 + 4 + large.size()) << "the disk took everything";
  // Appending after a refused write would close a gap that belongs in the sound, so nothing more
  // is written.
  EXPECT_EQ(file.find('z'), std::string::npos) << "sound after the refusal was appended out of step";
  // Both sizes match what the disk actually took.
  EXPECT_EQ(u32_at(file, 4), file.size() - 8);
  EXPECT_EQ(u32_at(file, 40), file.size() - 44);
  // One message at close, carrying the system's reason.
  EXPECT_THAT(messages_.shown(),
              ElementsAre(error_box("The sound file could not be written (No space left on device): the sound ends "
                                    "where the disk refused it.")));
}

}  // namespace
}  // namespace corvalen::audio
