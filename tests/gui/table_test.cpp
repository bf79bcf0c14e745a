/*
 * Checks the row model, the cell styling and the tree marks on their own, then the whole table
 * inside a small shown window. The rebuild tests fill the list, set a scroll position, a selection
 * and a current row, hand set() new rows and compare what was carried over by key. For tree rows a
 * small page answers the table's onToggle: it changes its set of open folders and calls set() from
 * inside the key or mouse handler. Row numbers therefore have to be looked up again after a
 * switch.
 */
#include "gui/widgets/table.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

#include "gui/palette.h"

namespace gui {
namespace {

std::vector<col> threeCols() {
  return {{QStringLiteral("Дата"), 80},
          {QStringLiteral("Счёт"), 120},
          {QStringLiteral("Сумма"), 90, true}};
}

// Texts and key derive from id: row(9) holds "d9", "a2" (9 % 7) and "90". With keyed false the key
// stays empty, and a rebuild cannot recognise the row.
trow row(std::int64_t id, bool keyed = true) {
  trow r;
  r.cells = {QStringLiteral("d%1").arg(id), QStringLiteral("a%1").arg(id % 7),
             QString::number(id * 10)};
  if (keyed) r.key = id;
  return r;
}

// With the default `from`, a row's key equals its number, and the tests use one for the other
// until a row is removed.
std::vector<trow> rows(int n, std::int64_t from = 0) {
  std::vector<trow> v;
  for (int i = 0; i < n; ++i) v.push_back(row(from + i));
  return v;
}

// The window is shown and its events are handled before each test, because scroll positions and
// row rectangles depend on a finished layout. The box layout has to exist before newTable, which
// puts the list into it.
class tableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(500, 300);
    new QVBoxLayout(&host);
    t = table::newTable(&host, threeCols(), true);
    host.show();
    QApplication::processEvents();
  }
  void select(std::initializer_list<int> idx) {
    QItemSelection sel;
    for (int i : idx) sel.select(t->m->index(i, 0), t->m->index(i, 2));
    t->tv->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
  }
  // Needs a number key on each selected row: an empty key must not be dereferenced, and std::get
  // throws on a text key.
  std::vector<std::int64_t> selectedIds() {
    std::vector<std::int64_t> ids;
    for (const trow* r : t->selectedRows()) ids.push_back(std::get<std::int64_t>(*r->key));
    return ids;
  }
  int rowY(int i) { return t->tv->visualRect(t->m->index(i, 0)).top(); }
  QWidget host;
  table* t = nullptr;
};

TEST(gridModelTest, PassesTheModelTesterThroughResets) {
  gridModel m(threeCols());
  // The tester follows the model's signals and aborts at the first inconsistency, so it has to
  // exist before the first reset.
  QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
  m.reset(rows(50));
  trow shortRow;
  shortRow.cells = {QStringLiteral("только дата")};
  shortRow.group = true;
  std::vector<trow> v = rows(3);
  v.push_back(shortRow);
  m.reset(std::move(v));
  m.reset({});
  m.reset(rows(5));
  EXPECT_EQ(m.rowCount(), 5);
}

