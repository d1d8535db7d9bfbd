// Small recordings of known pictures saved as GIF animations and WebM files,
// read back by libavformat and libavcodec.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "assembly/avi_writer.h"
#include "assembly/avifile/tests/media_samples.h"
#include "platform/ffmpeg/ffmpeg_owners.h"
#include "testing/sound_check.h"
#include "testing/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::Colour;

constexpr int kRecordedFps = 10;
constexpr std::int64_t kLastPosition = 19;  // two seconds
// Positions 0 to 19 are 20 slots, 2.0 seconds at ten a second.
constexpr double kLengthS = static_cast<double>(kLastPosition + 1) / kRecordedFps;
// The tone starts at 1.0 s, so the tone's onset in the saved sound shows whether sound and
// pictures stayed together.
constexpr double kToneStartS = 1.0;
constexpr double kToneHz = 440;
constexpr int kSoundRate = 44100;
// Slots the recorder left empty: the picture before them goes on showing.
const std::vector<std::int64_t> kEmptySlots = {5, 6, 13};

// Every picture of a file's video, as a player shows it.
struct Pictures {
  std::string codec;
  int width = 0, height = 0;
  int streams = 0;
  // The centre pixel of each decoded picture, in decoding order, one entry per picture.
  std::vector<Colour> centres;  // of each picture, in RGB
  // Largest start plus duration over all pictures, in seconds.
  double end_s = 0;             // when the last picture ends
};

// FFmpeg calls report failure as a negative code; this turns it into an exception that names the
// step and the code.
void check(int error, const char* what) {
  if (error < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(error));
}

// Converts the frame to packed RGB at its own size with point sampling, so pixels are not blended,
// then reads the middle pixel. For 64 × 48 that is row 24, column 32, at byte (24 × 64 + 32) × 3 =
// 4704.
Colour centre_of(const AVFrame& frame) {
  ffmpeg::ScalerPtr scaler(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                          frame.width, frame.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                          nullptr));
  if (!scaler) throw std::runtime_error("no conversion to RGB");
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame.width) * frame.height * 3);
  std::uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {frame.width * 3, 0, 0, 0};
  sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  const std::uint8_t* pixel =
      rgb.data() + (static_cast<std::size_t>(frame.height / 2) * frame.width + frame.width / 2) * 3;
  return {pixel[0], pixel[1], pixel[2]};
}

Pictures read_pictures(const fs::path& path) {
  AVFormatContext* raw = nullptr;
  check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "open");
  ffmpeg::InputContextPtr input(raw);
  check(avformat_find_stream_info(input.get(), nullptr), "stream info");
  // A negative index means no video stream, and check throws on it.
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  check(index, "video stream");
  const AVStream* stream = input->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) throw std::runtime_error("no decoder");
  ffmpeg::CodecContextPtr decoder(avcodec_alloc_context3(codec));
  check(avcodec_parameters_to_context(decoder.get(), stream->codecpar), "decoder parameters");
  check(avcodec_open2(decoder.get(), codec, nullptr), "open decoder");
  Pictures pictures{
      codec->name, stream->codecpar->width, stream->codecpar->height, static_cast<int>(input->nb_streams), {}, 0};
  ffmpeg::PacketPtr packet(av_packet_alloc());
  ffmpeg::FramePtr frame(av_frame_alloc());
  // Drains every frame the decoder has ready, since one packet can yield none or several.
  auto receive = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      pictures.centres.push_back(centre_of(*frame));
      const std::int64_t start = frame->best_effort_timestamp;
      pictures.end_s =
          std::max(pictures.end_s, static_cast<double>(start + frame->pkt_duration) * av_q2d(stream->time_base));
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      check(avcodec_send_packet(decoder.get(), packet.get()), "decode");
      receive();
    }
    av_packet_unref(packet.get());
  }
  // An empty packet starts the decoder's drain, so frames it still holds are received too.
  check(avcodec_send_packet(decoder.get(), nullptr), "flush");
  receive();
  return pictures;
}

bool near(const Colour& a, const Colour& b, int tolerance) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

