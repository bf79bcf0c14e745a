// popup: the one base of the program's small borderless popups (the column
// chooser, the tree picker, the report tooltips). It gives them a one-pixel
// `axis` frame with optionally rounded lower corners (a window mask), a soft
// drop shadow where a compositor can show one, the closing rules of a popup
// opened by a mouse click, and Esc. overlayScroll gives a scroll area the
// thin overlay scroll bar with its "+" button. GUI thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <functional>
#include <optional>

class QAbstractScrollArea;
class QPainter;
class QScrollBar;

namespace gui {

// Signed distance from (x, y) to the rectangle (0, 0)–(w, h) whose two lower
// corners are rounded with radius r: negative inside, 0 on the outline.
double shapeDistance(double x, double y, double w, double h, double r);

// The shadow of a w × h popup with lower-corner radius r and shadow size g,
// as a premultiplied ARGB image of (w + 2g) × (h + 2g) pixels whose pixel
// (g, g) is the popup's top left corner: black, alpha 1 inside the shape
// and smoothstep(1 − d / g) outside, times 46 (light) or 110 (dark).
QImage shadowImage(int w, int h, int r, int g, bool dark);

// The window mask of a w × h popup whose lower corners are rounded with
// radius r (r <= 0: the whole rectangle).
QRegion popupRegion(int w, int h, int r);

// Whether translucent windows are composited on this display: true on
// Windows, macOS and Wayland, on X11 only while a compositing manager owns
// the _NET_WM_CM_S<n> selection, false on the offscreen platform. A plain X
// server shows a translucent window as solid black, hence the check.
bool compositorRunning();
// Makes compositorRunning give `v` (none: ask the display again); for tests.
void overrideCompositor(std::optional<bool> v);

// The top left corner for a window of `size` wanted at `at`, moved left and
// up as needed to fit `area`, then right and down to its left and top edges.
QPoint fitInto(const QRect& area, QSize size, QPoint at);

// The deactivation rule of a popup opened by a mouse click: it stays open
// (and takes activation back) during the first 500 ms after it was shown
// while no mouse button is held and its owner is the active window, so the
// release of the button that opened it does not close it.
bool keepOpenOnDeactivate(qint64 msSinceShown, bool anyButtonDown, bool ownerActive);

// Makes the top-level window `w` active again right after another window
// took the activation (under X11 at the server's current time, so that the
// request is not older than the change it undoes).
void takeActivationBack(QWidget* w);

class popup : public QDialog {
 public:
  // A frameless popup owned by `owner`'s window (none: a free window)
  // titled `title`, in the window theme on a `surface` background. It
  // deletes itself once closed (hidden, by Esc or by losing activation).
  popup(QWidget* owner, const QString& title);
  ~popup() override;

  // Lower-corner radius in pixels (0: square corners, the default).
  void setRadius(int r);
  int radius() const { return radius_; }
  // The radius of rounded popups: Scale × 6 / 100 units at this DPI.
  void roundBottom();
  // Shadow size in pixels; 0 (the default) shows none.
  void setShadowSize(int g) { shadowSize_ = g; }

  // Resizes the popup to `size` pixels, fits it at `at` (screen pixels) into
  // the work area of the screen nearest to that point, and shows it with
  // its shadow. The popup is active afterwards when the platform allows.
  void showAt(QPoint at, QSize size);

  // The shadow window while one is shown.
  QWidget* shadow() const { return shadow_; }
  // Called once, when the popup closes (before it is deleted).
  std::function<void()> onClosed;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void changeEvent(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void placeShadow();
  void dropShadow();
  void finish();

  int radius_ = 0;
  int shadowSize_ = 0;
  qint64 shownAt_ = 0;
  bool finished_ = false;
  QPointer<QWidget> owner_;
  QPointer<QWidget> shadow_;
};

// The thumb of an overlay scroll bar in a viewport `clientW` × `clientH`
// pixels at `dpi` for a scroll range min…max with page `page` at `pos`:
// 6 units wide, 2 units from the right edge, at least 24 units high; none
// when everything fits.
std::optional<QRect> thumbRect(int clientW, int clientH, int min, int max, int page, int pos,
                               int dpi);
// The scroll position for a thumb dragged to top `thumbTop`, within
// min … max (max being the last page's first position).
int thumbDragValue(int thumbTop, int clientH, int thumbH, int min, int max, int page);

// Paints the "+" button: a rounded rectangle in `group` (`axis` while hot)
// and a plus in `accent`.
void drawPlus(QPainter& p, const QRect& r, bool hot, int dpi);

// The overlay scroll bar of a scroll area (the tree picker's tree): the
// native bars are switched off, a thin thumb is painted over the content
// and can be dragged; the scroll area's own vertical QScrollBar keeps the
// range and position, so wheel and keys work as before. The object is a
// child of the scroll area and lives as long as it does.
class overlayScroll : public QObject {
 public:
  explicit overlayScroll(QAbstractScrollArea* area);

  // The "+" rectangle (viewport coordinates) for the pointer at a viewport
  // point, or none; set by the tree picker.
  std::function<std::optional<QRect>(QPoint)> hoverFn;
  // A press inside the shown "+" button; the press goes no further.
  std::function<void()> clickFn;

  std::optional<QRect> thumb() const;
  std::optional<QRect> plus() const { return plusOn_ ? std::optional(plus_) : std::nullopt; }
  bool plusHot() const { return plusHot_; }
  bool dragging() const { return dragging_; }

  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void updatePlus(QPoint pos);
  QAbstractScrollArea* area_;
  // Compared with, never called through: the viewport sends events while
  // the scroll area is being destroyed, when area_ is no longer one.
  QWidget* viewport_;
  QScrollBar* bar_;
  QWidget* layer_;
  bool dragging_ = false;
  int grabY_ = 0;
  QRect plus_;
  bool plusOn_ = false;
  bool plusHot_ = false;
};

}  // namespace gui
