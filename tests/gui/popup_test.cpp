/*
 * Checks the popup window, the geometry behind its shape, shadow and position, and the scroll
 * thumb drawn over a view. The geometry tests call free functions with numbers that can be worked
 * out by hand, while the window tests show real widgets and send them keys, clicks and activation
 * changes. Closing a popup leads to a deferred delete, which the tests deliver by hand where they
 * depend on it. The compositor override is global state, so a test that sets it clears it again
 * with std::nullopt.
 */
#include "gui/widgets/popup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <cmath>

#include "gui/palette.h"

namespace gui {
namespace {

// The distance is signed: negative inside the shape, positive outside. Near a lower corner it is
// measured from the corner circle: for (0, 40) the centre is (10, 30), the distance to it √200 =
// 14.14, and less the radius 10 that leaves 4.14.
TEST(popupShape, DistanceFollowsTheRoundedLowerCorners) {
  struct {
    double x, y, want;
  } cases[] = {
      {50, 20, -20},  // inside: to the nearest edge
      {50, 3, -3},
      {50, -5, 5},                     // above the top edge
      {-3, 10, 3},                     // left of an upper corner: square
      {-3, -4, 5},                     // beyond the upper left corner: to the corner point
      {0, 40, std::sqrt(200.0) - 10},  // the lower left corner is cut off
      {10, 30, -10},                   // the lower corner circle's centre
      {110, 50, std::hypot(20.0, 20.0) - 10},
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_NEAR(shapeDistance(c.x, c.y, 100, 40, 10), c.want, 1e-9);
  }
  // Square corners: the lower corner is a corner point like the upper ones.
  EXPECT_NEAR(shapeDistance(103, 44, 100, 40, 0), 5, 1e-9);
}

TEST(popupShape, ShadowIsOpaqueUnderThePopupAndFadesToNothing) {
  const int w = 60, h = 30, g = 12;
  QImage light = shadowImage(w, h, 0, g, false);
  QImage dark = shadowImage(w, h, 0, g, true);
  // The image has a margin of g on each side, so popup pixel (x, y) lies at (g + x, g + y).
  ASSERT_EQ(light.size(), QSize(w + 2 * g, h + 2 * g));
  EXPECT_EQ(qAlpha(light.pixel(g + w / 2, g + h / 2)), 46);
  EXPECT_EQ(qAlpha(dark.pixel(g + w / 2, g + h / 2)), 110);
  EXPECT_EQ(qAlpha(light.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(light.pixel(g + w / 2, 0)), 0);
  // 5.5 pixels out of 12: smoothstep(1 - 5.5 / 12) of 110.
  double t = 1 - 5.5 / 12;
  // Row 6 has its centre at 6.5 and the popup starts at 12, hence 5.5. With t = 0.54 the
  // smoothstep is 0.56, and 110 times that rounds to 62.
  EXPECT_EQ(qAlpha(dark.pixel(g + w / 2, g / 2)), std::lround(110 * t * t * (3 - 2 * t)));
  // Square popup corners: the fade around the corner is round, and equal
  // at all four corners.
  EXPECT_EQ(light.pixel(2, 2), light.pixel(light.width() - 3, light.height() - 3));
  // The diagonal pixel is hypot(5.5, 5.5) = 7.8 away from the corner, the side pixel 5.5 from the
  // edge, so the diagonal one is fainter.
  EXPECT_LT(qAlpha(light.pixel(g / 2, g / 2)), qAlpha(light.pixel(g / 2, g + h / 2)));
  // Rounded lower corners: the lower corners fade earlier than the upper.
  QImage round = shadowImage(w, h, 10, g, false);
  // Both pixels are 1.5 in from the square outline. The upper one is inside the popup, while the
  // lower one is 12.0 from the corner circle's centre and so 2.0 outside its radius of 10.
  EXPECT_LT(qAlpha(round.pixel(g + 1, g + h - 2)), qAlpha(round.pixel(g + 1, g + 1)));
}

TEST(popupShape, RegionCutsOnlyTheLowerCorners) {
  QRegion square = popupRegion(100, 40, 0);
  EXPECT_TRUE(square.contains(QPoint(0, 39)));
  EXPECT_TRUE(square.contains(QPoint(99, 39)));
  QRegion r = popupRegion(100, 40, 10);
  EXPECT_TRUE(r.contains(QPoint(0, 0)));
  EXPECT_TRUE(r.contains(QPoint(99, 0)));
  EXPECT_TRUE(r.contains(QPoint(50, 39)));
  EXPECT_FALSE(r.contains(QPoint(0, 39)));
  EXPECT_FALSE(r.contains(QPoint(99, 39)));
  // The height is exclusive: 39 is the last row that belongs to a popup 40 high.
  EXPECT_FALSE(r.contains(QPoint(50, 40)));
}

TEST(popupPlacement, FitsIntoTheWorkArea) {
  QRect area(0, 0, 1920, 1160);
  struct {
    QPoint at, want;
  } cases[] = {
      {{100, 100}, {100, 100}},
      {{1900, 1150}, {1920 - 300, 1160 - 200}},  // near the right bottom corner
      {{-50, -20}, {0, 0}},
  };
  for (auto c : cases) {
    EXPECT_EQ(fitInto(area, QSize(300, 200), c.at), c.want);
  }
  // Bigger than the area: the left and top edges win.
  EXPECT_EQ(fitInto(QRect(10, 20, 100, 100), QSize(300, 200), QPoint(50, 50)), QPoint(10, 20));
}

// Each refused case changes one argument of the accepted one, so all three conditions must hold
// together. The time limit lies somewhere between 100 and 500.
TEST(popupClosing, StaysOpenOnlyRightAfterTheClickThatOpenedIt) {
  EXPECT_TRUE(keepOpenOnDeactivate(100, false, true));
  EXPECT_FALSE(keepOpenOnDeactivate(500, false, true));
  EXPECT_FALSE(keepOpenOnDeactivate(100, true, true));
  EXPECT_FALSE(keepOpenOnDeactivate(100, false, false));
}

TEST(popupWindow, EscClosesItAndOnClosedRunsOnce) {
  QWidget owner;
  owner.resize(400, 300);
  owner.show();
  QPointer<popup> p = new popup(&owner, QStringLiteral("Столбцы"));
  int closed = 0;
  p->onClosed = [&] { ++closed; };
  p->setShadowSize(16);
  // Forces a shadow whatever the desktop offers. The override matters while showAt() runs and is
  // taken back right after it.
  overrideCompositor(true);
  p->showAt(QPoint(20, 30), QSize(200, 120));
  overrideCompositor(std::nullopt);
  ASSERT_TRUE(p->isVisible());
  EXPECT_EQ(p->windowTitle(), QStringLiteral("Столбцы"));
  EXPECT_EQ(p->size(), QSize(200, 120));
  ASSERT_NE(p->shadow(), nullptr);
  EXPECT_EQ(p->shadow()->size(), QSize(232, 152));
  // The shadow reaches 16 pixels out to the left but is shifted down by 16 / 3 = 5, so its top is
  // 11 above the popup's.
  EXPECT_EQ(p->shadow()->pos(), p->pos() + QPoint(-16, 16 / 3 - 16));
  // Kept in a pointer of its own, because the popup can no longer be asked for its shadow once it
  // is deleted.
  QPointer<QWidget> shadow = p->shadow();
  QTest::keyClick(p, Qt::Key_Escape);
  EXPECT_EQ(closed, 1);
  // No event loop runs here to carry out the deferred delete, so it is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(p.isNull());
  EXPECT_TRUE(shadow.isNull());
}

TEST(popupWindow, LosingActivationClosesItButNotRightAfterTheOpeningClick) {
  QWidget owner;
  owner.resize(400, 300);
  owner.show();
  owner.activateWindow();
  // A window that never became active cannot lose activation, so the test waits for the real state
  // before each step.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
  QPointer<popup> p = new popup(&owner, QStringLiteral("x"));
  bool closed = false;
  p->onClosed = [&] { closed = true; };
  p->showAt(QPoint(10, 10), QSize(100, 60));
  ASSERT_TRUE(QTest::qWaitForWindowActive(p));
  // The release of the button that opened it gives the owner activation.
  owner.activateWindow();
  QTest::qWait(50);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(p->isActiveWindow());
  // Waits until the grace period after opening has passed; the same activation of the owner now
  // closes the popup.
  QTest::qWait(500);
  owner.activateWindow();
  QTest::qWait(50);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(owner.isActiveWindow());
}

TEST(popupWindow, NoShadowWithoutACompositor) {
  overrideCompositor(false);
  auto* p = new popup(nullptr, QStringLiteral("x"));
  p->setShadowSize(16);
  p->showAt(QPoint(0, 0), QSize(100, 50));
  EXPECT_EQ(p->shadow(), nullptr);
  p->close();
  overrideCompositor(std::nullopt);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(overlayBar, ThumbGeometry) {
  // Everything fits: no thumb.
  EXPECT_FALSE(thumbRect(200, 100, 0, 0, 10, 0, 96));
  // A page size of zero gives no thumb even though there is something to scroll.
  EXPECT_FALSE(thumbRect(200, 100, 0, 5, 0, 0, 96));
  auto t = thumbRect(200, 100, 0, 90, 10, 0, 96);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, QRect(200 - 2 - 6, 0, 6, 24));  // a tenth would be 10: at least 24
  auto bottom = thumbRect(200, 100, 0, 90, 10, 90, 96);
  EXPECT_EQ(bottom->bottom() + 1, 100);
  // At 192 dpi the width of 6 and the margin of 2 double. The height is 10 / (10 + 10) of 400 =
  // 200, and value 5 of 10 puts the top halfway down the remaining 200.
  auto wide = thumbRect(300, 400, 0, 10, 10, 5, 192);
  EXPECT_EQ(wide->width(), 12);
  EXPECT_EQ(wide->right() + 1, 300 - 4);
  EXPECT_EQ(wide->height(), 200);
  EXPECT_EQ(wide->top(), 100);
}

// A thumb of 24 in a track of 100 can travel 76 pixels, so a top of 38 is half of it and gives 45
// of 90. Positions beyond either end are clamped.
TEST(overlayBar, DraggingToTheBottomStopsAtTheLastPage) {
  EXPECT_EQ(thumbDragValue(76, 100, 24, 0, 90, 10), 90);
  EXPECT_EQ(thumbDragValue(500, 100, 24, 0, 90, 10), 90);
  EXPECT_EQ(thumbDragValue(-30, 100, 24, 0, 90, 10), 0);
  EXPECT_EQ(thumbDragValue(38, 100, 24, 0, 90, 10), 45);
}

TEST(overlayBar, DragsAListAndShowsThePlus) {
  QListWidget list;
  for (int i = 0; i < 200; ++i) list.addItem(QString::number(i));
  list.resize(200, 150);
  auto* o = new overlayScroll(&list);
  int clicks = 0;
  o->hoverFn = [](QPoint p) -> std::optional<QRect> {
    if (p.y() < 20) return QRect(100, 2, 16, 16);
    return std::nullopt;
  };
  o->clickFn = [&] { ++clicks; };
  list.show();
  QApplication::processEvents();
  EXPECT_FALSE(list.verticalScrollBar()->isVisible());
  auto t = o->thumb();
  ASSERT_TRUE(t);
  QWidget* vp = list.viewport();
  QTest::mousePress(vp, Qt::LeftButton, {}, t->center());
  EXPECT_TRUE(o->dragging());
  // The pointer leaves the viewport while the button is held; the drag goes on and ends at the
  // maximum.
  QTest::mouseMove(vp, QPoint(t->center().x(), vp->height() + 50));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(t->center().x(), vp->height() + 50));
  EXPECT_FALSE(o->dragging());
  EXPECT_EQ(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());

  // The hover function offers a "+" at x 100 to 115 for the top 20 pixels. Anywhere in that strip
  // shows it, but it is hot only with the pointer on the rectangle itself.
  QTest::mouseMove(vp, QPoint(105, 8));
  ASSERT_TRUE(o->plus());
  EXPECT_TRUE(o->plusHot());
  QTest::mouseMove(vp, QPoint(40, 8));
  EXPECT_TRUE(o->plus());
  EXPECT_FALSE(o->plusHot());
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(105, 8));
  EXPECT_EQ(clicks, 1);
  QTest::mouseMove(vp, QPoint(40, 80));
  EXPECT_FALSE(o->plus());
}

}  // namespace
}  // namespace gui
