/*
 * Test helpers that make sample media and read media back with FFmpeg. Writers build raw BGR24
 * AVIs whose every frame is one colour from colour_at, hand-written PCM WAV files, encoded
 * Microsoft Video 1 and MPEG-4 AVIs, and a streamless AVI. Readers turn a file into a report of
 * streams, packet positions, centre colours and interleave skew, into decoded left-channel sound,
 * or into decoded picture hashes and times. Every FFmpeg error goes through check and is thrown as
 * std::runtime_error, so a test fails at the first step that goes wrong.
 */
#include "assembly/avifile/tests/media_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "platform/ffmpeg/ffmpeg_owners.h"

namespace corvalen::testing {

namespace {

// Closes the I/O opened by avio_open before freeing the context, since avformat_free_context
// leaves pb open.
struct OutputDeleter {
  void operator()(AVFormatContext* context) const {
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;

// Any negative FFmpeg result becomes an exception carrying av_strerror's text; zero and positive
// results, such as a stream index, pass through.
void check(int error, const std::string& what) {
  if (error >= 0) return;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  throw std::runtime_error(what + ": " + text);
}

// Writes the low bytes first: put_le(out, 16, 2) gives 10 00.
void put_le(std::ostream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string kind_name(AVMediaType type) {
  if (type == AVMEDIA_TYPE_VIDEO) return "video";
  if (type == AVMEDIA_TYPE_AUDIO) return "audio";
  return "other";
}

// Throws when FFmpeg has no decoder for the codec; the returned context owns the opened decoder.
CodecContextPtr open_decoder(const AVStream* stream) {
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) throw std::runtime_error("no decoder for stream");
  CodecContextPtr codec(avcodec_alloc_context3(decoder));
  check(avcodec_parameters_to_context(codec.get(), stream->codecpar), "decoder parameters");
  check(avcodec_open2(codec.get(), decoder, nullptr), "open decoder");
  return codec;
}

// BGR24 stores blue, green, red per pixel, so the bytes are turned around into Colour's red,
// green, blue order. The pixel read is column width/2 of row height/2; any other pixel format
// throws rather than being misread.
Colour centre_colour(const AVFrame& frame) {
  if (frame.format != AV_PIX_FMT_BGR24) throw std::runtime_error("sample frames decode to BGR24 only");
  const std::uint8_t* pixel = frame.data[0] + (frame.height / 2) * frame.linesize[0] + (frame.width / 2) * 3;
  return {pixel[2], pixel[1], pixel[0]};
}

// Expects one frame out for each packet in, as raw video gives; a decoder that held the frame back
// would answer EAGAIN, which check throws.
void decode_frame(AVCodecContext* codec, const AVPacket* packet, StreamReport& report) {
  check(avcodec_send_packet(codec, packet), "decode");
  FramePtr frame(av_frame_alloc());
  check(avcodec_receive_frame(codec, frame.get()), "decoded frame");
  report.colours.push_back(centre_colour(*frame));
}

// bits_per_sample comes from the codec id alone, e.g. 16 for pcm_s16le and 0 for codecs without a
// fixed sample size.
StreamReport describe(const AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  StreamReport report;
  report.kind = kind_name(par->codec_type);
  report.codec = avcodec_get_name(par->codec_id);
  report.codec_tag = par->codec_tag;
  report.width = par->width;
  report.height = par->height;
  report.sample_rate = par->sample_rate;
  report.channels = par->ch_layout.nb_channels;
  report.bits_per_sample = av_get_bits_per_sample(par->codec_id);
  return report;
}

// file_position is the packet's byte offset in the file, time_s its presentation time in seconds.
struct PlacedPacket {
  std::int64_t file_position;
  double time_s;
  int stream;
};

// Sorts by byte offset, then takes the largest time gap between neighbours from different streams:
// video at 1.0 s followed in the file by sound at 2.2 s gives 1.2. Neighbours of one stream are
// ignored, and fewer than two packets give 0.
double interleave_skew(std::vector<PlacedPacket> packets) {
  std::sort(packets.begin(), packets.end(),
            [](const PlacedPacket& a, const PlacedPacket& b) { return a.file_position < b.file_position; });
  double skew_s = 0;
  for (std::size_t i = 1; i < packets.size(); ++i)
    if (packets[i].stream != packets[i - 1].stream)
      skew_s = std::max(skew_s, std::abs(packets[i].time_s - packets[i - 1].time_s));
  return skew_s;
}

}  // namespace

// Position 3 gives red 3 × 37 = 111, green 255 − 33 = 222 and blue 15; each modulo keeps its part
// within 0 to 255, and green subtracts after the modulo.
Colour colour_at(std::int64_t position) {
  return {static_cast<int>(position * 37 % 256), static_cast<int>(255 - position * 11 % 256),
          static_cast<int>(position * 5 % 256)};
}

// Counts from 0 to last inclusive: positions_without(5, {1, 4}) is 0, 2, 3, 5. Skipped values out
// of range or listed twice change nothing.
std::vector<std::int64_t> positions_without(std::int64_t last, const std::vector<std::int64_t>& skipped) {
  std::vector<std::int64_t> positions;
  for (std::int64_t p = 0; p <= last; ++p)
    if (std::find(skipped.begin(), skipped.end(), p) == skipped.end()) positions.push_back(p);
  return positions;
}

// Writes rawvideo BGR24 with one key packet per listed position, so positions missing from the
// list become gaps in the timestamps.
void write_sample_video(const std::filesystem::path& path, const std::vector<std::int64_t>& positions, int rate,
                        int width, int height) {
  AVFormatContext* raw = nullptr;
  check(avformat_alloc_output_context2(&raw, nullptr, "avi", path.c_str()), "avi muxer");
  std::unique_ptr<AVFormatContext, OutputDeleter> output(raw);
  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  if (!stream) throw std::runtime_error("new stream");
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
  stream->codecpar->format = AV_PIX_FMT_BGR24;
  stream->codecpar->bits_per_coded_sample = 24;
  stream->codecpar->width = width;
  stream->codecpar->height = height;
  stream->time_base = {1, rate};
  stream->avg_frame_rate = {rate, 1};
  // The file: prefix makes the whole path a file name, so a name such as c:take.avi opens as a
  // file and not as a protocol.
  check(avio_open(&output->pb, ("file:" + path.string()).c_str(), AVIO_FLAG_WRITE), "open output");
  check(avformat_write_header(output.get(), nullptr), "write header");
  // Rows are padded to a multiple of four bytes: width 3 needs 9 bytes and takes 12.
  const int row_bytes = (width * 3 + 3) / 4 * 4;
  for (std::int64_t position : positions) {
    PacketPtr packet(av_packet_alloc());
    check(av_new_packet(packet.get(), row_bytes * height), "packet");
    const Colour colour = colour_at(position);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t* pixel = packet->data + y * row_bytes + x * 3;
        pixel[0] = static_cast<std::uint8_t>(colour.blue);
        pixel[1] = static_cast<std::uint8_t>(colour.green);
        pixel[2] = static_cast<std::uint8_t>(colour.red);
      }
    // avformat_write_header may change the stream's time base, so the position, counted in 1/rate,
    // is rescaled into it.
    packet->pts = packet->dts = av_rescale_q(position, {1, rate}, stream->time_base);
    packet->duration = 1;
    packet->flags |= AV_PKT_FLAG_KEY;
    check(av_interleaved_write_frame(output.get(), packet.get()), "write frame");
  }
  check(av_write_trailer(output.get()), "write trailer");
}

// Sizes follow the shape: 2 channels of 24 bits give a block_align of 6, and 100 frames give 600
// data bytes. The RIFF size 36 + data counts WAVE, the fmt header with its 16-byte body and the
// data header. The samples are a byte pattern, not sound.
void write_wav(const std::filesystem::path& path, const WavShape& shape, std::int64_t frames) {
  std::ofstream out(path, std::ios::binary);
  const std::uint32_t block_align = static_cast<std::uint32_t>(shape.channels * ((shape.bits + 7) / 8));
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(frames * block_align);
  out.write("RIFF", 4);
  put_le(out, 36 + data_bytes, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, static_cast<std::uint32_t>(shape.format_tag), 2);
  put_le(out, static_cast<std::uint32_t>(shape.channels), 2);
  put_le(out, static_cast<std::uint32_t>(shape.sample_rate), 4);
  put_le(out, static_cast<std::uint32_t>(shape.sample_rate) * block_align, 4);
  put_le(out, block_align, 2);
  put_le(out, static_cast<std::uint32_t>(shape.bits), 2);
  out.write("data", 4);
  put_le(out, data_bytes, 4);
  for (std::uint32_t i = 0; i < data_bytes; ++i) put_le(out, i * 97 % 251, 1);
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// 16-bit PCM only, each sample i × 97 modulo 65536 across all channels in turn; 8000 Hz stereo of
// 800 frames gives 3200 data bytes.
void write_sample_wav(const std::filesystem::path& path, int sample_rate, int channels, std::int64_t frames) {
  std::ofstream out(path, std::ios::binary);
  const std::uint32_t block_align = 2 * channels;
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(frames * block_align);
  out.write("RIFF", 4);
  put_le(out, 36 + data_bytes, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, channels, 2);
  put_le(out, sample_rate, 4);
  put_le(out, sample_rate * block_align, 4);
  put_le(out, block_align, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data_bytes, 4);
  for (std::int64_t i = 0; i < frames * channels; ++i) put_le(out, static_cast<std::uint32_t>(i * 97 % 65536), 2);
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes an empty 16-bit stereo file, then patches the RIFF size at offset 4 and the data size at
// 40 and appends samples from offset 44. Frames before tone_start_frame are silent; from there
// both channels carry a sine at half full scale starting at phase zero.
void write_tone_wav(const std::filesystem::path& path, int sample_rate, std::int64_t frames,
                    std::int64_t tone_start_frame, double frequency_hz) {
  write_sample_wav(path, sample_rate, 2, 0);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  const auto data_bytes = static_cast<std::uint32_t>(frames * 4);
  out.seekp(4);
  put_le(out, 36 + data_bytes, 4);
  out.seekp(40);
  put_le(out, data_bytes, 4);
  out.seekp(44);
  for (std::int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i - tone_start_frame) / sample_rate;
    const auto sample =
        i < tone_start_frame ? 0 : static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * frequency_hz * t));
    put_le(out, static_cast<std::uint16_t>(sample), 2);
    put_le(out, static_cast<std::uint16_t>(sample), 2);
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A RIFF AVI with only a main header and an empty movi list, and no stream headers. The header
// list is hdrl, the avih chunk header and its 56 bytes, 68 in all; the RIFF size is 4 + 8 + 68 + 8
// + 4 = 92.
void write_streamless_avi(const std::filesystem::path& path) {
  constexpr std::uint32_t kMainHeaderBytes = 56;
  constexpr std::uint32_t kHeaderListBytes = 4 + 8 + kMainHeaderBytes;
  constexpr std::uint32_t kMoviListBytes = 4;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  put_le(out, 4 + 8 + kHeaderListBytes + 8 + kMoviListBytes, 4);
  out.write("AVI LIST", 8);
  put_le(out, kHeaderListBytes, 4);
  out.write("hdrlavih", 8);
  put_le(out, kMainHeaderBytes, 4);
  // Fourteen four-byte values fill exactly the kMainHeaderBytes of the main header.
  const std::uint32_t main_header[14] = {100000, 0, 0, 0x10, 0, 0, 0, 0, 64, 48, 0, 0, 0, 0};
  for (std::uint32_t value : main_header) put_le(out, value, 4);
  out.write("LIST", 4);
  put_le(out, kMoviListBytes, 4);
  out.write("movi", 4);
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Copies at most `bytes` from the start; gcount makes a shorter source copy whole instead of being
// padded with zeros.
void copy_head(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t bytes) {
  std::ifstream in(from, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(bytes));
  std::ofstream(to, std::ios::binary).write(head.data(), in.gcount());
}

// Reads every packet. end_s per stream is the furthest pts plus duration, so empty packets still
// extend it. Non-empty packets are placed for the skew, and in video streams they also give a
// position (pts in the stream's time base) and a decoded centre colour. Audio streams sum their
// packet bytes. Decoders open for video only; other streams keep a null entry so indices line up.
FileReport inspect_media(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  check(avformat_open_input(&raw, ("file:" + path.string()).c_str(), nullptr, nullptr), "open " + path.string());
  ffmpeg::InputContextPtr input(raw);
  check(avformat_find_stream_info(input.get(), nullptr), "stream info");
  FileReport report{input->iformat->name, {}};
  std::vector<CodecContextPtr> decoders;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    report.streams.push_back(describe(input->streams[i]));
    const bool video = input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    decoders.push_back(video ? open_decoder(input->streams[i]) : nullptr);
  }
  std::vector<PlacedPacket> placed;
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const AVStream* stream = input->streams[packet->stream_index];
    StreamReport& sr = report.streams[packet->stream_index];
    // A negative duration counts as none.
    const std::int64_t end = packet->pts + std::max<std::int64_t>(packet->duration, 0);
    sr.end_s = std::max(sr.end_s, end * av_q2d(stream->time_base));
    if (packet->size > 0)
      placed.push_back({packet->pos, packet->pts * av_q2d(stream->time_base), packet->stream_index});
    if (packet->size > 0 && sr.kind == "video") {
      sr.positions.push_back(packet->pts);
      decode_frame(decoders[packet->stream_index].get(), packet.get(), sr);
    }
    if (sr.kind == "audio") sr.audio_bytes += packet->size;
    av_packet_unref(packet.get());
  }
  report.interleave_skew_s = interleave_skew(std::move(placed));
  return report;
}

namespace {

// An AVI file with one video stream, of the encoder's pictures at `rate`,
// its header written.
std::unique_ptr<AVFormatContext, OutputDeleter> open_video_avi(const std::filesystem::path& path,
                                                               const AVCodecContext& encoder, int rate) {
  AVFormatContext* raw = nullptr;
  check(avformat_alloc_output_context2(&raw, nullptr, "avi", path.c_str()), "avi muxer");
  std::unique_ptr<AVFormatContext, OutputDeleter> output(raw);
  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  if (!stream) throw std::runtime_error("new stream");
  // The stream takes codec, size and pixel format from the encoder, so the encoder must already be
  // opened.
  check(avcodec_parameters_from_context(stream->codecpar, &encoder), "stream parameters");
  stream->time_base = {1, rate};
  stream->avg_frame_rate = {rate, 1};
  check(avio_open(&output->pb, ("file:" + path.string()).c_str(), AVIO_FLAG_WRITE), "open output");
  check(avformat_write_header(output.get(), nullptr), "write header");
  return output;
}

struct OpenedStream {
  ffmpeg::InputContextPtr input;
  int index = -1;
  CodecContextPtr decoder;
};

// Takes FFmpeg's best stream of the type; when there is none the negative index throws through
// check. pkt_timebase lets the decoder give best_effort_timestamp in the stream's time base, which
// callers multiply by that base.
OpenedStream open_first(const std::filesystem::path& path, AVMediaType type) {
  OpenedStream opened;
  AVFormatContext* raw = nullptr;
  check(avformat_open_input(&raw, ("file:" + path.string()).c_str(), nullptr, nullptr), "open " + path.string());
  opened.input.reset(raw);
  check(avformat_find_stream_info(raw, nullptr), "stream info");
  opened.index = av_find_best_stream(raw, type, -1, -1, nullptr, 0);
  check(opened.index, "no such stream in " + path.string());
  const AVStream* stream = raw->streams[opened.index];
  opened.decoder = open_decoder(stream);
  opened.decoder->pkt_timebase = stream->time_base;
  return opened;
}

// Returns sample i of the first channel as 16 bits: planar formats hold that channel alone in
// plane 0, while packed formats interleave it every nb_channels samples. U8 200 gives (200 − 128)
// << 8 = 18432, S32 keeps its top 16 bits, and float 0.5 gives 16383 after scaling and clamping.
// Other formats throw.
std::int16_t left_sample(const AVFrame& frame, int i) {
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format));
  const int step = planar ? 1 : frame.ch_layout.nb_channels;
  const std::uint8_t* data = frame.extended_data[0];
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame.format))) {
    case AV_SAMPLE_FMT_U8:
      return static_cast<std::int16_t>((data[i * step] - 128) << 8);
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const std::int16_t*>(data)[i * step];
    case AV_SAMPLE_FMT_S32:
      return static_cast<std::int16_t>(reinterpret_cast<const std::int32_t*>(data)[i * step] >> 16);
    case AV_SAMPLE_FMT_FLT:
      return static_cast<std::int16_t>(
          std::clamp(reinterpret_cast<const float*>(data)[i * step] * 32767.0f, -32768.0f, 32767.0f));
    default:
      throw std::runtime_error("unexpected sample format");
  }
}

