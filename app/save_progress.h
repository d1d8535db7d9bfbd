#pragma once

#include <functional>

#include "platform/avifile/avi_file.h"

class QWidget;

namespace corvalen::app {

// Runs a save on a worker thread and returns when it has ended, rethrowing
// what it threw. Meanwhile the GUI keeps running, and a save that takes more
// than about a second shows a progress dialog (percentage, time left,
// Cancel) over `owner`; Cancel asks the save to stop through `cancelled`.
// GUI thread.
void run_save_with_progress(QWidget* owner, const std::function<void(const avifile::SaveProgress&)>& save);

}  // namespace corvalen::app
