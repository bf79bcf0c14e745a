/*
 * Shows a borderless popup with its frame and shadow, decides when it closes, and runs an overlay
 * scroll bar over a scroll area. showAt() sizes and places the window before the shadow is made,
 * because the shadow image is computed from the popup's size and radius. A hide, a close, or a
 * loss of activation past the grace period leads to finish(), whose work finished_ limits to one
 * run. The scroll bar half filters the viewport's events, turns drags into values of the native
 * bar and repaints from that bar, which alone holds the position.
 */
#include "gui/widgets/popup.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "gui/palette.h"
#include "gui/theme.h"

namespace gui {

// Near a lower corner the distance is taken to the circle of radius r around the corner's centre,
// elsewhere to the plain rectangle. With w = 100, h = 50 and r = 6, the point (0, 50) is hypot(6,
// 6) − 6 ≈ 2.5 outside the shape, though it lies on the rectangle's corner.
double shapeDistance(double x, double y, double w, double h, double r) {
  if (r > 0 && y > h - r && (x < r || x > w - r)) {
    double cx = x < r ? r : w - r;
    return std::hypot(x - cx, y - (h - r)) - r;
  }
  double dx = std::max({-x, 0.0, x - w});
  double dy = std::max({-y, 0.0, y - h});
  if (dx > 0 || dy > 0) return std::hypot(dx, dy);
  // Inside, the nearest edge counts; the minus sign marks the point as inside.
  return -std::min({x, w - x, y, h - y});
}

QImage shadowImage(int w, int h, int r, int g, bool dark) {
  if (w <= 0 || h <= 0 || g <= 0) return {};
  QImage img(w + 2 * g, h + 2 * g, QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return {};
  const double strength = dark ? 110 : 46;
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      // Samples the pixel's centre, hence the 0.5, and subtracts g to move from image to popup
      // coordinates.
      double d = shapeDistance(x + 0.5 - g, y + 0.5 - g, w, h, r);
      double a = 0;
      if (d <= 0) {
        a = 1;
      } else if (d < g) {
        // Halfway out, d = g / 2 gives t = 0.5 and a = 0.5, so a light theme gets alpha 23. At d =
        // g the value has faded to 0, which leaves no visible edge at the image border.
        double t = 1 - d / g;
        a = t * t * (3 - 2 * t);
      }
      // Black stays 0 in each colour channel whatever the alpha, so the premultiplied format needs
      // no multiplication here.
      line[x] = qRgba(0, 0, 0, static_cast<int>(std::lround(a * strength)));
    }
  }
  return img;
}

QRegion popupRegion(int w, int h, int r) {
  QRect whole(0, 0, std::max(w, 0), std::max(h, 0));
  if (r <= 0) return QRegion(whole);
  QPainterPath path;
  // The rectangle starts 2r above the window so that its upper arcs, which end at y = −r, are cut
  // off by the intersection below and the upper corners stay square.
  path.addRoundedRect(QRectF(0, -2.0 * r, w, h + 2.0 * r), r, r);
  return QRegion(path.toFillPolygon().toPolygon()) & QRegion(whole);
}

QPoint fitInto(const QRect& area, QSize size, QPoint at) {
  int x = std::min(at.x(), area.x() + area.width() - size.width());
  int y = std::min(at.y(), area.y() + area.height() - size.height());
  // The left and top limits are applied last and therefore win when the popup is larger than the
  // area. In an area 1920 wide starting at 0, a popup 300 wide wanted at x = 1700 lands at 1620.
  return {std::max(x, area.x()), std::max(y, area.y())};
}

bool keepOpenOnDeactivate(qint64 msSinceShown, bool anyButtonDown, bool ownerActive) {
  return msSinceShown >= 0 && msSinceShown < 500 && !anyButtonDown && ownerActive;
}

