/*
 * Puts the project's own Microsoft Video 1 encoder behind the FrameEncoder interface. Whole frames
 * and frames with a band of changed rows both go through encode_rows. It asks KeyFrameSpacing
 * whether the stream position is due a key frame, hands the pixels to the encoder bottom row
 * first, and copies the coded bytes into one packet stamped with that position. The coded bytes
 * pass through one reused buffer, and a successful call leaves one packet at once. That is why
 * flush has nothing to add. open_msvideo1_encoder turns a std::invalid_argument thrown while
 * building the encoder into an error code.
 */
#include "capture/video/msvideo1_frame_encoder.h"

#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "capture/msvideo1/msvideo1_encoder.h"
#include "capture/video/key_frame_spacing.h"
#include "platform/ffmpeg/ffmpeg_error.h"

namespace corvalen::video {

namespace {

// Quality arrives unsigned, so anything above INT_MAX becomes INT_MAX rather than wrapping
// negative: 4'000'000'000 gives 2147483647.
int clamp_to_int(std::uint32_t value) {
  return value > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                             : static_cast<int>(value);
}

// A full-HD frame of a busy screen takes most of a slot at 60 frames a
// second to code, a 4K one more than a slot at 30: a large frame's halves
// are coded on two cores at once (the same stream).
int coding_threads(const EncoderSettings& settings) {
  // At 1280x720 (921,600 pixels) a frame stays on one thread, while at 1920x1080 (2,073,600) it
  // gets two. A query-only encoder always uses one, and so does a processor count of 0 or 1 from
  // hardware_concurrency.
  constexpr std::int64_t kLargeFramePixels = 1'000'000;
  const bool large = std::int64_t{settings.input.width} * settings.input.height >= kLargeFramePixels;
  return !settings.query_only && large && std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

class Msvideo1FrameEncoder : public FrameEncoder {
public:
  // Members are built in declaration order, so encoder_ exists before the body reserves coded_
  // from its max_frame_size().
  explicit Msvideo1FrameEncoder(const EncoderSettings& settings)
      : handler_(settings.handler),
        input_(settings.input),
        encoder_(settings.input.width, settings.input.height, clamp_to_int(settings.quality), 0,
                 coding_threads(settings)),
        key_frames_(settings.key_frame_every) {
    coded_.reserve(encoder_.max_frame_size());
  }

  // No libavcodec context exists here, so the stream's parameters are filled in by hand, with the
  // size taken from the encoder's coded size rather than input_.
  void describe(AVCodecParameters& parameters) const override {
    parameters.codec_type = AVMEDIA_TYPE_VIDEO;
    parameters.codec_id = AV_CODEC_ID_MSVIDEO1;
    parameters.codec_tag = handler_;
    parameters.width = encoder_.coded_width();
    parameters.height = encoder_.coded_height();
    parameters.bits_per_coded_sample = 16;  // tells decoders the 5-5-5 form, not the 8-bit one
    parameters.format = AV_PIX_FMT_RGB555;
  }

  std::error_code encode(const std::uint8_t* pixels, std::int64_t position, std::vector<PacketPtr>& out) override {
    return encode_rows(pixels, position, std::nullopt, out);
  }

  std::error_code encode_changed(const std::uint8_t* pixels, std::int64_t position, ChangedRows changed,
                                 std::vector<PacketPtr>& out) override {
    return encode_rows(pixels, position, changed, out);
  }

  std::error_code flush(std::vector<PacketPtr>&) override { return {}; }  // nothing is held back

private:
  std::error_code encode_rows(const std::uint8_t* pixels, std::int64_t position, std::optional<ChangedRows> changed,
                              std::vector<PacketPtr>& out) {
    // The encoder counts rows from the bottom, whichever way they are stored.
    const auto [top_row, step] = rows_from_top(input_, pixels);
    // The view starts at the bottom row and steps back up. For a height of 3 it begins at top_row
    // + 2 * step, and -step leads to rows 1 and 0.
    const msvideo1::DibView view{top_row + step * (input_.height - 1), -step, input_.bits_per_pixel,
                                 input_.palette.data()};
    bool key_frame = false;
    try {
      const bool key_frame_due = key_frames_.take(position);
      // The packet's key flag follows the encoder's returned answer, not key_frame_due. Changed
      // rows pass on as a top and bottom for the encoder to limit its work.
      key_frame = changed ? encoder_.encode(view, coded_, key_frame_due, {changed->top, changed->bottom})
                          : encoder_.encode(view, coded_, key_frame_due);
    } catch (const std::invalid_argument&) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) return ffmpeg::make_error(AVERROR(ENOMEM));
    // av_new_packet takes an int size and allocates the packet's own buffer, so the bytes are
    // copied out of coded_, which the next frame overwrites.
    if (const int result = av_new_packet(packet.get(), static_cast<int>(coded_.size())); result < 0) {
      return ffmpeg::make_error(result);
    }
    std::memcpy(packet->data, coded_.data(), coded_.size());
    // Frames are never reordered, so both times are the slot position, and skipped slots leave
    // gaps between packets.
    packet->pts = packet->dts = position;
    if (key_frame) packet->flags |= AV_PKT_FLAG_KEY;
    out.push_back(std::move(packet));
    return {};
  }

  FourCC handler_;
  DibFormat input_;
  msvideo1::MsVideo1Encoder encoder_;
  KeyFrameSpacing key_frames_;
  std::vector<std::uint8_t> coded_;
};

}  // namespace

// error is written only on failure, and the null return is what marks it.
std::unique_ptr<FrameEncoder> open_msvideo1_encoder(const EncoderSettings& settings, std::error_code& error) {
  try {
    return std::make_unique<Msvideo1FrameEncoder>(settings);
  } catch (const std::invalid_argument&) {  // an empty frame
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
}

}  // namespace corvalen::video
