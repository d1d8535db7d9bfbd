/*
 * Keeps a nested event loop running, without user input, and checks done() every 10 ms until it
 * holds.
 */
#include "platform/qt/event_loop_wait.h"

#include <QEventLoop>
#include <QTimer>

namespace corvalen {

void wait_with_event_loop(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(10);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace corvalen
