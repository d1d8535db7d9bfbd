/*
 * Checks the codes AviFile::open gives for files it cannot read and AviStream::get gives for an
 * index past the streams. It tests save_file on copies whose file is gone, on interleaved video
 * and sound, on a second save and on an output it cannot create, and tests wave_header_format on
 * chunks placed before the format. Inputs are written into a TempDir by the media_samples helpers.
 * Saved files are read back with inspect_media, and the tests compare its video positions and
 * stream facts.
 */
#include "assembly/avifile/avi_file.h"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "assembly/avifile/tests/media_samples.h"
#include "testing/temp_dir.h"

namespace corvalen::avifile {
namespace {

namespace fs = std::filesystem;
using testing::FileReport;
using testing::TempDir;

// Positions 0 to 87 less these seven leave 81 frames with gaps, so a save that filled or dropped
// empty slots would give positions other than kPositions.
const std::vector<std::int64_t> kSkipped = {3, 4, 20, 50, 51, 52, 86};
const std::vector<std::int64_t> kPositions = testing::positions_without(87, kSkipped);

// Opens the first stream of a file as an editable copy and lets the file go.
std::optional<EditableStream> first_stream(const fs::path& path) {
  // EXPECT, not ASSERT, because a fatal assertion cannot return a value from this function; on
  // failure it gives nullopt and the caller asserts on that. The AviFile and AviStream end at
  // return, so callers test copies that no longer have them.
  std::optional<AviFile> file;
  EXPECT_EQ(AviFile::open(path, file).code, kOk) << path;
  if (!file) return std::nullopt;
  std::optional<AviStream> stream;
  EXPECT_EQ(AviStream::get(*file, 0, stream).code, kOk);
  std::optional<EditableStream> editable;
  if (stream) {
    EXPECT_EQ(EditableStream::create(*stream, editable).code, kOk);
  }
  return editable;
}

struct OpenCase {
  std::string name;
  // Builds the case's input in the shared directory and returns the path to open.
  std::function<fs::path(const TempDir&)> make;
  Result expected;
};

TEST(AviFileOpen, ResultCodeTellsWhyAFileCannotBeOpened) {
  TempDir dir;
  testing::write_sample_video(dir / "good.avi", kPositions);
  // Cases run in order in one directory; those that copy good.avi rely on it being written above,
  // and each writes files under names of its own.
  const std::vector<OpenCase> cases = {
      {"missing file", [](const TempDir& d) { return d / "absent.avi"; }, kErrFileOpen},
      {"directory", [](const TempDir& d) { return d.path(); }, kErrFileOpen},
      {"text of no known type",
       [](const TempDir& d) {
         testing::write_text_file(d / "notes.txt", "hello");
         return d / "notes.txt";
       },
       kErrClassNotRegistered},
      {"text named .avi",
       [](const TempDir& d) {
         testing::write_text_file(d / "text.avi", "this is not a video file at all, just some words");
         return d / "text.avi";
       },
       kErrBadFormat},
      {"text named .WAV",
       [](const TempDir& d) {
         testing::write_text_file(d / "text.WAV", "this is not a sound file at all, just some words");
         return d / "text.WAV";
       },
       kErrBadFormat},
      {"empty .avi",
       [](const TempDir& d) {
         testing::write_text_file(d / "empty.avi", "");
         return d / "empty.avi";
       },
       kErrFileRead},
      {"AVI cut inside its headers",
       [](const TempDir& d) {
         testing::copy_head(d / "good.avi", d / "cut.avi", 100);
         return d / "cut.avi";
       },
       kErrFileRead},
      {"AVI under another extension is known by its RIFF type",
       [](const TempDir& d) {
         fs::copy_file(d / "good.avi", d / "video.dat");
         return d / "video.dat";
       },
       kOk},
      {"WAV named with capitals",
       [](const TempDir& d) {
         testing::write_sample_wav(d / "SOUND.WAV", 8000, 2, 800);
         return d / "SOUND.WAV";
       },
       kOk},
      {"colon in the name is no protocol",
       [](const TempDir& d) {
         fs::copy_file(d / "good.avi", d / "c:take.avi");
         return d / "c:take.avi";
       },
       kOk},
  };
  for (const OpenCase& c : cases) {
    std::optional<AviFile> file;
    // A file must be set exactly when the code is kOk, so a failed open leaves no half-made file
    // behind.
    const Status status = AviFile::open(c.make(dir), file);
    EXPECT_EQ(status.code, c.expected) << c.name << ": " << std::hex << status.code << " " << status.detail;
    EXPECT_EQ(file.has_value(), c.expected == kOk) << c.name;
  }
}

TEST(AviStreamGet, IndexPastTheLastStreamIsNoData) {
  TempDir dir;
  testing::write_sample_video(dir / "v.avi", {0, 1});
  testing::write_streamless_avi(dir / "none.avi");
  // Index 1 is one past the only stream of v.avi; index 0 is already past the end of a file with
  // no streams.
  const std::vector<std::pair<fs::path, int>> cases = {{dir / "v.avi", 1}, {dir / "none.avi", 0}};
  for (const auto& [path, index] : cases) {
    std::optional<AviFile> file;
    ASSERT_TRUE(AviFile::open(path, file).ok()) << path;
    std::optional<AviStream> stream;
    EXPECT_EQ(AviStream::get(*file, index, stream).code, kErrNoData) << path;
    EXPECT_FALSE(stream);
  }
}

TEST(SaveFile, EditableCopyOutlivesItsFileEvenWhenTheFileIsDeleted) {
  TempDir dir;
  testing::write_sample_video(dir / "v.avi", kPositions);
  std::optional<EditableStream> video = first_stream(dir / "v.avi");
  ASSERT_TRUE(video);
  // Deleting the file after the copy is made: the save can succeed only if the copy keeps its
  // opened source and no longer needs the path.
  fs::remove(dir / "v.avi");
  const EditableStream* streams[] = {&*video};
  ASSERT_EQ(save_file(dir / "out.avi", streams).code, kOk);
  const FileReport report = testing::inspect_media(dir / "out.avi");
  ASSERT_EQ(report.streams.size(), 1u);
  EXPECT_EQ(report.streams[0].positions, kPositions);
}

TEST(SaveFile, VideoAndSoundAreInterleavedAndKeepTheirTiming) {
  TempDir dir;
  testing::write_sample_video(dir / "v.avi", kPositions);
  // 22050 frames a second for 9 s of 16-bit stereo, so 22050 × 9 × 4 bytes of sound are expected
  // back.
  testing::write_sample_wav(dir / "s.wav", 22050, 2, 22050 * 9);
  std::optional<EditableStream> video = first_stream(dir / "v.avi");
  std::optional<EditableStream> sound = first_stream(dir / "s.wav");
  ASSERT_TRUE(video && sound);
  EXPECT_EQ(video->kind(), MediaKind::kVideo);
  EXPECT_EQ(sound->kind(), MediaKind::kAudio);
  const EditableStream* streams[] = {&*video, &*sound};
  ASSERT_EQ(save_file(dir / "out.avi", streams).code, kOk);

  const FileReport report = testing::inspect_media(dir / "out.avi");
  EXPECT_EQ(report.format, "avi");
  ASSERT_EQ(report.streams.size(), 2u);
  EXPECT_EQ(report.streams[0].kind, "video");
  EXPECT_EQ(report.streams[0].positions, kPositions);
  // 8.8 s is where the one-slot packet of position 87 ends, 88 slots from the start.
  EXPECT_DOUBLE_EQ(report.streams[0].end_s, 8.8);
  EXPECT_EQ(report.streams[1].codec, "pcm_s16le");
  EXPECT_EQ(report.streams[1].sample_rate, 22050);
  EXPECT_EQ(report.streams[1].audio_bytes, 22050 * 9 * 4);
  // The largest time gap between packets of different streams that sit next to each other in the
  // file stays under 1.5 s.
  EXPECT_LT(report.interleave_skew_s, 1.5);
}

TEST(SaveFile, SavingTheSameCopyTwiceReadsItFromTheStartAgain) {
  TempDir dir;
  testing::write_sample_video(dir / "v.avi", kPositions);
  std::optional<EditableStream> video = first_stream(dir / "v.avi");
  ASSERT_TRUE(video);
  const EditableStream* streams[] = {&*video};
  ASSERT_TRUE(save_file(dir / "one.avi", streams).ok());
  // The first save read the copy to its end; the second must start from its first packet again, or
  // it would write fewer positions.
  ASSERT_TRUE(save_file(dir / "two.avi", streams).ok());
  EXPECT_EQ(testing::inspect_media(dir / "two.avi").streams[0].positions, kPositions);
}

TEST(SaveFile, OutputThatCannotBeCreatedIsAnOpenError) {
  TempDir dir;
  testing::write_sample_video(dir / "v.avi", {0});
  testing::write_text_file(dir / "plain", "a file, not a directory");
  std::optional<EditableStream> video = first_stream(dir / "v.avi");
  ASSERT_TRUE(video);
  const EditableStream* streams[] = {&*video};
  // plain is a file, so nothing can be created under it; absent does not exist, and save_file must
  // not make the directory.
  EXPECT_EQ(save_file(dir / "plain" / "out.avi", streams).code, kErrFileOpen);
  EXPECT_EQ(save_file(dir / "absent" / "out.avi", streams).code, kErrFileOpen);
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

// A RIFF WAVE file of the given chunks, each an id and its body's bytes; a
// declared size replaces the body's length in the header when given.
struct WaveChunk {
  std::string id;
  std::string body;
  std::optional<std::uint32_t> declared_size;
};

// Low byte first: 44100 (0xAC44) gives the bytes 44 AC 00 00.
std::string le32_bytes(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

fs::path write_wave(const fs::path& path, const std::vector<WaveChunk>& chunks) {
  std::string riff = "WAVE";
  for (const WaveChunk& chunk : chunks) {
    // The header gives the declared size when set, else the body's length; the pad byte after an
    // odd body is not counted in it, as RIFF requires.
    riff += chunk.id + le32_bytes(chunk.declared_size.value_or(static_cast<std::uint32_t>(chunk.body.size())));
    riff += chunk.body;
    if (chunk.body.size() % 2 != 0) riff += '\0';
  }
  // The RIFF size counts WAVE and every chunk with its pad, but not the eight bytes of RIFF and
  // the size itself.
  std::ofstream(path, std::ios::binary) << "RIFF" << le32_bytes(static_cast<std::uint32_t>(riff.size())) << riff;
  return path;
}

// 16-bit stereo PCM at 44100 Hz.
const std::string kPcmFormat =
    std::string("\x01\x00\x02\x00", 4) + le32_bytes(44100) + le32_bytes(44100 * 4) + std::string("\x04\x00\x10\x00", 4);

TEST(WaveHeaderFormat, ChunksBeforeTheFormatAreSkippedByTheirDeclaredSize) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<WaveChunk> chunks;
    bool finds_format;
  };
  // Each case overwrites the same sound.wav; the second puts a three-byte chunk and its pad before
  // the format, so the reader must round odd sizes up to land on fmt.
  const std::vector<Case> cases = {
      {"format first", {{"fmt ", kPcmFormat, {}}}, true},
      {"odd-sized chunk and its pad byte first", {{"LIST", "abc", {}}, {"fmt ", kPcmFormat, {}}}, true},
      // The skip is 4 GiB, past the end: the format inside its body is no
      // chunk of the file.
      {"chunk of 4 GiB less one byte first", {{"junk", "fmt " + le32_bytes(16) + kPcmFormat, 0xFFFFFFFFu}}, false},
  };
  for (const Case& c : cases) {
    const auto format = wave_header_format(write_wave(dir / "sound.wav", c.chunks));
    ASSERT_EQ(format.has_value(), c.finds_format) << c.name;
    if (!format) continue;
    EXPECT_TRUE(format->integer_pcm) << c.name;
    EXPECT_EQ(format->channels, 2) << c.name;
    EXPECT_EQ(format->bits_per_sample, 16) << c.name;
    EXPECT_EQ(format->sample_rate, 44100) << c.name;
  }
}

}  // namespace
}  // namespace corvalen::avifile
