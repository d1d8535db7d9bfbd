#include "app/pickable_windows.h"

#include <algorithm>

#include <QApplication>
#include <QWidget>

namespace corvalen::app {

std::vector<TopLevelWindow> PickableWindows::top_level_windows() {
  std::vector<TopLevelWindow> windows = desktop_.top_level_windows();
  std::erase_if(windows, [this](const TopLevelWindow& window) { return window.dock || is_own_(window.id); });
  return windows;
}

bool is_own_window(WindowId window) {
  const QWidgetList widgets = QApplication::topLevelWidgets();
  return std::any_of(widgets.begin(), widgets.end(), [window](const QWidget* widget) {
    // winId() would create a native window for a widget that has none yet.
    return widget->testAttribute(Qt::WA_WState_Created) && widget->winId() == window;
  });
}

}  // namespace corvalen::app
