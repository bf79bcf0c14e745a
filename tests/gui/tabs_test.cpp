/*
 * Drives a tab strip inside a real, shown window and checks its row layout, page switching, mouse
 * handling and painting. The fixture builds the strip before each test, counts the calls of its
 * changed callback and sends mouse events straight to the bar. The tests then read the strip's own
 * state, such as rects, rows, cur and hover. A resize reaches that state only through the event
 * loop, so events are processed before the geometry is read. The pixel numbers hold at 96 dpi and
 * the default scale.
 */
#include "gui/tabs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "gui/palette.h"

namespace gui {
namespace {

class tabStrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scale outlives a single test, so it is set again here; the pixel counts below depend on it.
    Scale = kDefaultScale;
    // The parent argument installs the layout in the window and gives the window ownership of it,
    // so nothing here deletes it.
    new QVBoxLayout(&window);
    t = tabs::newTabs(&window);
    t->changed = [this] { ++calls; };
    window.resize(900, 400);
    window.show();
    QApplication::processEvents();
  }
  void addSix() {
    for (const char* title :
         {"Счета", "Операции", "Отчёты", "Валюты", "Классификаторы", "Бюджет"}) {
      t->add(QString::fromUtf8(title));
    }
  }
  // isVisible() is true only when the ancestors are shown too, so this count needs the
  // window.show() of SetUp.
  int visiblePages() const {
    int n = 0;
    for (QWidget* p : t->pages) n += p->isVisible() ? 1 : 0;
    return n;
  }
  // sendEvent delivers before it returns, so a test can check the result at once, without
  // processEvents.
  void press(int x, int y, Qt::MouseButton b = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(x, y), t->bar->mapToGlobal(QPointF(x, y)), b, b,
                  Qt::NoModifier);
    QApplication::sendEvent(t->bar, &e);
  }
  // No button is held during the move, which makes it a plain hover and not a drag.
  void move(int x, int y) {
    QMouseEvent e(QEvent::MouseMove, QPointF(x, y), t->bar->mapToGlobal(QPointF(x, y)),
                  Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(t->bar, &e);
  }

  // Declared before t, so it is destroyed after it: the strip object goes while its window still
  // exists.
  QWidget window;
  std::unique_ptr<tabs> t;
  int calls = 0;
};

TEST_F(tabStrip, RowsAre45PixelsWithAnInnerMarginOf18AtTheDefaultScale) {
  // At another dpi the fixed 45 and 36 below would not apply, so the test stops here.
  ASSERT_EQ(dpiOf(t->bar), 96);
  EXPECT_EQ(tabs::rowHeight96(), 45);
  EXPECT_EQ(t->bar->height(), 45);
  addSix();
  ASSERT_EQ(t->rects.size(), 6u);
  int x = 0;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const QRect& r = t->rects[i];
    EXPECT_EQ(r.x(), x);
    EXPECT_EQ(r.y(), 0);
    EXPECT_EQ(r.height(), 45);
    // The width is the text plus the inner margin on both sides: 18 + 18 = 36.
    EXPECT_EQ(r.width(), measure(t->bar, programFont(), t->titles[i]) + 36);
    x += r.width();
  }
}

TEST_F(tabStrip, NarrowingWrapsTrailingTitlesIntoMoreRowsAndWideningUndoesIt) {
  addSix();
  ASSERT_EQ(t->rows, 1);
  const int firstTwo = t->rects[0].width() + t->rects[1].width();
  // The 30 spare pixels leave room for the layout's margins. The third title cannot fit into what
  // remains, since its own inner margins already take 36.
  window.resize(firstTwo + 30, 400);
  QApplication::processEvents();
  ASSERT_EQ(t->bar->width(), firstTwo + 30 - window.layout()->contentsMargins().left() -
                                 window.layout()->contentsMargins().right());
  EXPECT_GE(t->rows, 2);
  EXPECT_EQ(t->bar->height(), t->rows * 45);
  EXPECT_EQ(t->rects[0].topLeft(), QPoint(0, 0));
  EXPECT_EQ(t->rects[2].x(), 0);  // the third title starts the second row
  EXPECT_EQ(t->rects[2].y(), 45);
  for (const QRect& r : t->rects) {
    // QRect::right() is x + width - 1, so a title that ends exactly at the bar's edge still
    // passes. A title at x 0 is exempt because it may be wider than the bar.
    EXPECT_TRUE(r.x() == 0 || r.right() < t->bar->width()) << "a title overflows its row";
  }

  window.resize(1600, 400);
  QApplication::processEvents();
  EXPECT_EQ(t->rows, 1);
  EXPECT_EQ(t->bar->height(), 45);
}

