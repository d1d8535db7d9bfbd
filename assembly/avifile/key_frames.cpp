/*
 * Decides, frame by frame, whether a recovered video frame is a key frame, picking one method per
 * stream when the finder is built. Streams that are not video, or whose codec is intra-only, mark
 * every frame. Microsoft Video 1 walks the frame's block codes and ZMBV reads a header bit. Other
 * codecs use the libavcodec parser when one exists, and the rest mark only the first frame. Frames
 * must come in stream order, because the parser keeps state across calls and the first-frame rule
 * depends on `first_` being cleared on the first call.
 */
#include "assembly/avifile/key_frames.h"

#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace corvalen::avifile::detail {

// Holds the parser and codec context that kParser uses; both are released when the finder is
// destroyed.
struct KeyFrameFinder::Parser {
  AVCodecParserContext* parser = nullptr;
  AVCodecContext* codec = nullptr;
  ~Parser() {
    if (parser) av_parser_close(parser);
    avcodec_free_context(&codec);
  }
};

// Reads one two-byte code per block and steps over the colour bytes that code carries. It returns
// false at the first skip code, or when the data ends before `blocks` codes have been read, so
// only a frame that covers every block without skipping counts as a key frame.
bool msvideo1_is_key(std::span<const std::uint8_t> frame, int blocks, bool palette) {
  std::size_t at = 0;
  for (int done = 0; done < blocks;) {
    if (at + 2 > frame.size()) return false;
    const std::uint8_t byte_b = frame[at + 1];
    at += 2;
    if ((byte_b & 0xFC) == 0x84) return false;  // a run of skipped blocks
    if (byte_b < 0x80) {
      if (palette) {
        at += 2;  // two colours of a byte
      } else {
        // The top bit of frame[at + 1] picks 16 colour bytes over 4. The bounds test keeps a frame
        // that is cut short from being read past its end; in that case 4 is assumed.
        const bool eight_colours = at + 1 < frame.size() && (frame[at + 1] & 0x80) != 0;
        at += eight_colours ? 16 : 4;
      }
    } else if (palette && byte_b >= 0x90) {
      at += 8;  // eight colours of a byte
    }
    ++done;
  }
  return true;
}

KeyFrameFinder::KeyFrameFinder(const AVCodecParameters& codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
  if (codec.codec_type != AVMEDIA_TYPE_VIDEO || (descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY))) {
    kind_ = Kind::kAll;
  } else if (codec.codec_id == AV_CODEC_ID_MSVIDEO1) {
    kind_ = Kind::kMsVideo1;
    // Blocks are 4x4 and partial blocks count: a 10x6 picture has 3 * 2 = 6 blocks.
    blocks_ = ((codec.width + 3) / 4) * ((codec.height + 3) / 4);
    palette_ = codec.bits_per_coded_sample == 8;
  } else if (codec.codec_id == AV_CODEC_ID_ZMBV) {
    kind_ = Kind::kZmbv;
  } else if (AVCodecParserContext* parser = av_parser_init(codec.codec_id)) {
    parser_ = std::make_unique<Parser>();
    parser_->parser = parser;
    // Each frame handed over is whole, so the parser judges it at once instead of waiting for the
    // next one.
    parser_->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    parser_->codec = avcodec_alloc_context3(nullptr);
    // If the context cannot be set up, kind_ stays kFirstOnly, while parser_ still owns what was
    // allocated.
    if (parser_->codec && avcodec_parameters_to_context(parser_->codec, &codec) >= 0) kind_ = Kind::kParser;
  }
}

KeyFrameFinder::~KeyFrameFinder() = default;

bool KeyFrameFinder::is_key(std::span<const std::uint8_t> frame) {
  // first_ is cleared on every call, whatever the kind, so under kFirstOnly only the very first
  // frame returns true.
  const bool first = std::exchange(first_, false);
  switch (kind_) {
    case Kind::kAll:
      return true;
    case Kind::kMsVideo1:
      return msvideo1_is_key(frame, blocks_, palette_);
    case Kind::kZmbv:
      return !frame.empty() && (frame[0] & 1) != 0;  // the intra flag of its header
    case Kind::kParser: {
      std::uint8_t* out = nullptr;
      int out_size = 0;
      av_parser_parse2(parser_->parser, parser_->codec, &out, &out_size, frame.data(), static_cast<int>(frame.size()),
                       AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      return parser_->parser->key_frame == 1 || parser_->parser->pict_type == AV_PICTURE_TYPE_I;
    }
    case Kind::kFirstOnly:
      break;
  }
  return first;
}

}  // namespace corvalen::avifile::detail
