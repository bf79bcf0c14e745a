/*
 * Shows one year's budget in one currency, with the totals first and the months after them. A new
 * year or currency calls refresh(), which refills the currency list and puts the report's rows
 * into the table. Limits, edits and deletions start from the BudgetRow stored in the current row.
 * An accepted limit reloads the data through the App, and a deletion is handed to its act().
 */
#include "gui/pages/budget_page.h"

#include <QComboBox>
#include <QDate>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/app.h"
#include "gui/dialogs/budget_item_dialog.h"
#include "gui/dialogs/confirm.h"
#include "gui/pages.h"
#include "gui/pages/budget_rows.h"
#include "gui/palette.h"
#include "gui/text.h"
#include "gui/widgets/build.h"
#include "gui/widgets/table.h"
#include "raru/budget_report.h"
#include "raru/dates.h"

namespace gui {

namespace {

const raru::BudgetRow* rowOf(const trow* r) {
  return r ? std::any_cast<raru::BudgetRow>(&r->data) : nullptr;
}

}  // namespace

budgetPage::budgetPage(App& app, QWidget* tp) : QWidget(tp), a(app) {
  pageColumn(this, tp);
  QWidget* row = hbox(this);
  label(row, u8("Бюджет на год:"));
  year = new QSpinBox(row);
  row->layout()->addWidget(year);
  year->setRange(1900, 2200);
  year->setValue(static_cast<int>(raru::DateOf(raru::NowNaive()).year));
  // The book is read once a year is typed in full, not at every digit.
  year->setKeyboardTracking(false);
  year->setFixedWidth(px(this, scaled(86)));
  year->setFixedHeight(px(this, ctlHeight()));
  inputColors(year);
  // Connected after setValue(), so setting the first year does not call refresh().
  connect(year, &QSpinBox::valueChanged, this, [this] {
    if (!busy) refresh();
  });
  label(row, u8("В валюте:"));
  cur = dropdown(row, {}, -1, [this](int) {
    if (!busy) refresh();
  });
  spacer(row);
  button(row, u8("Добавить статью…"), [this] { add(); });
  button(row, u8("Лимит…"), [this] { limit(); });
  button(row, u8("Изменить…"), [this] { edit(); });
  button(row, u8("Удалить"), [this] { remove(); });

  std::vector<col> cols{{u8("Статья бюджета"), 240, false},
                        {u8("План"), 110, true},
                        {u8("Факт"), 110, true},
                        {u8("Остаток"), 110, true},
                        {u8("Статус"), 110, false}};
  // The months follow five fixed columns, so January is column 5 and December column 16, counted
  // from 0.
  for (const char* m :
       {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"}) {
    cols.push_back({u8(m), 80, true});
  }
  t = table::newTable(this, std::move(cols), false);
  connect(t->tv, &QAbstractItemView::activated, this, [this] { limit(); });
  contextMenu(t->tv, {{u8("Лимит…"), [this] { limit(); }},
                      {u8("Изменить…"), [this] { edit(); }},
                      {u8("Удалить"), [this] { remove(); }},
                      {QString(), {}},
                      {u8("Добавить статью…"), [this] { add(); }}});
}

// This list has no leading entry, unlike the one on the accounts page, so index 2 is curIDs[2].
// Gives 0 when nothing is selected.
raru::Id budgetPage::currency() const {
  const int i = cur->currentIndex();
  return i >= 0 && i < static_cast<int>(curIDs.size()) ? curIDs[static_cast<size_t>(i)] : 0;
}

void budgetPage::refresh() {
  if (!a.d) return;
  const raru::Data& d = *a.d;
  busy = true;
  // Read before the clearing, since currency() needs both the list and curIDs.
  const raru::Id was = currency();
  cur->clear();
  curIDs.clear();
  // Falls back to the first currency when the former one is gone, and to −1 when the book has
  // none.
  int at = d.Currencies.empty() ? -1 : 0;
  for (const raru::Currency& c : d.Currencies) {
    if (c.ID == was) at = static_cast<int>(curIDs.size());
    cur->addItem(QString::fromStdString(c.Code) + u8(" — ") + QString::fromStdString(c.Name));
    curIDs.push_back(c.ID);
  }
  cur->setCurrentIndex(at);
  busy = false;
  const raru::Id id = currency();
  const raru::Currency* c = d.CurrencyByID(id);
  // Without a currency the id is 0; if no record is found, amounts get two decimals.
  const int prec = c ? static_cast<int>(c->Precision) : 2;
  t->set(budgetRows(raru::BudgetReport(d, year->value(), id), prec, currentPalette().neg));
}

void budgetPage::limit() {
  const raru::BudgetRow* r = rowOf(t->currentRow());
  if (!r) return;
  // Copied out, since the table's row may be replaced while the dialog is open.
  const raru::BudgetRow row = *r;
  if (limitDialog(a, a.owner(), row, year->value(), currency())) a.reloadAll(false);
}

void budgetPage::remove() {
  const raru::DataPtr seen = a.d;
  const raru::BudgetRow* r = rowOf(t->currentRow());
  if (!r || !a.s) return;
  // Just the id goes past the question, so the deletion does not depend on the row still being
  // there.
  const raru::Id id = r->ID;
  if (!confirm(a.owner(), u8("Удалить статью «") + QString::fromStdString(r->Name) + u8("»?"))) {
    return;
  }
  a.act(seen, [this, id] { return a.s->DeleteBudgetItem(id); });
}

void budgetPage::edit() {
  const raru::BudgetRow* r = rowOf(t->currentRow());
  // Holds the copy for the length of the call, so the address passed to the dialog stays good.
  std::optional<raru::BudgetRow> row;
  if (r) row = *r;
  (void)budgetItemDialog(a, a.owner(), row ? &*row : nullptr, std::string());
}

void budgetPage::add() { (void)budgetItemDialog(a, a.owner(), nullptr, std::string()); }

page* newBudgetPage(App& a, QWidget* tp) { return new budgetPage(a, tp); }

}  // namespace gui
