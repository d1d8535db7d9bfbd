#pragma once

#include <string>

namespace corvalen {

enum class MessageIcon {
  None,
  Exclamation,  //< warning triangle
  Stop,         //< the hand / stop sign, for hard failures
  Information,
  Error,        //< the error display's icon
};

enum class MessageButtons { Ok, YesNo };

enum class MessageAnswer { Ok, Yes, No };

struct MessageRequest {
  std::string text;
  std::string caption;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;

  bool operator==(const MessageRequest&) const = default;
};

// A modal message box with no owner window.
class MessageService {
public:
  virtual ~MessageService() = default;
  // Thread-safe: from a worker the box is shown on the GUI thread and the
  // caller waits for the answer. Answers No (or Ok) when the GUI has shut down.
  virtual MessageAnswer show(const MessageRequest& request) = 0;
};

}  // namespace corvalen
