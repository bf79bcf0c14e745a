/*
 * Holds the program's colours, scale and base fonts as shared state and gives drop-downs a height
 * that follows the font. loadProgramSettings sets the theme and scale first and makes the fonts
 * after them, since their size comes from Scale. Registered drop-downs are held by weak pointers,
 * and fitCombos refits the visible ones after dropping those already destroyed.
 */
#include "gui/palette.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLayout>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <vector>

#include "gui/settings_store.h"
#include "gui/theme.h"

namespace gui {

int Scale = kDefaultScale;

namespace {

palette current = lightPalette();
QFont fontNormal;
QFont fontBold;
// False until makeFonts has run, so that programFont can also serve callers that come before
// loadProgramSettings.
bool fontsMade = false;

// Splits 0xRRGGBB into its bytes: 0x256ABF gives 37, 106, 191.
QColor rgb(unsigned v) { return QColor::fromRgb((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff); }

void makeFonts() {
  fontNormal = QFont(programFamily());
  fontNormal.setPointSize(programPointSize());
  fontNormal.setWeight(QFont::Normal);
  fontBold = fontNormal;
  fontBold.setWeight(QFont::Bold);
  fontsMade = true;
}

// Refits a drop-down whenever it receives a new font, which would otherwise
// give it the font's natural height again.
class comboHook : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::FontChange) {
      if (auto* box = qobject_cast<QComboBox*>(o)) setComboHeight(box);
    }
    // The event is passed on, so the box still handles its new font itself.
    return false;
  }
};

std::vector<QPointer<QComboBox>>& combos() {
  static std::vector<QPointer<QComboBox>> list;
  return list;
}

}  // namespace

palette lightPalette() {
  palette p;
  p.dark = false;
  p.plane = rgb(0xF3F3F1);
  p.surface = rgb(0xFFFFFF);
  p.raised = rgb(0xFFFFFF);
  p.ink = rgb(0x0B0B0B);
  p.ink2 = rgb(0x52514E);
  p.muted = rgb(0x6F6D68);
  p.grid = rgb(0xE1E0D9);
  p.axis = rgb(0xC3C2B7);
  p.plot = rgb(0xFCFCFB);
  p.neg = rgb(0xD03B3B);
  p.pos = rgb(0x006300);
  p.group = rgb(0xF1F0EC);
  p.accent = rgb(0x256ABF);
  p.series = {rgb(0x2A78D6), rgb(0xEB6834), rgb(0x1BAF7A), rgb(0xEDA100),
              rgb(0xE87BA4), rgb(0x008300), rgb(0x6250D6), rgb(0xE34948)};
  return p;
}

palette darkPalette() {
  palette p;
  p.dark = true;
  p.plane = rgb(0x1A1A19);
  p.surface = rgb(0x141413);
  p.raised = rgb(0x2A2A28);
  p.ink = rgb(0xF0EFEC);
  p.ink2 = rgb(0xC3C2B7);
  p.muted = rgb(0xA09E97);
  p.grid = rgb(0x2C2C2A);
  p.axis = rgb(0x4A4A46);
  p.plot = rgb(0x141413);
  p.neg = rgb(0xE66767);
  p.pos = rgb(0x3CC03C);
  p.group = rgb(0x262624);
  p.accent = rgb(0x3987E5);
  p.series = {rgb(0x3987E5), rgb(0xD95926), rgb(0x199E70), rgb(0xC98500),
              rgb(0xD55181), rgb(0x008300), rgb(0x9085E9), rgb(0xE66767)};
  return p;
}

const palette& currentPalette() { return current; }

int dpiOf(const QWidget* w) {
  if (!w) return 96;
  int dpi = w->logicalDpiX();
  return dpi > 0 ? dpi : 96;
}

// Any value but "dark", an empty one included, means the light theme.
bool parseTheme(const QString& v) { return v == QLatin1String("dark"); }

