// The toolkit's style with its check boxes and radio buttons grown by the
// interface scale, so that at 150 % they stand as tall beside their text as
// at 100 %, and, in the dark theme, menus framed and their separators drawn
// in `axis`: the style's own frame and lines are a darker shade of the menu,
// lost against it and against lists of the same colour. Everything else
// stays the style's own.
#pragma once

#include <QProxyStyle>

namespace gui {

class inputStyle : public QProxyStyle {
 public:
  // Wraps `base` (owned from now on), or the platform's default style.
  explicit inputStyle(QStyle* base = nullptr);
  int pixelMetric(PixelMetric m, const QStyleOption* opt = nullptr,
                  const QWidget* w = nullptr) const override;
  void drawPrimitive(PrimitiveElement e, const QStyleOption* opt, QPainter* p,
                     const QWidget* w = nullptr) const override;
  void drawControl(ControlElement e, const QStyleOption* opt, QPainter* p,
                   const QWidget* w = nullptr) const override;
};

// Makes the application's current style (Fusion in the dark theme) an
// inputStyle. Needs the QApplication; call after loadProgramSettings.
void installInputStyle();

}  // namespace gui
