/*
 * Inspects and repairs AVI and WAV files left behind by a writer that stopped early. For an AVI
 * file, read_layout walks the top-level RIFF chunks for the stream headers, then scan_movie walks
 * the movie data chunk by chunk, resynchronising past damage and gathering the file's own
 * key-frame marks from idx1 and OpenDML indexes. inspect_avi only describes that Layout.
 * repair_avi writes every chunk found, in order, through libavformat's AVI muxer into a hidden
 * sibling file, and renames it over the original only when the whole copy succeeded. repair_wav
 * instead fixes the WAV in place, trimming it to whole sample frames and rewriting its size
 * fields.
 */
#include "assembly/avifile/repair.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "assembly/avifile/key_frames.h"
#include "platform/ffmpeg/ffmpeg_error.h"
#include "platform/ffmpeg/ffmpeg_owners.h"
#include "platform/ffmpeg/output_file.h"

namespace corvalen::avifile {

namespace {

constexpr std::uint32_t kKeyFrame = 0x10;  // AVIIF_KEYFRAME
// The largest value a 32-bit RIFF size field can hold; it caps a repaired WAV's data.
constexpr std::uint64_t kRiffLimit = 0xFFFFFFFFu;
// Returned as the problem text when the user cancels; repair_avi compares against it so a cancel
// is not reported as a write failure.
constexpr const char* kCancelled = "the repair was cancelled";

// An 8-byte RIFF chunk header: a four-character id and a little-endian size that counts only the
// payload, not the header or the pad byte.
struct Chunk {
  std::array<char, 4> id{};
  std::uint32_t size = 0;
  std::uint64_t offset = 0;  // of the chunk's id
  std::string_view name() const { return {id.data(), id.size()}; }
};

std::uint32_t le32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

void put_le32(unsigned char* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// An open file read and written by offset.
class File {
public:
  // O_NOFOLLOW makes a symbolic link at `path` fail to open, and anything but a regular file is
  // closed with errno set to EINVAL, so callers can report errno through system_reason(). size_ is
  // taken once here; later writes or truncation do not update it.
  File(const std::filesystem::path& path, bool writable) {
    fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
    if (fd_ >= 0 && !S_ISREG(info.st_mode)) {
      ::close(std::exchange(fd_, -1));
      errno = EINVAL;
    }
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  // Fails rather than reading short: the range must lie within the size seen at open, and pread
  // must return every byte.
  bool read(std::uint64_t offset, void* into, std::size_t bytes) const {
    return offset + bytes <= size_ &&
           ::pread(fd_, into, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
  }
  // Returns nothing when fewer than 8 bytes are left at `offset`.
  std::optional<Chunk> chunk_at(std::uint64_t offset) const {
    unsigned char header[8];
    if (!read(offset, header, sizeof header)) return std::nullopt;
    Chunk chunk;
    std::memcpy(chunk.id.data(), header, 4);
    chunk.size = le32(header + 4);
    chunk.offset = offset;
    return chunk;
  }
  std::optional<std::uint32_t> u32_at(std::uint64_t offset) const {
    unsigned char bytes[4];
    if (!read(offset, bytes, 4)) return std::nullopt;
    return le32(bytes);
  }
  bool write(std::uint64_t offset, const void* from, std::size_t bytes) {
    return ::pwrite(fd_, from, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
  }
  bool put_u32(std::uint64_t offset, std::uint32_t value) {
    unsigned char bytes[4];
    put_le32(bytes, value);
    return write(offset, bytes, 4);
  }
  bool truncate(std::uint64_t bytes) { return ::ftruncate(fd_, static_cast<off_t>(bytes)) == 0; }
  bool sync() { return ::fsync(fd_) == 0; }

private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Only the reason is set.
RepairResult refused(std::string reason) {
  RepairResult result;
  result.reason = std::move(reason);
  return result;
}

// errno is read at the call, so this must come straight after the failing system call.
std::string system_reason() {
  return std::strerror(errno);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A data chunk of stream nn: "nndc", "nndb", "nnwb", ...
std::optional<int> data_stream(const Chunk& chunk) {
  // Only the first three characters are checked: two decimal digits, then 'd' or 'w'. So "01wb" is
  // stream 1 and "12dc" is stream 12.
  const auto& id = chunk.id;
  if (!is_digit(id[0]) || !is_digit(id[1])) return std::nullopt;
  if (id[2] != 'd' && id[2] != 'w') return std::nullopt;
  return (id[0] - '0') * 10 + (id[1] - '0');
}

// Letters, digits and spaces only; this tells a real chunk header from random bytes in damaged
// data.
bool plausible_id(const Chunk& chunk) {
  for (char c : chunk.id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ';
    if (!ok) return false;
  }
  return true;
}

// RIFF chunks are padded to an even length, so 7 bytes take 8.
std::uint64_t padded(std::uint64_t bytes) {
  return bytes + (bytes & 1);
}

struct StreamInfo {
  bool video = false;
  std::uint32_t scale = 1, rate = 0;
  std::int64_t chunks = 0;  //< slots: the chunks read, and one for each damaged chunk of the stream
};

struct DataChunk {
  std::uint64_t offset = 0;  // of its id
  std::uint32_t size = 0;
  int stream = 0;
  std::int64_t slot = 0;  // its place in its stream
};

// What a scan of the file found.
struct Layout {
  std::vector<StreamInfo> streams;
  std::uint64_t first_movie = 0;  // of the first "movi" type, the base of "idx1"
  std::vector<DataChunk> chunks;
  std::unordered_map<std::uint64_t, bool> indexed_keys;  // chunk offset: key frame, from the file's own indexes
  // Payload bytes of the data chunks found.
  std::uint64_t data_bytes = 0;
  // Bytes skipped as damaged or cut off.
  std::uint64_t lost_bytes = 0;
  // Number of damaged places stepped over.
  int damaged = 0;
  // RIFF parts, counting the first; each RIFF met inside the movie data adds one.
  int parts = 1;
};

// Walks the strl list's sub-chunks up to the list's stated end or the file's end, whichever comes
// first. Only strh is read: its first four payload bytes give the stream type, and dwScale and
// dwRate at payload offsets 20 and 24 give the rate. Each strl adds exactly one stream, in order,
// so the numbers in data chunk ids index layout.streams.
std::optional<std::string> read_stream_list(const File& file, const Chunk& list, Layout& layout) {
  StreamInfo stream;
  bool has_header = false;
  const std::uint64_t end = std::min<std::uint64_t>(list.offset + 8 + list.size, file.size());
  // Starts past the 12 bytes of the LIST header and its type.
  for (std::uint64_t at = list.offset + 12; at + 8 <= end;) {
    const auto chunk = file.chunk_at(at);
    if (!chunk) break;
    if (chunk->name() == "strh" && chunk->size >= 36) {
      char type[4];
      if (!file.read(at + 8, type, 4)) return "its stream header cannot be read";
      stream.video = std::string_view(type, 4) == "vids";
      stream.scale = file.u32_at(at + 8 + 20).value_or(1);
      stream.rate = file.u32_at(at + 8 + 24).value_or(0);
      has_header = true;
    }
    at += 8 + padded(chunk->size);
  }
  if (!has_header) return "a stream has no header";
  layout.streams.push_back(stream);
  return std::nullopt;
}

// Needs an avih of at least 20 bytes and at least one strl; other chunks in hdrl are stepped over.
std::optional<std::string> read_header_list(const File& file, const Chunk& hdrl, Layout& layout) {
  bool main_header = false;
  const std::uint64_t end = std::min<std::uint64_t>(hdrl.offset + 8 + hdrl.size, file.size());
  for (std::uint64_t at = hdrl.offset + 12; at + 8 <= end;) {
    const auto chunk = file.chunk_at(at);
    if (!chunk) break;
    if (chunk->name() == "avih" && chunk->size >= 20) {
      main_header = true;
    } else if (chunk->name() == "LIST") {
      char type[4];
      if (file.read(at + 8, type, 4) && std::string_view(type, 4) == "strl") {
        // A problem in any stream list stops the whole read.
        if (auto problem = read_stream_list(file, *chunk, layout)) return problem;
      }
    }
    at += 8 + padded(chunk->size);
  }
  if (!main_header) return "it has no main header";
  if (layout.streams.empty()) return "it has no streams";
  return std::nullopt;
}

bool is_data_of(const Chunk& chunk, const Layout& layout) {
  const auto stream = data_stream(chunk);
  // A stream number beyond the header's streams is not taken as data.
  return stream && static_cast<std::size_t>(*stream) < layout.streams.size();
}

// Whether a chunk could start at `at`: a data chunk of a known stream that
// ends within the file where another chunk or the file's end follows, or
// the start of a further RIFF part or data list.
bool chunk_starts_at(const File& file, std::uint64_t at, const Layout& layout) {
  const auto chunk = file.chunk_at(at);
  if (!chunk || !plausible_id(*chunk)) return false;
  char type[4];
  if (chunk->name() == "RIFF" || chunk->name() == "LIST") {
    // A part or list header counts only with the AVIX or movi type.
    return file.read(at + 8, type, 4) && (std::string_view(type, 4) == "AVIX" || std::string_view(type, 4) == "movi");
  }
  // A data chunk must fit in the file and be followed either by another plausible header or by
  // fewer than 8 bytes of file. This two-header test keeps random bytes that look like an id from
  // being taken as a chunk.
  if (!is_data_of(*chunk, layout) || at + 8 + chunk->size > file.size()) return false;
  const std::uint64_t next = at + 8 + padded(chunk->size);
  if (next + 8 > file.size()) return true;
  const auto following = file.chunk_at(next);
  return following && plausible_id(*following);
}

// The next place after a damaged chunk where the data goes on, searched
// within a window that a few of the largest frames fill. Chunks start at
// even offsets.
std::optional<std::uint64_t> resynchronise(const File& file, std::uint64_t damaged, const Layout& layout) {
  // 128 MiB are searched in 1 MiB blocks; the 8 extra bytes per block let a candidate near a
  // block's end be tested as a whole header.
  constexpr std::uint64_t kWindow = 128ull << 20;
  constexpr std::size_t kBlock = 1 << 20;
  std::vector<unsigned char> block(kBlock + 8);
  const std::uint64_t last = std::min(file.size(), damaged + kWindow);
  // Starts two bytes past the damaged chunk, which keeps the even alignment when that chunk's
  // offset is even.
  for (std::uint64_t from = damaged + 2; from + 8 <= last; from += kBlock) {
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock + 8, file.size() - from));
    if (!file.read(from, block.data(), bytes)) return std::nullopt;
    // Only even offsets inside the block proper are tried; the overlap bytes come up again as the
    // start of the next block.
    for (std::size_t i = 0; i + 8 <= bytes && i < kBlock; i += 2) {
      const unsigned char* id = block.data() + i;
      // A cheap test on the bytes in memory filters candidates before chunk_starts_at reads
      // headers from the file.
      const bool data_like =
          is_digit(static_cast<char>(id[0])) && is_digit(static_cast<char>(id[1])) && (id[2] == 'd' || id[2] == 'w');
      const bool part_like = std::memcmp(id, "RIFF", 4) == 0 || std::memcmp(id, "LIST", 4) == 0;
      if ((data_like || part_like) && chunk_starts_at(file, from + i, layout)) return from + i;
    }
  }
  return std::nullopt;
}

// Each 16-byte idx1 entry holds flags at +4 and an offset at +8 from first_movie, and is keyed by
// its chunk's file offset. A trailing partial entry is dropped, nothing is read if no movi list
// was seen, and a later entry for the same offset overwrites an earlier one.
void read_old_index(const File& file, const Chunk& idx1, Layout& layout) {
  std::vector<unsigned char> bytes(std::size_t{idx1.size} / 16 * 16);
  if (layout.first_movie == 0 || !file.read(idx1.offset + 8, bytes.data(), bytes.size())) return;
  for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    const std::uint64_t offset = layout.first_movie + le32(&bytes[at + 8]);
    layout.indexed_keys[offset] = (le32(&bytes[at + 4]) & kKeyFrame) != 0;
  }
}

// An OpenDML standard index ("ix00"): where each chunk's data lies, with the
// top bit of its size set for frames that are not key frames.
void read_standard_index(const File& file, const Chunk& index, Layout& layout) {
  // The 24-byte header gives the entry count at +4 and a 64-bit base offset at +12; each 8-byte
  // entry holds an offset from the base and a size word.
  unsigned char head[24];
  if (index.size < sizeof head || !file.read(index.offset + 8, head, sizeof head)) return;
  if (head[0] != 2 || head[3] != 1) return;  // two longs per entry, an index of chunks
  const std::uint64_t base = le32(head + 12) | std::uint64_t{le32(head + 16)} << 32;
  // The entry count is capped by what the chunk's size can hold.
  const std::uint64_t entries = std::min<std::uint64_t>(le32(head + 4), (index.size - sizeof head) / 8);
  std::vector<unsigned char> bytes(entries * 8);
  if (!file.read(index.offset + 8 + sizeof head, bytes.data(), bytes.size())) return;
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    const std::uint64_t data = base + le32(&bytes[at]);
    // Entries point at the chunk's data, so 8 is taken off to key by the header's offset, as
    // DataChunk.offset does; entries below 8 are skipped.
    if (data >= 8) layout.indexed_keys[data - 8] = (le32(&bytes[at + 4]) & 0x80000000u) == 0;
  }
}

// The slot is the stream's count before the increment, so slots already taken by damaged chunks in
// scan_movie leave gaps.
void add_data_chunk(const Chunk& chunk, Layout& layout) {
  const int stream = *data_stream(chunk);
  StreamInfo& info = layout.streams[static_cast<std::size_t>(stream)];
  layout.chunks.push_back({chunk.offset, chunk.size, stream, info.chunks++});
  layout.data_bytes += chunk.size;
}

// Walks the data of every RIFF part chunk by chunk. The sizes of the parts
// and lists are not trusted (a killed writer leaves them unset), so lists
// are walked into; a chunk that is cut off or damaged is stepped over to
// the next place where the data goes on, and counted as lost.
void scan_movie(const File& file, std::uint64_t first, Layout& layout) {
  std::uint64_t at = first;
  while (at + 8 <= file.size()) {
    const auto chunk = file.chunk_at(at);
    char type[4] = {};
    const bool list = chunk && (chunk->name() == "RIFF" || chunk->name() == "LIST") && file.read(at + 8, type, 4);
    // AVIX parts and movi and rec lists are entered rather than skipped: only their 12-byte header
    // is stepped over, so their contents are walked as chunks.
    if (list && (std::string_view(type, 4) == "AVIX" || std::string_view(type, 4) == "movi" ||
                 std::string_view(type, 4) == "rec ")) {
      if (chunk->name() == "RIFF") ++layout.parts;
      at += 12;
      continue;
    }
    // A header that is implausible, a list of any other type, or a chunk that runs past the file's
    // end is treated as damage.
    const bool whole = chunk && plausible_id(*chunk) && !list && at + 8 + chunk->size <= file.size();
    if (!whole) {
      const auto next = resynchronise(file, at, layout);
      if (!next) {
        layout.lost_bytes += file.size() - at;  // the end that a kill cut off, or what follows it
        break;
      }
      // When the damaged header still names a known stream, that stream gets an empty slot, so its
      // later chunks keep their times.
      if (chunk && is_data_of(*chunk, layout)) ++layout.streams[static_cast<std::size_t>(*data_stream(*chunk))].chunks;
      layout.lost_bytes += *next - at;
      ++layout.damaged;
      at = *next;
      continue;
    }
    if (is_data_of(*chunk, layout)) {
      add_data_chunk(*chunk, layout);
    } else if (chunk->name() == "idx1") {
      read_old_index(file, *chunk, layout);
    } else if (chunk->id[0] == 'i' && chunk->id[1] == 'x') {
      read_standard_index(file, *chunk, layout);
    }
    at += 8 + padded(chunk->size);
  }
}

// Walks the top-level chunks after the "RIFF", size and "AVI " header until the first movi list,
// which hdrl must come before. It returns a reason on failure, or nothing once the movie data has
// been scanned.
std::optional<std::string> read_layout(const File& file, Layout& layout) {
  char riff[12];
  if (!file.read(0, riff, sizeof riff) || std::string_view(riff, 4) != "RIFF" ||
      std::string_view(riff + 8, 4) != "AVI ") {
    return "it is no AVI file";
  }
  for (std::uint64_t at = 12; at + 12 <= file.size();) {
    const auto chunk = file.chunk_at(at);
    if (!chunk) break;
    char type[4] = {};
    const bool list = chunk->name() == "LIST" && file.read(at + 8, type, 4);
    if (list && std::string_view(type, 4) == "hdrl") {
      if (auto problem = read_header_list(file, *chunk, layout)) return problem;
    } else if (list && std::string_view(type, 4) == "movi") {
      if (layout.streams.empty()) return "its data comes before its header";
      // first_movie is the offset of the movi type, 8 bytes past the LIST id.
      layout.first_movie = at + 8;
      scan_movie(file, at + 12, layout);
      return std::nullopt;
    }
    // An implausible top-level header ends the walk, and the file is then reported as holding no
    // data.
    if (!plausible_id(*chunk)) break;
    at += 8 + padded(chunk->size);
  }
  return "it holds no recorded data";
}

// Frames and duration come from the first video stream only, and damaged slots count as frames.
// The duration is slots * scale * 1000 / rate, so 250 slots at scale 1 and rate 25 give 10000 ms.
RepairResult describe(const Layout& layout) {
  RepairResult result;
  result.ok = true;
  result.kept_bytes = layout.data_bytes;
  result.lost_bytes = layout.lost_bytes;
  result.damaged_chunks = layout.damaged;
  result.parts = layout.parts;
  for (const StreamInfo& stream : layout.streams) {
    if (!stream.video) continue;
    result.frames = stream.chunks;
    if (stream.rate > 0) {
      result.duration_ms = static_cast<std::uint64_t>(stream.chunks) * stream.scale * 1000 / stream.rate;
    }
    break;
  }
  return result;
}

// Keeps the input's tag when the AVI muxer knows it for this codec.
void choose_codec_tag(const AVOutputFormat* format, AVCodecParameters* codec) {
  unsigned int known_tag = 0;
  // When the input's tag maps to another codec in the muxer's table, or to none, and the muxer has
  // its own tag for the codec, the tag is cleared so the muxer picks it; otherwise the input's tag
  // is kept.
  const bool tag_fits = av_codec_get_id(format->codec_tag, codec->codec_tag) == codec->codec_id;
  if (!tag_fits && av_codec_get_tag2(format->codec_tag, codec->codec_id, &known_tag)) codec->codec_tag = 0;
}

// Opens the damaged file with libavformat only to copy each stream's codec parameters, time base
// and average frame rate. The stream count must match the scan so that stream numbers line up, and
// the "file:" prefix makes libavformat use its file protocol for any path.
std::optional<std::string> add_streams(const std::filesystem::path& path, const Layout& layout,
                                       AVFormatContext* output) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, ("file:" + path.string()).c_str(), nullptr, nullptr) < 0) {
    return "its header cannot be read";
  }
  const ffmpeg::InputContextPtr input(opened);
  if (input->nb_streams != layout.streams.size()) return "its header cannot be read";
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) < 0) return "out of memory";
    choose_codec_tag(output->oformat, stream->codecpar);
    stream->time_base = input->streams[i]->time_base;
    stream->avg_frame_rate = input->streams[i]->avg_frame_rate;
  }
  return std::nullopt;
}

