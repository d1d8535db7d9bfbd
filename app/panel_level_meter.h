#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

class QTimer;
class QWidget;

namespace corvalen::area {
class LevelMeter;
}
namespace corvalen::audio {
class LevelMonitor;
}
namespace corvalen::sound {
class SoundLayer;
}

namespace corvalen::app {

// Feeds a panel's level meter from the chosen sound while the panel is
// shown, so that a device that hears nothing shows up before a recording:
// the sound is opened when the panel shows and closed when it hides.
class PanelLevelMeter : public QObject {
  Q_OBJECT
public:
  // What to listen to: the inputs by name (the second mixed over the first
  // when recording) and the rate. Nothing: no sound is to be recorded.
  struct Choice {
    std::vector<std::string> inputs;
    std::uint32_t rate_hz = 44100;
    bool operator==(const Choice&) const = default;
  };
  using Chooser = std::function<std::optional<Choice>()>;

  // `sound` may be null (no sound layer: the meter stays empty).
  PanelLevelMeter(QWidget& panel, area::LevelMeter& meter, sound::SoundLayer* sound, Chooser choose);
  ~PanelLevelMeter() override;

  // Listens to the choice as it is now, if the panel is shown; the sound
  // already open stays open when the choice is the same.
  void restart();
  // Lets the sound device go, as a recording needs it.
  void stop();
  bool listening() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void start();
  void show_level();

  QWidget& panel_;
  area::LevelMeter& meter_;
  sound::SoundLayer* sound_;
  Chooser choose_;
  QTimer* timer_ = nullptr;
  std::unique_ptr<audio::LevelMonitor> monitor_;
  Choice listened_;  //< what `monitor_` listens to
};

}  // namespace corvalen::app
