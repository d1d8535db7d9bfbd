#include "area/live_status.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "area/level_meter.h"
#include "area/record_area.h"

namespace corvalen::area {

namespace {

constexpr int kRefresh_ms = 250;
constexpr int kMargin = 6;
// The strip's buttons end at 259; the figures start a little right of them.
constexpr int kStripFiguresLeft = 268;
// The band keeps its left part for the blinking status.
constexpr int kBandStatusWidth = 110;
// One line of text above the buttons.
constexpr int kLineHeight = 18;
constexpr int kMeterWidth = 80, kMeterHeight = 8, kMeterGap = 8;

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

QString room_text(const RoomBefore& room) {
  if (room.room_ms) return QStringLiteral("room for about %1").arg(elapsed_text(*room.room_ms));
  return QStringLiteral("%1 free").arg(size_text(room.available_bytes));
}

LiveStatus::LiveStatus(TForm5& frame)
    : QWidget(&frame), frame_(frame), meter_(new LevelMeter(this)), timer_(new QTimer(this)) {
  meter_->hide();
  // The band under it drags the frame; the figures must not take the mouse.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_->setInterval(kRefresh_ms);
  connect(timer_, &QTimer::timeout, this, &LiveStatus::refresh);
  frame_.installEventFilter(this);
  hide();
}

void LiveStatus::refresh() {
  const std::optional<LiveFigures> figures = source_ ? source_() : std::nullopt;
  const std::optional<RoomBefore> room = !figures && room_source_ ? room_source_() : std::nullopt;
  if (!figures && !room) {
    hide();
    return;
  }
  QString text = figures ? figures_text(*figures) : room_text(*room);
  // A strip has no title to blink the status in: it says it beside the figures.
  if (figures && spot() == Spot::kStrip) text.prepend(strip_status() + QStringLiteral("   "));
  place();
  if (text != text_) {
    text_ = text;
    update();
  }
  show_level(figures.has_value());
  show();
  raise();
}

// The meter takes the room beside the figures' last line, the shorter one: on
// its left where the figures keep to the right, else at the far right. Where
// that line leaves too little room, the meter steps aside: the frames dropped
// matter more than the sound's level.
void LiveStatus::show_level(bool recording) {
  const std::optional<MeterLevel> level = recording && level_source_ ? level_source_() : std::nullopt;
  const QFontMetrics metrics = fontMetrics();
  const QStringList lines = fitted_text().split(QLatin1Char('\n'));
  const int room = width() - metrics.horizontalAdvance(lines.back()) - kMeterGap;
  if (!level || room < kMeterWidth + 2) {
    meter_->hide();
    return;
  }
  meter_->set_level(level->peak_dbfs, level->rms_dbfs, level->clipped);
  const int left = spot() == Spot::kStrip ? width() - kMeterWidth - 2 : room - kMeterWidth;
  // The lines stand centred as a block, as drawText sets them.
  const int spacing = metrics.lineSpacing();
  const int last_line_middle = (height() - static_cast<int>(lines.size()) * spacing) / 2 +
                               static_cast<int>(lines.size() - 1) * spacing + spacing / 2;
  meter_->setGeometry(left, std::clamp(last_line_middle - kMeterHeight / 2, 0, std::max(height() - kMeterHeight, 0)),
                      kMeterWidth, kMeterHeight);
  meter_->show();
}

QString LiveStatus::strip_status() const {
  return frame_.Button2->text() == QStringLiteral("UnPause") ? tr("Paused") : tr("Recording");
}

int LiveStatus::strip_width() const {
  // The longest figures a long recording shows, so that none is cut later.
  const QString widest = QStringLiteral("%1   999:59   999.9 MB   room for 999:59\n999999 frames, 99999 dropped")
                             .arg(tr("Recording").length() >= tr("Paused").length() ? tr("Recording") : tr("Paused"));
  return kStripFiguresLeft + fontMetrics().boundingRect(QRect(), 0, widest).width() + kMargin;
}

// The drag band of a recording area; the black of a framed area before Record,
// above its buttons; or a window-mode strip, right of its buttons.
LiveStatus::Spot LiveStatus::spot() const {
  switch (frame_.borderStyle()) {
    case TForm5::BorderStyle::ToolWindow:
      return Spot::kBand;
    case TForm5::BorderStyle::Sizeable:
    case TForm5::BorderStyle::Single:
      return Spot::kAboveButtons;
    case TForm5::BorderStyle::None:
      break;
  }
  return Spot::kStrip;
}

void LiveStatus::place() {
  switch (spot()) {
    case Spot::kBand: {
      const int left = std::min(kBandStatusWidth, frame_.width() / 2);
      setGeometry(left, 0, std::max(frame_.width() - left - kMargin, 0), kDragBandHeight);
      break;
    }
    case Spot::kAboveButtons:
      setGeometry(kMargin, frame_.Panel1->y() - kLineHeight, std::max(frame_.width() - 2 * kMargin, 0), kLineHeight);
      break;
    case Spot::kStrip: {
      const int height = frame_.Panel1->height();
      setGeometry(kStripFiguresLeft, frame_.height() - height, std::max(frame_.width() - kStripFiguresLeft, 0), height);
      break;
    }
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
  const bool on_black = spot() != Spot::kStrip;
  // The strip's own text colour: the buttons' would be the pale one of Record,
  // which is disabled while it records.
  painter.setPen(on_black ? QColor(Qt::white) : frame_.Panel1->palette().color(QPalette::Active, QPalette::WindowText));
  const Qt::Alignment align = (on_black ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  painter.drawText(rect(), static_cast<int>(align), fitted_text());
}

// A frame narrower than the figures would cut the clock off on the left:
// the room left goes first, then each line ends in an ellipsis.
QString LiveStatus::fitted_text() const {
  const QFontMetrics metrics = fontMetrics();
  QStringList lines = text_.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    if (metrics.horizontalAdvance(line) <= width()) continue;
    const qsizetype room = line.indexOf(QStringLiteral("   room for "));
    if (room > 0) line.truncate(room);
    line = metrics.elidedText(line, Qt::ElideRight, width());
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace corvalen::area