std::optional<std::string> write_packet(ffmpeg::OutputFile& output, AVPacket* packet) {
  if (const int result = av_write_frame(output.context(), packet); result < 0) {
    // When the output reports a full disk, the ENOSPC text is given instead of libavformat's
    // error.
    return output.disk_filled() ? std::string(std::strerror(ENOSPC)) : ffmpeg::error_text(result);
  }
  return std::nullopt;
}

// A zero-size packet at the slot's time holds the slot's place.
std::optional<std::string> write_empty(ffmpeg::OutputFile& output, int stream, std::int64_t slot,
                                       AVRational time_base) {
  const ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return "out of memory";
  packet->stream_index = stream;
  // The slot is used as a tick count in the stream's time base saved before the header was
  // written, then rescaled to the muxer's current one.
  packet->pts = packet->dts = av_rescale_q(slot, time_base, output.context()->streams[stream]->time_base);
  return write_packet(output, packet.get());
}

// Every chunk read goes, in its order and at its place in its stream, into
// a new file through the AVI muxer, which writes the indexes and the
// further RIFF parts that players need; key frames as the file's own indexes
// marked them, else as the codec's data shows them.
std::optional<std::string> write_copy(const File& file, const std::filesystem::path& path, const Layout& layout,
                                      const std::filesystem::path& copy, const SaveProgress& progress,
                                      std::int64_t& key_frames) {
  std::error_code error;
  const auto output = ffmpeg::OutputFile::create(copy, "avi", error);
  if (!output) return error.message();
  AVFormatContext* context = output->context();
  if (auto problem = add_streams(path, layout, context)) return problem;
  std::vector<AVRational> time_bases;
  // The time bases are saved before write_header, which may change the streams' time bases; slots
  // are ticks of the saved ones.
  for (unsigned i = 0; i < context->nb_streams; ++i) time_bases.push_back(context->streams[i]->time_base);
  if ((error = output->write_header())) return error.message();
  std::vector<std::unique_ptr<detail::KeyFrameFinder>> finders;
  // One finder per stream, each fed only that stream's chunks and in file order, as is_key
  // requires.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    finders.push_back(std::make_unique<detail::KeyFrameFinder>(*context->streams[i]->codecpar));
  }
  const ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return "out of memory";
  std::vector<std::int64_t> next_slot(context->nb_streams, 0);
  std::uint64_t copied_bytes = 0;
  int reported = 0;
  for (const DataChunk& chunk : layout.chunks) {
    if (progress.cancelled && progress.cancelled()) return kCancelled;
    copied_bytes += chunk.size;
    // Progress is measured in payload bytes; an empty data set reports 100.
    const int percent = layout.data_bytes > 0 ? static_cast<int>(copied_bytes * 100 / layout.data_bytes) : 100;
    if (progress.report && percent > reported) progress.report(reported = percent);
    const auto index = static_cast<std::size_t>(chunk.stream);
    // A damaged chunk keeps its place as an empty one, so that what
    // follows plays at its time.
    for (; next_slot[index] < chunk.slot; ++next_slot[index]) {
      // Each missing slot becomes an empty packet before the chunk that follows it.
      if (auto problem = write_empty(*output, chunk.stream, next_slot[index], time_bases[index])) return problem;
    }
    ++next_slot[index];
    if (av_new_packet(packet.get(), static_cast<int>(chunk.size)) < 0) return "out of memory";
    if (!file.read(chunk.offset + 8, packet->data, chunk.size)) return system_reason();
    const auto indexed = layout.indexed_keys.find(chunk.offset);
    // Empty chunks are never key frames. A mark from the file's own index wins, and such a chunk
    // is then not shown to the finder.
    const bool key =
        chunk.size > 0 &&
        (indexed != layout.indexed_keys.end() ? indexed->second : finders[index]->is_key({packet->data, chunk.size}));
    // Only key frames of video streams are counted.
    key_frames += key && layout.streams[index].video ? 1 : 0;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    packet->stream_index = chunk.stream;
    // pts and dts both equal the slot, so the frames keep their file order.
    packet->pts = packet->dts = av_rescale_q(chunk.slot, time_bases[index], context->streams[index]->time_base);
    packet->duration = 0;
    if (auto problem = write_packet(*output, packet.get())) return problem;
    // The packet is reused for the next chunk.
    av_packet_unref(packet.get());
  }
  if ((error = output->finish())) return error.message();
  return std::nullopt;
}

