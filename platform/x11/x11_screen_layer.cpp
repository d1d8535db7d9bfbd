#include "platform/x11/x11_screen_layer.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/screen/arrow_cursor.h"
#include "platform/screen/premultiplied_argb.h"
#include "platform/x11/monitors.h"
#include "platform/x11/shm_segment.h"
#include "platform/x11/xcb_owners.h"

namespace corvalen {

using x11::XcbConnection;
using x11::XcbReply;

namespace {

// Beyond this a copy is refused rather than attempted (a 16k x 16k screen at
// 32 bits is 1 GiB).
constexpr std::int64_t kMaxCopyBytes = std::int64_t{1} << 30;

struct Rect {
  std::int64_t left, top, right, bottom;
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

// Rows [first, last) of a copied rectangle that must be read again.
struct RowSpan {
  std::int64_t first = 0, last = 0;
  bool empty() const { return last <= first; }
  RowSpan joined(const RowSpan& other) const {
    if (other.empty()) return *this;
    if (empty()) return other;
    return {std::min(first, other.first), std::max(last, other.last)};
  }
};

// Whether request `sequence` came at or after `since` (sequence numbers wrap).
bool at_or_after(std::uint32_t sequence, std::uint32_t since) {
  return static_cast<std::int32_t>(sequence - since) >= 0;
}

// Frame blocks the server keeps mapped; beyond this the one attached
// longest ago is let go (the frames in flight are far fewer).
constexpr std::size_t kMaxAttachedTargets = 16;

// A picture drawn while a copy was being made is read again by the same
// copy at most this often, so that a screen drawn without pause still ends it.
constexpr int kMaxRereads = 2;

// What changed on the screen since the last grab: nothing, some rectangles,
// or an unknown amount (no tracking, a lost report), which means everything.
struct Changes {
  bool everything = true;
  std::vector<Rect> rectangles;

  RowSpan rows_within(const Rect& rect) const {
    if (everything) return {0, rect.bottom - rect.top};
    RowSpan rows{rect.bottom - rect.top, 0};
    for (const Rect& r : rectangles) {
      const Rect cut{std::max(r.left, rect.left), std::max(r.top, rect.top), std::min(r.right, rect.right),
                     std::min(r.bottom, rect.bottom)};
      if (cut.empty()) continue;
      rows.first = std::min(rows.first, cut.top - rect.top);
      rows.last = std::max(rows.last, cut.bottom - rect.top);
    }
    return rows;
  }
};

xcb_screen_t* screen_of(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (; it.rem > 0; --number, xcb_screen_next(&it)) {
    if (number == 0) return it.data;
  }
  return nullptr;
}

const xcb_visualtype_t* visual_of(const xcb_screen_t* screen) {
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) return v.data;
    }
  }
  return nullptr;
}

const xcb_format_t* format_of(xcb_connection_t* connection, std::uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == depth) return f.data;
  }
  return nullptr;
}

bool extension_present(xcb_connection_t* connection, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  return data != nullptr && data->present;
}

bool damage_usable(xcb_connection_t* connection) {
  if (!extension_present(connection, &xcb_damage_id)) return false;
  XcbReply<xcb_damage_query_version_reply_t> reply(
      xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr));
  return reply != nullptr;
}

bool xfixes_usable(xcb_connection_t* connection) {
  if (!extension_present(connection, &xcb_xfixes_id)) return false;
  // XFixes answers nothing until the client has said which version it speaks.
  XcbReply<xcb_xfixes_query_version_reply_t> reply(
      xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
  return reply != nullptr;
}

void swap_bytes(std::uint8_t* data, std::size_t size_bytes, int bits_per_pixel) {
  const std::size_t bytes = static_cast<std::size_t>(bits_per_pixel) / 8;
  if (bytes < 2) return;
  for (std::size_t i = 0; i + bytes <= size_bytes; i += bytes) std::reverse(data + i, data + i + bytes);
}

}  // namespace