std::string text(const Colour& c) {
  return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

// The recorded picture that slot `slot` of a file at `fps` shows: the last
// one whose time, rounded to the nearest slot, is not after it.
std::int64_t shown_position(std::int64_t slot, int fps) {
  std::int64_t shown = 0;
  for (std::int64_t p = 0; p <= kLastPosition; ++p) {
    if (std::find(kEmptySlots.begin(), kEmptySlots.end(), p) != kEmptySlots.end()) continue;
    if ((2 * p * fps + kRecordedFps) / (2 * kRecordedFps) <= slot) shown = p;
  }
  return shown;
}

void expect_pictures(const Pictures& pictures, int fps, int tolerance) {
  // One picture per slot: round(2.0 × fps), so 10 at 5 fps and 30 at 15 fps.
  ASSERT_EQ(pictures.centres.size(), static_cast<std::size_t>(std::lround(kLengthS * fps)));
  for (std::size_t slot = 0; slot < pictures.centres.size(); ++slot) {
    const Colour expected = testing::colour_at(shown_position(static_cast<std::int64_t>(slot), fps));
    EXPECT_TRUE(near(pictures.centres[slot], expected, tolerance))
        << "picture " << slot << " shows " << text(pictures.centres[slot]) << ", not " << text(expected);
  }
}

class GifWebmSaveTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::write_sample_video(video_, testing::positions_without(kLastPosition, kEmptySlots), kRecordedFps);
    // 2.0 s × 44100 = 88200 frames of sound, with the tone starting at frame 44100.
    const auto frames = static_cast<std::int64_t>(kLengthS * kSoundRate);
    testing::write_tone_wav(sound_, kSoundRate, frames, static_cast<std::int64_t>(kToneStartS * kSoundRate), kToneHz);
  }

  void save(const fs::path& output, const avifile::GifOptions& gif = {}, const avifile::SaveProgress& progress = {}) {
    // The writer gets the test directory for its scratch file, so left_over sees any scratch left
    // behind.
    TAviWriter writer(dir_.path().string());
    writer.FileName = output.string();
    writer.Gif = gif;
    writer.SetVideoFileName(video_.string());
    writer.SetWavFileName(sound_.string());
    writer.Write(progress);
  }

  // Names in the directory other than the recording's own two files.
  std::vector<std::string> left_over() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (entry.path() != video_ && entry.path() != sound_) names.push_back(entry.path().filename().string());
    return names;
  }

  testing::TempDir dir_;
  fs::path video_ = dir_.path() / "temp.avi";
  fs::path sound_ = dir_.path() / "temp.wav";
};

struct GifCase {
  const char* name;
  avifile::GifOptions options;
  int width, height;
};

TEST_F(GifWebmSaveTest, GifHasAPictureForEverySlotOfTheChosenRateAtTheChosenSize) {
  const std::vector<GifCase> cases = {
      {"the defaults", {}, 64, 48},
      {"the recording's own rate", {.fps = 10, .max_width = 1280}, 64, 48},
      {"fewer frames, scaled to fit", {.fps = 5, .max_width = 32}, 32, 24},
      {"as wide as allowed", {.fps = 15, .max_width = 64}, 64, 48},
  };
  for (const GifCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir_.path() / "out.gif";
    save(output, c.options);
    EXPECT_EQ(testing::inspect_format(output), "gif");
    const Pictures pictures = read_pictures(output);
    EXPECT_EQ(pictures.codec, "gif");
    EXPECT_EQ(pictures.streams, 1) << "a GIF holds no sound";
    EXPECT_EQ(pictures.width, c.width);
    EXPECT_EQ(pictures.height, c.height);
    // A palette made for these few colours holds each of them exactly.
    expect_pictures(pictures, c.options.fps, 1);
    // GIF counts time in hundredths of a second.
    EXPECT_NEAR(pictures.end_s, kLengthS, 0.02);
    fs::remove(output);
  }
}

