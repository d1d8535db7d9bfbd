/*
 * Mends in place AVI and WAV files whose RIFF sizes, and for AVI the idx1 index, were left
 * unwritten, by walking their chunks with positioned reads through the File wrapper. For AVI,
 * read_layout walks the top-level chunks, read_header_list and read_stream_list record the file
 * offsets of header fields to be rewritten later, and scan_movie builds one index entry per whole
 * data chunk of the movi list. describe turns that Layout into the result. repair_avi appends the
 * index where the last whole chunk ends, cuts the file there, rewrites the sizes and syncs, while
 * inspect_avi runs the same scan read-only. repair_wav sizes the data chunk from what follows it
 * up to the end of the file.
 */
#include "platform/avifile/repair.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::avifile {

namespace {

// The two flags share a value but belong to different fields: one to each idx1 entry, the other to
// the main header's flags.
constexpr std::uint32_t kKeyFrame = 0x10;  // AVIIF_KEYFRAME
constexpr std::uint32_t kHasIndex = 0x10;  // AVIF_HASINDEX
// RIFF sizes are 32-bit fields, so no repaired file may grow past this many bytes.
constexpr std::uint64_t kRiffLimit = 0xFFFFFFFFu;

// The size excludes the 8 header bytes and the pad byte that follows an odd size.
struct Chunk {
  std::array<char, 4> id{};
  std::uint32_t size = 0;
  std::uint64_t offset = 0;  // of the chunk's id
  std::string_view name() const { return {id.data(), id.size()}; }
};

// Assembling the bytes one by one keeps the result independent of the host's byte order.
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
  // On a failed open, a failed fstat (its zeroed mode is no regular file) or a non-regular file,
  // the object stays closed with errno set for system_reason. size_ is taken only here: writes and
  // truncation do not update it.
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

