#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <QObject>

#include "app/main_window.h"
#include "app/quick_record_files.h"
#include "area/record_outline.h"
#include "area/selection_overlay.h"

class QSocketNotifier;
class QTimer;
class QPushButton;

namespace corvalen::notify {
class Notifier;
}

namespace corvalen::app {

class QuickRecordOptions;

// The window offering what the notification offers, where the desktop has no
// notification service.
class QuickSavedWindow : public QWidget {
  Q_OBJECT

public:
  explicit QuickSavedWindow(const std::filesystem::path& saved);
  QPushButton* Open = nullptr;
  QPushButton* ShowInFolder = nullptr;
  QPushButton* Delete = nullptr;
};

// Quick Record: the area dragged on a frozen picture of the desktop, a
// countdown beside it, the recording with an outline and a small control,
// and at Stop the file saved into the Videos folder with a notification.
// The recording itself is the main window's, as the wizard makes it.
class QuickRecord : public QObject {
  Q_OBJECT

public:
  enum class Stage {
    Idle,
    Selecting,     //< the overlay is up
    CountingDown,  //< the area is chosen, nothing recorded yet
    Recording,
    Saving,
  };

  QuickRecord(TForm2& main, const MainWindowServices& services, notify::Notifier* notifier);
  ~QuickRecord() override;

  // The menu's, the tray's and the hotkey's command.
  void start();
  // Stops and saves a recording; before the first frame, gives up.
  void stop();
  void pause();
  void cancel();

  Stage stage() const { return stage_; }
  bool paused() const;
  std::string hotkey_text() const;

  // What a test or the user guide's pictures look at.
  area::SelectionOverlay* overlay() const { return overlay_.get(); }
  area::QuickControl* control() const { return control_.get(); }
  area::QuickCountdown* countdown() const { return countdown_.get(); }
  area::RecordOutline* outline() const { return outline_.get(); }
  QuickSavedWindow* saved_window() const { return saved_window_.get(); }
  QuickRecordOptions* options() const { return options_; }
  const std::optional<std::filesystem::path>& last_saved() const { return saved_; }
  // When the last recording was asked for, and when its area was chosen.
  std::chrono::steady_clock::time_point asked_at() const { return asked_at_; }
  std::chrono::steady_clock::time_point chosen_at() const { return chosen_at_; }

private:
  area::FrozenDesktop freeze();
  QImage root_picture(const ScreenRect& root);
  void chosen(const ScreenRect& area);
  void begin_recording();
  void show_recording_windows();
  void tick();
  void close_windows();
  std::filesystem::path output_folder() const;
  void save();
  void offer(const std::filesystem::path& saved);
  void act(const std::string& key);
  void watch_notifications();
  // Hides a window and deletes it once the event loop runs again, since it
  // may be the one whose signal is being handled.
  template <class Window>
  static void dismiss(std::unique_ptr<Window>& window);

  TForm2& main_;
  MainWindowServices services_;
  notify::Notifier* notifier_;
  Stage stage_ = Stage::Idle;
  QuickRecordSettings settings_;
  ScreenRect area_;
  ScreenRect root_;
  std::vector<Monitor> monitors_;
  // Each goes once the signal it sent has returned (see dismiss()).
  std::unique_ptr<area::SelectionOverlay> overlay_;
  std::unique_ptr<area::QuickCountdown> countdown_;
  std::unique_ptr<area::RecordOutline> outline_;
  std::unique_ptr<area::QuickControl> control_;
  QTimer* ticker_ = nullptr;
  QuickRecordOptions* options_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifications_;
  std::optional<std::filesystem::path> saved_;
  std::uint32_t notification_id_ = 0;
  std::unique_ptr<QuickSavedWindow> saved_window_;
  std::chrono::steady_clock::time_point asked_at_, chosen_at_;
};

}  // namespace corvalen::app
