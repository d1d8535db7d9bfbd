#pragma once

#include "app/live_controls.h"
#include "app/main_window.h"
#include "app/quick_record.h"
#include "area/record_area.h"

namespace corvalen::app {

// The program's windows, created in start-up order and living until it ends:
// the main window first, then the recording-area window.
struct CorvalenForms {
  explicit CorvalenForms(const MainWindowServices& services)
      : Form2(services),
        Form5(Form2),
        Live(Form2, Form5, services.messages, services.hotkeys),
        Quick(Form2, services, services.notifier) {
    Form2.set_area_window(Form5);
    Live.set_quick_record(Quick);
  }

  TForm2 Form2;
  area::TForm5 Form5;
  // The live figures, the hotkeys and the tray icon, over both windows.
  LiveControls Live;
  // Drag, count down, record, saved: beside the wizard, through the same
  // recording.
  QuickRecord Quick;
};

}  // namespace corvalen::app
