/*
 * Checks how the theme and scale settings turn into colours, font sizes, control heights and pixel
 * counts. Tests on the programSettings fixture write a small settings file through load(), which
 * resets Scale to its default first, and then read the results through the palette and font
 * functions. The plain TEST cases work on the global Scale directly, so one that assigns it has to
 * put kDefaultScale back itself. The last two need real widgets, because text widths and combo
 * heights depend on the device and on visibility.
 */
#include "gui/palette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QPalette>
#include <QStyle>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "gui/settings_store.h"
#include "program_settings.h"

namespace gui {
namespace {

using test::programSettings;

// A rejected value falls back to 150 and is not clamped: "40" does not become 50, nor "401" 400.
// "+100" and "1e2" are refused although both denote 100, and "99999999999" is beyond a 32-bit int.
TEST_F(programSettings, ScaleIsTakenOnlyAsAWholeNumberFrom50To400) {
  struct {
    const char* text;
    int want;
  } const cases[] = {
      {"50", 50}, {"400", 400},  {"100", 100},  {"40", 150},   {"401", 150}, {"abc", 150},
      {"", 150},  {"12.5", 150}, {"-100", 150}, {"+100", 150}, {"1e2", 150}, {"99999999999", 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    load(nullptr, c.text);
    EXPECT_EQ(Scale, c.want);
  }
  load(nullptr, nullptr);
  EXPECT_EQ(Scale, 150);
}

TEST_F(programSettings, OnlyLowerCaseDarkSelectsTheDarkPalette) {
  load("dark", nullptr);
  EXPECT_TRUE(currentPalette().dark);
  EXPECT_EQ(currentPalette().plane, QColor(0x1A, 0x1A, 0x19));
  EXPECT_EQ(currentPalette().accent, QColor(0x39, 0x87, 0xE5));
  for (const char* other : {"Dark", "DARK", "light", "", " dark"}) {
    SCOPED_TRACE(other);
    load(other, nullptr);
    EXPECT_FALSE(currentPalette().dark);
  }
  // The dark load switched the whole application over; later tests need the
  // system's own colours back.
  QApplication::setPalette(QApplication::style()->standardPalette());
}

TEST_F(programSettings, LightPlaneFollowsTheSystemButtonFaceAndTheRestIsFixed) {
  load("light", nullptr);
  const palette& p = currentPalette();
  const palette fixed = lightPalette();
  EXPECT_EQ(fixed.plane, QColor(0xF3, 0xF3, 0xF1));
  // The plane is compared with the application's own Button colour, so the test holds on a desktop
  // of any colour; lightPalette() keeps its fixed plane.
  EXPECT_EQ(p.plane, QApplication::palette().color(QPalette::Active, QPalette::Button));
  EXPECT_EQ(p.surface, fixed.surface);
  EXPECT_EQ(p.raised, QColor(Qt::white));
  EXPECT_EQ(p.ink, QColor(0x0B, 0x0B, 0x0B));
  EXPECT_EQ(p.ink2, QColor(0x52, 0x51, 0x4E));
  EXPECT_EQ(p.neg, QColor(0xD0, 0x3B, 0x3B));
  EXPECT_EQ(p.pos, QColor(0x00, 0x63, 0x00));
  EXPECT_EQ(p.axis, QColor(0xC3, 0xC2, 0xB7));
  EXPECT_EQ(p.series[0], QColor(0x2A, 0x78, 0xD6));
  EXPECT_EQ(p.series[7], QColor(0xE3, 0x49, 0x48));
  EXPECT_EQ(darkPalette().series[6], QColor(0x90, 0x85, 0xE9));
}

// 9 × 1.5 = 13.5 gives 14 and 9 × 0.5 = 4.5 gives 5, while 9 × 1.25 = 11.25 goes down to 11.
TEST_F(programSettings, FontPointsAreNineTimesScaleRoundedHalfAwayFromZero) {
  struct {
    const char* scale;
    int points;
  } const cases[] = {{"100", 9}, {"125", 11}, {"150", 14}, {"175", 16}, {"200", 18}, {"50", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    load(nullptr, c.scale);
    EXPECT_EQ(programPointSize(), c.points);
    EXPECT_EQ(programFont().pointSize(), c.points);
    EXPECT_EQ(programFont(true).pointSize(), c.points);
    EXPECT_EQ(programFont(true).weight(), QFont::Bold);
    EXPECT_EQ(programFont().family(), programFamily());
  }
  load(nullptr, "150");
  // The factor applies to the unrounded 13.5 points; starting from the rounded 14 would give 18.67
  // and so 19.
  EXPECT_EQ(scaledFont(QFont::Bold, 4.0 / 3.0).pointSize(), 18);  // 13.5 × 4/3 = 18
  EXPECT_EQ(scaledFont(QFont::Normal, 1.1).pointSize(), 15);      // 14.85
}

TEST_F(programSettings, ControlHeightIsThreeHalvesOfTheFontsCharacterHeightAt96Dpi) {
  load(nullptr, "150");
  // 14 points at 96 dpi are 18.7 pixels; a character is at least that high
  // and, with its leading, well under twice that.
  const int h150 = ctlHeight();
  EXPECT_GE(h150, 28);
  EXPECT_LE(h150, 56);
  load(nullptr, "300");
  // Doubling the scale takes the font from 14 to 27 points, a factor of 1.93 because of rounding,
  // hence a band around 2.
  EXPECT_GE(ctlHeight(), h150 * 18 / 10);
  EXPECT_LE(ctlHeight(), h150 * 22 / 10);
}

TEST(units, ScaleThenDpiWithIntegerArithmetic) {
  Scale = 150;
  EXPECT_EQ(scaled(30), 45);
  EXPECT_EQ(unitsToPx(96, scaled(30)), 45);
  EXPECT_EQ(unitsToPx(144, scaled(30)), 67);  // 67.5 truncated
  EXPECT_EQ(unitsToPx(96, scaled(12)), 18);
  Scale = 125;
  // 30 × 125 / 100 = 37.5 is cut to 37 before the dpi step sees it.
  EXPECT_EQ(scaled(30), 37);
  EXPECT_EQ(unitsToPx(120, scaled(30)), 46);  // 37 × 120 / 96 = 46.25
  Scale = kDefaultScale;
}

TEST(measure, IsTheTextWidthAndZeroForNothing) {
  QWidget w;
  EXPECT_EQ(measure(&w, programFont(), QString()), 0);
  const QString text = QString::fromUtf8("Операции");
  EXPECT_EQ(measure(&w, programFont(), text),
            QFontMetrics(programFont(), &w).horizontalAdvance(text));
  EXPECT_GT(measure(&w, programFont(), text), measure(&w, programFont(), QString::fromUtf8("Оп")));
}

TEST(combos, VisibleRegisteredBoxesGetTheControlHeightAndKeepItOnNewFonts) {
  QWidget w;
  auto* box = new QVBoxLayout(&w);
  auto* shown = new QComboBox(&w);
  auto* hidden = new QComboBox(&w);
  box->addWidget(shown);
  box->addWidget(hidden);
  hidden->hide();
  registerCombo(shown);
  registerCombo(hidden);
  {
    auto* gone = new QComboBox(&w);
    registerCombo(gone);
    delete gone;  // a destroyed box is simply dropped
  }
  w.show();
  const int want = px(shown, ctlHeight());
  fitCombos();
  EXPECT_EQ(shown->height(), want);
  EXPECT_EQ(shown->minimumHeight(), want);
  // fitCombos() passes over a box that is not visible, so its maximum stays unfixed.
  EXPECT_NE(hidden->maximumHeight(), want);
  QFont big = shown->font();
  big.setPointSize(40);
  shown->setFont(big);
  // Minimum and maximum are both pinned, so the larger size hint of a 40 point font cannot stretch
  // the box.
  EXPECT_EQ(shown->maximumHeight(), want);
}

}  // namespace
}  // namespace gui
