#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QWidget>

#include "platform/geometry/monitor.h"
#include "platform/geometry/screen_rect.h"

class QPushButton;

namespace corvalen {
class ServerPointer;
}

namespace corvalen::area {

// What the overlay shows and what a click can pick, in the X root's pixels.
struct FrozenDesktop {
  QImage picture;  //< the whole root as it was; null: a plain dark screen
  ScreenRect root;
  std::vector<Monitor> monitors;
  std::vector<ScreenRect> windows;  //< the desktop's windows, the highest first
};

// Moves each of the rectangle's edges named in `edges` that lies within
// kSnap_px of an edge of a monitor or a window onto it.
enum SnapEdge : unsigned { kSnapLeft = 1, kSnapTop = 2, kSnapRight = 4, kSnapBottom = 8 };
inline constexpr int kSnap_px = 8;
ScreenRect SnapToEdges(ScreenRect area, unsigned edges, const FrozenDesktop& desktop);

// The rectangle a click without a drag picks: the highest window under the
// point, or with `whole_monitor`, the monitor under it; clipped to the root.
std::optional<ScreenRect> PickAt(const FrozenDesktop& desktop, QPoint at, bool whole_monitor);

// One window over the whole root (so over every monitor) that shows the
// frozen desktop dimmed and the chosen rectangle as it was, with its size and
// place. Everything it keeps and shows is in the X server's pixels, the ones
// recorded, whatever Qt's scale. A drag draws a rectangle; a drag inside it moves it, on its edges
// resizes it; arrow keys move it a pixel (with Shift, grow it); Enter or
// Record take it, Esc or a right click gives up. It bypasses the window manager, as the
// recording frame does, so that no desktop places or decorates it.
class SelectionOverlay : public QWidget {
  Q_OBJECT

public:
  SelectionOverlay(FrozenDesktop desktop, std::optional<ScreenRect> offered);
  ~SelectionOverlay() override;

  const std::optional<ScreenRect>& Selection() const { return selection_; }
  QPushButton* RecordButton = nullptr;

signals:
  void chosen(corvalen::ScreenRect area);
  void cancelled();

protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  // The server's pixel under a point of Qt's pixels in the window.
  QPoint to_root(QPointF local) const;
  // Qt's pixels in the window for a place on the root.
  QPointF to_local(QPoint root) const;
  double scale() const { return devicePixelRatioF(); }
  void set_selection(std::optional<ScreenRect> area);
  void take();
  void place_button();
  unsigned edges_at(QPoint root_point) const;

  FrozenDesktop desktop_;
  std::optional<ScreenRect> selection_;
  struct Drag {
    QPoint from;          //< where the press was, in root pixels
    ScreenRect start;     //< the selection then
    unsigned edges = 0;   //< the edges it moves; 0: a new rectangle
    bool inside = false;  //< a move of the whole rectangle
    bool moved = false;   //< further than a click
  };
  std::optional<Drag> drag_;
  std::unique_ptr<ServerPointer> pointer_;
};

}  // namespace corvalen::area
