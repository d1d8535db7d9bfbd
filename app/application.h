#pragma once

#include <filesystem>

#include <QApplication>
#include <QTranslator>

namespace corvalen::app {

class DefaultErrorDisplay;

// The application object: every exception that an event handler lets through
// ends here and goes to the error display, never through Qt's event loop.
class CorvalenApplication : public QApplication {
public:
  CorvalenApplication(int& argc, char** argv);

  void set_error_display(DefaultErrorDisplay* errors) { errors_ = errors; }
  bool notify(QObject* receiver, QEvent* event) override;

  // The program's texts in the locale's language where `folder` holds a
  // translation for it ("corvalen_de.qm"), then Qt's own for its dialogs;
  // without one, everything stays in English. False when none was found.
  bool load_translation(const std::filesystem::path& folder);

private:
  DefaultErrorDisplay* errors_ = nullptr;
  QTranslator translation_;
  QTranslator qt_translation_;
};

// Where the installed program keeps its translations: the data folder beside
// the program's bin folder.
std::filesystem::path translations_folder(const std::filesystem::path& program_dir);

}  // namespace corvalen::app
