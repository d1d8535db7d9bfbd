#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "assembly/avifile/avi_file.h"

namespace corvalen {

// A failure of TAviWriter: the message for the user, and what the file
// services said about it.
class AviWriterError : public std::runtime_error {
public:
  AviWriterError(const std::string& message, avifile::Status cause)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const avifile::Status& cause() const { return cause_; }

private:
  avifile::Status cause_;
};

// The output could not be written (a full disk, no permission); nothing of
// it is left and the inputs are as they were, so another place may work.
class OutputWriteError : public AviWriterError {
public:
  using AviWriterError::AviWriterError;
};

// Write stopped because the caller asked it to; the output is gone.
class SaveCancelled : public AviWriterError {
public:
  SaveCancelled() : AviWriterError("The save was cancelled", {avifile::kErrUserAbort, {}}) {}
};

// The kind of file a name asks for: ".mp4", ".mkv", ".webm" and ".gif" (any
// case) name MP4, Matroska, WebM and GIF, anything else AVI.
avifile::Container container_for(const std::string& path);

// About how many bytes a GIF of the video file would take with `options`,
// from a GIF made in memory of its first `sample_s` seconds. Throws
// AviWriterError as Write does for the video file.
std::uint64_t estimate_gif_bytes(const std::string& video_path, const avifile::GifOptions& options, double sample_s);

// Combines the video-only AVI file of a recording and, when there is one,
// its WAV file into the AVI file that the user keeps. Used for one Write.
class TAviWriter {
public:
  TAviWriter();
  // Keeps its scratch file in `temp_directory` instead of the system's
  // temporary directory.
  explicit TAviWriter(const std::string& temp_directory);
  TAviWriter(const TAviWriter&) = delete;
  TAviWriter& operator=(const TAviWriter&) = delete;

  // Path of the output AVI file.
  std::string FileName;
  // The rate and size of a GIF, when FileName names one.
  avifile::GifOptions Gif;

  const std::string& VideoFileName() const { return video_file_name_; }
  void SetVideoFileName(const std::string& path) { video_file_name_ = path; }

  const std::string& WavFileName() const { return wav_file_name_; }
  // Throws std::runtime_error unless the path ends in ".wav" (any case). A
  // path equal to the stored one but for ASCII case changes nothing.
  void SetWavFileName(const std::string& path);

  // The part of the recording to save; the whole recording when empty.
  std::optional<avifile::Span> Trim;

  // "~AWTemp.avi" in the temporary directory; Write deletes it.
  const std::string& TempFileName() const { return temp_file_name_; }

  // Saves the first stream of VideoFileName and, when WavFileName is set, the
  // first stream of WavFileName into FileName, in the kind of file its name
  // asks for (container_for); an AVI file gets each stream in the format it
  // has. Both inputs are checked before the output is made. Throws
  // AviWriterError with the message for the user on every failure,
  // OutputWriteError when the output itself failed, and SaveCancelled when
  // `progress` asked to stop.
  void Write(const avifile::SaveProgress& progress = {});

private:
  void AddVideoStream();
  void AddAudioStream();
  void CheckInputs() const;

  std::string video_file_name_;
  std::string wav_file_name_;
  std::string temp_file_name_;
  std::optional<avifile::EditableStream> VideoStream;
  std::optional<avifile::EditableStream> AudioStream;
};

}  // namespace corvalen