struct X11ScreenLayer::State {
  XcbConnection connection;
  xcb_screen_t* screen = nullptr;
  PixelFormat format;
  int scanline_pad_bits = 32;
  std::uint32_t black_pixel = 0;
  int colormap_entries = 0;
  bool server_big_endian = false;
  bool use_shm = false;
  bool xfixes = false;
  std::unique_ptr<x11::ShmSegment> segment;
  // Where the copy under way may read the whole rectangle to, if anywhere.
  const CopyTarget* target = nullptr;
  // Targets the server has mapped (MIT-SHM 1.2 takes a memory file), the
  // last used last; whether the server can at all, once asked.
  struct Attached {
    std::uint64_t id = 0;
    xcb_shm_seg_t segment = 0;
  };
  std::vector<Attached> attached;
  std::optional<bool> attaches_files;
  std::uint64_t copies_into_targets = 0;
  // The cursor is asked for together with every copy, so that a grab waits
  // for the server once, not twice; an answer nobody took is dropped.
  std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursor_request;
  XcbReply<xcb_get_image_reply_t> plain_image;  // the last plain GetImage reply
  std::vector<std::uint8_t> clipped;            // a rectangle that reaches past the screen

  // The answer current_cursor() last read: it carries the cursor's picture.
  XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor_reply;
  CursorPicture real_cursor;
  std::optional<std::uint32_t> real_cursor_serial;  // the serial real_cursor was made from
  // With DAMAGE the server tells which parts of the screen were drawn since
  // the last grab; a grab then reads only the rows that changed into the
  // picture kept from the last one (the segment, or the plain reply).
  xcb_damage_damage_t damage = XCB_NONE;
  xcb_xfixes_region_t damaged_region = XCB_NONE;
  std::uint8_t damage_first_event = 0;
  // A report comes after the first drawing once our region has been
  // emptied, with the sequence of the last request of ours the server had
  // read then: drawn before our read of the screen, it is earlier than that
  // read's request, and the copy takes the changes again. `read_sequence`
  // is the request the copy's picture is current at: the read of the screen,
  // or where no row needed reading, the request that fetched the changes.
  std::uint32_t subtract_sequence = 0;
  std::uint32_t read_sequence = 0;
  std::optional<std::uint32_t> damage_reported;  // the last report's sequence
  // Most of the rectangle changed at the last copy (an animation, a video):
  // the next copy reads it whole without first waiting to learn what
  // changed, and learns it from the same round trip.
  bool read_whole_next = false;
  std::optional<Rect> kept;       // the rectangle the kept picture shows
  std::optional<Rect> requested;  // the rectangle the last copy was asked for
  std::uint64_t picture_number = 0;
  // The root window's size as the server last announced it, when it differs
  // from the one the layer started with.
  std::optional<std::pair<int, int>> resized_to;
  // RandR's events, where the server has them: monitors switched on or off,
  // moved or unplugged. After one the monitors are read again, once, at the
  // next copy.
  std::optional<std::uint8_t> randr_first_event;
  bool monitors_changed = false;
  // The rectangle being recorded lies on no monitor any more.
  bool monitor_gone = false;

