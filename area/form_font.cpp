/*
 * Builds the forms' 8-point sans-serif font, using the designed face only when it is installed.
 */
#include "area/form_font.h"

#include <QFontDatabase>

namespace corvalen::area {

QFont designed_font() {
  const QString designed = QStringLiteral("MS Sans Serif");
  QFont font(QFontDatabase::hasFamily(designed) ? designed : QStringLiteral("Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace corvalen::area
