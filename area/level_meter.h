#pragma once

#include <QElapsedTimer>
#include <QWidget>

namespace corvalen::area {

// A sound level meter: a bar for the loudness (RMS) with a mark at the
// peak, from -60 dBFS on the left to full scale on the right, red while the
// sound clips and for a second after. Whoever shows it feeds it on a timer.
class LevelMeter : public QWidget {
  Q_OBJECT

public:
  explicit LevelMeter(QWidget* parent = nullptr);

  // The level to show; `heard` false shows the meter empty.
  void set_level(double peak_dbfs, double rms_dbfs, bool clipped, bool heard = true);

  double peak_dbfs() const { return peak_dbfs_; }
  double rms_dbfs() const { return rms_dbfs_; }
  // Whether it shows clipping now.
  bool shows_clipping() const;

  QSize sizeHint() const override { return {120, 10}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  double fraction(double dbfs) const;

  double peak_dbfs_ = -96;
  double rms_dbfs_ = -96;
  QElapsedTimer clipped_at_;
};

}  // namespace corvalen::area
