#include "area/live_status.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "area/record_area.h"

namespace corvalen::area {

namespace {

constexpr int kRefresh_ms = 250;
constexpr int kMargin = 6;
// The strip's buttons end at 259; the figures start a little right of them.
constexpr int kStripFiguresLeft = 268;
// The band keeps its left part for the blinking status.
constexpr int kBandStatusWidth = 110;

}  // namespace

QString elapsed_text(std::uint32_t time_ms) {
  const std::uint32_t seconds = time_ms / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString size_text(std::uint64_t size_bytes) {
  constexpr double kKilo = 1024.0;
  if (size_bytes < 1024) return QStringLiteral("%1 bytes").arg(size_bytes);
  if (size_bytes < 1024ull * 1024)
    return QStringLiteral("%1 KB").arg(static_cast<double>(size_bytes) / kKilo, 0, 'f', 0);
  if (size_bytes < 1024ull * 1024 * 1024) {
    return QStringLiteral("%1 MB").arg(static_cast<double>(size_bytes) / (kKilo * kKilo), 0, 'f', 1);
  }
  return QStringLiteral("%1 GB").arg(static_cast<double>(size_bytes) / (kKilo * kKilo * kKilo), 0, 'f', 2);
}

QString figures_text(const LiveFigures& figures) {
  const QString room =
      figures.room_left_ms ? QStringLiteral("   room for %1").arg(elapsed_text(*figures.room_left_ms)) : QString();
  return QStringLiteral("%1   %2%3\n%4 frames, %5 dropped")
      .arg(elapsed_text(figures.recorded_ms), size_text(figures.size_bytes), room)
      .arg(figures.frames_written)
      .arg(figures.frames_dropped);
}

LiveStatus::LiveStatus(TForm5& frame) : QWidget(&frame), frame_(frame), timer_(new QTimer(this)) {
  // The band under it drags the frame; the figures must not take the mouse.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_->setInterval(kRefresh_ms);
  connect(timer_, &QTimer::timeout, this, &LiveStatus::refresh);
  frame_.installEventFilter(this);
  hide();
}

void LiveStatus::refresh() {
  const std::optional<LiveFigures> figures = source_ ? source_() : std::nullopt;
  if (!figures) {
    hide();
    return;
  }
  const QString text = figures_text(*figures);
  place();
  if (text != text_) {
    text_ = text;
    update();
  }
  show();
  raise();
}

void LiveStatus::place() {
  const bool band = frame_.borderStyle() == TForm5::BorderStyle::ToolWindow;
  if (band) {
    const int left = std::min(kBandStatusWidth, frame_.width() / 2);
    setGeometry(left, 0, std::max(frame_.width() - left - kMargin, 0), kDragBandHeight);
  } else {
    const int height = frame_.Panel1->height();
    setGeometry(kStripFiguresLeft, frame_.height() - height, std::max(frame_.width() - kStripFiguresLeft, 0), height);
  }
}

bool LiveStatus::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &frame_) {
    switch (event->type()) {
      case QEvent::Show:
        timer_->start();
        refresh();
        break;
      case QEvent::Hide:
        timer_->stop();
        hide();
        break;
      case QEvent::Resize:
        place();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LiveStatus::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const bool band = frame_.borderStyle() == TForm5::BorderStyle::ToolWindow;
  painter.setPen(band ? QColor(Qt::white) : frame_.Button1->palette().color(QPalette::ButtonText));
  const Qt::Alignment align = (band ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  painter.drawText(rect(), static_cast<int>(align), text_);
}

}  // namespace corvalen::area
