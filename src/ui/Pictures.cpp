/*
 * Builds the program icon from its two sizes and cuts the state strip into separate pixmaps with
 * the mask colour cleared.
 */
#include "Pictures.h"

namespace pw {

QIcon ProgramIcon() {
  QIcon icon;
  for (const char* name : {":/pw/icon128_32.png", ":/pw/icon128_16.png"}) {
    QPixmap picture(QString::fromLatin1(name));
    if (!picture.isNull()) icon.addPixmap(picture);
  }
  return icon;
}

QList<QPixmap> CutStateImages(const QImage& strip) {
  QList<QPixmap> pictures;
  // A strip shorter than one picture gives an empty list.
  if (strip.isNull() || strip.height() < kStateImageHeight) return pictures;
  QImage image = strip.convertToFormat(QImage::Format_ARGB32);
  const QRgb mask = kStateMaskColour.rgb();
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // OR-ing in full alpha compares RGB only; pixels that are already transparent are left
      // alone.
      if ((line[x] | 0xFF000000u) == mask && qAlpha(line[x]) != 0) line[x] = 0;
    }
  }
  // A narrower remainder is dropped: a 40-pixel strip gives two pictures.
  for (int x = 0; x + kStateImageWidth <= image.width(); x += kStateImageWidth) {
    pictures.append(QPixmap::fromImage(image.copy(x, 0, kStateImageWidth, kStateImageHeight)));
  }
  return pictures;
}

QList<QPixmap> LoadStateImages() {
  return CutStateImages(QImage(QStringLiteral(":/pw/state129.png")));
}

}  // namespace pw
