/*
 * A bounded queue between one producer and one encode thread: push copies a frame and push_shared
 * borrows it, both appending a job under one mutex, and run takes jobs in order, encodes each and
 * hands its packets to the sink. A single condition variable wakes both sides: the producer waits
 * for room, the worker waits for a job or for closing. The first failure stays in error_; later
 * pushes return it, and jobs still queued are released unencoded. finish sets closing, lets the
 * worker empty the queue and flush the encoder, then joins it.
 */
#include "capture/video/encode_queue.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>

namespace corvalen::video {

namespace {

// Words that an exception brought along, kept for the error codes made from
// them. Texts are few (one per kind of failure), so they are never dropped.
class ExceptionCategory : public std::error_category {
public:
  const char* name() const noexcept override { return "exception"; }
  // Codes count from 1: a code of 0 would read as no failure at all.
  std::string message(int condition) const override {
    std::lock_guard lock(mutex_);
    const auto index = static_cast<std::size_t>(condition) - 1;
    // A code of zero or below wraps the index past the end, so it reads as unknown; code 3 reads
    // texts_[2].
    return condition > 0 && index < texts_.size() ? texts_[index] : "unknown error";
  }
  std::error_code make(const std::string& text) const {
    std::lock_guard lock(mutex_);
    auto found = std::find(texts_.begin(), texts_.end(), text);
    // Equal texts share one code, so two failures with the same words compare equal.
    if (found == texts_.end()) found = texts_.insert(texts_.end(), text);
    return {static_cast<int>(found - texts_.begin()) + 1, *this};
  }

private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> texts_;
};

// What the encode thread tells the recording when a step throws: the
// exception's own code or words, never a guess.
template <class Step>
std::error_code guarded(Step&& step) {
  // A static local, since the category must outlive the error codes that leave this function.
  static const ExceptionCategory exceptions;
  try {
    return step();
  } catch (const std::system_error& error) {
    return error.code();
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  } catch (const std::exception& error) {
    return exceptions.make(error.what());
  } catch (...) {
    return exceptions.make("an unknown failure in the video encoder");
  }
}

}  // namespace

// A capacity of 0 becomes 1 so a push can ever succeed. thread_ is the last member declared, so
// the worker starts only after the mutex, queue and encoder exist.
EncodeQueue::EncodeQueue(std::unique_ptr<FrameEncoder> encoder, PacketSink sink, std::size_t capacity_frames)
    : encoder_(std::move(encoder)),
      sink_(std::move(sink)),
      capacity_frames_(std::max<std::size_t>(capacity_frames, 1)),
      thread_([this] { run(); }) {}

EncodeQueue::~EncodeQueue() {
  finish();
}

std::error_code EncodeQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  // After a first call the thread is no longer joinable, so the destructor's second call just
  // returns the stored failure.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return error_;
}

std::error_code EncodeQueue::wait_for_room(std::unique_lock<std::mutex>& lock) {
  // A failure also ends the wait, so a producer blocked on a full queue is not left waiting on a
  // worker that only discards jobs.
  changed_.wait(lock, [&] { return error_ || jobs_.size() < capacity_frames_; });
  return error_;
}

std::error_code EncodeQueue::push(std::int64_t position, std::span<const std::uint8_t> pixels) {
  std::unique_lock lock(mutex_);
  if (auto error = wait_for_room(lock)) return error;
  Job job;
  job.position = position;
  if (!spare_.empty()) {
    job.copy = std::move(spare_.back());
    spare_.pop_back();
  }
  // The frame is copied without the lock so the worker keeps encoding meanwhile; with one producer
  // the queue can only shrink until the lock is taken again, so the room found still holds.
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
                                         std::shared_ptr<const void> owner, std::optional<ChangedRows> changed) {
  std::unique_lock lock(mutex_);
  if (auto error = wait_for_room(lock)) return error;
  Job job;
  job.position = position;
  job.owner = std::move(owner);
  job.pixels = pixels.data();
  job.changed = changed;
  jobs_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
  return {};
}

std::error_code EncodeQueue::encode(const Job& job, std::vector<PacketPtr>& packets) {
  const std::error_code error = job.changed ? encoder_->encode_changed(job.pixels, job.position, *job.changed, packets)
                                            : encoder_->encode(job.pixels, job.position, packets);
  if (error) return error;
  return sink_(packets);
}

void EncodeQueue::run() {
  std::vector<PacketPtr> packets;
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
    // While closing, queued jobs are still taken first; the loop ends only once the queue is
    // empty.
    if (jobs_.empty()) break;  // closing, and nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const bool failed = static_cast<bool>(error_);
    lock.unlock();
    std::error_code error;
    // After a failure jobs are still taken off, so their owners and buffers are released.
    if (!failed) error = guarded([&] { return encode(job, packets); });
    lock.lock();
    if (error && !error_) error_ = error;
    job.owner.reset();  // the frame goes back as soon as it is encoded
    // Only copied jobs have a buffer; putting it on the spare list lets the next push reuse its
    // allocation.
    if (!job.copy.empty()) spare_.push_back(std::move(job.copy));
    lock.unlock();
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  if (error_) return;
  // The encoder is flushed only when nothing failed, while the mutex is held.
  error_ = guarded([&] { return drain_encoder(packets); });
}

std::error_code EncodeQueue::drain_encoder(std::vector<PacketPtr>& packets) {
  if (auto error = encoder_->flush(packets)) return error;
  return sink_(packets);
}

}  // namespace corvalen::video
