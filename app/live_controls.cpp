/*
 * Connects the main window and the recording frame to global hotkeys, a tray icon and periodic
 * watchers. The frame's figures widget gets its figures, room and sound level through callbacks
 * set here. Hotkeys, tray actions and the end watch act by clicking the frame's Button1, Button2
 * and Button3, or by driving the quick recorder while it runs. This way each path runs the same
 * handlers as a click. An event filter on both windows moves a window whose top band lies off
 * screen back within reach. set_quick_record must follow construction to add Quick Record.
 */
#include "app/live_controls.h"

#include <algorithm>

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/error_display.h"
#include "app/main_window.h"
#include "app/quick_record.h"
#include "area/live_status.h"
#include "area/record_area.h"
#include "audio/level_tap.h"
#include "platform/hotkeys/hotkeys.h"
#include "platform/ui/message_service.h"

namespace corvalen::app {

namespace {

// Tray icon, menu states and tooltip are refreshed every 250 ms.
constexpr int kTrayRefresh_ms = 250;
// How often to look again for a system tray missing at start.
constexpr int kTrayWatch_ms = 1000;
// How often to check for a recording that ended by itself and for a filling disk.
constexpr int kEndWatch_ms = 200;
// The top band of a window: its caption bar, the frame's drag band, the strip.
constexpr int kHandleHeight = 30;
// Less of the band than this on the screen cannot be taken hold of.
constexpr int kReachableWidth = 40;
constexpr int kReachableHeight = 10;

// QT_TRANSLATE_NOOP only marks the texts; apply_hotkey translates the returned text with tr. Any
// id other than the first two gives Pause/UnPause.
const char* command_name(LiveControls::HotkeyId id) {
  if (id == LiveControls::kQuickRecord) return QT_TRANSLATE_NOOP("corvalen::app::LiveControls", "Quick Record");
  return id == LiveControls::kRecordStop ? QT_TRANSLATE_NOOP("corvalen::app::LiveControls", "Record/Stop")
                                         : QT_TRANSLATE_NOOP("corvalen::app::LiveControls", "Pause/UnPause");
}

QIcon tray_icon(LiveControls::TrayState state) {
  // Drawn in code at 32 by 32 pixels: a grey ring when idle, a filled red disc when recording, two
  // orange bars when paused.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  switch (state) {
    case LiveControls::TrayState::Idle:
      painter.setPen(QPen(QColor(90, 90, 90), 4));
      painter.drawEllipse(QRectF(4, 4, 24, 24));
      break;
    case LiveControls::TrayState::Recording:
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(220, 20, 20));
      painter.drawEllipse(QRectF(4, 4, 24, 24));
      break;
    case LiveControls::TrayState::Paused:
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(230, 150, 0));
      painter.drawRect(QRectF(7, 5, 7, 22));
      painter.drawRect(QRectF(18, 5, 7, 22));
      break;
  }
  return QIcon(pixmap);
}

// The screen that holds most of the window, else the primary one.
QRect screen_for(const QRect& window) {
  QRect best;
  // Starting at -1 lets the first screen win even when no screen overlaps the window.
  int best_area = -1;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->availableGeometry().intersected(window);
    const int area = common.isEmpty() ? 0 : common.width() * common.height();
    if (area > best_area) {
      best_area = area;
      best = screen->availableGeometry();
    }
  }
  // With no overlap (area 0), or no screens at all, the primary screen's available area is used if
  // there is one.
  if (best_area <= 0 && QGuiApplication::primaryScreen()) best = QGuiApplication::primaryScreen()->availableGeometry();
  return best;
}

}  // namespace

std::optional<QPoint> reachable_position(const QRect& window, const QRect& screen) {
  // The handle is the window's top 30 pixels, or all of it when the window is shorter.
  const QRect handle(window.left(), window.top(), window.width(), std::min(kHandleHeight, window.height()));
  const QRect reachable = handle.intersected(screen);
  // If enough of the handle is on the screen to grab, the window stays where it is. Enough means
  // 40 by 10 pixels, or the whole handle when it is smaller.
  if (reachable.width() >= std::min(kReachableWidth, handle.width()) &&
      reachable.height() >= std::min(kReachableHeight, handle.height())) {
    return std::nullopt;
  }
  // Wholly on the screen where it fits; a window larger than the screen keeps
  // its top left corner on it.
  const int left = std::max(screen.left(), std::min(window.left(), screen.right() + 1 - window.width()));
  const int top = std::max(screen.top(), std::min(window.top(), screen.bottom() + 1 - window.height()));
  return QPoint(left, top);
}

