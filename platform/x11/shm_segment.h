#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <xcb/shm.h>

namespace corvalen::x11 {

// A System V shared-memory segment attached to us and to the X server;
// detached from both when the owner goes.
class ShmSegment {
public:
  // Empty when the segment cannot be made or the server cannot attach it
  // (a remote display, a refused request).
  static std::unique_ptr<ShmSegment> attach(xcb_connection_t* connection, std::size_t size_bytes);

  class Key {
    friend class ShmSegment;
    Key() = default;
  };
  // Only attach makes segments.
  ShmSegment(Key, xcb_connection_t* connection, xcb_shm_seg_t id, std::uint8_t* data, std::size_t size_bytes)
      : connection_(connection), id_(id), data_(data), size_bytes_(size_bytes) {}
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  xcb_shm_seg_t id() const { return id_; }
  std::uint8_t* data() const { return data_; }
  std::size_t size_bytes() const { return size_bytes_; }

private:
  xcb_connection_t* connection_;
  xcb_shm_seg_t id_;
  std::uint8_t* data_;
  std::size_t size_bytes_;
};

}  // namespace corvalen::x11
