#include <gmock/gmock.h>

#include "platform/avifile/tests/media_samples.h"
#include "platform/video/fourcc.h"
#include "platform/video/tests/avi_probe.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "tools/record_options.h"

namespace corvalen::tools {
namespace {

using ::testing::HasSubstr;

TEST(RecordOptionsTest, ReadsEveryOption) {
  const auto options = parse_record_options({"--rect", "10,20,300,200", "--duration", "1.5", "--period", "33", "--rate",
                                             "30", "--compressor", "H264", "--quality", "9000", "--key-frames", "12",
                                             "--no-cursor", "out.avi"});
  EXPECT_EQ(options.left, 10);
  EXPECT_EQ(options.top, 20);
  EXPECT_EQ(options.width, 300);
  EXPECT_EQ(options.height, 200);
  EXPECT_DOUBLE_EQ(options.duration_s, 1.5);
  EXPECT_EQ(options.period_ms, 33);
  EXPECT_EQ(options.rate_fps, 30);
  EXPECT_EQ(options.compressor, "H264");
  EXPECT_EQ(options.quality, 9000);
  EXPECT_EQ(options.key_frame_every, 12);
  EXPECT_FALSE(options.record_cursor);
  EXPECT_EQ(options.output, "out.avi");
}

struct BadCase {
  std::vector<std::string> arguments;
  const char* says;
};

class BadArgumentsTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadArgumentsTest, AreRefusedWithAReasonAndStatus2) {
  std::vector<std::string> argv{CORVALEN_RECORD};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  std::string output;
  EXPECT_EQ(corvalen::testing::run_program(argv, &output), 2);
  EXPECT_THAT(output, HasSubstr(GetParam().says));
}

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
                                           BadCase{{"--compressor", "ZZZZ", "x.avi"}, "no installed compressor ZZZZ"}));

TEST(RecordToolTest, HelpExplainsTheOptions) {
  std::string output;
  EXPECT_EQ(corvalen::testing::run_program({CORVALEN_RECORD, "--help"}, &output), 0);
  for (const char* option : {"--rect", "--duration", "--period", "--rate", "--compressor", "--quality", "--key-frames",
                             "--list-compressors"}) {
    EXPECT_THAT(output, HasSubstr(option));
  }
}

TEST(RecordToolTest, ListsTheCatalogue) {
  std::string output;
  EXPECT_EQ(corvalen::testing::run_program({CORVALEN_RECORD, "--list-compressors"}, &output), 0);
  EXPECT_THAT(output, HasSubstr("MSVC  Microsoft Video-1\n"));
  EXPECT_THAT(output, HasSubstr("H264  "));
}

TEST(RecordToolTest, RecordsARectangleForTheGivenTime) {
  corvalen::testing::TempDir temp;
  const auto path = temp / "out.avi";
  std::string output;
  EXPECT_EQ(corvalen::testing::run_program({CORVALEN_RECORD, "--rect", "0,0,320,240", "--duration", "1", "--period",
                                            "50", "--rate", "20", "--compressor", "MJPG", path.string()},
                                           &output),
            0)
      << output;
  EXPECT_THAT(output, HasSubstr("frames written: "));
  EXPECT_THAT(output, HasSubstr("frames dropped: "));
  const auto video = video::testing::probe_avi(path);
  EXPECT_EQ(video::fourcc_text(video.codec_tag), "MJPG");
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.rate_num, 20 * video.rate_den);
  EXPECT_THAT(output, HasSubstr("frames written: " + std::to_string(video.positions.size()) + "\n"));
  EXPECT_NEAR(static_cast<double>(video.positions.back()), 20.0, 2.0);
}

struct ContainerCase {
  const char* name;
  const char* format;  // libavformat's name for the file
  const char* codec;
};

// The output's name picks the kind of file: MP4 gets Microsoft Video 1 as
// H.264, Matroska takes it as it is.
TEST(RecordToolTest, WritesTheKindOfFileItsOutputNameAsksFor) {
  const std::vector<ContainerCase> cases = {
      {"out.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264"},
      {"out.MKV", "matroska,webm", "msvideo1"},
  };
  for (const ContainerCase& c : cases) {
    corvalen::testing::TempDir temp;
    const auto path = temp / c.name;
    std::string output;
    ASSERT_EQ(corvalen::testing::run_program(
                  {CORVALEN_RECORD, "--rect", "0,0,320,240", "--duration", "1", "--compressor", "MSVC", path.string()},
                  &output),
              0)
        << c.name << ": " << output;
    EXPECT_EQ(corvalen::testing::inspect_format(path), c.format) << c.name;
    const auto video = corvalen::testing::decode_video(path);
    EXPECT_EQ(video.codec, c.codec) << c.name;
    EXPECT_GT(video.frames, 0) << c.name;
    EXPECT_NEAR(video.end_s, 1.0, 0.25) << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1) << c.name << ": leftovers";
  }
}

}  // namespace
}  // namespace corvalen::tools