// Sends the packet (null: the end) and hands every frame it gives to `take`.
template <class Take>
void decode_all(AVCodecContext* decoder, const AVPacket* packet, Take&& take) {
  // A null packet drains the decoder, which then answers EOF and ends the loop.
  check(avcodec_send_packet(decoder, packet), "decode");
  FramePtr frame(av_frame_alloc());
  for (;;) {
    const int error = avcodec_receive_frame(decoder, frame.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    check(error, "decoded frame");
    take(*frame);
    // Unref so the same frame can receive the next picture or samples.
    av_frame_unref(frame.get());
  }
}

}  // namespace

// Sends each packet of the chosen audio stream and flushes at the end, so frames the decoder still
// holds come out too. start_s is taken only from the very first frame, and only when that frame
// has a timestamp; left samples are appended in decoding order.
DecodedSound decode_sound(const std::filesystem::path& path) {
  OpenedStream opened = open_first(path, AVMEDIA_TYPE_AUDIO);
  const AVStream* stream = opened.input->streams[opened.index];
  DecodedSound sound;
  sound.codec = avcodec_get_name(stream->codecpar->codec_id);
  sound.sample_rate = opened.decoder->sample_rate;
  sound.channels = opened.decoder->ch_layout.nb_channels;
  bool first = true;
  auto take = [&](const AVFrame& frame) {
    if (first && frame.best_effort_timestamp != AV_NOPTS_VALUE)
      sound.start_s = static_cast<double>(frame.best_effort_timestamp) * av_q2d(stream->time_base);
    first = false;
    for (int i = 0; i < frame.nb_samples; ++i) sound.left.push_back(left_sample(frame, i));
  };
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(opened.input.get(), packet.get()) >= 0) {
    if (packet->stream_index == opened.index) decode_all(opened.decoder.get(), packet.get(), take);
    av_packet_unref(packet.get());
  }
  decode_all(opened.decoder.get(), nullptr, take);
  return sound;
}

