// chart: the reports page's chart, painted by the program itself: grid and
// axis values, bars or lines in the palette's series colours, the legend,
// the labels along the bottom, and a hover line with a box of the values at
// the point under the mouse. Its geometry is chart_geometry's. GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

#include "gui/widgets/chart_geometry.h"
#include "gui/widgets/popup.h"

namespace gui {

class chart : public QWidget {
 public:
  explicit chart(QWidget* parent);

  // New content (one label per point, the series, bars or lines, the text
  // of a value in the hover box); clears the hover.
  void set(std::vector<QString> labels, std::vector<chartSeries> series, bool bar,
           std::function<QString(double)> format);

  // The pixel scale: the widget's DPI / 96 × Scale / 100.
  double pixelScale() const;
  // The geometry for the current size and content, recomputed when either
  // changed.
  const chartLayout& geometry();
  // The hover box's lines for a point: its label, then "name:  value" for
  // each series that has a value there.
  QStringList hoverLines(int index) const;
  // Tracks the pointer at (x, y): the hovered index changes (and the widget
  // repaints) only when it differs.
  void move(int x, int y);

  std::vector<QString> labels;
  std::vector<chartSeries> series;
  bool bar = false;
  std::function<QString(double)> format;
  int hover = -1;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 public:
  // The hover box while one is shown: a popup that never takes the focus
  // or the mouse, the point's label in `ink` and its values in `ink2`.
  popup* tip() const { return tip_; }

 private:
  void setHover(int i);
  void placeTip();

  chartLayout layout_;
  bool stale_ = true;
  QPointer<popup> tip_;
};

// A chart in `container` (appended to its box layout when it has one).
chart* newChart(QWidget* container);

}  // namespace gui
