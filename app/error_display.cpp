#include "app/error_display.h"

#include <stdexcept>

namespace corvalen::app {

std::string with_full_stop(std::string text) {
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
  return text;
}

void DefaultErrorDisplay::show(const std::string& text) {
  messages_.show({with_full_stop(text), kApplicationTitle, MessageIcon::Error, MessageButtons::Ok});
}

void DefaultErrorDisplay::show_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    show(error.what());
  } catch (...) {
    show("Unknown error");
  }
}

}  // namespace corvalen::app