// 64-bit FNV-1a over the visible bytes of each row, so linesize padding does not change the hash.
// Planes 1 and 2 use the chroma height, e.g. 24 rows of a 48-row 4:2:0 picture; a fourth plane
// uses the full height.
std::uint64_t picture_hash(const AVFrame& frame) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  for (int plane = 0; plane < 4 && frame.data[plane]; ++plane) {
    const int row_bytes = av_image_get_linesize(format, frame.width, plane);
    const bool chroma = plane == 1 || plane == 2;
    const int rows = chroma ? AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h) : frame.height;
    for (int y = 0; y < rows; ++y) {
      const std::uint8_t* row = frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
      for (int x = 0; x < row_bytes; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
    }
    if (format == AV_PIX_FMT_PAL8) break;  // the palette is not pixels
  }
  return hash;
}

// The middle row of the first plane, which holds luma or packed pixels in
// every format our files decode to, is more light than dark.
bool mostly_light(const AVFrame& frame) {
  // The row's mean must pass 128: for a 64-wide RGB555 row of 128 bytes, the sum must exceed
  // 16384.
  const std::uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(frame.height / 2) * frame.linesize[0];
  const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(frame.format), frame.width, 0);
  std::int64_t sum = 0;
  for (int x = 0; x < bytes; ++x) sum += row[x];
  return sum > 128 * static_cast<std::int64_t>(bytes);
}

