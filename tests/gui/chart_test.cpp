/*
 * Drives the live chart widget with synthetic mouse moves and grabbed images, and checks that what
 * it shows matches its computed layout. set() supplies content and drops the old hover; a move
 * then updates the hover and the popup, whose place comes from tooltipBox. The fixture sets the
 * global Scale to 100 and puts the old value back, so pixel positions stay those of an 800 by 300
 * chart.
 */
#include "gui/widgets/chart.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>

#include "gui/palette.h"

namespace gui {
namespace {

class chartWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = Scale;
    Scale = 100;
    c = new chart(nullptr);
    c->resize(800, 300);
    c->show();
  }
  void TearDown() override {
    delete c;
    Scale = saved;
  }
  void moveTo(int x, int y) {
    QMouseEvent e(QEvent::MouseMove, QPointF(x, y), c->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(c, &e);
  }
  int saved = 0;
  chart* c = nullptr;
};

TEST_F(chartWidget, HoverFollowsThePointerAndNewContentClearsIt) {
  EXPECT_TRUE(c->hasMouseTracking());
  c->set({"янв 2025", "фев 2025", "мар 2025", "апр 2025", "май 2025"},
         {{"Всего", {1, 2, 3, 4, 5}, 1}}, false, [](double v) { return decimal(2, v); });
  moveTo(784 - 10, 100);
  EXPECT_EQ(c->hover, 4);
  EXPECT_EQ(c->hoverLines(4), (QStringList{"май 2025", "Всего:  5"}));
  // The box is a popup of its own at the place the geometry gives, and it
  // takes neither the focus nor the mouse.
  ASSERT_NE(c->tip(), nullptr);
  EXPECT_TRUE(c->tip()->isVisible());
  EXPECT_TRUE(c->tip()->windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_TRUE(c->tip()->testAttribute(Qt::WA_ShowWithoutActivating));
  const QFontMetrics fm(c->font(), c);
  const int widest = std::max(fm.horizontalAdvance("май 2025"), fm.horizontalAdvance("Всего:  5"));
  // On the chart, geometry() is the computed layout, not the QWidget rectangle; on the tip it is
  // the usual one, in global coordinates.
  const QRect box = tooltipBox(c->geometry(), 4, 2, widest);
  EXPECT_EQ(c->tip()->geometry(), QRect(c->mapToGlobal(box.topLeft()), box.size()));
  moveTo(300, 5);  // above the plot
  EXPECT_EQ(c->hover, -1);
  // The popup is deleted later, so until that event is delivered by hand tip() may still see it.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(c->tip(), nullptr);
  moveTo(72, 100);
  EXPECT_EQ(c->hover, 0);
  c->set({"a"}, {{"b", {1}, 1}}, false, nullptr);
  EXPECT_EQ(c->hover, -1);
}

TEST_F(chartWidget, PaintsBarsInTheSeriesColourAndTheEmptyNote) {
  c->set({"1 кв 2025"}, {{"Еда", {100}, 3}}, true, nullptr);
  QImage img = c->grab().toImage();
  const chartLayout& l = c->geometry();
  ASSERT_EQ(l.bars.size(), 1u);
  QPoint mid = l.bars[0].rect.center();
  // Slot 3 of the series is index 2 of the palette, since slots count from 1.
  EXPECT_EQ(img.pixelColor(mid), currentPalette().series[2]);
  EXPECT_EQ(img.pixelColor(790, 295), currentPalette().plot);

  c->set({}, {}, false, nullptr);
  img = c->grab().toImage();
  bool inked = false;
  // Glyph positions depend on the font, so one differing pixel in x 300..499 on the middle row is
  // enough.
  for (int x = 300; x < 500 && !inked; ++x) inked = img.pixelColor(x, 150) != currentPalette().plot;
  EXPECT_TRUE(inked) << "the note is written across the middle";
}

}  // namespace
}  // namespace gui
