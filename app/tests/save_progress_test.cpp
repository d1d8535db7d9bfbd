/*
 * Runs run_save_with_progress from the GUI thread with save callables that report percentages and
 * then throw. A QTimer on the GUI thread polls for a visible top-level QProgressDialog, reads its
 * label and clicks its button. The first test checks that the callable runs off the GUI thread and
 * that the dialog's Cancel turns the callable's SaveProgress into cancelled(). It also checks that
 * the exception thrown in the callable comes back out of the call and that no dialog is still
 * visible afterwards. The second checks that a save ending at once shows no dialog and hands its
 * own exception type and message to the caller.
 */
#include "app/save_progress.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include "app/tests/app_fixture.h"
#include "assembly/avi_writer.h"
#include "testing/wait.h"

namespace corvalen::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SaveProgressTest : public AppTest {};

// Scans the top-level widgets and returns the first visible progress dialog, or nullptr when none
// is up; the watchers call it from their timer slots.
QProgressDialog* shown_progress_dialog() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

// Until the worker is told to stop, or for a minute at most.
bool wait_for_cancel(const avifile::SaveProgress& progress) {
  return corvalen::testing::wait_until([&] { return progress.cancelled(); }, 60s);
}

// A long save shows the dialog with how far it got and the time left; its
// Cancel reaches the worker, which ends with SaveCancelled.
TEST_F(SaveProgressTest, ALongSaveShowsProgressAndItsCancelStopsTheWorker) {
  // Atomic because the save callable writes these flags, and the test expects that callable to run
  // on another thread.
  std::atomic<bool> saw_cancel{false};
  // Starts true, so a callable that never runs also fails the off-GUI-thread check below.
  std::atomic<bool> on_gui_thread{true};
  const auto gui_thread = std::this_thread::get_id();
  QString label;
  QTimer watcher;
  watcher.setInterval(20);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QProgressDialog* dialog = shown_progress_dialog();
    // Waits until the dialog is up and shows at least 40, the last value the callable reports
    // before it blocks.
    if (!dialog || dialog->value() < 40) return;
    // The label is copied before the click, because the dialog is expected to be gone once the
    // save ends.
    label = dialog->labelText();
    // Stopped before clicking, so the button is pressed only once.
    watcher.stop();
    // The first QPushButton child of the dialog is taken to be its Cancel button.
    dialog->findChild<QPushButton*>()->click();
  });
  watcher.start();
  const auto started = Clock::now();
  auto save = [&](const avifile::SaveProgress& progress) {
    on_gui_thread = std::this_thread::get_id() == gui_thread;
    // Reports 0 through 40 one step at a time, so the dialog ends on 40 and its label should read
    // "40% done".
    for (int percent = 0; percent <= 40; ++percent) progress.report(percent);
    // Blocks until the dialog's Cancel is seen as cancelled(), or for at most a minute.
    saw_cancel = wait_for_cancel(progress);
    // Thrown inside the callable; the EXPECT_THROW below needs it to come out of
    // run_save_with_progress.
    throw SaveCancelled();
  };
  EXPECT_THROW(run_save_with_progress(nullptr, save), SaveCancelled);
  EXPECT_FALSE(on_gui_thread) << "the save ran on the GUI thread";
  EXPECT_TRUE(saw_cancel);
  // The watcher cancels only after it sees the dialog, so this bound fails when the dialog comes
  // up within 900 ms of the start.
  EXPECT_GE(Clock::now() - started, 900ms) << "the dialog came up for a short save";
  EXPECT_TRUE(label.contains(QStringLiteral("40% done"))) << label.toStdString();
  EXPECT_TRUE(label.contains(QStringLiteral("left"))) << label.toStdString();
  EXPECT_EQ(shown_progress_dialog(), nullptr) << "the dialog outlived the save";
}

TEST_F(SaveProgressTest, AQuickSaveShowsNothingAndItsErrorReachesTheCaller) {
  bool shown = false;
  QTimer watcher;
  watcher.setInterval(5);
  // Polled every 5 ms; shown latches to true the first time any visible progress dialog is found.
  QObject::connect(&watcher, &QTimer::timeout, [&] { shown = shown || shown_progress_dialog(); });
  watcher.start();
  try {
    run_save_with_progress(nullptr, [](const avifile::SaveProgress& progress) {
      // A save that reports 100 at once and fails straight away; no dialog may appear for it.
      progress.report(100);
      throw std::runtime_error("Unable to write output file");
    });
    // Reached only if run_save_with_progress returns normally instead of passing the error on.
    ADD_FAILURE() << "the error was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unable to write output file");
  }
  EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace corvalen::app
