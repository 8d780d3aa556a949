/*
 * Turns dialog-unit rectangles into pixels from the dialog font's measured base units, rounding
 * each coordinate on its own.
 */
#include "DialogUnits.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <cstdint>

#include "app/WindowRules.h"

namespace pw {
namespace {

// a * b / c rounded half away from zero, as the platform's MulDiv rounds.
int MulDivRounded(int a, int b, int c) {
  // The product is taken in 64 bits so large unit counts cannot overflow; 5 * 7 / 4 gives (35 + 2)
  // / 4 = 9, and -35 gives -9.
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const std::int64_t half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

QFont DialogFont() {
  const QString classic = QStringLiteral("MS Sans Serif");
  QFont font = QFontDatabase::hasFamily(classic)
                   ? QFont(classic)
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Only the point size is forced; the family may be the fallback.
  font.setPointSize(8);
  return font;
}

DialogBaseUnits BaseUnitsForFont(const QFont& font) {
  const QFontMetrics metrics(font);
  const int total = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogBaseUnits base;
  // This is twice the average, then halved with rounding: a total of 338 gives 13, then 7, which
  // is 6.5 rounded up.
  base.averageWidth = (total / 26 + 1) / 2;  // total / 52, rounded
  base.height = metrics.height();
  return base;
}

int HorizontalUnitsToPixels(int units, DialogBaseUnits base) {
  return MulDivRounded(units, base.averageWidth, 4);
}

int VerticalUnitsToPixels(int units, DialogBaseUnits base) {
  // 100 units at height 13 give (1300 + 4) / 8 = 163 pixels.
  return MulDivRounded(units, base.height, 8);
}

QRect DialogUnitsToPixels(const QRect& units, DialogBaseUnits base) {
  return QRect(HorizontalUnitsToPixels(units.x(), base), VerticalUnitsToPixels(units.y(), base),
               HorizontalUnitsToPixels(units.width(), base),
               VerticalUnitsToPixels(units.height(), base));
}

QPoint CentredIconPosition(QSize client, QSize icon) {
  const app::IconPosition at =
      app::CentredIconPosition(client.width(), client.height(), icon.width(), icon.height());
  return QPoint(at.x, at.y);
}

}  // namespace pw
