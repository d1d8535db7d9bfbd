// A recording past 1 GiB, which libavformat's AVI muxer writes as a RIFF
// "AVI " part followed by "AVIX" parts, killed before its end and repaired.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "assembly/avifile/repair.h"
#include "assembly/avifile/tests/media_samples.h"
#include "platform/ffmpeg/ffmpeg_owners.h"
#include "platform/ffmpeg/output_file.h"
#include "testing/temp_dir.h"

namespace corvalen::avifile {
namespace {

namespace fs = std::filesystem;

// Large Microsoft Video 1 frames, so that a few seconds of writing pass 1 GiB.
constexpr int kWidth = 4096, kHeight = 2048, kRate = 10, kKeyEvery = 5;
constexpr int kFrames = 125;  // 9 MiB each: 1.1 GiB in all

// What the recorder leaves when it is killed: everything handed to the file,
// no trailer.
void write_killed_recording(const fs::path& path) {
  std::error_code error;
  auto output = ffmpeg::OutputFile::create(path, "avi", error);
  ASSERT_TRUE(output) << error.message();
  AVStream* stream = avformat_new_stream(output->context(), nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = AV_CODEC_ID_MSVIDEO1;
  stream->codecpar->width = kWidth;
  stream->codecpar->height = kHeight;
  stream->codecpar->bits_per_coded_sample = 16;
  stream->time_base = {1, kRate};
  ASSERT_FALSE(output->write_header());
  const std::vector<std::uint8_t> key = testing::large_msvideo1_frame(kWidth, kHeight, true),
                                  delta = testing::large_msvideo1_frame(kWidth, kHeight, false);
  const ffmpeg::PacketPtr packet(av_packet_alloc());
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<std::uint8_t>& frame = i % kKeyEvery == 0 ? key : delta;
    ASSERT_EQ(av_new_packet(packet.get(), static_cast<int>(frame.size())), 0);
    std::copy(frame.begin(), frame.end(), packet->data);
    packet->pts = packet->dts = av_rescale_q(i, {1, kRate}, stream->time_base);
    packet->flags = i % kKeyEvery == 0 ? AV_PKT_FLAG_KEY : 0;
    ASSERT_GE(av_write_frame(output->context(), packet.get()), 0);
    av_packet_unref(packet.get());
  }
  ASSERT_FALSE(output->flush());
}

struct Playback {
  int packets = 0;
  std::vector<int> key_frames;
  double duration_s = 0;
};

// The file as a player's demuxer sees it.
Playback play(const fs::path& path) {
  Playback seen;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return seen;
  const ffmpeg::InputContextPtr input(opened);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return seen;
  seen.duration_s = static_cast<double>(input->duration) / AV_TIME_BASE;
  const ffmpeg::PacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->size > 0 && (packet->flags & AV_PKT_FLAG_KEY)) seen.key_frames.push_back(seen.packets);
    seen.packets += packet->size > 0 ? 1 : 0;
    av_packet_unref(packet.get());
  }
  return seen;
}

std::vector<int> every(int step, int count) {
  std::vector<int> at;
  for (int i = 0; i < count; i += step) at.push_back(i);
  return at;
}

TEST(RepairLargeTest, KeepsEveryPartAndKeyFrameOfARecordingPastOneGibibyte) {
  const corvalen::testing::TempDir dir;
  const fs::path path = dir / "temp.avi";
  write_killed_recording(path);
  ASSERT_GT(fs::file_size(path), 1ull << 30);
  // The kill came in the middle of the last frame.
  fs::resize_file(path, fs::file_size(path) - 1000);

  const RepairResult found = inspect_avi(path);
  ASSERT_TRUE(found.ok) << found.reason;
  EXPECT_EQ(found.frames, kFrames - 1);
  EXPECT_EQ(found.parts, 2);
  const RepairResult result = repair_avi(path);
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(result.frames, kFrames - 1);
  EXPECT_EQ(result.duration_ms, (kFrames - 1) * 1000u / kRate);
  EXPECT_EQ(result.key_frames, (kFrames - 1 + kKeyEvery - 1) / kKeyEvery);

  const Playback played = play(path);
  EXPECT_EQ(played.packets, kFrames - 1) << "every whole frame plays";
  EXPECT_EQ(played.key_frames, every(kKeyEvery, kFrames - 1)) << "players seek to the same key frames";
  EXPECT_NEAR(played.duration_s, (kFrames - 1.0) / kRate, 0.2);
  EXPECT_FALSE(fs::exists(dir / ".temp.avi.repair"));
}

}  // namespace
}  // namespace corvalen::avifile
