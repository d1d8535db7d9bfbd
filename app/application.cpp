#include "app/application.h"

#include <cstdio>

#include "app/error_display.h"

namespace corvalen::app {

CorvalenApplication::CorvalenApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kApplicationTitle));
  setQuitOnLastWindowClosed(false);  // the main window's close ends the program
}

bool CorvalenApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (errors_) {
      errors_->show_current_exception();
    } else {
      std::fputs("corvalen: an error arrived before the main window existed\n", stderr);
    }
    return false;
  }
}

}  // namespace corvalen::app
