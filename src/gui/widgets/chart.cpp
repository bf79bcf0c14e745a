/*
 * Draws a bar or line chart with a legend, axis labels and a hover box that follows the pointer.
 * set() stores the data and marks the layout stale; geometry() recomputes it on demand, and both
 * painting and hit testing read that same result, so they agree on positions. Pointer moves go
 * through move() to setHover(), which opens, moves or closes the box, while paintEvent draws the
 * hover marks from the same `hover` index, where -1 means none. The box passes pointer events it
 * receives back to the chart.
 */
#include "gui/widgets/chart.h"

#include <QBoxLayout>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "gui/palette.h"
#include "gui/widgets/popup.h"

namespace gui {

namespace {

// Slots count from 1 and wrap round in both directions. With 8 colours, slot 9 gives index 0, and
// slot 0 gives ((-1 % 8) + 8) % 8 = 7; the added n is needed because % keeps the negative sign.
// The palette must hold at least one colour.
QColor seriesColor(int slot) {
  const auto& colors = currentPalette().series;
  const int n = static_cast<int>(colors.size());
  return colors[static_cast<size_t>((((slot - 1) % n) + n) % n)];
}

}  // namespace

namespace {

// The hover box is a separate window that must not take focus or input from the chart. Its first
// line, the label, is drawn in the main ink and the series lines below it in the second one.
class chartTip : public popup {
 public:
  chartTip(chart* owner, double h) : popup(owner, QString()), chart_(owner), h_(h) {
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Where the window system still sends the pointer to the box (an X
    // server without input shapes), its moves go on to the chart below.
    setMouseTracking(true);
    QPalette q = palette();
    q.setColor(QPalette::Window, currentPalette().raised);
    setPalette(q);
  }
  void setLines(const QStringList& lines, const QFont& f) {
    lines_ = lines;
    setFont(f);
    update();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    popup::paintEvent(e);
    QPainter p(this);
    p.setFont(font());
    const int lh = len(h_, 18);
    for (int i = 0; i < lines_.size(); ++i) {
      p.setPen(i == 0 ? currentPalette().ink : currentPalette().ink2);
      p.drawText(QRect(len(h_, 8), len(h_, 5) + i * lh, width() - len(h_, 8), lh),
                 Qt::AlignLeft | Qt::AlignVCenter, lines_[i]);
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!chart_) return;
    // The two windows have different origins, so the point travels through screen coordinates to
    // become one of the chart's.
    const QPoint at = chart_->mapFromGlobal(e->globalPosition().toPoint());
    chart_->move(at.x(), at.y());
  }
  void leaveEvent(QEvent*) override {
    // Leaving the box while still over the chart keeps the hover. Otherwise a point outside the
    // chart is reported.
    if (chart_ && !chart_->rect().contains(chart_->mapFromGlobal(QCursor::pos()))) {
      chart_->move(-1, -1);
    }
  }

 private:
  // Becomes null by itself when the chart is destroyed, which is why the handlers test it.
  QPointer<chart> chart_;
  double h_;
  QStringList lines_;
};

}  // namespace

chart::chart(QWidget* parent) : QWidget(parent) {
  // Without tracking, move events would come only while a mouse button is held down.
  setMouseTracking(true);
  // Tells Qt not to clear the background first, so paintEvent has to fill the whole widget before
  // drawing.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumHeight(px(this, scaled(280)));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

chart* newChart(QWidget* container) {
  auto* c = new chart(container);
  if (auto* box = qobject_cast<QBoxLayout*>(container->layout())) box->addWidget(c, 1000);
  return c;
}

void chart::set(std::vector<QString> l, std::vector<chartSeries> s, bool b,
                std::function<QString(double)> f) {
  labels = std::move(l);
  series = std::move(s);
  bar = b;
  format = std::move(f);
  stale_ = true;
  // The old index belongs to the old data, so the hover and its box go before the new data is
  // shown.
  setHover(-1);
  update();
}

double chart::pixelScale() const { return dpiOf(this) / 96.0 * Scale / 100.0; }

// Returns the cached layout, rebuilt when the data was replaced or when the size or pixel scale
// differs from the one it was made for. The reference shows the new layout after a rebuild.
const chartLayout& chart::geometry() {
  if (stale_ || layout_.width != width() || layout_.height != height() ||
      layout_.h != pixelScale()) {
    const QFontMetrics fm(font(), this);
    chartInput in;
    in.width = width();
    in.height = height();
    in.h = pixelScale();
    in.labels = static_cast<int>(labels.size());
    in.series = &series;
    in.bar = bar;
    in.textWidth = [&fm](const QString& t) { return fm.horizontalAdvance(t); };
    layout_ = layoutChart(in);
    stale_ = false;
  }
  return layout_;
}

QStringList chart::hoverLines(int index) const {
  QStringList out;
  if (index < 0 || index >= static_cast<int>(labels.size())) return out;
  out << labels[static_cast<size_t>(index)];
  for (const chartSeries& s : series) {
    // Series may be shorter than the label list. One with three values adds no line at index 3.
    if (index >= static_cast<int>(s.values.size())) continue;
    const double v = s.values[static_cast<size_t>(index)];
    out << s.name + QStringLiteral(":  ") + (format ? format(v) : decimal(2, v));
  }
  return out;
}

// Takes a pointer position in the chart's coordinates and hides QWidget::move, so it does not move
// the widget. An unchanged index returns early, which saves a repaint for every small pointer
// step.
void chart::move(int x, int y) {
  const int i = labels.empty() ? -1 : hoverIndex(geometry(), x, y);
  if (i == hover) return;
  setHover(i);
  update();
}

// Updates the index and the box but not the chart's picture; callers that need the marks redrawn
// call update() themselves.
void chart::setHover(int i) {
  hover = i;
  if (hover < 0) {
    if (tip_) tip_->close();
    return;
  }
  placeTip();
}

void chart::placeTip() {
  const chartLayout& l = geometry();
  if (hover < 0 || hover >= l.n || !isVisible()) return;
  const QStringList lines = hoverLines(hover);
  const QFontMetrics fm(font(), this);
  int widest = 0;
  for (const QString& s : lines) widest = std::max(widest, fm.horizontalAdvance(s));
  const QRect box = tooltipBox(l, hover, static_cast<int>(lines.size()), widest);
  auto* tip = static_cast<chartTip*>(tip_.data());
  // The box is created at the first hover and reused for as long as tip_ still points to it.
  if (!tip) tip_ = tip = new chartTip(this, l.h);
  tip->setLines(lines, font());
  tip_->resize(box.size());
  // The box is a top-level window, so its place is given in screen coordinates.
  tip_->move(mapToGlobal(box.topLeft()));
  if (!tip_->isVisible()) tip_->show();
}

void chart::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  move(p.x(), p.y());
}

void chart::leaveEvent(QEvent*) {
  // Leaving for the hover box, which lies over the chart, is no leaving.
  if (hover == -1 || rect().contains(mapFromGlobal(QCursor::pos()))) return;
  setHover(-1);
  update();
}

void chart::resizeEvent(QResizeEvent*) {
  stale_ = true;
  // The hovered point moves with the new layout, and the box has to follow it.
  if (hover >= 0) placeTip();
}

void chart::hideEvent(QHideEvent*) {
  if (tip_) tip_->close();
  hover = -1;
}

void chart::paintEvent(QPaintEvent*) {
  // Qualified because inside a widget the plain name means QWidget::palette().
  const gui::palette& pal = currentPalette();
  QPainter p(this);
  p.fillRect(rect(), pal.plot);
  p.setFont(font());
  const chartLayout& l = geometry();
  if (l.empty) {
    p.setPen(pal.muted);
    p.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("Нет данных за период"));
    return;
  }
  for (size_t i = 0; i < l.legend.size() && i < series.size(); ++i) {
    p.fillRect(l.legend[i].square, seriesColor(series[i].slot));
    p.setPen(pal.ink2);
    p.drawText(l.legend[i].text, Qt::AlignLeft | Qt::AlignVCenter, series[i].name);
  }
  // The legend is already drawn at this point, so it stays visible even when there is no plot to
  // draw.
  if (!l.drawable) return;
  const QRect& plot = l.plot;
  for (const chartTick& t : l.ticks) {
    // The zero line gets the stronger axis colour to stand out from the grid.
    p.setPen(QPen(t.value == 0 ? pal.axis : pal.grid, 1));
    p.drawLine(plot.left(), t.y, plot.left() + plot.width(), t.y);
    p.setPen(pal.muted);
    p.drawText(t.box, Qt::AlignRight | Qt::AlignVCenter, t.text);
  }
  p.setPen(pal.muted);
  for (const chartLabel& lb : l.labels) {
    p.drawText(lb.box, Qt::AlignHCenter | Qt::AlignVCenter, labels[static_cast<size_t>(lb.index)]);
  }
  const bool hovered = hover >= 0 && hover < l.n;
  // The point is looked up only after the range check, since `hover` may be -1.
  const int hx = hovered ? static_cast<int>(l.points[static_cast<size_t>(hover)]) : 0;
  if (l.bar) {
    // Behind the bars, which it would otherwise cut through.
    if (hovered) {
      p.setPen(QPen(pal.axis, 1));
      p.drawLine(hx, plot.top(), hx, plot.top() + plot.height());
    }
    for (const chartBar& b : l.bars) {
      p.fillRect(b.rect, seriesColor(series[static_cast<size_t>(b.series)].slot));
    }
  } else {
    p.setRenderHint(QPainter::Antialiasing, true);
    for (size_t si = 0; si < l.lines.size(); ++si) {
      const auto& pts = l.lines[si];
      const QColor c = seriesColor(series[si].slot);
      // A single value has no segment to draw, so it is shown as a dot.
      if (pts.size() == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(pts[0], l.dotRadius, l.dotRadius);
      } else if (pts.size() > 1) {
        p.setPen(QPen(c, len(l.h, 2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(pts.data(), static_cast<int>(pts.size()));
      }
    }
    p.setRenderHint(QPainter::Antialiasing, false);
  }
  // Bar charts have already drawn their hover line, behind the bars.
  if (!hovered || l.bar) return;
  p.setPen(QPen(pal.axis, 1));
  p.drawLine(hx, plot.top(), hx, plot.top() + plot.height());
  // On lines the hovered values get a ring each, so the eye finds them
  // where several lines cross the hover line.
  p.setRenderHint(QPainter::Antialiasing, true);
  const double r = len(l.h, 3) + 0.5;
  for (size_t si = 0; si < l.lines.size(); ++si) {
    // A series that ends before the hovered index gets no ring.
    if (hover >= static_cast<int>(l.lines[si].size())) continue;
    p.setPen(QPen(pal.plot, std::max(1, len(l.h, 1))));
    p.setBrush(seriesColor(series[si].slot));
    p.drawEllipse(l.lines[si][static_cast<size_t>(hover)], r, r);
  }
}

}  // namespace gui
