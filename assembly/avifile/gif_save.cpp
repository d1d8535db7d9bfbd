/*
 * Turns one video lane into an animated GIF by reading the recording twice. The first reading
 * decodes every picture, brings it to the GIF's rate and width, and feeds it to palettegen,
 * keeping the single palette that palettegen yields. The second reading decodes again through the
 * same rate and size filters into paletteuse with that palette, and hands the dithered pictures to
 * the GIF encoder. PictureGraph holds the filter graph, which is built at the first decoded
 * picture. Reading drives decoding and drains the graph, while GifWriter opens the encoder, the
 * stream and the muxer header at its first picture. save_gif writes a file and reports progress
 * over both readings; sample_gif_size sends the first seconds to a byte-counting sink to measure
 * their size.
 */
#include "assembly/avifile/gif_save.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include "assembly/avifile/share_save.h"
#include "platform/ffmpeg/output_file.h"

namespace corvalen::avifile::detail {

namespace {

using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;

struct GraphFree {
  // The free function takes the pointer's address, so the deleter passes the address of its own
  // copy.
  void operator()(AVFilterGraph* graph) const noexcept { avfilter_graph_free(&graph); }
};
struct InOutFree {
  void operator()(AVFilterInOut* ends) const noexcept { avfilter_inout_free(&ends); }
};
struct MemoryIoFree {
  void operator()(AVIOContext* io) const noexcept {
    // The buffer is read from the context's own field and freed before the context, because
    // avio_context_free leaves it alone.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct MuxerFree {
  // Frees the muxer context only; its pb is owned separately, by MemoryIoPtr in sample_gif_size.
  void operator()(AVFormatContext* context) const noexcept { avformat_free_context(context); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFree>;
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutFree>;
using MemoryIoPtr = std::unique_ptr<AVIOContext, MemoryIoFree>;
using MuxerPtr = std::unique_ptr<AVFormatContext, MuxerFree>;

// The palette is counted over every picture, so that a colour the recording
// shows for a moment (a menu, a dialog) still finds itself in it. The
// ordered dither keeps a flat area's pattern the same from one picture to
// the next, so that what did not change stays transparent and compresses;
// error diffusion would stir it up with every change around it.
constexpr const char* kPaletteFilter = "palettegen=stats_mode=full";
// diff_mode=rectangle makes paletteuse process again only the rectangle that changed from the
// previous picture, which keeps the rest of the dither pattern unchanged.
constexpr const char* kDitherFilter = "paletteuse=dither=bayer:bayer_scale=5:diff_mode=rectangle";

// The rate and size part of both readings: every slot of the GIF's rate gets
// a picture, and a recording wider than allowed is made smaller.
std::string sampling_filters(const StreamParams& params, const GifOptions& options) {
  // An fps of zero or below becomes 1. With max_width 640, a 1280-wide recording gets
  // ",scale=640:-1:flags=lanczos", where -1 keeps the aspect ratio. A max_width of 0 never scales.
  std::string filters = "fps=" + std::to_string(std::max(1, options.fps));
  if (params.codec->width > options.max_width && options.max_width > 0)
    filters += ",scale=" + std::to_string(options.max_width) + ":-1:flags=lanczos";
  return filters;
}

Status graph_failure(int error) {
  return av_status(error, kErrBadFormat);
}

// A filter graph fed with the decoded pictures (and, for the second reading,
// the palette), whose one output is read as pictures arrive.
class PictureGraph {
public:
  // `palette` null: the graph ends in palettegen; else in paletteuse.
  PictureGraph(std::string filters, const AVFrame* palette) : filters_(std::move(filters)), palette_(palette) {}

  bool opened() const { return graph_ != nullptr; }
  AVFilterContext* sink() const { return sink_; }

  // Built for the first decoded picture, whose format only the decoder knows.
  Status open(const AVFrame& first, AVRational time_base) {
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) return {kErrMemory, "out of memory"};
    graph_->nb_threads = 1;  // the two cores go to decoding and the quantiser
    // The main source takes its size and pixel format from the first picture, so the graph can
    // only be opened once a picture has been decoded.
    if (Status status = add_source(first, time_base, "in", source_); !status.ok()) return status;
    if (palette_) {
      if (Status status = add_source(*palette_, time_base, "palette", palette_source_); !status.ok()) return status;
    }
    if (int error = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                                 graph_.get());
        error < 0)
      return graph_failure(error);
    if (Status status = link(); !status.ok()) return status;
    // The graph is configured only after both sources and the sink are linked. The palette is sent
    // last, once the graph exists.
    if (int error = avfilter_graph_config(graph_.get(), nullptr); error < 0) return graph_failure(error);
    if (palette_) return send_palette();
    return {};
  }

  Status send(AVFrame* frame) {
    // KEEP_REF makes the source take a new reference, so the caller still owns `frame` and unrefs
    // it afterwards.
    if (int error = av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF); error < 0)
      return graph_failure(error);
    return {};
  }

