/*
 * Turns sizes and series into a chartLayout of rectangles and coordinates. layoutChart works in a
 * fixed order because each stage feeds the next: the legend's rows set the plot's top, the plot
 * and the niceTicks range fix the scale of y(), and bars and polylines are placed with that scale.
 * hoverIndex repeats the spacing rules of the points, so a change to where points lie must be made
 * in both places. Nothing is kept between calls.
 */
#include "gui/widgets/chart_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gui {

std::vector<double> niceTicks(int count, double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {0, 1};
  if (lo > hi) std::swap(lo, hi);
  if (lo == hi) hi = lo + 1;
  // Where lo is so large that adding 1 leaves it unchanged, the range is
  // below the numbers' own precision.
  if (!(hi > lo)) return {lo};
  const double raw = (hi - lo) / std::max(1, count);
  const double b = std::pow(10.0, std::floor(std::log10(raw)));
  const double r = raw / b;
  // Rounds the raw step to a round one: for 0 to 37 in 5 steps raw is 7.4, b is 1 and r is 7.4, so
  // the step is 10 and the values run 0, 10, 20, 30, 40.
  const double step = r < 1.5 ? b : r < 3 ? 2 * b : r < 7 ? 5 * b : 10 * b;
  std::vector<double> out;
  // Lets the loop pass hi by just under one step, so the last value reaches hi with no spare one
  // after it: with hi 12 and step 2 the end is 13.998, and 14 is left out.
  const double end = hi + 0.999 * step;
  for (double v = std::floor(lo / step) * step; v < end && out.size() < 1000; v += step) {
    out.push_back(std::fabs(v) < step / 1e6 ? 0.0 : v);
    // A step below the precision of v would never reach the end.
    if (v + step == v) break;
  }
  return out;
}

QString decimal(int decimals, double value) {
  decimals = std::clamp(decimals, 0, 17);
  if (!std::isfinite(value)) return QStringLiteral("0");
  std::vector<char> buf(static_cast<size_t>(std::snprintf(nullptr, 0, "%.*f", decimals, value)) +
                        1);
  std::snprintf(buf.data(), buf.size(), "%.*f", decimals, value);
  std::string s(buf.data());
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  std::replace(s.begin(), s.end(), '.', ',');
  return QString::fromStdString(s);
}

QString compact(double value) {
  const double m = std::fabs(value);
  if (m >= 1e6) return decimal(1, value / 1e6) + QString::fromUtf8(" млн");
  if (m >= 1e4) return decimal(0, value / 1000) + QString::fromUtf8(" тыс");
  return decimal(2, value);
}