  // Any range reaching past the size seen at open fails without a system call, so a chunk cut off
  // by the end of the file reads as absent.
  bool read(std::uint64_t offset, void* into, std::size_t bytes) const {
    return offset + bytes <= size_ &&
           ::pread(fd_, into, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
  }
  // The id is not checked here; walks call plausible_id on it.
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
  // Unlike read, there is no bound: writing past the end grows the file.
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

// ok stays false and every count stays zero.
RepairResult refused(std::string reason) {
  RepairResult result;
  result.reason = std::move(reason);
  return result;
}

std::string system_reason() {
  return std::strerror(errno);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A data chunk of stream nn: "nndc", "nndb", "nnwb", ...
std::optional<int> data_stream(const Chunk& chunk) {
  const auto& id = chunk.id;
  if (!is_digit(id[0]) || !is_digit(id[1])) return std::nullopt;
  if (id[2] != 'd' && id[2] != 'w') return std::nullopt;
  return (id[0] - '0') * 10 + (id[1] - '0');
}

// Zero bytes fail this, so a walk stops where the file holds zeroed or never-written space.
bool plausible_id(const Chunk& chunk) {
  for (char c : chunk.id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ';
    if (!ok) return false;
  }
  return true;
}

// Chunks start on even offsets: 7 gives 8, 8 stays 8.
std::uint64_t padded(std::uint64_t bytes) {
  return bytes + (bytes & 1);
}

// length_offset is the file position of the stream's length, written by write_sizes; chunks counts
// the data chunks scan_movie found for it.
struct StreamInfo {
  std::uint64_t length_offset = 0;  // of strh's dwLength
  bool video = false;
  std::uint32_t scale = 1, rate = 0;
  std::int64_t chunks = 0;
};

// One 16-byte idx1 entry; offset counts from the movi fourcc, so the first chunk right after it
// gets 4.
struct IndexEntry {
  std::array<char, 4> id{};
  std::uint32_t flags = 0;
  std::uint32_t offset = 0;  // from the "movi" type
  std::uint32_t size = 0;
};

// What a scan of the file found.
struct Layout {
  // Absolute file positions of fields to rewrite; 0 means not found, since every real position
  // lies past the 12-byte RIFF header.
  std::uint64_t avih_frames_offset = 0;
  std::uint64_t avih_flags_offset = 0;
  std::vector<StreamInfo> streams;
  std::uint64_t movi_type_offset = 0;  // of the "movi" fourcc
  std::uint64_t data_end = 0;          // past the last whole chunk
  std::vector<IndexEntry> index;
  // Sum of the indexed chunks' sizes, without headers or pad bytes.
  std::uint64_t data_bytes = 0;
};

std::optional<std::string> read_stream_list(const File& file, const Chunk& list, Layout& layout) {
  StreamInfo stream;
  bool has_header = false;
  // A list at 100 with size 200 ends at 308, or at the file's end if that comes first; the walk
  // starts past the list's fourcc.
  const std::uint64_t end = std::min<std::uint64_t>(list.offset + 8 + list.size, file.size());
  for (std::uint64_t at = list.offset + 12; at + 8 <= end;) {
    const auto chunk = file.chunk_at(at);
    if (!chunk) break;
    // The stream header's type is at 0, scale at 20, rate at 24 and length at 32, so 36 bytes must
    // be there.
    if (chunk->name() == "strh" && chunk->size >= 36) {
      char type[4];
      if (!file.read(at + 8, type, 4)) return "its stream header cannot be read";
      stream.video = std::string_view(type, 4) == "vids";
      stream.scale = file.u32_at(at + 8 + 20).value_or(1);
      stream.rate = file.u32_at(at + 8 + 24).value_or(0);
      stream.length_offset = at + 8 + 32;
      has_header = true;
    }
    at += 8 + padded(chunk->size);
  }
  if (!has_header) return "a stream has no header";
  // A stream's position in streams is the number scan_movie reads from a data chunk's id, so strl
  // lists are taken in file order.
  layout.streams.push_back(stream);
  return std::nullopt;
}

// The main header's flags are at 12 and its total frames at 16, hence the 20-byte minimum.
std::optional<std::string> read_header_list(const File& file, const Chunk& hdrl, Layout& layout) {
  const std::uint64_t end = std::min<std::uint64_t>(hdrl.offset + 8 + hdrl.size, file.size());
  for (std::uint64_t at = hdrl.offset + 12; at + 8 <= end;) {
    const auto chunk = file.chunk_at(at);
    if (!chunk) break;
    if (chunk->name() == "avih" && chunk->size >= 20) {
      layout.avih_flags_offset = at + 8 + 12;
      layout.avih_frames_offset = at + 8 + 16;
    } else if (chunk->name() == "LIST") {
      char type[4];
      if (file.read(at + 8, type, 4) && std::string_view(type, 4) == "strl") {
        if (auto problem = read_stream_list(file, *chunk, layout)) return problem;
      }
    }
    at += 8 + padded(chunk->size);
  }
  if (layout.avih_frames_offset == 0) return "it has no main header";
  if (layout.streams.empty()) return "it has no streams";
  return std::nullopt;
}

// Walks the "movi" list chunk by chunk up to the first one that is cut off
// or is no chunk at all.
void scan_movie(const File& file, std::uint64_t first, std::uint64_t end, Layout& layout) {
  std::uint64_t at = first;
  while (at + 8 <= end) {
    const auto chunk = file.chunk_at(at);
    // A finished file's index ends its data.
    if (!chunk || !plausible_id(*chunk) || chunk->name() == "idx1" || at + 8 + chunk->size > end) break;
    // next may pass end by the pad byte of a chunk that ends the file; the min below keeps
    // data_end within it.
    const std::uint64_t next = at + 8 + padded(chunk->size);
    // Chunks of other kinds, or of a stream number no header declared, are stepped over but not
    // indexed.
    if (const auto stream = data_stream(*chunk); stream && static_cast<std::size_t>(*stream) < layout.streams.size()) {
      StreamInfo& info = layout.streams[static_cast<std::size_t>(*stream)];
      IndexEntry entry;
      entry.id = chunk->id;
      // Where key frames lay is not recorded in the chunks; the first frame
      // of a stream and uncompressed frames are certain to be.
      entry.flags = (info.chunks == 0 || chunk->id[3] == 'b') ? kKeyFrame : 0;
      entry.offset = static_cast<std::uint32_t>(at - layout.movi_type_offset);
      entry.size = chunk->size;
      ++info.chunks;
      layout.data_bytes += chunk->size;
      layout.index.push_back(entry);
    }
    at = std::min(next, end);
    // data_end follows every whole chunk, indexed or not, so the index is appended after all of
    // them.
    layout.data_end = at;
  }
}

std::optional<std::string> read_layout(const File& file, Layout& layout) {
  char riff[12];
  if (!file.read(0, riff, sizeof riff) || std::string_view(riff, 4) != "RIFF" ||
      std::string_view(riff + 8, 4) != "AVI ") {
    return "it is no AVI file";
  }
  // Twelve bytes are needed so that a LIST's type can be read.
  for (std::uint64_t at = 12; at + 12 <= file.size();) {
    const auto chunk = file.chunk_at(at);
    if (!chunk) break;
    char type[4] = {};
    const bool list = chunk->name() == "LIST" && file.read(at + 8, type, 4);
    if (list && std::string_view(type, 4) == "hdrl") {
      if (auto problem = read_header_list(file, *chunk, layout)) return problem;
    } else if (list && std::string_view(type, 4) == "movi") {
      // Stream numbers in the data refer to headers that must already be read.
      if (layout.streams.empty()) return "its data comes before its header";
      layout.movi_type_offset = at + 8;
      layout.data_end = at + 12;
      // The walk ends at movi: anything after it, such as an old idx1, is not looked at, and a
      // repair writes over it from data_end.
      scan_movie(file, at + 12, file.size(), layout);
      return std::nullopt;
    } else if (chunk->name() == "RIFF") {
      return "it spans more than one RIFF part";
    }
    if (!plausible_id(*chunk)) break;
    at += 8 + padded(chunk->size);
  }
  return layout.movi_type_offset == 0 ? std::optional<std::string>("it holds no recorded data") : std::nullopt;
}

// Only the first video stream counts: 250 chunks at scale 1 and rate 25 give 250 * 1 * 1000 / 25 =
// 10000 ms. The product is taken in 64 bits.
RepairResult describe(const Layout& layout) {
  RepairResult result;
  result.ok = true;
  result.kept_bytes = layout.data_bytes;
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

std::vector<unsigned char> index_chunk(const Layout& layout) {
  // Three entries make 56 bytes, with 48 in the size field.
  std::vector<unsigned char> bytes(8 + 16 * layout.index.size());
  std::memcpy(bytes.data(), "idx1", 4);
  put_le32(bytes.data() + 4, static_cast<std::uint32_t>(16 * layout.index.size()));
  unsigned char* at = bytes.data() + 8;
  for (const IndexEntry& entry : layout.index) {
    std::memcpy(at, entry.id.data(), 4);
    put_le32(at + 4, entry.flags);
    put_le32(at + 8, entry.offset);
    put_le32(at + 12, entry.size);
    at += 16;
  }
  return bytes;
}

// The sizes that the index and the headers must carry.
bool write_sizes(File& file, const Layout& layout, std::uint64_t file_size) {
  const auto flags = file.u32_at(layout.avih_flags_offset).value_or(0);
  // The RIFF size excludes its own 8-byte header; the movi size runs from its fourcc to data_end,
  // e.g. fourcc at 2048 and data_end 10048 give 8000. The chain stops at the first failed write.
  bool ok = file.put_u32(4, static_cast<std::uint32_t>(file_size - 8)) &&
            file.put_u32(layout.movi_type_offset - 4,
                         static_cast<std::uint32_t>(layout.data_end - layout.movi_type_offset)) &&
            file.put_u32(layout.avih_flags_offset, flags | kHasIndex);
  std::int64_t video_frames = 0;
  for (const StreamInfo& stream : layout.streams) {
    // Once one write has failed, the rest are skipped but the loop still finds the video frame
    // count.
    ok = ok && file.put_u32(stream.length_offset, static_cast<std::uint32_t>(stream.chunks));
    if (stream.video && video_frames == 0) video_frames = stream.chunks;
  }
  return ok && file.put_u32(layout.avih_frames_offset, static_cast<std::uint32_t>(video_frames));
}

void remove_reserve(const std::filesystem::path& path) {
  std::error_code ignored;
  // The name matches the named reserve that OutputFile sets beside its file.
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

RepairResult repair_avi(const std::filesystem::path& path) {
  remove_reserve(path);  // its room may be needed for the index
  File file(path, true);
  if (!file.is_open()) return refused(system_reason());
  Layout layout;
  if (auto problem = read_layout(file, layout)) return refused(*problem);
  const std::vector<unsigned char> index = index_chunk(layout);
  // The index starts where the last whole chunk ends, replacing a cut-off chunk or an old index.
  const std::uint64_t new_size = layout.data_end + index.size();
  if (new_size > kRiffLimit) return refused("it is too large for one RIFF part");
  // The index goes first: should it not fit, the file is cut back to its
  // former length and the headers are not touched.
  if (!file.write(layout.data_end, index.data(), index.size())) {
    const std::string reason = system_reason();
    // Only a write that may have grown the file is undone, back to the size seen at open.
    if (new_size > file.size()) file.truncate(file.size());
    return refused(reason);
  }
  // Truncation drops anything past the new index; the headers change only after the index is in
  // place, and success waits for the sync.
  if (!file.truncate(new_size) || !write_sizes(file, layout, new_size) || !file.sync()) {
    return refused(system_reason());
  }
  return describe(layout);
}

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
      // The average bytes per second are at 8 and the block alignment, a 16-bit field, at 12 of
      // the format chunk.
      bytes_per_second = file.u32_at(at + 8 + 8).value_or(0);
      block_align = file.u32_at(at + 8 + 12).value_or(0) & 0xFFFF;
    } else if (chunk->name() == "data") {
      if (block_align == 0) return refused("its format comes after its data or is missing");
      // The data runs to the end of the file, in whole sample frames.
      const std::uint64_t data_bytes =
          std::min<std::uint64_t>((file.size() - at - 8) / block_align * block_align, kRiffLimit - 44);
      // An odd data size keeps its pad byte; with the example, new_size is 36 + 8 + 10000 = 10044.
      const std::uint64_t new_size = at + 8 + padded(data_bytes);
      if (!file.truncate(new_size) || !file.put_u32(at + 4, static_cast<std::uint32_t>(data_bytes)) ||
          !file.put_u32(4, static_cast<std::uint32_t>(new_size - 8)) || !file.sync()) {
        return refused(system_reason());
      }
      RepairResult result;
      result.ok = true;
      result.kept_bytes = data_bytes;
      // E.g. 10000 bytes at 176400 bytes per second give 56 ms, rounded down.
      if (bytes_per_second > 0) result.duration_ms = data_bytes * 1000 / bytes_per_second;
      return result;
    }
    at += 8 + padded(chunk->size);
  }
  return refused("it holds no sound data");
}

}  // namespace corvalen::avifile
