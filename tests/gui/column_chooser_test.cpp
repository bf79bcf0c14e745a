/*
 * Drives a columnChooser attached to a real four-column table, checking that the hidden columns,
 * the check boxes in its popup and the stored setting stay in step. The setting is a list of
 * column labels joined by "|", applied to the table when the chooser is built and rewritten when a
 * box is clicked. Opening marks the chooser as open at once but shows the popup from the event
 * queue, so the tests let events run before they look at it.
 */
#include "gui/widgets/column_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/widgets/popup.h"
#include "gui/widgets/table.h"

namespace gui {
namespace {

// Member order matters: st takes its path from dir, so dir comes first. Since host is declared
// after st, it is destroyed earlier, and the table and menu beneath it go while the settings still
// exist.
class chooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(600, 300);
    new QVBoxLayout(&host);
    t = table::newTable(&host,
                        {{QStringLiteral("Дата"), 60},
                         {QStringLiteral("Счёт"), 80},
                         {QStringLiteral("Сумма"), 60, true},
                         {QStringLiteral("Примечание"), 100}},
                        true);
    menu = new QMenu(t->tv);
    menu->addAction(QStringLiteral("Изменить…"));
    host.show();
  }
  // The setting has to be written before the chooser is built, because its constructor function
  // already hides the stored columns. A null stored leaves the key unset. The keys of labels are
  // column indexes.
  columnChooser* make(const char* stored, std::map<int, QString> labels = {}) {
    if (stored) st.put("OpsHiddenColumns", stored);
    return columnChooser::newColumnChooser(t, menu, &st, "OpsHiddenColumns", labels);
  }
  // Runs the queued show.
  popup* shown(columnChooser* c) {
    QApplication::processEvents();
    return c->shownPopup();
  }
  std::vector<bool> visible() {
    std::vector<bool> v;
    for (int i = 0; i < 4; ++i) v.push_back(!t->tv->isColumnHidden(i));
    return v;
  }
  QTemporaryDir dir;
  settingsStore st{dir.filePath("settings.ini").toStdString()};
  QWidget host;
  table* t = nullptr;
  QMenu* menu = nullptr;
};

TEST_F(chooserTest, AStaleLabelIsIgnoredAndDroppedAtTheNextChange) {
  columnChooser* c = make("Нет такого|Сумма");
  // "Нет такого" matches no column, so only column 2 is hidden.
  EXPECT_EQ(visible(), (std::vector<bool>{true, true, false, true}));
  c->open(QPoint(50, 50));
  popup* p = shown(c);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->windowTitle(), QStringLiteral("Столбцы"));
  QList<QCheckBox*> boxes = c->boxes();
  ASSERT_EQ(boxes.size(), 4);
  EXPECT_EQ(boxes[2]->text(), QStringLiteral("Сумма"));
  EXPECT_FALSE(boxes[2]->isChecked());
  // Opening the popup does not rewrite the setting; the unknown label is still there until a box
  // is clicked.
  EXPECT_EQ(st.get("OpsHiddenColumns"), "Нет такого|Сумма");
  // Hides column 3. The new list names just the hidden columns the table has, which is how the
  // unknown label drops out.
  boxes[3]->click();
  EXPECT_EQ(st.get("OpsHiddenColumns"), "Сумма|Примечание");
  EXPECT_EQ(visible(), (std::vector<bool>{true, true, false, false}));
  boxes[2]->click();
  EXPECT_EQ(st.get("OpsHiddenColumns"), "Примечание");
}

TEST_F(chooserTest, TheLastCheckedBoxIsDisabled) {
  columnChooser* c = make(nullptr, {{2, QStringLiteral("Сумма операции")}});
  // The filter is set after construction, when the columns have already been shown or hidden, so
  // apply() is needed to bring the table into line with it.
  c->allowed = [](int i) { return i == 1 || i == 2; };
  c->apply();
  EXPECT_EQ(visible(), (std::vector<bool>{false, true, true, false}));
  c->open(QPoint(10, 10));
  ASSERT_NE(shown(c), nullptr);
  QList<QCheckBox*> boxes = c->boxes();
  // Boxes exist only for allowed columns, so a box index is not a column index here: boxes[0] is
  // column 1 and boxes[1] is column 2.
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_EQ(boxes[1]->text(), QStringLiteral("Сумма операции"));
  EXPECT_TRUE(boxes[0]->isEnabled());
  EXPECT_TRUE(boxes[1]->isEnabled());
  // Leaves one box checked, and that one is disabled so that the user can't hide every column.
  // Columns 0 and 3, hidden by the filter, are not written to the setting.
  boxes[0]->click();
  EXPECT_FALSE(boxes[1]->isEnabled());
  EXPECT_TRUE(boxes[0]->isEnabled());
  EXPECT_EQ(st.get("OpsHiddenColumns"), "Счёт");
  boxes[0]->click();
  EXPECT_TRUE(boxes[0]->isEnabled());
  EXPECT_TRUE(boxes[1]->isEnabled());
  EXPECT_EQ(st.get("OpsHiddenColumns"), "");
}