TEST_F(tabStrip, ATitleWiderThanTheBarSitsAloneOnItsRow) {
  t->add("a");
  // 200 wide letters exceed the 900 pixel window. The title can neither join "a" nor leave room
  // for "b", which gives rows at 0, 45 and 90.
  t->add(QString(200, u'Ш'));
  t->add("b");
  EXPECT_EQ(t->rows, 3);
  EXPECT_EQ(t->rects[1].topLeft(), QPoint(0, 45));
  EXPECT_EQ(t->rects[2].topLeft(), QPoint(0, 90));
}

TEST_F(tabStrip, TheFirstPageIsCurrentAndLaterOnesStartHidden) {
  EXPECT_EQ(t->cur, -1);
  addSix();
  EXPECT_EQ(t->cur, 0);
  EXPECT_EQ(visiblePages(), 1);
  EXPECT_TRUE(t->pages[0]->isVisible());
  t->setCurrent(3);
  t->add("новая");
  EXPECT_EQ(t->cur, 3);
  EXPECT_EQ(visiblePages(), 1);
  EXPECT_TRUE(t->pages[3]->isVisible());
  // Only setCurrent(3) counts: the first page became current through add, which does not call
  // back.
  EXPECT_EQ(calls, 1);
}

TEST_F(tabStrip, SetCurrentIgnoresTheCurrentAndOutOfRangeIndexes) {
  addSix();
  // 0 is already current, and 6 is one past the last of the six pages.
  for (int bad : {0, -1, 6, 100}) {
    SCOPED_TRACE(bad);
    t->setCurrent(bad);
    EXPECT_EQ(t->cur, 0);
  }
  EXPECT_EQ(calls, 0);
  t->setCurrent(5);
  EXPECT_EQ(t->cur, 5);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(t->pages[5]->isVisible());
  EXPECT_FALSE(t->pages[0]->isVisible());
}

TEST_F(tabStrip, RemovingTheLastCurrentPageMakesThePreviousOneCurrentWithoutTheCallback) {
  addSix();
  t->setCurrent(5);
  calls = 0;
  // A QPointer turns null when its widget is destroyed. No events are processed before the check,
  // so remove has to delete the page at once.
  QPointer<QWidget> gone = t->pages[5];
  t->remove(5);
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(t->count(), 5);
  EXPECT_EQ(t->titles.size(), 5);
  EXPECT_EQ(t->cur, 4);
  EXPECT_TRUE(t->pages[4]->isVisible());
  EXPECT_EQ(visiblePages(), 1);
  EXPECT_EQ(calls, 0);
  // Going down from the end keeps the remaining indexes valid, and each page removed is the
  // current one.
  for (int i = 4; i >= 0; --i) t->remove(i);
  EXPECT_EQ(t->cur, -1);
  EXPECT_TRUE(t->rects.empty());
}

TEST_F(tabStrip, NextWrapsBothWaysAndDoesNothingWithoutPages) {
  t->next(1);
  t->next(-1);
  EXPECT_EQ(calls, 0);
  addSix();
  t->next(-1);
  EXPECT_EQ(t->cur, 5);
  t->next(1);
  EXPECT_EQ(t->cur, 0);
  t->next(1);
  EXPECT_EQ(t->cur, 1);
  // The three moves were 0 to 5, 5 to 0 and 0 to 1; the two calls made without pages add nothing.
  EXPECT_EQ(calls, 3);
}