  std::size_t stride_bytes(std::int64_t width) const {
    const std::int64_t bits = width * format.bits_per_pixel;
    return static_cast<std::size_t>((bits + scanline_pad_bits - 1) / scanline_pad_bits * scanline_pad_bits / 8);
  }
  ~State();
  void ask_for_cursor();
  void track_damage();
  void watch_root_size();
  void watch_monitors();
  // Whether the rectangle still lies, at least in part, on a monitor.
  bool on_a_monitor(const Rect& rect);
  // Reads every event that came; true when one of them was an error.
  bool drain_events();
  // Moves what was drawn since the last call into our region and asks for
  // it; changes_asked() reads the answer.
  std::optional<xcb_xfixes_fetch_region_cookie_t> ask_changes();
  Changes changes_asked(std::optional<xcb_xfixes_fetch_region_cookie_t> asked);
  Changes take_changes() { return changes_asked(ask_changes()); }
  // `changed`: the rows that differ from the last copy's picture, counted
  // from the rectangle's top.
  std::optional<ScreenImage> read_changed_rows(const Rect& rect, const Rect& visible, RowSpan& changed);
  std::optional<ScreenImage> read_whole(const Rect& rect, const Rect& visible, RowSpan& changed);
  // The server refuses a GetImage that reaches past the root window.
  std::optional<ScreenImage> fetch_visible(const Rect& rect, const Rect& visible, const Changes& changes,
                                           RowSpan& read) {
    if (visible == rect) return fetch(rect, changes, read);
    target = nullptr;  // it takes the whole rectangle, never the part on the screen
    return fetch_clipped(rect, visible, changes, read);
  }
  // Whether something was drawn after the changes were taken but before the
  // screen was read: the picture may lack it, though the screen showed it.
  bool drawn_before_read();
  // `read`: the rows read from the server, counted from the rectangle's top.
  std::optional<ScreenImage> fetch(const Rect& rect, const Changes& changes, RowSpan& read);
  // Into `data`, which the server knows as `shm` from byte `offset` on.
  std::optional<ScreenImage> fetch_shm(const Rect& rect, std::size_t stride, RowSpan rows, xcb_shm_seg_t shm,
                                       std::size_t offset, std::uint8_t* data);
  // The target's memory as the server knows it; empty where it cannot map it.
  std::optional<xcb_shm_seg_t> attach_target(const CopyTarget& target);
  std::optional<ScreenImage> fetch_plain(const Rect& rect, std::size_t stride, std::size_t size_bytes);
  std::optional<ScreenImage> fetch_clipped(const Rect& rect, const Rect& visible, const Changes& changes,
                                           RowSpan& read);
};

X11ScreenLayer::State::~State() {
  if (!connection) return;
  if (damage != XCB_NONE) xcb_damage_destroy(connection.get(), damage);
  if (damaged_region != XCB_NONE) xcb_xfixes_destroy_region(connection.get(), damaged_region);
  for (const Attached& a : attached) xcb_shm_detach(connection.get(), a.segment);
  xcb_flush(connection.get());
}

// Reports only that something was drawn (which we never wait for); the
// rectangles themselves are fetched at each grab.
void X11ScreenLayer::State::track_damage() {
  xcb_connection_t* c = connection.get();
  if (!xfixes || !damage_usable(c)) return;
  const xcb_xfixes_region_t region = xcb_generate_id(c);
  const xcb_damage_damage_t tracker = xcb_generate_id(c);
  XcbReply<xcb_generic_error_t> region_error(
      xcb_request_check(c, xcb_xfixes_create_region_checked(c, region, 0, nullptr)));
  if (region_error) return;
  damaged_region = region;
  XcbReply<xcb_generic_error_t> damage_error(
      xcb_request_check(c, xcb_damage_create_checked(c, tracker, screen->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
  if (damage_error) return;
  damage = tracker;
  damage_first_event = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
}

// Moves what was drawn since the last call into our region and reads it. An
// error on the connection (a lost report, a refused request) is taken as
// "everything changed".
std::optional<xcb_xfixes_fetch_region_cookie_t> X11ScreenLayer::State::ask_changes() {
  if (damage == XCB_NONE) return std::nullopt;
  xcb_connection_t* c = connection.get();
  subtract_sequence = xcb_damage_subtract(c, damage, XCB_NONE, damaged_region).sequence;
  const xcb_xfixes_fetch_region_cookie_t fetch = xcb_xfixes_fetch_region(c, damaged_region);
  read_sequence = fetch.sequence;
  return fetch;
}

Changes X11ScreenLayer::State::changes_asked(std::optional<xcb_xfixes_fetch_region_cookie_t> asked) {
  Changes changes;
  if (!asked) return changes;
  xcb_connection_t* c = connection.get();
  XcbReply<xcb_xfixes_fetch_region_reply_t> reply(xcb_xfixes_fetch_region_reply(c, *asked, nullptr));
  const bool lost = drain_events() || reply == nullptr;
  if (lost) return changes;
  changes.everything = false;
  const xcb_rectangle_t* rectangles = xcb_xfixes_fetch_region_rectangles(reply.get());
  const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
  changes.rectangles.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const xcb_rectangle_t& r = rectangles[i];
    changes.rectangles.push_back(Rect{r.x, r.y, std::int64_t{r.x} + r.width, std::int64_t{r.y} + r.height});
  }
  return changes;
}

// The server tells of a resolution change as a new size of the root window.
void X11ScreenLayer::State::watch_root_size() {
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection.get(), screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection.get());
}

void X11ScreenLayer::State::watch_monitors() {
  xcb_connection_t* c = connection.get();
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (!randr || !randr->present) return;
  XcbReply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (!version) return;
  randr_first_event = randr->first_event;
  xcb_randr_select_input(
      c, screen->root,
      XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  xcb_flush(c);
}

bool X11ScreenLayer::State::on_a_monitor(const Rect& rect) {
  for (const Monitor& m : x11::read_monitors(connection.get(), screen->root)) {
    if (rect.left < m.rect.right && m.rect.left < rect.right && rect.top < m.rect.bottom && m.rect.top < rect.bottom) {
      return true;
    }
  }
  return false;
}

bool X11ScreenLayer::State::drawn_before_read() {
  if (damage == XCB_NONE) return false;
  drain_events();
  return damage_reported && at_or_after(*damage_reported, subtract_sequence) &&
         !at_or_after(*damage_reported, read_sequence);
}

bool X11ScreenLayer::State::drain_events() {
  bool error = false;
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection.get())}) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == 0) error = true;
    if (damage != XCB_NONE && type == damage_first_event + XCB_DAMAGE_NOTIFY) damage_reported = event->full_sequence;
    if (randr_first_event && (type == *randr_first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                              type == *randr_first_event + XCB_RANDR_NOTIFY)) {
      monitors_changed = true;
    }
    if (type != XCB_CONFIGURE_NOTIFY) continue;
    const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get());
    if (configure->window != screen->root) continue;
    const bool same = configure->width == screen->width_in_pixels && configure->height == screen->height_in_pixels;
    resized_to = same ? std::nullopt : std::optional<std::pair<int, int>>({configure->width, configure->height});
  }
  return error;
}

