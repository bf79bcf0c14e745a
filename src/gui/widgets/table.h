// table: every list of the pages. A QTableView over a gridModel that the
// page rebuilds completely through set(); the rebuild keeps the current row,
// the selected rows (by key) and the top row, so it is invisible to the
// user. Rows may form a tree that opens and closes in place (onToggle and
// anchor). Header clicks never sort: rows keep the page's order. GUI thread
// only.
#pragma once

#include <QObject>
#include <QTableView>
#include <functional>
#include <optional>
#include <vector>

#include "gui/widgets/grid_model.h"

namespace gui {

// The table view itself; the table's mouse and key handlers sit on it.
class gridView : public QTableView {
 public:
  using QTableView::QTableView;
  // Lays the rows out at once (scroll range included), which a reset
  // otherwise leaves for later.
  void layoutNow() { executeDelayedItemsLayout(); }
};

class table : public QObject {
 public:
  // Makes the view inside `parent` (appended to its box layout with stretch
  // 1000 when it has one): one column per `cols` entry (its width scaled),
  // an empty model, row selection (several rows when `multi`) that stays
  // visible without the focus, the program font, and the tree handlers that
  // act once onToggle is set. The table is owned by its view.
  static table* newTable(QWidget* parent, std::vector<col> cols, bool multi);

  // Replaces all rows. The last row with the old current row's key becomes
  // current, every row whose key was selected is selected again (rows
  // without a key never are), and the old top row stays on top, or, while
  // `anchor` is set, the anchor row stays at the same height on screen.
  // Nothing is drawn between the old and the new rows.
  void set(std::vector<trow> rows);

  // The row at the current index, or none.
  const trow* currentRow() const;
  int currentIndex() const;
  // The selected row indexes in ascending order, read from the selection's
  // ranges.
  std::vector<int> selectedIndexes() const;
  std::vector<const trow*> selectedRows() const;
  // The index of the row shown on top (0 without rows).
  int topRow() const;
  // The visible table view, or none.
  QTableView* listView() const;

  // Switches the row at `row` the way a click on its mark does: anchor set
  // to its key for the length of onToggle(row, dir). Nothing without
  // onToggle or outside the rows.
  void toggle(int row, int dir);

  gridView* tv = nullptr;
  gridModel* m = nullptr;
  QFont bold;
  // Set by pages with tree rows: dir −1 close, +1 open, 0 switch. The page
  // rebuilds its rows with set() from inside the call.
  std::function<void(int row, int dir)> onToggle;
  std::optional<rowKey> anchor;

  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  explicit table(gridView* view) : QObject(view), tv(view) {}
  bool pressOnMark(QPoint viewportPos);
};

// Scrolls `tv` so that `row` is its top row (as far as the list allows);
// nothing without a view or when it already is.
void scrollToTop(QTableView* tv, int row);

// The prefix of a tree row's first cell: depth × six blanks, then "▾" and
// two blanks for an open branch, "▸" and two blanks for a closed one, five
// blanks for a leaf.
QString treeMark(int depth, bool branch, bool open);

}  // namespace gui
