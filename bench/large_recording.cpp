// Writes a video-only AVI file of large Microsoft Video 1 frames quickly, as
// the recorder would have written it, for bench/save_past_4gib.sh: 4096x2048
// frames of eight-colour blocks (9 MiB each), 10 a second, a key frame every
// five; the file passes 4 GiB at about 460 frames. With --killed it is left
// as a killed recorder leaves it: everything handed to the file, no index.
//
// Usage: corvalen-bench-large-recording [--killed] OUTPUT.avi FRAMES

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "assembly/avifile/tests/media_samples.h"
#include "platform/ffmpeg/ffmpeg_owners.h"
#include "platform/ffmpeg/output_file.h"

namespace {

constexpr int kWidth = 4096, kHeight = 2048, kRate = 10, kKeyEvery = 5;

}  // namespace

int main(int argc, char** argv) {
  using namespace corvalen;
  const bool killed = argc == 4 && std::string(argv[1]) == "--killed";
  if (argc != 3 && !killed) {
    std::fprintf(stderr, "usage: corvalen-bench-large-recording [--killed] OUTPUT.avi FRAMES\n");
    return 2;
  }
  const char* path = argv[argc - 2];
  const int frames = std::stoi(argv[argc - 1]);
  std::error_code error;
  auto output = ffmpeg::OutputFile::create(path, "avi", error);
  if (!output) {
    std::fprintf(stderr, "cannot write %s: %s\n", path, error.message().c_str());
    return 1;
  }
  AVStream* stream = avformat_new_stream(output->context(), nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = AV_CODEC_ID_MSVIDEO1;
  stream->codecpar->codec_tag = MKTAG('M', 'S', 'V', 'C');
  stream->codecpar->width = kWidth;
  stream->codecpar->height = kHeight;
  stream->codecpar->bits_per_coded_sample = 16;
  stream->time_base = {1, kRate};
  if (output->write_header()) return 1;
  // Two pictures of each kind alternate, so that the frames differ.
  const std::vector<std::uint8_t> pictures[2][2] = {{testing::large_msvideo1_frame(kWidth, kHeight, false, 0),
                                                     testing::large_msvideo1_frame(kWidth, kHeight, false, 3)},
                                                    {testing::large_msvideo1_frame(kWidth, kHeight, true, 0),
                                                     testing::large_msvideo1_frame(kWidth, kHeight, true, 3)}};
  const ffmpeg::PacketPtr packet(av_packet_alloc());
  for (int i = 0; i < frames; ++i) {
    const bool key = i % kKeyEvery == 0;
    const std::vector<std::uint8_t>& frame = pictures[key][i / kKeyEvery % 2];
    if (av_new_packet(packet.get(), static_cast<int>(frame.size())) != 0) return 1;
    std::copy(frame.begin(), frame.end(), packet->data);
    packet->pts = packet->dts = i;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    if (av_write_frame(output->context(), packet.get()) < 0) return 1;
    av_packet_unref(packet.get());
  }
  // A killed recorder's file ends with what was flushed; the owner then
  // closes it without the trailer.
  if (killed) return output->flush() ? 1 : 0;
  return output->finish() ? 1 : 0;
}
