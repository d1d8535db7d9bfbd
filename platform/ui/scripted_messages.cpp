/*
 * Records every request and answers from a queue, all under one mutex, so several threads may show
 * boxes at once.
 */
#include "platform/ui/scripted_messages.h"

namespace corvalen {

MessageAnswer ScriptedMessages::show(const MessageRequest& request) {
  std::lock_guard lock(mutex_);
  shown_.push_back(request);
  // Ok boxes never use up a queued answer, so the script lists only the Yes/No answers, in order.
  if (request.buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  if (answers_.empty()) return MessageAnswer::No;
  const MessageAnswer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void ScriptedMessages::queue_answer(MessageAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

std::vector<MessageRequest> ScriptedMessages::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void ScriptedMessages::clear() {
  std::lock_guard lock(mutex_);
  shown_.clear();
  answers_.clear();
}

}  // namespace corvalen