X11ScreenLayer::X11ScreenLayer(const Options& options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  int screen_number = 0;
  s.connection.reset(
      xcb_connect(options.display_name.empty() ? nullptr : options.display_name.c_str(), &screen_number));
  if (xcb_connection_has_error(s.connection.get())) {
    throw std::runtime_error("Cannot open the X display \"" + options.display_name + "\"");
  }
  xcb_connection_t* c = s.connection.get();
  s.screen = screen_of(c, screen_number);
  const xcb_format_t* format = s.screen ? format_of(c, s.screen->root_depth) : nullptr;
  const xcb_visualtype_t* visual = s.screen ? visual_of(s.screen) : nullptr;
  if (!format || !visual) throw std::runtime_error("The X display describes no pixel format for its screen");
  s.format.bits_per_pixel = format->bits_per_pixel;
  if (s.format.bits_per_pixel % 8 != 0 || s.format.bits_per_pixel > 32) {
    throw std::runtime_error("Screens of " + std::to_string(s.format.bits_per_pixel) +
                             " bits per pixel are not supported");
  }
  s.scanline_pad_bits = format->scanline_pad;
  const bool indexed = visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR;
  if (!indexed) {
    s.format.red_mask = visual->red_mask;
    s.format.green_mask = visual->green_mask;
    s.format.blue_mask = visual->blue_mask;
  }
  s.black_pixel = s.screen->black_pixel;
  s.colormap_entries = visual->colormap_entries;
  s.server_big_endian = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  s.use_shm = options.use_shm && extension_present(c, &xcb_shm_id);
  s.xfixes = xfixes_usable(c);
  if (options.use_damage) s.track_damage();
  s.watch_root_size();
  s.watch_monitors();
}

X11ScreenLayer::~X11ScreenLayer() = default;

