/*
 * Builds the on-screen pieces of a Quick Record: a red outline of up to four thin windows just
 * outside the recorded area, a control box with the time, Pause and Stop, and a countdown box.
 * Each is a FloatingBox that bypasses the window manager and is placed in the X server's pixels,
 * first roughly through IndependentRectOf and then exactly through place_window_on_server.
 * PlaceBeside finds a spot for a box that covers neither the area nor its outline, trying the
 * area's own monitor first. The countdown hides itself and syncs with the X server before it emits
 * done, so the first grab cannot catch it.
 */
#include "area/record_outline.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "area/level_meter.h"
#include "area/live_status.h"
#include "area/record_area.h"
#include "platform/qt/x11_sync.h"

namespace corvalen::area {

namespace {

constexpr int kOneSecond_ms = 1000;

// The overlap of the two rectangles; with no overlap the result is empty or inverted, so callers
// check its width and height.
ScreenRect clipped(const ScreenRect& r, const ScreenRect& to) {
  return {std::max(r.left, to.left), std::max(r.top, to.top), std::min(r.right, to.right),
          std::min(r.bottom, to.bottom)};
}

}  // namespace

// Left and right strips take the corners, top and bottom span only the area's width, so no two
// overlap: area {100,100,300,200} gives left {98,98,100,202}, right {300,98,302,202}, top
// {100,98,300,100} and bottom {100,200,300,202}. An area at root.left 0 has a left strip clipped
// to width 0, which is dropped.
std::vector<ScreenRect> OutlineStrips(const ScreenRect& area, const ScreenRect& root) {
  const int t = kOutline_px;
  const ScreenRect around{area.left - t, area.top - t, area.right + t, area.bottom + t};
  const ScreenRect sides[] = {{around.left, around.top, area.left, around.bottom},
                              {area.right, around.top, around.right, around.bottom},
                              {area.left, around.top, area.right, area.top},
                              {area.left, area.bottom, area.right, around.bottom}};
  std::vector<ScreenRect> strips;
  for (const ScreenRect& side : sides) {
    const ScreenRect on_root = clipped(side, root);
    if (width_of(on_root) > 0 && height_of(on_root) > 0) strips.push_back(on_root);
  }
  return strips;
}

std::optional<ScreenRect> PlaceBeside(ScreenSize size, const ScreenRect& area, const std::vector<Monitor>& monitors) {
  // Two pixels of gap beyond the outline, so a box never touches it.
  const int t = kOutline_px + 2;
  const ScreenRect clear{area.left - t, area.top - t, area.right + t, area.bottom + t};
  // The monitor under the area's centre, if any, goes first; the rest follow in the list's order.
  const Monitor* own = MonitorAt(monitors, (area.left + area.right) / 2, (area.top + area.bottom) / 2);
  std::vector<const Monitor*> order;
  if (own) order.push_back(own);
  for (const Monitor& m : monitors) {
    if (&m != own) order.push_back(&m);
  }
  for (const Monitor* m : order) {
    const ScreenRect& screen = m->rect;
    const bool overlaps = clear.left < screen.right && screen.left < clear.right && clear.top < screen.bottom &&
                          screen.top < clear.bottom;
    // A monitor the cleared rectangle does not touch at all takes the box at its top-right corner,
    // 16 pixels in from the right and top.
    if (!overlaps) return moved_to({0, 0, size.width, size.height}, screen.right - size.width - 16, screen.top + 16);
    // Otherwise PlaceOutside looks for room around the area on this monitor; when it finds none,
    // the next monitor is tried.
    if (auto place = PlaceOutside(size, clear, screen)) return place;
  }
  return std::nullopt;
}

FloatingBox::FloatingBox()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
  // Showing the box leaves the keyboard with whatever window had it.
  setAttribute(Qt::WA_ShowWithoutActivating);
}

void FloatingBox::place(const ScreenRect& on_root) {
  setGeometry(IndependentRectOf(on_root));
  // At a fractional scale no rectangle of Qt's pixels may land exactly on
  // it, and a pixel over the area would be recorded: the server is told the
  // exact one before the box is first shown.
  place_window_on_server(winId(), to_qrect(on_root));
}

