/*
 * Tests TAviWriter, which joins a recorded video file and an optional WAV file into the output
 * file named by FileName. The fixture lays down a sample video and an 8.8-second stereo WAV in a
 * temporary directory. It points TMPDIR at a subdirectory, so the writer's scratch file lands
 * there, and it creates that scratch file before each Write so the tests can check that Write
 * removes it. Errors reach the caller as std::runtime_error (OutputWriteError for a refusing disk)
 * with exact texts. The tests require that a failure leaves no output, no scratch file, no open
 * descriptor and no changed input.
 */
#include "assembly/avi_writer.h"

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "assembly/avifile/tests/media_samples.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::FileReport;

// Slots the recorder left empty. 355 below makes 88 slots, 0 to 87, of which 81 hold pictures.
const std::vector<std::int64_t> kSkipped = {3, 4, 20, 50, 51, 52, 86};
const std::vector<std::int64_t> kPositions = testing::positions_without(87, kSkipped);
constexpr int kSoundRate = 44100;
// Multiplies before dividing, so 44100 × 88 / 10 is exactly 388080 frames.
constexpr std::int64_t kSoundFrames = kSoundRate * 88 / 10;  // 8.8 s, as long as the video

// Sets an environment variable for the owner's lifetime.
class ScopedEnv {
public:
  // Saves any old value before overwriting it, so the destructor can put it back.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Restores the old value, or removes the variable if none was set, so later tests see the
  // environment unchanged.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

private:
  // Only the pointer is kept, so the name passed in must outlive this object; the callers pass
  // string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Each entry of /proc/self/fd is one open descriptor. The iterator's own descriptor is counted
// every time, so the before and after counts can still be compared.
std::size_t open_descriptor_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// A recording's inputs in a temporary directory, with the writer's scratch
// name pointed there and present before each Write.
class AviWriterTest : public ::testing::Test {
protected:
  // dir_ is declared before tmp_env_, so the directory exists before TMPDIR points into it, and
  // TMPDIR is restored before the directory is removed.
  AviWriterTest() : tmp_env_("TMPDIR", (dir_ / "tmp").string()) {
    fs::create_directory(dir_ / "tmp");
    testing::write_sample_video(video(), kPositions);
    // 2 channels for kSoundFrames frames, matching the 8.8 seconds of video.
    testing::write_sample_wav(sound(), kSoundRate, 2, kSoundFrames);
  }

  fs::path video() const { return dir_ / "temp.avi"; }
  fs::path sound() const { return dir_ / "temp.wav"; }
  fs::path output() const { return dir_ / "saved.avi"; }

  // The writer of one save, with its scratch file laid down.
  std::unique_ptr<TAviWriter> make_writer() {
    auto writer = std::make_unique<TAviWriter>();
    // Lays down a file at the scratch name before Write, so each test can check that Write removes
    // it.
    testing::write_text_file(writer->TempFileName(), "scratch");
    writer->FileName = output().string();
    writer->SetVideoFileName(video().string());
    return writer;
  }

