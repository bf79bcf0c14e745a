// The operations page under a real X server, driven by real pointer
// presses and releases: the column chooser's closing rules and the table's
// context menu.
#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QTest>
#include <cstdlib>

#include "ops_fixture.h"
#include "x_session.h"

namespace gui {
namespace {

using Names = std::vector<std::string>;

// Counts the times a window loses the activation.
class losses : public QObject {
 public:
  explicit losses(QWidget* w) : w_(w) { w->installEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == w_ && e->type() == QEvent::ActivationChange && !w_->isActiveWindow()) ++count;
    return false;
  }
  int count = 0;

 private:
  QWidget* w_;
};

class opsUnderX : public test::opsFixture {
 protected:
  void SetUp() override {
    QMT_NEED_X();
    opsFixture::SetUp();
  }
  // The page on the book, its window shown at a known place and active.
  void startShown() {
    startOps();
    mw = app->mw;
    mw->setGeometry(60, 40, 1500, 900);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mw));
    mw->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mw));
  }
  QString wid() const { return QString::number(mw->winId()); }
  // A point on the header of column `c`, in screen pixels.
  QPoint onHeader(int c) const {
    QHeaderView* h = p->t->tv->horizontalHeader();
    return h->mapToGlobal(QPoint(h->sectionViewportPosition(c) + 12, h->height() / 2));
  }
  QPoint onRow(int r, int c = 2) const {
    QRect cell = p->t->tv->visualRect(p->t->m->index(r, c));
    return p->t->tv->viewport()->mapToGlobal(cell.center());
  }
  popup* shown() const {
    popup* pop = p->cols->shownPopup();
    return pop && pop->isVisible() ? pop : nullptr;
  }
  QWidget* mw = nullptr;
};

TEST_F(opsUnderX, TheChooserOutlivesTheReleaseThatOpenedItButNotALaterLossOfFocus) {
  startShown();
  // The right button goes down on the header and stays down: the popup
  // opens while it is held.
  ASSERT_TRUE(test::xdo(test::at(onHeader(1)) + QStringList{"mousedown", "3"}));
  ASSERT_TRUE(test::waitFor([&] { return shown() != nullptr; }));
  QPointer<popup> pop = shown();
  EXPECT_TRUE(QGuiApplication::mouseButtons() & Qt::RightButton);
  ASSERT_TRUE(test::waitFor([&] { return pop->isActiveWindow(); }));
  losses lost(pop);

  // The release, and right after it the owner takes the focus back, as
  // Windows and window managers do on that click: within its first 500 ms
  // the popup takes the activation back and stays.
  ASSERT_TRUE(test::xdo({"mouseup", "3", "windowfocus", wid()}));
  test::settle(700);
  ASSERT_TRUE(pop) << "the popup closed on the release that opened it";
  EXPECT_TRUE(pop->isVisible());
  EXPECT_GE(lost.count, 1) << "the owner never took the focus: the rule was not tried";
  EXPECT_TRUE(test::waitFor([&] { return pop->isActiveWindow(); }));
  EXPECT_TRUE(p->cols->isOpen);

  // Past the 500 ms the same loss of focus closes it, and the owner is
  // active again.
  ASSERT_TRUE(test::xdo({"windowfocus", wid()}));
  EXPECT_TRUE(test::waitFor([&] { return pop.isNull(); }));
  EXPECT_FALSE(p->cols->isOpen);
  EXPECT_TRUE(test::waitFor([&] { return mw->isActiveWindow(); }));
}

