#include "platform/ini/ini_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/ini/integer_text.h"
#include "testing/temp_dir.h"

namespace corvalen::ini {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class IniFileTest : public ::testing::Test {
protected:
  testing::TempDir dir;
  std::filesystem::path path = dir / "corvalen.ini";
  IniFile ini{path};
};

TEST_F(IniFileTest, ReadsCrlfAndMixedCaseNamesAndIgnoresComments) {
  put(path,
      "; written by hand\r\n[Other]\r\nFollow=0\r\n\r\n[defaultrecord]\r\n;Follow=0\r\n  FOLLOW = 1 \r\n"
      "TempDirectory=/var/tmp\r\n");
  EXPECT_TRUE(ini.read_bool("DefaultRecord", "Follow", false));
  EXPECT_EQ(ini.read_string("DEFAULTRECORD", "tempdirectory", "x"), "/var/tmp");
  EXPECT_EQ(ini.read_string("DefaultRecord", "Missing", "fallback"), "fallback");
  EXPECT_EQ(ini.read_integer("Missing", "Follow", 7), 7);
}

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(ini.read_string("DefaultRecord", "TempDirectory", "C:\\Windows\\Temp"), "C:\\Windows\\Temp");
  EXPECT_TRUE(ini.read_bool("DefaultRecord", "Follow", true));
  EXPECT_EQ(ini.read_integer("CompOptions", "Index", 0), 0);
}

struct IntegerCase {
  const char* stored;
  std::int32_t expected;  // with the default 50
};

class IniIntegerTest : public IniFileTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IniIntegerTest, ReadsDecimalAndHexadecimalOrGivesTheDefault) {
  put(path, std::string("[CompOptions]\nQuality=") + GetParam().stored + "\n");
  EXPECT_EQ(ini.read_integer("CompOptions", "Quality", 50), GetParam().expected) << GetParam().stored;
}

INSTANTIATE_TEST_SUITE_P(Values, IniIntegerTest,
                         ::testing::Values(IntegerCase{"10", 10}, IntegerCase{"-3", -3}, IntegerCase{"0x1F", 31},
                                           IntegerCase{"0X1f", 31}, IntegerCase{"$10", 16},
                                           IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"2147483647", 2147483647},
                                           IntegerCase{"2147483648", 50}, IntegerCase{"abc", 50},
                                           IntegerCase{"12abc", 50}, IntegerCase{"", 50}, IntegerCase{"0x", 50},
                                           IntegerCase{"1.5", 50}, IntegerCase{"$1G", 50}));

TEST_F(IniFileTest, BooleanIsAnyIntegerOtherThanZero) {
  put(path, "[S]\nA=1\nB=0\nC=-5\nD=yes\n");
  EXPECT_TRUE(ini.read_bool("S", "A", false));
  EXPECT_FALSE(ini.read_bool("S", "B", true));
  EXPECT_TRUE(ini.read_bool("S", "C", false));
  EXPECT_TRUE(ini.read_bool("S", "D", true));
  EXPECT_FALSE(ini.read_bool("S", "D", false));
}

TEST_F(IniFileTest, TextIsCutAt2047Characters) {
  put(path, "[S]\nLong=" + std::string(3000, 'x') + "\n");
  EXPECT_EQ(ini.read_string("S", "Long", ""), std::string(2047, 'x'));
}

TEST_F(IniFileTest, WriteReplacesInPlaceAndKeepsEverythingElse) {
  put(path,
      "; comment\r\n[Foreign]\r\nQuality=7\r\n\r\n[compoptions]\r\nindex=3\r\n; keep me\r\nquality=9\r\n\r\n"
      "[Tail]\r\nX=1\r\n");
  ini.write_string("CompOptions", "Quality", "5");
  ini.write_integer("CompOptions", "AudioIndex", 2);
  ini.write_bool("DefaultRecord", "Follow", false);
  EXPECT_EQ(contents(path),
            "; comment\r\n[Foreign]\r\nQuality=7\r\n\r\n[compoptions]\r\nindex=3\r\n; keep me\r\nQuality=5\r\n"
            "AudioIndex=2\r\n\r\n[Tail]\r\nX=1\r\n[DefaultRecord]\r\nFollow=0\r\n");
  EXPECT_EQ(ini.read_integer("CompOptions", "Quality", 0), 5);
}

TEST_F(IniFileTest, WriteCreatesAMissingFileWithLfLines) {
  ini.write_string("DefaultRecord", "TempDirectory", "/tmp");
  ini.write_string("DefaultRecord", "TempDirectory", "/var/tmp");
  EXPECT_EQ(contents(path), "[DefaultRecord]\nTempDirectory=/var/tmp\n");
}

TEST_F(IniFileTest, RefusedWriteRaisesUnableToWriteWithThePath) {
  put(dir / "not-a-folder", "");
  IniFile blocked(dir / "not-a-folder" / "corvalen.ini");
  try {
    blocked.write_bool("DefaultRecord", "Follow", true);
    FAIL() << "the write was not refused";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + (dir / "not-a-folder" / "corvalen.ini").string());
  }
  EXPECT_TRUE(blocked.read_bool("DefaultRecord", "Follow", true));
}

}  // namespace
}  // namespace corvalen::ini
