#pragma once

#include "platform/ui/gui_steps.h"
#include "platform/ui/message_service.h"

namespace corvalen {

// Message boxes as QMessageBox, always on the GUI thread, captioned as asked.
class QtMessageService : public MessageService {
public:
  explicit QtMessageService(GuiSteps& gui) : gui_(gui) {}
  MessageAnswer show(const MessageRequest& request) override;  // thread-safe

private:
  GuiSteps& gui_;
};

}  // namespace corvalen
