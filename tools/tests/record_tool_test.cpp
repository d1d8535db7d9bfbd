/*
 * Checks corvalen-record from two sides. parse_record_options is called directly for the fields it
 * fills, and the built program, started as a child process through CORVALEN_RECORD, is checked for
 * exit statuses, messages and the files it leaves. It is also checked for how it behaves when
 * killed, when its disk fills, and when its output cannot be written. Runs that may leave state
 * run under a PrivateHome, whose state directory receives an interrupted run's record-<pid>
 * directory, and outputs go to a TempDir so that names_in can show nothing else was left beside
 * them. The killed-run tests wait for the file's header, send SIGKILL, then repair through
 * --recover or the repair functions and measure what was kept.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include <gmock/gmock.h>

#include "assembly/avifile/repair.h"
#include "assembly/avifile/tests/media_samples.h"
#include "capture/video/fourcc.h"
#include "capture/video/tests/avi_probe.h"
#include "platform/files/recording_marker.h"
#include "testing/child_process.h"
#include "testing/private_home.h"
#include "testing/pulse_daemon.h"
#include "testing/small_disk.h"
#include "testing/sound_check.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "tools/record_options.h"

namespace corvalen::tools {
namespace {

using ::testing::HasSubstr;

// The names a directory holds, hidden ones too, in order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // The error_code form makes a directory that does not exist yield an empty list instead of an
  // exception, which the check that a finished run left nothing to recover relies on. Sorting
  // makes the result comparable with a fixed list whatever order the directory is read in.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every value lands in its own field. --period 33 with --rate 30 is accepted because, without
// sound, a time-lapse is allowed, and fps stays unset because only --period was given.
TEST(RecordOptionsTest, ReadsEveryOption) {
  const auto options = parse_record_options({"--rect", "10,20,300,200", "--duration", "1.5", "--period", "33", "--rate",
                                             "30", "--compressor", "H264", "--quality", "9000", "--key-frames", "12",
                                             "--no-cursor", "--real-cursor", "out.avi"});
  EXPECT_EQ(options.left, 10);
  EXPECT_EQ(options.top, 20);
  EXPECT_EQ(options.width, 300);
  EXPECT_EQ(options.height, 200);
  EXPECT_DOUBLE_EQ(options.duration_s, 1.5);
  EXPECT_EQ(options.period_ms, 33);
  EXPECT_EQ(options.rate_fps, std::optional<std::int32_t>(30));
  EXPECT_EQ(options.compressor, "H264");
  EXPECT_EQ(options.quality, 9000);
  EXPECT_EQ(options.key_frame_every, 12);
  EXPECT_FALSE(options.record_cursor);
  EXPECT_TRUE(options.real_cursor);
  EXPECT_EQ(options.output, "out.avi");
}

// The two GIF settings are read as given and are within their ranges of 1..50 and 16..8192.
TEST(RecordOptionsTest, ReadsTheGifChoices) {
  const auto options = parse_record_options({"--gif-fps", "8", "--gif-width", "640", "out.gif"});
  EXPECT_EQ(options.gif_fps, 8);
  EXPECT_EQ(options.gif_max_width, 640);
}

// Checks the defaults first, then each way sound is switched: --sound alone, --sound undone by a
// later --no-sound, and sound implied by --sound-rate, --sound-source and --sound-mix-with without
// --sound itself.
TEST(RecordOptionsTest, SoundIsOffUnlessAskedForAndEachSoundOptionAsksForIt) {
  const auto plain = parse_record_options({"out.avi"});
  EXPECT_FALSE(plain.real_cursor) << "the arrow unless the real shape is asked for";
  EXPECT_FALSE(plain.sound);
  EXPECT_EQ(plain.sound_rate_hz, 44100);
  EXPECT_EQ(plain.sound_source, "Mono Mix");
  EXPECT_EQ(plain.sound_mix_with, "");
  EXPECT_TRUE(parse_record_options({"--sound", "out.avi"}).sound);
  EXPECT_FALSE(parse_record_options({"--sound", "--no-sound", "out.avi"}).sound);
  const auto mixed = parse_record_options(
      {"--sound-rate", "22500", "--sound-source", "Default Microphone", "--sound-mix-with", "Mono Mix", "out.avi"});
  EXPECT_TRUE(mixed.sound);
  EXPECT_EQ(mixed.sound_rate_hz, 22500);
  EXPECT_EQ(mixed.sound_source, "Default Microphone");
  EXPECT_EQ(mixed.sound_mix_with, "Mono Mix");
}

// Arguments to start the program with, and a piece of text its output must contain.
struct BadCase {
  std::vector<std::string> arguments;
  const char* says;
};

class BadArgumentsTest : public ::testing::TestWithParam<BadCase> {};

// Runs the real program rather than the parser, so the exit status that a UsageError leads to can
// be checked as well as the message.
TEST_P(BadArgumentsTest, AreRefusedWithAReasonAndStatus2) {
  std::vector<std::string> argv{CORVALEN_RECORD};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  std::string output;
  EXPECT_EQ(corvalen::testing::run_program(argv, &output), 2);
  EXPECT_THAT(output, HasSubstr(GetParam().says));
}

// Worked cases: --period 0 is below its least value of 1, --quality 10001 is one past 10000, and
// "1,2,3" has three pieces. A lone --rate has no value after it, --sound-rate 100 is below 8000,
// and --gif-width 8 is below 16. ZZZZ passes the four-character check and is refused later by the
// program, still with status 2.
INSTANTIATE_TEST_SUITE_P(Arguments, BadArgumentsTest,
                         ::testing::Values(BadCase{{}, "no output file given"},
                                           BadCase{{"--period", "0", "x.avi"}, "--period wants"},
                                           BadCase{{"--quality", "10001", "x.avi"}, "from 0 to 10000"},
                                           BadCase{{"--rect", "1,2,3", "x.avi"}, "LEFT,TOP,WIDTH,HEIGHT"},
                                           BadCase{{"--rect", "0,0,-5,5", "x.avi"}, "positive"},
                                           BadCase{{"--duration", "abc", "x.avi"}, "--duration wants"},
                                           BadCase{{"--compressor", "H26", "x.avi"}, "four-character"},
                                           BadCase{{"--frobnicate", "x.avi"}, "unknown option --frobnicate"},
                                           BadCase{{"a.avi", "b.avi"}, "one too many"},
                                           BadCase{{"--rate"}, "--rate wants a value"},
                                           BadCase{{"--sound-rate", "100", "x.avi"}, "--sound-rate wants"},
                                           BadCase{{"--gif-fps", "0", "x.gif"}, "--gif-fps wants"},
                                           BadCase{{"--gif-width", "8", "x.gif"}, "--gif-width wants"},
                                           BadCase{{"--sound-source", "", "x.avi"}, "--sound-source wants"},
                                           BadCase{{"--compressor", "ZZZZ", "x.avi"}, "no installed compressor ZZZZ"}));

// Help exits with 0 and names every option listed here.
TEST(RecordToolTest, HelpExplainsTheOptions) {
  std::string output;
  EXPECT_EQ(corvalen::testing::run_program({CORVALEN_RECORD, "--help"}, &output), 0);
  for (const char* option :
       {"--rect", "--duration", "--period", "--rate", "--compressor", "--quality", "--key-frames", "--list-compressors",
        "--sound", "--sound-rate", "--sound-source", "--sound-mix-with", "--gif-fps", "--gif-width"}) {
    EXPECT_THAT(output, HasSubstr(option));
  }
}

// Needs no output file, since --list-compressors is exempt from that check. The catalogue must
// list MSVC with its description and H264.
TEST(RecordToolTest, ListsTheCatalogue) {
  std::string output;
  EXPECT_EQ(corvalen::testing::run_program({CORVALEN_RECORD, "--list-compressors"}, &output), 0);
  EXPECT_THAT(output, HasSubstr("MSVC  Microsoft Video-1\n"));
  EXPECT_THAT(output, HasSubstr("H264  "));
}

// A finished run leaves its file and nothing else: neither a directory to
// offer it back nor space kept for its end.
TEST(RecordToolTest, RecordsARectangleForTheGivenTime) {
  // A period of 50 ms and --rate 20 are the same rate, so this is real time. One second at 20
  // slots a second puts the last frame's position near 20, allowed to be off by 2.
  corvalen::testing::TempDir temp;
  corvalen::testing::PrivateHome home;
  const auto path = temp / "out.avi";
  std::string output;
  EXPECT_EQ(corvalen::testing::run_program(
                home.command({CORVALEN_RECORD, "--rect", "0,0,320,240", "--duration", "1", "--period", "50", "--rate",
                              "20", "--compressor", "MJPG", path.string()}),
                &output),
            0)
      << output;
  // Only the output is in its folder, and the state directory is empty or absent, so a finished
  // run leaves no record-<pid> directory behind.
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"out.avi"});
  EXPECT_EQ(names_in(home.state_dir() / "corvalen"), std::vector<std::string>{})
      << "a finished run was left to recover";
  EXPECT_THAT(output, HasSubstr("frames written: "));
  EXPECT_THAT(output, HasSubstr("frames dropped: "));
  const auto video = video::testing::probe_avi(path);
  EXPECT_EQ(video::fourcc_text(video.codec_tag), "MJPG");
  EXPECT_EQ(video.width, 320);
  // Compared as num equal to 20 times den so that any fraction equal to 20 per second passes.
  EXPECT_EQ(video.rate_num, 20 * video.rate_den);
  // The printed count of frames written must equal the number of frames in the file's index, not
  // the number of slots.
  EXPECT_THAT(output, HasSubstr("frames written: " + std::to_string(video.positions.size()) + "\n"));
  EXPECT_NEAR(static_cast<double>(video.positions.back()), 20.0, 2.0);
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder does not exist, so the file cannot be created. The run ends with status 1, the
// run-time failure status, rather than 2 for bad arguments.
TEST(RecordToolTest, AFileThatCannotBeCreatedFailsWithTheReason) {
  corvalen::testing::TempDir temp;
  std::string output;
  EXPECT_EQ(corvalen::testing::run_program(
                {CORVALEN_RECORD, "--duration", "1", (temp / "no-such-folder" / "out.avi").string()}, &output),
            1);
  EXPECT_THAT(output, HasSubstr("Error Creating AVI file: No such file or directory"));
}

// Waits until the recorder has written its file's header, that is until the
// recording's clock runs.
bool wait_for_header(const fs::path& path, std::chrono::seconds timeout = 20s) {
  // A size of at least 4096 bytes is taken to mean the header has been written. The error_code
  // overloads keep exists and file_size from throwing while the file is still being created, and
  // the wait gives up after timeout.
  std::error_code error;
  return corvalen::testing::wait_until([&] { return fs::exists(path, error) && fs::file_size(path, error) >= 4096; },
                                       timeout);
}

// A period of 100 ms and --rate 10 match, so the file is real time at 10 slots a second, which the
// slot counts in the tests below rely on.
std::vector<std::string> record_command(const fs::path& path, const std::string& duration_s) {
  return {CORVALEN_RECORD, "--rect", "0,0,320,240", "--duration", duration_s,
          "--period",      "100",    "--rate",      "10",         path.string()};
}

class KilledRecordingTest : public ::testing::TestWithParam<int> {};

// What reached the file a second before the kill is there: libavformat reads
// the file as it was left, and the repair makes it a whole file again. The
// run leaves a directory whose marker names the file, which the next start
// of the program, or --recover, offers back; nothing else stays beside the
// file.
TEST_P(KilledRecordingTest, KeepsAllButTheLastSecond) {
  // How many seconds the recorder runs after its header appears before it is killed.
  const int seconds = GetParam();
  corvalen::testing::TempDir temp;
  const auto path = temp / "out.avi";
  corvalen::testing::PrivateHome home;
  corvalen::testing::ChildProcess recorder(home.command(record_command(path, "120")));
  // The directory an interrupted run leaves is named after the child's pid, under the private
  // home's state directory.
  const fs::path scratch = home.state_dir() / "corvalen" / ("record-" + std::to_string(recorder.pid()));
  // The sleep starts only once the header exists, so seconds counts recording time and not
  // start-up time.
  ASSERT_TRUE(wait_for_header(path)) << "the recording did not start";
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ::kill(recorder.pid(), SIGKILL);
  ASSERT_TRUE(corvalen::testing::wait_until([&] { return !recorder.running(); }));
  // Counted in slots: an unchanged screen writes only key frames after the
  // first, and on a busy machine a grab may come late and leave its slot
  // empty; neither shortens the recording.
  const auto slots = [](const video::testing::ProbedVideo& v) {
    // The last frame's slot index plus one, so empty slots inside the run still count; a file with
    // no frames counts as zero.
    return v.positions.empty() ? 0 : v.positions.back() + 1;
  };
  // Up to one second before the kill may be lost. So 3 seconds at 10 slots a second must keep at
  // least 20 slots, and 10 seconds at least 90.
  const std::int64_t at_least = (seconds - 1) * 10;
  EXPECT_GE(slots(video::testing::probe_avi(path)), at_least) << "as left";
  // Without sound the recorder writes straight into the output, so the output folder holds just
  // that file, and the marker in the run's directory names it by its absolute path.
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"out.avi"}) << "something was left beside the file";
  const auto marker = read_recording_marker(scratch);
  ASSERT_TRUE(marker.has_value()) << "nothing would offer the recording back";
  EXPECT_EQ(marker->video, fs::absolute(path));

  std::string output;
  // --recover given only the directory repairs the file the marker names, where it is, and then
  // removes the directory.
  ASSERT_EQ(corvalen::testing::run_program(home.command({CORVALEN_RECORD, "--recover", scratch.string()}), &output), 0)
      << output;
  EXPECT_THAT(output, HasSubstr("the recording is in " + path.string()));
  EXPECT_FALSE(fs::exists(scratch)) << "the recovered run's directory stayed";
  const auto video = video::testing::probe_avi(path);
  EXPECT_GE(slots(video), at_least);
  EXPECT_EQ(video.colours.size(), video.positions.size()) << "every frame decodes";
  // A repaired file is repaired again as it is.
  const auto repaired = avifile::repair_avi(path);
  ASSERT_TRUE(repaired.ok) << repaired.reason;
  EXPECT_EQ(video.frame_count, repaired.frames);
  EXPECT_GE(repaired.duration_ms, static_cast<std::uint64_t>(seconds - 1) * 1000);
  EXPECT_THAT(output, HasSubstr("repaired: " + std::to_string(repaired.frames) + " frames"));
  EXPECT_EQ(video::testing::probe_avi(path).positions, video.positions);
}

INSTANTIATE_TEST_SUITE_P(Seconds, KilledRecordingTest, ::testing::Values(3, 10));

class KilledSoundRecordingTest : public ::testing::TestWithParam<int> {};

// With sound, picture and sound are recorded into a private directory first.
// What a killed recorder leaves there, repaired as the program's next start
// repairs it, plays to within a second of the kill, both picture and sound.
TEST_P(KilledSoundRecordingTest, KeepsAllButTheLastSecondOfPictureAndSound) {
  const int seconds = GetParam();
  // A private sound server plays a 440 Hz tone, so the recorded sound can be checked for that
  // pitch.
  corvalen::testing::PulseDaemon daemon;
  corvalen::testing::TonePlayer tone(daemon.sink_name(), {.frequency_hz = 440});
  corvalen::testing::PrivateHome home;
  corvalen::testing::TempDir temp;
  auto command = record_command(temp / "out.avi", "120");
  // Inserted before the last element, the output path, so the path stays the one argument without
  // a dash.
  command.insert(command.end() - 1, "--sound");
  corvalen::testing::ChildProcess recorder(home.command(command));
  const fs::path scratch = home.state_dir() / "corvalen" / ("record-" + std::to_string(recorder.pid()));
  // With sound, the picture goes to temp.avi in the run's directory, so that file's header is the
  // sign that recording has begun.
  ASSERT_TRUE(wait_for_header(scratch / "temp.avi")) << "the recording did not start";
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Measured from the header to just before the kill, and used below to work out how much each
  // stream lost.
  const double recorded_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::kill(recorder.pid(), SIGKILL);
  while (recorder.running()) std::this_thread::sleep_for(10ms);
  // The run's directory holds exactly its lock, its marker and the two recordings, and the output
  // folder stays empty because nothing reaches OUTPUT while the run is still going.
  EXPECT_EQ(names_in(scratch), (std::vector<std::string>{"lock", "recording", "temp.avi", "temp.wav"}))
      << "something was left beside the recording's files";
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{}) << "something was left where the output goes";

  // Both files are repaired in place, as the program's next start would repair them, and must each
  // reach to within a second of the kill.
  const auto sound_repaired = avifile::repair_wav(scratch / "temp.wav");
  ASSERT_TRUE(sound_repaired.ok) << sound_repaired.reason;
  const auto video_repaired = avifile::repair_avi(scratch / "temp.avi");
  ASSERT_TRUE(video_repaired.ok) << video_repaired.reason;
  const auto video = corvalen::testing::decode_video(scratch / "temp.avi");
  const auto sound = corvalen::testing::decode_sound(scratch / "temp.wav");
  const double sound_s = static_cast<double>(sound.left.size()) / sound.sample_rate;
  // Under load a frame may be dropped (its slot stays empty), so the length
  // counts, and every frame that the file holds must decode.
  const auto probed = video::testing::probe_avi(scratch / "temp.avi");
  // Every kept frame must decode, and the decoder's frame count must match the index, even though
  // dropped slots can make frames fewer than slots.
  EXPECT_GT(probed.positions.size(), 0u);
  EXPECT_EQ(probed.colours.size(), probed.positions.size()) << "every kept frame decodes";
  EXPECT_EQ(video.frames, static_cast<int>(probed.positions.size()));
  EXPECT_GE(video.end_s, seconds - 1.0);
  EXPECT_GE(sound_s, seconds - 1.0);
  EXPECT_NEAR(corvalen::testing::tone_frequency_hz(sound.left, static_cast<std::uint32_t>(sound.sample_rate)), 440, 5)
      << "the sound is the tone that played";
  // The most that a kill costs, for the record of each run.
  const double video_lost_s = recorded_s - video.end_s;
  const double sound_lost_s = recorded_s - sound_s;
  RecordProperty("video_lost_ms", static_cast<int>(video_lost_s * 1000));
  RecordProperty("sound_lost_ms", static_cast<int>(sound_lost_s * 1000));
  std::cout << "killed after " << recorded_s << " s: video lost " << video_lost_s << " s, sound lost " << sound_lost_s
            << " s\n";

  // Left with the marker that has the next start offer it, and saved from
  // the command line as well.
  EXPECT_TRUE(fs::exists(scratch / "recording")) << "nothing would offer the recording back";
  std::string output;
  // This time the run is saved from the command line to a new name. Its picture length must match
  // the repaired one to within 0.2 s, and the directory must be gone afterwards.
  ASSERT_EQ(corvalen::testing::run_program(
                home.command({CORVALEN_RECORD, "--recover", scratch.string(), (temp / "saved.avi").string()}), &output),
            0)
      << output;
  EXPECT_NEAR(corvalen::testing::decode_video(temp / "saved.avi").end_s, video.end_s, 0.2);
  EXPECT_FALSE(fs::exists(scratch)) << "a saved run's directory stays behind";
}

INSTANTIATE_TEST_SUITE_P(Seconds, KilledSoundRecordingTest, ::testing::Values(3, 10));

TEST(RecordToolTest, AFullDiskStopsTheRecordingAndFinishesTheFile) {
  corvalen::testing::TempDir temp;
  corvalen::testing::SmallDisk disk(temp / "disk");
  const auto path = temp / "disk" / "out.avi";
  std::string output;
  int status = -1;
  corvalen::testing::PrivateHome home;
  // Run on a thread because the disk has to be filled while the recorder is running. The program
  // is expected to stop on its own once the disk is full.
  std::thread recorder(
      [&] { status = corvalen::testing::run_program(home.command(record_command(path, "60")), &output); });
  const bool started = wait_for_header(path);
  if (started) std::this_thread::sleep_for(2s);
  disk.fill();
  // Joined before the ASSERT, so that a failed start does not leave the test with the thread still
  // joinable.
  recorder.join();
  ASSERT_TRUE(started) << output;
  EXPECT_EQ(status, 1) << output;
  EXPECT_THAT(output, HasSubstr("The disk holding the recording is full: the recording stopped at 00:0"));
  EXPECT_THAT(output, HasSubstr("; what was recorded is kept."));
  // Finished: the index and sizes were written, so nothing is left to repair.
  const auto video = video::testing::probe_avi(path);
  ASSERT_FALSE(video.positions.empty());
  // Two seconds at 10 slots a second must have reached at least 20 slots before the disk filled.
  EXPECT_GE(video.positions.back() + 1, 20) << "in slots, which a late grab on a busy machine leaves empty";
  EXPECT_EQ(video.colours.size(), video.positions.size()) << "every frame decodes";
  // The index holds one entry per slot up to the last frame, so the file was finished rather than
  // left to repair, and the space kept for finishing it is removed.
  EXPECT_EQ(video.frame_count, static_cast<std::int64_t>(video.positions.back() + 1));
  EXPECT_FALSE(fs::exists(temp / "disk" / ".out.avi.reserve"));
}

// A case's name, and the action that makes the small disk refuse the save: filling it or making it
// read-only.
struct UnwritableCase {
  const char* name;
  void (*close)(corvalen::testing::SmallDisk& disk);
};

// A save that the output's disk refuses keeps the recording, names where,
// and leaves a file already under the output's name as it was; the named
// directory is then saved elsewhere.
TEST(RecordToolTest, KeepsTheRecordingItCannotSaveAndRecoversIt) {
  const UnwritableCase cases[] = {
      {"full", [](corvalen::testing::SmallDisk& disk) { disk.fill(); }},
      {"read-only", [](corvalen::testing::SmallDisk& disk) { disk.make_read_only(); }},
  };
  for (const UnwritableCase& c : cases) {
    corvalen::testing::TempDir temp;
    corvalen::testing::SmallDisk disk(temp / "disk");
    // A file already under the output's name must survive the refused save unchanged.
    std::ofstream(temp / "disk" / "out.mkv") << "an earlier recording";
    c.close(disk);
    corvalen::testing::PrivateHome home;
    std::string output;
    EXPECT_EQ(corvalen::testing::run_program(home.command({CORVALEN_RECORD, "--rect", "0,0,320,240", "--duration", "1",
                                                           (temp / "disk" / "out.mkv").string()}),
                                             &output),
              1)
        << c.name << ": " << output;
    std::ifstream earlier(temp / "disk" / "out.mkv");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier recording") << c.name;
    EXPECT_FALSE(fs::exists(temp / "disk" / ".out.mkv.part")) << c.name << ": a part was left";
    // Exactly one kept run directory must exist, and the output must name it both as where
    // temp.avi is and in the --recover hint.
    const auto runs = std::vector<fs::directory_entry>(fs::directory_iterator(home.state_dir() / "corvalen"), {});
    ASSERT_EQ(runs.size(), 1u) << c.name;
    const fs::path kept = runs[0].path();
    EXPECT_THAT(output, HasSubstr("the recording is kept in " + (kept / "temp.avi").string())) << c.name;
    EXPECT_THAT(output, HasSubstr("--recover " + kept.string())) << c.name;
    EXPECT_TRUE(fs::exists(kept / "recording")) << c.name << ": no marker for the next start";

    // Recovering the kept directory to a name off the refusing disk must give about the one second
    // recorded and remove the directory.
    ASSERT_EQ(corvalen::testing::run_program(
                  home.command({CORVALEN_RECORD, "--recover", kept.string(), (temp / "saved.mkv").string()}), &output),
              0)
        << c.name << ": " << output;
    EXPECT_NEAR(corvalen::testing::decode_video(temp / "saved.mkv").end_s, 1.0, 0.25) << c.name;
    EXPECT_FALSE(fs::exists(kept)) << c.name;
  }
}

// An output name, the container name the inspection must report, and the codec the decoder must
// find.
struct ContainerCase {
  const char* name;
  const char* format;  // libavformat's name for the file
  const char* codec;
};

// The output's name picks the kind of file: MP4 gets Microsoft Video 1 as
// H.264; so does Matroska here, since a screen that does not change leaves
// slots empty, which a file played at a constant rate cannot have.
TEST(RecordToolTest, WritesTheKindOfFileItsOutputNameAsksFor) {
  // The output name alone chooses the container, and out.MKV shows the extension is matched
  // regardless of case. Each case is recorded with MSVC, so MP4 and Matroska must come out as
  // H.264, WebM as VP9 and the GIF as gif.
  const std::vector<ContainerCase> cases = {
      {"out.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264"},
      {"out.MKV", "matroska,webm", "h264"},
      {"out.webm", "matroska,webm", "vp9"},
      {"out.gif", "gif", "gif"},
  };
  for (const ContainerCase& c : cases) {
    corvalen::testing::TempDir temp;
    corvalen::testing::PrivateHome home;
    const auto path = temp / c.name;
    std::string output;
    ASSERT_EQ(corvalen::testing::run_program(home.command({CORVALEN_RECORD, "--rect", "0,0,320,240", "--duration", "1",
                                                           "--compressor", "MSVC", path.string()}),
                                             &output),
              0)
        << c.name << ": " << output;
    EXPECT_EQ(corvalen::testing::inspect_format(path), c.format) << c.name;
    const auto video = corvalen::testing::decode_video(path);
    EXPECT_EQ(video.codec, c.codec) << c.name;
    EXPECT_GT(video.frames, 0) << c.name;
    EXPECT_NEAR(video.end_s, 1.0, 0.25) << c.name;
    // The folder must hold only the output, with no part file or other leftover.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1) << c.name << ": leftovers";
  }
}

}  // namespace
}  // namespace corvalen::tools