// end_s comes from every packet of the stream, using pts, or dts when pts is missing, plus the
// duration. Only non-empty packets are decoded, and a final flush drains the rest. light_s holds
// the times of the mostly light pictures, and pixel_format is that of the last one. start_s is the
// earliest timestamp, or 0 when nothing decoded.
DecodedVideo decode_video(const std::filesystem::path& path) {
  OpenedStream opened = open_first(path, AVMEDIA_TYPE_VIDEO);
  const AVStream* stream = opened.input->streams[opened.index];
  DecodedVideo video;
  video.codec = avcodec_get_name(stream->codecpar->codec_id);
  video.width = stream->codecpar->width;
  video.height = stream->codecpar->height;
  // Lies above any real time, so the first timestamp replaces it.
  double first_s = 1e300;
  auto take = [&](const AVFrame& frame) {
    ++video.frames;
    video.frame_hashes.push_back(picture_hash(frame));
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE && mostly_light(frame))
      video.light_s.push_back(static_cast<double>(frame.best_effort_timestamp) * av_q2d(stream->time_base));
    video.pixel_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE)
      first_s = std::min(first_s, static_cast<double>(frame.best_effort_timestamp) * av_q2d(stream->time_base));
  };
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(opened.input.get(), packet.get()) >= 0) {
    if (packet->stream_index == opened.index) {
      const std::int64_t start = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const std::int64_t end = start + std::max<std::int64_t>(packet->duration, 0);
      video.end_s = std::max(video.end_s, static_cast<double>(end) * av_q2d(stream->time_base));
      if (packet->size > 0) decode_all(opened.decoder.get(), packet.get(), take);
    }
    av_packet_unref(packet.get());
  }
  decode_all(opened.decoder.get(), nullptr, take);
  video.start_s = video.frames > 0 ? first_s : 0;
  return video;
}