TEST_F(tabStrip, ALeftPressOnATitleSelectsItAndHoverFollowsThePointer) {
  addSix();
  const QPoint third = t->rects[2].center();
  press(third.x(), third.y(), Qt::RightButton);
  EXPECT_EQ(t->cur, 0);
  press(t->bar->width() - 2, 5);  // right of every title
  EXPECT_EQ(t->cur, 0);
  press(third.x(), third.y());
  EXPECT_EQ(t->cur, 2);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(t->hit(third.x(), third.y()), 2);
  EXPECT_EQ(t->hit(-1, 0), -1);

  const QPoint fourth = t->rects[3].center();
  move(fourth.x(), fourth.y());
  EXPECT_EQ(t->hover, 3);
  move(t->bar->width() - 2, 5);
  EXPECT_EQ(t->hover, -1);
}

TEST_F(tabStrip, PaintsFromThePalette) {
  addSix();
  t->setCurrent(1);
  move(t->rects[3].center().x(), t->rects[3].center().y());
  // The samples below lie 2 pixels inside a tab, within its 18 pixel margin, so no letter can
  // cover them.
  QImage img = t->bar->grab().toImage();
  const palette& p = currentPalette();
  const QRect cur = t->rects[1];
  EXPECT_EQ(img.pixelColor(t->bar->width() - 2, 2), p.plane);                // background
  EXPECT_EQ(img.pixelColor(t->bar->width() - 2, img.height() - 1), p.axis);  // base line
  EXPECT_EQ(img.pixelColor(cur.x() + 2, cur.y() + 2), p.raised);             // current tab
  EXPECT_EQ(img.pixelColor(cur.x() + 2, cur.bottom()), p.accent);            // its underline
  EXPECT_EQ(img.pixelColor(cur.x() + 2, cur.bottom() - 2), p.accent);        // 3 pixels high
  EXPECT_EQ(img.pixelColor(cur.x() + 2, cur.bottom() - 3), p.raised);
  EXPECT_EQ(img.pixelColor(t->rects[0].x() + 2, 2), p.plane);  // other tabs are flat

  // Text colours: the hovered title is drawn in ink, the others in ink2.
  auto darkest = [&](const QRect& r) {
    int best = 255 * 3;
    QColor c;
    // Stops above the 3 pixel underline, whose accent colour could otherwise win. In a 45 pixel
    // tab the scan covers rows 0 to 40 and the underline rows 42 to 44. Smoothed letter edges are
    // blends with the background, so the darkest pixel is the pure text colour.
    for (int y = r.top(); y < r.bottom() - 3; ++y) {
      for (int x = r.left(); x < r.right(); ++x) {
        QColor px = img.pixelColor(x, y);
        int sum = px.red() + px.green() + px.blue();
        if (sum < best) best = sum, c = px;
      }
    }
    return c;
  };
  EXPECT_EQ(darkest(t->rects[3]), p.ink);
  EXPECT_EQ(darkest(t->rects[4]), p.ink2);
  // The current title is in ink as well, although the pointer is over another one.
  EXPECT_EQ(darkest(cur), p.ink);
}

TEST_F(tabStrip, PagesFillTheHostWithThePlaneBackgroundAndScaledMargins) {
  // Without a page (no book open) the host itself shows.
  EXPECT_TRUE(t->host->autoFillBackground());
  EXPECT_EQ(t->host->palette().color(QPalette::Window), currentPalette().plane);
  QWidget* page = t->add("one");
  // A child widget paints its palette's Window colour only with this flag set, so both are
  // checked.
  EXPECT_TRUE(page->autoFillBackground());
  EXPECT_EQ(page->palette().color(QPalette::Window), currentPalette().plane);
  EXPECT_EQ(page->layout()->contentsMargins(), QMargins(12, 12, 12, 12));
  EXPECT_EQ(page->layout()->spacing(), 9);
}

}  // namespace
}  // namespace gui