  // The input ends at `end_pts`: the last picture lasts until then.
  Status close(std::int64_t end_pts) {
    // PUSH makes the graph process at once, so the outputs that the end releases (palettegen's
    // palette among them) can be pulled right after.
    if (int error = av_buffersrc_close(source_, end_pts, AV_BUFFERSRC_FLAG_PUSH); error < 0)
      return graph_failure(error);
    return {};
  }

private:
  Status add_source(const AVFrame& frame, AVRational time_base, const char* name, AVFilterContext*& source) {
    // A frame with no sample aspect ratio (numerator 0) is described as having square pixels.
    const AVRational aspect = frame.sample_aspect_ratio.num > 0 ? frame.sample_aspect_ratio : AVRational{1, 1};
    // For example: "video_size=1280x720:pix_fmt=<number>:time_base=1/25:pixel_aspect=1/1". The
    // pixel format is passed as its enum number.
    const std::string args = "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                             ":pix_fmt=" + std::to_string(frame.format) +
                             ":time_base=" + std::to_string(time_base.num) + "/" + std::to_string(time_base.den) +
                             ":pixel_aspect=" + std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
    if (int error = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), name, args.c_str(), nullptr,
                                                 graph_.get());
        error < 0)
      return graph_failure(error);
    return {};
  }

  // "[in]fps,scale,palettegen[out]" or "[in]fps,scale[x];[x][palette]paletteuse[out]".
  Status link() {
    // The labels in, palette and out must match the names that ends() gives the sources and the
    // sink. Otherwise the parse finds unconnected pads.
    const std::string description = palette_
                                        ? "[in]" + filters_ + "[pictures];[pictures][palette]" + kDitherFilter + "[out]"
                                        : "[in]" + filters_ + "," + kPaletteFilter + "[out]";
    // The sources' outputs are the graph text's open outputs and the sink's input is its open
    // input. When a palette is used, it is chained in front of "in".
    InOutPtr outputs = ends("in", source_, nullptr);
    if (palette_) outputs = ends("palette", palette_source_, std::move(outputs));
    InOutPtr inputs = ends("out", sink_, nullptr);
    if (!outputs || !inputs) return {kErrMemory, "out of memory"};
    // The parse takes both lists and may leave some entries in them. Whatever it leaves is given
    // back to owners, so it is freed on success and on failure alike.
    AVFilterInOut* open_inputs = inputs.release();
    AVFilterInOut* open_outputs = outputs.release();
    const int error = avfilter_graph_parse_ptr(graph_.get(), description.c_str(), &open_inputs, &open_outputs, nullptr);
    InOutPtr left_inputs(open_inputs);
    InOutPtr left_outputs(open_outputs);
    if (error < 0) return graph_failure(error);
    return {};
  }

  static InOutPtr ends(const char* name, AVFilterContext* filter, InOutPtr next) {
    InOutPtr end(avfilter_inout_alloc());
    if (!end) return nullptr;
    end->name = av_strdup(name);
    end->filter_ctx = filter;
    end->pad_idx = 0;
    // `next` is taken over before the name check, so a failed strdup frees the whole chain
    // together with `end`.
    end->next = next.release();
    if (!end->name) return nullptr;
    return end;
  }

  // The one palette, valid for every picture that follows.
  Status send_palette() {
    // The palette is sent as a copy at pts 0. Closing its source at pts 1 ends that input after
    // its one frame, and paletteuse keeps using the last palette it received.
    FramePtr palette(av_frame_clone(palette_));
    if (!palette) return {kErrMemory, "out of memory"};
    palette->pts = 0;
    if (int error = av_buffersrc_add_frame(palette_source_, palette.get()); error < 0) return graph_failure(error);
    if (int error = av_buffersrc_close(palette_source_, 1, 0); error < 0) return graph_failure(error);
    return {};
  }

  std::string filters_;
  const AVFrame* palette_;
  GraphPtr graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* palette_source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
};

// One reading of the lane: each picture decoded and sent through the graph,
// each output of the graph handed to `use`.
class Reading {
public:
  Reading(const InputLane& input, const StreamParams& params, double limit_s, const std::optional<Span>& span)
      : input_(input), params_(params), limit_s_(limit_s), span_(span) {}

