// Start-up: a recording that an earlier run left unfinished (the program or
// the machine stopped while it ran) is offered back to the user.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/main_window.h"
#include "app/save_progress.h"
#include "assembly/avifile/avi_file.h"
#include "assembly/avifile/repair.h"
#include "platform/files/private_temp_dir.h"
#include "platform/files/recording_marker.h"
#include "platform/ui/message_service.h"

namespace corvalen::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kVideoFile = "temp.avi";
constexpr const char* kSoundFile = "temp.wav";

std::string local_time(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[64] = {};
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

std::string minutes_seconds(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>(ms / 1000 % 60));
  return text;
}

QString text_of(const fs::path& path) {
  return QString::fromStdString(path.string());
}

void tell(MessageService& messages, const QString& text) {
  messages.show({text.toStdString(), kApplicationTitle, MessageIcon::Information, MessageButtons::Ok});
}

// A corvalen-record run killed while it recorded straight into the user's
// AVI file: the file is repaired where it is, with nothing left to save.
void offer_direct_recording(QWidget* parent, MessageService& messages, const fs::path& dir,
                            const RecordingMarker& marker) {
  std::error_code error;
  const bool plain_file = fs::is_regular_file(fs::symlink_status(marker.video, error));
  if (!plain_file || !dir.filename().string().starts_with("record-")) {
    remove_recording_marker(dir);
    return;
  }
  avifile::RepairResult result = avifile::inspect_avi(marker.video);
  const std::string question =
      QCoreApplication::translate("corvalen::app::TForm2",
                                  "A recording into %1 was interrupted on %2 at %3 (%4). Repair it?")
          .arg(text_of(marker.video), QString::fromStdString(local_time(marker.started, "%Y-%m-%d")),
               QString::fromStdString(local_time(marker.started, "%H:%M")),
               QString::fromStdString(minutes_seconds(result.duration_ms)))
          .toStdString();
  const MessageAnswer answer =
      messages.show({question, kApplicationTitle, MessageIcon::Exclamation, MessageButtons::YesNo});
  fs::remove_all(dir, error);  // asked once, and the file is all there is of the run
  if (answer != MessageAnswer::Yes) {
    tell(messages,
         QCoreApplication::translate("corvalen::app::TForm2", "The interrupted recording stays as it is in %1.")
             .arg(text_of(marker.video)));
    return;
  }
  if (result.ok) {
    run_save_with_progress(
        parent, [&](const avifile::SaveProgress& progress) { result = avifile::repair_avi(marker.video, progress); },
        {QT_TRANSLATE_NOOP("corvalen::app::SaveProgress", "Repairing"),
         QT_TRANSLATE_NOOP("corvalen::app::SaveProgress", "Repairing the recording")});
  }
  if (!result.ok) {
    tell(messages,
         QCoreApplication::translate("corvalen::app::TForm2",
                                     "The interrupted recording could not be repaired (%1). It stays as it is in %2.")
             .arg(QString::fromStdString(translated_error(result.reason)), text_of(marker.video)));
    return;
  }
  tell(messages, QCoreApplication::translate("corvalen::app::TForm2", "The recording is repaired in %1 (%2).")
                     .arg(text_of(marker.video), QString::fromStdString(minutes_seconds(result.duration_ms))));
}

}  // namespace

void TForm2::offer_interrupted_recording() {
  fs::path dir;
  try {
    dir = recording_dir();
  } catch (const std::runtime_error&) {
    return;  // no directory, so nothing was recorded there; Record says why
  }
  // A marker that another running copy holds belongs to its recording.
  if (const auto marker = read_recording_marker(dir); marker && hold_recording_dir(dir)) {
    offer_recording(dir, *marker);
    return;
  }
  // corvalen-record keeps a run's files in a directory of its own beside
  // ours when it could not save them, or was killed; versions before the
  // state directory recorded under the runtime directory.
  std::vector<fs::path> places;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().filename().string().starts_with("record-")) places.push_back(entry.path());
  }
  if (const auto old = runtime_temp_dir(); old && !fs::equivalent(*old, dir, error)) places.push_back(*old);
  for (const fs::path& place : places) {
    if (!fs::is_directory(fs::symlink_status(place, error))) continue;
    try {
      ensure_private_dir(place);  // the same checks as our own directory
    } catch (const std::runtime_error&) {
      continue;
    }
    const auto marker = read_recording_marker(place);
    const auto lock = marker ? DirectoryLock::try_take(place) : nullptr;
    if (!lock) continue;
    if (!marker->video.empty()) {
      offer_direct_recording(this, services_.messages, place, *marker);
    } else {
      offer_recording(place, *marker);
    }
    return;
  }
}

void TForm2::offer_recording(const std::filesystem::path& dir, const RecordingMarker& marker) {
  std::error_code error;
  // What a killed save had written goes; the recording it read is offered.
  if (!marker.saving_to.empty()) fs::remove(avifile::partial_path(marker.saving_to), error);
  if (!fs::exists(dir / kVideoFile, error)) {
    remove_recording_marker(dir);
    return;
  }
  const avifile::RepairResult found = avifile::inspect_avi(dir / kVideoFile);
  const std::string question = tr("A recording was interrupted on %1 at %2 (%3). Keep it?")
                                   .arg(QString::fromStdString(local_time(marker.started, "%Y-%m-%d")),
                                        QString::fromStdString(local_time(marker.started, "%H:%M")),
                                        QString::fromStdString(minutes_seconds(found.duration_ms)))
                                   .toStdString();
  const MessageAnswer answer =
      services_.messages.show({question, kApplicationTitle, MessageIcon::Exclamation, MessageButtons::YesNo});
  // Asked once: whatever the answer, the next start does not ask again.
  remove_recording_marker(dir);
  if (answer != MessageAnswer::Yes) {
    tell(services_.messages,
         tr("The interrupted recording's files stay as they are in %1 until the next recording replaces them.")
             .arg(text_of(dir)));
    return;
  }
  const bool sound = marker.sound && fs::exists(dir / kSoundFile, error);
  if (!repair_interrupted(dir, sound)) return;
  recording_ = {false, sound, sound, dir};
  resume_at_save_options();
}

// The video file is read through before anything is changed, so that a file
// the repair cannot understand is refused untouched.
bool TForm2::repair_interrupted(const std::filesystem::path& dir, bool sound) {
  avifile::RepairResult result = avifile::inspect_avi(dir / kVideoFile);
  if (result.ok && sound) result = avifile::repair_wav(dir / kSoundFile);
  // A long recording takes a while to copy: the GUI goes on meanwhile.
  if (result.ok) {
    run_save_with_progress(
        this, [&](const avifile::SaveProgress& progress) { result = avifile::repair_avi(dir / kVideoFile, progress); },
        {QT_TRANSLATE_NOOP("corvalen::app::SaveProgress", "Repairing"),
         QT_TRANSLATE_NOOP("corvalen::app::SaveProgress", "Repairing the recording")});
  }
  if (!result.ok) {
    tell(services_.messages,
         tr("The interrupted recording could not be repaired (%1). Its files stay as they are in %2.")
             .arg(QString::fromStdString(translated_error(result.reason)), text_of(dir)));
    return false;
  }
  if (result.damaged_chunks > 0) {
    tell(services_.messages,
         tr("The repaired recording keeps %1 frames (%2). %3 damaged part(s) of the video file, %4 "
            "bytes, could not be kept.")
             .arg(QString::number(result.frames), QString::fromStdString(minutes_seconds(result.duration_ms)),
                  QString::number(result.damaged_chunks), QString::number(result.lost_bytes)));
  }
  return true;
}

}  // namespace corvalen::app
