#pragma once

#include <exception>
#include <string>

#include "platform/ui/message_service.h"

namespace corvalen::app {

inline constexpr const char* kApplicationTitle = "Corvalen";

// The context under which the texts of exceptions are translated: they are
// made far from any window (in the engine too), and looked up only where they
// are shown.
inline constexpr const char* kErrorTextContext = "corvalen::Errors";

// An exception's text as the loaded translation has it, else as it was made.
std::string translated_error(const std::string& text);

// The text as the error display shows it: a full stop is added when the last
// character's code is greater than that of "." (so "." and "!" stay as they
// are).
std::string with_full_stop(std::string text);

// Shows every error that a handler let through: error icon, OK, captioned
// with the application title. The program goes on afterwards.
class DefaultErrorDisplay {
public:
  explicit DefaultErrorDisplay(MessageService& messages) : messages_(messages) {}

  void show(const std::string& text);
  // Inside a catch block: shows the exception being handled.
  void show_current_exception();
  // While the program ends on a signal nobody may be there to answer a box:
  // errors then go to stderr, and the ending goes on.
  void show_on_stderr_only() { stderr_only_ = true; }

private:
  MessageService& messages_;
  bool stderr_only_ = false;
};

// Runs `handler`, showing what it throws on `errors` instead of letting it
// unwind into the caller (an event loop).
template <class Handler>
void run_guarded(DefaultErrorDisplay& errors, Handler&& handler) {
  try {
    handler();
  } catch (...) {
    errors.show_current_exception();
  }
}

}  // namespace corvalen::app
