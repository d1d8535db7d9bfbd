/*
 * Turns a recording's video file and optional WAV file into one saved file of the kind its name
 * asks for, and turns every failure into an exception that carries a message for the user. Write
 * drives the work. It drops any streams left from before, then opens the first stream of each
 * input as an editable copy. It checks their kinds, the sound format, and that neither input is
 * the output itself, then hands the streams to avifile::save_file. A guard inside Write releases
 * both streams and deletes the scratch file on every exit, and a failed or cancelled save removes
 * an output that was not there before.
 */
#include "assembly/avi_writer.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace corvalen {

namespace {

namespace fs = std::filesystem;

// The messages of one input, the video or the sound.
struct InputTexts {
  const char* no_handler;
  const char* read_error;
  const char* open_error;
  const char* unknown_error;
  const char* no_stream;
  const char* no_editable_copy;
};

constexpr InputTexts kVideoTexts = {
    "According to the registry, the type of video file specified in AVIFileOpen does not have a handler to process "
    "it.",
    "A disk error occurred while reading the video file.",
    "A disk error occurred while opening the video file.",
    "Unknown error opening video file",
    "Unable to get video stream",
    "Failed to create editable AVI video stream",
};

constexpr InputTexts kAudioTexts = {
    "According to the registry, the type of audio file specified in AVIFileOpen does not have a handler to process "
    "it.",
    "A disk error occurred while reading the audio file.",
    "A disk error occurred while opening the audio file.",
    "Unknown error opening audio file",
    "Unable to get audio stream",
    "Failed to create editable AVI audio stream",
};

// Only the handler, read and open failures name the input. A bad format or lack of memory reads
// the same for both inputs, and any other code gets the input's generic text.
std::string open_failure_text(avifile::Result code, const InputTexts& texts) {
  switch (code) {
    case avifile::kErrClassNotRegistered:
      return texts.no_handler;
    case avifile::kErrBadFormat:
      return "The file could not be read, indicating a corrupt file or an unrecognized format.";
    case avifile::kErrMemory:
      return "The file could not be opened because of insufficient memory.";
    case avifile::kErrFileRead:
      return texts.read_error;
    case avifile::kErrFileOpen:
      return texts.open_error;
    default:
      return texts.unknown_error;
  }
}

// The editable copy of the first stream of a file; the file itself is let go.
avifile::EditableStream first_stream_of(const std::string& path, const InputTexts& texts) {
  // The file and stream optionals end with this function, and stream 0 is always the one taken.
  // The returned copy keeps the source open on its own.
  std::optional<avifile::AviFile> file;
  if (avifile::Status status = avifile::AviFile::open(path, file); !status.ok())
    throw AviWriterError(open_failure_text(status.code, texts), status);
  std::optional<avifile::AviStream> stream;
  if (avifile::Status status = avifile::AviStream::get(*file, 0, stream); !status.ok())
    throw AviWriterError(texts.no_stream, status);
  std::optional<avifile::EditableStream> editable;
  if (avifile::Status status = avifile::EditableStream::create(*stream, editable); !status.ok())
    throw AviWriterError(texts.no_editable_copy, status);
  return std::move(*editable);
}

// The sound formats a player takes from the recording's WAV file.
void check_sound(const avifile::SoundFormat& sound) {
  if (!sound.integer_pcm) throw AviWriterError("The sound file does not hold PCM sound", {avifile::kErrBadFormat, {}});
  // Each rule throws kErrBadFormat with a message naming the value found; a 6-channel file reads
  // "The sound file has 6 channels; only 1 or 2 channels can be saved". Because of the order of
  // the checks, a non-PCM file is reported as such before its channel count is looked at.
  if (sound.channels != 1 && sound.channels != 2)
    throw AviWriterError(
        "The sound file has " + std::to_string(sound.channels) + " channels; only 1 or 2 channels can be saved",
        {avifile::kErrBadFormat, {}});
  if (sound.bits_per_sample != 8 && sound.bits_per_sample != 16)
    throw AviWriterError("The sound file has " + std::to_string(sound.bits_per_sample) +
                             " bits per sample; only 8 or 16 bits can be saved",
                         {avifile::kErrBadFormat, {}});
  if (sound.sample_rate <= 0) throw AviWriterError("The sound file gives no sample rate", {avifile::kErrBadFormat, {}});
}

// By the file itself, so that another name for an input (a link, "..", a
// second slash) is caught too.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  // An empty name never matches. Any error from the comparison, such as a path that does not exist
  // yet, counts as a different file, so a new output passes.
  return !a.empty() && !b.empty() && fs::equivalent(a, b, error) && !error;
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// From the last "." of the file's own name, the dot included; a dot in a
// directory name does not count.
std::string extension_of(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // "a/Clip.MP4" gives ".MP4". "dir.v/clip" gives nothing, because the last slash comes after the
  // dot, and a name with no dot gives nothing too.
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return {};
  return path.substr(dot);
}

std::string temp_file_name_in(std::string directory) {
  // A missing trailing slash is added, so "/tmp" and "/tmp/" both give "/tmp/~AWTemp.avi", and an
  // empty directory gives "/~AWTemp.avi".
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory + "~AWTemp.avi";
}

// Why the output could not be written, in the user's words, for the reasons
// a user can act on; nothing for the others.
const char* write_failure_reason(const std::error_code& error) {
  if (error == std::errc::no_space_on_device || error == std::errc::file_too_large ||
      error == std::error_code(EDQUOT, std::generic_category()))
    return "the disk is full";
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
      error == std::errc::read_only_file_system)
    return "there is no permission to write there";
  if (error == std::errc::io_error) return "the disk reported an input/output error";
  // The user typed a folder that is not there, or a file's name as a folder.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
    return "the folder does not exist";
  return nullptr;
}

