// Rates and colours of real files made by the command-line recorder, read
// back with ffprobe and decoded with ffmpeg, as a player would.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gmock/gmock.h>

#include "capture/video/tests/avi_probe.h"
#include "testing/child_process.h"
#include "testing/colour_window.h"
#include "testing/private_home.h"
#include "testing/temp_dir.h"

namespace corvalen::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string ffprobe_path() {
  return (fs::path(CORVALEN_FFMPEG).parent_path() / "ffprobe").string();
}

// ffprobe's key=value lines for the first video stream and the file.
std::map<std::string, std::string> probe(const fs::path& path) {
  std::string output;
  const int status =
      testing::run_program({ffprobe_path(), "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                            "stream=time_base,r_frame_rate,avg_frame_rate,duration,nb_read_frames,"
                            "color_space,color_range:format=duration",
                            "-of", "default=noprint_wrappers=1", path.string()},
                           &output);
  EXPECT_EQ(status, 0) << output;
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    // The file's duration comes after the stream's, under the same name.
    const std::string key = line.substr(0, equals);
    values[values.contains(key) ? "format_" + key : key] = line.substr(equals + 1);
  }
  return values;
}

int record(const std::vector<std::string>& arguments, std::string& output) {
  const testing::PrivateHome home;
  std::vector<std::string> argv{CORVALEN_RECORD};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing::run_program(home.command(argv), &output);
}

struct RateCase {
  const char* name;
  std::vector<std::string> rate;  // the options that set it
  int frames, seconds;            // per
};

class FileRateTest : public ::testing::TestWithParam<RateCase> {};

