#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include "assembly/avifile/avi_file.h"

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace corvalen::ffmpeg {
class PictureReader;
}

namespace corvalen::app {

// One picture, scaled to fit the widget with its proportions kept.
class PictureView : public QWidget {
  Q_OBJECT
public:
  explicit PictureView(QWidget* parent);
  void set_picture(QImage picture);
  const QImage& picture() const { return picture_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QImage picture_;
};

// The recording before it is saved: played, paused or shown at a position,
// and the part to keep marked with an in and an out point. Pictures are
// decoded on the GUI thread one at a time, from the key frame before the
// position, so a long recording is never read whole.
class RecordingPreview : public QWidget {
  Q_OBJECT
public:
  explicit RecordingPreview(QWidget* parent);
  ~RecordingPreview() override;

  // Shows the recording's first picture with the whole of it kept. A file
  // that cannot be read hides the preview, and the whole recording is saved.
  void open(const std::filesystem::path& video);
  // Lets the file go, as before a new recording replaces it.
  void close();

  // The part to save, or nothing when it is the whole recording.
  std::optional<avifile::Span> span() const;
  std::int64_t duration_us() const { return duration_us_; }
  std::int64_t position_us() const { return position_us_; }
  void show_position(std::int64_t time_us);
  bool playing() const;

  PictureView* picture = nullptr;
  QPushButton* play = nullptr;
  QSlider* position = nullptr;
  QLabel* time = nullptr;
  QPushButton* set_in = nullptr;
  QPushButton* set_out = nullptr;
  QPushButton* keep_all = nullptr;
  QLabel* range = nullptr;

protected:
  void hideEvent(QHideEvent* event) override;

private:
  void build();
  void play_or_pause();
  void pause();
  void next_picture();
  void mark_in();
  void mark_out();
  void show_range();

  std::unique_ptr<ffmpeg::PictureReader> reader_;
  QTimer* timer_ = nullptr;
  QElapsedTimer played_;
  std::int64_t played_from_us_ = 0;
  std::int64_t duration_us_ = 0;
  std::int64_t position_us_ = 0;
  std::int64_t in_us_ = 0;
  std::int64_t out_us_ = 0;
};

// A time as minutes, seconds and milliseconds: "1:05.250".
QString minutes_seconds_ms(std::int64_t time_us);

}  // namespace corvalen::app
