// The main window's stored placement, as ten integers separated by single
// blanks: flags, show command, minimised x y, maximised x y, and the normal
// rectangle's left, top, right, bottom (right and bottom exclusive, of the
// window's client area).
#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace gui {

// Show commands and flags as the stored text writes them.
constexpr int kShowNormal = 1;
constexpr int kShowMinimized = 2;
constexpr int kShowMaximized = 3;
constexpr int kRestoreToMaximized = 2;

struct placement {
  int flags = 0;
  int showCmd = kShowNormal;
  int minX = -1, minY = -1, maxX = -1, maxY = -1;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The placement of a top-level window as it is now. `normal` is the normal
// rectangle to store when the toolkit knows none (a window that was first
// shown maximised); without it the current geometry stands in.
placement placementOf(const QWidget* w, const QRect& normal = QRect());
QString placementText(const placement& p);
// Parses the ten integers; false for anything else or an empty rectangle.
bool parsePlacement(const QString& text, placement* out);
// Gives a window that is not shown yet the stored normal rectangle (moved
// onto the nearest screen when no screen shows any of it) and returns the
// window state to show it in.
Qt::WindowStates applyPlacement(QWidget* w, const placement& p);

}  // namespace gui
