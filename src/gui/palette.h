// The program's own look: the two colour palettes, the interface scale, the
// program fonts, the control height and the fitting of drop-down boxes.
// Everything here is process-wide, fixed at start-up, and GUI-thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <array>

class QComboBox;
class QWidget;

namespace gui {

class settingsStore;

struct palette {
  bool dark = false;
  QColor plane;
  QColor surface;
  QColor raised;
  QColor ink;
  QColor ink2;
  QColor muted;
  QColor grid;
  QColor axis;
  QColor plot;
  QColor neg;
  QColor pos;
  QColor group;
  QColor accent;
  std::array<QColor, 8> series;
};

// The built-in sets; the light one carries the built-in button-face colour
// as `plane`, which loadProgramSettings replaces by the system's.
palette lightPalette();
palette darkPalette();

// The current palette (the light one until loadProgramSettings ran).
const palette& currentPalette();

constexpr int kDefaultScale = 150;
// Interface scale in percent, 50 to 400.
extern int Scale;

// n 96-dpi units scaled by Scale: Scale × n / 100, integer arithmetic.
inline int scaled(int n) { return Scale * n / 100; }
// Units to pixels at a DPI: dpi × units / 96.
inline int unitsToPx(int dpi, int units) { return dpi * units / 96; }
// The DPI the widget is drawn at (96 without a widget).
int dpiOf(const QWidget* w);
// Units to pixels at the widget's DPI.
inline int px(const QWidget* w, int units) { return unitsToPx(dpiOf(w), units); }

// Reads `Theme` and `Scale`, makes the palette current, creates the program
// fonts and, for the dark theme, switches the application to dark mode.
// Needs the QApplication; call once before any window is built.
void loadProgramSettings(const settingsStore& s);

// The theme and scale as loadProgramSettings reads them: "dark" exactly
// selects the dark theme; a scale is accepted when it is a whole decimal
// number from 50 to 400, else `fallback` stays.
bool parseTheme(const QString& v);
int parseScale(const QString& v, int fallback);

// round(9 × Scale / 100) with halves away from zero.
int programPointSize();
// The program font (bold = false) or its bold variant.
const QFont& programFont(bool bold = false);
// The program family at round(9 × Scale / 100 × factor) points in `weight`.
QFont scaledFont(QFont::Weight weight, double factor);
// "Segoe UI" when the system has it, else the system's UI font family.
QString programFamily();

// The height of single-line fields, in 96-dpi units: (3h + 1) / 2 with h the
// program font's character height at 96 dpi.
int ctlHeight();

// Width in pixels of `text` in `font` at the widget's DPI; 0 for "".
int measure(const QWidget* w, const QFont& font, const QString& text);

// Drop-down boxes. registerCombo adds a box to the list fitCombos walks;
// fitCombo hooks it (once) so that a new font refits it, sets its height and
// relayouts; setComboHeight makes it ctlHeight pixels (at its DPI) high.
// fitCombos fits every registered box that is visible and forgets destroyed
// ones; queueFitCombos runs it once the event loop gets to it.
void registerCombo(QComboBox* box);
void fitCombo(QComboBox* box);
void setComboHeight(QComboBox* box);
void fitCombos();
void queueFitCombos();

}  // namespace gui
