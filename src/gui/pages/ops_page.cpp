#include "gui/pages/ops_page.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <algorithm>

#include "gui/app.h"
#include "gui/dialogs/confirm.h"
#include "gui/pages.h"
#include "gui/pages/picker_adds.h"
#include "gui/palette.h"
#include "gui/text.h"
#include "gui/widgets/build.h"
#include "gui/widgets/column_chooser.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/key_actions.h"
#include "gui/widgets/opt_date.h"
#include "gui/widgets/popup.h"
#include "gui/widgets/table.h"
#include "gui/widgets/tree_nodes.h"
#include "gui/widgets/tree_picker.h"
#include "raru/dates.h"

namespace gui {

opsPage::opsPage(App& app, QWidget* tp) : QWidget(tp), a(app) {
  pageColumn(this, tp);

  QWidget* filters = hbox(this);
  from = new optDate(filters, 0);
  label(filters, u8("—"));
  to = new optDate(filters, 0);
  from->onChange = to->onChange = [this] { changed(); };
  period = dropdown(filters,
                    {u8("Период…"), u8("Весь период"), u8("Текущий месяц"), u8("Текущий квартал"),
                     u8("Текущий год")},
                    presetPick, [this](int i) {
                      if (!busy && i != presetPick) applyPreset(i);
                    });
  QStringList states;
  for (const opsStateItem& s : kOpsStates) states << u8(s.text);
  scope = newTreeSelect(filters, u8("Счета"), u8("Любой счёт"), QStringLiteral("scope"));
  accountPicker(a, scope);
  scope->onChange = [this](const std::string&) { changed(); };
  cats =
      newTreeSelect(filters, u8("Категории"), u8("Все категории"), QStringLiteral("filter-cats"));
  categoryPicker(a, cats);
  for (treeSelect* pick : {scope, cats}) {
    filters->layout()->addWidget(pick);
    pick->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  cats->onChange = [this](const std::string&) { changed(); };
  state = dropdown(filters, states, 0, [this](int) { changed(); });
  search = lineEdit(filters, {});
  search->setPlaceholderText(u8("Поиск в примечаниях"));
  search->setMinimumWidth(px(search, scaled(160)));
  connect(search, &QLineEdit::editingFinished, this, [this] { changed(); });
  byBudget = checkbox(filters, u8("по бюджетной дате"), false);
  connect(byBudget, &QCheckBox::toggled, this, [this] { changed(); });
  spacer(filters);
  // The bar holds nine controls on one row, which at their natural widths
  // need more than the window's default width at every scale. The dates
  // take the room of a date, the period drop-down that of "Период…" (it
  // shows nothing else; its list still opens as wide as its items), the
  // pickers give up the wide default of a dialog's field, and the state
  // drop-down gives way, its text elided, when the window is narrower.
  for (optDate* d : {from, to}) d->de->setMinimumWidth(px(d->de, scaled(94)));
  period->setMaximumWidth(px(period, scaled(100)));
  period->setMinimumWidth(px(period, scaled(90)));
  state->setMinimumWidth(px(state, scaled(105)));
  for (treeSelect* pick : {scope, cats}) pick->setMinimumWidth(px(pick, scaled(120)));

  QWidget* buttons = hbox(this);
  add = button(buttons, u8("Добавить…"), [this] { addNew(); });
  edit = button(buttons, u8("Изменить…"), [this] { editCurrent(); });
  dup = button(buttons, u8("Дублировать"), [this] { action("duplicate"); });
  exec = button(buttons, u8("Выполнить"), [this] { action("exec"); });
  lock = button(buttons, u8("Заблокировать"), [this] { action("lock"); });
  del = button(buttons, u8("Удалить"), [this] { action("delete"); });
  spacer(buttons);

  t = table::newTable(this, opsCols(), true);
  onKeys(t->tv, {{Qt::Key_Return, [this] { editCurrent(); }},
                 {Qt::Key_Insert, [this] { addNew(); }},
                 {Qt::Key_Delete, [this] { action("delete"); }}});
  connect(t->tv, &QTableView::doubleClicked, this, [this] { editCurrent(); });
  connect(t->tv->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { updateButtons(); });
  menu = contextMenu(t->tv, {
                                {u8("Изменить…"), [this] { editCurrent(); }},
                                {u8("Дублировать"), [this] { action("duplicate"); }},
                                {u8("Выполнить / отменить выполнение"), [this] { action("exec"); }},
                                {u8("Заблокировать / разблокировать"), [this] { action("lock"); }},
                                {},
                                {u8("Удалить"), [this] { action("delete"); }},
                                {},
                                {u8("Добавить…"), [this] { addNew(); }},
                            });

  std::map<int, QString> labels;
  for (int c = 0; c < kOpsColumns; ++c) labels[c] = u8(kOpsColumnSpecs[c].label);
  cols = columnChooser::newColumnChooser(t, menu, a.settings, "OpsHiddenColumns", labels);

  status = label(this, {});
  // The totals of many currencies are longer than any window: the line is
  // cut at the page's edge (the whole of it in the tooltip, a currency a
  // line) rather than widening the window past the screen.
  status->setSizePolicy(QSizePolicy::Ignored, status->sizePolicy().verticalPolicy());
  updateButtons();
}

void opsPage::addNew() {
  // Insert and the context menu get here without the button, so its enabled state, set by
  // updateButtons, serves as the read-only test.
  if (add->isEnabled()) a.txDialog(nullptr);
}

opsFilterBar opsPage::bar() const {
  opsFilterBar b;
  b.from = from->day();
  b.to = to->day();
  b.byBudget = byBudget->isChecked();
  b.scope = scope->value();
  b.cats = cats->value();
  b.state = state->currentIndex();
  b.search = search->text();
  return b;
}

raru::Filter opsPage::filter() const {
  if (!a.d) return {};
  return opsFilterOf(*a.d, bar());
}

void opsPage::changed() {
  if (!busy) refresh();
}

void opsPage::refresh() {
  const raru::DataPtr d = a.d;
  if (!d) return;
  const raru::Settings st = d->GetSettings();
  busy = true;
  scope->setNodes(accountNodes(*d, true));
  cats->setNodes(classifierNodes(*d));
  byBudget->setVisible(st.UseBudgetDate);
  busy = false;
  cols->allowed = [useQuantity = st.UseQuantity](int c) { return c != colQty || useQuantity; };
  cols->apply();
  const raru::Page p = raru::Query(*d, filter(), 0, 0);
  status->setText(opsStatusLine(*d, p));
  status->setToolTip(opsStatusParts(*d, p).join(QChar('\n')));
  // The old rows point into the old image until the new rows replace them.
  const raru::DataPtr old = std::exchange(shown_, d);
  t->m->setSource(opsCells(d, st.UseTime));
  t->set(opsTableRows(p.Items));
  updateButtons();
}

std::vector<const raru::Tx*> opsPage::selection() const {
  std::vector<const raru::Tx*> out;
  for (const trow* r : t->selectedRows()) {
    if (const raru::Tx* tx = opsTx(r)) out.push_back(tx);
  }
  return out;
}

const raru::Tx* opsPage::current() const {
  auto sel = selection();
  return sel.size() == 1 ? sel.front() : nullptr;
}

void opsPage::updateButtons() {
  // Straight from the selection's ranges: after Ctrl+A over 100 000 rows
  // this runs on every change, and a list of the rows would cost more than
  // the rest of the change.
  size_t count = 0;
  int only = -1;
  bool allExecuted = true, allLocked = true;
  for (const QItemSelectionRange& r : t->tv->selectionModel()->selection()) {
    for (int i = r.top(); i <= r.bottom(); ++i) {
      const raru::Tx* tx = opsTx(t->m->row(i));
      if (!tx) continue;
      // A row in two overlapping ranges is still one operation.
      if (i != only) ++count;
      // Row numbers are remembered for the first operation alone. A repeat of another row can
      // raise count again, which does no harm: by then it is at least 2, and opsButtonsOf tells
      // apart just 0, 1 and more.
      if (count == 1) only = i;
      allExecuted = allExecuted && tx->Executed;
      allLocked = allLocked && tx->Locked;
    }
  }
  const opsButtons b = opsButtonsOf(count, allExecuted, allLocked);
  // A null a.s counts as read-only.
  const bool writable = a.s && !a.s->ReadOnly();
  add->setEnabled(writable);
  edit->setEnabled(writable && b.edit);
  for (QPushButton* w : {dup, exec, lock, del}) w->setEnabled(writable && b.any);
  exec->setText(b.execText);
  lock->setText(b.lockText);
}

void opsPage::editCurrent() {
  // Return and a double click arrive here even while the edit button is disabled, hence the test
  // of its state.
  if (const raru::Tx* tx = current(); tx && edit->isEnabled()) a.txDialog(tx);
}

void opsPage::action(const std::string& name) {
  // Taken before the delete question, so act receives the image current when the action began even
  // if a.d is replaced while the question is open.
  const raru::DataPtr seen = a.d;
  const auto sel = selection();
  if (sel.empty() || !a.s || a.s->ReadOnly()) return;
  std::vector<raru::Id> ids;
  ids.reserve(sel.size());
  for (const raru::Tx* tx : sel) ids.push_back(tx->ID);
  // The direction follows the button captions. With one executed and one unexecuted operation
  // allExecuted is false, so both are set to executed; just a fully executed selection is turned
  // back. Locking works alike.
  const opsButtons b = opsButtonsFor(sel);
  if (name == "exec") {
    a.act(seen, [&] { return a.s->SetExecuted(ids, !b.allExecuted); });
  } else if (name == "lock") {
    a.act(seen, [&] { return a.s->SetLocked(ids, !b.allLocked); });
  } else if (name == "delete") {
    if (!confirm(a.owner(),
                 u8("Выбранные операции (%1) будут удалены. Продолжить?").arg(ids.size()))) {
      return;
    }
    a.act(seen, [&] { return a.s->DeleteTxs(ids); });
  } else if (name == "duplicate") {
    a.act(seen, [&] { return a.s->Duplicate(ids, false); });
  }
}

void opsPage::showScope(const std::string& key) {
  // The tree is filled first so that key is looked up among the present accounts, even before the
  // first refresh.
  if (a.d) scope->setNodes(accountNodes(*a.d, true));
  scope->setValue(key);
}

void opsPage::applyPreset(int preset) {
  const opsPeriod p = periodOf(preset, raru::NowNaive());
  // Without busy, setting from would already query with the new start and the old end. refresh
  // clears busy itself, so it has to come after the whole block. Going back to presetPick lets the
  // same preset be picked twice in a row.
  busy = true;
  from->set(p.from);
  to->set(p.to);
  period->setCurrentIndex(presetPick);
  busy = false;
  refresh();
}

// The page is a Qt child of tp, which deletes it; the caller does not own the result.
opsPage* newOpsPage(App& a, QWidget* tp) { return new opsPage(a, tp); }

}  // namespace gui
