/*
 * Wraps libavcodec's Microsoft Video 1 codec, so tests can decode the encoder's output and compare
 * it with a second encoder. Both wrappers work in RGB555, converting to and from BGRX Pictures
 * with level_of and widen. open_context sets up either side with the same size, depth and key
 * frame spacing. Each wrapper keeps one context, frame and packet and reuses them on every call.
 * summarise walks a coded frame's block codes without decoding any pixels.
 */
#include "capture/msvideo1/tests/libav_msvideo1.h"

#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/ffmpeg/ffmpeg_error.h"

namespace corvalen::msvideo1::testing {
namespace {

void check(int code, const char* what) {
  // A negative libav return code becomes an exception carrying the library's error text.
  if (code < 0) throw std::runtime_error(std::string(what) + ": " + ffmpeg::error_text(code));
}

ffmpeg::CodecContextPtr open_context(bool encoder, int width, int height, int key_frame_every) {
  const AVCodec* codec =
      encoder ? avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1) : avcodec_find_decoder(AV_CODEC_ID_MSVIDEO1);
  if (!codec) throw std::runtime_error("libavcodec has no msvideo1 codec");
  ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
  context->width = width;
  context->height = height;
  // Both sides use 16-bit RGB555. Only the encoder uses the key frame spacing; the decoder is
  // opened with 0.
  context->bits_per_coded_sample = 16;
  context->time_base = {1, 30};
  context->pix_fmt = AV_PIX_FMT_RGB555;
  context->keyint_min = key_frame_every;
  context->gop_size = key_frame_every;
  check(avcodec_open2(context.get(), codec, nullptr), "avcodec_open2");
  return context;
}

}  // namespace

LibavDecoder::LibavDecoder(int width, int height)
    : context_(open_context(false, width, height, 0)), frame_(av_frame_alloc()), packet_(av_packet_alloc()) {}

std::optional<Picture> LibavDecoder::decode(const std::vector<std::uint8_t>& frame, bool key_frame) {
  // A fresh packet is sized for each frame and the bytes are copied in. It is unreferenced
  // straight after sending, so the next call can reuse it.
  check(av_new_packet(packet_.get(), static_cast<int>(frame.size())), "av_new_packet");
  std::memcpy(packet_->data, frame.data(), frame.size());
  if (key_frame) packet_->flags |= AV_PKT_FLAG_KEY;
  const int sent = avcodec_send_packet(context_.get(), packet_.get());
  av_packet_unref(packet_.get());
  // One packet must give one picture at once. A refused packet, or no picture yet, returns none.
  if (sent < 0 || avcodec_receive_frame(context_.get(), frame_.get()) < 0) return std::nullopt;
  if (frame_->format != AV_PIX_FMT_RGB555) throw std::runtime_error("msvideo1 decoded to an unexpected format");
  Picture picture{frame_->width, frame_->height,
                  std::vector<std::uint32_t>(std::size_t(frame_->width) * frame_->height)};
  for (int y = 0; y < frame_->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint16_t*>(frame_->data[0] + std::ptrdiff_t(y) * frame_->linesize[0]);
    for (int x = 0; x < frame_->width; ++x) {
      const int v = row[x];
      picture.at(x, y) =
          static_cast<std::uint32_t>(widen(v & 31) | widen(v >> 5 & 31) << 8 | widen(v >> 10 & 31) << 16);
    }
  }
  // Releases the frame's buffers so the next receive can fill it.
  av_frame_unref(frame_.get());
  return picture;
}

LibavEncoder::LibavEncoder(int width, int height, int key_frame_every)
    : context_(open_context(true, width, height, key_frame_every)),
      frame_(av_frame_alloc()),
      packet_(av_packet_alloc()) {
  frame_->width = width;
  frame_->height = height;
  frame_->format = AV_PIX_FMT_RGB555;
  // The RGB555 buffer is allocated once and refilled by each load.
  check(av_frame_get_buffer(frame_.get(), 0), "av_frame_get_buffer");
}

void LibavEncoder::load(const Picture& picture) {
  // The encoder may still hold a reference to the last buffer, so a writable one is obtained
  // before overwriting.
  check(av_frame_make_writable(frame_.get()), "av_frame_make_writable");
  for (int y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(frame_->data[0] + std::ptrdiff_t(y) * frame_->linesize[0]);
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t c = picture.at(x, y);
      row[x] = static_cast<std::uint16_t>(level_of(c >> 16 & 0xFF) << 10 | level_of(c >> 8 & 0xFF) << 5 |
                                          level_of(c & 0xFF));
    }
  }
}

std::vector<std::uint8_t> LibavEncoder::encode_loaded() {
  frame_->pts = pts_++;
  check(avcodec_send_frame(context_.get(), frame_.get()), "avcodec_send_frame");
  // Each frame must come out as a packet at once. Any error, including a request for more input,
  // throws.
  check(avcodec_receive_packet(context_.get(), packet_.get()), "avcodec_receive_packet");
  std::vector<std::uint8_t> out(packet_->data, packet_->data + packet_->size);
  av_packet_unref(packet_.get());
  return out;
}

std::vector<std::uint8_t> LibavEncoder::encode(const Picture& picture) {
  load(picture);
  return encode_loaded();
}

FrameSummary summarise(const std::vector<std::uint8_t>& frame, int blocks) {
  FrameSummary summary;
  std::size_t at = 0;
  // Reads one little-endian 16-bit word, and fails at the end of the data.
  const auto word = [&](std::uint16_t& value) {
    if (at + 2 > frame.size()) return false;
    value = static_cast<std::uint16_t>(frame[at] | frame[at + 1] << 8);
    at += 2;
    return true;
  };
  int left = blocks;
  std::uint16_t code = 0, colour = 0;
  while (left > 0) {
    if (!word(code)) return summary;
    // A word whose top six bits are 100001 skips as many blocks as its low 10 bits say, so 0x8405
    // skips 5. A run of 0, or one past the blocks left, stops the walk as not well formed.
    if ((code & 0xFC00) == 0x8400) {
      const int run = code & 0x3FF;
      if (run == 0 || run > left) return summary;
      summary.skipped += run;
      left -= run;
      continue;
    }
    --left;
    // Any other word with bit 15 set is a one-colour block. Otherwise two colours follow, and bit
    // 15 of the first colour marks a block of eight colours.
    if (code & 0x8000) {
      ++summary.fill;
    } else if (!word(colour) || !word(code)) {
      return summary;
    } else if (colour & 0x8000) {
      ++summary.eight_colour;
      at += 12;  // six more colours
      if (at > frame.size()) return summary;
    } else {
      ++summary.two_colour;
    }
  }
  // The frame is well formed only if every block was accounted for, a zero word follows, and no
  // bytes remain.
  summary.well_formed = word(code) && code == 0 && at == frame.size();
  return summary;
}

}  // namespace corvalen::msvideo1::testing