PixelFormat X11ScreenLayer::pixel_format() const {
  return state_->format;
}
std::int32_t X11ScreenLayer::width() const {
  return state_->screen->width_in_pixels;
}
std::int32_t X11ScreenLayer::height() const {
  return state_->screen->height_in_pixels;
}
bool X11ScreenLayer::uses_shm() const {
  return state_->use_shm;
}
bool X11ScreenLayer::tracks_damage() const {
  return state_->damage != XCB_NONE;
}
std::uint64_t X11ScreenLayer::copies_into_targets() const {
  return state_->copies_into_targets;
}
const CursorPicture& X11ScreenLayer::arrow_cursor() const {
  return standard_arrow_cursor();
}

std::optional<ScreenImage> X11ScreenLayer::copy_rectangle(std::int32_t left, std::int32_t top, std::int32_t width,
                                                          std::int32_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  State& s = *state_;
  if (s.damage == XCB_NONE) s.drain_events();
  // Every rectangle is placed against the size the layer started with.
  if (s.resized_to || s.monitor_gone || xcb_connection_has_error(s.connection.get())) return std::nullopt;
  const Rect rect{left, top, std::int64_t{left} + width, std::int64_t{top} + height};
  // A monitor unplugged or switched off may leave the screen's size as it
  // was, and the rectangle in a part of it that no monitor shows any more.
  if (std::exchange(s.monitors_changed, false) && !s.on_a_monitor(rect)) {
    s.monitor_gone = true;
    return std::nullopt;
  }
  if (static_cast<std::int64_t>(s.stride_bytes(width)) * height > kMaxCopyBytes) {
    s.kept.reset();
    s.requested.reset();
    return std::nullopt;
  }
  s.ask_for_cursor();
  const Rect visible{std::max<std::int64_t>(rect.left, 0), std::max<std::int64_t>(rect.top, 0),
                     std::min<std::int64_t>(rect.right, this->width()),
                     std::min<std::int64_t>(rect.bottom, this->height())};
  RowSpan read;
  std::optional<ScreenImage> image = s.damage != XCB_NONE && s.read_whole_next && s.requested == rect
                                         ? s.read_whole(rect, visible, read)
                                         : s.read_changed_rows(rect, visible, read);
  if (!image) {
    s.requested.reset();
    return image;
  }
  if (s.damage == XCB_NONE) return image;
  const bool same_rectangle = s.requested == rect && s.picture_number != 0;
  if (!read.empty() || !same_rectangle) ++s.picture_number;
  if (same_rectangle) {
    image->changed_rows = read.empty()
                              ? ScreenRows{}
                              : ScreenRows{static_cast<std::int32_t>(read.first), static_cast<std::int32_t>(read.last)};
  }
  s.requested = rect;
  image->picture_number = s.picture_number;
  return image;
}

std::optional<ScreenImage> X11ScreenLayer::State::read_changed_rows(const Rect& rect, const Rect& visible,
                                                                    RowSpan& changed) {
  Changes changes = take_changes();
  std::optional<ScreenImage> image = fetch_visible(rect, visible, changes, changed);
  // A picture drawn just before this copy must not wait for the next one,
  // where the picture after it may already have replaced it.
  for (int again = 0; image && again < kMaxRereads && drawn_before_read(); ++again) {
    RowSpan more;
    changes = take_changes();
    image = fetch_visible(rect, visible, changes, more);
    changed = changed.joined(more);
  }
  const RowSpan rows = changes.rows_within(rect);
  read_whole_next = 4 * (rows.last - rows.first) >= 3 * (rect.bottom - rect.top);
  return image;
}

// The changes are asked for before the read and their answer read after
// it: one round trip. What was drawn before the read began is in the
// changes, or else the read came after the region was emptied and found it.
std::optional<ScreenImage> X11ScreenLayer::State::read_whole(const Rect& rect, const Rect& visible, RowSpan& changed) {
  const std::optional<xcb_xfixes_fetch_region_cookie_t> asked = ask_changes();
  RowSpan read;
  std::optional<ScreenImage> image = fetch_visible(rect, visible, Changes{}, read);
  const Changes changes = changes_asked(asked);
  const RowSpan rows = changes.rows_within(rect);
  // Drawn between emptying the region and the read: where is not known.
  changed = drawn_before_read() ? read : rows;
  read_whole_next = 4 * (rows.last - rows.first) >= 3 * (rect.bottom - rect.top);
  return image;
}

