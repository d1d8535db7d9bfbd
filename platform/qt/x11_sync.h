#pragma once

#include <optional>
#include <vector>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace corvalen {

// Returns once the X server has handled every request the program's windows
// have made so far, without delivering any event to them: their geometry
// stays what the program set. Does nothing on a platform other than X11.
void sync_windows_with_x_server();

// Takes every shape off a native window of the program, so that all of it is
// drawn and takes input again. Does nothing on a platform other than X11.
void clear_window_shape(unsigned long native_window);

// Where the X server has the window's top-left corner (of its client area)
// on the screen, once it is viewable; nothing while it is not, or on a
// platform other than X11.
std::optional<QPoint> viewable_window_position(unsigned long native_window);

// The window's size as the X server has it; nothing on a platform other
// than X11.
std::optional<QSize> window_size_on_server(unsigned long native_window);

// Asks the X server for the window's size again, in device pixels: a
// request Qt sent while it re-created the window may not have reached the
// window it now has, and Qt sends nothing for a size it believes it has.
void resize_window_on_server(unsigned long native_window, QSize size);

// Puts a window that bypasses the window manager exactly on `device_rect`,
// in the X server's pixels: at a fractional scale no rectangle of Qt's
// pixels may map onto it. Does nothing on a platform other than X11.
void place_window_on_server(unsigned long native_window, const QRect& device_rect);

// The frame the window manager drew around the window, as it announces it
// (_NET_FRAME_EXTENTS); nothing before it has framed the window.
std::optional<QMargins> window_frame_extents(unsigned long native_window);

// Puts the program's windows `ours` (children of the root that bypass the
// window manager) back over any other program's window that has come to
// cover part of them, but under `yield_to`, windows of the program that must
// stay readable above them (a message box). Returns whether it moved them;
// false also on a platform other than X11.
bool restack_over_others(const std::vector<unsigned long>& ours, const std::vector<unsigned long>& yield_to);

}  // namespace corvalen
