/*
 * Shows error texts either in an error message box, translated under the error context and ending
 * in a full stop, or on stderr once switched there.
 */
#include "app/error_display.h"

#include <cstdio>
#include <stdexcept>

#include <QCoreApplication>

namespace corvalen::app {

std::string translated_error(const std::string& text) {
  return QCoreApplication::translate(kErrorTextContext, text.c_str()).toStdString();
}

std::string with_full_stop(std::string text) {
  // Bytes are compared unsigned, so a UTF-8 last byte (above 0x7F) also gets a stop; "done)" stays
  // as it is, since ')' is below '.'.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
  return text;
}

void DefaultErrorDisplay::show(const std::string& text) {
  if (stderr_only_) {
    std::fprintf(stderr, "corvalen: %s\n", with_full_stop(text).c_str());
    return;
  }
  messages_.show({with_full_stop(translated_error(text)), kApplicationTitle, MessageIcon::Error, MessageButtons::Ok});
}

void DefaultErrorDisplay::show_current_exception() {
  try {
    // Rethrows the exception being handled; with none active, this calls std::terminate.
    throw;
  } catch (const std::exception& error) {
    show(error.what());
  } catch (...) {
    show(QT_TRANSLATE_NOOP("corvalen::Errors", "Unknown error"));
  }
}

}  // namespace corvalen::app