TEST_F(chooserTest, TheRuleHoldsWhenThePopupOpens) {
  columnChooser* c = make("Дата|Счёт|Сумма");
  c->open(QPoint(10, 10));
  ASSERT_NE(shown(c), nullptr);
  QList<QCheckBox*> boxes = c->boxes();
  ASSERT_EQ(boxes.size(), 4);
  // Three of the four columns start hidden, so the one checked box must be disabled before any
  // click has happened.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(boxes[i]->isEnabled());
  EXPECT_FALSE(boxes[3]->isEnabled());
}

TEST_F(chooserTest, SizeFollowsTheLabelsAndTheControlHeight) {
  columnChooser* c = make(nullptr);
  c->open(QPoint(10, 10));
  popup* p = shown(c);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->height(), px(p, 4 * ctlHeight() + 2 * scaled(8)));
  // The widest label plus a fixed allowance: if scaling left the numbers unchanged, 30 + 2 * (8 +
  // 2) = 50 on top of the text.
  int want = measure(p, programFont(), QStringLiteral("Примечание")) +
             px(p, scaled(30) + 2 * (scaled(8) + scaled(2)));
  EXPECT_EQ(p->width(), want);
  for (QCheckBox* b : c->boxes()) EXPECT_EQ(b->height(), px(p, ctlHeight()));
  EXPECT_EQ(p->radius(), 0);
}

TEST_F(chooserTest, OpensFromTheHeaderAndFromTheMenuOnceAtATime) {
  columnChooser* c = make(nullptr);
  QHeaderView* h = t->tv->horizontalHeader();
  QPoint at(30, 5);
  // The header is a scroll area, so mouse-related events reach it through its viewport, and the
  // event carries both local and global positions.
  QContextMenuEvent ev(QContextMenuEvent::Mouse, at, h->viewport()->mapToGlobal(at));
  QApplication::sendEvent(h->viewport(), &ev);
  // Already true before the queued show has run, which lets a second request be turned away even
  // in that gap.
  EXPECT_TRUE(c->isOpen);
  EXPECT_FALSE(menu->isVisible());
  popup* p = shown(c);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pos(), fitInto(p->screen()->availableGeometry(), p->size(), h->mapToGlobal(at)));
  // A second request while it is open is ignored.
  c->open(QPoint(300, 200));
  QApplication::processEvents();
  EXPECT_EQ(c->shownPopup(), p);
  QTest::keyClick(p, Qt::Key_Escape);
  // Closing must clear both the flag and the popup pointer, or the menu entry tried below could
  // not open it again.
  EXPECT_FALSE(c->isOpen);
  EXPECT_EQ(c->shownPopup(), nullptr);

  QList<QAction*> actions = menu->actions();
  // The fixture's own action, then the separator and the entry that the chooser appends.
  ASSERT_GE(actions.size(), 3);
  EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
  EXPECT_EQ(actions.last()->text(), QStringLiteral("Столбцы…"));
  actions.last()->trigger();
  EXPECT_TRUE(c->isOpen);
  EXPECT_NE(shown(c), nullptr);
}

TEST_F(chooserTest, NearTheScreensCornerThePopupMovesIntoTheWorkArea) {
  columnChooser* c = make(nullptr);
  QRect area = host.screen()->availableGeometry();
  // Two pixels inside the corner there is no room for the popup, so it has to shift left and up
  // until its edges meet those of the work area.
  c->open(area.bottomRight() - QPoint(2, 2));
  popup* p = shown(c);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(area.contains(p->frameGeometry()));
  EXPECT_EQ(p->geometry().right(), area.right());
  EXPECT_EQ(p->geometry().bottom(), area.bottom());
}

}  // namespace
}  // namespace gui
