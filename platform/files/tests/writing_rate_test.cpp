/*
 * Tests WritingRates. Noting a recording's video bytes and length keeps a rate per compressor, in
 * bytes per pixel per frame. bytes_per_s scales that rate to another area and frame rate and adds
 * the sound's bytes per second; room_ms turns free bytes into milliseconds. The tests also cover
 * the notes that are ignored, save and load keeping one rate per compressor with the last note
 * winning, a damaged file losing only its bad lines, and a save that fails throwing and leaving no
 * part file behind.
 */
#include "platform/files/writing_rate.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// 2,073,600 pixels.
constexpr std::uint64_t kFullHd = 1920 * 1080;

// A minute of full HD at 30 frames a second that wrote 108 MB of video.
WritingRates noted_desktop() {
  WritingRates rates;
  // 108,000,000 bytes over 60 s is 1,800,000 B/s, about 0.0289 bytes per pixel per frame (1.8e6 /
  // (2,073,600 × 30)).
  rates.note({"MSVC", kFullHd, 30.0, 0}, 108'000'000, 60'000);
  return rates;
}

// The rate of the last recording carries over to another area, frame rate
// and sound in proportion; another compressor has none.
TEST(WritingRates, ScaleTheLastRecordingsRateToTheNextShape) {
  const WritingRates rates = noted_desktop();
  struct Case {
    const char* what;
    RecordingShape next;
    std::optional<double> bytes_per_s;
  };
  // A quarter of the area gives 1.8e6 / 4 = 450,000, and a third of the frame rate gives 600,000.
  // Sound of 176,400 B/s (44,100 × 2 channels × 2 bytes) is added unscaled, for 1,976,400. With
  // zero area there is no rate even when sound is present.
  const std::vector<Case> cases = {
      {"the same shape", {"MSVC", kFullHd, 30.0, 0}, 1'800'000.0},
      {"a quarter of the area", {"MSVC", kFullHd / 4, 30.0, 0}, 450'000.0},
      {"a third of the frame rate", {"MSVC", kFullHd, 10.0, 0}, 600'000.0},
      {"with 44.1 kHz stereo sound", {"MSVC", kFullHd, 30.0, 176'400}, 1'976'400.0},
      {"another compressor", {"H264", kFullHd, 30.0, 0}, std::nullopt},
      {"no area yet", {"MSVC", 0, 30.0, 176'400}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = rates.bytes_per_s(c.next);
    ASSERT_EQ(got.has_value(), c.bytes_per_s.has_value()) << c.what;
    if (got) {
      // A tolerance of one byte a second absorbs floating-point rounding.
      EXPECT_NEAR(*got, *c.bytes_per_s, 1.0) << c.what;
    }
  }
  // 18 GB at 1.8 MB a second: 10000 s.
  EXPECT_EQ(rates.room_ms({"MSVC", kFullHd, 30.0, 0}, 18'000'000'000), 10'000'000u);
  // With no rate for the compressor there is no room estimate either.
  EXPECT_EQ(rates.room_ms({"H264", kFullHd, 30.0, 0}, 18'000'000'000), std::nullopt);
}

TEST(WritingRates, LeaveOutWhatCannotTellARate) {
  struct Case {
    const char* what;
    RecordingShape shape;
    std::uint64_t video_bytes;
    std::uint32_t recorded_ms;
  };
  // The two-second case has the same 1.8 MB/s, so only its length rules it out. In the last case,
  // 100 pixels × 30 fps × 60 s is 180,000 pixel-frames for 108 MB: 600 bytes per pixel per frame.
  const std::vector<Case> cases = {
      {"a recording of a second or two", {"MSVC", kFullHd, 30.0, 0}, 3'600'000, 2'000},
      {"no area", {"MSVC", 0, 30.0, 0}, 108'000'000, 60'000},
      {"no frame rate", {"MSVC", kFullHd, 0.0, 0}, 108'000'000, 60'000},
      {"no compressor", {"", kFullHd, 30.0, 0}, 108'000'000, 60'000},
      {"more than raw frames", {"MSVC", 100, 30.0, 0}, 108'000'000, 60'000},
  };
  for (const auto& c : cases) {
    WritingRates rates;
    rates.note(c.shape, c.video_bytes, c.recorded_ms);
    // Each case starts from empty rates, so nullopt means the note kept nothing.
    EXPECT_EQ(rates.bytes_per_s({"MSVC", kFullHd, 30.0, 0}), std::nullopt) << c.what;
  }
}

TEST(WritingRates, AreKeptBetweenRunsAndTheLastRecordingCounts) {
  testing::TempDir temp;
  EXPECT_EQ(WritingRates::load(temp.path()).bytes_per_s({"MSVC", kFullHd, 30.0, 0}), std::nullopt)
      << "a rate without a note";
  WritingRates rates = noted_desktop();
  // 6,000,000 bytes in 20 s is 300,000 B/s. Queried at the same quarter area and 10 fps, it comes
  // back unchanged.
  rates.note({"H264", kFullHd / 4, 10.0, 0}, 6'000'000, 20'000);
  rates.save(temp.path());
  WritingRates again = WritingRates::load(temp.path());
  EXPECT_NEAR(again.bytes_per_s({"MSVC", kFullHd, 30.0, 0}).value_or(0), 1'800'000.0, 1.0);
  EXPECT_NEAR(again.bytes_per_s({"H264", kFullHd / 4, 10.0, 0}).value_or(0), 300'000.0, 1.0);
  // 54 MB in 60 s replaces the MSVC rate with 900,000 B/s, rather than averaging it with the
  // earlier 1.8 MB/s.
  again.note({"MSVC", kFullHd, 30.0, 0}, 54'000'000, 60'000);
  again.save(temp.path());
  EXPECT_NEAR(WritingRates::load(temp.path()).bytes_per_s({"MSVC", kFullHd, 30.0, 0}).value_or(0), 900'000.0, 1.0);
  std::vector<std::string> names;
  // Only "writing-rates" is left; no part file from either save remains beside it.
  for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"writing-rates"}) << "a part of the note stayed";
}

// A damaged note loses the lines it cannot read, not the others.
TEST(WritingRates, ReadWhatADamagedNoteStillHolds) {
  testing::TempDir temp;
  // Only the MSVC line is usable. nan, a negative value and 1e9 are rejected, "garbage" and "MP42"
  // have no number, and TOOLONG is a code longer than four characters.
  std::ofstream(temp / "writing-rates") << "MSVC 0.029\nH264 nan\nXVID -1\nMJPG 1e9\ngarbage\nTOOLONG 0.1\n"
                                           "MP42\n";
  const WritingRates rates = WritingRates::load(temp.path());
  // 1,000 pixels × 10 fps × 0.029 = 290 B/s.
  EXPECT_NEAR(rates.bytes_per_s({"MSVC", 1000, 10.0, 0}).value_or(0), 290.0, 1e-6);
  for (const char* code : {"H264", "XVID", "MJPG", "MP42"}) {
    EXPECT_EQ(rates.bytes_per_s({code, 1000, 10.0, 0}), std::nullopt) << code;
  }
}

// A note that cannot take the place of what has its name says so, and its
// part goes with it.
TEST(WritingRates, ANoteThatCannotBeWrittenSaysSoAndLeavesNoPart) {
  testing::TempDir temp;
  EXPECT_THROW(noted_desktop().save(temp / "missing"), std::runtime_error);
  fs::create_directories(temp / "writing-rates" / "something");
  // A non-empty directory named writing-rates cannot be replaced by the note file, so the save
  // throws.
  EXPECT_THROW(noted_desktop().save(temp.path()), std::runtime_error);
  EXPECT_FALSE(fs::exists(temp / ".writing-rates.part"));
}

}  // namespace
}  // namespace corvalen
