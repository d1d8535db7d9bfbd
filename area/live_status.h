#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

class QTimer;

namespace corvalen::area {

class TForm5;
class LevelMeter;

// What the sound meter shows, in dB relative to full scale.
struct MeterLevel {
  double peak_dbfs = -96;
  double rms_dbfs = -96;
  bool clipped = false;
};

// What a running recording has done so far.
struct LiveFigures {
  std::uint32_t recorded_ms = 0;  //< pauses left out
  std::int32_t frames_written = 0;
  std::int32_t frames_dropped = 0;
  std::uint64_t size_bytes = 0;  //< the recording's files together
  // How long the room left on their disk lasts at the rate they grow;
  // unknown until the rate is.
  std::optional<std::uint32_t> room_left_ms = std::nullopt;
  bool operator==(const LiveFigures&) const = default;
};

// The room on the disk of the next recording, shown before Record.
struct RoomBefore {
  std::uint64_t available_bytes = 0;
  // How long it lasts at the rate the last such recording wrote; unknown
  // before one was made.
  std::optional<std::uint32_t> room_ms = std::nullopt;
  bool operator==(const RoomBefore&) const = default;
};

// "m:ss" of a time; minutes go on past 59.
QString elapsed_text(std::uint32_t time_ms);
// "1.4 MB", "820 KB", "512 bytes".
QString size_text(std::uint64_t size_bytes);
// The two lines the frame shows: time and size (and the time the disk's room
// lasts, when known), then the frame counts.
QString figures_text(const LiveFigures& figures);
// "room for about m:ss", or "12.30 GB free" while the rate is unknown.
QString room_text(const RoomBefore& room);

// The live figures of a recording beside the blinking status: in the drag
// band of an area frame, to the right of the buttons on a window-mode strip.
// It reads its source on a timer of its own while the frame is shown, so the
// worker never waits for it. Before a recording it shows the room its disk
// has, when it has a source for that; with nothing to show it hides.
class LiveStatus : public QWidget {
  Q_OBJECT

public:
  using Source = std::function<std::optional<LiveFigures>()>;
  using RoomSource = std::function<std::optional<RoomBefore>()>;
  // Nothing while the recording has no sound.
  using LevelSource = std::function<std::optional<MeterLevel>()>;

  explicit LiveStatus(TForm5& frame);

  void set_source(Source source) { source_ = std::move(source); }
  // Read whenever the figures source has nothing.
  void set_room_source(RoomSource source) { room_source_ = std::move(source); }
  // Read with the figures; its meter shows beside their last line, where
  // that line leaves room for it.
  void set_level_source(LevelSource source) { level_source_ = std::move(source); }
  const LevelMeter* meter() const { return meter_; }
  // What it shows now; empty while hidden.
  QString text() const { return isVisible() ? text_ : QString(); }
  // What it draws: the text, shortened to the widget's width.
  QString fitted_text() const;
  // Reads the source at once; the timer does so four times a second.
  void refresh();
  // The width a window-mode strip needs to show the figures whole.
  int strip_width() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  enum class Spot { kBand, kAboveButtons, kStrip };
  Spot spot() const;
  void place();
  void show_level(bool recording);
  QString strip_status() const;

  TForm5& frame_;
  Source source_;
  RoomSource room_source_;
  LevelSource level_source_;
  LevelMeter* meter_ = nullptr;
  QString text_;
  QTimer* timer_ = nullptr;
};

}  // namespace corvalen::area
