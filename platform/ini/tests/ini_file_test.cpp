/*
 * Exercises IniFile against real files in a temporary folder. It covers names in any case, integer
 * and boolean parsing and the text cut. It also covers in-place rewrites that keep foreign lines
 * and line ends, file mode, links, and how a save behaves when killed or out of room. For the last
 * two, forked children do the save and are killed or size-limited mid-write. Each test puts exact
 * bytes and compares exact bytes afterwards.
 */
#include "platform/ini/ini_file.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ini/integer_text.h"
#include "testing/temp_dir.h"

namespace corvalen::ini {
namespace {

// Binary on both sides, so CRLF line ends pass through untouched and compare exactly.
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
  // Declared first because path and ini are initialised from it in declaration order.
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

// 2147483648 is one past the largest int32. '12abc' and '1.5' reject the whole text, not just a
// tail. '0x' has no digits, and 'G' is no hex digit. Each gives the default 50.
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
  // 'yes' is no integer, so each read returns its own fallback.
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
  // Quality under [Foreign] is untouched. The matched key takes the name as the call wrote it
  // while its header stays lowercase. The new key follows the section's last key, before the blank
  // line. The missing section goes at the end, all with CRLF.
  EXPECT_EQ(contents(path),
            "; comment\r\n[Foreign]\r\nQuality=7\r\n\r\n[compoptions]\r\nindex=3\r\n; keep me\r\nQuality=5\r\n"
            "AudioIndex=2\r\n\r\n[Tail]\r\nX=1\r\n[DefaultRecord]\r\nFollow=0\r\n");
  // The instance's cached keys must show its own save.
  EXPECT_EQ(ini.read_integer("CompOptions", "Quality", 0), 5);
}

TEST_F(IniFileTest, WriteCreatesAMissingFileWithLfLines) {
  ini.write_string("DefaultRecord", "TempDirectory", "/tmp");
  // The second write replaces the key the first created instead of adding another.
  ini.write_string("DefaultRecord", "TempDirectory", "/var/tmp");
  EXPECT_EQ(contents(path), "[DefaultRecord]\nTempDirectory=/var/tmp\n");
}

TEST_F(IniFileTest, RefusedWriteRaisesUnableToWriteWithThePath) {
  // A regular file where a folder is needed, so nothing can be created below it.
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

TEST_F(IniFileTest, ChangesAreSavedTogetherInOrder) {
  put(path, "[CompOptions]\nQuality=9\n; user's note\n");
  IniFile::Changes changes;
  changes.set_integer("CompOptions", "Quality", 50);
  changes.set_bool("DefaultRecord", "Follow", true);
  // Same key as the earlier 50: the later entry wins.
  changes.set_string("CompOptions", "Quality", "10");
  ini.write(changes);
  EXPECT_EQ(contents(path), "[CompOptions]\nQuality=10\n; user's note\n[DefaultRecord]\nFollow=1\n");
}

TEST_F(IniFileTest, SaveKeepsTheFilesModeAndLeavesNothingBeside) {
  put(path, "[S]\nA=1\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  ini.write_string("S", "A", "2");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // One entry, the file itself: no temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(IniFileTest, SaveThroughALinkReplacesTheFileItNames) {
  put(dir / "real.ini", "[S]\nA=1\n");
  std::filesystem::create_symlink(dir / "real.ini", path);
  ini.write_string("S", "A", "2");
  // The save replaces the link's target, not the link.
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(contents(dir / "real.ini"), "[S]\nA=2\n");
}

// The old text, long enough that a save takes a while, and the new one.
struct TwoVersions {
  std::string old_text, new_text;
  IniFile::Changes changes;
};

// 20000 comment lines make the file large enough that a save takes measurable time. new_text is
// what the two changes must produce: Follow flipped in place and a CompOptions section appended
// with LF.
TwoVersions two_versions() {
  TwoVersions v;
  v.old_text = "[DefaultRecord]\nFollow=0\n";
  for (int i = 0; i < 20000; ++i) v.old_text += "; the user's own line " + std::to_string(i) + "\n";
  v.changes.set_bool("DefaultRecord", "Follow", true);
  v.changes.set_string("CompOptions", "Quality", "10");
  v.new_text = v.old_text;
  v.new_text.replace(v.new_text.find("Follow=0"), 8, "Follow=1");
  v.new_text += "[CompOptions]\nQuality=10\n";
  return v;
}

// Runs one save in a child process; returns its pid.
pid_t save_in_child(IniFile& ini, const IniFile::Changes& changes, rlim_t file_size_limit = RLIM_INFINITY) {
  // The child saves through its own forked copy of ini, so the parent's cached keys stay as they
  // were.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (file_size_limit != RLIM_INFINITY) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of killing us
    // Caps every file the child writes, so the new text runs out of room partway as on a full
    // disk.
    const rlimit limit{file_size_limit, file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  try {
    ini.write(changes);
  } catch (const std::runtime_error& error) {
    // _exit skips the test framework's exit handlers in the child. Code 3 means the expected
    // message, 4 any other.
    _exit(std::string(error.what()) == "Unable to write to " + ini.path().string() ? 3 : 4);
  }
  _exit(0);
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(IniFileTest, SaveKilledAtAnyMomentLeavesTheOldFileOrTheNewOne) {
  const TwoVersions v = two_versions();
  put(path, v.old_text);
  const auto began = std::chrono::steady_clock::now();
  // One uninterrupted save measures how long a save takes here. Status 0 means the child exited
  // normally with code 0.
  ASSERT_EQ(wait_for(save_in_child(ini, v.changes)), 0);
  const auto save_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
  int old_seen = 0, new_seen = 0;
  // Spread over the measured save's length; on a busy machine a save can
  // take far longer than the one measured, so the kills then come later and
  // later until one lets a save through.
  for (int i = 0; i < 120 && (i < 40 || new_seen == 0 || old_seen == 0); ++i) {
    // Reset, since the previous round may have left the new text.
    put(path, v.old_text);
    const pid_t pid = save_in_child(ini, v.changes);
    // The first 40 kills spread from 0 to 39/30 of the measured time: for 3000 us that is 0, 100,
    // … 3900 us. Later ones start at 4/3 of it times 1.1 (4400 us) and grow 10% a round, reaching
    // about 2700 times it at round 119.
    const auto delay_us = i < 40
                              ? save_us * i / 30
                              : static_cast<std::int64_t>(static_cast<double>(save_us) * 4 / 3 * std::pow(1.1, i - 39));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(pid, SIGKILL);
    wait_for(pid);
    const std::string now = contents(path);
    // A mix of both texts, or an empty or missing file, fails here.
    ASSERT_TRUE(now == v.old_text || now == v.new_text) << "killed " << delay_us << " us into the save";
    (now == v.old_text ? old_seen : new_seen)++;
  }
  EXPECT_GT(new_seen, 0) << "no save got through: the kills came too early to test anything";
  EXPECT_GT(old_seen, 0) << "no save was interrupted: the kills came too late to test anything";
  // What the killed saves left beside the file goes at the next load.
  EXPECT_EQ(IniFile(path).read_bool("DefaultRecord", "Follow", false), contents(path) == v.new_text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "leftovers of killed saves";
}

TEST_F(IniFileTest, AnOutsideEditBetweenReadsIsSeen) {
  put(path, "[A]\nKey=1\n");
  EXPECT_EQ(ini.read_integer("A", "Key", 0), 1);
  put(path, "[A]\nKey=2\n");  // the same size
  // Same size, so only the time or identity can reveal the change.
  EXPECT_EQ(ini.read_integer("A", "Key", 0), 2);
  std::filesystem::remove(path);
  // Removed after a read gives the fallback, not the cached 2.
  EXPECT_EQ(ini.read_integer("A", "Key", 0), 0);
  put(path, "[a]\nkey=3\n[A]\nKey=4\nkey=5\n");
  EXPECT_EQ(ini.read_integer("A", "KEY", 0), 3) << "the first section and key of a name count";
}

TEST_F(IniFileTest, FullDiskDuringASaveLeavesTheOldFileAndSaysSo) {
  const TwoVersions v = two_versions();
  put(path, v.old_text);
  // Half the old text, so the save cannot write the whole new text.
  const int status = wait_for(save_in_child(ini, v.changes, v.old_text.size() / 2));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the save did not fail with \"Unable to write to <path>\"";
  // Still the old bytes exactly, with the failure reported by exit code 3.
  EXPECT_EQ(contents(path), v.old_text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "the partial file was left";
}

}  // namespace
}  // namespace corvalen::ini