TEST_F(opsUnderX, APressElsewhereClosesTheChooserAtOnce) {
  startShown();
  ASSERT_TRUE(test::xdo(test::at(onHeader(2)) + QStringList{"click", "3"}));
  ASSERT_TRUE(test::waitFor([&] { return shown() && shown()->isActiveWindow(); }));
  QPointer<popup> pop = shown();
  QElapsedTimer since;
  since.start();
  // A left press on the table beside the popup: the owner takes the focus
  // while the button is held, so the 500 ms do not keep the popup.
  const QPoint beside = onRow(3, 7);
  ASSERT_FALSE(pop->frameGeometry().contains(beside));
  QWidget* table = p->t->tv->viewport();
  ASSERT_TRUE(table->rect().contains(table->mapFromGlobal(beside))) << "not on the table";
  ASSERT_TRUE(test::xdo(test::at(beside) + QStringList{"mousedown", "1"}));
  EXPECT_TRUE(test::waitFor([&] { return pop.isNull(); }, 2000));
  const qint64 closedAfter = since.elapsed();
  ASSERT_TRUE(test::xdo({"mouseup", "1"}));
  EXPECT_FALSE(p->cols->isOpen);
  EXPECT_LT(closedAfter, 500) << "closed only once the 500 ms were over";
}

TEST_F(opsUnderX, ARightClickOnARowSelectsItAndItsMenuActsOnIt) {
  startShown();
  select({"t1"});
  const int row = rowOf("t6");  // not executed
  ASSERT_GE(row, 0);
  const QPoint click = onRow(row);
  ASSERT_TRUE(test::xdo(test::at(click) + QStringList{"click", "3"}));
  ASSERT_TRUE(test::waitFor([&] { return QApplication::activePopupWidget() == p->menu; }));
  EXPECT_EQ(selectedNames(), Names{"t6"});
  // The menu opens at the pointer.
  const QPoint off = p->menu->pos() - click;
  EXPECT_LE(std::abs(off.x()) + std::abs(off.y()), 2)
      << "menu at " << p->menu->pos().x() << "," << p->menu->pos().y() << ", click at " << click.x()
      << "," << click.y();
  QStringList items;
  for (QAction* a : p->menu->actions())
    items << (a->isSeparator() ? QStringLiteral("|") : a->text());
  EXPECT_EQ(items.join(" "),
            QString::fromUtf8("Изменить… Дублировать Выполнить / отменить выполнение "
                              "Заблокировать / разблокировать | Удалить | "
                              "Добавить… | Столбцы…"));

  auto item = [&](const char* text) {
    for (QAction* a : p->menu->actions()) {
      if (a->text() == QString::fromUtf8(text)) {
        return p->menu->mapToGlobal(p->menu->actionGeometry(a).center());
      }
    }
    ADD_FAILURE() << "no menu item " << text;
    return QPoint();
  };
  // A real click on the item executes the operation of the clicked row,
  // which stays selected after the page's rebuild.
  ASSERT_TRUE(
      test::xdo(test::at(item("Выполнить / отменить выполнение")) + QStringList{"click", "1"}));
  ASSERT_TRUE(test::waitFor([&] { return now("t6")->Executed; }));
  EXPECT_EQ(selectedNames(), Names{"t6"});
  EXPECT_EQ(p->exec->text().toStdString(), "Отменить выполнение");
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

  // Again, now with "Столбцы…": the column chooser opens at the pointer.
  const QPoint second = onRow(rowOf("t2"));
  ASSERT_TRUE(test::xdo(test::at(second) + QStringList{"click", "3"}));
  ASSERT_TRUE(test::waitFor([&] { return QApplication::activePopupWidget() == p->menu; }));
  EXPECT_EQ(selectedNames(), Names{"t2"});
  const QPoint columns = item("Столбцы…");
  ASSERT_TRUE(test::xdo(test::at(columns) + QStringList{"click", "1"}));
  ASSERT_TRUE(test::waitFor([&] { return shown() != nullptr; }));
  const QPoint placed = shown()->pos() - columns;
  EXPECT_LE(std::abs(placed.x()) + std::abs(placed.y()), 2);
  EXPECT_EQ(p->cols->boxes().size(), kOpsColumns - 1);  // no quantity in this book
}

}  // namespace
}  // namespace gui
