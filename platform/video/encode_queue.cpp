/*
 * Runs a FrameEncoder on its own thread. push and push_shared add jobs to a bounded deque under
 * one mutex, and run takes them in order, encodes them and hands the packets to the sink. The
 * destructor sets closing_ and joins once the queue is empty. The first error from the encoder or
 * the sink is kept in error_: later jobs are then dropped without encoding, and each later push
 * returns that error. Copy buffers from finished jobs wait in spare_ for push to reuse.
 */
#include "platform/video/encode_queue.h"

#include <algorithm>
#include <exception>

namespace corvalen::video {

EncodeQueue::EncodeQueue(std::unique_ptr<FrameEncoder> encoder, PacketSink sink, std::size_t capacity_frames)
    : encoder_(std::move(encoder)),
      sink_(std::move(sink)),
      capacity_frames_(std::max<std::size_t>(capacity_frames, 1)),
      thread_([this] { run(); }) {}

EncodeQueue::~EncodeQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::error_code EncodeQueue::wait_for_room(std::unique_lock<std::mutex>& lock) {
  // Blocks while capacity jobs are queued; for example, with capacity 2 and 2 jobs it waits until
  // run pops one. It returns at once when an error is recorded.
  changed_.wait(lock, [&] { return error_ || jobs_.size() < capacity_frames_; });
  return error_;
}

std::error_code EncodeQueue::push(std::int64_t position, std::span<const std::uint8_t> pixels) {
  std::unique_lock lock(mutex_);
  if (auto error = wait_for_room(lock)) return error;
  Job job;
  job.position = position;
  // Reusing a finished job's buffer saves an allocation when frames are the same size.
  if (!spare_.empty()) {
    job.copy = std::move(spare_.back());
    spare_.pop_back();
  }
  // The copy is made without the lock, so the encode thread can keep taking jobs meanwhile.
  lock.unlock();
  job.copy.assign(pixels.begin(), pixels.end());
  job.pixels = job.copy.data();
  lock.lock();
  jobs_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
  return {};
}

std::error_code EncodeQueue::push_shared(std::int64_t position, std::span<const std::uint8_t> pixels,
                                         std::shared_ptr<const void> owner) {
  std::unique_lock lock(mutex_);
  if (auto error = wait_for_room(lock)) return error;
  Job job;
  job.position = position;
  job.owner = std::move(owner);
  job.pixels = pixels.data();
  jobs_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
  return {};
}

std::error_code EncodeQueue::encode(const Job& job, std::vector<PacketPtr>& packets) {
  if (auto error = encoder_->encode(job.pixels, job.position, packets)) return error;
  return sink_(packets);
}

void EncodeQueue::run() {
  std::vector<PacketPtr> packets;
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) break;  // closing, and nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs after a failure are still taken off the queue, unencoded, so their owners and buffers
    // are released.
    const bool failed = static_cast<bool>(error_);
    lock.unlock();
    std::error_code error;
    if (!failed) {
      try {
        error = encode(job, packets);
      } catch (const std::exception&) {
        // Any exception from encoding or the sink is recorded as not_enough_memory.
        error = std::make_error_code(std::errc::not_enough_memory);
      }
    }
    lock.lock();
    // Only the first error is kept; pushes report that one.
    if (error && !error_) error_ = error;
    job.owner.reset();  // the frame goes back as soon as it is encoded
    if (!job.copy.empty()) spare_.push_back(std::move(job.copy));
    lock.unlock();
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  // After an error nothing more is flushed.
  if (error_) return;
  try {
    // flush's result is tested as a failure flag: only when it is clear do the remaining packets
    // go to the sink, whose result is not checked.
    if (!encoder_->flush(packets)) sink_(packets);
  } catch (const std::exception&) {
    // The frames encoded so far stay in the file; the rest cannot be had.
  }
}

}  // namespace corvalen::video
