#pragma once

#include <QObject>
#include <QPointer>

#include "platform/ui/gui_steps.h"

namespace corvalen {

// GuiSteps whose queue the Qt event loop drains. Construct on the GUI thread
// after the QApplication.
class QtGuiSteps : public GuiSteps {
public:
  QtGuiSteps();
  ~QtGuiSteps() override;

protected:
  void wake_gui() override;

private:
  QObject receiver_;
};

}  // namespace corvalen