// Deletes the hidden ".<name>.reserve" sibling and ignores any error, including the file being
// absent.
void remove_reserve(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path.parent_path() / ("." + path.filename().string() + ".reserve"), ignored);
}

}  // namespace

RepairResult inspect_avi(const std::filesystem::path& path) {
  const File file(path, false);
  if (!file.is_open()) return refused(system_reason());
  Layout layout;
  if (auto problem = read_layout(file, layout)) return refused(*problem);
  return describe(layout);
}

RepairResult repair_avi(const std::filesystem::path& path, const SaveProgress& progress) {
  remove_reserve(path);  // its room may be needed for the copy
  const File file(path, false);
  if (!file.is_open()) return refused(system_reason());
  Layout layout;
  // The layout is read before a copy is started, so a file that is refused is left alone and no
  // copy is made.
  if (auto problem = read_layout(file, layout)) return refused(*problem);
  // The copy replaces the file only once it is whole: a repair that fails
  // (a full disk) leaves the file as it was.
  const std::filesystem::path copy = path.parent_path() / ("." + path.filename().string() + ".repair");
  std::int64_t key_frames = 0;
  if (auto problem = write_copy(file, path, layout, copy, progress, key_frames)) {
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    // Only the cancel text is passed through as it is; other problems are prefixed.
    return refused(*problem == kCancelled ? *problem : "the repaired copy could not be written: " + *problem);
  }
  std::error_code error;
  // The rename replaces `path` within the same directory in one step, so the name refers either to
  // the old file or to the repaired one.
  std::filesystem::rename(copy, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    return refused(error.message());
  }
  // The result describes the scan; only key_frames comes from the copy.
  RepairResult result = describe(layout);
  result.key_frames = key_frames;
  return result;
}

