// The window picker and the two followers: the list of windows to record, the
// step that turns the chosen entry into the window to record, and the timers
// that keep a running recording on the chosen window or on the frame.
#include <algorithm>
#include <optional>
#include <string>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/main_window.h"
#include "area/picker/window_picker.h"
#include "area/record_area.h"
#include "capture/screen_cam.h"
#include "platform/qt/x11_sync.h"
#include "platform/ui/message_service.h"

namespace corvalen::app {

namespace {

// The entry keeps the title's exact bytes: the window is found again by them,
// and a title that is not valid UTF-8 would not survive a round trip through
// the displayed text.
constexpr int kTitleBytesRole = Qt::UserRole;
// A whole monitor's entry keeps the monitor's name, and no title: a window
// may be titled like the entry.
constexpr int kMonitorNameRole = Qt::UserRole + 1;

std::optional<std::string> selected_monitor(const QListWidget& list) {
  const QList<QListWidgetItem*> selected = list.selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  const QVariant name = selected.front()->data(kMonitorNameRole);
  if (!name.isValid()) return std::nullopt;
  return name.toByteArray().toStdString();
}

void tell_window_gone(MessageService& messages, const std::string& title, const QString& what_now) {
  const QString text = QCoreApplication::translate("corvalen::app::TForm2", "The window \"%1\" is no longer there. %2")
                           .arg(QString::fromStdString(title), what_now);
  messages.show({text.toStdString(), kApplicationTitle, MessageIcon::Exclamation, MessageButtons::Ok});
}

// The worker of a running recording, or none.
capture::TRecordAVIThread* recording_thread(capture::TScreenCam* recorder) {
  return recorder ? recorder->RecordThread.load() : nullptr;
}

// The worker reads the tracker at every grab: top first, then left, so that a
// grab sees at worst a new top with an old left.
void move_tracker(capture::TScreenCam& recorder, capture::TRecordAVIThread& thread,
                  const picker::TrackerPosition& position) {
  recorder.autoPan = true;
  thread.TrackerControl.SetTop(position.top);
  thread.TrackerControl.SetLeft(position.left);
}

}  // namespace

void TForm2::FindWindowTitles() {
  ListBox1->clear();
  if (services_.windows) {
    // Each monitor first, so that a whole one can be recorded as a window is.
    for (const Monitor& monitor : services_.windows->monitors()) {
      auto* entry = new QListWidgetItem(QString::fromStdString(picker::MonitorEntryText(monitor)), ListBox1);
      entry->setData(kMonitorNameRole, QByteArray::fromStdString(monitor.name));
    }
    for (const std::string& title : picker::FindWindowTitles(*services_.windows)) {
      auto* entry = new QListWidgetItem(QString::fromStdString(title), ListBox1);
      entry->setData(kTitleBytesRole, QByteArray::fromStdString(title));
    }
  }
  ListBox1Click();
}

void TForm2::Button1Click() {
  // A press while a refresh is pending does not put it off.
  if (!Timer2->isActive()) Timer2->start();
}

void TForm2::Timer2Timer() {
  FindWindowTitles();
  Timer2->stop();
}

void TForm2::ListBox1Click() {
  // Next needs a chosen window: it follows the list's selection while the
  // list page shows, so a refresh that drops the selection disables it.
  if (GroupBox3->isHidden()) return;
  Button3->setEnabled(!ListBox1->selectedItems().isEmpty());
}

void TForm2::ListBox1DblClick() {
  // The list's tooltip promises it: a double click chooses the entry and
  // goes on as Next does.
  ListBox1Click();
  if (WizardStep() == WizardSteps::kAreaOrList && !GroupBox3->isHidden() && Button3->isEnabled()) Button3Click();
}

std::string TForm2::selected_entry() const {
  const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
  if (selected.isEmpty()) return {};
  const QVariant bytes = selected.front()->data(kTitleBytesRole);
  return bytes.isValid() ? bytes.toByteArray().toStdString() : selected.front()->text().toStdString();
}

void TForm2::selectionfromlist() {
  Button3->setEnabled(false);
  Button4->setEnabled(false);
  Form5->WindowMode = true;
  if (!services_.windows) {
    Form5->show();  // the forms alone: no desktop to pick a window from
    return;
  }
  const std::optional<std::string> monitor = selected_monitor(*ListBox1);
  target_title_ = monitor ? *monitor : selected_entry();
  const picker::WindowSelection selection =
      monitor ? picker::SelectMonitor(*services_.windows, *monitor, Form5->DeviceWidth(), Form5->Scale().factor)
              : picker::SelectWindow(*services_.windows, target_title_, Form5->DeviceWidth(), Form5->Scale().factor);
  if (selection.outcome != picker::SelectionOutcome::kChosen) {
    // Nothing is recorded from a window that is not there: the user chooses again.
    TargetWindow.reset();
    back_to_window_list();
    if (selection.outcome == picker::SelectionOutcome::kWindowGone) {
      tell_window_gone(services_.messages, target_title_, tr("Choose another window from the list."));
    } else if (selection.outcome == picker::SelectionOutcome::kMonitorGone) {
      const QString text = tr("The screen \"%1\" is no longer there. Choose another from the list.")
                               .arg(QString::fromStdString(target_title_));
      services_.messages.show({text.toStdString(), kApplicationTitle, MessageIcon::Exclamation, MessageButtons::Ok});
    }
    return;
  }
  // A whole monitor stays where it is: there is no window to follow.
  if (monitor) {
    TargetWindow.reset();
    CaptureRect = selection.capture_rect;
    Form5->MoveToDevicePixels(selection.area_position.left, selection.area_position.top);
    Form5->show();
    return;
  }
  TargetWindow = selection.target;
  CaptureRect = selection.capture_rect;
  Form5->MoveToDevicePixels(selection.area_position.left, selection.area_position.top);
  Form5->show();  // its show hides this window
}

// From the chosen window back to the list, as closing the strip before Record
// does, with the list as the desktop now is.
void TForm2::back_to_window_list() {
  Form5->hide();
  show();
  activateWindow();
  wizardnext(false, false);
  FindWindowTitles();
}

void TForm2::followindowtimerTimer() {
  if (!services_.windows || !TargetWindow) return;
  capture::TRecordAVIThread* thread = recording_thread(services_.recorder);
  picker::WindowFollowInput input{TargetWindow,         followwindow->isChecked(),
                                  thread != nullptr,    services_.windows->screen_size(),
                                  Form5->DeviceWidth(), Form5->Scale().factor};
  // Only the strip needs them: a tick without it moving asks the server nothing more.
  if (input.follow_window) input.monitors = services_.windows->monitors();
  const picker::WindowFollowStep step = picker::FollowWindowTick(*services_.windows, input);
  if (step.target_gone) {
    target_window_gone();
    return;
  }
  CaptureRect = *step.capture_rect;
  if (step.tracker && thread) move_tracker(*services_.recorder, *thread, *step.tracker);
  if (step.area_position) Form5->MoveToDevicePixels(step.area_position->left, step.area_position->top);
}

// The chosen window was closed: the follower lets go of it at once, so the
// user hears of it once, and nothing acts on a window that is not there.
void TForm2::target_window_gone() {
  TargetWindow.reset();
  if (recording_thread(services_.recorder)) {
    // Stopping the user's recording is the user's call.
    tell_window_gone(services_.messages, target_title_, tr("The recording goes on where the window last was."));
    return;
  }
  const bool strip_waits_for_record =
      WizardStep() == WizardSteps::kWindowChosen && Form5->isVisible() && !Form5->Button3->isEnabled();
  if (!strip_waits_for_record) return;  // nothing of it is in use any more
  back_to_window_list();
  tell_window_gone(services_.messages, target_title_, tr("Choose another window from the list."));
}

// The frame's top-left corner as the X server has it, in device pixels. Qt's idea of it can lag
// behind, or take a passing position the window manager reported while it
// took on the frame's re-created window; a capture placed from that would
// show the frame's own band instead of the hole.
QPoint TForm2::area_window_corner() const {
  // A window not yet viewable (just re-created) has no place on the screen
  // to read: its geometry is the one it was made with.
  const auto window = static_cast<WindowId>(Form5->winId());
  if (services_.windows && viewable_window_position(window)) {
    if (const auto rect = services_.windows->outer_rect(window)) return {rect->left, rect->top};
  }
  const area::DeviceScale scale = Form5->Scale();
  const QPoint corner = Form5->OuterBounds().topLeft();
  return {scale.to_device_x(corner.x()), scale.to_device_y(corner.y())};
}

std::optional<ScreenRect> TForm2::area_to_keep_clear() const {
  // From Record on, also while the sound starts before the first frame.
  if (!recording_.running) return std::nullopt;
  capture::TScreenCam* cam = services_.recorder;
  capture::TRecordAVIThread* thread = recording_thread(cam);
  ScreenRect area = CaptureRect;
  if (thread && cam->autoPan && cam->FrameWidth > 0) {
    const int left = thread->TrackerControl.Left(), top = thread->TrackerControl.Top();
    area = {left, top, left + cam->FrameWidth, top + cam->FrameHeight};
  }
  if (Form5->isVisible()) {
    const QPoint corner = area_window_corner();
    const area::DeviceScale scale = Form5->Scale();
    const QRect outer = Form5->OuterBounds();
    area = {std::min(area.left, corner.x()), std::min(area.top, corner.y()),
            std::max(area.right, corner.x() + scale.length(outer.width())),
            std::max(area.bottom, corner.y() + scale.length(outer.height()))};
  }
  return area;
}

void TForm2::followmovableboxtimerTimer() {
  capture::TRecordAVIThread* thread = recording_thread(services_.recorder);
  // The corner costs a round trip to the X server: only a running area
  // recording needs it, and the timer runs from step 1 to step 4.
  if (!thread || !RadioButton1->isChecked()) return;
  const QPoint frame = area_window_corner();
  const auto tracker =
      picker::FollowAreaTick({thread != nullptr, RadioButton1->isChecked(), {frame.x(), frame.y()}, Form5->Scale()});
  if (tracker && thread) move_tracker(*services_.recorder, *thread, *tracker);
}

}  // namespace corvalen::app
