/*
 * Reads a saved recording back through libavformat and libavcodec so tests can inspect what was
 * written. decode_saved_file opens the file, counts the video and audio streams, and opens a
 * decoder for the first stream of each kind. It then reads every packet. Video packets with data
 * add to the stored-frame count and the end time. Each packet of either chosen stream goes to
 * take_frames, which drains the decoded frames into RGB images or raw 16-bit sample bytes. After
 * the last packet only the video decoder is flushed. Failures to open the file, find a decoder or
 * open one become std::runtime_error carrying FFmpeg's error text.
 */
#include "app/tests/saved_file.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::app::testing {
namespace {

using ffmpeg::CodecContextPtr;

// Builds the message as what, then ": ", then av_strerror's description of code; the buffer is
// zero-filled so it is a terminated string.
std::runtime_error failure(const std::string& what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return std::runtime_error(what + ": " + text);
}

// Finds a decoder for the stream's codec id, copies the stream's parameters into a new context and
// opens it; the returned owner frees the context. Throws when no decoder exists or opening fails.
CodecContextPtr open_decoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) throw std::runtime_error("no decoder for a stream");
  CodecContextPtr context(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(context.get(), stream->codecpar);
  if (const int error = avcodec_open2(context.get(), codec, nullptr); error < 0) throw failure("open decoder", error);
  return context;
}

// Converts one decoded frame from its own pixel format to packed RGB24 at the same size; point
// sampling is enough because nothing is resized. The result has width*height*3 bytes with no row
// padding, e.g. a 4x2 frame gives 24 bytes in rows of 12.
std::vector<std::uint8_t> to_rgb(const AVFrame* frame) {
  ffmpeg::ScalerPtr scale(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                         frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                         nullptr));
  if (!scale) throw std::runtime_error("no conversion to RGB");
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame->width) * frame->height * 3);
  std::uint8_t* planes[] = {rgb.data()};
  // A stride equal to the row width keeps the rows back to back in the vector.
  const int strides[] = {frame->width * 3};
  sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
  return rgb;
}

// Sends one packet, or nullptr to flush the decoder at end of stream, then takes every frame the
// decoder has ready; a packet the decoder refuses is skipped without a frame.
void take_frames(AVCodecContext* codec, const AVPacket* packet, SavedFile& file) {
  if (avcodec_send_packet(codec, packet) < 0) return;
  ffmpeg::FramePtr frame(av_frame_alloc());
  while (avcodec_receive_frame(codec, frame.get()) == 0) {
    // Video frames become RGB images; audio is kept only in packed signed 16-bit format, and
    // frames in any other sample format are dropped.
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
      file.frames.push_back(to_rgb(frame.get()));
    } else if (frame->format == AV_SAMPLE_FMT_S16) {
      // Interleaved 16-bit bytes are samples per channel × channels × 2, e.g. 1024 stereo samples
      // give 4096 bytes, all in data[0].
      const auto bytes = static_cast<std::size_t>(frame->nb_samples) * frame->ch_layout.nb_channels * 2;
      file.pcm.append(reinterpret_cast<const char*>(frame->data[0]), bytes);
    }
  }
}

}  // namespace

SavedFile decode_saved_file(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  if (const int error = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); error < 0) {
    throw failure("open " + path.string(), error);
  }
  ffmpeg::InputContextPtr input(raw);
  // Probes the file so that stream parameters such as frame size are filled in before the decoders
  // are opened.
  avformat_find_stream_info(input.get(), nullptr);
  SavedFile file;
  int video = -1, audio = -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* par = input->streams[i]->codecpar;
    // The post-increment counts every video stream, but only the first (count still 0) is chosen
    // for decoding; audio works the same way.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && file.video_streams++ == 0) video = static_cast<int>(i);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && file.audio_streams++ == 0) audio = static_cast<int>(i);
  }
  CodecContextPtr video_codec, audio_codec;
  if (video >= 0) {
    video_codec = open_decoder(input->streams[video]);
    file.width = video_codec->width;
    file.height = video_codec->height;
  }
  if (audio >= 0) {
    audio_codec = open_decoder(input->streams[audio]);
    file.sample_rate = audio_codec->sample_rate;
    file.channels = audio_codec->ch_layout.nb_channels;
  }
  ffmpeg::PacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // Only packets with data count as stored frames. A frame's end is pts plus its duration (at
    // least 1 tick), in seconds by the stream's time base; e.g. pts 99, duration 1 in a 1/10 base
    // gives 10.0 s.
    if (packet->stream_index == video && packet->size > 0) {
      ++file.video_frames_stored;
      const std::int64_t end = packet->pts + std::max<std::int64_t>(packet->duration, 1);
      file.video_end_s =
          std::max(file.video_end_s, static_cast<double>(end) * av_q2d(input->streams[video]->time_base));
    }
    // Kept apart from the count above, so empty video packets still reach the decoder.
    if (packet->stream_index == video) take_frames(video_codec.get(), packet.get(), file);
    if (packet->stream_index == audio) take_frames(audio_codec.get(), packet.get(), file);
    // Unref before the next av_read_frame so the same packet can be reused.
    av_packet_unref(packet.get());
  }
  // Only the video decoder is flushed; audio frames still held by the audio decoder do not reach
  // pcm.
  if (video_codec) take_frames(video_codec.get(), nullptr, file);
  return file;
}

}  // namespace corvalen::app::testing
