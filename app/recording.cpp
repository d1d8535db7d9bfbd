// The recording control: one recording from Record to Stop, and saving it.
#include <charconv>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>

#include "app/file_dialogs.h"
#include "app/main_window.h"
#include "area/record_area.h"
#include "assembly/avi_writer.h"
#include "audio/record_cap.h"
#include "platform/files/private_temp_dir.h"
#include "platform/shell/shell.h"
#include "platform/ui/message_service.h"

namespace corvalen::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kVideoFile = "temp.avi";
constexpr const char* kSoundFile = "temp.wav";

void show_plain(MessageService& messages, const char* text) {
  messages.show({text, kApplicationTitle, MessageIcon::None, MessageButtons::Ok});
}

// The rate of the selected audiohz entry; nothing when none is selected or
// its text is not a positive number.
std::optional<std::int32_t> selected_rate_hz(const QComboBox& audiohz) {
  if (audiohz.currentIndex() < 0) return std::nullopt;
  const std::string text = audiohz.currentText().toStdString();
  std::int32_t rate = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  if (error != std::errc() || end != text.data() + text.size() || rate <= 0) return std::nullopt;
  return rate;
}

capture::CaptureRectangle to_capture_rect(const QRect& rect) {
  return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

// A Wayland desktop shares its screen only when asked, and may ask the person
// first in a dialog of its own; a refusal leaves everything as it was.
bool prepare_screen(capture::TScreenCam* recorder, MessageService& messages) {
  if (!recorder) return true;
  try {
    recorder->PrepareScreen();
  } catch (const std::runtime_error& refusal) {
    show_plain(messages, refusal.what());
    return false;
  }
  return true;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::filesystem::path TForm2::recording_dir() {
  return services_.temp_dir.empty() ? private_temp_dir() : ensure_private_dir(services_.temp_dir);
}

bool TForm2::CheckRecordStart() {
  // Record takes the frame off: the outer bounds become the client area.
  const capture::CaptureRectangle rect =
      Form5->WindowMode ? CaptureRect : to_capture_rect(area::AreaCaptureRect(Form5->geometry()));
  if (rect.right <= rect.left || rect.bottom <= rect.top) {
    show_plain(services_.messages, Form5->WindowMode
                                       ? "The chosen window has no area to record."
                                       : "The recording area is too small: make it wider than 20 pixels and "
                                         "taller than 80 pixels.");
    return false;
  }
  if (include->isChecked() && !selected_rate_hz(*audiohz)) {
    show_plain(services_.messages,
               "No sample rate is selected for the sound: choose one in the Audio and Video Configuration.");
    return false;
  }
  return prepare_screen(services_.recorder, services_.messages);
}

void TForm2::StartRecord() {
  if (!services_.recorder || !services_.tracker) return;
  if (!Form5->WindowMode) CaptureRect = to_capture_rect(area::AreaCaptureRect(Form5->OuterBounds()));
  const fs::path dir = recording_dir();  // a refusal starts nothing
  capture::TScreenCam& cam = *services_.recorder;
  cam.RecordRect = CaptureRect;
  remove_quietly(dir / kVideoFile);
  cam.StartRecording(*services_.tracker, dir / kVideoFile);
  recording_ = {true, include->isChecked(), false, dir};
  if (!recording_.sound_included || !services_.sound) return;
  remove_quietly(dir / kSoundFile);
  RecordCap = std::make_unique<audio::TRecordCap>(audio::RecorderServices{*services_.sound, services_.messages});
  // The sound recorder reports its own failures; without sound the
  // recording goes on and is saved as video alone.
  recording_.sound_recorded =
      RecordCap->OpenRecorder(dir / kSoundFile, winId(), selected_rate_hz(*audiohz).value_or(44100), "Mono Mix");
}

void TForm2::PauseRecord() {
  if (!recording_.running) return;
  if (recording_.sound_included && RecordCap) RecordCap->PauseCapture();
  services_.recorder->PauseRecording();
}

void TForm2::StopRecord() {
  if (!recording_.running) return;
  recording_.running = false;
  services_.recorder->StopRecording();
  if (recording_.sound_included && RecordCap) RecordCap->CloseRecorder();
}

void TForm2::finish_recording() {
  StopRecord();
  if (services_.recorder) services_.recorder->WaitForRecordingEnd();
}

void TForm2::save(bool preview) {
  const auto name = services_.dialogs.SaveDialog2(this);
  if (!name) return;
  std::error_code error;
  if (fs::exists(*name, error) || fs::is_symlink(*name, error)) {
    show_plain(services_.messages, "Error: File Already Exists, choose another name.");
    WizardStep -= 1;
    return;
  }
  inicombiner(*name);
  if (preview) services_.shell.LaunchFile(*name, "", "", shell::SW_SHOW);
}

void TForm2::inicombiner(const std::string& output_path) {
  // The worker closes the video file shortly after Stop; the combiner reads
  // it whole.
  if (services_.recorder) services_.recorder->WaitForRecordingEnd();
  const fs::path dir = recording_.dir.empty() ? recording_dir() : recording_.dir;
  TAviWriter writer(dir.string());
  writer.FileName = output_path;
  writer.SetVideoFileName((dir / kVideoFile).string());
  if (recording_.sound_recorded) writer.SetWavFileName((dir / kSoundFile).string());
  writer.Write();
}

}  // namespace corvalen::app
