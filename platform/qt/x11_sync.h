#pragma once

namespace corvalen {

// Returns once the X server has handled every request the program's windows
// have made so far, without delivering any event to them: their geometry
// stays what the program set. Does nothing on a platform other than X11.
void sync_windows_with_x_server();

}  // namespace corvalen
