/*
 * Records where the X server placed the pointer for mouse events sent to one window, using a Qt
 * native event filter that reads core and XInput 2 button and motion events. Positions, relative
 * to the window and in server pixels, go into a 64-slot ring buffer. place_of searches that buffer
 * from newest to oldest for a position within half a scaled pixel of Qt's position. ServerPointer
 * owns the filter, which removes itself from the application when destroyed.
 */
#include "platform/qt/server_pointer.h"

#include <array>
#include <cmath>
#include <cstddef>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>

namespace corvalen {

class ServerPointer::Filter : public QAbstractNativeEventFilter {
public:
  explicit Filter(xcb_window_t window) : window_(window) {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // Without an X11 connection the filter is never installed, so nothing is kept and place_of
    // finds nothing.
    if (connection == nullptr) return;
    // Qt takes the mouse through XInput 2 where the server has it.
    if (const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection, &xcb_input_id);
        input && input->present) {
      // Stays 0 when the server lacks XInput, which the event handling takes to mean no extension
      // events.
      input_opcode_ = input->major_opcode;
    }
    qGuiApp->installNativeEventFilter(this);
  }
  ~Filter() override {
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Masking off the top bit also matches events the server marks as sent by another client.
    switch (event->response_type & 0x7f) {
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE:
      case XCB_MOTION_NOTIFY: {
        // The three share their layout up to the pointer's place.
        const auto* core = reinterpret_cast<const xcb_button_press_event_t*>(event);
        if (core->event == window_) keep(QPoint(core->event_x, core->event_y));
        break;
      }
      case XCB_GE_GENERIC: {
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (input_opcode_ == 0 || generic->extension != input_opcode_) break;
        if (generic->event_type != XCB_INPUT_BUTTON_PRESS && generic->event_type != XCB_INPUT_BUTTON_RELEASE &&
            generic->event_type != XCB_INPUT_MOTION) {
          break;
        }
        const auto* input = reinterpret_cast<const xcb_input_button_press_event_t*>(event);
        if (input->event == window_) keep(QPoint(fixed_to_pixel(input->event_x), fixed_to_pixel(input->event_y)));
        break;
      }
      default:
        break;
    }
    // Always false, so Qt still handles every event seen here.
    return false;
  }

  std::optional<QPoint> place_of(QPointF local, double scale) const {
    // Qt rounds the server's place over its scale; a place it would have
    // rounded to `local` lies within half of its pixel.
    const double reach = scale / 2 + 1e-3;
    for (std::size_t back = 1; back <= count_; ++back) {
      // Adding kKept before subtracting keeps the unsigned index from wrapping; with next_ at 0,
      // the newest slot is 63.
      const QPoint& at = kept_[(next_ + kKept - back) % kKept];
      if (std::abs(at.x() - local.x() * scale) <= reach && std::abs(at.y() - local.y() * scale) <= reach) return at;
    }
    return std::nullopt;
  }

private:
  // Event positions arrive as 16.16 fixed point; flooring sends a fraction toward minus infinity,
  // so -0.5 becomes -1.
  static int fixed_to_pixel(xcb_input_fp1616_t value) { return static_cast<int>(std::floor(value / 65536.0)); }

  // Once all 64 slots are full, each new place overwrites the oldest.
  void keep(QPoint at) {
    kept_[next_] = at;
    next_ = (next_ + 1) % kKept;
    if (count_ < kKept) ++count_;
  }

  // More than Qt hands on from one reading of the server's events.
  static constexpr std::size_t kKept = 64;
  xcb_window_t window_;
  std::uint8_t input_opcode_ = 0;
  std::array<QPoint, kKept> kept_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

ServerPointer::ServerPointer(unsigned long native_window)
    : filter_(std::make_unique<Filter>(static_cast<xcb_window_t>(native_window))) {}

ServerPointer::~ServerPointer() = default;

std::optional<QPoint> ServerPointer::place_of(QPointF local, double scale) const {
  return filter_->place_of(local, scale);
}

}  // namespace corvalen
