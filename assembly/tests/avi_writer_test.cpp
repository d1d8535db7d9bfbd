#include "assembly/avi_writer.h"

#include <functional>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/avifile/tests/media_samples.h"
#include "testing/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::FileReport;

const std::vector<std::int64_t> kSkipped = {3, 4, 20, 50, 51, 52, 86};
const std::vector<std::int64_t> kPositions = testing::positions_without(87, kSkipped);
constexpr int kSoundRate = 44100;
constexpr std::int64_t kSoundFrames = kSoundRate * 88 / 10;  // 8.8 s, as long as the video

// Sets an environment variable for the owner's lifetime.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

std::size_t open_descriptor_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// A recording's inputs in a temporary directory, with the writer's scratch
// name pointed there and present before each Write.
class AviWriterTest : public ::testing::Test {
protected:
  AviWriterTest() : tmp_env_("TMPDIR", (dir_ / "tmp").string()) {
    fs::create_directory(dir_ / "tmp");
    testing::write_sample_video(video(), kPositions);
    testing::write_sample_wav(sound(), kSoundRate, 2, kSoundFrames);
  }

  fs::path video() const { return dir_ / "temp.avi"; }
  fs::path sound() const { return dir_ / "temp.wav"; }
  fs::path output() const { return dir_ / "saved.avi"; }

  // The writer of one save, with its scratch file laid down.
  std::unique_ptr<TAviWriter> make_writer() {
    auto writer = std::make_unique<TAviWriter>();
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
  EXPECT_EQ(picture.codec, "rawvideo");
  EXPECT_EQ(picture.positions, kPositions);
  std::vector<testing::Colour> recorded;
  for (std::int64_t p : kPositions) recorded.push_back(testing::colour_at(p));
  EXPECT_EQ(picture.colours, recorded);
  EXPECT_DOUBLE_EQ(picture.end_s, 8.8);

  const testing::StreamReport& sound = report.streams[1];
  EXPECT_EQ(sound.kind, "audio");
  EXPECT_EQ(sound.codec, "pcm_s16le");
  EXPECT_EQ(sound.channels, 2);
  EXPECT_EQ(sound.bits_per_sample, 16);
  EXPECT_EQ(sound.sample_rate, kSoundRate);
  EXPECT_EQ(sound.audio_bytes, kSoundFrames * 4);
  EXPECT_NEAR(sound.end_s, 8.8, 1e-6);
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
  TAviWriter writer((dir_ / "own").string());
  EXPECT_EQ(writer.TempFileName(), (dir_ / "own" / "~AWTemp.avi").string());
  testing::write_text_file(writer.TempFileName(), "scratch");
  testing::write_text_file(dir_ / "tmp" / "~AWTemp.avi", "someone else's");
  writer.FileName = output().string();
  writer.SetVideoFileName(video().string());
  writer.Write();
  EXPECT_EQ(testing::inspect_media(output()).streams.size(), 1u);
  EXPECT_FALSE(fs::exists(writer.TempFileName()));
  EXPECT_TRUE(fs::exists(dir_ / "tmp" / "~AWTemp.avi"));
}

struct FailureCase {
  std::string name;
  // Prepares the failure, given the test directory and a writer set up for both inputs.
  std::function<void(const fs::path&, TAviWriter&)> arrange;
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
         testing::copy_head(d / "temp.avi", d / "cut.avi", 200);
         w.SetVideoFileName((d / "cut.avi").string());
       },
       "A disk error occurred while reading the video file."},
      {"truncated WAV",
       [](const fs::path& d, TAviWriter& w) {
         testing::copy_head(d / "temp.wav", d / "cut.wav", 30);
         w.SetWavFileName((d / "cut.wav").string());
       },
       "A disk error occurred while reading the audio file."},
      {"output in a directory that does not exist",
       [](const fs::path& d, TAviWriter& w) { w.FileName = (d / "absent" / "saved.avi").string(); },
       "Unable to write output file"},
      {"output under a regular file",
       [](const fs::path& d, TAviWriter& w) {
         testing::write_text_file(d / "plain", "a file");
         w.FileName = (d / "plain" / "saved.avi").string();
       },
       "Unable to write output file"},
  };
  for (const FailureCase& c : cases) {
    const std::size_t descriptors_before = open_descriptor_count();
    {
      auto writer = make_writer();
      writer->SetWavFileName(sound().string());
      c.arrange(dir_.path(), *writer);
      try {
        writer->Write();
        ADD_FAILURE() << c.name << ": Write returned normally";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), c.message) << c.name;
      }
      EXPECT_FALSE(fs::exists(writer->TempFileName())) << c.name;
      EXPECT_EQ(open_descriptor_count(), descriptors_before) << c.name << ": a file was left open";
    }
    EXPECT_FALSE(fs::exists(output())) << c.name;
  }
}

struct WavNameStep {
  std::string stored_before;
  std::string path;
  bool refused;
  std::string stored_after;
};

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
    TAviWriter writer;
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
    EXPECT_EQ(writer.WavFileName(), step.stored_after) << context;
  }
}

TEST(TAviWriterTempFileName, LiesInTheTemporaryDirectoryOrElseAtTheRoot) {
  testing::TempDir dir;
  const std::string base = dir.path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base, base + "/~AWTemp.avi"},
      {base + "/", base + "/~AWTemp.avi"},
      {base + "/absent", "/~AWTemp.avi"},
  };
  for (const auto& [tmpdir, expected] : cases) {
    ScopedEnv env("TMPDIR", tmpdir);
    EXPECT_EQ(TAviWriter().TempFileName(), expected) << "TMPDIR=" << tmpdir;
  }
}

}  // namespace
}  // namespace corvalen
