#include "platform/qt/x11_sync.h"

#include <cstdlib>

#include <xcb/xcb.h>
#include <QGuiApplication>

namespace corvalen {

void sync_windows_with_x_server() {
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return;
  // Any request with a reply is a round trip: the server has handled all
  // earlier requests of the connection when the reply comes.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace corvalen
