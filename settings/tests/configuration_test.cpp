/*
 * Checks the configuration panel's conversions: quality to track-bar position and back with halves
 * going to the even neighbour, integer parsing and its error message, and the round trip between
 * the rate box's text and an exact frame rate.
 */
#include "settings/configuration.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace corvalen::settings {
namespace {

struct RoundingCase {
  int compression_quality;
  int position;  // of a 0..100 track bar
};

class QualityRounding : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(QualityRounding, HalvesGoToTheEvenNeighbour) {
  EXPECT_EQ(quality_to_position(GetParam().compression_quality, 100), GetParam().position)
      << GetParam().compression_quality;
}

// On a 0..100 bar, 6550 is 65.5 and goes up to 66, while 6450 is 64.5 and goes down to 64.
// Likewise 50 is 0.5 and gives 0, and 150 is 1.5 and gives 2.
INSTANTIATE_TEST_SUITE_P(Table, QualityRounding,
                         ::testing::Values(RoundingCase{6550, 66}, RoundingCase{6450, 64}, RoundingCase{6551, 66},
                                           RoundingCase{6549, 65}, RoundingCase{50, 0}, RoundingCase{150, 2},
                                           RoundingCase{10000, 100}, RoundingCase{0, 0}));

TEST(PositionToQuality, RoundsHalvesToEvenOnOtherRanges) {
  EXPECT_EQ(position_to_quality(37, 100), 3700);
  // Position 1 of 3 is 3333.33 of 10000 and rounds down to 3333; 1 of 16 is exactly 625.
  EXPECT_EQ(position_to_quality(1, 3), 3333);
  EXPECT_EQ(position_to_quality(1, 16), 625);
  EXPECT_EQ(position_to_quality(1, 20000), 0);  // 0.5
  EXPECT_EQ(position_to_quality(3, 20000), 2);  // 1.5
  EXPECT_EQ(round_half_even(-2.5), -2);
}

TEST(IntegerValue, RaisesTheConversionMessageWithTheText) {
  EXPECT_EQ(integer_value(" 12"), 12);
  // A leading space and a $ hexadecimal prefix are taken ($1F is 31), while a trailing space or an
  // exponent is refused.
  EXPECT_EQ(integer_value("$1F"), 31);
  for (const char* text : {"", "abc", "12 ", "1e3"}) {
    try {
      integer_value(text);
      ADD_FAILURE() << "'" << text << "' was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

}  // namespace
// Each text the rate box takes gives an exact rate, and the rate's own text
// gives it back, so that the box can show what it stored.
TEST(FrameRateText, ReadsAndShowsEachKindOfRate) {
  struct Case {
    const char* typed;
    capture::FrameRate rate;
    const char* shown;
  };
  // 1000/33 is a whole 33 ms period, so it is shown as "33 ms"; 40 ms is a whole 25 frames per
  // second, so it is shown as "25".
  for (const Case& c : {Case{"30", capture::FrameRate::per_second(30), "30"},
                        Case{"33 ms", capture::FrameRate::per_second(1000, 33), "33 ms"},
                        Case{"1000/33", capture::FrameRate::per_second(1000, 33), "33 ms"},
                        Case{"40ms", capture::FrameRate::per_second(25), "25"},
                        Case{"30000/1001", capture::FrameRate::per_second(30000, 1001), "30000/1001"},
                        Case{"1000 ms", capture::FrameRate::per_second(1), "1"},
                        Case{"1000", capture::FrameRate::per_second(1000), "1000"}}) {
    const capture::FrameRate rate = parse_frame_rate(c.typed);
    EXPECT_EQ(rate, c.rate) << c.typed;
    EXPECT_EQ(frame_rate_text(rate), c.shown) << c.typed;
    EXPECT_EQ(parse_frame_rate(frame_rate_text(rate)), rate) << c.typed;
  }
  // 1/2 is half a frame per second and 1001 is above the top of the range.
  for (const char* refused : {"0", "-1", "0 ms", "1001 ms", "1001", "1/2", "x", "", "ms", "5/0"}) {
    EXPECT_THROW(parse_frame_rate(refused), std::runtime_error) << refused;
  }
}

}  // namespace corvalen::settings
