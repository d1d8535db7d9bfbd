// The level meter: clipping shown in red and held, the empty meter.
#include "area/level_meter.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace corvalen::area {
namespace {

QColor bar_colour(LevelMeter& meter) {
  QImage picture(meter.size(), QImage::Format_RGB32);
  meter.render(&picture);
  return picture.pixelColor(2, meter.height() / 2);
}

TEST(LevelMeter, ClippingTurnsTheBarRedAndStaysShownAfterALowerLevel) {
  static int argc = 1;
  static char name[] = "area_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);  // lives for the whole run
  LevelMeter meter;
  meter.resize(120, 10);
  meter.set_level(-6, -9, false);
  const QColor normal = bar_colour(meter);
  EXPECT_GT(normal.green(), normal.red());
  EXPECT_FALSE(meter.shows_clipping());
  meter.set_level(0, -3, true);
  EXPECT_TRUE(meter.shows_clipping());
  const QColor clipped = bar_colour(meter);
  EXPECT_GT(clipped.red(), 2 * clipped.green());
  // A quieter look right after still shows that it clipped.
  meter.set_level(-20, -23, false);
  EXPECT_TRUE(meter.shows_clipping());
  // No sound empties the bar.
  meter.set_level(0, 0, false, false);
  EXPECT_EQ(meter.rms_dbfs(), -96);
}

}  // namespace
}  // namespace corvalen::area
