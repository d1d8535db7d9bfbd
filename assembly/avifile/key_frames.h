#pragma once

// Which frames of a recovered stream are key frames, found in the codec's
// own data where no index says so: the part of an AVI file written after its
// last index carries no marks, and players seek only to marked frames.

#include <cstdint>
#include <memory>
#include <span>

struct AVCodecParameters;

namespace corvalen::avifile::detail {

class KeyFrameFinder {
public:
  explicit KeyFrameFinder(const AVCodecParameters& codec);
  ~KeyFrameFinder();
  KeyFrameFinder(const KeyFrameFinder&) = delete;
  KeyFrameFinder& operator=(const KeyFrameFinder&) = delete;

  // Frames are handed over in the order of the stream. A codec whose frames
  // cannot be told apart counts only the first frame as a key frame.
  bool is_key(std::span<const std::uint8_t> frame);

private:
  struct Parser;
  enum class Kind { kAll, kMsVideo1, kZmbv, kParser, kFirstOnly };
  Kind kind_ = Kind::kFirstOnly;
  int blocks_ = 0;        //< Microsoft Video 1: 4x4 blocks in a frame
  bool palette_ = false;  //< Microsoft Video 1: 8 bits per pixel
  bool first_ = true;
  std::unique_ptr<Parser> parser_;
};

// Microsoft Video 1: a frame is a key frame when no block of it is skipped
// (left as the previous frame had it).
bool msvideo1_is_key(std::span<const std::uint8_t> frame, int blocks, bool palette);

}  // namespace corvalen::avifile::detail
