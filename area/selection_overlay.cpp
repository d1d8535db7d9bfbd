/*
 * Shows a full-screen overlay over a frozen picture of the desktop on which the user chooses the
 * rectangle to record, kept in the X server's root pixels. Dragging outside draws a new rectangle,
 * dragging inside moves it and dragging near an edge resizes it, with edges snapping to monitor
 * and window edges; a click without moving picks the window under it, or with a modifier its whole
 * monitor. Arrow keys move it or, with Shift, grow it by one pixel; Enter or the Record button
 * emits chosen, and Esc or a right click emits cancelled, both releasing the keyboard grabbed on
 * show. Points go from Qt's pixels to root pixels through to_root and back through to_local.
 */
#include "area/selection_overlay.h"

#include <cmath>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "area/record_area.h"
#include "platform/qt/server_pointer.h"
#include "platform/qt/x11_sync.h"

namespace corvalen::area {

namespace {

// A press that moves less than this is a click, which picks a window.
constexpr int kClick_px = 4;
// How near an edge of the rectangle a press takes that edge.
constexpr int kEdgeGrip_px = 6;
// Opacity, out of 255, of the black laid over everything outside the chosen rectangle.
constexpr int kDimAlpha = 140;
// Side of each resize handle, in Qt's pixels so it stays grippable at any scale.
constexpr int kHandle_px = 7;

// Left with top, or right with bottom, gives the falling diagonal; the other two corners the
// rising one. With no edge, inside the rectangle means move and outside means draw.
Qt::CursorShape cursor_for(unsigned edges, bool inside) {
  const bool horizontal = edges & (kSnapLeft | kSnapRight);
  const bool vertical = edges & (kSnapTop | kSnapBottom);
  if (horizontal && vertical) {
    const bool falling = ((edges & kSnapLeft) && (edges & kSnapTop)) || ((edges & kSnapRight) && (edges & kSnapBottom));
    return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  }
  if (horizontal) return Qt::SizeHorCursor;
  if (vertical) return Qt::SizeVerCursor;
  return inside ? Qt::SizeAllCursor : Qt::CrossCursor;
}

// The first line within kSnap_px wins, in the list's order, which puts monitor edges before window
// edges.
int snapped(int value, const std::vector<int>& lines) {
  for (int line : lines) {
    if (std::abs(value - line) <= kSnap_px) return line;
  }
  return value;
}

// Both points are included, hence the +1: (10,20) and (5,30) give {5,20,11,31}, 6 by 11; a single
// point gives 1 by 1.
ScreenRect normalised(QPoint a, QPoint b) {
  return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()) + 1, std::max(a.y(), b.y()) + 1};
}

ScreenRect clipped(const ScreenRect& r, const ScreenRect& to) {
  return {std::max(r.left, to.left), std::max(r.top, to.top), std::min(r.right, to.right),
          std::min(r.bottom, to.bottom)};
}

// Half-open: a point on the right or bottom edge lies outside.
bool holds(const ScreenRect& r, QPoint p) {
  return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}

}  // namespace

// Only the edges named in `edges` move, each on its own, so snapping can change the rectangle's
// size.
ScreenRect SnapToEdges(ScreenRect area, unsigned edges, const FrozenDesktop& desktop) {
  std::vector<int> xs, ys;
  const auto add = [&](const ScreenRect& r) {
    xs.insert(xs.end(), {r.left, r.right});
    ys.insert(ys.end(), {r.top, r.bottom});
  };
  for (const Monitor& m : desktop.monitors) add(m.rect);
  for (const ScreenRect& w : desktop.windows) add(w);
  if (edges & kSnapLeft) area.left = snapped(area.left, xs);
  if (edges & kSnapRight) area.right = snapped(area.right, xs);
  if (edges & kSnapTop) area.top = snapped(area.top, ys);
  if (edges & kSnapBottom) area.bottom = snapped(area.bottom, ys);
  return area;
}

// With `whole_monitor`, the monitor under the point clipped to the root; otherwise the first
// window in desktop.windows that holds the point and has any pixel on the root. A window wholly
// off the root is skipped and the search goes on.
std::optional<ScreenRect> PickAt(const FrozenDesktop& desktop, QPoint at, bool whole_monitor) {
  if (whole_monitor) {
    const Monitor* monitor = MonitorAt(desktop.monitors, at.x(), at.y());
    if (!monitor) return std::nullopt;
    return clipped(monitor->rect, desktop.root);
  }
  for (const ScreenRect& window : desktop.windows) {
    if (!holds(window, at)) continue;
    const ScreenRect area = clipped(window, desktop.root);
    if (width_of(area) > 0 && height_of(area) > 0) return area;
  }
  return std::nullopt;
}

