/*
 * Draws a sound level meter: a bar for the RMS level and a 2-pixel mark for the peak, both placed
 * on a scale from -60 dBFS on the left to 0 dBFS on the right. set_level stores the two levels,
 * restarts the clip timer and asks for a repaint, and paintEvent reads that stored state. Clipping
 * turns the bar red and keeps it red for a second after the last clipped block.
 */
#include "area/level_meter.h"

#include <algorithm>

#include <QPainter>

namespace corvalen::area {

namespace {

constexpr double kFloorDbfs = -60;
// Clipping stays red this long, so that a single clipped block is seen.
constexpr qint64 kClipHoldMs = 1000;

}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setMinimumSize(40, 6);
}

void LevelMeter::set_level(double peak_dbfs, double rms_dbfs, bool clipped, bool heard) {
  // -96 lies below the floor, so an unheard meter draws an empty bar and no peak mark.
  peak_dbfs_ = heard ? peak_dbfs : -96;
  rms_dbfs_ = heard ? rms_dbfs : -96;
  if (heard && clipped) clipped_at_.start();
  update();
}

bool LevelMeter::shows_clipping() const {
  return clipped_at_.isValid() && clipped_at_.elapsed() < kClipHoldMs;
}

double LevelMeter::fraction(double dbfs) const {
  // Maps the floor to 0 and full scale to 1: -30 dBFS gives (−30+60)/60 = 0.5, and anything
  // outside the scale is clamped.
  return std::clamp((dbfs - kFloorDbfs) / -kFloorDbfs, 0.0, 1.0);
}

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect all = rect();
  painter.fillRect(all, QColor(40, 40, 40));
  const QColor bar = shows_clipping() ? QColor(220, 30, 30) : QColor(60, 190, 80);
  const int rms_width = static_cast<int>(fraction(rms_dbfs_) * all.width());
  painter.fillRect(QRect(all.left(), all.top(), rms_width, all.height()), bar);
  // Spans width minus 2 so the 2-pixel mark stays inside the widget at full scale.
  const int peak_x = all.left() + static_cast<int>(fraction(peak_dbfs_) * (all.width() - 2));
  if (peak_dbfs_ > kFloorDbfs) painter.fillRect(QRect(peak_x, all.top(), 2, all.height()), bar.lighter(140));
}

}  // namespace corvalen::area
