#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include <QDialog>

#include "settings/gif_choices.h"

class QLabel;
class QSpinBox;
class QTimer;

namespace corvalen::app {

// About how many bytes a GIF of the recording takes with the choices. Runs
// on a worker thread; throws std::runtime_error when it cannot tell.
using GifEstimate = std::function<std::uint64_t(const settings::GifChoices&)>;

// Asks for a GIF's frame rate and greatest width, showing about how large
// the file would be with them; the estimate runs beside the dialog, never on
// the GUI thread, and follows each change.
class GifOptionsDialog : public QDialog {
public:
  GifOptionsDialog(QWidget* owner, const settings::GifChoices& current, GifEstimate estimate);
  // Waits for an estimate under way, which a few seconds of the recording bound.
  ~GifOptionsDialog() override;
  GifOptionsDialog(const GifOptionsDialog&) = delete;
  GifOptionsDialog& operator=(const GifOptionsDialog&) = delete;

  settings::GifChoices choices() const;

private:
  void start_estimate();
  void show_estimate(int generation, std::optional<std::uint64_t> size_bytes);

  QSpinBox* fps_ = nullptr;
  QSpinBox* max_width_ = nullptr;
  QLabel* size_ = nullptr;
  QTimer* settle_ = nullptr;
  GifEstimate estimate_;
  std::thread worker_;
  int generation_ = 0;   //< of the choices shown
  int estimating_ = -1;  //< generation the worker is at; -1: none
};

// "about 4.2 MB", "about 380 KB".
QString size_text(std::uint64_t size_bytes);

}  // namespace corvalen::app
