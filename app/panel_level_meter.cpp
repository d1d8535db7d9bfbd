/*
 * Watches a panel and, when it shows, opens a level monitor on the inputs the chooser names; when
 * it hides, the monitor is dropped. While a monitor runs, a 50 ms timer copies its latest level
 * onto the meter. restart reopens only when the choice has changed, and each stop resets the meter
 * to silence, so no old level stays on it.
 */
#include "app/panel_level_meter.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "area/level_meter.h"
#include "audio/level_monitor.h"

namespace corvalen::app {

namespace {

// As often as the frame's band looks at the recording's level.
constexpr int kLookEvery_ms = 50;

}  // namespace

PanelLevelMeter::PanelLevelMeter(QWidget& panel, area::LevelMeter& meter, sound::SoundLayer* sound, Chooser choose)
    : QObject(&panel), panel_(panel), meter_(meter), sound_(sound), choose_(std::move(choose)) {
  timer_ = new QTimer(this);
  timer_->setInterval(kLookEvery_ms);
  connect(timer_, &QTimer::timeout, this, [this] { show_level(); });
  panel_.installEventFilter(this);
}

PanelLevelMeter::~PanelLevelMeter() = default;

bool PanelLevelMeter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &panel_ && event->type() == QEvent::Show) start();
  if (watched == &panel_ && event->type() == QEvent::Hide) stop();
  return QObject::eventFilter(watched, event);
}

void PanelLevelMeter::restart() {
  // Already listening to the same choice on a shown panel: the open monitor is kept rather than
  // the device reopened.
  if (monitor_ && panel_.isVisible() && choose_() == listened_) return;
  stop();
  if (panel_.isVisible()) start();
}

void PanelLevelMeter::start() {
  // Stopping first means a second Show never leaves two monitors or a timer running twice.
  stop();
  const std::optional<Choice> choice = choose_();
  if (!sound_ || !choice || choice->inputs.empty()) return;
  monitor_ = std::make_unique<audio::LevelMonitor>(*sound_, choice->inputs, choice->rate_hz);
  // A monitor that did not start is dropped, so listening() stays false and the meter stays at
  // silence.
  if (!monitor_->running()) {
    monitor_.reset();
    return;
  }
  listened_ = *choice;
  timer_->start();
}

void PanelLevelMeter::stop() {
  timer_->stop();
  monitor_.reset();
  meter_.set_level(audio::kSilenceDbfs, audio::kSilenceDbfs, false, false);
}

bool PanelLevelMeter::listening() const {
  return monitor_ != nullptr;
}

void PanelLevelMeter::show_level() {
  // Runs only from the timer, which start sets going only once a monitor runs and stop halts
  // before that monitor is dropped.
  const audio::SoundLevel level = monitor_->tap().take();
  meter_.set_level(level.peak_dbfs, level.rms_dbfs, level.clipped, level.heard);
}

}  // namespace corvalen::app
