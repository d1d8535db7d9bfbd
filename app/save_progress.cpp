/*
 * Runs a save function on a worker thread while the calling GUI thread spins a local event loop,
 * showing a progress dialog that appears only if the save lasts long enough. The worker's report
 * callback posts queued calls to the dialog, which update the percentage and a time-left estimate.
 * Cancel sets an atomic flag that the save polls through cancelled. When the save returns or
 * throws, the worker queues a quit on the loop; the GUI thread then joins it and rethrows any
 * captured exception.
 */
#include "app/save_progress.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>

namespace corvalen::app {

namespace {

using Clock = std::chrono::steady_clock;

// Passed to setMinimumDuration: a save that ends before this many milliseconds never puts the
// dialog on screen.
constexpr int kShowAfterMs = 1000;
constexpr const char* kContext = "corvalen::app::SaveProgress";

QString starting_text(const ProgressWords& words) {
  return QCoreApplication::translate("corvalen::app::SaveProgress", "%1...")
      .arg(QCoreApplication::translate(kContext, words.doing));
}

QString time_text(int seconds) {
  // Minutes, then seconds padded to two digits: 75 gives "1:15" and 5 gives "0:05".
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// What the dialog says at a percentage, from the pace so far.
QString progress_text(const ProgressWords& words, int percent, Clock::duration elapsed) {
  // Zero percent gives no pace to extrapolate from, and the division below would be by zero.
  if (percent <= 0) return starting_text(words);
  const double elapsed_s = std::chrono::duration<double>(elapsed).count();
  // The remaining time is extrapolated linearly from the pace so far: 30 s elapsed at 25% gives 30
  // × 75 / 25 = 90 s, shown as "1:30".
  const int left_s = static_cast<int>(std::lround(elapsed_s * (100 - percent) / percent));
  return QCoreApplication::translate("corvalen::app::SaveProgress", "%1: %2% done, about %3 left")
      .arg(QCoreApplication::translate(kContext, words.doing))
      .arg(percent)
      .arg(time_text(left_s));
}

}  // namespace

void run_save_with_progress(QWidget* owner, const std::function<void(const avifile::SaveProgress&)>& save,
                            ProgressWords words) {
  QProgressDialog dialog(starting_text(words), QCoreApplication::translate("corvalen::app::SaveProgress", "Cancel"), 0,
                         100, owner);
  dialog.setWindowTitle(QCoreApplication::translate(kContext, words.title));
  dialog.setWindowModality(Qt::ApplicationModal);  // nothing else may start while the files are in use
  // Neither auto-close nor auto-reset is set, so reaching 100 leaves the dialog as it is until
  // this function returns.
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setMinimumDuration(kShowAfterMs);
  dialog.setValue(0);

  std::atomic<bool> cancel{false};
  // Runs on the GUI thread; the flag is atomic because the worker reads it through cancelled.
  QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
    cancel = true;
    dialog.setLabelText(QCoreApplication::translate("corvalen::app::SaveProgress", "Cancelling..."));
  });
  const Clock::time_point started = Clock::now();
  QEventLoop loop;
  std::exception_ptr failure;
  // Progress reaches the dialog as queued calls; calls still queued when the
  // dialog goes are dropped with it.
  const avifile::SaveProgress progress{
      .report =
          [&](int percent) {
            QMetaObject::invokeMethod(
                &dialog,
                [&dialog, &cancel, percent, started, words] {
                  // Once Cancel is pressed, later reports no longer overwrite the "Cancelling..."
                  // text.
                  if (cancel) return;
                  dialog.setValue(percent);
                  dialog.setLabelText(progress_text(words, percent, Clock::now() - started));
                },
                Qt::QueuedConnection);
          },
      .cancelled = [&] { return cancel.load(); },
  };
  // The worker captures the locals by reference; the join below comes before any of them goes out
  // of scope.
  std::thread worker([&] {
    try {
      save(progress);
    } catch (...) {
      failure = std::current_exception();
    }
    // The quit is queued to the loop's thread. If the worker ends before exec starts, the posted
    // quit waits and ends the loop as soon as it runs.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // The GUI thread keeps handling events here, including the dialog and the queued reports, until
  // the worker's quit arrives.
  loop.exec();
  worker.join();
  // The worker's exception reaches the caller on the GUI thread, after the join.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace corvalen::app