void X11ScreenLayer::State::ask_for_cursor() {
  if (!xfixes) return;
  if (cursor_request) xcb_discard_reply(connection.get(), cursor_request->sequence);
  cursor_request = xcb_xfixes_get_cursor_image(connection.get());
}

// Reads the rows of the rectangle that changed into the picture kept from the
// last grab of the same rectangle, or all of it where there is none.
std::optional<ScreenImage> X11ScreenLayer::State::fetch(const Rect& rect, const Changes& changes, RowSpan& read) {
  const std::size_t stride = stride_bytes(rect.right - rect.left);
  const std::size_t size_bytes = stride * static_cast<std::size_t>(rect.bottom - rect.top);
  bool have_kept = kept == rect;
  kept.reset();
  std::optional<ScreenImage> image;
  if (use_shm) {
    if (!segment || segment->size_bytes() < size_bytes) {
      have_kept = false;
      segment.reset();
      segment = x11::ShmSegment::attach(connection.get(), size_bytes);
    }
    const RowSpan all{0, rect.bottom - rect.top};
    const RowSpan changed = changes.rows_within(rect);
    // Where the whole picture changed, the server writes it into the frame
    // itself and saves us the copy; the segment then no longer holds it.
    if (target && changed.first <= all.first && changed.last >= all.last && target->stride_bytes == stride &&
        target->offset + size_bytes <= target->file_bytes) {
      if (const std::optional<xcb_shm_seg_t> shm = attach_target(*target)) {
        read = all;
        image = fetch_shm(rect, stride, all, *shm, target->offset, target->pixels);
        if (image) ++copies_into_targets;
        return image;
      }
    }
    if (segment) {
      const RowSpan rows = have_kept ? changed : all;
      read = rows;
      image = fetch_shm(rect, stride, rows, segment->id(), 0, segment->data());
      if (image) kept = rect;
      return image;
    }
    use_shm = false;
  }
  if (have_kept && plain_image && changes.rows_within(rect).empty()) {
    image =
        ScreenImage{xcb_get_image_data(plain_image.get()), stride, static_cast<std::int32_t>(rect.right - rect.left),
                    static_cast<std::int32_t>(rect.bottom - rect.top)};
  } else {
    read = RowSpan{0, rect.bottom - rect.top};
    image = fetch_plain(rect, stride, size_bytes);
  }
  if (image) kept = rect;
  return image;
}

// The memory holds the whole rectangle, so rows read at their own offset
// land in place around the ones that did not change.
std::optional<ScreenImage> X11ScreenLayer::State::fetch_shm(const Rect& rect, std::size_t stride, RowSpan rows,
                                                            xcb_shm_seg_t shm, std::size_t offset, std::uint8_t* data) {
  xcb_connection_t* c = connection.get();
  const auto width = static_cast<std::uint16_t>(rect.right - rect.left);
  const auto height = static_cast<std::uint16_t>(rect.bottom - rect.top);
  if (!rows.empty()) {
    const auto row_count = static_cast<std::uint16_t>(rows.last - rows.first);
    const xcb_shm_get_image_cookie_t request = xcb_shm_get_image(
        c, screen->root, static_cast<std::int16_t>(rect.left), static_cast<std::int16_t>(rect.top + rows.first), width,
        row_count, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm,
        static_cast<std::uint32_t>(offset + stride * static_cast<std::size_t>(rows.first)));
    read_sequence = request.sequence;
    XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, request, nullptr));
    if (!reply || reply->size < stride * row_count) return std::nullopt;
  }
  return ScreenImage{data, stride, width, height};
}

