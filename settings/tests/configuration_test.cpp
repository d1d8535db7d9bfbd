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

INSTANTIATE_TEST_SUITE_P(Table, QualityRounding,
                         ::testing::Values(RoundingCase{6550, 66}, RoundingCase{6450, 64}, RoundingCase{6551, 66},
                                           RoundingCase{6549, 65}, RoundingCase{50, 0}, RoundingCase{150, 2},
                                           RoundingCase{10000, 100}, RoundingCase{0, 0}));

TEST(PositionToQuality, RoundsHalvesToEvenOnOtherRanges) {
  EXPECT_EQ(position_to_quality(37, 100), 3700);
  EXPECT_EQ(position_to_quality(1, 3), 3333);
  EXPECT_EQ(position_to_quality(1, 16), 625);
  EXPECT_EQ(position_to_quality(1, 20000), 0);  // 0.5
  EXPECT_EQ(position_to_quality(3, 20000), 2);  // 1.5
  EXPECT_EQ(round_half_even(-2.5), -2);
}

TEST(IntegerValue, RaisesTheConversionMessageWithTheText) {
  EXPECT_EQ(integer_value(" 12"), 12);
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
}  // namespace corvalen::settings
