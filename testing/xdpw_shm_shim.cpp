// Preloaded into xdg-desktop-portal-wlr 0.7 (Debian 12) on a compositor that
// renders in software and so has no DMA-BUF. That backend refuses to start a
// screen cast unless the compositor's screencopy frame announces a DMA-BUF
// format besides its shared-memory one. This wraps the frame's listener and,
// after each shared-memory `buffer` event, repeats it as a `linux_dmabuf`
// event of the same size and the matching DRM fourcc; with no DMA-BUF device
// the backend then goes on with shared-memory buffers.
#include <cstdint>
#include <cstring>

#include <dlfcn.h>

extern "C" {

struct wl_proxy;
const char* wl_proxy_get_class(struct wl_proxy* proxy);

}  // extern "C"

namespace {

using BufferEvent = void (*)(void* data, wl_proxy* frame, std::uint32_t format, std::uint32_t width,
                             std::uint32_t height, std::uint32_t stride);
using DmabufEvent = void (*)(void* data, wl_proxy* frame, std::uint32_t format, std::uint32_t width,
                             std::uint32_t height);
using AnyEvent = void (*)();

// zwlr_screencopy_frame_v1's listener, protocol version 3.
struct FrameListener {
  BufferEvent buffer;
  AnyEvent flags;
  AnyEvent ready;
  AnyEvent failed;
  AnyEvent damage;
  DmabufEvent linux_dmabuf;
  AnyEvent buffer_done;
};

const FrameListener* original = nullptr;  // the backend uses one static listener
FrameListener wrapped;

void on_buffer(void* data, wl_proxy* frame, std::uint32_t format, std::uint32_t width, std::uint32_t height,
               std::uint32_t stride) {
  original->buffer(data, frame, format, width, height, stride);
  // wl_shm formats 0 and 1 are ARGB8888 and XRGB8888; every other is a DRM fourcc already.
  const std::uint32_t fourcc = format == 0 ? 0x34325241u /* AR24 */ : format == 1 ? 0x34325258u /* XR24 */ : format;
  original->linux_dmabuf(data, frame, fourcc, width, height);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int wl_proxy_add_listener(wl_proxy* proxy, void (**implementation)(),
                                                                            void* data) {
  using AddListener = int (*)(wl_proxy*, void (**)(), void*);
  static const auto real = reinterpret_cast<AddListener>(dlsym(RTLD_NEXT, "wl_proxy_add_listener"));
  if (std::strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
    const auto* listener = reinterpret_cast<const FrameListener*>(implementation);
    if (!original) {
      original = listener;
      wrapped = *original;
      wrapped.buffer = on_buffer;
    }
    if (listener == original) implementation = reinterpret_cast<void (**)()>(&wrapped);
  }
  return real(proxy, implementation, data);
}
