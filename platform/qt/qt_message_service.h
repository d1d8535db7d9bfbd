#pragma once

#include <functional>
#include <optional>

#include "platform/geometry/screen_rect.h"
#include "platform/ui/gui_steps.h"
#include "platform/ui/message_service.h"

namespace corvalen {

// Message boxes as QMessageBox, always on the GUI thread, captioned as asked,
// above every window (the recording frame stays on top of the others).
class QtMessageService : public MessageService {
public:
  // What a box must leave clear, in device pixels: while a recording runs,
  // the area it records and the frame around it; nothing otherwise. Asked on
  // the GUI thread.
  using ClearArea = std::function<std::optional<ScreenRect>()>;

  explicit QtMessageService(GuiSteps& gui) : gui_(gui) {}
  // While there is an area to keep clear, a notice (an OK box) is placed
  // beside it and does not wait for its OK, so that it is not recorded and
  // the recording's Stop stays within reach; a question still waits for its
  // answer, placed beside the area too.
  void keep_clear(ClearArea area) { clear_area_ = std::move(area); }
  MessageAnswer show(const MessageRequest& request) override;  // thread-safe

private:
  MessageAnswer show_now(const MessageRequest& request);

  GuiSteps& gui_;
  ClearArea clear_area_;
};

}  // namespace corvalen
