#pragma once

// The video services the engine records through: a catalogue of installed
// video compressors that can be asked about an input format, and a path that
// writes one compressed video stream into a new AVI file. The real one sits
// on libavcodec/libavformat (ffmpeg_video_services.h); a fake for tests sits
// beside it (fake_video_services.h).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "capture/video/changed_rows.h"
#include "capture/video/fourcc.h"
#include "platform/geometry/screen_rect.h"

namespace corvalen::video {

// One installed compressor as the catalogue lists it.
struct CompressorInfo {
  FourCC fccType = 0;         // "vidc"
  FourCC fccHandler = 0;      // the code the compressor is opened with
  std::string szName;         // short name
  std::string szDescription;  // what a list shows to the user (UTF-8)
};

inline constexpr int kQueryMode = 4;  // ICMODE_QUERY

// A compressor opened for queries; closed when destroyed.
class CompressorQuery {
public:
  virtual ~CompressorQuery() = default;
  // True when it can compress frames of this input format (a BITMAPINFOHEADER
  // followed by its colour table), with no output format given.
  virtual bool compress_query(std::span<const std::uint8_t> input_format) = 0;
  virtual CompressorInfo info() const = 0;
};

// The header a new stream is created with (only these fields matter here).
struct StreamHeader {
  FourCC fccType = 0;  // "vids"
  FourCC fccHandler = 0;
  std::uint32_t dwScale = 1;
  std::uint32_t dwRate = 0;  // frames per second = dwRate / dwScale
  std::uint32_t dwSuggestedBufferSize = 0;
  ScreenRect rcFrame;  // the picture's own corners: 0, 0, width, height
};

inline constexpr std::uint32_t kCompressKeyFrames = 4;  // AVICOMPRESSF_KEYFRAMES
inline constexpr std::uint32_t kCompressValid = 8;      // AVICOMPRESSF_VALID

struct CompressOptions {
  FourCC fccType = 0;  // "vids"
  FourCC fccHandler = 0;
  std::uint32_t dwKeyFrameEvery = 0;
  std::uint32_t dwQuality = 0;  // 0..10000
  std::uint32_t dwBytesPerSecond = 0;
  std::uint32_t dwFlags = 0;
};

// A stream that compresses what is written to it into the stream it was made
// over. Released when destroyed.
class CompressedStream {
public:
  virtual ~CompressedStream() = default;
  // The input format of all frames to come: a BITMAPINFOHEADER and its
  // colour table. Must come before the first write.
  virtual std::error_code set_format(std::int32_t position, std::span<const std::uint8_t> format) = 0;
  // One frame's pixel rows (bottom row first) stored at `position`. Positions
  // rise and may skip values; a skipped position plays as the frame before it.
  virtual std::error_code write(std::int32_t position, std::span<const std::uint8_t> pixels) = 0;
  // The same, without a copy: the stream keeps `owner`, which keeps the
  // pixels alive, until it is done with them.
  virtual std::error_code write_shared(std::int32_t position, std::span<const std::uint8_t> pixels,
                                       std::shared_ptr<const void> owner) {
    (void)owner;
    return write(position, pixels);
  }
  // The same, with the rows that can differ from the frame written before,
  // for compressors that can look at those alone.
  virtual std::error_code write_changed(std::int32_t position, std::span<const std::uint8_t> pixels,
                                        std::shared_ptr<const void> owner, ChangedRows changed) {
    (void)changed;
    return write_shared(position, pixels, std::move(owner));
  }
  // Compresses what is still waiting and hands it to the file; the first
  // failure of the stream, also one that an earlier write returned.
  virtual std::error_code finish() { return {}; }
};

// A stream of a file open for writing. Released when destroyed.
class AviStream {
public:
  virtual ~AviStream() = default;
  virtual std::unique_ptr<CompressedStream> make_compressed(const CompressOptions& options, std::error_code& error) = 0;
};

// An AVI file open for writing. The file is complete once it and every stream
// obtained from it have been released, in any order.
class AviFile {
public:
  virtual ~AviFile() = default;
  virtual std::unique_ptr<AviStream> create_stream(const StreamHeader& header, std::error_code& error) = 0;
  // Once its compressed streams are finished: writes the index and sizes and
  // closes the file, with the first failure on the way. A release without it
  // does the same and loses the failure.
  virtual std::error_code close() { return {}; }
};

class VideoServices {
public:
  virtual ~VideoServices() = default;

  // The services' version: high word major.minor as 0xMMmm.
  virtual std::uint32_t version() = 0;

  // The index-th installed compressor of `type`, or nothing past the last.
  virtual std::optional<CompressorInfo> compressor_info(FourCC type, int index) = 0;

  // A compressor opened for queries, or none when it cannot be opened.
  virtual std::unique_ptr<CompressorQuery> open_compressor(FourCC type, FourCC handler, int mode) = 0;

  // Creates the file, or empties it when it exists, for writing.
  virtual std::unique_ptr<AviFile> open_for_writing(const std::filesystem::path& path, std::error_code& error) = 0;
};

}  // namespace corvalen::video
