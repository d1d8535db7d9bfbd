/*
 * Asks for a GIF's frame rate and largest width and shows an estimated file size computed on a
 * worker thread. Each spin-box change bumps a generation counter and restarts a single-shot settle
 * timer, whose timeout starts an estimate unless one is already running. The worker posts its
 * result back to the dialog's thread. There, a result for an old generation starts a new estimate,
 * and a current one fills the size label. The destructor joins the worker, so it never outlives
 * the dialog.
 */
#include "app/gif_options_dialog.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>

namespace corvalen::app {

namespace {

// A change of a spin box by holding its arrow should not start an estimate
// at every step.
constexpr int kSettleMs = 400;

QSpinBox* spin_box(QWidget* owner, int lowest, int highest, int value, const QString& suffix) {
  auto* box = new QSpinBox(owner);
  box->setRange(lowest, highest);
  box->setValue(value);
  box->setSuffix(suffix);
  return box;
}

}  // namespace

QString size_text(std::uint64_t size_bytes) {
  // Example: 400000 bytes is 390.6 KB, shown as "about 391 KB"; 5000000 bytes is 4882.8 KB, so the
  // MB branch shows "about 4.8 MB".
  const double kb = static_cast<double>(size_bytes) / 1024;
  if (kb < 1024)
    return QCoreApplication::translate("corvalen::app::GifOptionsDialog", "about %1 KB")
        .arg(std::max(1.0, kb), 0, 'f', 0);
  return QCoreApplication::translate("corvalen::app::GifOptionsDialog", "about %1 MB").arg(kb / 1024, 0, 'f', 1);
}

GifOptionsDialog::GifOptionsDialog(QWidget* owner, const settings::GifChoices& current, GifEstimate estimate)
    : QDialog(owner), estimate_(std::move(estimate)) {
  setWindowTitle(QCoreApplication::translate("corvalen::app::GifOptionsDialog", "GIF Animation"));
  fps_ = spin_box(this, settings::kGifFpsMin, settings::kGifFpsMax, current.fps,
                  QCoreApplication::translate("corvalen::app::GifOptionsDialog", " frames/s"));
  max_width_ = spin_box(this, settings::kGifWidthMin, settings::kGifWidthMax, current.max_width,
                        QCoreApplication::translate("corvalen::app::GifOptionsDialog", " pixels"));
  size_ = new QLabel(this);
  size_->setObjectName(QStringLiteral("estimatedSize"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* form = new QFormLayout(this);
  form->addRow(QCoreApplication::translate("corvalen::app::GifOptionsDialog", "Frame rate:"), fps_);
  form->addRow(QCoreApplication::translate("corvalen::app::GifOptionsDialog", "Largest width:"), max_width_);
  form->addRow(QCoreApplication::translate("corvalen::app::GifOptionsDialog", "Estimated size:"), size_);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMs);
  connect(settle_, &QTimer::timeout, this, &GifOptionsDialog::start_estimate);
  auto changed = [this] {
    // A result asked for before this change now carries an older generation and will not be shown.
    ++generation_;
    size_->setText(QStringLiteral("estimating..."));
    // start restarts a running timer, so holding an arrow delays the estimate until 400 ms after
    // the last step.
    settle_->start();
  };
  connect(fps_, &QSpinBox::valueChanged, this, changed);
  connect(max_width_, &QSpinBox::valueChanged, this, changed);
  size_->setText(QStringLiteral("estimating..."));
  // The first estimate starts at once, without the settle delay.
  start_estimate();
}

GifOptionsDialog::~GifOptionsDialog() {
  if (worker_.joinable()) worker_.join();
}

settings::GifChoices GifOptionsDialog::choices() const {
  return {fps_->value(), max_width_->value()};
}

// One worker at a time: a change while it runs is taken up when it ends.
void GifOptionsDialog::start_estimate() {
  // While a worker runs, its result will start the next estimate from show_estimate. Without an
  // estimate function, the label stays at "estimating...".
  if (estimating_ >= 0 || !estimate_) return;
  if (worker_.joinable()) worker_.join();  // it has posted its result and ended
  estimating_ = generation_;
  // The function, the choices and the generation are captured by value, so the worker reads no
  // widget; this is captured only for posting back.
  worker_ = std::thread([this, estimate = estimate_, asked = choices(), generation = generation_] {
    std::optional<std::uint64_t> size_bytes;
    try {
      size_bytes = estimate(asked);
    } catch (const std::exception&) {
      // Shown as unknown; the save itself will say what is wrong.
    }
    // Queued to the dialog's thread, so the label is only touched there.
    QMetaObject::invokeMethod(
        this, [this, generation, size_bytes] { show_estimate(generation, size_bytes); }, Qt::QueuedConnection);
  });
}

void GifOptionsDialog::show_estimate(int generation, std::optional<std::uint64_t> size_bytes) {
  // Cleared first so that start_estimate may run again.
  estimating_ = -1;
  if (generation != generation_) {
    // The choices changed meanwhile. A settle timer still counting will start the estimate itself;
    // otherwise one starts now for the choices shown.
    if (!settle_->isActive()) start_estimate();
    return;
  }
  size_->setText(size_bytes ? size_text(*size_bytes) : QStringLiteral("unknown"));
}

}  // namespace corvalen::app
