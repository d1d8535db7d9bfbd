#pragma once

#include <cstdint>
#include <vector>

#include "assembly/avifile/avi_file.h"
#include "assembly/avifile/source.h"

namespace corvalen::avifile::detail {

// One stream to be read, and the source it comes from.
struct InputLane {
  Source* source = nullptr;
  int input_index = 0;
  AVRational time_base{0, 1};
};

// Reads the inputs of several lanes side by side and hands out their packets
// in play order, so that the new file interleaves them by time.
class PacketMerger {
public:
  Status start(std::vector<InputLane> lanes);
  // Fills `packet` with the next packet of one of the lanes, its dts set,
  // and `lane` with that lane's number; lane -1 once every input has ended.
  Status next(AVPacket* packet, int& lane);

private:
  struct Reader {
    Source* source = nullptr;
    PacketPtr pending;
    int lane = -1;
    bool ended = false;
  };

  int lane_for(const Source* source, int input_index) const;
  Status fill(Reader& reader);
  std::int64_t packet_ts(const AVPacket& packet, int lane) const;
  Reader* earliest();

  std::vector<InputLane> lanes_;
  std::vector<std::int64_t> last_ts_;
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

// The longest play time of the streams, in seconds.
double total_seconds(std::span<const StreamParams* const> streams);

}  // namespace corvalen::avifile::detail