LiveControls::LiveControls(TForm2& main, area::TForm5& frame, MessageService& messages, hotkeys::HotkeyService* hotkeys)
    : main_(main), frame_(frame), messages_(messages), hotkeys_(hotkeys) {
  // The figures widget pulls its values through these callbacks when it needs them.
  frame_.Figures->set_source([this] { return main_.live_figures(); });
  frame_.Figures->set_room_source([this] { return main_.room_before_record(); });
  // Sound comes several times a second while it is recorded; a look that
  // found none means the recording has no sound.
  frame_.Figures->set_level_source([]() -> std::optional<area::MeterLevel> {
    const audio::SoundLevel level = audio::recording_level().take();
    if (!level.heard) return std::nullopt;
    return area::MeterLevel{level.peak_dbfs, level.rms_dbfs, level.clipped};
  });
  connect(&main_, &TForm2::hotkeysChanged, this, &LiveControls::apply_hotkeys);
  if (hotkeys_) {
    // Each id runs only its own command; Quick Record is ignored until set_quick_record has run.
    hotkeys_->pressed = [this](int id) {
      if (id == kRecordStop) record_or_stop();
      if (id == kPause) pause();
      if (id == kQuickRecord && quick_) quick_->start();
    };
    // A readable descriptor means key events are waiting; a negative one creates no notifier.
    if (const int fd = hotkeys_->event_descriptor(); fd >= 0) {
      key_events_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
      connect(key_events_.get(), &QSocketNotifier::activated, this, [this] { hotkeys_->dispatch_events(); });
    }
  }
  // A recording that ends by itself (a full disk) is stopped as Stop stops
  // it: the sound ends too, the frame shows it, and Save Options follow.
  end_watch_ = new QTimer(this);
  end_watch_->setInterval(kEndWatch_ms);
  connect(end_watch_, &QTimer::timeout, this, [this] {
    // Stop is clicked only while it is enabled, so only during a frame recording.
    if (frame_.Button3->isEnabled() && main_.recording_ended_by_itself()) frame_.Button3->click();
    warn_of_a_filling_disk();
  });
  end_watch_->start();
  // Both windows' Show events now pass through eventFilter.
  frame_.installEventFilter(this);
  main_.installEventFilter(this);
  watch_for_tray();
}

// A tray started after Corvalen (a panel that comes up late in the session,
// or one restarted) still gets the icon: until one is there, it is looked
// for again now and then.
void LiveControls::watch_for_tray() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    build_tray();
    return;
  }
  // Owned by this object; it stops and deletes itself once a tray appears.
  auto* watch = new QTimer(this);
  watch->setInterval(kTrayWatch_ms);
  connect(watch, &QTimer::timeout, this, [this, watch] {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    watch->stop();
    // deleteLater, because the timer is still inside its own timeout signal.
    watch->deleteLater();
    build_tray();
  });
  watch->start();
}

LiveControls::~LiveControls() {
  if (hotkeys_) {
    // Cleared before releasing, so no later press calls a lambda holding this destroyed object.
    hotkeys_->pressed = nullptr;
    hotkeys_->release(kRecordStop);
    hotkeys_->release(kPause);
    hotkeys_->release(kQuickRecord);
  }
}

void LiveControls::set_quick_record(QuickRecord& quick) {
  quick_ = &quick;
  // Before build_tray has run the action is null; build_tray then shows it itself, since quick_ is
  // set.
  if (QuickRecordAction) QuickRecordAction->setVisible(true);
  apply_hotkeys();
}

bool LiveControls::quick_running() const {
  return quick_ && quick_->stage() != QuickRecord::Stage::Idle;
}

void LiveControls::apply_hotkeys() {
  apply_hotkey(kRecordStop, main_.hotkeyrecord->text().trimmed().toStdString());
  apply_hotkey(kPause, main_.hotkeypause->text().trimmed().toStdString());
  if (quick_) apply_hotkey(kQuickRecord, quick_->hotkey_text());
}