SelectionOverlay::SelectionOverlay(FrozenDesktop desktop, std::optional<ScreenRect> offered)
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint),
      desktop_(std::move(desktop)) {
  // Closing hides the overlay rather than deleting it; its owner decides when it goes.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(tr("Quick Record"));
  setCursor(Qt::CrossCursor);
  setMouseTracking(true);
  setGeometry(IndependentRectOf(desktop_.root));
  // As FloatingBox::place does: Qt's rectangle is only near the root at a fractional scale, so the
  // server is told the exact one.
  place_window_on_server(winId(), to_qrect(desktop_.root));
  // Used by to_root to read the pointer in the server's own pixels.
  pointer_ = std::make_unique<ServerPointer>(winId());
  RecordButton = new QPushButton(tr("Record"), this);
  RecordButton->setCursor(Qt::ArrowCursor);
  RecordButton->setFocusPolicy(Qt::NoFocus);
  connect(RecordButton, &QPushButton::clicked, this, &SelectionOverlay::take);
  // An area offered again must still lie on the desktop as it is now.
  if (offered) {
    const ScreenRect area = clipped(*offered, desktop_.root);
    // An offered area wholly off the root leaves nothing chosen.
    if (width_of(area) > 0 && height_of(area) > 0) selection_ = area;
  }
  // Run even with nothing chosen, so that the Record button starts hidden.
  set_selection(selection_);
}

SelectionOverlay::~SelectionOverlay() = default;

QPoint SelectionOverlay::to_root(QPointF local) const {
  if (const auto exact = pointer_->place_of(local, scale())) {
    return *exact + QPoint(desktop_.root.left, desktop_.root.top);
  }
  // Without an exact reading, the local point is scaled and rounded: at scale 1.5, local (10.4,
  // 20) becomes (16, 30) past the root's top-left corner.
  return QPoint(desktop_.root.left + static_cast<int>(std::lround(local.x() * scale())),
                desktop_.root.top + static_cast<int>(std::lround(local.y() * scale())));
}

QPointF SelectionOverlay::to_local(QPoint root) const {
  // The inverse, left fractional: at scale 1.5, root offset (16, 30) gives (10.67, 20).
  return QPointF((root.x() - desktop_.root.left) / scale(), (root.y() - desktop_.root.top) / scale());
}

void SelectionOverlay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Bypassing the window manager, the overlay gets the keyboard only by
  // taking it: Esc must work before any click.
  activateWindow();
  grabKeyboard();
}

void SelectionOverlay::set_selection(std::optional<ScreenRect> area) {
  selection_ = area;
  place_button();
  update();
}

void SelectionOverlay::take() {
  // Enter or Record with no rectangle, or an empty one, does nothing and keeps the keyboard.
  if (!selection_ || width_of(*selection_) <= 0 || height_of(*selection_) <= 0) return;
  releaseKeyboard();
  emit chosen(*selection_);
}

// Under the rectangle's bottom-right corner, else above it, else inside it.
void SelectionOverlay::place_button() {
  RecordButton->setVisible(selection_.has_value());
  if (!selection_) return;
  RecordButton->adjustSize();
  // The button's size in device pixels, rounded up so it is never underestimated.
  const int width = static_cast<int>(std::ceil(RecordButton->width() * scale()));
  const int height = static_cast<int>(std::ceil(RecordButton->height() * scale()));
  const int gap = static_cast<int>(std::lround(4 * scale()));
  // Below the bottom-right corner by default; with root bottom 1080, selection bottom 1070 and a
  // 30-pixel button, 1074 + 30 passes 1080, so it goes above the top, and if that passes the
  // root's top it goes inside, along the bottom.
  QPoint at(selection_->right - width, selection_->bottom + gap);
  if (at.y() + height > desktop_.root.bottom) at.setY(selection_->top - height - gap);
  if (at.y() < desktop_.root.top) at.setY(selection_->bottom - height - gap);
  at.setX(std::max(at.x(), desktop_.root.left));
  RecordButton->move(to_local(at).toPoint());
}

