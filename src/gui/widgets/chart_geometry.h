// The chart's geometry, computed from numbers alone: axis values at round
// numbers, their short texts, where the legend, the plot, the bars, the
// points, the bottom labels and the hover box go. The chart widget paints
// what chartLayout gives; tests check it without a widget. Lengths are in
// pixels: each length of the drawing is its 96-dpi size times the pixel
// scale, truncated.
#pragma once

#include <QPointF>
#include <QRect>
#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace gui {

// One line or bar series: values in currency units, colour slot 1 or more.
struct chartSeries {
  QString name;
  std::vector<double> values;
  int slot = 1;
};

// Axis values at round numbers covering [lo, hi] in about `count` steps:
// the step is 1, 2, 5 or 10 times a power of ten; the first value is at or
// below lo, the last at or above hi. A value within a millionth of a step
// of zero is exactly 0. Non-finite bounds give {0, 1}; never more than 1000
// values.
std::vector<double> niceTicks(int count, double lo, double hi);

// `value` with `decimals` decimals, correctly rounded, trailing zeros and
// then a trailing point dropped, "-0" written as "0", a decimal comma:
// decimal(2, 2.5) == "2,5", decimal(2, 3) == "3".
QString decimal(int decimals, double value);

// Short axis text: "2,5 млн", "15 тыс", "9999,5".
QString compact(double value);

// The text of one axis value whose ticks are `step` apart: compact(value),
// except that ticks closer than 0.01 get as many decimals as tell them apart
// (compact alone would write 0, 0, 0,01, 0,01 for a rate near 0.01).
QString axisText(double value, double step);

// The colour slot of the series at 1-based position p among 8 colours.
int slotFor(int position);

// n 96-dpi units at pixel scale h, truncated to whole pixels.
inline int len(double h, int n) { return static_cast<int>(n * h); }

struct chartLegendItem {
  QRect square;  // filled in the series colour
  QRect text;    // the name, vertically centred
};

struct chartBar {
  int series = 0;
  int index = 0;
  QRect rect;
};

struct chartLabel {
  int index = 0;
  QRect box;  // the label centred in it
};

struct chartTick {
  double value = 0;
  int y = 0;  // the grid line
  QRect box;  // the text, right-aligned and vertically centred
  QString text;
};

// What the chart draws for a widget of `width` × `height` pixels.
struct chartLayout {
  double h = 1;  // pixel scale
  int width = 0, height = 0;
  bool empty = true;      // no labels or no series: only the note is drawn
  bool drawable = false;  // the plot is at least 10 pixels each way
  bool bar = false;
  int n = 0;  // labels
  std::vector<chartLegendItem> legend;
  QRect plot;
  double lo = 0, hi = 1;
  std::vector<chartTick> ticks;
  std::vector<double> points;  // the x of each label's point
  std::vector<chartLabel> labels;
  std::vector<chartBar> bars;
  // One polyline per series (empty for an empty series); a series with one
  // value is a dot of radius dotRadius at its only point.
  std::vector<std::vector<QPointF>> lines;
  int dotRadius = 4;

  // The y of a value.
  double y(double v) const;
};

// Everything about the chart's content that its geometry depends on.
// `textWidth` measures a text in the chart's font, in pixels.
struct chartInput {
  int width = 0, height = 0;
  double h = 1;
  int labels = 0;
  const std::vector<chartSeries>* series = nullptr;
  bool bar = false;
  std::function<int(const QString&)> textWidth;
};

// Legend along the top (wrapping into a further row when the names do not
// fit the width), the plot rectangle, ticks, points, bottom labels, bars or
// polylines.
chartLayout layoutChart(const chartInput& s);

// The label index under the pointer at (x, y), or -1 outside the plot (its
// edges included) or without labels.
int hoverIndex(const chartLayout& l, int x, int y);

// The hover box for `lines` text lines at most `widest` pixels wide next to
// the vertical line at the point of `index`: 12 to its right, or to its
// left when it would cross the widget's right edge.
QRect tooltipBox(const chartLayout& l, int index, int lines, int widest);

}  // namespace gui