// Fixes a WAV file in place. The first data chunk is taken to run to the end of the file in whole
// sample frames, the file is truncated there, and the data and RIFF sizes are rewritten and
// synced. The fmt chunk must come before the data chunk.
RepairResult repair_wav(const std::filesystem::path& path) {
  File file(path, true);
  if (!file.is_open()) return refused(system_reason());
  char riff[12];
  if (!file.read(0, riff, sizeof riff) || std::string_view(riff, 4) != "RIFF" ||
      std::string_view(riff + 8, 4) != "WAVE") {
    return refused("it is no WAV file");
  }
  std::uint32_t block_align = 0, bytes_per_second = 0;
  for (std::uint64_t at = 12; at + 8 <= file.size();) {
    const auto chunk = file.chunk_at(at);
    if (!chunk || !plausible_id(*chunk)) break;
    if (chunk->name() == "fmt " && chunk->size >= 16) {
      // nAvgBytesPerSec sits at fmt offset 8, and nBlockAlign is the low 16 bits of the word at
      // offset 12.
      bytes_per_second = file.u32_at(at + 8 + 8).value_or(0);
      block_align = file.u32_at(at + 8 + 12).value_or(0) & 0xFFFF;
    } else if (chunk->name() == "data") {
      if (block_align == 0) return refused("its format comes after its data or is missing");
      // The data runs to the end of the file, in whole sample frames.
      const std::uint64_t data_bytes =
          std::min<std::uint64_t>((file.size() - at - 8) / block_align * block_align, kRiffLimit - 44);
      // Example: a file of 1,000,046 bytes with data at 36 and block_align 4 leaves 1,000,002
      // bytes, which round down to 1,000,000. An odd size would get one pad byte after the data.
      const std::uint64_t new_size = at + 8 + padded(data_bytes);
      // Truncation comes first, then both size fields, then fsync; any failure is reported through
      // errno.
      if (!file.truncate(new_size) || !file.put_u32(at + 4, static_cast<std::uint32_t>(data_bytes)) ||
          !file.put_u32(4, static_cast<std::uint32_t>(new_size - 8)) || !file.sync()) {
        return refused(system_reason());
      }
      RepairResult result;
      result.ok = true;
      result.kept_bytes = data_bytes;
      // Example: 1,000,000 bytes at 176,400 bytes per second give 5668 ms.
      if (bytes_per_second > 0) result.duration_ms = data_bytes * 1000 / bytes_per_second;
      return result;
    }
    at += 8 + padded(chunk->size);
  }
  return refused("it holds no sound data");
}

}  // namespace corvalen::avifile
