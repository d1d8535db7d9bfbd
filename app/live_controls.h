#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QObject>
#include <QPoint>
#include <QRect>

class QAction;
class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace corvalen {
class MessageService;
namespace hotkeys {
class HotkeyService;
}
namespace area {
class TForm5;
}
}  // namespace corvalen

namespace corvalen::app {

class TForm2;
class QuickRecord;

// Where a window whose top band (the part that drags it) lies off `screen`
// goes so that the user can reach it again, or nothing when it can be reached.
std::optional<QPoint> reachable_position(const QRect& window, const QRect& screen);

// What drives a recording besides the frame's buttons: the live figures on
// the frame, the global hotkeys and the tray icon. Each goes through the
// frame's own buttons, so every way behaves as a click would.
class LiveControls : public QObject {
  Q_OBJECT

public:
  enum HotkeyId { kRecordStop = 1, kPause = 2, kQuickRecord = 3 };
  enum class TrayState {
    Idle,       //< no recording
    Recording,  //< recording runs
    Paused,     //< recording paused
  };

  // `hotkeys` may be null (no desktop to grab keys on).
  LiveControls(TForm2& main, area::TForm5& frame, MessageService& messages, hotkeys::HotkeyService* hotkeys);
  ~LiveControls() override;

  // Grabs what the General Options' hotkey fields name, where that changed;
  // a combination that cannot be had is reported once.
  void apply_hotkeys();
  // Quick Record gets its hotkey and tray entry; while it runs, Record/Stop
  // and Pause act on it.
  void set_quick_record(QuickRecord& quick);
  // Record when the frame waits for it, otherwise Stop when it records.
  void record_or_stop();
  void pause();
  // Brings the frame (while shown) or the main window to the front, back on
  // the screen if it had left it.
  void show_corvalen();

  TrayState tray_state() const;
  // Null where the desktop has no system tray.
  QSystemTrayIcon* tray() const { return tray_.get(); }
  QAction* RecordAction = nullptr;
  QAction* PauseAction = nullptr;
  QAction* StopAction = nullptr;
  QAction* ShowAction = nullptr;
  QAction* QuickRecordAction = nullptr;

protected:
  // The frame and the main window come back on the screen whenever they are
  // shown.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct HotkeyState {
    std::string text;  //< as last applied
    bool held = false;
  };
  void apply_hotkey(HotkeyId id, const std::string& text);
  void report_once(const QString& text);
  void warn_of_a_filling_disk();
  static void bring_on_screen(QWidget& window);
  void watch_for_tray();
  void build_tray();
  void refresh_tray();

  TForm2& main_;
  area::TForm5& frame_;
  MessageService& messages_;
  hotkeys::HotkeyService* hotkeys_;
  std::unique_ptr<QSocketNotifier> key_events_;
  HotkeyState record_stop_, pause_, quick_record_;
  QuickRecord* quick_ = nullptr;
  bool quick_running() const;
  std::set<std::string> reported_;
  std::unique_ptr<QMenu> tray_menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QTimer* tray_timer_ = nullptr;
  QTimer* end_watch_ = nullptr;  //< notices a recording that ended by itself, or a disk filling up
  bool disk_warned_ = false;     //< this recording was told its disk is filling
  std::optional<TrayState> shown_state_;
};

}  // namespace corvalen::app
