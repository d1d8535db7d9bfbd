// Quick Record: from the overlay to the saved file and what to do with it.
#include "app/quick_record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include "app/quick_record_options.h"
#include "app/save_progress.h"
#include "area/level_meter.h"
#include "area/record_area.h"
#include "area/record_outline.h"
#include "assembly/avi_writer.h"
#include "audio/level_tap.h"
#include "capture/frame.h"
#include "capture/screen_cam.h"
#include "platform/ini/ini_file.h"
#include "platform/notify/notifier.h"
#include "platform/qt/x11_sync.h"
#include "platform/shell/shell.h"
#include "platform/ui/message_service.h"
#include "session/recording_session.h"

namespace corvalen::app {

namespace {

namespace fs = std::filesystem;

constexpr int kTick_ms = 250;
constexpr const char* kOpenKey = "open";
constexpr const char* kFolderKey = "show-folder";
constexpr const char* kDeleteKey = "delete";

// A bottom-up DIB frame as a picture, top row first.
QImage dib_picture(const std::uint8_t* frame) {
  const capture::BitmapInfoHeader header = capture::frame_header(frame);
  QImage::Format format = QImage::Format_Invalid;
  if (header.biBitCount == 32) format = QImage::Format_RGB32;
  if (header.biBitCount == 24) format = QImage::Format_BGR888;
  if (header.biBitCount == 16) format = QImage::Format_RGB555;
  const int width = header.biWidth;
  const int height = std::abs(header.biHeight);
  if (format == QImage::Format_Invalid || width <= 0 || height <= 0) return {};
  QImage picture(width, height, format);
  const auto stride = static_cast<std::size_t>(capture::dib_stride(width, header.biBitCount));
  const std::size_t row_bytes = static_cast<std::size_t>(width) * header.biBitCount / 8;
  const std::uint8_t* pixels = capture::frame_pixels(frame);
  for (int y = 0; y < height; ++y) {
    const int from = header.biHeight > 0 ? height - 1 - y : y;
    std::memcpy(picture.scanLine(y), pixels + static_cast<std::size_t>(from) * stride, row_bytes);
  }
  return picture;
}

void show_plain(MessageService& messages, const std::string& text) {
  messages.show({text, kApplicationTitle, MessageIcon::None, MessageButtons::Ok});
}

}  // namespace

QuickSavedWindow::QuickSavedWindow(const fs::path& saved) : QWidget(nullptr, Qt::Tool) {
  setWindowTitle(tr("Corvalen"));
  auto* column = new QVBoxLayout(this);
  column->addWidget(new QLabel(tr("Recording saved as %1").arg(QString::fromStdString(saved.string())), this));
  auto* row = new QHBoxLayout;
  Open = new QPushButton(tr("Open"), this);
  ShowInFolder = new QPushButton(tr("Show in Folder"), this);
  Delete = new QPushButton(tr("Delete"), this);
  for (QPushButton* button : {Open, ShowInFolder, Delete}) row->addWidget(button);
  column->addLayout(row);
}

QuickRecord::QuickRecord(TForm2& main, const MainWindowServices& services, notify::Notifier* notifier)
    : main_(main), services_(services), notifier_(notifier) {
  options_ = new QuickRecordOptions(main_, services_.settings_path);
  connect(main_.QuickRecord1, &QAction::triggered, this,
          [this] { run_guarded(services_.errors, [this] { start(); }); });
  ticker_ = new QTimer(this);
  ticker_->setInterval(kTick_ms);
  connect(ticker_, &QTimer::timeout, this, &QuickRecord::tick);
  if (notifier_) {
    notifier_->action_invoked = [this](std::uint32_t id, const std::string& key) {
      if (id == notification_id_) act(key);
    };
  }
}

QuickRecord::~QuickRecord() {
  if (notifier_) notifier_->action_invoked = nullptr;
  if (stage_ == Stage::Recording) main_.finish_recording();
}

template <class Window>
void QuickRecord::dismiss(std::unique_ptr<Window>& window) {
  if (!window) return;
  window->hide();
  window.release()->deleteLater();
}

std::string QuickRecord::hotkey_text() const {
  return read_quick_record(ini::IniFile(services_.settings_path)).hotkey;
}

bool QuickRecord::paused() const {
  return stage_ == Stage::Recording && main_.Session && main_.Session->paused();
}

void QuickRecord::start() {
  if (stage_ != Stage::Idle) {
    if (overlay_) overlay_->raise();
    return;
  }
  asked_at_ = std::chrono::steady_clock::now();
  // The wizard's recording and its files come first.
  if (main_.WizardStep() != 0 || main_.live_figures()) {
    show_plain(services_.messages, "Quick Record can start once the wizard's recording is saved or deleted.");
    return;
  }
  if (!main_.check_recording_can_start()) return;
  // The last recording's offer goes with a new one: left open, it would be
  // recorded where it lies, and the outline and control, which stay under
  // the program's notices, would go under it and whatever covers it.
  if (saved_window_) saved_window_->hide();
  settings_ = read_quick_record(ini::IniFile(services_.settings_path));
  overlay_ = std::make_unique<area::SelectionOverlay>(freeze(), settings_.last_area);
  connect(overlay_.get(), &area::SelectionOverlay::chosen, this, &QuickRecord::chosen);
  connect(overlay_.get(), &area::SelectionOverlay::cancelled, this, &QuickRecord::cancel);
  stage_ = Stage::Selecting;
  // The wizard waits: one recording at a time, and its files are the same.
  main_.setEnabled(false);
  overlay_->show();
}

area::FrozenDesktop QuickRecord::freeze() {
  area::FrozenDesktop desktop;
  if (services_.windows) {
    const ScreenSize size = services_.windows->screen_size();
    desktop.root = {0, 0, size.width, size.height};
    desktop.monitors = services_.windows->monitors();
    const WindowId own = static_cast<WindowId>(main_.winId());
    for (const TopLevelWindow& window : services_.windows->top_level_windows()) {
      if (!window.visible || window.dock || window.id == own) continue;
      if (auto rect = services_.windows->outer_rect(window.id)) desktop.windows.push_back(*rect);
    }
  }
  if (desktop.monitors.empty()) desktop.monitors.push_back({"", desktop.root, true});
  desktop.picture = root_picture(desktop.root);
  root_ = desktop.root;
  monitors_ = desktop.monitors;
  return desktop;
}

// Through the recorder's own screen layer, so that a Wayland desktop's
// portal picture is what the overlay freezes; larger there on a scaled
// output, it is shown at the windows' size.
QImage QuickRecord::root_picture(const ScreenRect& root) {
  if (!services_.recorder || width_of(root) <= 0 || height_of(root) <= 0) return {};
  capture::FramePtr frame = services_.recorder->CaptureFrame(root.left, root.top, width_of(root), height_of(root));
  if (!frame) return {};
  QImage picture = dib_picture(frame.get());
  if (!picture.isNull() && picture.size() != QSize(width_of(root), height_of(root))) {
    picture = picture.scaled(width_of(root), height_of(root), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return picture;
}

void QuickRecord::chosen(const ScreenRect& area) {
  chosen_at_ = std::chrono::steady_clock::now();
  area_ = area;
  try {
    ini::IniFile file(services_.settings_path);
    write_last_area(file, area);
  } catch (const std::runtime_error&) {
    // Only the next offer is lost.
  }
  dismiss(overlay_);
  // The overlay must be off the screen before anything is grabbed.
  sync_windows_with_x_server();
  if (settings_.countdown_s <= 0) {
    begin_recording();
    return;
  }
  stage_ = Stage::CountingDown;
  countdown_ = std::make_unique<area::QuickCountdown>();
  const ScreenSize size = countdown_->device_size_near(area);
  // Where no monitor has room beside the area, the countdown stands in it
  // and is gone before the first frame.
  const ScreenRect place =
      area::PlaceBeside(size, area, monitors_)
          .value_or(moved_to({0, 0, size.width, size.height}, (area.left + area.right - size.width) / 2,
                             (area.top + area.bottom - size.height) / 2));
  countdown_->place(place);
  connect(countdown_.get(), &area::QuickCountdown::done, this, [this] {
    dismiss(countdown_);
    begin_recording();
  });
  countdown_->show();
  countdown_->start(settings_.countdown_s);
}

void QuickRecord::begin_recording() {
  stage_ = Stage::Recording;
  // A sound recorder that cannot make its file says so; the picture records
  // on, as after Record.
  run_guarded(services_.errors, [this] { main_.StartRecordOf(area_); });
  show_recording_windows();
  ticker_->start();
}

void QuickRecord::show_recording_windows() {
  outline_ = std::make_unique<area::RecordOutline>(area_, root_);
  outline_->show();
  control_ = std::make_unique<area::QuickControl>();
  connect(control_->Pause, &QPushButton::clicked, this, &QuickRecord::pause);
  connect(control_->Stop, &QPushButton::clicked, this, &QuickRecord::stop);
  // With no room beside the area on any monitor, the control would be
  // recorded: the hotkeys and the tray stop the recording instead.
  if (auto place = area::PlaceBeside(control_->device_size_near(area_), area_, monitors_)) {
    control_->place(*place);
    control_->show();
  }
}

void QuickRecord::tick() {
  if (stage_ != Stage::Recording) return;
  // A recording that ended by itself (a full disk) is saved as Stop saves it.
  if (main_.recording_ended_by_itself()) {
    stop();
    return;
  }
  if (const auto figures = main_.live_figures(); figures && control_)
    control_->show_time(figures->recorded_ms, paused());
  if (control_) {
    // As on the frame's band: sound comes several times a second while it is
    // recorded, so a look that found none means the recording has none.
    const audio::SoundLevel level = audio::recording_level().take();
    if (level.heard) control_->Level->set_level(level.peak_dbfs, level.rms_dbfs, level.clipped);
    control_->Level->setVisible(level.heard);
  }
  std::vector<unsigned long> ours = outline_ ? outline_->native_windows() : std::vector<unsigned long>{};
  if (control_ && control_->isVisible()) ours.push_back(control_->winId());
  // The program's boxes and notices stay readable above them, as above the
  // frame.
  std::vector<unsigned long> yield_to;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->testAttribute(Qt::WA_WState_Created) && window != &main_ &&
        window != main_.Form5 && std::find(ours.begin(), ours.end(), window->winId()) == ours.end()) {
      yield_to.push_back(window->winId());
    }
  }
  restack_over_others(ours, yield_to);
}

void QuickRecord::pause() {
  if (stage_ != Stage::Recording) return;
  main_.PauseRecord();
  if (const auto figures = main_.live_figures(); figures && control_)
    control_->show_time(figures->recorded_ms, paused());
}

void QuickRecord::cancel() {
  if (stage_ == Stage::Recording) {
    stop();
    return;
  }
  dismiss(overlay_);
  dismiss(countdown_);
  stage_ = Stage::Idle;
  main_.setEnabled(true);
}

void QuickRecord::stop() {
  if (stage_ == Stage::Selecting || stage_ == Stage::CountingDown) {
    cancel();
    return;
  }
  if (stage_ != Stage::Recording) return;
  stage_ = Stage::Saving;
  ticker_->stop();
  close_windows();
  main_.StopRecord();
  main_.setEnabled(true);
  run_guarded(services_.errors, [this] { save(); });
  stage_ = Stage::Idle;
}

void QuickRecord::close_windows() {
  outline_.reset();
  control_.reset();
}

fs::path QuickRecord::output_folder() const {
  if (!settings_.folder.empty()) return settings_.folder;
  return videos_folder([](const char* name) { return std::getenv(name); });
}

void QuickRecord::save() {
  const fs::path folder = output_folder();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    show_plain(services_.messages, "The recording cannot be saved in " + folder.string() + ": " + error.message() +
                                       ". Choose another folder for Quick Record in General Options.");
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const fs::path name = unused_recording_name(folder, local, settings_.format);
  try {
    main_.inicombiner(name.string());
  } catch (const SaveCancelled&) {
    return;  // nothing was written
  }
  saved_ = name;
  offer(name);
}

void QuickRecord::offer(const fs::path& saved) {
  notify::Notification notification{"Recording saved",
                                    saved.filename().string(),
                                    {{kOpenKey, "Open"}, {kFolderKey, "Show in Folder"}, {kDeleteKey, "Delete"}}};
  if (notifier_ && notifier_->show(notification)) {
    notification_id_ = notifier_->last_id;
    watch_notifications();
    return;
  }
  saved_window_ = std::make_unique<QuickSavedWindow>(saved);
  connect(saved_window_->Open, &QPushButton::clicked, this, [this] { act(kOpenKey); });
  connect(saved_window_->ShowInFolder, &QPushButton::clicked, this, [this] { act(kFolderKey); });
  connect(saved_window_->Delete, &QPushButton::clicked, this, [this] { act(kDeleteKey); });
  saved_window_->show();
}

void QuickRecord::watch_notifications() {
  if (!notifications_ && notifier_->event_descriptor() >= 0) {
    notifications_ = std::make_unique<QSocketNotifier>(notifier_->event_descriptor(), QSocketNotifier::Read);
    connect(notifications_.get(), &QSocketNotifier::activated, this, [this] { notifier_->dispatch_events(); });
  }
  // A signal read while the call waited for its reply leaves the descriptor
  // quiet: handle it now.
  QTimer::singleShot(0, this, [this] { notifier_->dispatch_events(); });
}

void QuickRecord::act(const std::string& key) {
  if (!saved_) return;
  const fs::path file = *saved_;
  if (key == kOpenKey) {
    services_.shell.LaunchFile(file.string(), "", "", shell::SW_SHOW);
  } else if (key == kFolderKey) {
    services_.shell.LaunchFile(file.parent_path().string(), "", "", shell::SW_SHOW);
  } else if (key == kDeleteKey) {
    std::error_code error;
    fs::remove(file, error);
    if (error)
      show_plain(services_.messages,
                 "The recording " + file.string() + " could not be deleted: " + error.message() + ".");
    saved_.reset();
  } else {
    return;
  }
  if (saved_window_) saved_window_->hide();
}

}  // namespace corvalen::app
