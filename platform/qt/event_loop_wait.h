#pragma once

#include <functional>

namespace corvalen {

// GUI thread: runs the event loop until done() holds, so that the windows
// keep painting and answering the desktop while another thread works. The
// person's input waits until then, so that no command starts in the middle
// of the step being waited for. Returns early when the application quits.
void wait_with_event_loop(const std::function<bool()>& done);

}  // namespace corvalen
