/*
 * Sets up the Qt application: names it, keeps it running after its last window closes, loads the
 * program's and Qt's translations for the current locale, and catches every exception that escapes
 * an event handler inside notify. A caught exception goes to the error display set by
 * set_error_display, or to stderr if none has been set yet.
 */
#include "app/application.h"

#include <cstdio>

#include <QLibraryInfo>
#include <QLocale>

#include "app/error_display.h"

namespace corvalen::app {

std::filesystem::path translations_folder(const std::filesystem::path& program_dir) {
  // The relative part comes from a build-time macro; lexically_normal folds its ".." steps without
  // looking at the disk, so the result need not exist.
  return (program_dir / CORVALEN_TRANSLATIONS_FROM_PROGRAM).lexically_normal();
}

bool CorvalenApplication::load_translation(const std::filesystem::path& folder) {
  const QLocale locale;
  if (!translation_.load(locale, QStringLiteral("corvalen"), QStringLiteral("_"),
                         QString::fromStdString(folder.string()))) {
    return false;
  }
  installTranslator(&translation_);
  // Only beside ours: Qt's buttons in another language than our texts would
  // read worse than English throughout.
  if (qt_translation_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(&qt_translation_);
  }
  return true;
}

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
    // False reports the event as unhandled, and the event loop goes on.
    return false;
  }
}

}  // namespace corvalen::app
