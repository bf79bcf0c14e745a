/*
 * Turns a window's state and normal rectangle into ten integers of text and back. placementOf and
 * placementText write, parsePlacement and applyPlacement read, with the placement struct passed
 * between them. The minimised and maximised positions are only carried along: placementOf leaves
 * them at -1 and applyPlacement ignores them.
 */
#include "gui/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace gui {

placement placementOf(const QWidget* w, const QRect& normal) {
  placement p;
  const Qt::WindowStates st = w->windowState();
  if (st & Qt::WindowMinimized) {
    p.showCmd = kShowMinimized;
    if (st & Qt::WindowMaximized) p.flags = kRestoreToMaximized;
  } else if (st & Qt::WindowMaximized) {
    p.showCmd = kShowMaximized;
  }
  QRect r = w->normalGeometry();
  if (!r.isValid()) r = normal.isValid() ? normal : w->geometry();
  p.left = r.x();
  p.top = r.y();
  // Right and bottom are exclusive, unlike QRect::right(): x 100 with width 800 stores 900, and
  // applyPlacement subtracts to get 800 back.
  p.right = r.x() + r.width();
  p.bottom = r.y() + r.height();
  return p;
}

QString placementText(const placement& p) {
  return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
      .arg(p.flags)
      .arg(p.showCmd)
      .arg(p.minX)
      .arg(p.minY)
      .arg(p.maxX)
      .arg(p.maxY)
      .arg(p.left)
      .arg(p.top)
      .arg(p.right)
      .arg(p.bottom);
}

bool parsePlacement(const QString& text, placement* out) {
  // Empty parts are kept, so a doubled blank gives eleven parts and is refused.
  const QStringList parts = text.split(u' ');
  if (parts.size() != 10) return false;
  int v[10];
  for (int i = 0; i < 10; ++i) {
    bool ok = false;
    v[i] = parts[i].toInt(&ok);
    if (!ok) return false;
  }
  placement p{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
  if (p.right <= p.left || p.bottom <= p.top) return false;
  *out = p;
  return true;
}

Qt::WindowStates applyPlacement(QWidget* w, const placement& p) {
  QRect r(p.left, p.top, p.right - p.left, p.bottom - p.top);
  bool visible = false;
  for (QScreen* s : QGuiApplication::screens()) {
    if (s->availableGeometry().intersects(r)) visible = true;
  }
  // A screen that is gone would leave the window out of reach.
  if (!visible) {
    if (QScreen* s = QGuiApplication::primaryScreen()) {
      QRect area = s->availableGeometry();
      // Shrink before centring, or a window larger than the screen would hang over its edges.
      r.setSize(r.size().boundedTo(area.size()));
      r.moveCenter(area.center());
    }
  }
  w->setGeometry(r);
  if (p.showCmd == kShowMaximized) return Qt::WindowMaximized;
  // A minimised window reopens maximised if it was so before, otherwise normal.
  if (p.showCmd == kShowMinimized && (p.flags & kRestoreToMaximized)) return Qt::WindowMaximized;
  return Qt::WindowNoState;
}

}  // namespace gui
