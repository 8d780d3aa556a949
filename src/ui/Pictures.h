#pragma once
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>

namespace pw {

// The teal of the state pictures' background, which is drawn transparent.
inline const QColor kStateMaskColour(0, 128, 128);
inline constexpr int kStateImageWidth = 16;
inline constexpr int kStateImageHeight = 15;

// Icon 128 in its 32 x 32 and 16 x 16 forms (empty when the resource is missing).
QIcon ProgramIcon();

// Cuts a strip of 16-pixel-wide pictures and makes the mask colour transparent; an image that
// is not loaded gives no pictures.
QList<QPixmap> CutStateImages(const QImage& strip);

// The three state pictures of bitmap 129: green, yellow, red.
QList<QPixmap> LoadStateImages();

}  // namespace pw