std::optional<xcb_shm_seg_t> X11ScreenLayer::State::attach_target(const CopyTarget& target) {
  xcb_connection_t* c = connection.get();
  const auto known =
      std::find_if(attached.begin(), attached.end(), [&](const Attached& a) { return a.id == target.id; });
  if (known != attached.end()) {
    std::rotate(known, known + 1, attached.end());
    return attached.back().segment;
  }
  if (!attaches_files) {
    XcbReply<xcb_shm_query_version_reply_t> version(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    attaches_files = version && (version->major_version > 1 || version->minor_version >= 2);
  }
  if (!*attaches_files || target.fd < 0 || target.file_bytes > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  if (attached.size() >= kMaxAttachedTargets) {
    xcb_shm_detach(c, attached.front().segment);
    attached.erase(attached.begin());
  }
  // The connection closes the descriptor it sends.
  const int fd = fcntl(target.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const xcb_shm_seg_t shm = xcb_generate_id(c);
  XcbReply<xcb_generic_error_t> error(xcb_request_check(c, xcb_shm_attach_fd_checked(c, shm, fd, 0)));
  if (error) {
    attaches_files = false;
    return std::nullopt;
  }
  attached.push_back({target.id, shm});
  return shm;
}

std::optional<ScreenImage> X11ScreenLayer::State::fetch_plain(const Rect& rect, std::size_t stride,
                                                              std::size_t size_bytes) {
  xcb_connection_t* c = connection.get();
  const auto width = static_cast<std::uint16_t>(rect.right - rect.left);
  const auto height = static_cast<std::uint16_t>(rect.bottom - rect.top);
  const xcb_get_image_cookie_t request =
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(rect.left),
                    static_cast<std::int16_t>(rect.top), width, height, ~0u);
  read_sequence = request.sequence;
  plain_image.reset(xcb_get_image_reply(c, request, nullptr));
  if (!plain_image || static_cast<std::size_t>(xcb_get_image_data_length(plain_image.get())) < size_bytes) {
    return std::nullopt;
  }
  std::uint8_t* data = xcb_get_image_data(plain_image.get());
  if (server_big_endian) swap_bytes(data, size_bytes, format.bits_per_pixel);
  return ScreenImage{data, stride, width, height};
}

// Fetches what is on the screen and places it in a black image of the full
// size: the costlier path, taken only at the screen's edges.
std::optional<ScreenImage> X11ScreenLayer::State::fetch_clipped(const Rect& rect, const Rect& visible,
                                                                const Changes& changes, RowSpan& read) {
  const std::int64_t width = rect.right - rect.left;
  const std::int64_t height = rect.bottom - rect.top;
  const std::size_t stride = stride_bytes(width);
  const bool black_is_zero = format.bits_per_pixel != 8 || !format.indexed();
  std::vector<std::uint8_t> image(stride * static_cast<std::size_t>(height),
                                  black_is_zero ? 0 : static_cast<std::uint8_t>(black_pixel));
  if (visible.empty()) kept.reset();  // the changes just taken are lost to it
  if (!visible.empty()) {
    RowSpan part_read;
    const std::optional<ScreenImage> part = fetch(visible, changes, part_read);
    if (!part) return std::nullopt;
    if (!part_read.empty()) read = {part_read.first + visible.top - rect.top, part_read.last + visible.top - rect.top};
    const std::size_t pixel_bytes = static_cast<std::size_t>(format.bits_per_pixel) / 8;
    const std::size_t row_bytes = static_cast<std::size_t>(part->width) * pixel_bytes;
    const std::size_t x_offset = static_cast<std::size_t>(visible.left - rect.left) * pixel_bytes;
    for (std::int32_t y = 0; y < part->height; ++y) {
      std::uint8_t* to = image.data() + static_cast<std::size_t>(visible.top - rect.top + y) * stride + x_offset;
      std::memcpy(to, part->pixels + static_cast<std::size_t>(y) * part->stride_bytes, row_bytes);
    }
  }
  clipped = std::move(image);
  return ScreenImage{clipped.data(), stride, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

bool X11ScreenLayer::takes_copy_targets() const {
  return state_->use_shm && state_->attaches_files != false;
}

std::optional<ScreenImage> X11ScreenLayer::copy_rectangle_into(std::int32_t left, std::int32_t top, std::int32_t width,
                                                               std::int32_t height, const CopyTarget& target) {
  struct Offered {
    const CopyTarget*& target;
    ~Offered() { target = nullptr; }
  } offered{state_->target};
  state_->target = &target;
  return copy_rectangle(left, top, width, height);
}

CursorState X11ScreenLayer::current_cursor() {
  xcb_connection_t* c = state_->connection.get();
  CursorState cursor;
  state_->cursor_reply.reset();
  if (state_->xfixes) {
    if (!state_->cursor_request) state_->ask_for_cursor();
    const xcb_xfixes_get_cursor_image_cookie_t request = *std::exchange(state_->cursor_request, std::nullopt);
    state_->cursor_reply.reset(xcb_xfixes_get_cursor_image_reply(c, request, nullptr));
    if (const xcb_xfixes_get_cursor_image_reply_t* reply = state_->cursor_reply.get()) {
      cursor.position = ScreenPoint{reply->x, reply->y};
      cursor.hot_spot = ScreenPoint{reply->xhot, reply->yhot};
      cursor.shape_serial = reply->cursor_serial;
      return cursor;
    }
  }
  XcbReply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, state_->screen->root), nullptr));
  if (pointer && pointer->same_screen) cursor.position = ScreenPoint{pointer->root_x, pointer->root_y};
  return cursor;
}

const CursorPicture* X11ScreenLayer::real_cursor() {
  const xcb_xfixes_get_cursor_image_reply_t* reply = state_->cursor_reply.get();
  if (!reply) return nullptr;
  if (state_->real_cursor_serial == reply->cursor_serial) return &state_->real_cursor;
  const std::size_t count = std::size_t{reply->width} * reply->height;
  if (static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply)) < count) return nullptr;
  const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(reply);
  CursorPicture& picture = state_->real_cursor;
  picture.width = reply->width;
  picture.height = reply->height;
  picture.hot_spot = ScreenPoint{reply->xhot, reply->yhot};
  picture.argb.resize(count);
  std::transform(image, image + count, picture.argb.begin(), straight_from_premultiplied);
  state_->real_cursor_serial = reply->cursor_serial;
  return &picture;
}

