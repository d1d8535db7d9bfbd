/*
 * Works out which monitor a screen-cast picture shows, and maps rectangles of the picture-scaled
 * root into that picture. find_shared_monitor keeps the monitors whose shape fits the picture,
 * then picks one by the stream's stated position or because it is the only fit, and pairs it with
 * a scale. to_picture and outside both scale the monitor's corners with the same rounding, so a
 * rectangle judged to be on the monitor maps inside its picture.
 */
#include "platform/portal/shared_monitor.h"

#include <cmath>
#include <stdexcept>

namespace corvalen::portal {

namespace {

// Scales are the output's, so the picture has the monitor's shape; a
// fractional scale rounds the monitor's size by a pixel at most.
std::optional<double> scale_onto(const Monitor& monitor, ScreenSize picture) {
  // Only the horizontal ratio is returned. The vertical one is used only as the tolerance for the
  // cross-check below.
  const int width = width_of(monitor.rect), height = height_of(monitor.rect);
  // Empty or inverted sizes are rejected before the divisions below can divide by zero.
  if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0) return std::nullopt;
  const double across = static_cast<double>(picture.width) / width;
  const double down = static_cast<double>(picture.height) / height;
  // The picture fits when either ratio predicts the other side to within one monitor pixel. For
  // example, monitor 1280 x 720 and picture 2560 x 1440 give 2 * 720 = 1440, so it fits. Monitor
  // 1024 x 768 with the same picture gives 2.5 * 768 = 1920, which is 480 off, so it is rejected.
  if (std::abs(across * height - picture.height) > across || std::abs(down * width - picture.width) > down) {
    return std::nullopt;
  }
  return across;
}

std::string describe(const Monitor& monitor) {
  return monitor.name + " (" + std::to_string(width_of(monitor.rect)) + " x " +
         std::to_string(height_of(monitor.rect)) + " at " + std::to_string(monitor.rect.left) + "," +
         std::to_string(monitor.rect.top) + ")";
}

// std::lround rounds halves away from zero, for example 641 * 1.5 = 961.5 becomes 962.
int scaled(int length, double scale) {
  return static_cast<int>(std::lround(length * scale));
}

}  // namespace

// The rectangle is already in picture pixels, so it is only shifted. A monitor at 640,100 with
// scale 2 has its corner at 1280,200, so a left of 1270 becomes -10.
ScreenRect SharedMonitor::to_picture(const ScreenRect& rect) const {
  const int left = scaled(monitor.rect.left, picture_scale), top = scaled(monitor.rect.top, picture_scale);
  return {rect.left - left, rect.top - top, rect.right - left, rect.bottom - top};
}

std::optional<std::string> SharedMonitor::outside(const ScreenRect& rect, ScreenSize scaled_root) const {
  // Clamping to the screen first drops the part beyond the screen, which is black on any monitor.
  const ScreenRect on_screen{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, scaled_root.width),
                             std::min(rect.bottom, scaled_root.height)};
  // A rectangle entirely off the screen has nothing to report.
  if (on_screen.left >= on_screen.right || on_screen.top >= on_screen.bottom) return std::nullopt;
  const ScreenRect shown{scaled(monitor.rect.left, picture_scale), scaled(monitor.rect.top, picture_scale),
                         scaled(monitor.rect.right, picture_scale), scaled(monitor.rect.bottom, picture_scale)};
  if (on_screen.left >= shown.left && on_screen.top >= shown.top && on_screen.right <= shown.right &&
      on_screen.bottom <= shown.bottom) {
    return std::nullopt;
  }
  return "The recorded area lies outside the monitor the desktop shares, " + describe(monitor) +
         ": move the area onto that monitor, or share the monitor it is on.";
}

SharedMonitor find_shared_monitor(const StreamProperties& stream, ScreenSize picture,
                                  const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return {{"1", {0, 0, picture.width, picture.height}, true}, 1.0};
  // The screen is the monitor, whatever the desktop says of it.
  if (monitors.size() == 1 && width_of(monitors.front().rect) > 0) {
    // The scale comes from the width alone; the shape is not checked here.
    return {monitors.front(), static_cast<double>(picture.width) / width_of(monitors.front().rect)};
  }
  std::vector<SharedMonitor> shaped;
  for (const Monitor& monitor : monitors) {
    if (const auto scale = scale_onto(monitor, picture)) shaped.push_back({monitor, *scale});
  }
  // A position of 0,0 is ignored. It must match a fitting monitor's unscaled corner exactly to be
  // believed.
  if (stream.position && ((*stream.position)[0] != 0 || (*stream.position)[1] != 0)) {
    for (const SharedMonitor& candidate : shaped) {
      if (candidate.monitor.rect.left == (*stream.position)[0] && candidate.monitor.rect.top == (*stream.position)[1]) {
        return candidate;
      }
    }
  }
  if (shaped.size() == 1) return shaped.front();
  const std::string size = std::to_string(picture.width) + " x " + std::to_string(picture.height);
  if (shaped.empty()) {
    throw std::runtime_error("Cannot tell which monitor the desktop shares: none has the shape of its picture (" +
                             size + ").");
  }
  std::string names;
  // Joins each fitting monitor's description with commas for the error message.
  for (const SharedMonitor& candidate : shaped) names += (names.empty() ? "" : ", ") + describe(candidate.monitor);
  throw std::runtime_error(
      "Cannot tell which monitor the desktop shares: it does not say where the monitor lies, "
      "and its picture (" +
      size + ") fits each of " + names + ".");
}

}  // namespace corvalen::portal
