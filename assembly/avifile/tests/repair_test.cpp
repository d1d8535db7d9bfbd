/*
 * Tests repair_avi, inspect_avi and repair_wav against files shaped like recordings that were
 * killed before they finished. The fixture writes a finished sample AVI, then turns its bytes into
 * a killed writer's leftovers: it cuts them off before the idx1 index and resets the RIFF size,
 * data list size, total frame count and stream length. first_chunk marks where the first video
 * chunk begins inside the data list, and every damage case measures its cuts and overwrites from
 * there. Each test writes the bytes to disk and runs a repair. It then checks the result fields
 * and what a demuxer reads back. A refused or cancelled repair must leave the file byte for byte
 * as it was, with no hidden ".temp.avi.repair" copy beside it.
 */
#include "assembly/avifile/repair.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly/avifile/tests/media_samples.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace corvalen::avifile {
namespace {

namespace fs = std::filesystem;
using corvalen::testing::inspect_media;

// Reads the whole file as raw bytes, with no newline translation, from start to end of stream.
std::vector<char> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put_bytes(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Throws instead of returning npos, so a sample that lacks the tag fails loudly instead of sending
// put_u32 to an offset near SIZE_MAX.
std::size_t find(const std::vector<char>& bytes, const char* tag, std::size_t from = 0) {
  const std::string_view all(bytes.data(), bytes.size());
  const auto at = all.find(tag, from);
  if (at == std::string_view::npos) throw std::runtime_error(std::string("no ") + tag + " in the sample");
  return at;
}

// Writes little-endian, as RIFF sizes are stored: 0x01020304 becomes the bytes 04 03 02 01 at
// `at`.
void put_u32(std::vector<char>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A finished recording turned into what a killed one leaves: no index, and
// the sizes the writer fills in at the end still at their first values.
std::vector<char> interrupted_recording(const fs::path& finished) {
  std::vector<char> bytes = bytes_of(finished);
  // Drops the idx1 chunk and everything after it, so the data list's last chunk ends the file.
  bytes.resize(find(bytes, "idx1"));
  // The RIFF size sits at offset 4, after the four-byte "RIFF" tag.
  put_u32(bytes, 4, 0xFFFFFFFFu);                        // RIFF
  // The data list is laid out as "LIST", size, "movi", so its size field lies four bytes before
  // the "movi" tag.
  put_u32(bytes, find(bytes, "movi") - 4, 0xFFFFFFFFu);  // the data list
  // The 8 skips avih's tag and size, and the 16 skips the four 32-bit header fields that come
  // before the frame count.
  put_u32(bytes, find(bytes, "avih") + 8 + 16, 0);       // total frames
  // The 8 skips strh's tag and size, and the 32 skips the type, handler, flags, priority and
  // language, initial frames, scale, rate and start fields that come before the length.
  put_u32(bytes, find(bytes, "strh") + 8 + 32, 0);       // stream length
  return bytes;
}

class RepairTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The test below expects 30 frames to last 3000 ms, which puts this sample at ten frames a
    // second.
    corvalen::testing::write_sample_video(dir / "finished.avi", positions, 10);
    interrupted = interrupted_recording(dir / "finished.avi");
    // Searches only from "movi" on, so a "00d" in the headers is not taken for a chunk. The chunk
    // follows "movi" directly, which is why the damage cases reach the LIST size at first_chunk -
    // 8.
    first_chunk = find(interrupted, "00d", find(interrupted, "movi"));
  }

  corvalen::testing::TempDir dir;
  fs::path path = dir / "temp.avi";
  // Positions 0 to 29 with 5 and 6 left out: 28 recorded pictures in 30 slots.
  std::vector<std::int64_t> positions = corvalen::testing::positions_without(29, {5, 6});
  std::vector<char> interrupted;
  std::size_t first_chunk = 0;
};

TEST_F(RepairTest, RebuildsAnInterruptedRecordingThatPlaysWhole) {
  put_bytes(path, interrupted);
  // Confirms the sample itself plays, so a failed repair cannot be blamed on the sample.
  ASSERT_FALSE(inspect_media(dir / "finished.avi").streams.empty());
  const RepairResult result = repair_avi(path);
  ASSERT_TRUE(result.ok) << result.reason;
  // The repair counts 30 frames, two more than the 28 positions, so the left-out slots still count
  // as frames.
  EXPECT_EQ(result.frames, 30);
  EXPECT_EQ(result.duration_ms, 3000u);
  const auto report = inspect_media(path);
  ASSERT_EQ(report.streams.size(), 1u);
  EXPECT_EQ(report.streams[0].positions, positions);
  EXPECT_EQ(report.streams[0].colours, inspect_media(dir / "finished.avi").streams[0].colours);
  // The rebuilt sizes and index must agree with each other, so a second inspection finds the same
  // frames.
  EXPECT_EQ(inspect_avi(path).frames, 30) << "a repaired file reads the same again";
}

using Positions = std::vector<std::int64_t>;

// What a repair keeps of the recorded positions.
std::function<Positions(const Positions&)> first(std::size_t frames) {
  // Keeps the positions recorded before the cut. For example, first(2) keeps {0, 1}.
  return [frames](const Positions& all) {
    return Positions(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(frames));
  };
}
// Erases by index into the positions, not by position value. The two agree for indices below 5,
// where the first left-out slot is.
std::function<Positions(const Positions&)> all_but(std::size_t frame) {
  return [frame](Positions all) {
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(frame));
    return all;
  };
}