void LiveControls::apply_hotkey(HotkeyId id, const std::string& text) {
  // Any id other than the first two is taken as Quick Record.
  HotkeyState& state = id == kRecordStop ? record_stop_ : (id == kPause ? pause_ : quick_record_);
  // Returns when the text is unchanged and either its key is held or no key is wanted. An
  // unchanged text whose grab failed is tried again, and report_once keeps it from being reported
  // twice.
  if (!hotkeys_ || (text == state.text && (state.held || text.empty()))) return;
  // The old key is released before any new grab, so a bad text or a failed grab leaves the command
  // with no hotkey.
  hotkeys_->release(id);
  state = {text, false};
  if (text.empty()) return;  // the user wants no hotkey for it
  const QString command = tr(command_name(id));
  const QString key_text = QString::fromStdString(text);
  const auto key = hotkeys::parse_key_combination(text);
  if (!key) {
    report_once(tr("\"%1\" is no key combination, so %2 has no hotkey. Write one such as Ctrl+Shift+F9 in General "
                   "Options.")
                    .arg(key_text, command));
    return;
  }
  switch (hotkeys_->grab(id, *key)) {
    case hotkeys::GrabResult::Grabbed:
      state.held = true;
      break;
    case hotkeys::GrabResult::HeldByOther:
      report_once(tr("Another program already uses %1, so it cannot work as the hotkey for %2. The buttons on the "
                     "recording frame still work; General Options can name another key.")
                      .arg(key_text, command));
      break;
    case hotkeys::GrabResult::NoSuchKey:
      report_once(tr("The keyboard has no key for %1, so %2 has no hotkey.").arg(key_text, command));
      break;
  }
}

// Said once a recording: a full disk then stops it, as what it says.
void LiveControls::warn_of_a_filling_disk() {
  // 5 × 60 × 1000 = 300000 ms.
  constexpr std::uint32_t kWarnBelow_ms = 5 * 60 * 1000;
  const auto figures = main_.live_figures();
  // No live figures resets the flag, so the next recording can warn again.
  if (!figures) {
    disk_warned_ = false;
    return;
  }
  // An unknown room, an empty optional, never warns.
  if (disk_warned_ || !figures->room_left_ms || *figures->room_left_ms >= kWarnBelow_ms) return;
  disk_warned_ = true;
  const QString text = tr("The disk holding the recording has room for less than 5 minutes more at this rate "
                          "(about %1); the recording stops when it is full.")
                           .arg(area::elapsed_text(*figures->room_left_ms));
  messages_.show({text.toStdString(), kApplicationTitle, MessageIcon::Exclamation, MessageButtons::Ok});
}

void LiveControls::report_once(const QString& text) {
  // The set holds every text shown so far, so each message appears once for the life of this
  // object, however often apply_hotkeys runs.
  if (!reported_.insert(text.toStdString()).second) return;
  messages_.show({text.toStdString(), kApplicationTitle, MessageIcon::None, MessageButtons::Ok});
}

// A running quick recording comes first. Otherwise Stop is clicked if enabled, else Record, but
// Record only while the frame is shown.
void LiveControls::record_or_stop() {
  if (quick_running()) {
    quick_->stop();
  } else if (frame_.Button3->isEnabled()) {
    frame_.Button3->click();
  } else if (frame_.isVisible() && frame_.Button1->isEnabled()) {
    frame_.Button1->click();
  }
}

void LiveControls::pause() {
  if (quick_running()) {
    quick_->pause();
    return;
  }
  if (frame_.Button2->isEnabled()) frame_.Button2->click();
}

void LiveControls::show_corvalen() {
  // The frame is preferred while it is visible, else the main window.
  QWidget& window = frame_.isVisible() ? static_cast<QWidget&>(frame_) : static_cast<QWidget&>(main_);
  window.show();
  bring_on_screen(window);
  window.raise();
  window.activateWindow();
}

void LiveControls::bring_on_screen(QWidget& window) {
  const QRect place = window.frameGeometry();
  if (const auto back = reachable_position(place, screen_for(place))) {
    // A window's position is its client area's; the frame may lie around it.
    window.move(*back + (window.pos() - place.topLeft()));
  }
}