std::optional<std::string> X11ScreenLayer::lost_reason() {
  State& s = *state_;
  if (xcb_connection_has_error(s.connection.get())) return "The connection to the X server was lost.";
  s.drain_events();
  if (s.monitor_gone && !s.resized_to) {
    return std::string("The monitor that showed the recorded area was switched off or unplugged.");
  }
  if (!s.resized_to) return std::nullopt;
  return "The screen's resolution changed from " + std::to_string(width()) + "x" + std::to_string(height()) + " to " +
         std::to_string(s.resized_to->first) + "x" + std::to_string(s.resized_to->second) + ".";
}

std::vector<PaletteEntry> X11ScreenLayer::color_table() {
  const PixelFormat& format = state_->format;
  if (!format.indexed() || format.bits_per_pixel > 8) return {};
  std::vector<PaletteEntry> table(std::size_t{1} << format.bits_per_pixel);
  const std::size_t entries = std::min<std::size_t>(table.size(), static_cast<std::size_t>(state_->colormap_entries));
  std::vector<std::uint32_t> pixels(entries);
  for (std::size_t i = 0; i < entries; ++i) pixels[i] = static_cast<std::uint32_t>(i);
  xcb_connection_t* c = state_->connection.get();
  XcbReply<xcb_query_colors_reply_t> reply(xcb_query_colors_reply(
      c, xcb_query_colors(c, state_->screen->default_colormap, static_cast<std::uint32_t>(entries), pixels.data()),
      nullptr));
  if (!reply) return table;
  const xcb_rgb_t* colors = xcb_query_colors_colors(reply.get());
  const auto count =
      std::min<std::size_t>(entries, static_cast<std::size_t>(xcb_query_colors_colors_length(reply.get())));
  for (std::size_t i = 0; i < count; ++i) {
    table[i] =
        PaletteEntry{static_cast<std::uint8_t>(colors[i].blue >> 8), static_cast<std::uint8_t>(colors[i].green >> 8),
                     static_cast<std::uint8_t>(colors[i].red >> 8), 0};
  }
  return table;
}

}  // namespace corvalen
