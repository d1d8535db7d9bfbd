/*
 * Reads an AVI file back for tests. It opens the file with libavformat, takes the best video
 * stream and copies that stream's header facts. It then decodes every non-empty packet of the
 * stream in file order, recording each packet's position and key flag. Each decoded picture is
 * converted to packed RGB24, one pixel is sampled from it, and the whole picture is kept if asked
 * for. A null packet at the end drains frames the decoder still holds. Every checked libav failure
 * becomes a std::runtime_error naming the step.
 */
#include "capture/video/tests/avi_probe.h"

#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::video::testing {

namespace {

// libav reports failure as a negative code, so zero and positive results pass. The message reads
// as the step, a colon and av_strerror's text.
void check(int result, const char* what) {
  if (result >= 0) return;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(result, text, sizeof text);
  throw std::runtime_error(std::string(what) + ": " + text);
}

// A fresh scaler is made per frame, so each frame's own size and format are honoured. The output
// rows are packed at width * 3 bytes from the top.
std::vector<std::uint8_t> to_rgb(const AVFrame& frame) {
  ffmpeg::ScalerPtr scaler(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                          frame.width, frame.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                          nullptr));
  if (!scaler) throw std::runtime_error("no conversion to RGB");
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame.width) * frame.height * 3);
  std::uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int strides[4] = {frame.width * 3, 0, 0, 0};
  sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  return rgb;
}

// The loop drains every frame ready now and stops on any negative result, EAGAIN while more input
// is needed and EOF after draining. The sample offset indexes the packed RGB: x 2, y 1 and width 4
// give (4 + 2) * 3 = 18.
void receive_frames(AVCodecContext& decoder, AVFrame& frame, int x, int y, bool keep, ProbedVideo& video) {
  while (avcodec_receive_frame(&decoder, &frame) >= 0) {
    std::vector<std::uint8_t> rgb = to_rgb(frame);
    const std::size_t offset = (static_cast<std::size_t>(y) * frame.width + x) * 3;
    video.colours.push_back({rgb[offset], rgb[offset + 1], rgb[offset + 2]});
    if (keep) video.pictures.push_back(std::move(rgb));
  }
}

}  // namespace

ProbedVideo probe_avi(const std::filesystem::path& path, int sample_x, int sample_y, bool keep_pictures) {
  AVFormatContext* raw = nullptr;
  check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "open");
  ffmpeg::InputContextPtr input(raw);
  check(avformat_find_stream_info(input.get(), nullptr), "stream info");
  // A missing video stream comes back as a negative code, which check turns into a throw.
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  check(index, "video stream");
  const AVStream& stream = *input->streams[index];
  ProbedVideo video;
  video.codec_tag = stream.codecpar->codec_tag;
  video.width = stream.codecpar->width;
  video.height = stream.codecpar->height;
  video.rate_num = stream.r_frame_rate.num;
  video.rate_den = stream.r_frame_rate.den;
  // nb_frames counts the stream header's length, while positions below grows only for packets with
  // data.
  video.frame_count = stream.nb_frames;

  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) throw std::runtime_error("no decoder");
  ffmpeg::CodecContextPtr decoder(avcodec_alloc_context3(codec));
  check(avcodec_parameters_to_context(decoder.get(), stream.codecpar), "parameters");
  check(avcodec_open2(decoder.get(), codec, nullptr), "decoder");
  ffmpeg::FramePtr frame(av_frame_alloc());
  ffmpeg::PacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      // Empty packets stand for skipped slots and carry no picture, so they are neither recorded
      // nor decoded.
      if (packet->size > 0) {
        // AVI keeps no presentation times: a frame's place is its decoding position.
        video.positions.push_back(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
        video.key_frames.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        check(avcodec_send_packet(decoder.get(), packet.get()), "decode");
        receive_frames(*decoder, *frame, sample_x, sample_y, keep_pictures, video);
      }
    }
    // Each read fills the same packet, so it is released before the next one.
    av_packet_unref(packet.get());
  }
  // The flush's result is ignored, and whatever frames it yields are still collected.
  avcodec_send_packet(decoder.get(), nullptr);
  receive_frames(*decoder, *frame, sample_x, sample_y, keep_pictures, video);
  return video;
}

}  // namespace corvalen::video::testing
