#pragma once

class QWidget;

namespace corvalen::area {

// What the recording-area window asks of the main window: the recording
// control behind its buttons and the wizard it drives on.
class RecordingControl {
public:
  virtual ~RecordingControl() = default;
  // Before Record changes anything: false, after a message that says why,
  // when a recording cannot start.
  virtual bool CheckRecordStart() = 0;
  virtual void StartRecord() = 0;
  virtual void PauseRecord() = 0;
  virtual void StopRecord() = 0;
  virtual void wizardnext(bool forward, bool stay) = 0;
  // The main window, hidden while the area window shows.
  virtual QWidget& main_window() = 0;
};

}  // namespace corvalen::area
