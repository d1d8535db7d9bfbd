#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/video/frame_encoder.h"

namespace corvalen::video {

// Encodes frames on a thread of its own, so that a recording's grab loop
// never waits for a slow encoder unless the queue is full. Every frame keeps
// the position it was pushed with.
class EncodeQueue {
public:
  // Called on the encode thread with the packets of each frame, in order.
  using PacketSink = std::function<std::error_code(std::vector<PacketPtr>& packets)>;

  // Eight frames ride out a quarter second of encoder stall at 30 frames a
  // second without holding up the grabs.
  EncodeQueue(std::unique_ptr<FrameEncoder> encoder, PacketSink sink, std::size_t capacity_frames = 8);
  // Encodes what is still queued, flushes the encoder and joins the thread.
  ~EncodeQueue();
  // The same, returning the first failure of the encode thread: of a frame,
  // of the encoder's last packets or of handing them to the sink. An
  // exception there becomes a failure with its own text.
  std::error_code finish();
  EncodeQueue(const EncodeQueue&) = delete;
  EncodeQueue& operator=(const EncodeQueue&) = delete;

  // One producer thread. Copies the frame into the queue, waiting while it is
  // full. Returns the first failure of the encode thread, if any.
  std::error_code push(std::int64_t position, std::span<const std::uint8_t> pixels);
  // The same without the copy: `owner` keeps the pixels alive until encoded.
  // `changed`, where known, tells the encoder which rows can differ from the
  // frame pushed before.
  std::error_code push_shared(std::int64_t position, std::span<const std::uint8_t> pixels,
                              std::shared_ptr<const void> owner, std::optional<ChangedRows> changed = std::nullopt);

private:
  struct Job {
    std::int64_t position = 0;
    std::vector<std::uint8_t> copy;  // the pixels, when copied
    std::shared_ptr<const void> owner;
    const std::uint8_t* pixels = nullptr;
    std::optional<ChangedRows> changed;
  };

  // Waits for room; false (with the failure) once the encode thread failed.
  std::error_code wait_for_room(std::unique_lock<std::mutex>& lock);

  void run();
  std::error_code encode(const Job& job, std::vector<PacketPtr>& packets);
  std::error_code drain_encoder(std::vector<PacketPtr>& packets);

  std::unique_ptr<FrameEncoder> encoder_;
  PacketSink sink_;
  std::size_t capacity_frames_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;                          // guarded by mutex_
  std::vector<std::vector<std::uint8_t>> spare_;  // guarded by mutex_: buffers to reuse
  std::error_code error_;                         // guarded by mutex_
  bool closing_ = false;                          // guarded by mutex_
  std::thread thread_;
};

}  // namespace corvalen::video