TEST_F(GifWebmSaveTest, WebmHoldsVp9PicturesInEverySlotAndOpusSoundOfTheSameLength) {
  // An upper-case extension must still choose WebM.
  const fs::path output = dir_.path() / "out.WEBM";
  save(output);
  EXPECT_EQ(testing::inspect_format(output), "matroska,webm");
  const Pictures pictures = read_pictures(output);
  EXPECT_EQ(pictures.codec, "vp9");
  EXPECT_EQ(pictures.width, 64);
  EXPECT_EQ(pictures.height, 48);
  // Lossy 4:2:0 in limited range: a flat colour comes back within a few steps.
  expect_pictures(pictures, kRecordedFps, 8);

  const testing::DecodedSound sound = testing::decode_sound(output);
  EXPECT_EQ(sound.codec, "opus");
  EXPECT_EQ(sound.sample_rate, 48000) << "Opus always plays at 48 kHz";
  EXPECT_EQ(sound.channels, 2);
  // When the last sample ends: the decoded start plus the sample count over the rate.
  const double sound_end_s = sound.start_s + static_cast<double>(sound.left.size()) / sound.sample_rate;
  EXPECT_NEAR(sound_end_s, kLengthS, 1.0 / kRecordedFps);
  // The first left-channel sample louder than 5000 is taken as the tone's onset.
  const auto onset =
      std::find_if(sound.left.begin(), sound.left.end(), [](std::int16_t s) { return std::abs(s) > 5000; });
  ASSERT_NE(onset, sound.left.end()) << "the tone is missing";
  const double onset_s = sound.start_s + static_cast<double>(onset - sound.left.begin()) / sound.sample_rate;
  EXPECT_NEAR(onset_s, kToneStartS, 0.01) << "the sound moved against the pictures";
  // Skips the first tenth of a second of the tone (4800 samples at 48 kHz) before measuring its
  // pitch.
  const std::vector<std::int16_t> tone(onset + sound.sample_rate / 10, sound.left.end());
  EXPECT_NEAR(testing::tone_frequency_hz(tone, static_cast<std::uint32_t>(sound.sample_rate)), kToneHz, 5);
}

TEST_F(GifWebmSaveTest, ProgressRisesToAHundredAndCancelLeavesNothingBehind) {
  for (const char* name : {"out.gif", "out.webm"}) {
    SCOPED_TRACE(name);
    const fs::path output = dir_.path() / name;
    std::vector<int> reported;
    save(output, {}, {.report = [&](int percent) { reported.push_back(percent); }, .cancelled = {}});
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 100);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    fs::remove(output);

    std::atomic<int> seen{0};
    // cancelled reads the last reported share, so the save is told to stop once it reports 30 or
    // more.
    const avifile::SaveProgress cancelling{.report = [&](int percent) { seen = percent; },
                                           .cancelled = [&] { return seen >= 30; }};
    EXPECT_THROW(save(output, {}, cancelling), SaveCancelled);
    // The save must stop before it reports completion.
    EXPECT_LT(seen, 100);
    EXPECT_EQ(left_over(), std::vector<std::string>{}) << "the cancelled save left files";
  }
}

TEST_F(GifWebmSaveTest, GifSizeEstimateScalesASampleToTheWholeLength) {
  const fs::path output = dir_.path() / "out.gif";
  save(output);
  const auto saved_bytes = static_cast<double>(fs::file_size(output));
  // A sample as long as the recording is the GIF itself, byte for byte.
  EXPECT_EQ(static_cast<double>(estimate_gif_bytes(video_.string(), {}, 10)), saved_bytes);
  // Half of it, doubled: these pictures change alike throughout.
  const auto estimate = static_cast<double>(estimate_gif_bytes(video_.string(), {}, kLengthS / 2));
  EXPECT_GT(estimate, 0.7 * saved_bytes);
  EXPECT_LT(estimate, 1.3 * saved_bytes);
  // The estimate must leave nothing behind; only the GIF saved above remains.
  EXPECT_EQ(left_over(), std::vector<std::string>{"out.gif"}) << "the estimate wrote a file";
}

}  // namespace
}  // namespace corvalen
