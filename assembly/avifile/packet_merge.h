#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "assembly/avifile/avi_file.h"
#include "assembly/avifile/cut_start.h"
#include "assembly/avifile/source.h"

namespace corvalen::avifile::detail {

// One stream to be read, and the source it comes from.
struct InputLane {
  Source* source = nullptr;
  int input_index = 0;
  AVRational time_base{0, 1};
  const StreamParams* params = nullptr;  //< the stream's format, which a cut needs
};

// Reads the inputs of several lanes side by side and hands out their packets
// in play order, so that the new file interleaves them by time. With a span,
// only its part comes out, its times counted from the span's start: video
// from a key frame at the in point (the pictures before the next key frame
// encoded anew), PCM sound cut to the sample at the same instant.
class PacketMerger {
public:
  Status start(std::vector<InputLane> lanes, const std::optional<Span>& span = std::nullopt);
  // Fills `packet` with the next packet of one of the lanes, its dts set,
  // and `lane` with that lane's number; lane -1 once every input has ended.
  Status next(AVPacket* packet, int& lane);

private:
  // What a span leaves of one lane, in the lane's time base.
  struct Cut {
    std::int64_t in = 0;
    std::int64_t out = INT64_MAX;
    int block_align = 0;  //< PCM sound: bytes of one sample of every channel
    bool video = false;
    bool keyed = false;  //< video: the copy has reached a key frame from the in point on
    bool done = false;   //< the lane has passed the out point
    std::unique_ptr<CutStart> start;
  };
  struct Reader {
    Source* source = nullptr;
    PacketPtr read;
    bool ended = false;
  };

  int lane_for(const Source* source, int input_index) const;
  Status plan_cuts(const Span& span);
  Status seek_to_cut(Reader& reader);
  Status fill(Reader& reader);
  Status route(int lane, AVPacket* packet);
  Status cut_video(int lane, AVPacket* packet);
  Status end_lane(int lane, std::int64_t next_ticks);
  void queue(int lane, PacketPtr packet);
  bool holds_packet(const Reader& reader) const;
  bool lanes_done(const Reader& reader) const;
  std::int64_t packet_ts(const AVPacket& packet, int lane) const;
  int earliest() const;

  std::vector<InputLane> lanes_;
  std::vector<std::int64_t> last_ts_;
  std::vector<std::deque<PacketPtr>> queues_;
  std::vector<Cut> cuts_;  //< empty without a span
  std::vector<Reader> readers_;
};

// Turns play time into whole percentages of the total, each reported once,
// and asks between packets whether the save should stop.
class ProgressTracker {
public:
  ProgressTracker(const SaveProgress& progress, double total_s) : progress_(progress), total_s_(total_s) {}
  // kErrUserAbort once the caller has asked to stop.
  Status advance(double played_s);
  void finish();

private:
  void report(int percent);

  const SaveProgress& progress_;
  double total_s_ = 0;
  int reported_ = -1;
};

// Writes a packet of an input, whose times count in `from`, into `stream`.
Status write_packet(AVFormatContext* output, AVPacket* packet, AVRational from, AVStream* stream);

// The longest play time of the streams, in seconds, or the span's length
// when that is shorter.
double total_seconds(std::span<const StreamParams* const> streams, const std::optional<Span>& span = std::nullopt);

}  // namespace corvalen::avifile::detail
