#pragma once

#include <memory>
#include <optional>

#include <QPoint>
#include <QPointF>

namespace corvalen {

// Where the X server put the pointer for each mouse event it sent one of the
// program's windows, in its own pixels. Qt hands widgets the pointer rounded
// to its pixels, so on a scaled desktop a drag could reach only every second
// pixel of the server, or two of three; this keeps the ones the server sent.
// Knows nothing on a platform other than X11.
class ServerPointer {
public:
  explicit ServerPointer(unsigned long native_window);
  ~ServerPointer();
  ServerPointer(const ServerPointer&) = delete;
  ServerPointer& operator=(const ServerPointer&) = delete;

  // The latest place, relative to the window, of those the server sent that
  // Qt would round to `local` (Qt's pixels in the window at `scale` of the
  // server's to each of them); nothing where none would.
  std::optional<QPoint> place_of(QPointF local, double scale) const;

private:
  class Filter;
  std::unique_ptr<Filter> filter_;
};

}  // namespace corvalen