  // `offset_s` is what earlier readings count for in the progress.
  template <class Use>
  Status run(PictureGraph& graph, ProgressTracker* progress, double offset_s, Use&& use) {
    // A fresh decoder is made for each run. last_pts_ and end_pts_ are not reset here, so each
    // Reading is built for a single run.
    if (Status status = open_decoder(params_, decoder_); !status.ok()) return status;
    decoded_.reset(av_frame_alloc());
    FramePtr output(av_frame_alloc());
    ffmpeg::PacketPtr packet(av_packet_alloc());
    if (!decoded_ || !output || !packet) return {kErrMemory, "out of memory"};
    PacketMerger merger;
    if (Status status = merger.start({input_}, span_); !status.ok()) return status;
    // Drains the graph into `use` after every picture that is sent, and once more after the graph
    // is closed.
    auto pull = [&]() { return pull_outputs(graph, *output, use); };
    for (;;) {
      int lane = -1;
      if (Status status = merger.next(packet.get(), lane); !status.ok()) return status;
      if (lane < 0) break;
      const double played_s = static_cast<double>(packet->dts) * av_q2d(input_.time_base);
      // A limit_s_ of 0 reads the whole lane. With limit 10 s and a 1/25 time base, the packet
      // with dts 250 (10.0 s) is the first one not read.
      if (limit_s_ > 0 && played_s >= limit_s_) break;
      // This is the furthest end of any packet so far, used to close the graph. A dts of 99 with a
      // duration of 1 gives 100, so the last picture keeps its full slot.
      end_pts_ = std::max(end_pts_, packet->dts + packet_length(*packet));
      if (Status status = decode(graph, packet.get(), pull); !status.ok()) return status;
      av_packet_unref(packet.get());
      if (progress) {
        if (Status status = progress->advance(offset_s + played_s); !status.ok()) return status;
      }
    }
    // A null packet flushes the pictures the decoder still holds.
    if (Status status = decode(graph, nullptr, pull); !status.ok()) return status;
    if (!graph.opened()) return {kErrNoData, "the recording holds no picture"};
    // palettegen emits its palette only when its input ends, so that output is pulled only after
    // the close.
    if (Status status = graph.close(end_pts_); !status.ok()) return status;
    return pull();
  }

private:
  std::int64_t packet_length(const AVPacket& packet) const {
    if (packet.duration > 0) return packet.duration;
    // With no usable rate, a packet counts as one tick. Otherwise it counts as one frame period:
    // 25 fps in a 1/1000 time base gives 40.
    if (params_.frame_rate.num <= 0 || params_.frame_rate.den <= 0) return 1;
    return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(params_.frame_rate), params_.time_base));
  }

  // An empty packet repeats the picture before; the rate filter does that
  // by itself, so it is not decoded.
  template <class Pull>
  Status decode(PictureGraph& graph, AVPacket* packet, Pull& pull) {
    // A null packet is the flush and still goes on to the decoder.
    if (packet && packet->size == 0) return {};
    if (int error = avcodec_send_packet(decoder_.get(), packet); error < 0) return av_status(error, kErrBadFormat);
    for (;;) {
      const int error = avcodec_receive_frame(decoder_.get(), decoded_.get());
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return {};
      if (error < 0) return av_status(error, kErrBadFormat);
      std::int64_t pts = decoded_->best_effort_timestamp;
      // A missing or non-increasing time becomes the previous time plus one, and the first picture
      // becomes 0. For example, times 5, 5 become 5, 6, so the graph receives strictly increasing
      // times.
      if (pts == AV_NOPTS_VALUE || pts <= last_pts_) pts = last_pts_ == AV_NOPTS_VALUE ? 0 : last_pts_ + 1;
      last_pts_ = pts;
      decoded_->pts = pts;
      if (!graph.opened()) {
        if (Status status = graph.open(*decoded_, params_.time_base); !status.ok()) return status;
      }
      // The picture is unreffed whether or not the send worked, and the graph is drained after
      // each picture.
      Status status = graph.send(decoded_.get());
      av_frame_unref(decoded_.get());
      if (status.ok()) status = pull();
      if (!status.ok()) return status;
    }
  }

  template <class Use>
  static Status pull_outputs(PictureGraph& graph, AVFrame& output, Use& use) {
    for (;;) {
      const int error = av_buffersink_get_frame(graph.sink(), &output);
      // EAGAIN means the graph needs more input, and EOF comes after the close; neither is an
      // error.
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return {};
      if (error < 0) return graph_failure(error);
      // Each output is handed to `use` and then unreffed, so the one `output` frame can be reused
      // for the next.
      Status status = use(output);
      av_frame_unref(&output);
      if (!status.ok()) return status;
    }
  }

  // These are references, so the lane and its parameters must outlive the Reading.
  const InputLane& input_;
  const StreamParams& params_;
  double limit_s_;
  std::optional<Span> span_;
  CodecContextPtr decoder_;
  FramePtr decoded_;
  std::int64_t last_pts_ = AV_NOPTS_VALUE;
  std::int64_t end_pts_ = 0;
};

