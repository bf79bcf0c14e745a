#include "gui/widgets/chart.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "gui/palette.h"

namespace gui {

namespace {

QColor seriesColor(int slot) {
  const auto& colors = currentPalette().series;
  const int n = static_cast<int>(colors.size());
  return colors[static_cast<size_t>((((slot - 1) % n) + n) % n)];
}

}  // namespace

chart::chart(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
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
  hover = -1;
  stale_ = true;
  update();
}

double chart::pixelScale() const { return dpiOf(this) / 96.0 * Scale / 100.0; }

const chartLayout& chart::geometry() {
  if (stale_ || layout_.width != width() || layout_.height != height() ||
      layout_.h != pixelScale()) {
    const QFontMetrics fm(font(), this);
    chartSpec spec;
    spec.width = width();
    spec.height = height();
    spec.h = pixelScale();
    spec.labels = static_cast<int>(labels.size());
    spec.series = &series;
    spec.bar = bar;
    spec.textWidth = [&fm](const QString& t) { return fm.horizontalAdvance(t); };
    layout_ = layoutChart(spec);
    stale_ = false;
  }
  return layout_;
}

QStringList chart::hoverLines(int index) const {
  QStringList out;
  if (index < 0 || index >= static_cast<int>(labels.size())) return out;
  out << labels[static_cast<size_t>(index)];
  for (const chartSeries& s : series) {
    if (index >= static_cast<int>(s.values.size())) continue;
    const double v = s.values[static_cast<size_t>(index)];
    out << s.name + QStringLiteral(":  ") + (format ? format(v) : decimal(2, v));
  }
  return out;
}

void chart::move(int x, int y) {
  const int i = labels.empty() ? -1 : hoverIndex(geometry(), x, y);
  if (i == hover) return;
  hover = i;
  update();
}

void chart::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  move(p.x(), p.y());
}

void chart::leaveEvent(QEvent*) {
  if (hover == -1) return;
  hover = -1;
  update();
}

void chart::resizeEvent(QResizeEvent*) { stale_ = true; }

void chart::paintEvent(QPaintEvent*) {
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
  if (!l.drawable) return;
  const QRect& plot = l.plot;
  for (const chartTick& t : l.ticks) {
    p.setPen(QPen(t.value == 0 ? pal.axis : pal.grid, 1));
    p.drawLine(plot.left(), t.y, plot.left() + plot.width(), t.y);
    p.setPen(pal.muted);
    p.drawText(t.box, Qt::AlignRight | Qt::AlignVCenter, t.text);
  }
  p.setPen(pal.muted);
  for (const chartLabel& lb : l.labels) {
    p.drawText(lb.box, Qt::AlignHCenter | Qt::AlignVCenter, labels[static_cast<size_t>(lb.index)]);
  }
  if (l.bar) {
    for (const chartBar& b : l.bars) {
      p.fillRect(b.rect, seriesColor(series[static_cast<size_t>(b.series)].slot));
    }
  } else {
    p.setRenderHint(QPainter::Antialiasing, true);
    for (size_t si = 0; si < l.lines.size(); ++si) {
      const auto& pts = l.lines[si];
      const QColor c = seriesColor(series[si].slot);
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
  if (hover < 0 || hover >= l.n) return;
  const int x = static_cast<int>(l.points[static_cast<size_t>(hover)]);
  p.setPen(QPen(pal.axis, 1));
  p.drawLine(x, plot.top(), x, plot.top() + plot.height());
  const QStringList lines = hoverLines(hover);
  const QFontMetrics fm(font(), this);
  int widest = 0;
  for (const QString& s : lines) widest = std::max(widest, fm.horizontalAdvance(s));
  const QRect box = tooltipBox(l, hover, static_cast<int>(lines.size()), widest);
  p.fillRect(box, pal.raised);
  p.setPen(QPen(pal.axis, 1));
  p.drawRect(box.adjusted(0, 0, -1, -1));
  const int lh = len(l.h, 18);
  for (int i = 0; i < lines.size(); ++i) {
    p.setPen(i == 0 ? pal.ink : pal.ink2);
    p.drawText(QRect(box.left() + len(l.h, 8), box.top() + len(l.h, 5) + i * lh,
                     box.width() - len(l.h, 8), lh),
               Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
  }
}

}  // namespace gui
