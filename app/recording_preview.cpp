/*
 * Shows a recording before it is saved and lets the user mark the part to keep. open builds a
 * picture reader for the file and sets the slider's range in milliseconds. show_position decodes
 * the picture at a time, hands a copy to PictureView, and moves the slider and time label with
 * their signals blocked. While playing, a timer fires at the frame period, and each tick shows the
 * time elapsed since play began. mark_in and mark_out snap the position to frame edges, and span
 * reports them only when they cut something off.
 */
#include "app/recording_preview.h"

#include <algorithm>
#include <stdexcept>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "app/form_parts.h"
#include "platform/ffmpeg/picture_reader.h"

namespace corvalen::app {

namespace {

constexpr std::int64_t kUsPerMs = 1000;

QImage image_of(const ffmpeg::Picture& picture) {
  // The view wraps the reader's BGRA buffer in place, with stride as the bytes per line, so it is
  // only valid until the next decode.
  const QImage view(picture.bgra.data(), picture.width, picture.height, qsizetype{picture.stride},
                    QImage::Format_RGB32);
  return view.copy();  // the reader reuses its buffer for the next picture
}

}  // namespace

QString minutes_seconds_ms(std::int64_t time_us) {
  // Negative times show as 0:00.000. For example, 65,250,000 us is 65250 ms, which gives 1, 05 and
  // 250, so the text is "1:05.250".
  const std::int64_t ms = std::max<std::int64_t>(0, time_us) / kUsPerMs;
  return QStringLiteral("%1:%2.%3")
      .arg(ms / 60'000)
      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PictureView::set_picture(QImage picture) {
  picture_ = std::move(picture);
  update();
}

QSize PictureView::sizeHint() const {
  return {240, 135};
}

// Small enough for the page at the window's smallest, which still shows
// what a picture holds.
QSize PictureView::minimumSizeHint() const {
  return {64, 36};
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (picture_.isNull()) return;
  // A 1920x1080 picture in a 400x300 widget becomes 400x225 and is drawn at y = 37, with black
  // bars above and below.
  QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect place(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(place, picture_);
}

RecordingPreview::RecordingPreview(QWidget* parent) : QWidget(parent) {
  build();
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { next_picture(); });
  connect(play, &QPushButton::clicked, this, [this] { play_or_pause(); });
  connect(position, &QSlider::valueChanged, this, [this](int ms) {
    // Slider moves are ignored while playing. show_position sets the slider with its signals
    // blocked, so its own updates never come back here.
    if (!playing()) show_position(ms * kUsPerMs);
  });
  // Grabbing the handle stops playback so that dragging shows each position.
  connect(position, &QSlider::sliderPressed, this, [this] { pause(); });
  connect(set_in, &QPushButton::clicked, this, [this] { mark_in(); });
  connect(set_out, &QPushButton::clicked, this, [this] { mark_out(); });
  // Setting the whole range makes span() return nothing, so the whole recording is saved.
  connect(keep_all, &QPushButton::clicked, this, [this] {
    in_us_ = 0;
    out_us_ = duration_us_;
    show_range();
  });
  hide();
}

RecordingPreview::~RecordingPreview() = default;

void RecordingPreview::build() {
  picture = new PictureView(this);
  play = push_button(this, tr("Pause"));
  // Wide enough for either caption, so that the row does not jump.
  const int pause_width = play->sizeHint().width();
  play->setText(tr("Play"));
  play->setMinimumWidth(std::max(pause_width, play->sizeHint().width()));
  position = new QSlider(Qt::Horizontal, this);
  time = new QLabel(minutes_seconds_ms(0), this);
  set_in = push_button(this, tr("Set In"));
  set_out = push_button(this, tr("Set Out"));
  keep_all = push_button(this, tr("Keep All"));
  range = new QLabel(this);
  range->setWordWrap(true);

  auto* playing_row = new QHBoxLayout;
  playing_row->addWidget(play);
  playing_row->addWidget(position, 1);
  playing_row->addWidget(time);
  auto* marks_row = new QHBoxLayout;
  for (QWidget* button : {set_in, set_out, keep_all}) marks_row->addWidget(button);
  marks_row->addStretch(1);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(picture, 1);
  column->addLayout(playing_row);
  column->addLayout(marks_row);
  column->addWidget(range);
}

void RecordingPreview::open(const std::filesystem::path& video) {
  close();
  try {
    reader_ = std::make_unique<ffmpeg::PictureReader>(video);
  } catch (const std::runtime_error&) {
    return;  // saving does not need the preview: the save names any fault
  }
  // The duration is at least one frame period, so a file that reports zero length still has a
  // range to show and mark.
  duration_us_ = std::max(reader_->duration_us(), reader_->frame_period_us());
  in_us_ = 0;
  out_us_ = duration_us_;
  {
    const QSignalBlocker quiet(position);
    // The slider holds milliseconds in an int, so the range is capped at INT32_MAX ms. The single
    // step is one frame and the page step is one second.
    position->setRange(0, static_cast<int>(std::min<std::int64_t>(duration_us_ / kUsPerMs, INT32_MAX)));
    position->setSingleStep(static_cast<int>(std::max<std::int64_t>(1, reader_->frame_period_us() / kUsPerMs)));
    position->setPageStep(1000);
    position->setValue(0);
  }
  show();
  show_position(0);
  show_range();
}

void RecordingPreview::close() {
  pause();
  reader_.reset();
  picture->set_picture({});
  duration_us_ = position_us_ = in_us_ = out_us_ = 0;
  hide();
}

std::optional<avifile::Span> RecordingPreview::span() const {
  // When no file is open, or the marks cover the whole recording, there is no span.
  if (!reader_ || (in_us_ <= 0 && out_us_ >= duration_us_)) return std::nullopt;
  return avifile::Span{in_us_, out_us_};
}

void RecordingPreview::show_position(std::int64_t time_us) {
  if (!reader_) return;
  position_us_ = std::clamp<std::int64_t>(time_us, 0, duration_us_);
  try {
    picture->set_picture(image_of(reader_->picture_at(position_us_)));
  } catch (const std::runtime_error& fault) {
    picture->set_picture({});
    picture->setToolTip(QString::fromStdString(fault.what()));
  }
  const QSignalBlocker quiet(position);
  position->setValue(static_cast<int>(position_us_ / kUsPerMs));
  time->setText(minutes_seconds_ms(position_us_));
}

bool RecordingPreview::playing() const {
  return timer_->isActive();
}

// Playing follows the clock, not the count of pictures shown, so a slow
// decode skips pictures instead of slowing the recording down.
void RecordingPreview::play_or_pause() {
  if (!reader_) return;
  if (playing()) {
    pause();
    return;
  }
  // At the last frame or later, play starts again from the in point. With a duration of 10,000,000
  // us and a period of 40,000 us, a position of 9,960,000 restarts.
  if (position_us_ >= duration_us_ - reader_->frame_period_us()) show_position(in_us_);
  played_from_us_ = position_us_;
  played_.start();
  // A 40,000 us period ticks every 40 ms. A period under 1 ms still ticks every 1 ms.
  timer_->start(static_cast<int>(std::max<std::int64_t>(1, reader_->frame_period_us() / kUsPerMs)));
  play->setText(tr("Pause"));
}

void RecordingPreview::pause() {
  timer_->stop();
  play->setText(tr("Play"));
}

void RecordingPreview::next_picture() {
  const std::int64_t now_us = played_from_us_ + played_.nsecsElapsed() / 1000;
  // Reaching the end stops playback on the last picture, not past it.
  if (now_us >= duration_us_) {
    pause();
    show_position(duration_us_);
    return;
  }
  show_position(now_us);
}

// The in point is where the picture shown starts and the out point where it
// ends, so that the picture on the screen is the first or the last one kept.
void RecordingPreview::mark_in() {
  if (!reader_) return;
  const std::int64_t period_us = reader_->frame_period_us();
  // The in point is rounded down to the start of the frame shown: 1,000,500 us with a 40,000 us
  // period gives 1,000,000. An out point that is no longer after it falls back to the end.
  in_us_ = position_us_ / period_us * period_us;
  if (out_us_ <= in_us_) out_us_ = duration_us_;
  show_range();
}

void RecordingPreview::mark_out() {
  if (!reader_) return;
  const std::int64_t period_us = reader_->frame_period_us();
  // The out point goes to the end of the frame shown: 1,000,500 us gives 1,040,000, capped at the
  // duration. An in point that is no longer before it falls back to zero.
  out_us_ = std::min(duration_us_, (position_us_ / period_us + 1) * period_us);
  if (in_us_ >= out_us_) in_us_ = 0;
  show_range();
}

void RecordingPreview::show_range() {
  range->setText(
      span() ? tr("Saves %1 to %2 of %3")
                   .arg(minutes_seconds_ms(in_us_), minutes_seconds_ms(out_us_), minutes_seconds_ms(duration_us_))
             : tr("Saves all of %1").arg(minutes_seconds_ms(duration_us_)));
}

// Hiding the preview stops the timer, so no pictures are decoded while it is not seen.
void RecordingPreview::hideEvent(QHideEvent* event) {
  pause();
  QWidget::hideEvent(event);
}

}  // namespace corvalen::app
