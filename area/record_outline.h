#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QWidget>

#include "platform/geometry/monitor.h"
#include "platform/geometry/screen_rect.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace corvalen::area {

class LevelMeter;

inline constexpr int kOutline_px = 2;

// The four strips of the outline just outside `area`, each on the root:
// left, right, top, bottom. A side at the root's edge has none.
std::vector<ScreenRect> OutlineStrips(const ScreenRect& area, const ScreenRect& root);

// Where a box of `size` goes beside `area` on one of `monitors` without
// covering the area or its outline: the area's own monitor first; nothing
// when no monitor has room (a whole monitor recorded on its own).
std::optional<ScreenRect> PlaceBeside(ScreenSize size, const ScreenRect& area, const std::vector<Monitor>& monitors);

// A small window bypassing the window manager, as the recording frame's
// windows do: the desktop neither places, decorates nor focuses it.
// Placed in the X server's pixels, whatever Qt's scale.
class FloatingBox : public QWidget {
public:
  FloatingBox();
  void place(const ScreenRect& on_root);
  // The size it asks for, in the X server's pixels on the monitor at `near`.
  ScreenSize device_size_near(const ScreenRect& near) const;
};

// A thin coloured line around a recorded area, all outside its pixels.
class RecordOutline {
public:
  RecordOutline(const ScreenRect& area, const ScreenRect& root);
  void show();
  std::vector<unsigned long> native_windows() const;
  const std::vector<std::unique_ptr<FloatingBox>>& strips() const { return strips_; }

private:
  std::vector<std::unique_ptr<FloatingBox>> strips_;
};

// The small control beside a Quick Record area: the time recorded, Pause and
// Stop, and a place for the sound level.
class QuickControl : public FloatingBox {
  Q_OBJECT

public:
  QuickControl();
  void show_time(std::uint32_t recorded_ms, bool paused);

  QLabel* Time = nullptr;
  QPushButton* Pause = nullptr;
  QPushButton* Stop = nullptr;
  QHBoxLayout* LevelSlot = nullptr;
  // Keeps its room while hidden, so that the control never grows towards
  // the area it was placed beside.
  LevelMeter* Level = nullptr;
};

// The seconds before the first frame, counted down beside the area.
class QuickCountdown : public FloatingBox {
  Q_OBJECT

public:
  QuickCountdown();
  // Shows `seconds`, then one less each second; `done` once it reaches 0,
  // with the window already hidden.
  void start(int seconds);

  QLabel* Number = nullptr;

signals:
  void done();

private:
  void tick();
  QTimer* timer_ = nullptr;
  int left_s_ = 0;
};

}  // namespace corvalen::area
