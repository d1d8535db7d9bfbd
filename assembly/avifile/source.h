#pragma once

#include "assembly/avifile/av_owners.h"

namespace corvalen::avifile::detail {

// An opened input, shared by the file, its streams and their editable copies.
class Source {
public:
  explicit Source(InputContextPtr input) : input_(std::move(input)) {}

  AVFormatContext* context() const { return input_.get(); }
  // Puts reading back to the first packet when packets were read before.
  Status rewind();
  void mark_read() { read_before_ = true; }

private:
  InputContextPtr input_;
  bool read_before_ = false;
};

// What an editable stream keeps of its origin's format.
struct StreamParams {
  CodecParametersPtr codec;
  AVRational time_base{0, 1};
  AVRational frame_rate{0, 1};
  double duration_s = 0;  //< play time, for progress
};

}  // namespace corvalen::avifile::detail