TEST(gridModelTest, CellsOutsideTheRowAreEmptyAndAmountsAlignRight) {
  gridModel m(threeCols());
  trow r;
  r.cells = {QStringLiteral("x")};
  m.reset({r});
  EXPECT_EQ(m.data(m.index(0, 0)).toString(), QStringLiteral("x"));
  // A cell the row lacks reads as empty text, while a row past the end has no valid index and
  // gives no value at all.
  EXPECT_EQ(m.data(m.index(0, 2)).toString(), QString());
  EXPECT_FALSE(m.data(m.index(1, 0)).isValid());
  EXPECT_TRUE(m.data(m.index(0, 2), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
  EXPECT_TRUE(m.data(m.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignLeft);
  EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Счёт"));
}

// The model keeps the texts in one store of its own: every text reads back
// as given (empty ones, ones outside the BMP, rows shorter and longer than
// the columns), also after a rebuild with longer texts than the store was
// sized for, and the rows it keeps no longer carry their lists.
TEST(gridModelTest, TextsReadBackFromTheModelsOwnStore) {
  gridModel m(threeCols());
  m.reset(rows(3));
  const QString wide = QString::fromUtf8("Счёт 𝄞 ") + QString(5000, QChar(u'ж'));
  std::vector<trow> v;
  for (const QStringList& cells :
       {QStringList{}, QStringList{QString(), QStringLiteral("b"), QString()},
        QStringList{wide, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("лишняя")},
        QStringList{QStringLiteral("только дата")}}) {
    trow r;
    r.cells = cells;
    v.push_back(std::move(r));
  }
  // The rows are moved into the model next, so the expected texts are copied first.
  const std::vector<trow> given = v;
  m.reset(std::move(v));
  ASSERT_EQ(m.rowCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(m.rows()[size_t(i)].cells.isEmpty());
    // cells() returns the whole list a row was given, including the fourth text of row 2, while
    // cell() stops at the third column. value(c) is empty past a list's end, which is what row 0
    // must show.
    EXPECT_EQ(m.cells(i), given[size_t(i)].cells);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(m.data(m.index(i, c)).toString(), given[size_t(i)].cells.value(c));
      EXPECT_EQ(m.cell(i, c), given[size_t(i)].cells.value(c));
    }
  }
  EXPECT_EQ(m.cell(2, 3), QString());  // past the columns
  EXPECT_EQ(m.cells(4), QStringList());
  EXPECT_EQ(m.cell(-1, 0), QString());
}

TEST(styleCellTest, LaterRulesWinAndTheLightThemeKeepsTheViewsColours) {
  palette light = lightPalette(), dark = darkPalette();
  trow plain, group, muted, coloured;
  group.group = true;
  muted.muted = true;
  coloured.muted = true;
  coloured.colors[2] = light.neg;

  cellStyle s = StyleCell(plain, 0, light);
  EXPECT_FALSE(s.background);
  EXPECT_FALSE(s.text);
  EXPECT_FALSE(s.bold);
  s = StyleCell(plain, 0, dark);
  EXPECT_EQ(s.background, dark.surface);
  EXPECT_EQ(s.text, dark.ink);

  // The row's own colour beats muted, but just in its column: `coloured` is light.neg in column 2
  // and muted in column 1. light.neg is expected under the dark palette too, because the row
  // carries it.
  for (const palette* p : {&light, &dark}) {
    s = StyleCell(group, 1, *p);
    EXPECT_EQ(s.background, p->group);
    EXPECT_TRUE(s.bold);
    EXPECT_EQ(StyleCell(muted, 0, *p).text, p->muted);
    EXPECT_EQ(StyleCell(coloured, 2, *p).text, light.neg);
    EXPECT_EQ(StyleCell(coloured, 1, *p).text, p->muted);
  }
}

// A level indents by 6 spaces, and a leaf gets 5 more where a branch has its mark and two spaces.
// So depth 2 puts 12 before the mark, and a leaf at depth 1 gets 6 + 5 = 11 whatever its open flag
// says.
TEST(treeMarkTest, Prefixes) {
  EXPECT_EQ(treeMark(0, false, false), QStringLiteral("     "));
  EXPECT_EQ(treeMark(0, true, true), QStringLiteral("▾  "));
  EXPECT_EQ(treeMark(2, true, false), QString(12, ' ') + QStringLiteral("▸  "));
  EXPECT_EQ(treeMark(1, false, true), QString(11, ' '));
}

TEST_F(tableTest, TakesTheSpareRoomOfItsBoxAndScalesWidths) {
  auto* box = static_cast<QBoxLayout*>(host.layout());
  EXPECT_EQ(box->stretch(box->indexOf(t->tv)), 1000);
  EXPECT_EQ(t->tv->columnWidth(0), px(t->tv, scaled(80)));
  EXPECT_EQ(t->tv->selectionMode(), QAbstractItemView::ExtendedSelection);
  // A width of 0 falls back to 50, and the last argument chooses between selecting many rows and a
  // single one.
  table* single = table::newTable(&host, {{QStringLiteral("x"), 0}}, false);
  EXPECT_EQ(single->tv->columnWidth(0), 50);
  EXPECT_EQ(single->tv->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST_F(tableTest, SameRowsKeepCurrentSelectionAndTopRow) {
  t->set(rows(500));
  scrollToTop(t->tv, 200);
  select({205, 206, 207, 300});
  t->tv->selectionModel()->setCurrentIndex(t->m->index(206, 0), QItemSelectionModel::NoUpdate);
  ASSERT_EQ(t->topRow(), 200);
  t->set(rows(500));
  EXPECT_EQ(t->topRow(), 200);
  EXPECT_EQ(t->currentIndex(), 206);
  EXPECT_EQ(selectedIds(), (std::vector<std::int64_t>{205, 206, 207, 300}));
  EXPECT_TRUE(t->tv->updatesEnabled());
}

TEST_F(tableTest, ADeletedSelectedRowSelectsNothingAndKeepsTheTopRow) {
  t->set(rows(500));
  scrollToTop(t->tv, 100);
  select({102});
  t->tv->selectionModel()->setCurrentIndex(t->m->index(102, 0), QItemSelectionModel::NoUpdate);
  ASSERT_EQ(t->topRow(), 100);
  std::vector<trow> v = rows(500);
  // The row that moves up to number 102 has key 103. Restoring by row number would wrongly pass it
  // the deleted row's selection and current mark.
  v.erase(v.begin() + 102);
  t->set(std::move(v));
  EXPECT_TRUE(t->selectedIndexes().empty());
  EXPECT_EQ(t->currentRow(), nullptr);
  EXPECT_EQ(t->topRow(), 100);
  // A list that became shorter than the old top: the list clamps it.
  t->set(rows(20));
  EXPECT_EQ(t->topRow(), t->tv->verticalScrollBar()->maximum());
}

TEST_F(tableTest, RowsWithoutAKeyAreNeverReselected) {
  std::vector<trow> v;
  // Even rows alone have keys, so of the selected 1, 2 and 3 just row 2 can be found again, and
  // the current row 3 is lost.
  for (int i = 0; i < 10; ++i) v.push_back(row(i, i % 2 == 0));
  t->set(v);
  select({1, 2, 3});
  t->tv->selectionModel()->setCurrentIndex(t->m->index(3, 0), QItemSelectionModel::NoUpdate);
  t->set(v);
  EXPECT_EQ(t->selectedIndexes(), std::vector<int>{2});
  EXPECT_EQ(t->currentRow(), nullptr);
}

TEST_F(tableTest, RestoresManySelectedRowsAsRuns) {
  t->set(rows(4000));
  QItemSelection sel;
  for (int i = 0; i < 4000; i += 2) sel.select(t->m->index(i, 0), t->m->index(i, 2));
  sel.select(t->m->index(1001, 0), t->m->index(1001, 2));
  t->tv->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
  std::vector<int> before = t->selectedIndexes();
  ASSERT_EQ(before.size(), 2001u);
  t->set(rows(4000));
  EXPECT_EQ(t->selectedIndexes(), before);
  // 1000, 1001 and 1002 are one run now.
  EXPECT_EQ(t->tv->selectionModel()->selection().size(), 1999);
  // A key that appears twice: the last one becomes current.
  std::vector<trow> v = rows(10);
  // Rows 3 and 7 now both have key 3, the key of the current row.
  v[7].key = std::int64_t{3};
  t->tv->selectionModel()->setCurrentIndex(t->m->index(3, 0), QItemSelectionModel::NoUpdate);
  t->set(std::move(v));
  EXPECT_EQ(t->currentIndex(), 7);
}

TEST_F(tableTest, HeaderClicksDoNotSort) {
  t->set(rows(30));
  QHeaderView* h = t->tv->horizontalHeader();
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                    QPoint(h->sectionViewportPosition(2) + 5, 5));
  EXPECT_FALSE(t->tv->isSortingEnabled());
  EXPECT_EQ(t->m->data(t->m->index(0, 0)).toString(), QStringLiteral("d0"));
  EXPECT_EQ(t->m->data(t->m->index(29, 0)).toString(), QStringLiteral("d29"));
  // A clickable header would have selected the whole column.
  EXPECT_TRUE(t->selectedIndexes().empty());
}

// A page with a tree: 40 folders of 10 accounts each, folders open in
// `open`; above them one note row (without a key) per closed folder, so a
// switch moves the rows below.
struct treePage {
  explicit treePage(table* t) : t(t) {
    for (int f = 0; f < 40; ++f) open.insert(f);
    // The handler holds `this`, so the page has to stay alive and in place as long as the table
    // can call it.
    t->onToggle = [this](int i, int dir) {
      calls.push_back({i, dir});
      // The thousands name the folder: 20000 and its account 20003 both give 20. The key is read
      // before set() replaces the rows.
      std::int64_t f = std::get<std::int64_t>(*this->t->m->row(i)->key) / 1000;
      bool isOpen = open.contains(f);
      if (dir == -1 || (dir == 0 && isOpen)) open.remove(f);
      if (dir == 1 || (dir == 0 && !isOpen)) open.insert(f);
      this->t->set(build());
    };
    t->set(build());
  }
  // Closing one folder adds a note at the top and removes ten accounts below it: the folder itself
  // moves down by 1, the rows after it move up by 9.
  std::vector<trow> build() const {
    std::vector<trow> v;
    for (int f = 0; f < 40; ++f) {
      if (open.contains(f)) continue;
      trow note;
      note.muted = true;
      note.cells = {QStringLiteral("Свёрнута папка %1").arg(f)};
      v.push_back(note);
    }
    for (int f = 0; f < 40; ++f) {
      trow r;
      r.key = std::int64_t{f * 1000};
      r.branch = true;
      r.group = f % 3 == 0;
      r.cells = {treeMark(0, true, open.contains(f)) + QStringLiteral("Папка %1").arg(f)};
      v.push_back(r);
      if (!open.contains(f)) continue;
      for (int a = 1; a <= 10; ++a) {
        trow c;
        c.key = std::int64_t{f * 1000 + a};
        c.depth = 1;
        c.cells = {treeMark(1, false, false) + QStringLiteral("Счёт %1").arg(a)};
        v.push_back(c);
      }
    }
    return v;
  }
  // Skips the keyless notes and gives -1 for an account in a closed folder. The result holds until
  // the next set().
  int indexOf(std::int64_t key) const {
    const auto& rs = t->m->rows();
    for (size_t i = 0; i < rs.size(); ++i) {
      if (rs[i].key && std::get<std::int64_t>(*rs[i].key) == key) return static_cast<int>(i);
    }
    return -1;
  }
  table* t;
  QSet<std::int64_t> open;
  std::vector<std::pair<int, int>> calls;
};

TEST_F(tableTest, AClosedBranchStaysInPlace) {
  treePage page(t);
  // Row 220 while all folders are open, after 20 folders of 11 rows each; the scroll below makes
  // 215 the top row.
  int folder = page.indexOf(20000);
  scrollToTop(t->tv, folder - 5);
  int y = rowY(folder);
  t->tv->setCurrentIndex(t->m->index(folder, 0));
  t->tv->setFocus();
  QTest::keyClick(t->tv, Qt::Key_Left);
  ASSERT_EQ(page.calls.back(), std::make_pair(folder, -1));
  EXPECT_FALSE(page.open.contains(20));
  EXPECT_EQ(page.indexOf(20000), folder + 1);
  // The note has pushed the folder to row 221, so the top row has to become 216 for the same y.
  EXPECT_EQ(rowY(page.indexOf(20000)), y);
  // The anchor serves one switch. If it stayed, it would also hold the row in later rebuilds that
  // no key or press caused.
  EXPECT_FALSE(t->anchor);
  // Left on a closed branch still asks the page; Right opens it again, and
  // the row is still where it was.
  int now = page.indexOf(20000);
  t->tv->setCurrentIndex(t->m->index(now, 0));
  QTest::keyClick(t->tv, Qt::Key_Left);
  EXPECT_EQ(page.calls.back(), std::make_pair(now, -1));
  QTest::keyClick(t->tv, Qt::Key_Right);
  EXPECT_EQ(page.calls.back(), std::make_pair(now, 1));
  EXPECT_TRUE(page.open.contains(20));
  EXPECT_EQ(rowY(page.indexOf(20000)), y);
  // Without an anchor the top row index stays and the row moves.
  page.open.remove(20);
  t->set(page.build());
  // The top row stays 215 while the folder goes from 220 to 221, hence one row height lower.
  EXPECT_EQ(rowY(page.indexOf(20000)), y + t->tv->rowHeight(0));
}

TEST_F(tableTest, APressOnTheMarkSwitchesAndFurtherRightSelects) {
  treePage page(t);
  int folder = page.indexOf(3000);
  QRect cell = t->tv->visualRect(t->m->index(folder, 0));
  QTest::mouseClick(t->tv->viewport(), Qt::LeftButton, {},
                    QPoint(cell.left() + 4, cell.center().y()));
  ASSERT_EQ(page.calls.size(), 1u);
  // A press passes 0, which switches either way, where the arrow keys pass -1 or 1.
  EXPECT_EQ(page.calls[0], std::make_pair(folder, 0));
  EXPECT_FALSE(page.open.contains(3));
  // The note moves the folder from row 33 to 34. The rectangle measured before the switch still
  // fits, because the row was kept in place on the screen.
  folder = page.indexOf(3000);
  QTest::mouseClick(t->tv->viewport(), Qt::LeftButton, {},
                    QPoint(cell.left() + 150, cell.center().y()));
  EXPECT_EQ(page.calls.size(), 1u);
  EXPECT_EQ(t->selectedIndexes(), std::vector<int>{folder});
  // A leaf never switches.
  QRect leaf = t->tv->visualRect(t->m->index(page.indexOf(4001), 0));
  QTest::mouseClick(t->tv->viewport(), Qt::LeftButton, {},
                    QPoint(leaf.left() + 4, leaf.center().y()));
  EXPECT_EQ(page.calls.size(), 1u);
}

}  // namespace
}  // namespace gui