// The repair writes its copy beside the file: without room for it, the file
// stays exactly as it was, and the refusal says why.
TEST_F(RepairTest, WithoutRoomForTheRepairedCopyTheFileIsLeftAsItWas) {
  // A small separate disk, so that filling it leaves no room for the copy the repair writes beside
  // the file.
  corvalen::testing::SmallDisk disk(dir / "disk", "1m");
  const fs::path on_disk = disk.path() / "temp.avi";
  put_bytes(on_disk, interrupted);
  disk.fill();
  const RepairResult result = repair_avi(on_disk);
  EXPECT_FALSE(result.ok);
  // The reason must carry the system's own text for a full disk, not a generic failure.
  EXPECT_NE(result.reason.find("No space left on device"), std::string::npos) << result.reason;
  EXPECT_EQ(bytes_of(on_disk), interrupted);
  EXPECT_FALSE(fs::exists(disk.path() / ".temp.avi.repair"));
}

// The share copied is told as it rises; a cancel leaves the file as it was.
TEST_F(RepairTest, TellsItsProgressAndACancelLeavesTheFileAsItWas) {
  put_bytes(path, interrupted);
  std::vector<int> told;
  // The designated initialisers must follow SaveProgress's member order, report before cancelled.
  ASSERT_TRUE(repair_avi(path, {.report = [&](int percent) { told.push_back(percent); }, .cancelled = {}}).ok);
  ASSERT_FALSE(told.empty());
  // is_sorted allows repeats, so the check is that the reports never fall.
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_EQ(told.back(), 100);

  put_bytes(path, interrupted);
  int asked = 0;
  // Answers "not cancelled" for the first ten checks and "cancelled" from the eleventh on.
  const RepairResult result = repair_avi(path, {.report = {}, .cancelled = [&] { return ++asked > 10; }});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "the repair was cancelled");
  EXPECT_EQ(bytes_of(path), interrupted);
  EXPECT_FALSE(fs::exists(dir / ".temp.avi.repair"));
}

// How a broken file is made from the interrupted one, and what the repair keeps.
struct DamageCase {
  const char* name;
  std::function<void(std::vector<char>& bytes, std::size_t first_chunk)> damage;
  // A null kept means the case expects a refusal, and the file must not change.
  std::function<Positions(const Positions&)> kept;  // none: refused
  // How many chunks the repair is expected to count as damaged; zero for cuts and trailing junk.
  int damaged_chunks = 0;
};

class RepairDamageTest : public RepairTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(RepairDamageTest, RepairsOrRefusesClearly) {
  // Damages the fixture's bytes in place before they reach the disk.
  GetParam().damage(interrupted, first_chunk);
  put_bytes(path, interrupted);
  // Reads back what is on disk, so the refusal check compares against the damaged file and not the
  // fixture's vector.
  const std::vector<char> before = bytes_of(path);
  const RepairResult result = repair_avi(path);
  if (!GetParam().kept) {
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_EQ(bytes_of(path), before) << "a refused file is left as it was";
    return;
  }
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(result.damaged_chunks, GetParam().damaged_chunks);
  const auto report = inspect_media(path);
  ASSERT_EQ(report.streams.size(), 1u);
  EXPECT_EQ(report.streams[0].positions, GetParam().kept(positions));
}

// An 8-byte tag-and-size header plus 64 × 48 pixels at 3 bytes each: 9224 bytes. The 9216-byte
// data is even, so no pad byte follows it and chunk n starts at first + n × 9224.
const std::size_t kChunkBytes = 8 + 64 * 48 * 3;  // one raw frame's chunk

