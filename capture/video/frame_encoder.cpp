/*
 * Finds libavcodec's software video encoders by the FOURCC an AVI file stores for them and builds
 * a FrameEncoder for a stream. MSVC goes to open_msvideo1_encoder; any other handler goes to the
 * first usable libavcodec encoder carrying that RIFF tag, opened through open_libav_encoder. The
 * handler list is built once, on first use, and kept for the process. encoder_accepts answers
 * compress queries by opening a query-only encoder and discarding it.
 */
#include "capture/video/frame_encoder.h"

#include <algorithm>
#include <array>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "capture/video/libav_encoder.h"
#include "capture/video/msvideo1_frame_encoder.h"
#include "platform/ffmpeg/ffmpeg_error.h"

namespace corvalen::video {

namespace {

// Shown first, in this order, when installed: fast or lossless coders that
// suit screen pictures. Every other AVI-capable encoder follows.
constexpr std::array<FourCC, 12> kPreferred = {make_fourcc("MSVC"), make_fourcc("H264"), make_fourcc("MJPG"),
                                               make_fourcc("FMP4"), make_fourcc("ZMBV"), make_fourcc("FFV1"),
                                               make_fourcc("ULRA"), make_fourcc("HFYU"), make_fourcc("FFVH"),
                                               make_fourcc("MPNG"), make_fourcc("cvid"), make_fourcc("MP43")};

bool usable(const AVCodec& codec) {
  // Hardware, hybrid and experimental encoders are left out, leaving plain software ones.
  constexpr int kExcluded = AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID | AV_CODEC_CAP_EXPERIMENTAL;
  return av_codec_is_encoder(&codec) && codec.type == AVMEDIA_TYPE_VIDEO && (codec.capabilities & kExcluded) == 0;
}

FourCC riff_tag(const AVCodec& codec) {
  const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
  // The table list ends with a null entry; a codec with no RIFF tag gets 0.
  return av_codec_get_tag(tables, codec.id);
}

template <typename Range>
bool contains(const Range& range, FourCC tag) {
  return std::find(std::begin(range), std::end(range), tag) != std::end(range);
}

std::vector<FourCC> list_handlers() {
  std::vector<FourCC> found;
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    if (!usable(*codec)) continue;
    const FourCC tag = riff_tag(*codec);
    // Tag 0 means no AVI tag, and a tag shared by several encoders is listed once.
    if (tag != 0 && !contains(found, tag)) found.push_back(tag);
  }
  std::vector<FourCC> ordered;
  // Preferred tags keep the array's order; the others follow in libavcodec's iteration order.
  for (FourCC tag : kPreferred) {
    if (contains(found, tag)) ordered.push_back(tag);
  }
  for (FourCC tag : found) {
    if (!contains(kPreferred, tag)) ordered.push_back(tag);
  }
  return ordered;
}

// The one place that decides who codes "MSVC": our own encoder, fast
// enough for full-screen recording.
std::unique_ptr<FrameEncoder> make_msvc_encoder(const EncoderSettings& settings, std::error_code& error) {
  return open_msvideo1_encoder(settings, error);
}

}  // namespace

const AVCodec* find_avi_encoder(FourCC handler) {
  // Without this check, 0 would match the first encoder that has no RIFF tag.
  if (handler == 0) return nullptr;
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    if (usable(*codec) && riff_tag(*codec) == handler) return codec;
  }
  return nullptr;
}

const std::vector<FourCC>& installed_handlers() {
  // Built once, thread-safely, on first call; encoders registered later are not seen.
  static const std::vector<FourCC> handlers = list_handlers();
  return handlers;
}

std::unique_ptr<FrameEncoder> make_frame_encoder(const EncoderSettings& settings, std::error_code& error) {
  if (settings.handler == kMSVC) return make_msvc_encoder(settings, error);
  const AVCodec* codec = find_avi_encoder(settings.handler);
  if (codec == nullptr) {
    // An unknown handler fails with libavcodec's encoder-not-found code.
    error = ffmpeg::make_error(AVERROR_ENCODER_NOT_FOUND);
    return nullptr;
  }
  return open_libav_encoder(*codec, settings, 1, error);
}

bool encoder_accepts(FourCC handler, const DibFormat& input) {
  EncoderSettings settings;
  settings.handler = handler;
  settings.input = input;
  settings.query_only = true;
  std::error_code error;
  // The encoder, if made, is destroyed at once and the error is dropped; only success matters.
  return make_frame_encoder(settings, error) != nullptr;
}

}  // namespace corvalen::video
