/*
 * Opens existing AVI and WAV files through libavformat and describes their streams for saving.
 * AviFile::open first reads the file's own first bytes to choose the AVI or WAV demuxer and to
 * note a file cut short, then maps any libav failure onto this layer's results. The open context
 * lives in a shared Source held by the file, by each AviStream taken from it and by each
 * EditableStream copied from those, so it stays open until the last holder goes.
 * wave_header_format reads a WAVE file's header itself, apart from the demuxer.
 */
#include "assembly/avifile/avi_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "assembly/avifile/source.h"

namespace corvalen::avifile {

namespace {

using detail::InputContextPtr;
using detail::Source;
using detail::StreamParams;

// The kinds of file this layer has a handler for.
enum class Handler { kAvi, kWave };

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// What the first bytes of a file say about it.
struct FileKind {
  Handler handler = Handler::kAvi;
  bool ends_early = false;  //< shorter than a RIFF header, or than its RIFF header says
};

std::uint32_t le32(const char* bytes) {
  std::uint32_t value = 0;
  // Little-endian: the byte at index 3 is shifted in first, so the bytes 10 00 00 00 give 16.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A RIFF file names its own type; anything else is known by its extension.
std::optional<Handler> known_handler(std::string_view riff_type, const std::filesystem::path& path) {
  if (riff_type == "AVI ") return Handler::kAvi;
  if (riff_type == "WAVE") return Handler::kWave;
  // A RIFF file of any other type, and any non-RIFF file, is judged by its extension in any case.
  const std::string extension = lower_ascii(path.extension().string());
  if (extension == ".avi") return Handler::kAvi;
  if (extension == ".wav") return Handler::kWave;
  return std::nullopt;
}

Status identify(const std::filesystem::path& path, FileKind& kind) {
  std::error_code ignored;
  // A directory is refused before fopen, with kErrFileOpen.
  if (std::filesystem::is_directory(path, ignored)) return {kErrFileOpen, "is a directory"};
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return {kErrFileOpen, std::strerror(errno)};
  std::array<char, 12> header{};
  const std::size_t got = std::fread(header.data(), 1, header.size(), file.get());
  if (std::ferror(file.get())) return {kErrFileRead, std::strerror(errno)};
  const std::string_view head(header.data(), got);
  const bool riff = got == header.size() && head.starts_with("RIFF");
  // With the error ignored, file_size returns the largest value on failure, so in that case the
  // size never marks the file as cut short.
  const auto size_bytes = std::filesystem::file_size(path, ignored);
  // The RIFF size counts everything after the first 8 bytes. A header giving 1000 on a 500-byte
  // file marks it cut short, since 1008 > 500.
  kind.ends_early = got < header.size() || (riff && 8 + std::uintmax_t{le32(&header[4])} > size_bytes);
  const std::optional<Handler> handler = known_handler(riff ? head.substr(8) : std::string_view{}, path);
  if (!handler) return {kErrClassNotRegistered, "no handler for this kind of file"};
  kind.handler = *handler;
  return {};
}

// A file cut short fails as unreadable rather than as malformed.
Result open_result(int error, bool ends_early) {
  // This is the only case that depends on ends_early; every other code maps on its own, and an
  // unknown one is taken as a bad format.
  if (error == AVERROR_INVALIDDATA && ends_early) return kErrFileRead;
  switch (error) {
    case AVERROR(ENOENT):
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR(EISDIR):
    case AVERROR(ENOTDIR):
      return kErrFileOpen;
    case AVERROR(ENOMEM):
      return kErrMemory;
    case AVERROR(EIO):
    case AVERROR_EOF:
      return kErrFileRead;
    default:
      return kErrBadFormat;
  }
}

}  // namespace

std::optional<SoundFormat> wave_header_format(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  std::array<char, 12> riff{};
  if (!file || std::fread(riff.data(), 1, riff.size(), file.get()) != riff.size()) return std::nullopt;
  if (std::string_view(riff.data(), 4) != "RIFF" || std::string_view(riff.data() + 8, 4) != "WAVE") return std::nullopt;
  std::array<char, 8> chunk{};
  while (std::fread(chunk.data(), 1, chunk.size(), file.get()) == chunk.size()) {
    const std::uint32_t size = le32(&chunk[4]);
    if (std::string_view(chunk.data(), 4) != "fmt ") {
      // Chunks are padded to an even length, so a chunk giving size 7 is skipped as 8 bytes.
      if (std::fseek(file.get(), static_cast<long>(size) + (size & 1), SEEK_CUR) != 0) return std::nullopt;
      continue;
    }
    std::array<char, 40> fmt{};
    // At most 40 bytes are read. A plain PCM chunk needs 16, enough for the tag, channels, rate
    // and bits per sample at offsets 0, 2, 4 and 14.
    const std::size_t got = std::fread(fmt.data(), 1, std::min<std::size_t>(size, fmt.size()), file.get());
    if (got < 16) return std::nullopt;
    auto le16 = [&](std::size_t at) {
      return static_cast<int>(static_cast<unsigned char>(fmt[at]) | static_cast<unsigned char>(fmt[at + 1]) << 8);
    };
    constexpr int kPcm = 1, kExtensible = 0xFFFE;
    const int tag = le16(0);
    // An extensible header names its true format first in its sub-format.
    const bool pcm = tag == kPcm || (tag == kExtensible && got >= 26 && le16(24) == kPcm);
    // The first fmt chunk ends the search; a file without one returns nothing once the reads run
    // out.
    return SoundFormat{pcm, le16(2), le16(14), static_cast<int>(le32(&fmt[4]))};
  }
  return std::nullopt;
}

namespace {
constexpr int kWaveProbePackets = 32;
}  // namespace

Status AviFile::open(const std::filesystem::path& path, std::optional<AviFile>& file) {
  file.reset();
  FileKind kind;
  if (Status status = identify(path, kind); !status.ok()) return status;
  const AVInputFormat* format = av_find_input_format(kind.handler == Handler::kAvi ? "avi" : "wav");
  if (!format) return {kErrClassNotRegistered, "libavformat lacks the demuxer"};
  // The "file:" prefix keeps a colon in the name from choosing another protocol.
  const std::string url = "file:" + path.string();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return {kErrMemory, "out of memory"};
  // The WAV demuxer looks for other sound inside 16-bit PCM in its first 32
  // packets, but a seek (a save of a part) starts the look again with
  // libavformat's limit of 2500, which holds back and probes megabytes of
  // sound: the demuxer's own limit is kept instead.
  if (kind.handler != Handler::kAvi) raw->max_probe_packets = kWaveProbePackets;
  if (int error = avformat_open_input(&raw, url.c_str(), format, nullptr); error < 0)
    return detail::av_status(error, open_result(error, kind.ends_early));
  file.emplace(AviFile(std::make_shared<Source>(InputContextPtr(raw))));
  return {};
}

int AviFile::stream_count() const {
  // nb_streams is unsigned; it is given as an int for the index check in AviStream::get.
  return static_cast<int>(source_->context()->nb_streams);
}

Status AviStream::get(const AviFile& file, int index, std::optional<AviStream>& stream) {
  stream.reset();
  // A negative or too large index gives kErrNoData and leaves stream empty.
  if (index < 0 || index >= file.stream_count()) return {kErrNoData, "no stream at that index"};
  stream.emplace(AviStream(file.source_, index));
  return {};
}

EditableStream::EditableStream(std::shared_ptr<Source> source, int index, std::unique_ptr<StreamParams> params)
    : source_(std::move(source)), index_(index), params_(std::move(params)) {}
// Defaulted here, where StreamParams is complete, because the unique_ptr that holds it needs the
// complete type to destroy it.
EditableStream::EditableStream(EditableStream&&) noexcept = default;
EditableStream& EditableStream::operator=(EditableStream&&) noexcept = default;
EditableStream::~EditableStream() = default;

Status EditableStream::create(const AviStream& stream, std::optional<EditableStream>& editable) {
  editable.reset();
  const AVStream* origin = stream.source_->context()->streams[stream.index_];
  auto params = std::make_unique<StreamParams>();
  params->codec.reset(avcodec_parameters_alloc());
  if (!params->codec) return {kErrMemory, "out of memory"};
  if (int error = avcodec_parameters_copy(params->codec.get(), origin->codecpar); error < 0)
    return detail::av_status(error, kErrMemory);
  params->time_base = origin->time_base;
  params->frame_rate = origin->avg_frame_rate;
  const AVFormatContext* context = stream.source_->context();
  // The stream's own duration comes first, in its time base: 900 ticks at 1/30 give 30 s.
  // Otherwise the container's duration is used, in AV_TIME_BASE units, so 5000000 gives 5 s. With
  // neither, duration_s is left as it was made.
  if (origin->duration != AV_NOPTS_VALUE && origin->duration > 0) {
    params->duration_s = static_cast<double>(origin->duration) * av_q2d(origin->time_base);
  } else if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
    params->duration_s = static_cast<double>(context->duration) / AV_TIME_BASE;
  }
  editable.emplace(EditableStream(stream.source_, stream.index_, std::move(params)));
  return {};
}

MediaKind EditableStream::kind() const {
  switch (params_->codec->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return MediaKind::kVideo;
    case AVMEDIA_TYPE_AUDIO:
      return MediaKind::kAudio;
    default:
      return MediaKind::kOther;
  }
}

SoundFormat EditableStream::sound_format() const {
  const AVCodecParameters& codec = *params_->codec;
  SoundFormat format;
  switch (codec.codec_id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
      // Only unsigned 8-bit and little-endian signed 16, 24 and 32-bit codecs count; float or
      // big-endian PCM does not.
      format.integer_pcm = true;
      break;
    default:
      break;
  }
  format.channels = codec.ch_layout.nb_channels;
  // This is the coded sample size, the value that check_sound compares with 8 or 16.
  format.bits_per_sample = codec.bits_per_coded_sample;
  format.sample_rate = codec.sample_rate;
  return format;
}

std::string EditableStream::codec_name() const {
  return avcodec_get_name(params_->codec->codec_id);
}

}  // namespace corvalen::avifile