ScreenSize FloatingBox::device_size_near(const ScreenRect& near) const {
  // The size hint is in Qt's pixels; each side is turned into device pixels by band_up at the
  // scale of the monitor under the centre of `near`.
  const DeviceScale scale = DeviceScaleNear((near.left + near.right) / 2, (near.top + near.bottom) / 2);
  const QSize size = sizeHint();
  return {scale.band_up(size.width()), scale.band_up(size.height())};
}

RecordOutline::RecordOutline(const ScreenRect& area, const ScreenRect& root) {
  // One box per strip, so an area filling the whole root gets no outline at all.
  for (const ScreenRect& strip : OutlineStrips(area, root)) {
    auto box = std::make_unique<FloatingBox>();
    box->setWindowTitle(QCoreApplication::translate("corvalen::area::RecordOutline", "Quick Record outline"));
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, QColor(230, 40, 40));
    box->setPalette(palette);
    box->place(strip);
    strips_.push_back(std::move(box));
  }
}

void RecordOutline::show() {
  for (auto& strip : strips_) strip->show();
}

std::vector<unsigned long> RecordOutline::native_windows() const {
  std::vector<unsigned long> windows;
  for (const auto& strip : strips_) windows.push_back(strip->winId());
  return windows;
}

QuickControl::QuickControl() {
  setWindowTitle(tr("Quick Record"));
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 4, 6, 4);
  Time = new QLabel(elapsed_text(0), this);
  // Wide enough for the longest text, "00:00:00 paused", so pausing never widens the label and the
  // placed box keeps its size.
  Time->setMinimumWidth(Time->fontMetrics().horizontalAdvance(tr("%1 paused").arg(QStringLiteral("00:00:00"))));
  Pause = new QPushButton(tr("Pause"), this);
  Stop = new QPushButton(tr("Stop"), this);
  // Clicks never move the keyboard focus onto the buttons.
  for (QPushButton* button : {Pause, Stop}) button->setFocusPolicy(Qt::NoFocus);
  LevelSlot = new QHBoxLayout;
  Level = new LevelMeter(this);
  Level->setFixedSize(80, 8);
  QSizePolicy keeps_room = Level->sizePolicy();
  keeps_room.setRetainSizeWhenHidden(true);
  Level->setSizePolicy(keeps_room);
  Level->hide();
  LevelSlot->addWidget(Level);
  row->addWidget(Time);
  row->addLayout(LevelSlot);
  row->addWidget(Pause);
  row->addWidget(Stop);
  // Sizes the box now, so that sizeHint and device_size_near are ready before it is placed.
  adjustSize();
}

void QuickControl::show_time(std::uint32_t recorded_ms, bool paused) {
  Time->setText(paused ? tr("%1 paused").arg(elapsed_text(recorded_ms)) : elapsed_text(recorded_ms));
  Pause->setText(paused ? tr("Resume") : tr("Pause"));
}

QuickCountdown::QuickCountdown() {
  setWindowTitle(tr("Quick Record countdown"));
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  Number = new QLabel(this);
  QFont big = Number->font();
  big.setPointSize(big.pointSize() * 3);
  big.setBold(true);
  Number->setFont(big);
  Number->setAlignment(Qt::AlignCenter);
  // Room for two digits plus a margin, e.g. a count starting at 10.
  Number->setMinimumWidth(Number->fontMetrics().horizontalAdvance(QStringLiteral("10")) + 16);
  row->addWidget(Number);
  timer_ = new QTimer(this);
  timer_->setInterval(kOneSecond_ms);
  connect(timer_, &QTimer::timeout, this, &QuickCountdown::tick);
  adjustSize();
}

// The first number shows at once and the first tick comes a second later: start(3) shows 3, 2, 1,
// then hides and emits done three seconds on. A start of 0 or less still waits one tick.
void QuickCountdown::start(int seconds) {
  left_s_ = seconds;
  Number->setText(QString::number(left_s_));
  timer_->start();
}

void QuickCountdown::tick() {
  if (--left_s_ > 0) {
    Number->setText(QString::number(left_s_));
    return;
  }
  timer_->stop();
  hide();
  // Gone from the server before the first grab, wherever it stood.
  sync_windows_with_x_server();
  emit done();
}

}  // namespace corvalen::area