  testing::TempDir dir_;
  ScopedEnv tmp_env_;
};

TEST_F(AviWriterTest, VideoAndSoundBecomeOneFileWithBothStreamsInOrder) {
  auto writer = make_writer();
  writer->SetWavFileName(sound().string());
  writer->Write();

  const FileReport report = testing::inspect_media(output());
  EXPECT_EQ(report.format, "avi");
  ASSERT_EQ(report.streams.size(), 2u);
  const testing::StreamReport& picture = report.streams[0];
  EXPECT_EQ(picture.kind, "video");
  // The sample's pictures reach the AVI output unconverted, as raw video.
  EXPECT_EQ(picture.codec, "rawvideo");
  EXPECT_EQ(picture.positions, kPositions);
  std::vector<testing::Colour> recorded;
  for (std::int64_t p : kPositions) recorded.push_back(testing::colour_at(p));
  EXPECT_EQ(picture.colours, recorded);
  // 88 slots at ten a second, with the empty slots kept, so the last picture ends at 8.8 s.
  EXPECT_DOUBLE_EQ(picture.end_s, 8.8);

  const testing::StreamReport& sound = report.streams[1];
  EXPECT_EQ(sound.kind, "audio");
  EXPECT_EQ(sound.codec, "pcm_s16le");
  EXPECT_EQ(sound.channels, 2);
  EXPECT_EQ(sound.bits_per_sample, 16);
  EXPECT_EQ(sound.sample_rate, kSoundRate);
  // 388080 frames × 2 channels × 2 bytes = 1552320 bytes, none lost.
  EXPECT_EQ(sound.audio_bytes, kSoundFrames * 4);
  EXPECT_NEAR(sound.end_s, 8.8, 1e-6);
  // Limits how far apart the two streams' chunks may lie in time within the file.
  EXPECT_LT(report.interleave_skew_s, 1.5);
  EXPECT_FALSE(fs::exists(writer->TempFileName()));
}

TEST_F(AviWriterTest, WithoutSoundTheFileHoldsTheVideoAlone) {
  auto writer = make_writer();
  writer->Write();

  const FileReport report = testing::inspect_media(output());
  ASSERT_EQ(report.streams.size(), 1u);
  EXPECT_EQ(report.streams[0].kind, "video");
  EXPECT_EQ(report.streams[0].positions, kPositions);
  EXPECT_DOUBLE_EQ(report.streams[0].end_s, 8.8);
  EXPECT_FALSE(fs::exists(writer->TempFileName()));
}

TEST_F(AviWriterTest, AWriterToldItsTemporaryDirectoryKeepsItsScratchThere) {
  fs::create_directory(dir_ / "own");
  // A writer given its own directory puts its scratch file there and ignores TMPDIR.
  TAviWriter writer((dir_ / "own").string());
  EXPECT_EQ(writer.TempFileName(), (dir_ / "own" / "~AWTemp.avi").string());
  testing::write_text_file(writer.TempFileName(), "scratch");
  // A file with the same name under TMPDIR must survive the save untouched.
  testing::write_text_file(dir_ / "tmp" / "~AWTemp.avi", "someone else's");
  writer.FileName = output().string();
  writer.SetVideoFileName(video().string());
  writer.Write();
  EXPECT_EQ(testing::inspect_media(output()).streams.size(), 1u);
  EXPECT_FALSE(fs::exists(writer.TempFileName()));
  EXPECT_TRUE(fs::exists(dir_ / "tmp" / "~AWTemp.avi"));
}

// One way Write can fail, with the exact text it must raise.
struct FailureCase {
  std::string name;
  // Prepares the failure, given the test directory and a writer set up for both inputs.
  std::function<void(const fs::path&, TAviWriter&)> arrange;
  // "<dir>" in a message stands for the test directory and is replaced before comparing.
  std::string message;
};

TEST_F(AviWriterTest, EachFailureRaisesItsTextWritesNothingAndCleansUp) {
  const std::vector<FailureCase> cases = {
      {"missing WAV", [](const fs::path& d, TAviWriter& w) { w.SetWavFileName((d / "absent.wav").string()); },
       "A disk error occurred while opening the audio file."},
      {"empty video name", [](const fs::path&, TAviWriter& w) { w.SetVideoFileName(""); }, "No Avi Filename to add"},
      {"missing video", [](const fs::path& d, TAviWriter& w) { w.SetVideoFileName((d / "absent.avi").string()); },
       "A disk error occurred while opening the video file."},
      {"text file named .avi",
       [](const fs::path& d, TAviWriter& w) {
         testing::write_text_file(d / "words.avi", "these are words, not pictures, and no RIFF header at all");
         w.SetVideoFileName((d / "words.avi").string());
       },
       "The file could not be read, indicating a corrupt file or an unrecognized format."},
      {"video of no known type",
       [](const fs::path& d, TAviWriter& w) {
         testing::write_text_file(d / "words.txt", "these are words");
         w.SetVideoFileName((d / "words.txt").string());
       },
       "According to the registry, the type of video file specified in AVIFileOpen does not have a handler to "
       "process it."},
      {"video file without a stream",
       [](const fs::path& d, TAviWriter& w) {
         testing::write_streamless_avi(d / "empty.avi");
         w.SetVideoFileName((d / "empty.avi").string());
       },
       "Unable to get video stream"},
      {"truncated video",
       [](const fs::path& d, TAviWriter& w) {
         // The first 200 bytes of the sample video: a header with its data cut off.
         testing::copy_head(d / "temp.avi", d / "cut.avi", 200);
         w.SetVideoFileName((d / "cut.avi").string());
       },
       "A disk error occurred while reading the video file."},
      {"truncated WAV",
       [](const fs::path& d, TAviWriter& w) {
         // 30 bytes of the WAV, cut inside its header.
         testing::copy_head(d / "temp.wav", d / "cut.wav", 30);
         w.SetWavFileName((d / "cut.wav").string());
       },
       "A disk error occurred while reading the audio file."},
      {"output in a directory that does not exist",
       [](const fs::path& d, TAviWriter& w) { w.FileName = (d / "absent" / "saved.avi").string(); },
       "The file <dir>/absent/saved.avi could not be saved: the folder does not exist. The recording is kept; "
       "save it again elsewhere."},
      {"MP4 output in a directory that does not exist",
       [](const fs::path& d, TAviWriter& w) { w.FileName = (d / "absent" / "saved.mp4").string(); },
       "The file <dir>/absent/saved.mp4 could not be saved: the folder does not exist. The recording is kept; "
       "save it again elsewhere."},
      {"output under a regular file",
       [](const fs::path& d, TAviWriter& w) {
         // A regular file standing where a directory should be is reported as a folder that does
         // not exist.
         testing::write_text_file(d / "plain", "a file");
         w.FileName = (d / "plain" / "saved.avi").string();
       },
       "The file <dir>/plain/saved.avi could not be saved: the folder does not exist. The recording is kept; "
       "save it again elsewhere."},
  };
  for (const FailureCase& c : cases) {
    // Counted before the writer exists, so a file the writer leaves open shows up as a higher
    // count afterwards.
    const std::size_t descriptors_before = open_descriptor_count();
    {
      // The writer lives in an inner block, so the output check after it runs once the writer is
      // destroyed.
      auto writer = make_writer();
      writer->SetWavFileName(sound().string());
      c.arrange(dir_.path(), *writer);
      try {
        writer->Write();
        ADD_FAILURE() << c.name << ": Write returned normally";
      } catch (const std::runtime_error& error) {
        std::string expected = c.message;
        if (const auto at = expected.find("<dir>"); at != std::string::npos)
          expected.replace(at, 5, dir_.path().string());
        EXPECT_EQ(std::string(error.what()), expected) << c.name;
      }
      // The scratch file must be gone even after a failure.
      EXPECT_FALSE(fs::exists(writer->TempFileName())) << c.name;
      EXPECT_EQ(open_descriptor_count(), descriptors_before) << c.name << ": a file was left open";
    }
    // No output, not even a partial one, may remain after any failure.
    EXPECT_FALSE(fs::exists(output())) << c.name;
  }
}

struct InputCheckCase {
  std::string name;
  std::function<void(const fs::path&, TAviWriter&)> arrange;
  std::string message;
};

// Inputs that would make a file nobody can play, or would destroy an input,
// are refused before any output exists.
TEST_F(AviWriterTest, InputsAreCheckedBeforeTheOutputIsMade) {
  // Makes an arrange step that writes a WAV with the given odd shape and sets it as the sound.
  auto wav = [](testing::WavShape shape) {
    return [shape](const fs::path& d, TAviWriter& w) {
      testing::write_wav(d / "odd.wav", shape, 16);
      w.SetWavFileName((d / "odd.wav").string());
    };
  };
  const std::vector<InputCheckCase> cases = {
      {"no channels", wav({.channels = 0}), "The sound file has 0 channels; only 1 or 2 channels can be saved"},
      {"65535 channels", wav({.channels = 65535}),
       "The sound file has 65535 channels; only 1 or 2 channels can be saved"},
      {"three channels", wav({.channels = 3}), "The sound file has 3 channels; only 1 or 2 channels can be saved"},
      {"24 bits", wav({.bits = 24}), "The sound file has 24 bits per sample; only 8 or 16 bits can be saved"},
      {"12 bits", wav({.bits = 12}), "The sound file has 12 bits per sample; only 8 or 16 bits can be saved"},
      {"no sample rate", wav({.sample_rate = 0}), "The sound file gives no sample rate"},
      {"floating-point samples", wav({.format_tag = 3, .bits = 32}), "The sound file does not hold PCM sound"},
      {"A-law samples", wav({.format_tag = 6, .bits = 8}), "The sound file does not hold PCM sound"},
      {"a WAV given as the video",
       [](const fs::path& d, TAviWriter& w) { w.SetVideoFileName((d / "temp.wav").string()); },
       "The video file holds no video stream"},
      {"an AVI given as the sound",
       [](const fs::path& d, TAviWriter& w) {
         // An AVI under a .wav name gets past the name rule but holds no sound stream.
         fs::copy_file(d / "temp.avi", d / "video.wav");
         w.SetWavFileName((d / "video.wav").string());
       },
       "The sound file holds no sound stream"},
      {"output is the video", [](const fs::path& d, TAviWriter& w) { w.FileName = (d / "temp.avi").string(); },
       "The output file cannot be the video file itself"},
      {"output is the sound by another name",
       [](const fs::path& d, TAviWriter& w) { w.FileName = (d / "tmp" / ".." / "temp.wav").string(); },
       "The output file cannot be the sound file itself"},
      {"output is a link to the video",
       [](const fs::path& d, TAviWriter& w) {
         // A link that resolves to the video must be refused, even though its name differs.
         fs::create_symlink(d / "temp.avi", d / "link.mp4");
         w.FileName = (d / "link.mp4").string();
       },
       "The output file cannot be the video file itself"},
  };
  const auto video_size = fs::file_size(video());
  const auto sound_size = fs::file_size(sound());
  for (const InputCheckCase& c : cases) {
    auto writer = make_writer();
    writer->SetWavFileName(sound().string());
    c.arrange(dir_.path(), *writer);
    // symlink_status counts a link as existing without following it. In the link case the output
    // existed before Write, so its absence is not checked afterwards.
    const bool output_existed = fs::exists(fs::symlink_status(writer->FileName));
    try {
      writer->Write();
      ADD_FAILURE() << c.name << ": Write returned normally";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
    if (!output_existed) {
      EXPECT_FALSE(fs::exists(writer->FileName)) << c.name;
    }
    // No refusal may have written to or truncated either input.
    EXPECT_EQ(fs::file_size(video()), video_size) << c.name << ": the video input changed";
    EXPECT_EQ(fs::file_size(sound()), sound_size) << c.name << ": the sound input changed";
    // Clears the files a case made, because copy_file and create_symlink fail when their target
    // already exists.
    for (const char* made : {"odd.wav", "video.wav", "link.mp4"}) fs::remove(dir_ / made);
  }
}

TEST_F(AviWriterTest, EightBitMonoSoundIsAccepted) {
  // 8-bit, mono, 11025 Hz: the smallest sample shape Write accepts.
  testing::write_wav(dir_ / "mono8.wav", {.channels = 1, .sample_rate = 11025, .bits = 8}, 11025 * 8);
  auto writer = make_writer();
  writer->SetWavFileName((dir_ / "mono8.wav").string());
  writer->Write();
  const FileReport report = testing::inspect_media(output());
  ASSERT_EQ(report.streams.size(), 2u);
  // 8-bit PCM in WAV is unsigned, so the sound is stored as pcm_u8.
  EXPECT_EQ(report.streams[1].codec, "pcm_u8");
  EXPECT_EQ(report.streams[1].channels, 1);
}

struct WavNameStep {
  std::string stored_before;
  std::string path;
  // Whether SetWavFileName must throw for this path.
  bool refused;
  // The name WavFileName must report afterwards; a refused path leaves the stored one in place.
  std::string stored_after;
};

// The same file read as a string, for direct comparison in the disk test.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct WriteFailureCase {
  const char* name;
  const char* reason;
  // Makes the SmallDisk refuse writes in its own way.
  std::function<void(testing::SmallDisk&)> arrange;
};

// A save that the disk refuses says which file and why, leaves no part of
// it behind, and leaves the recording as it was, so that it saves whole
// elsewhere. AVI and the shared kinds are written their own ways.
TEST_F(AviWriterTest, ADiskThatRefusesTheSaveIsNamedAndTheRecordingSavesElsewhere) {
  const std::vector<WriteFailureCase> cases = {
      {"full", "the disk is full", [](testing::SmallDisk& disk) { disk.fill(64 * 1024); }},
      {"read-only", "there is no permission to write there", [](testing::SmallDisk& disk) { disk.make_read_only(); }},
  };
  // Both inputs are kept byte for byte, to show that no failed save touches them.
  const std::string video_bytes = bytes_of(video());
  const std::string sound_bytes = bytes_of(sound());
  for (const WriteFailureCase& c : cases) {
    // A fresh disk for each case, named after the case, so a full disk and a read-only disk never
    // meet.
    testing::SmallDisk disk(dir_ / c.name, "4m");
    c.arrange(disk);
    // Matroska is written as MP4 is, but takes no raw video such as the sample's.
    for (const char* name : {"saved.avi", "saved.mp4"}) {
      const std::string where = std::string(c.name) + " " + name;
      auto writer = make_writer();
      writer->SetWavFileName(sound().string());
      // Only the output goes onto the refusing disk; the inputs stay in the test directory.
      writer->FileName = (disk.path() / name).string();
      try {
        writer->Write();
        ADD_FAILURE() << where << ": Write returned normally";
      } catch (const OutputWriteError& error) {
        // The message names the output file, gives the reason, and tells that the recording is
        // kept.
        EXPECT_EQ(std::string(error.what()), "The file " + writer->FileName + " could not be saved: " + c.reason +
                                                 ". The recording is kept; save it again elsewhere.")
            << where;
      }
      EXPECT_FALSE(fs::exists(writer->FileName)) << where << ": a part of the file was left";
      EXPECT_EQ(bytes_of(video()), video_bytes) << where;
      EXPECT_EQ(bytes_of(sound()), sound_bytes) << where;

      // After the refusal, the same writer must save the whole recording to a working directory.
      writer->FileName = (dir_ / name).string();
      writer->Write();
      const testing::DecodedVideo picture = testing::decode_video(dir_ / name);
      // AVI keeps the empty slots; the shared kinds play at a constant rate,
      // every slot holding a picture.
      const auto slots = std::string(name).ends_with(".avi") ? kPositions.size() : kPositions.back() + 1;
      EXPECT_EQ(picture.frames, static_cast<int>(slots)) << where;
      EXPECT_NEAR(picture.end_s, 8.8, 0.15) << where;
      const testing::DecodedSound sound = testing::decode_sound(dir_ / name);
      // Sound length in seconds: samples per channel divided by the sample rate.
      EXPECT_NEAR(static_cast<double>(sound.left.size()) / sound.sample_rate, 8.8, 0.15) << where;
      fs::remove(dir_ / name);
    }
  }
}

TEST(TAviWriterWavFileName, OnlyAWavExtensionOfTheFileItselfIsAccepted) {
  const std::vector<WavNameStep> steps = {
      {"", "/rec/take.wav", false, "/rec/take.wav"},
      {"", "/rec/TAKE.WAV", false, "/rec/TAKE.WAV"},
      {"/rec/take.wav", "/REC/Take.Wav", false, "/rec/take.wav"},  // same but for capitals: kept as it was
      {"", "/my.wav/take", true, ""},                              // a dot in a directory name does not count
      {"", "/my.dir/take.wav", false, "/my.dir/take.wav"},
      {"", "/rec/take.avi", true, ""},
      {"", "/rec/take", true, ""},
      {"", "/rec/take.wav.bak", true, ""},
      {"/rec/take.wav", "", true, "/rec/take.wav"},  // cannot be set back to empty
      {"", "", false, ""},
  };
  for (const WavNameStep& step : steps) {
    // A fresh writer for each step, so no name carries over from the step before.
    TAviWriter writer;
    // Sets up a stored name first when the step starts from one.
    if (!step.stored_before.empty()) writer.SetWavFileName(step.stored_before);
    const std::string context = "'" + step.stored_before + "' <- '" + step.path + "'";
    if (step.refused) {
      try {
        writer.SetWavFileName(step.path);
        ADD_FAILURE() << context << ": accepted";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "WavFileName must name a file with the .wav extension") << context;
      }
    } else {
      EXPECT_NO_THROW(writer.SetWavFileName(step.path)) << context;
    }
    // Checked whether or not the step was refused, so a refusal is shown to keep the old name.
    EXPECT_EQ(writer.WavFileName(), step.stored_after) << context;
  }
}

TEST(TAviWriterTempFileName, LiesInTheTemporaryDirectoryOrElseAtTheRoot) {
  testing::TempDir dir;
  const std::string base = dir.path().string();
  // A trailing slash must not double the separator. A TMPDIR that does not exist falls back to the
  // root.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base, base + "/~AWTemp.avi"},
      {base + "/", base + "/~AWTemp.avi"},
      {base + "/absent", "/~AWTemp.avi"},
  };
  for (const auto& [tmpdir, expected] : cases) {
    ScopedEnv env("TMPDIR", tmpdir);
    // The writer is made after TMPDIR is set, so its scratch name follows that value.
    EXPECT_EQ(TAviWriter().TempFileName(), expected) << "TMPDIR=" << tmpdir;
  }
}

}  // namespace
}  // namespace corvalen
