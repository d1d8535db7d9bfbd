#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/ui/message_service.h"

namespace corvalen {

// Message boxes for tests: remembers every request and answers from a script
// (Ok for Ok boxes, then the queued answers, No when the script runs out).
class ScriptedMessages : public MessageService {
public:
  MessageAnswer show(const MessageRequest& request) override;  // thread-safe

  void queue_answer(MessageAnswer answer);
  std::vector<MessageRequest> shown() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::vector<MessageRequest> shown_;
  std::deque<MessageAnswer> answers_;
};

}  // namespace corvalen