std::string write_failure_text(const std::string& path, const std::error_code& error) {
  const char* reason = write_failure_reason(error);
  // An error with no known reason, including an empty one, gives the plain message without the
  // path.
  if (!reason) return "Unable to write output file";
  return "The file " + path + " could not be saved: " + reason + ". The recording is kept; save it again elsewhere.";
}

// Without a usable temporary directory the name falls back to the root.
std::string temp_file_name() {
  std::error_code error;
  std::string directory = fs::temp_directory_path(error).string();
  if (error) directory.clear();
  return temp_file_name_in(directory);
}

}  // namespace

avifile::Container container_for(const std::string& path) {
  // Matching is on the lower-cased extension, so "clip.GIF" is kGif. A name with no extension, or
  // with any other one such as ".mov", is kAvi.
  const std::string extension = lower_ascii(extension_of(path));
  if (extension == ".mp4") return avifile::Container::kMp4;
  if (extension == ".mkv") return avifile::Container::kMatroska;
  if (extension == ".webm") return avifile::Container::kWebM;
  if (extension == ".gif") return avifile::Container::kGif;
  return avifile::Container::kAvi;
}

std::uint64_t estimate_gif_bytes(const std::string& video_path, const avifile::GifOptions& options, double sample_s) {
  const avifile::EditableStream video = first_stream_of(video_path, kVideoTexts);
  if (video.kind() != avifile::MediaKind::kVideo)
    throw AviWriterError("The video file holds no video stream", {avifile::kErrBadFormat, {}});
  const avifile::EditableStream* streams[] = {&video};
  std::uint64_t size_bytes = 0;
  if (avifile::Status status = avifile::estimate_gif_size(streams, options, sample_s, size_bytes); !status.ok())
    throw AviWriterError("Unable to estimate the size of the GIF animation", status);
  return size_bytes;
}

TAviWriter::TAviWriter() : temp_file_name_(temp_file_name()) {}

TAviWriter::TAviWriter(const std::string& temp_directory) : temp_file_name_(temp_file_name_in(temp_directory)) {}