// Writes 64×48 RGB555 Microsoft Video 1 where flash f lights slots f and f+1 white and other slots
// stay black. A slot is written only if it is a key slot, the first or the last, or its light
// differs from the slot before; the others are left out as timestamp gaps. With flashes {10},
// key_interval 25 and 50 frames, slots 0, 10, 12, 25 and 49 are written.
void write_flash_video(const std::filesystem::path& path, int rate, std::int64_t frames,
                       const std::vector<std::int64_t>& flashes, int key_interval) {
  constexpr int kWidth = 64, kHeight = 48;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1);
  if (!codec) throw std::runtime_error("no Microsoft Video 1 encoder");
  // The encoder chooses its own key frames; a new one starts with one.
  auto open_encoder = [&] {
    CodecContextPtr made(avcodec_alloc_context3(codec));
    made->width = kWidth;
    made->height = kHeight;
    made->pix_fmt = AV_PIX_FMT_RGB555;
    made->time_base = {1, rate};
    // A minimum key interval this large keeps the encoder from choosing key frames itself; key
    // slots get one from a new encoder instead.
    made->keyint_min = 1'000'000;
    check(avcodec_open2(made.get(), codec, nullptr), "open encoder");
    return made;
  };
  CodecContextPtr encoder = open_encoder();
  const auto output = open_video_avi(path, *encoder, rate);
  const AVStream* stream = output->streams[0];
  auto lit = [&](std::int64_t slot) {
    return std::any_of(flashes.begin(), flashes.end(), [&](std::int64_t f) { return slot == f || slot == f + 1; });
  };
  FramePtr picture(av_frame_alloc());
  picture->format = AV_PIX_FMT_RGB555;
  picture->width = kWidth;
  picture->height = kHeight;
  check(av_frame_get_buffer(picture.get(), 0), "picture");
  PacketPtr packet(av_packet_alloc());
  for (std::int64_t slot = 0; slot < frames; ++slot) {
    const bool key = slot % key_interval == 0;
    // The screen did not change: the slot stays empty, but the last one
    // holds a picture, as a recording's Stop leaves it.
    if (!key && slot > 0 && slot + 1 < frames && lit(slot) == lit(slot - 1)) continue;
    // A freshly opened encoder starts with a key frame, so each key slot after the first reopens
    // it.
    if (key && slot > 0) encoder = open_encoder();
    check(av_frame_make_writable(picture.get()), "writable");
    for (int y = 0; y < kHeight; ++y)
      std::memset(picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0], lit(slot) ? 0xFF : 0,
                  kWidth * 2);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) picture->data[0][y * picture->linesize[0] + 2 * x + 1] &= 0x7F;
    picture->pts = slot;
    picture->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    check(avcodec_send_frame(encoder.get(), picture.get()), "encode");
    // One frame in gives one packet out here; check throws if none is ready.
    check(avcodec_receive_packet(encoder.get(), packet.get()), "encoded");
    // The key flag follows the slot, whatever the encoder marked.
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
    packet->stream_index = 0;
    check(av_write_frame(output.get(), packet.get()), "write frame");
  }
  check(av_write_trailer(output.get()), "write trailer");
}

