#include "gui/widgets/input_style.h"

#include <QApplication>
#include <QStyleFactory>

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
      return v * Scale / 100;
    default:
      return v;
  }
}

void installInputStyle() {
  if (!qApp) return;
  if (dynamic_cast<inputStyle*>(QApplication::style())) return;
  QStyle* base = QStyleFactory::create(QApplication::style()->name());
  QApplication::setStyle(new inputStyle(base));
}

}  // namespace gui