// The file's frame duration is the slot's exactly, so that N slots play for
// exactly as long as they took to record: N times the period.
TEST_P(FileRateTest, TheFilePlaysInRealTime) {
  const RateCase& c = GetParam();
  testing::TempDir temp;
  const fs::path path = temp / "out.avi";
  std::vector<std::string> arguments{"--rect", "0,0,160,120", "--duration", "1.5", "--key-frames", "1"};
  arguments.insert(arguments.end(), c.rate.begin(), c.rate.end());
  arguments.push_back(path.string());
  std::string output;
  ASSERT_EQ(record(arguments, output), 0) << output;
  const auto probed = probe(path);
  EXPECT_EQ(probed.at("time_base"), std::to_string(c.seconds) + "/" + std::to_string(c.frames));
  EXPECT_EQ(probed.at("r_frame_rate"), std::to_string(c.frames) + "/" + std::to_string(c.seconds));
  // Slots a busy machine could not keep up with are empty, but count.
  const std::int64_t slots = video::testing::probe_avi(path).frame_count;
  const double played_s = std::stod(probed.at("duration"));
  EXPECT_NEAR(played_s, double(slots) * c.seconds / c.frames, 1e-6) << "each slot plays for one period";
  // From the first frame, which comes once the file is set up, to the slot the stop fell in.
  EXPECT_GT(played_s, 1.0) << output;
  EXPECT_LT(played_s, 1.5 + 2.0 * c.seconds / c.frames) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FileRateTest,
    ::testing::Values(RateCase{"period_33", {"--period", "33"}, 1000, 33},
                      RateCase{"period_40", {"--period", "40"}, 25, 1}, RateCase{"period_100", {}, 10, 1},
                      RateCase{"fps_24", {"--fps", "24"}, 24, 1}, RateCase{"fps_25", {"--fps", "25"}, 25, 1},
                      RateCase{"fps_30", {"--fps", "30"}, 30, 1}, RateCase{"fps_50", {"--fps", "50"}, 50, 1},
                      RateCase{"fps_60", {"--fps", "60"}, 60, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that plays at another rate than it was recorded at cannot keep
// sound in step: with sound, such a rate is refused before anything starts.
TEST(RecordRateOptionsTest, ARateThatIsNotRealTimeIsRefusedWithSound) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* says;
  };
  for (const Case& c :
       {Case{{"--sound", "--period", "33", "--rate", "30", "x.avi"}, 2, "--fps 30"},
        Case{{"--sound", "--fps", "25", "--rate", "50", "x.avi"}, 2, "cannot stay in step"},
        Case{{"--period", "40", "--fps", "25", "x.avi"}, 2, "give one of them"},
        Case{{"--fps", "0", "x.avi"}, 2, "--fps wants"}, Case{{"--fps", "1001", "x.avi"}, 2, "--fps wants"}}) {
    std::vector<std::string> argv{CORVALEN_RECORD};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::string output;
    EXPECT_EQ(testing::run_program(argv, &output), c.status) << c.says;
    EXPECT_THAT(output, HasSubstr(c.says));
  }
}

// ffmpeg, told nothing of the colours, decodes the file's first picture as
// red on the left and green on the right, each within 3 steps.
void expect_red_beside_green(const fs::path& path, const fs::path& raw) {
  ASSERT_EQ(testing::run_program({CORVALEN_FFMPEG, "-v", "error", "-i", path.string(), "-frames:v", "1", "-f",
                                  "rawvideo", "-pix_fmt", "rgb24", raw.string()}),
            0);
  std::ifstream in(raw, std::ios::binary);
  const std::string pixels{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(pixels.size(), 160u * 120 * 3);
  const auto at = [&](int x, int y, int channel) {
    return static_cast<int>(static_cast<unsigned char>(pixels[(std::size_t(y) * 160 + x) * 3 + channel]));
  };
  for (const auto& [x, expected] : {std::pair{40, std::array{255, 0, 0}}, std::pair{120, std::array{0, 255, 0}}}) {
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(at(x, 60, channel), expected[channel], 3) << "x " << x << ", channel " << channel;
    }
  }
}

// The recording's own H.264 is converted with BT.601 in limited range and
// says so; untagged, a player would take it for BT.709 and show pure green
// as (0, 208, 0).
TEST(SharedFileTest, AnH264RecordingIsTaggedAsItWasConverted) {
  const testing::ColourWindow red({0, 0, 80, 120}, {255, 0, 0});
  const testing::ColourWindow green({80, 0, 160, 120}, {0, 255, 0});
  testing::TempDir temp;
  const fs::path path = temp / "h264.avi";
  std::string output;
  ASSERT_EQ(record({"--rect", "0,0,160,120", "--duration", "0.5", "--compressor", "H264", "--no-cursor", path.string()},
                   output),
            0)
      << output;
  const auto probed = probe(path);
  EXPECT_EQ(probed.at("color_space"), "smpte170m");
  EXPECT_EQ(probed.at("color_range"), "tv");
  expect_red_beside_green(path, temp / "frame.rgb");
}

struct SharedCase {
  const char* output;
  const char* compressor;
};

// Red beside green. Saved for sharing, the file plays at a constant rate of
// exactly the recording's, its header's length is the frames' length, it
// decodes without a warning, and ffmpeg, told nothing, decodes the colours
// that were on the screen.
TEST(SharedFileTest, PlaysAtTheRecordingsRateWithTheRecordedColours) {
  const testing::ColourWindow red({0, 0, 80, 120}, {255, 0, 0});
  const testing::ColourWindow green({80, 0, 160, 120}, {0, 255, 0});
  for (const SharedCase& c : {SharedCase{"msvc.mp4", "MSVC"}, SharedCase{"msvc.mkv", "MSVC"},
                              SharedCase{"h264.mp4", "H264"}, SharedCase{"h264.mkv", "H264"}}) {
    SCOPED_TRACE(c.output);
    testing::TempDir temp;
    const fs::path path = temp / c.output;
    std::string output;
    ASSERT_EQ(record({"--rect", "0,0,160,120", "--duration", "1.5", "--fps", "30", "--compressor", c.compressor,
                      "--no-cursor", path.string()},
                     output),
              0)
        << output;
    const auto probed = probe(path);
    EXPECT_EQ(probed.at("r_frame_rate"), "30/1");
    EXPECT_EQ(probed.at("avg_frame_rate"), "30/1");
    EXPECT_EQ(probed.at("color_space"), "smpte170m");
    EXPECT_EQ(probed.at("color_range"), "tv");
    const double frames_s = std::stod(probed.at("nb_read_frames")) / 30.0;
    EXPECT_NEAR(std::stod(probed.at("format_duration")), frames_s, 0.002) << "the header's length";
    // Every slot from the first frame to the stop, which a busy machine may start late.
    EXPECT_GT(frames_s, 1.0);
    EXPECT_LT(frames_s, 1.5 + 2.0 / 30);

    std::string warnings;
    EXPECT_EQ(
        testing::run_program({CORVALEN_FFMPEG, "-v", "warning", "-i", path.string(), "-f", "null", "-"}, &warnings), 0);
    EXPECT_EQ(warnings, "") << "decoding warned";

    expect_red_beside_green(path, temp / "frame.rgb");
  }
}

}  // namespace
}  // namespace corvalen::tools
