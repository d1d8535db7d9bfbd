// Saving a part of a recording: a flash and a beep inside the kept part and
// others outside it, found again by decoding the saved file.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "assembly/avi_writer.h"
#include "assembly/avifile/tests/media_samples.h"
#include "testing/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 10;  // frames a second
constexpr double kFrameS = 1.0 / kRate;
constexpr std::int64_t kFrames = 100;
constexpr int kKeyInterval = 25;
constexpr int kSoundRate = 44100;
// Two flashes fall inside the span used below (one of them before the first
// key frame inside it, where the pictures are encoded anew) and two outside.
const std::vector<std::int64_t> kFlashSlots = {5, 23, 61, 88};

std::vector<double> flash_times_s() {
  std::vector<double> times;
  for (std::int64_t slot : kFlashSlots) times.push_back(static_cast<double>(slot) * kFrameS);
  return times;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TrimSaveTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::write_flash_video(video_, kRate, kFrames, kFlashSlots, kKeyInterval);
    testing::write_beep_wav(sound_, kSoundRate, static_cast<double>(kFrames) * kFrameS, flash_times_s());
  }

  void save(const fs::path& output, std::optional<avifile::Span> span) const {
    TAviWriter writer(dir_.path().string());
    writer.FileName = output.string();
    writer.SetVideoFileName(video_.string());
    writer.SetWavFileName(sound_.string());
    writer.Trim = span;
    writer.Write();
  }

  testing::TempDir dir_;
  fs::path video_ = dir_ / "recording.avi";
  fs::path sound_ = dir_ / "recording.wav";
};

// The instants within one frame of each other, each expected one matched.
void expect_near(const std::vector<double>& got, const std::vector<double>& expected, const char* what) {
  ASSERT_EQ(got.size(), expected.size()) << what << ": " << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], kFrameS) << what << " " << i;
}

// Flash pictures come in pairs; the first of each pair marks the flash.
std::vector<double> flash_starts(const std::vector<double>& light_s) {
  std::vector<double> starts;
  for (double t : light_s)
    if (starts.empty() || t - starts.back() > 3 * kFrameS) starts.push_back(t);
  return starts;
}

struct TrimCase {
  const char* name;
  const char* output;
  double in_s, out_s;
  std::vector<double> flashes_s;  // in the saved file's play time
};

TEST_F(TrimSaveTest, PictureAndSoundStartAndEndAtTheChosenInstantsInEveryKindOfFile) {
  const std::vector<TrimCase> cases = {
      // In the middle of a group of pictures, and on an empty slot.
      {"AVI between key frames", "cut.avi", 2.0, 8.0, {0.3, 4.1}},
      {"AVI from a key frame", "keyed.avi", 2.5, 7.0, {3.6}},
      {"AVI at an instant between frames", "odd.avi", 2.04, 6.27, {0.3, 4.1}},
      {"Matroska between key frames", "cut.mkv", 2.0, 8.0, {0.3, 4.1}},
      {"MP4 between key frames", "cut.mp4", 2.0, 8.0, {0.3, 4.1}},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir_ / c.output;
    try {
      save(output, avifile::Span{std::llround(c.in_s * 1e6), std::llround(c.out_s * 1e6)});
    } catch (const AviWriterError& error) {
      ADD_FAILURE() << error.what() << ": " << error.cause().detail;
      continue;
    }
    const testing::DecodedVideo video = testing::decode_video(output);
    const testing::DecodedSound sound = testing::decode_sound(output);
    const double length_s = c.out_s - c.in_s;
    EXPECT_NEAR(video.start_s, 0, kFrameS);
    // The video ends with its last picture in the span, the sound at the out point.
    EXPECT_LE(video.end_s, length_s + kFrameS);
    EXPECT_NEAR(sound.start_s, 0, kFrameS);
    EXPECT_NEAR(static_cast<double>(sound.left.size()) / sound.sample_rate, length_s, kFrameS);
    expect_near(flash_starts(video.light_s), c.flashes_s, "flashes");
    expect_near(testing::beep_onsets_s(sound), c.flashes_s, "beeps");
    // Picture and sound are cut at the same instant, so each flash keeps its beep.
    const std::vector<double> flashes = flash_starts(video.light_s);
    const std::vector<double> beeps = testing::beep_onsets_s(sound);
    for (std::size_t i = 0; i < std::min(flashes.size(), beeps.size()); ++i)
      EXPECT_NEAR(flashes[i], beeps[i], 0.02) << "flash " << i;
  }
}

TEST_F(TrimSaveTest, AviCutBetweenKeyFramesCopiesFromTheNextKeyFrameOn) {
  const fs::path whole = dir_ / "whole.avi";
  const fs::path cut = dir_ / "cut.avi";
  save(whole, std::nullopt);
  save(cut, avifile::Span{2'000'000, 8'000'000});
  const testing::DecodedVideo all = testing::decode_video(whole);
  const testing::DecodedVideo part = testing::decode_video(cut);
  // From the key frame at 2.5 s on the pictures are the recording's own:
  // the last ones kept are the same bytes as in the whole recording.
  const std::vector<testing::Packet> all_packets = testing::video_packets(whole);
  const std::vector<testing::Packet> part_packets = testing::video_packets(cut);
  ASSERT_GE(part_packets.size(), 4u);
  for (std::size_t i = part_packets.size() - 4; i < part_packets.size(); ++i) {
    const auto same = std::find_if(all_packets.begin(), all_packets.end(), [&](const testing::Packet& p) {
      return p.position == part_packets[i].position + 20 && p.bytes == part_packets[i].bytes;
    });
    EXPECT_NE(same, all_packets.end()) << "packet at " << part_packets[i].position << " was not copied";
  }
  // Before that key frame the pictures were made anew, from a key frame at the in point.
  EXPECT_EQ(part_packets.front().position, 0);
  EXPECT_TRUE(part_packets.front().key);
  EXPECT_EQ(part.codec, "msvideo1");
}

TEST_F(TrimSaveTest, WithoutASpanTheSaveIsTheWholeRecording) {
  const fs::path whole = dir_ / "whole.avi";
  const fs::path spanning = dir_ / "spanning.avi";
  save(whole, std::nullopt);
  const testing::DecodedVideo video = testing::decode_video(whole);
  EXPECT_NEAR(video.end_s, static_cast<double>(kFrames) * kFrameS, 1e-6);
  expect_near(flash_starts(video.light_s), flash_times_s(), "flashes");
  expect_near(testing::beep_onsets_s(testing::decode_sound(whole)), flash_times_s(), "beeps");
  // A span over all of it starts at the first key frame, so nothing is
  // encoded anew and the same bytes come out.
  save(spanning, avifile::Span{0, kFrames * 100'000});
  EXPECT_EQ(read_bytes(spanning), read_bytes(whole));
}

}  // namespace
}  // namespace corvalen
