/*
 * Builds a row-selecting grid view, replaces its rows as a whole, and turns clicks on tree marks
 * and the Left and Right keys into onToggle calls. set() carries the selection, the current row
 * and the scroll position over by row key, because row numbers change between the two lists.
 * toggle() holds the toggled row's key in anchor while the callback runs, so a set() made inside
 * it keeps that row at the same height on screen. Pointers to rows lead into the model's data and
 * must not be kept across set().
 */
#include "gui/widgets/table.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>

#include "gui/palette.h"
#include "gui/widgets/dark_controls.h"
#include "gui/widgets/table_cells.h"

namespace gui {

namespace {

// Switches the view's drawing off for the length of a rebuild, and on again
// on every way out.
class noRedraw {
 public:
  // Remembers the earlier state, so a view whose updates were already off stays that way
  // afterwards.
  explicit noRedraw(QWidget* w) : w_(w), was_(w->updatesEnabled()) { w_->setUpdatesEnabled(false); }
  ~noRedraw() {
    w_->setUpdatesEnabled(was_);
    if (was_) w_->update();
  }
  noRedraw(const noRedraw&) = delete;
  noRedraw& operator=(const noRedraw&) = delete;

 private:
  QWidget* w_;
  bool was_;
};

// The keys of the selected rows, sorted once and then searched: cheaper for
// tens of thousands of keys than a node-based hash set, and no allocation
// per key.
class keySet {
 public:
  void add(const rowKey& k) {
    if (const auto* id = std::get_if<std::int64_t>(&k)) {
      ids_.push_back(*id);
    } else {
      texts_.push_back(std::get<QString>(k));
    }
  }
  // Must run after the last add() and before the first contains(), as binary search needs sorted
  // data. Duplicate keys do no harm.
  void seal() {
    std::sort(ids_.begin(), ids_.end());
    std::sort(texts_.begin(), texts_.end());
  }
  bool empty() const { return ids_.empty() && texts_.empty(); }
  bool contains(const rowKey& k) const {
    if (const auto* id = std::get_if<std::int64_t>(&k)) {
      return std::binary_search(ids_.begin(), ids_.end(), *id);
    }
    return std::binary_search(texts_.begin(), texts_.end(), std::get<QString>(k));
  }

