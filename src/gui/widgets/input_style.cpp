/*
 * Wraps another style, enlarging its check and radio indicators and redrawing menu borders in the
 * dark theme. Other metrics and drawing pass straight to the wrapped style.
 */
#include "gui/widgets/input_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "gui/palette.h"

namespace gui {

inputStyle::inputStyle(QStyle* base) : QProxyStyle(base) {}

int inputStyle::pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const {
  const int v = QProxyStyle::pixelMetric(m, opt, w);
  switch (m) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
      // Integer division rounds down: 13 pixels at a Scale of 150 give 1950 / 100 = 19.
      return v * Scale / 100;
    default:
      return v;
  }
}

void inputStyle::drawPrimitive(PrimitiveElement e, const QStyleOption* opt, QPainter* p,
                               const QWidget* w) const {
  QProxyStyle::drawPrimitive(e, opt, p, w);
  // Fusion draws a menu's edge with its panel, or with its frame when the
  // menu has one: either way the outer line is redrawn.
  if ((e == PE_PanelMenu || e == PE_FrameMenu) && opt && currentPalette().dark) {
    p->save();
    p->setPen(currentPalette().axis);
    p->setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past its rectangle at the right and bottom, hence the
    // shrinking.
    p->drawRect(opt->rect.adjusted(0, 0, -1, -1));
    p->restore();
  }
}

void installInputStyle() {
  if (!qApp) return;
  // A second wrapping would scale the indicators twice.
  if (dynamic_cast<inputStyle*>(QApplication::style())) return;
  // A fresh base is created by name because setStyle() deletes the application's previous style.
  QStyle* base = QStyleFactory::create(QApplication::style()->name());
  QApplication::setStyle(new inputStyle(base));
}

}  // namespace gui