namespace {

// The outline, painted above every child so that content reaching the
// edges cannot cover it.
class frameLayer : public QWidget {
 public:
  explicit frameLayer(popup* p) : QWidget(p), p_(p) {
    // The layer covers the whole popup, so without this it would take the clicks meant for the
    // content below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    g.setPen(QPen(currentPalette().axis, 1));
    g.setBrush(Qt::NoBrush);
    int r = p_->radius();
    // Insetting by half a pixel puts the centre of the one-pixel pen on pixel centres, so the line
    // fills the outermost pixels instead of straddling the edge.
    QRectF box(0.5, 0.5, width() - 1.0, height() - 1.0);
    if (r <= 0) {
      g.drawRect(box);
      return;
    }
    g.setRenderHint(QPainter::Antialiasing);
    g.setClipRect(rect());
    // Same trick as in popupRegion(): the top edge and its arcs fall above the widget. The top
    // line is therefore missing and is drawn separately below.
    g.drawRoundedRect(box.adjusted(0, -2.0 * r, 0, 0), r, r);
    g.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
  }

 private:
  popup* p_;
};

// A click-through window that only shows the shadow image.
class shadowWindow : public QWidget {
 public:
  // The parent is the popup's owner, not the popup, so the popup has to delete this window itself.
  shadowWindow(QWidget* owner, QImage img)
      : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
        img_(std::move(img)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(img_.deviceIndependentSize().toSize());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    // Source mode replaces the window's pixels, alpha included, instead of blending the shadow
    // over what is there.
    g.setCompositionMode(QPainter::CompositionMode_Source);
    g.drawImage(0, 0, img_);
  }

 private:
  QImage img_;
};

// Milliseconds since the first call, from an elapsed timer rather than the time of day. Only
// differences between two results mean anything.
qint64 nowMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

}  // namespace

popup::popup(QWidget* owner, const QString& title)
    : QDialog(owner ? owner->window() : nullptr, Qt::Tool | Qt::FramelessWindowHint),
      owner_(owner ? owner->window() : nullptr) {
  setWindowTitle(title);
  // finish() schedules the deletion itself, so Qt must not do it on close as well.
  setAttribute(Qt::WA_DeleteOnClose, false);
  themeForm(this);
  QPalette q = palette();
  q.setColor(QPalette::Window, currentPalette().surface);
  setPalette(q);
  setAutoFillBackground(true);
  auto* layer = new frameLayer(this);
  // resizeEvent() finds the layer by this name.
  layer->setObjectName(QStringLiteral("popupFrame"));
}

popup::~popup() {
  // Covers a popup destroyed without having gone through finish(). The QPointer is already null if
  // the owner has deleted the shadow with its other children.
  if (shadow_) delete shadow_.data();
}

void popup::setRadius(int r) {
  radius_ = std::max(r, 0);
  // The mask depends on both size and radius, so resizeEvent() builds it again for each new size.
  setMask(popupRegion(width(), height(), radius_));
  update();
}

void popup::roundBottom() { setRadius(px(this, scaled(6))); }

// Radius and shadow size should be set before this call, since dropShadow() reads them. When no
// screen contains the point, the owner's screen is used, then the primary one; with no screen at
// all the position is taken as it is.
void popup::showAt(QPoint at, QSize size) {
  resize(size);
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = owner_ ? owner_->screen() : QGuiApplication::primaryScreen();
  QPoint pos = screen ? fitInto(screen->availableGeometry(), size, at) : at;
  move(pos);
  // Stamped before show(), so that an activation change arriving during the show is already
  // measured against this opening.
  shownAt_ = nowMs();
  dropShadow();
  show();
  raise();
  activateWindow();
}

void popup::dropShadow() {
  if (shadow_ || shadowSize_ <= 0 || !compositorRunning()) return;
  QImage img = shadowImage(width(), height(), radius_, shadowSize_, currentPalette().dark);
  if (img.isNull()) return;
  shadow_ = new shadowWindow(owner_, std::move(img));
  placeShadow();
  shadow_->show();
}

void popup::placeShadow() {
  if (!shadow_) return;
  int g = shadowSize_;
  // The image has a margin of g around the popup, and the shadow is lowered by a third of g. With
  // g = 12 it starts 12 pixels left of the popup and 8 above it, and reaches 16 below.
  shadow_->move(x() - g, y() + g / 3 - g);
}

void popup::paintEvent(QPaintEvent* e) { QDialog::paintEvent(e); }

void popup::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  setMask(popupRegion(width(), height(), radius_));
  // Children added after the constructor are stacked above the frame layer, so it is raised again
  // whenever it is fitted to the new size.
  if (auto* layer = findChild<QWidget*>(QStringLiteral("popupFrame"), Qt::FindDirectChildrenOnly)) {
    layer->setGeometry(rect());
    layer->raise();
  }
}

