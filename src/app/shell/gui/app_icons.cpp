/*
 * Draws the icons and the banner with QPainter, all from one glyph function that takes size,
 * number of waves and colour, so no image files are needed.
 */
#include "app/shell/gui/app_icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// All shapes are fractions of the size, so the same drawing fits any icon. Painting order matters:
// the white stem and arcs lie on top of the badge.
QPixmap DrawRadioGlyph(int size, int waves, const QColor& body) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // A round badge with a quill-like stem and sound waves.
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
  p.setBrush(Qt::white);
  QPainterPath stem;
  stem.moveTo(s * 0.30, s * 0.78);
  stem.cubicTo(s * 0.36, s * 0.50, s * 0.46, s * 0.32, s * 0.62, s * 0.20);
  stem.cubicTo(s * 0.52, s * 0.40, s * 0.44, s * 0.56, s * 0.36, s * 0.80);
  stem.closeSubpath();
  p.drawPath(stem);
  // One sixteenth of the size, but at least one pixel so that small icons keep visible lines.
  QPen wave(Qt::white, qMax(1.0, s / 16.0), Qt::SolidLine, Qt::RoundCap);
  p.setPen(wave);
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < waves; ++i) {
    const qreal r = s * (0.14 + 0.10 * i);
    // Qt counts angles in sixteenths of a degree, so each arc spans -40 to +40 degrees, open to
    // the right. At size 100 the radii are 14, 24 and 34.
    p.drawArc(QRectF(s * 0.58 - r, s * 0.56 - r, 2 * r, 2 * r), -40 * 16, 80 * 16);
  }
  return pm;
}

}  // namespace

QIcon DrawAppIcon() {
  QIcon icon;
  for (int size : {16, 22, 32, 48, 64}) icon.addPixmap(DrawRadioGlyph(size, 3, QColor(32, 96, 160)));
  return icon;
}

QIcon DrawTrayIcon(int frame) {
  // Frames 1, 2, 3 give 2, 3 and 1 waves, then the cycle repeats. Zero or less is the still icon
  // with all three.
  const int waves = frame <= 0 ? 3 : (frame % 3) + 1;
  const QColor body = frame <= 0 ? QColor(32, 96, 160) : QColor(200, 80, 40);
  QIcon icon;
  for (int size : {16, 22, 32}) icon.addPixmap(DrawRadioGlyph(size, waves, body));
  return icon;
}

QPixmap DrawBanner(int width, int height) {
  // A pixmap of zero size is null and can't be painted on, hence at least 1 by 1.
  QPixmap pm(qMax(1, width), qMax(1, height));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, width, height);
  g.setColorAt(0, QColor(20, 60, 110));
  g.setColorAt(1, QColor(60, 140, 200));
  p.fillRect(pm.rect(), g);
  const int glyph = qMax(8, height - 8);
  p.drawPixmap(4, (height - glyph) / 2, DrawRadioGlyph(glyph, 3, QColor(255, 255, 255, 60)));
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(qMax(8, height / 2));
  p.setFont(f);
  p.setPen(Qt::white);
  // Starts 4 pixels after the glyph, which sits at x = 4, and ends 2 pixels before the right edge.
  p.drawText(QRect(glyph + 8, 0, width - glyph - 10, height), Qt::AlignVCenter | Qt::AlignLeft,
             "Sonorquill");
  return pm;
}
