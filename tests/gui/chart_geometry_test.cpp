/*
 * Pins the arithmetic that turns chart values into pixels, with no widget or real font involved.
 * The tests go in the order of the work: niceTicks picks round axis values, compact, decimal and
 * axisText write them, and layoutChart places plot, ticks, legend, labels and bars. hoverIndex and
 * tooltipBox then read a finished layout, so they depend on the plot and points it holds. The
 * usual frame is 800 by 300 at scale 1, with 72 kept at the left, 16 at the right, 10 at the top
 * and 28 at the bottom.
 */
#include "gui/widgets/chart_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gui {
namespace {

// The first argument is a target, not a limit: 0..0.0123 gives step 0.002 and eight ticks. The
// ends move outwards to multiples of the step, so -250..750 with step 200 runs from -400 to 800. A
// range of zero width is widened by 1.
TEST(niceTicks, RoundStepsCoverTheRange) {
  const struct {
    const char* what;
    double lo, hi;
    std::vector<double> want;
  } cases[] = {
      {"values 120..480 with the zero line", 0, 480, {0, 100, 200, 300, 400, 500}},
      {"only zero", 0, 0, {0, 0.2, 0.4, 0.6, 0.8, 1}},
      {"a single value", 7, 7, {7, 7.2, 7.4, 7.6, 7.8, 8}},
      {"negative only", -1000, 0, {-1000, -800, -600, -400, -200, 0}},
      {"both signs", -250, 750, {-400, -200, 0, 200, 400, 600, 800}},
      {"very large", 0, 3e12, {0, 5e11, 1e12, 1.5e12, 2e12, 2.5e12, 3e12}},
      {"very small", 0, 0.0123, {0, 0.002, 0.004, 0.006, 0.008, 0.01, 0.012, 0.014}},
      {"bounds the wrong way round", 480, 0, {0, 100, 200, 300, 400, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> got = niceTicks(5, c.lo, c.hi);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], c.want[i], std::fabs(c.want[i]) * 1e-9 + 1e-12) << "tick " << i;
    }
  }
}

