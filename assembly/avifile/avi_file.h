#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "assembly/avifile/avi_result.h"

namespace corvalen::avifile {

namespace detail {
class Source;
struct StreamParams;
}  // namespace detail

enum class MediaKind { kVideo, kAudio, kOther };

// What a sound stream's header says about its samples.
struct SoundFormat {
  bool integer_pcm = false;  //< uncompressed integer samples
  int channels = 0;
  int bits_per_sample = 0;
  int sample_rate = 0;
};

// The format that a RIFF WAVE file's header gives, read as it stands (the
// demuxer refuses some values before anyone could say which); nothing when
// the file is no WAVE file or has no format chunk.
std::optional<SoundFormat> wave_header_format(const std::filesystem::path& path);

// The kinds of file a save can write.
enum class Container {
  kAvi,
  kMp4,
  kMatroska,
  kGif,   //< the picture alone, at GifOptions' rate and size
  kWebM,  //< VP9 and Opus, for browsers
};

// How a GIF animation samples the recording: the frames per second it keeps
// and the widest it may be (a wider recording is scaled down, keeping its
// shape).
struct GifOptions {
  int fps = 15;
  int max_width = 1280;
};

// The part of a recording that a save keeps, in play time from its start:
// `in_us` is the first instant kept and `out_us` the first one left out.
struct Span {
  std::int64_t in_us = 0;
  std::int64_t out_us = 0;
};

// How a save reports how far it got, and learns that it should stop. Both
// are called on the saving thread.
struct SaveProgress {
  std::function<void(int percent)> report;  //< 0 to 100, each value once, rising
  std::function<bool()> cancelled;          //< true stops the save with kErrUserAbort
};

// An existing AVI or WAV file opened for reading. Releasing it (destroying
// it) does not end the streams taken from it.
class AviFile {
public:
  // Picks the handler from the file's RIFF type, else from its extension.
  static Status open(const std::filesystem::path& path, std::optional<AviFile>& file);

  int stream_count() const;

private:
  friend class AviStream;
  explicit AviFile(std::shared_ptr<detail::Source> source) : source_(std::move(source)) {}
  std::shared_ptr<detail::Source> source_;
};

// One stream of an open file.
class AviStream {
public:
  // kErrNoData when the file has no stream at that index.
  static Status get(const AviFile& file, int index, std::optional<AviStream>& stream);

private:
  friend class EditableStream;
  AviStream(std::shared_ptr<detail::Source> source, int index) : source_(std::move(source)), index_(index) {}
  std::shared_ptr<detail::Source> source_;
  int index_ = 0;
};

// A copy of a stream's format that re-reads its packets from the source when
// saved. It keeps the source open, so it outlives the file and the stream it
// was made from.
class EditableStream {
public:
  static Status create(const AviStream& stream, std::optional<EditableStream>& editable);

  EditableStream(EditableStream&&) noexcept;
  EditableStream& operator=(EditableStream&&) noexcept;
  ~EditableStream();

  MediaKind kind() const;
  // Meaningful for a sound stream.
  SoundFormat sound_format() const;
  // The codec's short name in libavcodec, such as "h264" or "msvideo1".
  std::string codec_name() const;

private:
  friend Status save_file(const std::filesystem::path& path, std::span<const EditableStream* const> streams,
                          Container container, const SaveProgress& progress, const GifOptions& gif,
                          const std::optional<Span>& span);
  friend Status estimate_gif_size(std::span<const EditableStream* const> streams, const GifOptions& gif,
                                  double sample_s, std::uint64_t& size_bytes);
  EditableStream(std::shared_ptr<detail::Source> source, int index, std::unique_ptr<detail::StreamParams> params);

  std::shared_ptr<detail::Source> source_;
  int index_ = 0;
  std::unique_ptr<detail::StreamParams> params_;
};

// Writes a new file holding the streams in the given order, interleaved by
// time. An AVI file gets each stream in the format it already has. MP4 and
// Matroska files get video that they can hold as it is, else H.264, and
// sound as AAC (MP4) or FLAC (Matroska). A WebM file gets VP9 and Opus; a
// GIF file the first video stream alone, as `gif` asks. The file is written under a hidden
// name beside `path` (".<name>.part") and renamed to `path` only once it is
// whole, so a save that fails, is cancelled or is killed leaves nothing
// under the name and never harms a file already there. With a span, only
// that part is written, every stream cut at the same instants: the span's
// ends move to the nearest frame, and the sound is cut there to the sample.
Status save_file(const std::filesystem::path& path, std::span<const EditableStream* const> streams,
                 Container container = Container::kAvi, const SaveProgress& progress = {}, const GifOptions& gif = {},
                 const std::optional<Span>& span = std::nullopt);

// About how many bytes the GIF of the streams would take: the first
// `sample_s` seconds are made into a GIF in memory and their size scaled to
// the whole length, so that it takes a moment whatever the length.
Status estimate_gif_size(std::span<const EditableStream* const> streams, const GifOptions& gif, double sample_s,
                         std::uint64_t& size_bytes);

// The hidden name that save_file writes `path` under until it is whole.
std::filesystem::path partial_path(const std::filesystem::path& path);

}  // namespace corvalen::avifile
