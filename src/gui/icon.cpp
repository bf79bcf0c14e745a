/*
 * Draws the icon in code, separately for each size: a blue rounded tile, a page with ruled lines
 * and a quill on top. Later shapes cover earlier ones, so the drawing order is part of the
 * picture.
 */
#include "gui/icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace gui {

QPixmap appIconImage(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // Everything is drawn on a 64-unit grid and scaled.
  p.scale(s / 64.0, s / 64.0);

  QLinearGradient bg(0, 0, 0, 64);
  bg.setColorAt(0, QColor(0x3A, 0x7F, 0xD4));
  bg.setColorAt(1, QColor(0x1E, 0x55, 0x9C));
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 13, 13);

  // The ledger page.
  p.setBrush(QColor(0xFC, 0xFC, 0xFB));
  p.drawRoundedRect(QRectF(13, 11, 32, 42), 4, 4);
  p.setBrush(QColor(0xC3, 0xC2, 0xB7));
  // The lines start at 20, 27, 34 and 41 units. Small images get thicker ones: at 16 pixels a unit
  // is a quarter pixel, so 3 units give 0.75 of a pixel where 2.2 would give 0.55.
  for (int i = 0; i < 4; ++i) p.drawRect(QRectF(18, 20 + i * 7, 22, size >= 32 ? 2.2 : 3));
  p.setBrush(QColor(0x1B, 0xAF, 0x7A));
  // Repaints the left 9 of the first line's 22 units in green.
  p.drawRect(QRectF(18, 20, 9, size >= 32 ? 2.2 : 3));

  // The quill, crossing the page's corner.
  QPainterPath quill;
  quill.moveTo(54, 12);
  quill.cubicTo(44, 14, 35, 26, 31, 44);
  quill.lineTo(33.5, 44.5);
  quill.cubicTo(40, 33, 49, 24, 54, 12);
  p.setBrush(QColor(0xED, 0xA1, 0x00));
  p.drawPath(quill);
  p.setPen(QPen(QColor(0x52, 0x51, 0x4E), 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(32.2, 44.2), QPointF(29.5, 51));
  return pm;
}

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) icon.addPixmap(appIconImage(size));
  return icon;
}

}  // namespace gui