Status make_palette(const InputLane& input, const StreamParams& params, const GifOptions& options, double limit_s,
                    const std::optional<Span>& span, ProgressTracker* progress, FramePtr& palette) {
  PictureGraph graph(sampling_filters(params, options), nullptr);
  Reading reading(input, params, limit_s, span);
  // palettegen's single output becomes the palette. reset replaces any earlier clone, so the last
  // frame wins. The progress offset is 0, because this reading is the first half.
  Status status = reading.run(graph, progress, 0, [&](const AVFrame& frame) -> Status {
    palette.reset(av_frame_clone(&frame));
    if (!palette) return {kErrMemory, "out of memory"};
    return {};
  });
  // A reading that ends with no output from palettegen is reported as an internal error, not as
  // success.
  if (status.ok() && !palette) return {kErrInternal, "no palette was made"};
  return status;
}

// Writes the muxer's header, once the stream is known, through whatever
// owns the output.
using HeaderWriter = std::function<Status()>;

// The GIF encoder and its stream, opened for the first dithered picture.
class GifWriter {
public:
  GifWriter(AVFormatContext* output, HeaderWriter write_header)
      : output_(output), write_header_(std::move(write_header)) {}

  Status write(const AVFrame& picture, AVRational time_base) {
    // The encoder is opened at the first picture, because its size is known only from the graph's
    // output.
    if (!encoder_) {
      if (Status status = open(picture, time_base); !status.ok()) return status;
    }
    return encode(&picture);
  }

  Status finish() { return encoder_ ? encode(nullptr) : Status{kErrNoData, "the recording holds no picture"}; }

private:
  Status open(const AVFrame& picture, AVRational time_base) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    if (!codec) return {kErrClassNotRegistered, "no GIF encoder"};
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return {kErrMemory, "out of memory"};
    encoder_->width = picture.width;
    encoder_->height = picture.height;
    encoder_->pix_fmt = AV_PIX_FMT_PAL8;
    encoder_->time_base = time_base;
    // The rate is the inverse of the sink's time base, so with a time base of 1/10 each packet of
    // duration 1 is one tenth of a second.
    encoder_->framerate = av_inv_q(time_base);
    // Only the rectangle that changed is stored, and within it what stayed
    // the same is transparent.
    av_opt_set(encoder_->priv_data, "gifflags", "+offsetting+transdiff", 0);
    if (int error = avcodec_open2(encoder_.get(), codec, nullptr); error < 0) return av_status(error, kErrBadFormat);
    // The stream is added after the encoder is open, so its parameters come from the opened
    // context. The header is written only once the stream exists.
    stream_ = avformat_new_stream(output_, nullptr);
    if (!stream_) return {kErrMemory, "out of memory"};
    if (int error = avcodec_parameters_from_context(stream_->codecpar, encoder_.get()); error < 0)
      return av_status(error, kErrMemory);
    stream_->time_base = time_base;
    stream_->avg_frame_rate = encoder_->framerate;
    if (Status status = write_header_(); !status.ok()) return status;
    packet_.reset(av_packet_alloc());
    if (!packet_) return {kErrMemory, "out of memory"};
    return {};
  }

  Status encode(const AVFrame* picture) {
    // Encoder failures are reported as write errors.
    if (int error = avcodec_send_frame(encoder_.get(), picture); error < 0) return av_status(error, kErrFileWrite);
    for (;;) {
      const int error = avcodec_receive_packet(encoder_.get(), packet_.get());
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return {};
      if (error < 0) return av_status(error, kErrFileWrite);
      packet_->duration = 1;  // one slot of the GIF's rate
      if (Status status = write_packet(output_, packet_.get(), encoder_->time_base, stream_); !status.ok())
        return status;
    }
  }

  AVFormatContext* output_;
  HeaderWriter write_header_;
  CodecContextPtr encoder_;
  AVStream* stream_ = nullptr;
  ffmpeg::PacketPtr packet_;
};

