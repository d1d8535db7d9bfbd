#pragma once

#include <QApplication>

namespace corvalen::app {

class DefaultErrorDisplay;

// The application object: every exception that an event handler lets through
// ends here and goes to the error display, never through Qt's event loop.
class CorvalenApplication : public QApplication {
public:
  CorvalenApplication(int& argc, char** argv);

  void set_error_display(DefaultErrorDisplay* errors) { errors_ = errors; }
  bool notify(QObject* receiver, QEvent* event) override;

private:
  DefaultErrorDisplay* errors_ = nullptr;
};

}  // namespace corvalen::app
