#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "platform/avifile/avi_result.h"

namespace corvalen::avifile {

namespace detail {
class Source;
struct StreamParams;
}  // namespace detail

enum class MediaKind { kVideo, kAudio, kOther };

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

private:
  friend Status save_file(const std::filesystem::path& path, std::span<const EditableStream* const> streams);
  EditableStream(std::shared_ptr<detail::Source> source, int index, std::unique_ptr<detail::StreamParams> params);

  std::shared_ptr<detail::Source> source_;
  int index_ = 0;
  std::unique_ptr<detail::StreamParams> params_;
};

// Writes a new AVI file holding the streams in the given order, each in the
// format it already has, interleaved by time. A partly written file is left
// where it is when writing fails.
Status save_file(const std::filesystem::path& path, std::span<const EditableStream* const> streams);

}  // namespace corvalen::avifile