unsigned SelectionOverlay::edges_at(QPoint p) const {
  if (!selection_) return 0;
  const ScreenRect& r = *selection_;
  // As wide for the hand at any scale.
  const int grip = static_cast<int>(std::lround(kEdgeGrip_px * scale()));
  if (p.x() < r.left - grip || p.x() > r.right + grip || p.y() < r.top - grip || p.y() > r.bottom + grip) {
    return 0;
  }
  unsigned edges = 0;
  // A rectangle narrower than twice the grip can report both left and right at once.
  if (std::abs(p.x() - r.left) <= grip) edges |= kSnapLeft;
  if (std::abs(p.x() - r.right) <= grip) edges |= kSnapRight;
  if (std::abs(p.y() - r.top) <= grip) edges |= kSnapTop;
  if (std::abs(p.y() - r.bottom) <= grip) edges |= kSnapBottom;
  return edges;
}

void SelectionOverlay::mousePressEvent(QMouseEvent* event) {
  // Where another program holds the keyboard, Esc never arrives.
  if (event->button() == Qt::RightButton) {
    releaseKeyboard();
    emit cancelled();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = to_root(event->position());
  // The rectangle at the press is kept, so every move recomputes from it rather than adding up
  // steps.
  Drag drag{at, selection_.value_or(ScreenRect{}), edges_at(at), false, false};
  // An edge grip wins over moving, so a press near an edge just inside resizes.
  drag.inside = drag.edges == 0 && selection_ && holds(*selection_, at);
  drag_ = drag;
}

void SelectionOverlay::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = to_root(event->position());
  // Without a press, only the cursor follows what a press here would do.
  if (!drag_) {
    setCursor(cursor_for(edges_at(at), selection_ && holds(*selection_, at)));
    return;
  }
  const QPoint by = at - drag_->from;
  const double click = kClick_px * scale();
  // Until the pointer leaves a square of kClick_px Qt pixels, scaled to root pixels (8 at scale
  // 2), the press stays a click; once past it, it stays a drag even if it comes back.
  if (!drag_->moved && std::abs(by.x()) < click && std::abs(by.y()) < click) return;
  drag_->moved = true;
  ScreenRect area = drag_->start;
  unsigned snap = kSnapLeft | kSnapTop | kSnapRight | kSnapBottom;
  if (drag_->inside) {
    area = moved_to(area, area.left + by.x(), area.top + by.y());
    const ScreenRect snapped_area = SnapToEdges(area, snap, desktop_);
    // A moved rectangle keeps its size: it snaps by its top-left corner,
    // else by its bottom-right one.
    const int dx = snapped_area.left != area.left ? snapped_area.left - area.left : snapped_area.right - area.right;
    const int dy = snapped_area.top != area.top ? snapped_area.top - area.top : snapped_area.bottom - area.bottom;
    area = moved_to(area, area.left + dx, area.top + dy);
  } else if (drag_->edges) {
    snap = drag_->edges;
    // Each dragged edge stops one pixel short of the opposite one, so the rectangle never inverts.
    if (snap & kSnapLeft) area.left = std::min(at.x(), area.right - 1);
    if (snap & kSnapRight) area.right = std::max(at.x(), area.left + 1);
    if (snap & kSnapTop) area.top = std::min(at.y(), area.bottom - 1);
    if (snap & kSnapBottom) area.bottom = std::max(at.y(), area.top + 1);
    area = SnapToEdges(area, snap, desktop_);
  } else {
    // A fresh rectangle from the press point to the pointer.
    area = SnapToEdges(normalised(drag_->from, at), snap, desktop_);
  }
  // Clipping to the root shrinks a rectangle dragged partly off the desktop.
  set_selection(clipped(area, desktop_.root));
}

void SelectionOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !drag_) return;
  const Drag drag = *drag_;
  // Cleared before picking, so the next move sees no press.
  drag_.reset();
  if (drag.moved) return;
  // Any one of Ctrl, Shift or Alt picks the whole monitor.
  const bool whole_monitor = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  // A click on nothing pickable keeps the current rectangle.
  if (auto picked = PickAt(desktop_, drag.from, whole_monitor)) set_selection(picked);
}

