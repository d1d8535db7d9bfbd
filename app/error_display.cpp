#include "app/error_display.h"

#include <cstdio>
#include <stdexcept>

namespace corvalen::app {

std::string with_full_stop(std::string text) {
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
  return text;
}

void DefaultErrorDisplay::show(const std::string& text) {
  if (stderr_only_) {
    std::fprintf(stderr, "corvalen: %s\n", with_full_stop(text).c_str());
    return;
  }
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
