/*
 * Shows balances by account and folder and sends the user's changes on to the App. A new date or
 * currency leads through changed() to refresh(), which rebuilds the currency list, recomputes the
 * figures and draws the rows; opening or closing a folder normally just redraws from the figures
 * already held. Closed folders are remembered by id, so they stay closed after a refresh. Row
 * actions first find out whether the current row holds an account or a folder.
 */
#include "gui/pages/accounts_page.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QVBoxLayout>
#include <algorithm>
#include <any>

#include "gui/app.h"
#include "gui/data_retire.h"
#include "gui/dialogs/account_dialog.h"
#include "gui/dialogs/confirm.h"
#include "gui/pages.h"
#include "gui/palette.h"
#include "gui/text.h"
#include "gui/widgets/build.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/key_actions.h"
#include "gui/widgets/table.h"
#include "gui/widgets/values.h"
#include "raru/dates.h"

namespace gui {

namespace {

// Totals in several currencies outgrow the columns' first widths: a column
// grows until its widest cell shows whole. It never shrinks, so a width the
// user dragged wider stays.
void widenToFit(table* t, int col) {
  // Group rows are measured in the bold font, the others in the plain one. If the margin comes to
  // 12 pixels, a text of 155 needs 167 and widens a column of 160; a text of 140 leaves it alone.
  const QFontMetrics plain(t->tv->font());
  const QFontMetrics bold(t->bold);
  int need = 0;
  const std::vector<trow>& rows = t->m->rows();
  for (size_t r = 0; r < rows.size(); ++r) {
    const QString text = t->m->cell(static_cast<int>(r), col);
    need = std::max(need, (rows[r].group ? bold : plain).horizontalAdvance(text));
  }
  need += px(t->tv, scaled(12));
  if (need > t->tv->columnWidth(col)) t->tv->setColumnWidth(col, need);
}

// The pointer form of any_cast gives null for another type, so a row can be tried as an account
// and then as a folder. The result points into the row and is good only while that row exists.
const raru::Account* rowAccount(const trow* r) {
  return r ? std::any_cast<raru::Account>(&r->data) : nullptr;
}
const raru::Folder* rowFolder(const trow* r) {
  return r ? std::any_cast<raru::Folder>(&r->data) : nullptr;
}

}  // namespace

accountsPage::accountsPage(App& app, QWidget* tp) : QWidget(tp), a(app) {
  QVBoxLayout* v = pageColumn(this, tp);

  QWidget* row = hbox(this);
  label(row, u8("Остатки на:"));
  date = dateEdit(row, raru::DayStart(raru::NowNaive()), false);
  connect(date, &QDateEdit::dateChanged, this, [this] { changed(); });
  label(row, u8("Пересчитать в:"));
  cur = dropdown(row, {}, -1, [this](int) { changed(); });
  spacer(row);
  button(row, u8("Добавить счёт…"), [this] { a.accountDialog(a.owner(), nullptr, ""); });
  button(row, u8("Добавить папку…"), [this] { folderDialog(a, a.owner(), nullptr, ""); });
  button(row, u8("Изменить…"), [this] { edit(); });
  button(row, u8("Удалить"), [this] { remove(); });
  // A narrow window cuts the row rather than being held wide by it.
  row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  t = table::newTable(
      this,
      {{u8("Название счёта"), 360, false}, {u8("Остаток"), 160, true}, {u8("Валюта"), 90, false}},
      false);
  v->setStretchFactor(t->tv, 1);
  t->onToggle = [this](int r, int dir) { toggle(r, dir); };
  onKeys(t->tv, {{Qt::Key_Return, [this] { activate(); }}, {Qt::Key_Delete, [this] { remove(); }}});
  connect(t->tv, &QTableView::doubleClicked, this, [this] { activate(); });
  contextMenu(t->tv,
              {
                  {u8("Операции по счёту или папке"), [this] { showOps(); }},
                  {u8("Изменить…"), [this] { edit(); }},
                  {u8("Удалить"), [this] { remove(); }},
                  {},
                  {u8("Добавить счёт…"), [this] { a.accountDialog(a.owner(), nullptr, ""); }},
                  {u8("Добавить папку…"), [this] { folderDialog(a, a.owner(), nullptr, ""); }},
              });
}

// Refilling the currency list makes it report changes of selection; busy stops those from starting
// a refresh inside the refresh.
void accountsPage::changed() {
  if (!busy) refresh();
}

void accountsPage::refresh() {
  if (!a.d) return;
  const raru::Data& d = *a.d;
  busy = true;
  const int was = cur->currentIndex();
  // Entry 0 is the account's own currency, so list index 3 stands for curIDs[2]. Index 0, or −1
  // with nothing selected, means no target.
  const std::optional<raru::Id> chosen = was > 0 && was <= static_cast<int>(curIDs.size())
                                             ? std::optional(curIDs[size_t(was - 1)])
                                             : std::nullopt;
  cur->clear();
  curIDs.clear();
  cur->addItem(u8("валюте счёта"));
  int pick = 0;
  for (const raru::Currency& c : d.Currencies) {
    // The size is read before the push: the third currency finds two ids and gets list index 3,
    // past the leading entry. A chosen currency that is gone leaves pick at 0.
    if (chosen && *chosen == c.ID) pick = static_cast<int>(curIDs.size()) + 1;
    cur->addItem(QString::fromStdString(c.Code) + u8(" — ") + QString::fromStdString(c.Name));
    curIDs.push_back(c.ID);
  }
  cur->setCurrentIndex(pick);
  busy = false;

  const std::optional<raru::Id> target =
      pick > 0 ? std::optional(curIDs[size_t(pick - 1)]) : std::nullopt;
  // The old Data is held until the new rows are in the table, and only then passed to retire().
  raru::DataPtr before = std::move(figures_.d);
  figures_ = accountsAt(a.d, pickerDay(date), target);
  // Captures only `this`, so a later call from toggle() works with the closed set as it is then.
  renderRows = [this] {
    t->set(accountRows(figures_, closed));
    for (int col : {1, 2}) widenToFit(t, col);
  };
  renderRows();
  retire(std::move(before));
}

void accountsPage::toggle(int row, int dir) {
  const raru::Folder* f = rowFolder(t->m->row(row));
  if (!f) return;
  const bool open = !closed.count(f->ID);
  const bool want = dir > 0 ? true : dir < 0 ? false : !open;
  // Asking to open a folder that is already open ends here, with no redraw.
  if (want == open) return;
  if (want) {
    closed.erase(f->ID);
  } else {
    closed.insert(f->ID);
  }
  if (renderRows) {
    renderRows();
  } else {
    refresh();
  }
}

void accountsPage::activate() {
  const trow* r = t->currentRow();
  if (!r) return;
  if (rowAccount(r)) {
    showOps();
  } else if (r->branch) {
    t->toggle(t->currentIndex(), 0);
  }
}

void accountsPage::showOps() {
  const trow* r = t->currentRow();
  if (const raru::Account* acc = rowAccount(r)) {
    a.showOps("a" + std::to_string(acc->ID));
  } else if (const raru::Folder* f = rowFolder(r)) {
    a.showOps("f" + std::to_string(f->ID));
  }
}

void accountsPage::edit() {
  const trow* r = t->currentRow();
  if (const raru::Account* acc = rowAccount(r)) {
    // A copy, because the pointer into the row would dangle if the table were refilled while the
    // dialog is open.
    const raru::Account copy = *acc;
    a.accountDialog(a.owner(), &copy, "");
  } else if (const raru::Folder* f = rowFolder(r)) {
    const raru::Folder copy = *f;
    folderDialog(a, a.owner(), &copy, "");
  }
}

void accountsPage::remove() {
  // Taken before the question, so act() gets the Data the user was looking at even if a.d is
  // replaced while the question is open.
  const raru::DataPtr seen = a.d;
  const trow* r = t->currentRow();
  if (const raru::Account* acc = rowAccount(r)) {
    const raru::Id id = acc->ID;
    if (!confirm(a.owner(), u8("Удалить счёт «") + QString::fromStdString(acc->Name) +
                                u8("»? Вместе со счётом будут удалены все его операции."))) {
      return;
    }
    a.act(seen, [this, id] { return a.s->DeleteAccount(id); });
  } else if (const raru::Folder* f = rowFolder(r)) {
    const raru::Id id = f->ID;
    if (!confirm(a.owner(), u8("Удалить папку «") + QString::fromStdString(f->Name) + u8("»?"))) {
      return;
    }
    a.act(seen, [this, id] { return a.s->DeleteFolder(id); });
  }
}

page* newAccountsPage(App& a, QWidget* tp) { return new accountsPage(a, tp); }

}  // namespace gui
