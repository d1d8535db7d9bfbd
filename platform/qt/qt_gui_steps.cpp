#include "platform/qt/qt_gui_steps.h"

#include <QMetaObject>

namespace corvalen {

QtGuiSteps::QtGuiSteps() = default;

QtGuiSteps::~QtGuiSteps() { release(); }

void QtGuiSteps::wake_gui() {
  // The receiver lives on the GUI thread, so the call is queued there.
  QMetaObject::invokeMethod(&receiver_, [this] { run_pending(); }, Qt::QueuedConnection);
}

}  // namespace corvalen
