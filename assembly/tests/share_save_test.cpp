// Saving real recordings as MP4 and Matroska files, read back by libavformat
// and libavcodec.
#include <atomic>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "assembly/avi_writer.h"
#include "assembly/avifile/tests/media_samples.h"
#include "testing/child_process.h"
#include "testing/private_home.h"
#include "testing/sound_check.h"
#include "testing/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

constexpr double kToneStartS = 1.0;
constexpr double kToneHz = 440;
constexpr double kFrameS = 0.1;  // the recordings run at 10 frames per second

// One recording made by the recorder, as a user's Stop leaves it: the video
// file, and a sound file as long as the video with a tone from kToneStartS.
struct Recording {
  fs::path video;
  fs::path sound;
  testing::DecodedVideo decoded;
  int sound_rate = 0;
};

class ShareSaveTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    msvideo1_ = new Recording(record("MSVC", 44100));
    msvideo1_slow_rate_ = new Recording(*msvideo1_);
    msvideo1_slow_rate_->sound = dir() / "msvc-22500.wav";
    write_sound(*msvideo1_slow_rate_, 22500);
    // A key frame in every slot: each slot holds a picture, so the stream can
    // be copied into a file that plays at a constant rate.
    h264_ = new Recording(record("H264", 44100, "1"));
  }

  static void TearDownTestSuite() {
    delete h264_;
    delete msvideo1_slow_rate_;
    delete msvideo1_;
    delete dir_;
  }

  static const fs::path& dir() { return dir_->path(); }

  static void write_sound(Recording& recording, int rate) {
    recording.sound_rate = rate;
    const auto frames = static_cast<std::int64_t>(std::llround(recording.decoded.end_s * rate));
    testing::write_tone_wav(recording.sound, rate, frames, static_cast<std::int64_t>(kToneStartS * rate), kToneHz);
  }

  static Recording record(const std::string& compressor, int rate, const std::string& key_frames = "5") {
    Recording recording{dir() / (compressor + ".avi"), dir() / (compressor + ".wav"), {}, 0};
    std::string output;
    const testing::PrivateHome home;
    const int status =
        testing::run_program(home.command({CORVALEN_RECORD, "--rect", "0,0,320,240", "--duration", "3", "--compressor",
                                           compressor, "--key-frames", key_frames, recording.video.string()}),
                             &output);
    if (status != 0) throw std::runtime_error("recording with " + compressor + " failed: " + output);
    recording.decoded = testing::decode_video(recording.video);
    write_sound(recording, rate);
    return recording;
  }

  // Saves the recording under the name, with the progress given.
  static void save(const Recording& recording, const fs::path& output, const avifile::SaveProgress& progress = {}) {
    TAviWriter writer(dir().string());
    writer.FileName = output.string();
    writer.SetVideoFileName(recording.video.string());
    writer.SetWavFileName(recording.sound.string());
    writer.Write(progress);
  }

  static testing::TempDir* dir_;
  static Recording* msvideo1_;
  static Recording* msvideo1_slow_rate_;
  static Recording* h264_;
};

testing::TempDir* ShareSaveTest::dir_ = nullptr;
Recording* ShareSaveTest::msvideo1_ = nullptr;
Recording* ShareSaveTest::msvideo1_slow_rate_ = nullptr;
Recording* ShareSaveTest::h264_ = nullptr;

// When the tone begins, in play time: the first sample at a third of its
// height.
double tone_onset_s(const testing::DecodedSound& sound) {
  for (std::size_t i = 0; i < sound.left.size(); ++i)
    if (std::abs(sound.left[i]) > 5000) return sound.start_s + static_cast<double>(i) / sound.sample_rate;
  return -1;
}

struct ShareCase {
  const char* name;
  Recording** recording;
  const char* output;
  const char* format;
  const char* video_codec;
  bool copied;  // the recording's pictures as they were; else every slot has one
  const char* sound_codec;
  int sound_rate;
};