int parseScale(const QString& v, int fallback) {
  // Nine digits at most keep the number below 1,000,000,000, so the sum in the loop cannot
  // overflow an int.
  if (v.isEmpty() || v.size() > 9) return fallback;
  int n = 0;
  for (QChar c : v) {
    if (c < u'0' || c > u'9') return fallback;
    n = n * 10 + (c.unicode() - u'0');
  }
  // "125" is read as 1, 12, 125 and accepted; "49" and "401" give the fallback.
  return (n >= 50 && n <= 400) ? n : fallback;
}

void loadProgramSettings(const settingsStore& s) {
  current = parseTheme(QString::fromStdString(s.get("Theme"))) ? darkPalette() : lightPalette();
  Scale = parseScale(QString::fromStdString(s.get("Scale")), Scale);
  // The light theme takes its window colour from the system's button colour, which needs a running
  // application; the dark theme keeps its own.
  if (!current.dark && qApp) {
    current.plane = QApplication::palette().color(QPalette::Active, QPalette::Button);
  }
  makeFonts();
  if (current.dark) enableDarkApp();
}

// Rounds to the nearest point in whole numbers: a scale of 125 gives 1175 / 100 = 11, and 150
// gives 1400 / 100 = 14.
int programPointSize() { return (9 * Scale + 50) / 100; }

const QFont& programFont(bool bold) {
  if (!fontsMade) makeFonts();
  return bold ? fontBold : fontNormal;
}

QFont scaledFont(QFont::Weight weight, double factor) {
  QFont f(programFamily());
  // Rounded once, after both factors: scale 150 with 4/3 gives 18, whereas starting from the
  // rounded 14 points would give 19.
  f.setPointSize(static_cast<int>(std::lround(9.0 * Scale / 100.0 * factor)));
  f.setWeight(weight);
  return f;
}

QString programFamily() {
  // Looked up once and then kept for the whole run.
  static const QString family = [] {
    const QString want = QStringLiteral("Segoe UI");
    if (QFontDatabase::families().contains(want, Qt::CaseInsensitive)) return want;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  }();
  return family;
}

int ctlHeight() {
  // A 96-dpi paint device: 3780 dots per metre is 96.01 dpi, which Qt rounds to 96.
  static QImage at96 = [] {
    QImage img(1, 1, QImage::Format_RGB32);
    img.setDotsPerMeterX(3780);
    img.setDotsPerMeterY(3780);
    return img;
  }();
  int h = QFontMetrics(programFont(), &at96).height();
  // One and a half times the font height, rounded up: 15 gives 23. The result is in 96-dpi pixels,
  // so setComboHeight passes it through px for the box.
  return (3 * h + 1) / 2;
}

int measure(const QWidget* w, const QFont& font, const QString& text) {
  if (text.isEmpty()) return 0;
  if (!w) return QFontMetrics(font).horizontalAdvance(text);
  return QFontMetrics(font, const_cast<QWidget*>(w)).horizontalAdvance(text);
}

void registerCombo(QComboBox* box) {
  if (box) combos().emplace_back(box);
}

void setComboHeight(QComboBox* box) {
  if (box) box->setFixedHeight(px(box, ctlHeight()));
}

void fitCombo(QComboBox* box) {
  if (!box) return;
  // The property marks a box that already has its hook, so repeated calls don't stack event
  // filters. The hook is a child of the box and is destroyed with it.
  if (!box->property("qmtComboHooked").toBool()) {
    box->installEventFilter(new comboHook(box));
    box->setProperty("qmtComboHooked", true);
  }
  setComboHeight(box);
  // The parent's layout has to drop its cached sizes to take in the new height.
  if (QWidget* p = box->parentWidget(); p && p->layout()) p->layout()->invalidate();
}

void fitCombos() {
  auto& list = combos();
  // Destroyed boxes must go first, because the loop uses each pointer without a null test. Hidden
  // boxes stay listed for a later call.
  std::erase_if(list, [](const QPointer<QComboBox>& b) { return b.isNull(); });
  for (auto& b : list) {
    if (b->isVisible()) fitCombo(b);
  }
}

void queueFitCombos() {
  // Runs once control is back in the event loop, so changes made in the current handler are
  // finished by then.
  QTimer::singleShot(0, qApp, [] { fitCombos(); });
}

}  // namespace gui