// An MPEG-4 AVI of identical intra-only frames (gop_size 1, fixed quantiser 2) whose left half is
// dark luma 16 and right half light luma 235, with chroma neutral at 128. Width 65 gives 32 dark
// and 33 light columns.
void write_halves_video(const std::filesystem::path& path, int width, int height, int frames, int rate) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) throw std::runtime_error("no MPEG-4 encoder");
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = {1, rate};
  encoder->gop_size = 1;
  encoder->flags |= AV_CODEC_FLAG_QSCALE;
  encoder->global_quality = FF_QP2LAMBDA * 2;
  check(avcodec_open2(encoder.get(), codec, nullptr), "open encoder");
  const auto output = open_video_avi(path, *encoder, rate);
  const AVStream* stream = output->streams[0];
  FramePtr picture(av_frame_alloc());
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = width;
  picture->height = height;
  check(av_frame_get_buffer(picture.get(), 0), "picture");
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0];
    std::memset(row, 16, static_cast<std::size_t>(width / 2));
    std::memset(row + width / 2, 235, static_cast<std::size_t>(width - width / 2));
  }
  for (int plane = 1; plane < 3; ++plane)
    std::memset(picture->data[plane], 128, static_cast<std::size_t>(picture->linesize[plane]) * ((height + 1) / 2));
  PacketPtr packet(av_packet_alloc());
  // The extra pass sends null to flush, and the inner loop drains every packet the encoder still
  // holds.
  for (int slot = 0; slot <= frames; ++slot) {
    if (slot < frames) picture->pts = slot;
    check(avcodec_send_frame(encoder.get(), slot < frames ? picture.get() : nullptr), "encode");
    while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
      av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
      packet->stream_index = 0;
      check(av_write_frame(output.get(), packet.get()), "write frame");
    }
  }
  check(av_write_trailer(output.get()), "write trailer");
}