void TAviWriter::SetWavFileName(const std::string& path) {
  // The comparison is made case-blind first. Setting "" while the stored name is empty returns at
  // once, but "" over a stored name fails the extension check and throws.
  if (lower_ascii(wav_file_name_) == lower_ascii(path)) return;
  if (lower_ascii(extension_of(path)) != ".wav")
    throw std::runtime_error("WavFileName must name a file with the .wav extension");
  wav_file_name_ = path;
}

void TAviWriter::AddVideoStream() {
  VideoStream = first_stream_of(video_file_name_, kVideoTexts);
}

void TAviWriter::AddAudioStream() {
  // The header is read directly before the demuxer opens the file, so a sound format the demuxer
  // would refuse is still named by check_sound. When the header cannot be read, CheckInputs checks
  // the opened stream instead.
  if (const auto header = avifile::wave_header_format(wav_file_name_)) check_sound(*header);
  AudioStream = first_stream_of(wav_file_name_, kAudioTexts);
}

void TAviWriter::CheckInputs() const {
  // Expects AddVideoStream to have run, since VideoStream is dereferenced without a check.
  if (VideoStream->kind() != avifile::MediaKind::kVideo)
    throw AviWriterError("The video file holds no video stream", {avifile::kErrBadFormat, {}});
  if (AudioStream) {
    if (AudioStream->kind() != avifile::MediaKind::kAudio)
      throw AviWriterError("The sound file holds no sound stream", {avifile::kErrBadFormat, {}});
    check_sound(AudioStream->sound_format());
  }
  if (same_file(FileName, video_file_name_))
    throw AviWriterError("The output file cannot be the video file itself", {avifile::kErrBadParam, {}});
  if (!wav_file_name_.empty() && same_file(FileName, wav_file_name_))
    throw AviWriterError("The output file cannot be the sound file itself", {avifile::kErrBadParam, {}});
}

void TAviWriter::Write(const avifile::SaveProgress& progress) {
  // Streams from an earlier Write are dropped before anything can throw, so a failure below never
  // leaves stale ones to be checked or saved.
  VideoStream.reset();
  AudioStream.reset();
  // Runs on every way out: the streams go, and so does the scratch name.
  struct CleanUp {
    TAviWriter& writer;
    // Both streams are released before the scratch file is removed. The code from remove is
    // ignored, so a scratch file that was never made is no error.
    ~CleanUp() {
      writer.VideoStream.reset();
      writer.AudioStream.reset();
      std::error_code ignored;
      fs::remove(writer.temp_file_name_, ignored);
    }
  } clean_up{*this};

  if (video_file_name_.empty()) throw AviWriterError("No Avi Filename to add", {avifile::kErrBadParam, {}});
  AddVideoStream();
  if (!wav_file_name_.empty()) AddAudioStream();
  CheckInputs();
  // Without sound the second slot holds nullptr, and a count of 1 keeps that slot out of the span
  // given to save_file.
  std::array<const avifile::EditableStream*, 2> streams = {&*VideoStream, AudioStream ? &*AudioStream : nullptr};
  const std::size_t count = AudioStream ? 2 : 1;
  std::error_code ignored;
  // Taken before the save, so that a failure deletes only an output this save created.
  // symlink_status looks at a link itself, so a dangling link counts as existing.
  const bool output_existed = fs::exists(fs::symlink_status(FileName, ignored));
  const avifile::Status status =
      avifile::save_file(FileName, std::span(streams.data(), count), container_for(FileName), progress, Gif, Trim);
  if (status.ok()) return;
  // A failed or cancelled save leaves nothing half-made that could pass for
  // the saved recording; the inputs stay for another try.
  if (!output_existed) fs::remove(FileName, ignored);
  if (status.code == avifile::kErrUserAbort) throw SaveCancelled();
  const std::string text = write_failure_text(FileName, status.error);
  // Open and write failures mean the output went wrong, not the inputs, and get OutputWriteError;
  // every other failure stays AviWriterError.
  if (status.code == avifile::kErrFileWrite || status.code == avifile::kErrFileOpen)
    throw OutputWriteError(text, status);
  throw AviWriterError(text, status);
}

}  // namespace corvalen