// Both readings into `output`, whose header is written with the first
// picture and whose trailer is the caller's to write.
Status write_gif(AVFormatContext* output, HeaderWriter write_header, const InputLane& input, const StreamParams& params,
                 const GifOptions& options, double limit_s, const std::optional<Span>& span,
                 ProgressTracker* progress) {
  FramePtr palette;
  if (Status status = make_palette(input, params, options, limit_s, span, progress, palette); !status.ok())
    return status;
  PictureGraph graph(sampling_filters(params, options), palette.get());
  Reading reading(input, params, limit_s, span);
  GifWriter writer(output, std::move(write_header));
  const StreamParams* const counted[] = {&params};
  // The second reading's progress starts after one reading's worth of seconds, so with save_gif's
  // doubled total it covers the second half.
  Status status = reading.run(graph, progress, total_seconds(counted, span), [&](const AVFrame& picture) {
    // The time base is read from the sink, because the graph's output time base can differ from
    // the lane's.
    return writer.write(picture, av_buffersink_get_time_base(graph.sink()));
  });
  if (!status.ok()) return status;
  return writer.finish();
}

// Counts what the muxer writes, and keeps none of it.
int count_bytes(void* opaque, const std::uint8_t*, int size) {
  *static_cast<std::uint64_t*>(opaque) += static_cast<std::uint64_t>(size);
  // Returns the full size, so the muxer treats every byte as written.
  return size;
}

}  // namespace

Status save_gif(const std::filesystem::path& path, const InputLane& video, const StreamParams& params,
                const GifOptions& options, const SaveProgress& progress, const std::optional<Span>& span) {
  std::error_code error;
  const auto output = ffmpeg::OutputFile::create(path, "gif", error, false);
  if (!output) return av_status(error, kErrMemory);
  if (Status status = av_status(output->open(), kErrFileOpen); !status.ok()) return status;
  // Two readings of the recording, each counted as half of the work.
  const StreamParams* const counted[] = {&params};
  // Each reading reports up to one total, so progress runs over twice the counted seconds.
  ProgressTracker tracker(progress, 2 * total_seconds(counted, span));
  auto write_header = [&output]() { return av_status(output->write_header(), kErrFileWrite); };
  // A limit of 0 writes the whole span.
  if (Status status = write_gif(output->context(), write_header, video, params, options, 0, span, &tracker);
      !status.ok())
    return status;
  if (Status status = av_status(output->finish(), kErrFileWrite); !status.ok()) return status;
  tracker.finish();
  return {};
}

Status sample_gif_size(const InputLane& video, const StreamParams& params, const GifOptions& options, double sample_s,
                       std::uint64_t& size_bytes) {
  AVFormatContext* raw = nullptr;
  if (int error = avformat_alloc_output_context2(&raw, nullptr, "gif", nullptr); error < 0)
    return av_status(error, kErrMemory);
  MuxerPtr muxer(raw);
  constexpr int kBufferBytes = 64 * 1024;
  // The muxer writes through this 64 KiB buffer, which is opened for writing (write flag 1) and
  // has no read or seek callback.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferBytes));
  std::uint64_t counted = 0;
  // auto* lets the lambda take the pointer type of the write callback as declared, and it forwards
  // to count_bytes with `counted` as its target.
  MemoryIoPtr io(buffer
                     ? avio_alloc_context(
                           buffer, kBufferBytes, 1, &counted, nullptr,
                           [](void* opaque, auto* data, int size) { return count_bytes(opaque, data, size); }, nullptr)
                     : nullptr);
  // If the buffer was made but the context was not, the buffer is freed here. av_free accepts null
  // when the buffer itself failed.
  if (!io) {
    av_free(buffer);
    return {kErrMemory, "out of memory"};
  }
  muxer->pb = io.get();
  // The flag marks pb as the caller's, so the muxer does not close it.
  muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
  auto write_header = [&muxer]() -> Status {
    if (int error = avformat_write_header(muxer.get(), nullptr); error < 0) return av_status(error, kErrFileWrite);
    return {};
  };
  // The sample always starts at the recording's beginning, with no span, and runs for sample_s
  // seconds without progress.
  if (Status status = write_gif(muxer.get(), write_header, video, params, options, sample_s, std::nullopt, nullptr);
      !status.ok())
    return status;
  // The trailer is written and the buffer flushed, so `counted` includes the bytes still held in
  // the buffer.
  if (int error = av_write_trailer(muxer.get()); error < 0) return av_status(error, kErrFileWrite);
  avio_flush(io.get());
  // pb is cleared because `io`, declared after `muxer`, is destroyed before it.
  muxer->pb = nullptr;
  size_bytes = counted;
  return {};
}

}  // namespace corvalen::avifile::detail