// Each beep lasts sample_rate / 20 frames (2205 at 44100 Hz) of a 1000 Hz sine at half scale in
// both channels, cut off at the end of the file. The phase starts at 0.5 rad, so the first beep
// sample is already about 16384 × sin 0.5 ≈ 7855, above the 2000 that beep_onsets_s counts as
// loud.
void write_beep_wav(const std::filesystem::path& path, int sample_rate, double length_s,
                    const std::vector<double>& beeps_s) {
  const auto frames = static_cast<std::int64_t>(std::llround(length_s * sample_rate));
  std::vector<std::int16_t> left(static_cast<std::size_t>(frames), 0);
  const auto beep_frames = static_cast<std::int64_t>(sample_rate / 20);
  for (double beep_s : beeps_s) {
    // Rounded to the nearest frame: 0.5 s at 44100 Hz starts at frame 22050.
    const auto first = static_cast<std::int64_t>(std::llround(beep_s * sample_rate));
    for (std::int64_t i = 0; i < beep_frames && first + i < frames; ++i)
      left[static_cast<std::size_t>(first + i)] =
          static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / sample_rate + 0.5));
  }
  std::ofstream out(path, std::ios::binary);
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(frames * 4);
  out.write("RIFF", 4);
  put_le(out, 36 + data_bytes, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 2, 2);
  put_le(out, static_cast<std::uint32_t>(sample_rate), 4);
  put_le(out, static_cast<std::uint32_t>(sample_rate) * 4, 4);
  put_le(out, 4, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data_bytes, 4);
  for (std::int16_t sample : left) {
    put_le(out, static_cast<std::uint16_t>(sample), 2);
    put_le(out, static_cast<std::uint16_t>(sample), 2);
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A sample is loud when its size reaches 2000. The first loud sample is an onset, and so is each
// loud sample that comes at least sample_rate / 10 samples after the last loud one; onset times
// add the sound's start_s.
std::vector<double> beep_onsets_s(const DecodedSound& sound) {
  std::vector<double> onsets;
  std::size_t last_loud = 0;  // a beep begins after a tenth of a second of silence
  const std::size_t quiet_needed = static_cast<std::size_t>(sound.sample_rate / 10);
  for (std::size_t i = 0; i < sound.left.size(); ++i) {
    if (std::abs(sound.left[i]) < 2000) continue;
    if (onsets.empty() || i - last_loud >= quiet_needed)
      onsets.push_back(sound.start_s + static_cast<double>(i) / sound.sample_rate);
    last_loud = i;
  }
  return onsets;
}

// Keeps the non-empty packets of the chosen video stream with pts (dts when pts is missing), the
// key flag and a copy of the bytes.
std::vector<Packet> video_packets(const std::filesystem::path& path) {
  OpenedStream opened = open_first(path, AVMEDIA_TYPE_VIDEO);
  std::vector<Packet> packets;
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(opened.input.get(), packet.get()) >= 0) {
    if (packet->stream_index == opened.index && packet->size > 0)
      packets.push_back({packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts,
                         (packet->flags & AV_PKT_FLAG_KEY) != 0,
                         {packet->data, packet->data + packet->size}});
    av_packet_unref(packet.get());
  }
  return packets;
}

