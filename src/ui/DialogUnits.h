#pragma once
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace pw {

// The dialog font's base units: its average character width and its height, in pixels.
struct DialogBaseUnits {
  int averageWidth = 0;
  int height = 0;
};

// "MS Sans Serif" 8 pt where the desktop has it, else the desktop's UI font at 8 pt.
QFont DialogFont();

// Average width over "A"-"Z" and "a"-"z", rounded to the nearest pixel, and the line height.
DialogBaseUnits BaseUnitsForFont(const QFont& font);

// A horizontal dialog unit is a quarter of the average width, a vertical one an eighth of the
// height; results are rounded to the nearest pixel.
int HorizontalUnitsToPixels(int units, DialogBaseUnits base);
int VerticalUnitsToPixels(int units, DialogBaseUnits base);
QRect DialogUnitsToPixels(const QRect& units, DialogBaseUnits base);

// Where a minimised window's icon is drawn in its client area: centred, the division
// truncating toward zero (a 20 x 20 area with a 32 x 32 icon gives (-5, -5)).
QPoint CentredIconPosition(QSize client, QSize icon);

}  // namespace pw