void popup::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  placeShadow();
}

void popup::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // finished_ keeps the activation change caused by closing from starting a second close.
  if (e->type() != QEvent::ActivationChange || finished_ || !isVisible()) return;
  if (isActiveWindow()) return;
  bool buttons = QGuiApplication::mouseButtons() != Qt::NoButton;
  bool ownerActive = owner_ && owner_->isActiveWindow();
  // A loss 120 ms after showing, with no button held and the owner active, is undone; the same
  // loss after 800 ms closes the popup.
  if (keepOpenOnDeactivate(nowMs() - shownAt_, buttons, ownerActive)) {
    takeActivationBack(this);
    return;
  }
  close();
}

// A popup may be hidden without being closed, so both paths call finish(); whichever comes second
// does nothing.
void popup::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  finish();
}

void popup::closeEvent(QCloseEvent* e) {
  QDialog::closeEvent(e);
  if (e->isAccepted()) finish();
}

void popup::finish() {
  if (finished_) return;
  // Set before anything else, because hiding the shadow or running onClosed can lead back here.
  finished_ = true;
  // Read before the callback, which may move the activation. The owner is activated only if the
  // popup had it, so a window the user has switched to keeps it.
  bool wasActive = isActiveWindow();
  if (shadow_) {
    shadow_->hide();
    shadow_->deleteLater();
    shadow_ = nullptr;
  }
  if (onClosed) {
    // The callback runs from a local, so it may assign onClosed without destroying the function
    // being executed. A moved-from std::function has an unspecified value, hence the explicit
    // reset.
    auto fn = std::move(onClosed);
    onClosed = nullptr;
    fn();
  }
  if (wasActive && owner_) owner_->activateWindow();
  // Deferred, since this runs inside the popup's own event handlers.
  deleteLater();
}

// With clientH = 400, range 0…900, page 100 and 96 dpi, the total is 1000 and the thumb 40 high;
// at pos 450 its top is 450 × 360 / 900 = 180. The products are formed in 64 bits because large
// ranges would overflow int.
std::optional<QRect> thumbRect(int clientW, int clientH, int min, int max, int page, int pos,
                               int dpi) {
  if (page <= 0 || max <= min || clientH <= 0) return std::nullopt;
  long long total = static_cast<long long>(max) - min + page;
  int w = dpi * 6 / 96;
  int margin = dpi / 48;
  int h = static_cast<int>(static_cast<long long>(clientH) * page / total);
  h = std::max(h, dpi * 24 / 96);
  // Comes after the minimum height, so in a viewport lower than that minimum the thumb fills the
  // height and never sticks out.
  h = std::min(h, clientH);
  long long denom = static_cast<long long>(max) - min;
  if (denom <= 0) denom = 1;
  int top = static_cast<int>((static_cast<long long>(std::clamp(pos, min, max)) - min) *
                             (clientH - h) / denom);
  return QRect(clientW - margin - w, top, w, h);
}

// The inverse of thumbRect()'s top: 180 of a span of 360 over 0…900 gives 450. A thumb pulled past
// either end is clamped, and one without room to move gives min.
int thumbDragValue(int thumbTop, int clientH, int thumbH, int min, int max, int page) {
  (void)page;
  int span = clientH - thumbH;
  if (span <= 0) return min;
  long long v = min + (static_cast<long long>(max) - min) * thumbTop / span;
  return static_cast<int>(std::clamp<long long>(v, min, max));
}

void drawPlus(QPainter& p, const QRect& r, bool hot, int dpi) {
  const palette& pal = currentPalette();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(hot ? pal.axis : pal.group);
  double radius = dpi * 6 / 96 / 2.0;
  p.drawRoundedRect(QRectF(r), radius, radius);
  int thick = dpi / 48;
  if (thick < 3) thick = 2;
  int arm = r.height() * 3 / 10;
  QPoint c = r.center();
  p.setBrush(pal.accent);
  // The bars lie on whole pixels; without antialiasing their edges stay sharp.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawRect(QRect(c.x() - arm, c.y() - thick / 2, 2 * arm + 1, thick));
  p.drawRect(QRect(c.x() - thick / 2, c.y() - arm, thick, 2 * arm + 1));
  p.restore();
}

