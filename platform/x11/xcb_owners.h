#pragma once

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace corvalen::x11 {

struct FreeDeleter {
  void operator()(void* memory) const noexcept { std::free(memory); }
};

// xcb hands replies and errors over as malloc'ed blocks.
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const noexcept { xcb_disconnect(connection); }
};

using XcbConnection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

}  // namespace corvalen::x11
