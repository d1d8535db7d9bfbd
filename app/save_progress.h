#pragma once

#include <functional>

#include <QtGlobal>

#include "assembly/avifile/avi_file.h"

class QWidget;

namespace corvalen::app {

// What the progress dialog calls the work: its title ("Saving") and what
// its text says is being done ("Saving the recording"), in English: the
// dialog looks them up in the translation under "corvalen::app::SaveProgress".
struct ProgressWords {
  const char* title = QT_TRANSLATE_NOOP("corvalen::app::SaveProgress", "Saving");
  const char* doing = QT_TRANSLATE_NOOP("corvalen::app::SaveProgress", "Saving the recording");
};

// Runs a save on a worker thread and returns when it has ended, rethrowing
// what it threw. Meanwhile the GUI keeps running, and a save that takes more
// than about a second shows a progress dialog (percentage, time left,
// Cancel) over `owner`; Cancel asks the save to stop through `cancelled`.
// The repair of an interrupted recording runs the same way. GUI thread.
void run_save_with_progress(QWidget* owner, const std::function<void(const avifile::SaveProgress&)>& save,
                            ProgressWords words = {});

}  // namespace corvalen::app