// A cut 100 bytes into the third chunk keeps two frames. A cut 5 bytes in lands inside the second
// chunk's header and keeps one. Junk after the last chunk keeps all 28. A chunk whose size points
// past the end costs only that chunk, so the ones after it are still found. Cuts inside the
// headers, a missing data list, an empty file, a RIFX file and a WAVE file are refused.
INSTANTIATE_TEST_SUITE_P(
    Files, RepairDamageTest,
    ::testing::Values(
        DamageCase{"cut_inside_the_third_chunk", [](auto& b, auto first) { b.resize(first + 2 * kChunkBytes + 100); },
                   first(2)},
        DamageCase{"cut_inside_a_chunk_header", [](auto& b, auto first) { b.resize(first + kChunkBytes + 5); },
                   first(1)},
        DamageCase{"cut_right_after_the_data_list", [](auto& b, auto first) { b.resize(first); }, first(0)},
        DamageCase{"garbage_after_the_last_chunk",
                   [](auto& b, auto) { b.insert(b.end(), 5000, static_cast<char>(0xFF)); }, first(28)},
        DamageCase{"zeros_after_the_last_chunk", [](auto& b, auto) { b.insert(b.end(), 5000, 0); }, first(28)},
        // A damaged size costs that chunk alone: the chunks after it are found again.
        DamageCase{"a_chunk_size_past_the_end",
                   [](auto& b, auto first) { put_u32(b, first + 4 * kChunkBytes + 4, 1u << 30); }, all_but(4), 1},
        DamageCase{"first_chunk_size_FFFFFFF0", [](auto& b, auto first) { put_u32(b, first + 4, 0xFFFFFFF0u); },
                   all_but(0), 1},
        DamageCase{"first_chunk_size_7FFFFFFF", [](auto& b, auto first) { put_u32(b, first + 4, 0x7FFFFFFFu); },
                   all_but(0), 1},
        DamageCase{"first_chunk_size_FFFFFFFF", [](auto& b, auto first) { put_u32(b, first + 4, 0xFFFFFFFFu); },
                   all_but(0), 1},
        DamageCase{"all_sizes_zero",
                   [](auto& b, auto first) {
                     // Zeroes the RIFF size.
                     put_u32(b, 4, 0);
                     // Zeroes the data list's size field; all 28 frames must still be kept with
                     // both sizes at zero.
                     put_u32(b, first - 8, 0);
                   },
                   first(28)},
        DamageCase{"cut_inside_the_header", [](auto& b, auto) { b.resize(100); }, nullptr},
        DamageCase{"no_data_list", [](auto& b, auto first) { b.resize(first - 12); }, nullptr},
        DamageCase{"empty", [](auto& b, auto) { b.clear(); }, nullptr},
        DamageCase{"not_riff", [](auto& b, auto) { std::memcpy(b.data(), "RIFX", 4); }, nullptr},
        DamageCase{"a_wav_file", [](auto& b, auto) { std::memcpy(b.data() + 8, "WAVE", 4); }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RepairWavTest, SetsTheSizesFromTheDataInWholeSampleFrames) {
  corvalen::testing::TempDir dir;
  const fs::path path = dir / "temp.wav";
  // Written as 16-bit stereo, so each sample frame is 4 bytes, as the checks below count.
  corvalen::testing::write_sample_wav(dir / "finished.wav", 22050, 2, 22050);
  std::vector<char> bytes = bytes_of(dir / "finished.wav");
  // Zeroes the RIFF size at offset 4.
  put_u32(bytes, 4, 0);
  // Zeroes the data chunk's size, which follows its four-byte tag.
  put_u32(bytes, find(bytes, "data") + 4, 0);
  bytes.resize(bytes.size() - 2);  // half a sample frame, as a kill in mid-write leaves
  put_bytes(path, bytes);
  const RepairResult result = repair_wav(path);
  ASSERT_TRUE(result.ok) << result.reason;
  // 22050 whole frames minus 2 bytes leaves 22049 whole frames: 88196 bytes. The half frame is
  // dropped.
  EXPECT_EQ(result.kept_bytes, (22050u - 1) * 4);
  const auto report = inspect_media(path);
  ASSERT_EQ(report.streams.size(), 1u);
  EXPECT_EQ(report.streams[0].audio_bytes, (22050 - 1) * 4);
}

TEST(RepairWavTest, RefusesWhatIsNoWavFile) {
  corvalen::testing::TempDir dir;
  corvalen::testing::write_text_file(dir / "temp.wav", "RIFF\\0\\0\\0\\0WAVEdata");
  // A file with no sound data to keep is refused.
  EXPECT_FALSE(repair_wav(dir / "temp.wav").ok);
  // A missing file is refused as well, with no exception.
  EXPECT_FALSE(repair_wav(dir / "missing.wav").ok);
}

}  // namespace
}  // namespace corvalen::avifile