QString axisText(double value, double step) {
  step = std::fabs(step);
  if (!(step > 0) || step >= 0.01 || std::fabs(value) >= 1e4) return compact(value);
  // Step 0.002 gives 2.7, hence 3 decimals; the 1e-9 keeps rounding noise in the logarithm from
  // turning the 3 for step 0.001 into 4.
  const int decimals = std::min(10, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  return decimal(std::max(2, decimals), value);
}

int slotFor(int position) { return ((std::max(1, position) - 1) % 8) + 1; }

double chartLayout::y(double v) const {
  return plot.top() + plot.height() - (v - lo) / (hi - lo) * plot.height();
}

chartLayout layoutChart(const chartInput& s) {
  chartLayout l;
  l.h = s.h;
  l.width = s.width;
  l.height = s.height;
  l.bar = s.bar;
  l.n = std::max(0, s.labels);
  const double h = s.h;
  const std::vector<chartSeries> none;
  const std::vector<chartSeries>& series = s.series ? *s.series : none;
  l.empty = l.n == 0 || series.empty();
  if (l.empty) return l;

  const int left = len(h, 72);
  int top = len(h, 10);
  if (series.size() > 1) {
    const int right = s.width - len(h, 16);
    int x = left;
    int row = 0;
    for (const chartSeries& cs : series) {
      const int w = s.textWidth ? s.textWidth(cs.name) : 0;
      // x > left keeps a name wider than the whole row on the row it starts, instead of leaving an
      // empty row above it.
      if (x > left && x + len(h, 14) + w > right) {
        x = left;
        ++row;
      }
      const int dy = row * len(h, 22);
      chartLegendItem item;
      item.square = QRect(x, len(h, 6) + dy, len(h, 10), len(h, 10));
      item.text = QRect(x + len(h, 14), len(h, 2) + dy, w, len(h, 18));
      l.legend.push_back(item);
      x += w + len(h, 14) + len(h, 18);
    }
    top = len(h, 10) + (row + 1) * len(h, 22);
  }
  const int width = s.width - left - len(h, 16);
  const int height = s.height - top - len(h, 28);
  l.plot = QRect(left, top, width, height);
  l.drawable = width >= 10 && height >= 10;
  if (!l.drawable) return l;

  // Starting from 0 keeps zero inside the axis range even when all values share one sign, so y(0)
  // can serve as the bars' base line.
  double mn = 0, mx = 0;
  for (const chartSeries& cs : series) {
    for (double v : cs.values) {
      if (!std::isfinite(v)) continue;
      mn = std::min(mn, v);
      mx = std::max(mx, v);
    }
  }
  std::vector<double> ticks = niceTicks(5, mn, mx);
  l.lo = ticks.front();
  l.hi = ticks.back();
  // y() divides by hi - lo, so a lone tick still needs a range.
  if (!(l.hi > l.lo)) l.hi = l.lo + 1;
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  for (double v : ticks) {
    chartTick t;
    t.value = v;
    t.y = static_cast<int>(std::lround(l.y(v)));
    t.box = QRect(0, t.y - len(h, 18) / 2, len(h, 64), len(h, 18));
    t.text = axisText(v, step);
    l.ticks.push_back(t);
  }

  const int n = l.n;
  l.points.resize(n);
  for (int i = 0; i < n; ++i) {
    if (s.bar) {
      l.points[i] = left + (i + 0.5) * width / n;
    } else {
      l.points[i] = n == 1 ? left + width / 2.0 : left + static_cast<double>(i) / (n - 1) * width;
    }
  }

  const int k = width / len(h, 80);
  // Rounds n / k up: 31 points with room for 10 labels give a step of 4, so points 0, 4, 8 and on
  // to 28 are labelled.
  const int labelStep = k < 1 ? 1 : std::max(1, (n + k - 1) / k);
  for (int i = 0; i < n; i += labelStep) {
    // Centred on its point, but kept inside the widget: the last label of a
    // line chart would otherwise be cut in half at the right edge.
    int x = static_cast<int>(l.points[i]) - len(h, 90) / 2;
    x = std::max(0, std::min(x, s.width - len(h, 90)));
    l.labels.push_back({i, QRect(x, top + height + len(h, 6), len(h, 90), len(h, 18))});
  }

  const int S = static_cast<int>(series.size());
  if (s.bar) {
    const int gap = len(h, 2);
    const double fit = (0.8 * width / n - (S - 1) * gap) / S;
    const int bw = std::max(1, std::min(len(h, 32), static_cast<int>(fit)));
    const double y0 = l.y(0);
    for (int si = 0; si < S; ++si) {
      const auto& vals = series[si].values;
      for (int i = 0; i < n && i < static_cast<int>(vals.size()); ++i) {
        const double v = vals[i];
        if (v == 0 || !std::isfinite(v)) continue;
        // Centres the group on its point: two series with bw 31 and gap 2 start at point - 32 and
        // point + 1.
        const int x = 1 + static_cast<int>(l.points[i]) + (gap + bw) * si - (gap + bw) * S / 2;
        const double yv = l.y(v);
        int y1 = static_cast<int>(std::lround(std::min(y0, yv)));
        int y2 = static_cast<int>(std::lround(std::max(y0, yv)));
        if (y2 - y1 < 1) y2 = y1 + 1;
        l.bars.push_back({si, i, QRect(x, y1, bw, y2 - y1)});
      }
    }
  } else {
    l.dotRadius = len(h, 4);
    l.lines.resize(S);
    for (int si = 0; si < S; ++si) {
      const auto& vals = series[si].values;
      for (int i = 0; i < n && i < static_cast<int>(vals.size()); ++i) {
        // A non-finite value is put at 0 rather than skipped, so a vertex's position in the
        // polyline stays its label index.
        l.lines[si].emplace_back(l.points[i], l.y(std::isfinite(vals[i]) ? vals[i] : 0));
      }
    }
  }
  return l;
}

int hoverIndex(const chartLayout& l, int x, int y) {
  if (l.empty || !l.drawable || l.n == 0) return -1;
  const QRect& p = l.plot;
  if (x < p.left() || x > p.left() + p.width() || y < p.top() || y > p.top() + p.height()) {
    return -1;
  }
  const double dx = x - p.left();
  long i;
  // Bars own equal slots, so the quotient is cut; line points are matched by the nearest one. With
  // width 400, n 4 and dx 70 a bar chart gives 0 and a line chart 1.
  if (l.bar) {
    i = static_cast<long>(dx / (static_cast<double>(p.width()) / l.n));
  } else {
    i = std::lround(dx / (static_cast<double>(p.width()) / std::max(1, l.n - 1)));
  }
  // The right edge counts as inside, and there the bar quotient is n, one past the last index.
  return static_cast<int>(std::clamp<long>(i, 0, l.n - 1));
}

QRect tooltipBox(const chartLayout& l, int index, int lines, int widest) {
  if (index < 0 || index >= static_cast<int>(l.points.size())) return {};
  const double h = l.h;
  const int lx = static_cast<int>(l.points[index]);
  const int w = widest + len(h, 16);
  const int ht = len(h, 18) * lines + len(h, 10);
  int x = lx + len(h, 12);
  // At scale 1 and width 600, a point at 500 with 100-pixel text gives w 116; 512 + 116 passes the
  // edge, so x becomes 372.
  if (x + w > l.width) x = lx - len(h, 12) - w;
  return QRect(x, l.plot.top() + len(h, 6), w, ht);
}

}  // namespace gui
