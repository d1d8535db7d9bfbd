#include "platform/x11/shm_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/xcb_owners.h"

namespace corvalen::x11 {

std::unique_ptr<ShmSegment> ShmSegment::attach(xcb_connection_t* connection, std::size_t size_bytes) {
  const int shm_id = shmget(IPC_PRIVATE, size_bytes, IPC_CREAT | 0600);
  if (shm_id < 0) return nullptr;
  void* address = shmat(shm_id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(shm_id, IPC_RMID, nullptr);
    return nullptr;
  }
  const xcb_shm_seg_t id = xcb_generate_id(connection);
  XcbReply<xcb_generic_error_t> error(
      xcb_request_check(connection, xcb_shm_attach_checked(connection, id, static_cast<std::uint32_t>(shm_id), 0)));
  // Once both sides are attached the segment needs no name: it goes away with
  // the last detach, even if we crash.
  shmctl(shm_id, IPC_RMID, nullptr);
  if (error) {
    shmdt(address);
    return nullptr;
  }
  return std::make_unique<ShmSegment>(Key{}, connection, id, static_cast<std::uint8_t*>(address), size_bytes);
}

ShmSegment::~ShmSegment() {
  xcb_shm_detach(connection_, id_);
  xcb_flush(connection_);
  shmdt(data_);
}

}  // namespace corvalen::x11