// Gives the demuxer's name only; no stream info is read.
std::string inspect_format(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  check(avformat_open_input(&raw, ("file:" + path.string()).c_str(), nullptr, nullptr), "open " + path.string());
  ffmpeg::InputContextPtr input(raw);
  return input->iformat->name;
}

// Builds Microsoft Video 1 data of width/4 × height/4 blocks, each two bytes of pixel choice and
// eight 16-bit colours, 18 bytes in all. A non-key frame starts with a two-byte code in place of
// the first block: 64×48 gives 192 blocks, so 3456 bytes when key and 2 + 191 × 18 = 3440
// otherwise. Colours vary with block, colour and seed, kept to 15 bits.
std::vector<std::uint8_t> large_msvideo1_frame(int width, int height, bool key, int seed) {
  const int all_blocks = (width / 4) * (height / 4);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(all_blocks) * 18);
  int blocks = all_blocks;
  if (!key) {
    bytes.insert(bytes.end(), {0x01, 0x84});
    --blocks;
  }
  for (int i = 0; i < blocks; ++i) {
    bytes.insert(bytes.end(), {0x5A, 0x33});  // which pixels take which colour
    for (int colour = 0; colour < 8; ++colour) {
      // The first colour's top bit asks for eight colours.
      const auto value = static_cast<std::uint16_t>((colour == 0 ? 0x8000 : 0) | ((i * 7 + colour + seed) & 0x7FFF));
      bytes.push_back(static_cast<std::uint8_t>(value));
      bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
  }
  return bytes;
}

}  // namespace corvalen::testing