namespace {

class overlayLayer : public QWidget {
 public:
  overlayLayer(QWidget* viewport, overlayScroll* o) : QWidget(viewport), o_(o) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    int dpi = dpiOf(this);
    if (auto r = o_->plus()) drawPlus(g, *r, o_->plusHot(), dpi);
    if (auto t = o_->thumb()) {
      g.setRenderHint(QPainter::Antialiasing);
      g.setPen(Qt::NoPen);
      g.setBrush(currentPalette().dark ? QColor(0x6A, 0x69, 0x64) : QColor(0xA0, 0xA0, 0x98));
      double rad = t->width() / 2.0;
      g.drawRoundedRect(QRectF(*t), rad, rad);
    }
  }

 private:
  overlayScroll* o_;
};

}  // namespace

overlayScroll::overlayScroll(QAbstractScrollArea* area)
    : QObject(area), area_(area), viewport_(area->viewport()), bar_(area->verticalScrollBar()) {
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QWidget* vp = area_->viewport();
  // Without tracking, moves arrive only while a button is held and the "+" button could not follow
  // the pointer.
  vp->setMouseTracking(true);
  layer_ = new overlayLayer(vp, this);
  layer_->setGeometry(vp->rect());
  layer_->show();
  vp->installEventFilter(this);
  auto repaint = [this] { layer_->update(); };
  connect(bar_, &QScrollBar::valueChanged, layer_, repaint);
  connect(bar_, &QScrollBar::rangeChanged, layer_, repaint);
}

std::optional<QRect> overlayScroll::thumb() const {
  QWidget* vp = area_->viewport();
  return thumbRect(vp->width(), vp->height(), bar_->minimum(), bar_->maximum(), bar_->pageStep(),
                   bar_->value(), dpiOf(vp));
}

void overlayScroll::updatePlus(QPoint pos) {
  std::optional<QRect> r = hoverFn ? hoverFn(pos) : std::nullopt;
  bool on = r.has_value();
  QRect rect = r.value_or(QRect());
  bool hot = on && rect.contains(pos);
  // Repaints only on a change, as this runs for every pointer move outside a drag.
  if (on != plusOn_ || rect != plus_ || hot != plusHot_) {
    plusOn_ = on;
    plus_ = rect;
    plusHot_ = hot;
    layer_->update();
  }
}

bool overlayScroll::eventFilter(QObject* o, QEvent* e) {
  if (o != viewport_) return false;
  switch (e->type()) {
    case QEvent::Resize:
      layer_->setGeometry(area_->viewport()->rect());
      layer_->raise();
      return false;
    case QEvent::Leave:
      if (plusOn_) {
        plusOn_ = plusHot_ = false;
        layer_->update();
      }
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() != Qt::LeftButton) return false;
      QPoint pos = me->position().toPoint();
      if (plusOn_ && plus_.contains(pos)) {
        // The second press of a double click arrives as MouseButtonDblClick. It is swallowed like
        // the first but does not call clickFn again.
        if (clickFn && e->type() == QEvent::MouseButtonPress) clickFn();
        return true;
      }
      auto t = thumb();
      // The strip from 4 pixels left of the thumb to the right edge belongs to the bar over its
      // full height; presses further left go to the content.
      if (!t || pos.x() < t->left() - 4) return false;
      dragging_ = true;
      // Pressing on the thumb keeps the grabbed spot under the pointer: top 180 and a press at 190
      // give 10. A press above or below it takes half the height, so the next move centres the
      // thumb on the pointer.
      grabY_ =
          (pos.y() >= t->top() && pos.y() < t->bottom() + 1) ? pos.y() - t->top() : t->height() / 2;
      return true;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(e);
      QPoint pos = me->position().toPoint();
      if (!dragging_) {
        updatePlus(pos);
        return false;
      }
      // Worked out anew on each move, since the range may change during a drag.
      if (auto t = thumb()) {
        bar_->setValue(thumbDragValue(pos.y() - grabY_, area_->viewport()->height(), t->height(),
                                      bar_->minimum(), bar_->maximum(), bar_->pageStep()));
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!dragging_) return false;
      dragging_ = false;
      return true;
    default:
      return false;
  }
}

}  // namespace gui