void SelectionOverlay::keyPressEvent(QKeyEvent* event) {
  // With Shift the right and bottom edges move, so left and up shrink it, down to one pixel.
  const bool grow = event->modifiers() & Qt::ShiftModifier;
  int dx = 0, dy = 0;
  switch (event->key()) {
    case Qt::Key_Escape:
      releaseKeyboard();
      emit cancelled();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      take();
      return;
    case Qt::Key_Left:
      dx = -1;
      break;
    case Qt::Key_Right:
      dx = 1;
      break;
    case Qt::Key_Up:
      dy = -1;
      break;
    case Qt::Key_Down:
      dy = 1;
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  if (!selection_) return;
  ScreenRect area = *selection_;
  if (grow) {
    area.right = std::max(area.left + 1, area.right + dx);
    area.bottom = std::max(area.top + 1, area.bottom + dy);
  } else {
    area = moved_to(area, area.left + dx, area.top + dy);
  }
  const ScreenRect on_root = clipped(area, desktop_.root);
  // A step that would take any pixel off the root is dropped whole, so arrows stop at the
  // desktop's edge rather than shrink the rectangle.
  if (on_root == area) set_selection(area);
}

void SelectionOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double factor = scale();
  // The picture, the dimming and the rectangle in the server's pixels, one
  // for one; the handles and the readout in Qt's, to be read and gripped at
  // any scale.
  painter.save();
  // Drawing in root pixels: with the painter scaled by 1/factor, each unit lands on one device
  // pixel.
  painter.scale(1 / factor, 1 / factor);
  const QRect whole(QPoint(0, 0), QSize(width_of(desktop_.root), height_of(desktop_.root)));
  if (desktop_.picture.isNull()) {
    painter.fillRect(whole, Qt::black);
  } else {
    painter.drawImage(QPoint(0, 0), desktop_.picture);
  }
  const QPoint origin(desktop_.root.left, desktop_.root.top);
  const QRect chosen = selection_ ? QRect(QPoint(selection_->left, selection_->top) - origin,
                                          QSize(width_of(*selection_), height_of(*selection_)))
                                  : QRect();
  QRegion dimmed(whole);
  // Everything but the chosen rectangle is dimmed.
  if (!chosen.isNull()) dimmed -= QRegion(chosen);
  painter.setClipRegion(dimmed);
  painter.fillRect(whole, QColor(0, 0, 0, kDimAlpha));
  painter.setClipping(false);
  if (!chosen.isNull()) {
    // Outside the chosen pixels, so that all of them show as they will be
    // recorded.
    const int line = std::max(1, static_cast<int>(std::lround(factor)));
    // A ring `line` pixels wide wholly outside the chosen rectangle.
    const QRegion frame = QRegion(chosen.adjusted(-line, -line, line, line)) - QRegion(chosen);
    for (const QRect& part : frame) painter.fillRect(part, QColor(64, 160, 255));
  }
  painter.restore();
  // With nothing chosen, instructions replace the handles and readout.
  if (chosen.isNull()) {
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter,
                     tr("Drag to choose the area to record, or click a window.\n"
                        "Ctrl+click records a whole monitor. Enter records, Esc cancels."));
    return;
  }
  const QRectF shown(to_local(QPoint(selection_->left, selection_->top)),
                     to_local(QPoint(selection_->right, selection_->bottom)));
  // The handles show where a drag resizes rather than moves.
  for (const QPointF& at : {shown.topLeft(), shown.topRight(), shown.bottomLeft(), shown.bottomRight(),
                            QPointF(shown.center().x(), shown.top()), QPointF(shown.center().x(), shown.bottom()),
                            QPointF(shown.left(), shown.center().y()), QPointF(shown.right(), shown.center().y())}) {
    // Each handle is centred on a corner or an edge's midpoint, in Qt's pixels.
    painter.fillRect(QRectF(at - QPointF(kHandle_px / 2.0, kHandle_px / 2.0), QSizeF(kHandle_px, kHandle_px)),
                     QColor(64, 160, 255));
  }
  // The pixels that will be recorded, whatever the scale.
  const QString readout = QStringLiteral("%1 × %2 at %3, %4")
                              .arg(width_of(*selection_))
                              .arg(height_of(*selection_))
                              .arg(selection_->left)
                              .arg(selection_->top);
  const QFontMetrics metrics(font());
  const QPoint top_left = shown.topLeft().toPoint();
  QRect label = metrics.boundingRect(readout).adjusted(-4, -2, 4, 2);
  // Above the top-left corner with a 4-pixel gap; if that passes the overlay's top, it moves
  // inside, below and right of the corner.
  label.moveBottomLeft(top_left - QPoint(0, 4));
  if (label.top() < 0) label.moveTopLeft(top_left + QPoint(4, 4));
  painter.fillRect(label, QColor(0, 0, 0, 200));
  painter.setPen(Qt::white);
  painter.drawText(label, Qt::AlignCenter, readout);
}

}  // namespace corvalen::area