TEST(niceTicks, ZeroIsExactAndDegenerateRangesEnd) {
  // 0.1 + 0.2 - 0.3 is not 0 in binary; the tick on zero still is.
  for (double v : niceTicks(5, -0.3, 0.7)) {
    if (std::fabs(v) < 1e-9) {
      EXPECT_EQ(v, 0.0);
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(niceTicks(5, nan, 1), (std::vector<double>{0, 1}));
  EXPECT_EQ(niceTicks(5, 0, HUGE_VAL), (std::vector<double>{0, 1}));
  // A step below the precision of the values must not loop for ever.
  EXPECT_LE(niceTicks(5, 1e17, 1e17 + 16).size(), 1000u);
  // Doubles near 1e17 lie 16 apart, so in the case above adding a small step can leave a value
  // where it was. Here a count of 0 gives no usable target for a huge range.
  EXPECT_LE(niceTicks(0, 0, 1e300).size(), 1000u);
}

// Pins the switch to thousands: 10000 is shortened, 9999.5 is written out. decimal drops trailing
// zeros and the sign of a value that rounds to zero, so -0.001 at two digits reads "0".
TEST(axisTexts, CompactAndDecimal) {
  const struct {
    QString got;
    const char* want;
  } cases[] = {
      {compact(2500000), "2,5 млн"},
      {compact(1500000), "1,5 млн"},
      {compact(-2500000), "-2,5 млн"},
      {compact(1e15), "1000000000 млн"},
      {compact(15000), "15 тыс"},
      {compact(-15000), "-15 тыс"},
      {compact(10000), "10 тыс"},
      {compact(9999.5), "9999,5"},
      {compact(0), "0"},
      {compact(0.25), "0,25"},
      {decimal(2, -0.001), "0"},
      {decimal(2, 2.50), "2,5"},
      {decimal(2, 3.00), "3"},
      {decimal(1, 25.0), "25"},
      {decimal(1, 1.234), "1,2"},
      {decimal(4, 90), "90"},
      {decimal(4, 1 / 3.0), "0,3333"},
      {decimal(0, 1234567.6), "1234568"},
      // Ticks 0.002 apart would all read "0" or "0,01" through compact.
      {axisText(0.004, 0.002), "0,004"},
      {axisText(0.00025, 0.00005), "0,00025"},
      {axisText(0.2, 0.05), "0,2"},
      {axisText(2500000, 500000), "2,5 млн"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.toStdString(), c.want);
}

// Slots count from 1 and wrap after 8. With signed ints (n - 1) % 8 + 1 would give 0 for n = 0,
// one below the first slot; the expected answer is 1.
TEST(slotFor, EightColoursGoRound) {
  EXPECT_EQ(slotFor(1), 1);
  EXPECT_EQ(slotFor(8), 8);
  EXPECT_EQ(slotFor(9), 1);
  EXPECT_EQ(slotFor(0), 1);
}

// h is the scale, and text is a fixed 10 wide per character, so the expected boxes do not depend
// on a font. The series are held by pointer: the vector must outlive the call to layoutChart, so
// callers pass a named local, not a temporary.
chartInput input(const std::vector<chartSeries>& s, int labels, bool bar, double h = 1, int w = 800,
               int ht = 300) {
  chartInput c;
  c.width = w;
  c.height = ht;
  c.h = h;
  c.labels = labels;
  c.series = &s;
  c.bar = bar;
  c.textWidth = [](const QString& t) { return 10 * static_cast<int>(t.size()); };
  return c;
}

TEST(layoutChart, PlotTicksAndLinePoints) {
  std::vector<chartSeries> s{{"Всего", {120, 480, 300, 200, 150}, 1}};
  chartLayout l = layoutChart(input(s, 5, false));
  ASSERT_FALSE(l.empty);
  ASSERT_TRUE(l.drawable);
  // Width 800 - 72 - 16 = 712 and height 300 - 10 - 28 = 262. The lowest tick sits at 10 + 262 =
  // 272, one past what QRect::bottom() returns.
  EXPECT_EQ(l.plot, QRect(72, 10, 712, 262));
  EXPECT_TRUE(l.legend.empty());
  EXPECT_EQ(l.lo, 0);
  EXPECT_EQ(l.hi, 500);
  ASSERT_EQ(l.ticks.size(), 6u);
  EXPECT_EQ(l.ticks.front().y, 272);  // the bottom of the plot
  EXPECT_EQ(l.ticks.back().y, 10);
  EXPECT_EQ(l.ticks.back().box, QRect(0, 1, 64, 18));
  EXPECT_EQ(l.ticks[3].text.toStdString(), "300");
  ASSERT_EQ(l.points.size(), 5u);
  EXPECT_DOUBLE_EQ(l.points[0], 72);
  EXPECT_DOUBLE_EQ(l.points[4], 784);
  ASSERT_EQ(l.lines.size(), 1u);
  EXPECT_DOUBLE_EQ(l.lines[0][1].y(), 272 - 480 / 500.0 * 262);
  // 712 / 80 = 8 labels fit: every label is drawn, 90 wide, 6 below the plot.
  ASSERT_EQ(l.labels.size(), 5u);
  EXPECT_EQ(l.labels[1].box, QRect(72 + 178 - 45, 278, 90, 18));
}

TEST(layoutChart, LabelStepThinsCrowdedLabels) {
  std::vector<chartSeries> s{{"a", std::vector<double>(120, 1), 1}};
  chartLayout l = layoutChart(input(s, 120, false));
  // k = 712 / 80 = 8, step = ceil(120 / 8) = 15.
  ASSERT_EQ(l.labels.size(), 8u);
  EXPECT_EQ(l.labels[1].index, 15);
}

TEST(layoutChart, BarsSitSideBySideAroundTheirPoint) {
  std::vector<chartSeries> s{{"Приход", {100, 0, -50}, 1}, {"Расход", {80, 40, 0}, 2}};
  chartLayout l = layoutChart(input(s, 3, true));
  // Two series: a legend row moves the plot down to 32.
  ASSERT_EQ(l.legend.size(), 2u);
  EXPECT_EQ(l.legend[0].square, QRect(72, 6, 10, 10));
  EXPECT_EQ(l.legend[0].text, QRect(86, 2, 60, 18));
  EXPECT_EQ(l.legend[1].square.left(), 72 + 60 + 14 + 18);
  EXPECT_EQ(l.plot, QRect(72, 32, 712, 240));
  // A bar chart centres its point in a slot of 712 / 3, so the first is at about 190.67; a line
  // chart puts its first point on the plot's edge.
  EXPECT_NEAR(l.points[0], 72 + 0.5 * 712 / 3, 1e-9);
  // Zero values get no bar: four bars.
  ASSERT_EQ(l.bars.size(), 4u);
  const int p0 = static_cast<int>(l.points[0]);
  EXPECT_EQ(l.bars[0].rect.left(), 1 + p0 - 34);
  EXPECT_EQ(l.bars[0].rect.width(), 32);
  // Bars come series by series: 0 and 1 belong to the first series, 2 and 3 to the second. With p0
  // = 190, bars[0] starts at 157 and bars[2] at 191.
  const chartBar& neg = l.bars[1];  // series 0, index 2, below the zero line
  EXPECT_EQ(neg.index, 2);
  EXPECT_EQ(neg.rect.top(), static_cast<int>(std::lround(l.y(0))));
  EXPECT_GT(neg.rect.height(), 0);
  EXPECT_EQ(l.bars[2].rect.left(), 1 + p0 + 34 - 34);
}

TEST(layoutChart, ManyBucketsMakeThinBarsAtLeastOnePixel) {
  std::vector<chartSeries> s{{"a", std::vector<double>(2000, 0.0001), 1}};
  chartLayout l = layoutChart(input(s, 2000, true));
  ASSERT_FALSE(l.bars.empty());
  for (const chartBar& b : l.bars) {
    ASSERT_GE(b.rect.width(), 1);
    ASSERT_GE(b.rect.height(), 1);
  }
}

TEST(layoutChart, LongLegendWrapsIntoASecondRow) {
  std::vector<chartSeries> s;
  for (int i = 0; i < 8; ++i) s.push_back({QString(12, QChar('x')), {1}, i + 1});
  chartLayout l = layoutChart(input(s, 1, false));
  // Each item takes 120 + 14 + 18 = 152: four fit in 800 - 72 - 16.
  EXPECT_EQ(l.legend[3].square.top(), 6);
  // Four items use 608 of the 712; a fifth would end at 608 + 134 = 742, so it starts a row 22
  // lower.
  EXPECT_EQ(l.legend[4].square, QRect(72, 6 + 22, 10, 10));
  EXPECT_EQ(l.plot.top(), 10 + 2 * 22);
  for (const auto& item : l.legend) EXPECT_LE(item.text.right(), 800 - 16);
}

TEST(layoutChart, OneBucketIsADotInTheMiddle) {
  std::vector<chartSeries> s{{"a", {5}, 1}};
  chartLayout l = layoutChart(input(s, 1, false));
  ASSERT_EQ(l.lines[0].size(), 1u);
  // With one bucket a spacing of 712 / (n - 1) would divide by zero; the point goes to the middle,
  // 428, instead.
  EXPECT_DOUBLE_EQ(l.lines[0][0].x(), 72 + 712 / 2.0);
  EXPECT_EQ(l.dotRadius, 4);
}

TEST(layoutChart, ScaleMultipliesEveryLength) {
  std::vector<chartSeries> s{{"a", {1, 2}, 1}, {"b", {2, 1}, 2}};
  chartLayout l = layoutChart(input(s, 2, false, 1.5, 1200, 450));
  EXPECT_EQ(l.plot, QRect(108, 15 + 33, 1200 - 108 - 24, 450 - 48 - 42));
  EXPECT_EQ(l.legend[0].square, QRect(108, 9, 15, 15));
  EXPECT_EQ(l.dotRadius, 6);
}

TEST(layoutChart, NothingToDrawOrNoRoom) {
  std::vector<chartSeries> none;
  EXPECT_TRUE(layoutChart(input(none, 5, false)).empty);
  std::vector<chartSeries> s{{"a", {}, 1}};
  EXPECT_TRUE(layoutChart(input(s, 0, false)).empty);
  // 90 - 72 - 16 leaves 2 pixels: no room, so the layout is not drawable and hovering gives -1.
  // The series has no values, yet with three labels it does not count as empty.
  chartLayout tiny = layoutChart(input(s, 3, false, 1, 90, 300));
  EXPECT_FALSE(tiny.empty);
  EXPECT_FALSE(tiny.drawable);
  EXPECT_EQ(hoverIndex(tiny, 80, 100), -1);
}

TEST(hoverIndex, LinesRoundBarsTruncate) {
  std::vector<chartSeries> s{{"a", {1, 2, 3, 4, 5}, 1}};
  chartLayout lines = layoutChart(input(s, 5, false));
  // Near the right end of five points: the last one.
  EXPECT_EQ(hoverIndex(lines, 784 - 10, 100), 4);
  EXPECT_EQ(hoverIndex(lines, 72, 100), 0);
  EXPECT_EQ(hoverIndex(lines, 72 + 89, 100), 1);  // 89 / 178 = 0.5 rounds up
  EXPECT_EQ(hoverIndex(lines, 72 + 88, 100), 0);
  EXPECT_EQ(hoverIndex(lines, 784, 272), 4);  // edges belong to the plot
  EXPECT_EQ(hoverIndex(lines, 300, 9), -1);   // above the plot
  EXPECT_EQ(hoverIndex(lines, 785, 100), -1);
  chartLayout bars = layoutChart(input(s, 5, true));
  EXPECT_EQ(hoverIndex(bars, 72 + 142, 100), 0);  // 712 / 5 = 142.4
  EXPECT_EQ(hoverIndex(bars, 72 + 143, 100), 1);
  // 712 / 142.4 is 5, one past the last bar, so the right edge has to be clamped to 4.
  EXPECT_EQ(hoverIndex(bars, 784, 100), 4);
}

TEST(tooltipBox, StandsRightOfTheLineUnlessItWouldCrossTheEdge) {
  std::vector<chartSeries> s{{"a", {1, 2, 3, 4, 5}, 1}};
  chartLayout l = layoutChart(input(s, 5, false));
  EXPECT_EQ(tooltipBox(l, 0, 2, 100), QRect(72 + 12, 16, 116, 46));
  // Point 4 is at 784, and 784 + 12 + 116 passes the width of 800, so the box flips to the left.
  // The extra - 1 is there because QRect::right() is left + width - 1. Index 5 has no point and
  // gives a null rectangle.
  QRect last = tooltipBox(l, 4, 2, 100);
  EXPECT_EQ(last.right(), 784 - 12 - 1);
  EXPECT_TRUE(tooltipBox(l, 5, 2, 100).isNull());
}

}  // namespace
}  // namespace gui