TEST_F(ShareSaveTest, EachRecordingGoesIntoTheChosenFileWithItsLengthAndAlignedSound) {
  const std::vector<ShareCase> cases = {
      {"H.264 as MP4", &ShareSaveTest::h264_, "h264.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", true, "aac", 44100},
      {"H.264 as Matroska", &ShareSaveTest::h264_, "h264.mkv", "matroska,webm", "h264", true, "flac", 44100},
      {"Microsoft Video 1 as MP4", &ShareSaveTest::msvideo1_, "msvc.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", false,
       "aac", 44100},
      // The screen did not change, so the recording left slots empty: encoded
      // again, every slot gets its picture.
      {"Microsoft Video 1 as Matroska", &ShareSaveTest::msvideo1_, "msvc.MKV", "matroska,webm", "h264", false, "flac",
       44100},
      // AAC has no 22500 Hz: the nearest rate it has.
      {"22500 Hz sound as MP4", &ShareSaveTest::msvideo1_slow_rate_, "slow.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264",
       false, "aac", 22050},
      {"22500 Hz sound as Matroska", &ShareSaveTest::msvideo1_slow_rate_, "slow.mkv", "matroska,webm", "h264", false,
       "flac", 22500},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Recording& recording = **c.recording;
    const fs::path output = dir() / c.output;
    try {
      save(recording, output);
    } catch (const AviWriterError& error) {
      ADD_FAILURE() << error.what() << ": " << error.cause().detail;
      continue;
    }
    EXPECT_EQ(testing::inspect_format(output), c.format);

    const testing::DecodedVideo video = testing::decode_video(output);
    EXPECT_EQ(video.codec, c.video_codec);
    EXPECT_NEAR(video.end_s, recording.decoded.end_s, kFrameS);
    EXPECT_NEAR(video.start_s, recording.decoded.start_s, 1e-6);
    // A slot the recorder could not keep up with (on a busy machine) is
    // empty too, and the recording is then encoded again.
    const long slots = std::lround((recording.decoded.end_s - recording.decoded.start_s) / kFrameS);
    if (c.copied && recording.decoded.frames == slots) {
      EXPECT_EQ(video.frame_hashes, recording.decoded.frame_hashes) << "the pictures changed";
    } else {
      EXPECT_EQ(video.pixel_format, "yuv420p");
      EXPECT_EQ(video.frames, slots);
    }

    const testing::DecodedSound sound = testing::decode_sound(output);
    EXPECT_EQ(sound.codec, c.sound_codec);
    EXPECT_EQ(sound.sample_rate, c.sound_rate);
    EXPECT_EQ(sound.channels, 2);
    const double sound_end_s = sound.start_s + static_cast<double>(sound.left.size()) / sound.sample_rate;
    EXPECT_NEAR(sound_end_s, recording.decoded.end_s, kFrameS);
    EXPECT_NEAR(tone_onset_s(sound), kToneStartS, 0.01) << "the sound moved against the pictures";
    const std::size_t onset = static_cast<std::size_t>(kToneStartS * sound.sample_rate) + sound.sample_rate / 10;
    ASSERT_LT(onset, sound.left.size());
    const std::vector<std::int16_t> tone(sound.left.begin() + static_cast<std::ptrdiff_t>(onset), sound.left.end());
    EXPECT_NEAR(testing::tone_frequency_hz(tone, static_cast<std::uint32_t>(sound.sample_rate)), kToneHz, 5);
  }
}

TEST_F(ShareSaveTest, ProgressRisesToAHundredInEveryKindOfFile) {
  for (const char* name : {"progress.avi", "progress.mp4", "progress.mkv"}) {
    SCOPED_TRACE(name);
    std::vector<int> reported;
    save(*msvideo1_, dir() / name, {.report = [&](int percent) { reported.push_back(percent); }, .cancelled = {}});
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 100);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(std::adjacent_find(reported.begin(), reported.end()), reported.end()) << "a value came twice";
    EXPECT_GE(reported.size(), 10u) << "too few steps to show";
  }
}

// Cancel leaves no output and the recording as it was, so that saving again
// works.
TEST_F(ShareSaveTest, CancelLeavesNoOutputAndTheRecordingForAnotherTry) {
  const auto video_bytes = fs::file_size(msvideo1_->video);
  const auto sound_bytes = fs::file_size(msvideo1_->sound);
  for (const char* name : {"cancelled.avi", "cancelled.mp4", "cancelled.mkv"}) {
    SCOPED_TRACE(name);
    const fs::path output = dir() / name;
    std::atomic<int> seen{0};
    avifile::SaveProgress progress{.report = [&](int percent) { seen = percent; },
                                   .cancelled = [&] { return seen >= 30; }};
    EXPECT_THROW(save(*msvideo1_, output, progress), SaveCancelled);
    EXPECT_LT(seen, 100);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(fs::file_size(msvideo1_->video), video_bytes);
    EXPECT_EQ(fs::file_size(msvideo1_->sound), sound_bytes);

    save(*msvideo1_, output);
    EXPECT_NEAR(testing::decode_video(output).end_s, msvideo1_->decoded.end_s, kFrameS);
  }
}

}  // namespace
}  // namespace corvalen