 private:
  std::vector<std::int64_t> ids_;
  std::vector<QString> texts_;
};

// Searches from the end, so among rows sharing a key the last one wins; set() picks the current
// row by the same rule.
int lastWithKey(const std::vector<trow>& rows, const rowKey& k) {
  for (size_t i = rows.size(); i-- > 0;) {
    if (rows[i].key && *rows[i].key == k) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Six spaces per level, a negative depth counting as 0. Rows that are not branches get five spaces
// in place of the mark. pressOnMark() measures this same string, so a change here also moves the
// clickable area.
QString treeMark(int depth, bool branch, bool open) {
  QString s(std::max(depth, 0) * 6, QLatin1Char(' '));
  if (!branch) return s + QStringLiteral("     ");
  return s + (open ? QStringLiteral("▾  ") : QStringLiteral("▸  "));
}

table* table::newTable(QWidget* parent, std::vector<col> cols, bool multi) {
  auto* view = new gridView(parent);
  auto* t = new table(view);
  t->m = new gridModel(cols, view);
  t->bold = programFont(true);
  t->m->setBoldFont(t->bold);
  view->setFont(programFont());
  // Has to precede the header setup below: resizeSection() needs the sections the model brings,
  // and attaching a model installs a fresh selection model, which would replace the header's own.
  view->setModel(t->m);
  view->setItemDelegate(new rowDelegate(view));
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection
                               : QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSortingEnabled(false);
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setTextElideMode(Qt::ElideRight);
  view->setCornerButtonEnabled(false);
  view->verticalHeader()->hide();
  // Fixed row heights: the view never measures 100 000 rows.
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Measured from the view's font, so the font must be set before this.
  view->verticalHeader()->setDefaultSectionSize(QFontMetrics(view->font()).height() +
                                                px(view, scaled(6)));
  QHeaderView* h = view->horizontalHeader();
  h->setFont(programFont());
  h->setSectionsClickable(false);
  h->setHighlightSections(false);
  h->setSortIndicatorShown(false);
  h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  h->setMinimumSectionSize(px(view, 16));
  // The header paints nothing of the selection, yet Qt 6.4 asks whether each
  // column is wholly selected on every header repaint, one row at a time:
  // 40 ms after Ctrl+A over 100 000 rows. Its own empty selection spares it.
  h->setSelectionModel(new QItemSelectionModel(t->m, h));
  for (size_t i = 0; i < cols.size(); ++i) {
    // A column without a positive width gets 50 pixels, unscaled.
    int w = cols[i].width > 0 ? px(view, scaled(cols[i].width)) : 50;
    h->resizeSection(static_cast<int>(i), w);
  }
  // The selection stays as visible as with the focus.
  QPalette q = view->palette();
  for (auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
    q.setColor(QPalette::Inactive, role, q.color(QPalette::Active, role));
  }
  view->setPalette(q);
  themeItemView(view);
  // Keys arrive at the view and mouse presses at its viewport, so both are filtered.
  view->installEventFilter(t);
  view->viewport()->installEventFilter(t);
  if (parent) {
    // The large stretch factor gives the table nearly all the spare room beside items with small
    // factors.
    if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) box->addWidget(view, 1000);
  }
  return t;
}

// Works in three steps: note keys and scroll position from the old rows, reset the model, then
// find the keys again in the new rows. Rows without a key cannot be recognised and lose their
// selection.
void table::set(std::vector<trow> rows) {
  const std::vector<trow>& old = m->rows();
  keySet selected;
  if (QItemSelectionModel* sm = tv->selectionModel()) {
    for (const QItemSelectionRange& r : sm->selection()) {
      for (int i = r.top(); i <= r.bottom(); ++i) {
        if (const trow* row = m->row(i); row && row->key) selected.add(*row->key);
      }
    }
  }
  selected.seal();
  std::optional<rowKey> current;
  if (const trow* c = currentRow()) current = c->key;

  int top = topRow();
  std::optional<int> anchorDistance;
  if (anchor) {
    // How far the toggled row lies below the top row: row 40 with row 30 on top gives 10.
    if (int a = lastWithKey(old, *anchor); a >= 0) anchorDistance = a - top;
  }

  noRedraw quiet(tv);
  // All that is needed from the old rows has been copied by now; neither `old` nor a row pointer
  // may be used as the old data beyond this point.
  m->reset(std::move(rows));
  tv->layoutNow();
  const std::vector<trow>& now = m->rows();
  QItemSelectionModel* sm = tv->selectionModel();
  int lastCol = std::max(m->columnCount() - 1, 0);

  int cur = -1;
  QItemSelection sel;
  int runStart = -1;
  // Gathers neighbouring selected rows into one range: rows 3, 4, 5 and 9 become 3–5 and 9–9.
  // Without an open run it does nothing, so it can be called for every unselected row.
  auto closeRun = [&](int end) {
    if (runStart >= 0)
      sel.append(QItemSelectionRange(m->index(runStart, 0), m->index(end, lastCol)));
    runStart = -1;
  };
  bool wantCurrent = current.has_value();
  const bool noneSelected = selected.empty();
  for (int i = 0; i < static_cast<int>(now.size()); ++i) {
    const trow& r = now[static_cast<size_t>(i)];
    bool on = false;
    if (r.key) {
      if (wantCurrent && *r.key == *current) cur = i;
      on = !noneSelected && selected.contains(*r.key);
    }
    if (on && runStart < 0) runStart = i;
    if (!on) closeRun(i - 1);
  }
  // Closes a run that reaches the last row, which no unselected row has ended.
  closeRun(static_cast<int>(now.size()) - 1);
  if (sm) {
    // NoUpdate moves the current row without touching the selection.
    if (cur >= 0) sm->setCurrentIndex(m->index(cur, 0), QItemSelectionModel::NoUpdate);
    // The runs already span every column: the Rows flag would expand them
    // one merge at a time, quadratic in the number of runs.
    if (!sel.isEmpty()) sm->select(sel, QItemSelectionModel::Select);
  }

  int target = top;
  if (anchorDistance) {
    // If the anchor is now row 45 and its distance was 10, row 35 goes on top. When its key is
    // gone, the old top row number is kept.
    if (int a = lastWithKey(now, *anchor); a >= 0) target = a - *anchorDistance;
  }
  // An anchor now nearer to the start than its old distance gives a negative target, e.g. 5 − 10,
  // which becomes 0.
  scrollToTop(tv, std::max(target, 0));
}

int table::currentIndex() const {
  QModelIndex i = tv->currentIndex();
  return i.isValid() && m->row(i.row()) ? i.row() : -1;
}

const trow* table::currentRow() const { return m->row(currentIndex()); }

std::vector<int> table::selectedIndexes() const {
  std::vector<int> out;
  QItemSelectionModel* sm = tv->selectionModel();
  if (!sm) return out;
  for (const QItemSelectionRange& r : sm->selection()) {
    for (int i = r.top(); i <= r.bottom(); ++i) out.push_back(i);
  }
  // Ranges come in no particular row order, and a row split between ranges by column appears
  // twice; the result is ascending and free of duplicates.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<const trow*> table::selectedRows() const {
  std::vector<const trow*> out;
  for (int i : selectedIndexes()) {
    if (const trow* r = m->row(i)) out.push_back(r);
  }
  return out;
}

int table::topRow() const {
  // Per item, the scroll position is the top row even where the last page
  // shows a part of the row above it.
  if (tv->verticalScrollMode() == QAbstractItemView::ScrollPerItem) {
    return tv->verticalScrollBar()->value();
  }
  // Scrolling per pixel, the row under the viewport's first pixel counts, even if partly cut off;
  // an empty table gives 0.
  int r = tv->rowAt(0);
  return r >= 0 ? r : 0;
}

QTableView* table::listView() const { return tv; }

// dir is passed on unchanged: 0 for a click on the mark, −1 for Left, 1 for Right.
void table::toggle(int row, int dir) {
  const trow* r = m->row(row);
  if (!onToggle || !r) return;
  // Copied before the call, because a set() in the callback replaces the rows r points into.
  // Cleared afterwards, so that later refreshes keep the top row instead.
  anchor = r->key;
  auto fn = onToggle;  // the call may replace onToggle
  fn(row, dir);
  anchor.reset();
}

bool table::pressOnMark(QPoint pos) {
  int row = tv->rowAt(pos.y());
  const trow* r = m->row(row);
  if (!r || !r->branch) return false;
  // Group rows are measured in bold, since the width of the indentation and mark depends on the
  // font.
  QFont f = r->group ? bold : tv->font();
  int left =
      tv->columnViewportPosition(0) + tv->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
  int mark = measure(tv, f, treeMark(r->depth, true, true));
  // Only the right side is limited, so the indentation before the mark counts too. With left = 3,
  // a measured width of 40 and 8 pixels of slack, presses up to x = 51 toggle.
  if (pos.x() - left > mark + px(tv, 8)) return false;
  toggle(row, 0);
  return true;
}

bool table::eventFilter(QObject* o, QEvent* e) {
  if (!onToggle) return false;
  if (o == tv->viewport() && e->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(e);
    // Presses with Ctrl or Shift go on to the view, which uses them to extend the selection.
    if (me->button() == Qt::LeftButton && me->modifiers() == Qt::NoModifier) {
      // A press that toggled is swallowed, so the view does not change its selection for it.
      return pressOnMark(me->position().toPoint());
    }
    return false;
  }
  if (o == tv && e->type() == QEvent::KeyPress) {
    auto* ke = static_cast<QKeyEvent*>(e);
    int dir = ke->key() == Qt::Key_Left ? -1 : ke->key() == Qt::Key_Right ? 1 : 0;
    if (dir == 0 || ke->modifiers() != Qt::NoModifier) return false;
    const trow* r = currentRow();
    // On rows that are not branches the arrow keys keep the view's own behaviour.
    if (!r || !r->branch) return false;
    toggle(currentIndex(), dir);
    return true;
  }
  return false;
}

void scrollToTop(QTableView* tv, int row) {
  if (!tv) return;
  QScrollBar* bar = tv->verticalScrollBar();
  if (tv->verticalScrollMode() == QAbstractItemView::ScrollPerItem) {
    if (bar->value() != row) bar->setValue(row);
    return;
  }
  int h = tv->rowHeight(0);
  if (h <= 0) return;
  int cur = tv->rowAt(0);
  if (cur < 0) cur = bar->value() / h;
  if (cur == row) return;
  // Moves by whole rows and keeps the pixel offset within the row; this counts on equal row
  // heights. With h = 20, value 205 and row 10 on top, asking for row 15 sets 305. The scroll bar
  // limits values past its end.
  bar->setValue(bar->value() + h * (row - cur));
}

}  // namespace gui