bool LiveControls::eventFilter(QObject* watched, QEvent* event) {
  // Only Show events the program causes, not spontaneous ones from the window system, move a
  // window back within reach.
  if (event->type() == QEvent::Show && (watched == &frame_ || watched == &main_) && !event->spontaneous()) {
    bring_on_screen(*static_cast<QWidget*>(watched));
  }
  // The event is never consumed; QObject's default returns false.
  return QObject::eventFilter(watched, event);
}

LiveControls::TrayState LiveControls::tray_state() const {
  if (quick_ && quick_->stage() == QuickRecord::Stage::Recording) {
    // A quick recording's state wins over the frame's buttons.
    return quick_->paused() ? TrayState::Paused : TrayState::Recording;
  }
  if (!frame_.Button3->isEnabled()) return TrayState::Idle;
  // The pause button's text tells running from paused: exactly "Pause" means recording, any other
  // text means paused.
  return frame_.Button2->text() == QStringLiteral("Pause") ? TrayState::Recording : TrayState::Paused;
}

void LiveControls::build_tray() {
  // The menu has no parent, so the unique_ptr owns it, as tray_ owns the icon.
  tray_menu_ = std::make_unique<QMenu>();
  RecordAction = tray_menu_->addAction(tr("Record"));
  PauseAction = tray_menu_->addAction(tr("Pause"));
  StopAction = tray_menu_->addAction(tr("Stop"));
  tray_menu_->addSeparator();
  QuickRecordAction = tray_menu_->addAction(tr("Quick Record"));
  QuickRecordAction->setVisible(quick_ != nullptr);
  connect(QuickRecordAction, &QAction::triggered, this, [this] {
    if (quick_) quick_->start();
  });
  ShowAction = tray_menu_->addAction(tr("Show Corvalen"));
  connect(RecordAction, &QAction::triggered, this, [this] {
    if (frame_.isVisible()) frame_.Button1->click();
  });
  connect(PauseAction, &QAction::triggered, this, &LiveControls::pause);
  connect(StopAction, &QAction::triggered, this, [this] {
    if (quick_running()) {
      quick_->stop();
    } else {
      frame_.Button3->click();
    }
  });
  connect(ShowAction, &QAction::triggered, this, &LiveControls::show_corvalen);
  // Refreshed again just before the menu opens, so its entries are current between timer ticks.
  connect(tray_menu_.get(), &QMenu::aboutToShow, this, &LiveControls::refresh_tray);
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setContextMenu(tray_menu_.get());
  tray_timer_ = new QTimer(this);
  tray_timer_->setInterval(kTrayRefresh_ms);
  connect(tray_timer_, &QTimer::timeout, this, &LiveControls::refresh_tray);
  tray_timer_->start();
  // One refresh before show, so the icon has its image when it first appears.
  refresh_tray();
  tray_->show();
}

void LiveControls::refresh_tray() {
  const TrayState state = tray_state();
  RecordAction->setEnabled(frame_.isVisible() && frame_.Button1->isEnabled());
  const bool quick_recording = quick_ && quick_->stage() == QuickRecord::Stage::Recording;
  PauseAction->setEnabled(frame_.Button2->isEnabled() || quick_recording);
  PauseAction->setText(quick_recording ? (quick_->paused() ? tr("UnPause") : tr("Pause")) : frame_.Button2->text());
  StopAction->setEnabled(frame_.Button3->isEnabled() || quick_running());
  // Quick Record is enabled only while no quick recording runs and the wizard is at step 0.
  QuickRecordAction->setEnabled(!quick_running() && main_.WizardStep() == 0);
  // The icon is redrawn only when the state changes; shown_state_ holds the last one drawn.
  if (state != shown_state_) {
    shown_state_ = state;
    tray_->setIcon(tray_icon(state));
  }
  QString tip = tr("Corvalen");
  if (const auto figures = main_.live_figures(); figures && state != TrayState::Idle) {
    tip = (state == TrayState::Paused ? tr("Corvalen: paused at %1") : tr("Corvalen: recording %1"))
              .arg(area::elapsed_text(figures->recorded_ms));
  }
  // Set only when the text differs, though the timer calls this every 250 ms.
  if (tray_->toolTip() != tip) tray_->setToolTip(tip);
}

}  // namespace corvalen::app
