/*
 * Builds the controls of all four reports once, then shows those the chosen kind needs. A changed
 * control goes through changed() to refresh(), which refills the drop-downs from the current book,
 * restores the choices and runs one of the show methods. The flag `busy` keeps the refilling from
 * starting another refresh. curIDs, clsIDs and pairs run parallel to the items of their boxes and
 * must be replaced together with them. The turnover report is kept as a member because the tree's
 * rows point into it, and opening a node only renders it again.
 */
#include "gui/pages/reports_page.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

#include "gui/app.h"
#include "gui/dialogs/confirm.h"
#include "gui/dialogs/series_dialog.h"
#include "gui/font_hooks.h"
#include "gui/pages.h"
#include "gui/pages/picker_adds.h"
#include "gui/palette.h"
#include "gui/text.h"
#include "gui/widgets/build.h"
#include "gui/widgets/chart.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/table.h"
#include "gui/widgets/tree_picker.h"
#include "gui/widgets/values.h"
#include "raru/dates.h"
#include "raru/dynamics.h"

namespace gui {

namespace {

// Indexed by the position in the step drop-down, so the order must match the items the constructor
// gives it: months, quarters, years, weeks.
const char* const kSteps[] = {"month", "quarter", "year", "week"};

// Re-selects `want` among `ids` (else the first item) without the box's
// handler seeing a change of the program's own making.
void reselect(QComboBox* box, const std::vector<raru::Id>& ids, raru::Id want) {
  int at = ids.empty() ? -1 : 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == want) at = static_cast<int>(i);
  }
  box->setCurrentIndex(at);
}

// Returns 0 when nothing is chosen, as with an empty box whose index is -1.
raru::Id chosen(const QComboBox* box, const std::vector<raru::Id>& ids) {
  const int i = box->currentIndex();
  return i >= 0 && i < static_cast<int>(ids.size()) ? ids[static_cast<size_t>(i)] : 0;
}

// Items replaced while the page is busy; the box keeps no stale choice.
void refill(QComboBox* box, const QStringList& items) {
  box->clear();
  box->addItems(items);
}

std::function<QString(double)> moneyFormat(int prec, const QString& code) {
  // Captures by value, because the returned function outlives this call inside the chart.
  return [prec, code](double v) {
    // NaN is a report sum past the range (Float of kMoneyOverflow).
    const double scaled = v * raru::kMoneyScale;
    // The bound lies just under the 64-bit limit of about 9.22e18, so llround cannot overflow.
    // NaN, infinities and anything larger become the overflow marker.
    const raru::Money m = std::isfinite(scaled) && std::fabs(scaled) < 9.2e18
                              ? static_cast<raru::Money>(std::llround(scaled))
                              : raru::kMoneyOverflow;
    QString t = fmtMoney(m, prec);
    return code.isEmpty() ? t : t + QStringLiteral(" ") + code;
  };
}

}  // namespace

int64_t reportsStart(int64_t today) {
  const raru::CivilTime c = raru::DateOf(today);
  // For 17 May 2024 this is 1 May 2014. Using day 1 avoids dates such as 29 February that the
  // earlier year may lack.
  return raru::FromCivil(c.year - 10, c.month, 1);
}

reportsPage::reportsPage(App& app, QWidget* tp) : QWidget(tp), a(app) {
  QVBoxLayout* v = pageColumn(this, tp);

  QWidget* row = hbox(this);
  auto onChange = [this](int) { changed(); };
  kind = dropdown(
      row, {u8("Обороты"), u8("Динамика оборотов"), u8("Остатки по счетам"), u8("Курсы валют")}, 0,
      onChange);
  const int64_t now = raru::DayStart(raru::NowNaive());
  from = dateEdit(row, reportsStart(now), false);
  label(row, u8("—"));
  to = dateEdit(row, now, false);
  for (dateField* f : {from, to}) {
    // Connected after both fields have their first day, so setting those does not call changed().
    connect(f, &QDateEdit::dateChanged, this, [this] { changed(); });
  }
  step = dropdown(row, {u8("По месяцам"), u8("По кварталам"), u8("По годам"), u8("По неделям")}, 0,
                  onChange);
  scope = newTreeSelect(row, u8("Счета"), u8("Любой счёт"), QStringLiteral("scope"));
  // indexOf returns -1 when the picker is not in the row's layout yet; only then is it added.
  if (row->layout()->indexOf(scope) < 0) row->layout()->addWidget(scope);
  scope->setFixedWidth(px(this, scaled(220)));
  accountPicker(a, scope);
  scope->onChange = [this](const std::string&) { changed(); };
  clsL = label(row, u8("В разбивке по:"));
  // This box and the two below start empty; refresh() fills them from the book.
  cls = dropdown(row, {}, -1, onChange);
  curL = label(row, u8("В валюте:"));
  cur = dropdown(row, {}, -1, onChange);
  pair = dropdown(row, {}, -1, onChange);
  spacer(row);

  tiles = hbox(this);
  // Must keep the order of turnoverTiles: showTurnover puts text i into tileVals[i].
  const char* titles[] = {"Приход", "Расход", "Финансовый результат", "Корректировки остатков"};
  const gui::palette& pal = currentPalette();
  for (int i = 0; i < 4; ++i) {
    auto* tile = new QFrame(tiles);
    tiles->layout()->addWidget(tile);
    QPalette p = tile->palette();
    p.setColor(QPalette::Window, pal.raised);
    tile->setPalette(p);
    tile->setAutoFillBackground(true);
    auto* tl = new QVBoxLayout(tile);
    const int m = px(this, scaled(8));
    tl->setContentsMargins(m, m / 2, m, m / 2);
    tl->setSpacing(2);
    QLabel* title = label(tile, u8(titles[i]));
    QPalette tp2 = title->palette();
    tp2.setColor(QPalette::WindowText, pal.ink2);
    title->setPalette(tp2);
    QLabel* val = label(tile, QString());
    tileVals[static_cast<size_t>(i)] = val;
    // The page may be gone before the hooks run (a test's window, say).
    queueFontHook([val = QPointer<QLabel>(val)] {
      if (val) val->setFont(scaledFont(QFont::Bold, 4.0 / 3.0));
    });
  }
  skipped = label(this, QString());
  skipped->setWordWrap(true);

  tree = table::newTable(this,
                         {{u8("Название"), 360, false},
                          {u8("Приход"), 140, true},
                          {u8("Расход"), 140, true},
                          {u8("% оборота"), 90, true}},
                         false);
  v->setStretchFactor(tree->tv, 1);
  tree->onToggle = [this](int r, int dir) { toggle(r, dir); };
  connect(tree->tv, &QAbstractItemView::activated, this, [this](const QModelIndex& i) {
    const trow* r = tree->m->row(i.row());
    // Only a branch has anything to open, so activating a leaf does nothing.
    if (r && r->branch) tree->toggle(i.row(), 0);
  });

  ch = newChart(this);
  v->setStretchFactor(ch, 1);

  lower = hbox(this);
  v->setStretchFactor(lower, 1);
  // A placeholder with the period column only. fillData() replaces the whole table for each chart
  // report, so no one may hold on to this pointer.
  data = table::newTable(lower, {{u8("Период"), 110, false}}, false);
  seriesBx = vbox(lower);
  seriesBx->setMinimumWidth(px(this, scaled(300)));
  seriesBx->setMaximumWidth(px(this, scaled(360)));
  label(seriesBx, u8("Серии данных"));
  series = table::newTable(seriesBx, {{u8("Название"), 220, false}}, false);
  connect(series->tv, &QAbstractItemView::activated, this, [this] { editCurrentSeries(); });
  QWidget* buttons = hbox(seriesBx);
  // Null asks for a new series; the button below passes the selected one.
  button(buttons, u8("Добавить…"), [this] { editSeries(nullptr); });
  button(buttons, u8("Изменить…"), [this] { editCurrentSeries(); });
  button(buttons, u8("Удалить"), [this] { deleteSeries(); });
  spacer(buttons);
  // Sets the first visibility only; the figures appear with the first refresh().
  showKind(0);
}

void reportsPage::changed() {
  // refresh() itself changes the controls, and without this test those changes would start it
  // again from within.
  if (!busy) refresh();
}

void reportsPage::showKind(int k) {
  // The numbers are positions in the `kind` drop-down. Turnover uses the tiles and the tree, the
  // other three share the chart and the lower area.
  const bool turn = k == 0, dyn = k == 1, bal = k == 2, rates = k == 3;
  step->setVisible(dyn || bal);
  scope->setVisible(turn || bal);
  clsL->setVisible(turn);
  cls->setVisible(turn);
  curL->setVisible(!rates);
  cur->setVisible(!rates);
  pair->setVisible(rates);
  tiles->setVisible(turn);
  // Only hidden here: whether it shows for turnover depends on its text, which showTurnover()
  // decides.
  if (!turn) skipped->setVisible(false);
  tree->tv->setVisible(turn);
  ch->setVisible(!turn);
  lower->setVisible(!turn);
  seriesBx->setVisible(dyn);
}

// Does nothing until a book is loaded. Each block below follows the same order: remember the
// choice, replace the items, choose again.
void reportsPage::refresh() {
  if (!a.d) return;
  const raru::Data& d = *a.d;
  busy = true;
  {
    // The choice is remembered by id, since positions may shift in a changed book. It must be read
    // before curIDs is cleared, because chosen() looks it up there.
    const raru::Id was = chosen(cur, curIDs);
    QStringList items;
    curIDs.clear();
    for (const raru::Currency& c : d.Currencies) {
      items << qs(c.Code) + u8(" — ") + qs(c.Name);
      curIDs.push_back(c.ID);
    }
    refill(cur, items);
    reselect(cur, curIDs, was);
  }
  {
    const raru::Id was = chosen(cls, clsIDs);
    QStringList items;
    clsIDs.clear();
    for (const raru::Classifier& c : d.Classifiers) {
      items << qs(c.Singular);
      clsIDs.push_back(c.ID);
    }
    refill(cls, items);
    reselect(cls, clsIDs, was);
  }
  {
    const std::string was = scope->value();
    scope->setNodes(accountNodes(d, true));
    scope->setValue(was);
  }
  {
    const int i = pair->currentIndex();
    // A pair has no id of its own, so it is copied whole before `pairs` is replaced and then found
    // again by comparison.
    const std::optional<ratePair> was = i >= 0 && i < static_cast<int>(pairs.size())
                                            ? std::optional(pairs[size_t(i)])
                                            : std::nullopt;
    pairs = ratePairs(d);
    QStringList items;
    int at = pairs.empty() ? -1 : 0;
    for (size_t p = 0; p < pairs.size(); ++p) {
      items << pairText(d, pairs[p]);
      if (was && pairs[p] == *was) at = static_cast<int>(p);
    }
    refill(pair, items);
    pair->setCurrentIndex(at);
  }
  // Cleared only after the last box is refilled, so one refresh runs one report.
  busy = false;
  const int k = kind->currentIndex();
  showKind(k);
  const int64_t f = pickerDay(from), t = pickerDay(to);
  const raru::Id currency = chosen(cur, curIDs);
  const raru::Currency* c = d.CurrencyByID(currency);
  // Without a known currency, amounts get two decimals and no code.
  const int prec = c ? static_cast<int>(c->Precision) : 2;
  const QString code = c ? qs(c->Code) : QString();
  // The clamp turns an index of -1, for no selection, into the first step instead of reading
  // outside the array.
  const std::string stepCode = kSteps[std::clamp(step->currentIndex(), 0, 3)];
  switch (k) {
    case 1:
      showDynamics(f, t, stepCode, currency, prec, code);
      break;
    case 2:
      showBalances(f, t, stepCode, currency, prec, code);
      break;
    case 3:
      showRates(f, t);
      break;
    default:
      showTurnover(f, t, currency, prec, code);
  }
}

void reportsPage::showTurnover(int64_t f, int64_t t, raru::Id currency, int prec,
                               const QString& code) {
  const raru::Data& d = *a.d;
  raru::Filter filter;
  filter.From = f;
  filter.To = t;
  filter.Accounts = scopeAccounts(d, scope->value());
  // Replaces the nodes that the tree's present rows point to, so nothing may read those rows' data
  // until renderTurnover() has set new ones.
  turnover = raru::TurnoverReport(d, filter, chosen(cls, clsIDs), currency);
  // The member of the same name hides the free function here, hence the gui:: prefix.
  turnoverTotal = gui::turnoverTotal(turnover);
  turnoverPrec = prec;
  const QStringList texts = turnoverTiles(turnover, prec, code);
  for (size_t i = 0; i < tileVals.size(); ++i) tileVals[i]->setText(texts[qsizetype(i)]);
  const QString note = skippedText(turnover.Skipped);
  skipped->setText(note);
  skipped->setVisible(!note.isEmpty());
  renderTurnover();
}

// Works from the stored report and the `open` map alone, so it can follow a toggle without
// computing the report again.
void reportsPage::renderTurnover() {
  const gui::palette& pal = currentPalette();
  tree->set(turnoverRows(turnover.Roots, open, turnoverTotal, turnoverPrec, pal.pos, pal.neg));
}

void reportsPage::toggle(int row, int dir) {
  const trow* r = tree->m->row(row);
  if (!r || !r->data.has_value()) return;
  // This form of any_cast throws on a type mismatch; addNode stores exactly a const raru::Node*,
  // and the test above rules out an empty value.
  const auto* n = std::any_cast<const raru::Node*>(r->data);
  const bool now = nodeOpen(open, n->ID, r->depth);
  // A positive dir opens, a negative one closes and 0 flips the present state.
  const bool want = dir > 0 ? true : dir < 0 ? false : !now;
  if (want == now) return;
  // Stored by node id, so the state carries over to the next report. The render that follows
  // replaces the rows, and r must not be used after it.
  open[n->ID] = want;
  renderTurnover();
}

void reportsPage::showDynamics(int64_t f, int64_t t, const std::string& stepCode, raru::Id currency,
                               int prec, const QString& code) {
  const raru::Data& d = *a.d;
  const raru::Dynamics r = raru::DynamicsReport(d, f, t, stepCode, std::nullopt, currency, false);
  chartData c = dynamicsChart(d, r);
  // The table has to be filled first, because the next statement moves the labels and series into
  // the chart. Table cells leave out the currency code, the chart's values include it.
  fillData(c.labels, c.series, moneyFormat(prec, QString()));
  ch->set(std::move(c.labels), std::move(c.series), c.bar, moneyFormat(prec, code));
  std::vector<trow> rows;
  for (const raru::Series& s : d.Series) {
    trow row;
    row.cells << qs(s.Name);
    row.key = rowKey(static_cast<std::int64_t>(s.ID));
    // Holds the id and not a pointer, so the row stays usable after the book is replaced;
    // editCurrentSeries() looks the series up again.
    row.data = s.ID;
    rows.push_back(std::move(row));
  }
  series->set(std::move(rows));
}

void reportsPage::showBalances(int64_t f, int64_t t, const std::string& stepCode, raru::Id currency,
                               int prec, const QString& code) {
  const raru::Data& d = *a.d;
  std::optional<raru::IdSet> accounts;
  // When the scope sets no limit, `accounts` stays without a value; otherwise the ids are copied
  // into the set that BalanceReport takes.
  if (auto s = scopeAccounts(d, scope->value())) accounts = raru::IdSet(s->begin(), s->end());
  const raru::BalanceSeries r = raru::BalanceReport(d, f, t, stepCode, accounts, currency);
  chartData c = balanceChart(r);
  // The table gets the total and the leading accounts, while the chart below keeps only the total;
  // they share the labels.
  fillData(c.labels, balanceTable(r), moneyFormat(prec, QString()));
  ch->set(std::move(c.labels), std::move(c.series), false, moneyFormat(prec, code));
}

void reportsPage::showRates(int64_t f, int64_t t) {
  const int i = pair->currentIndex();
  // Stays empty when no pair is chosen, so the table and chart are cleared instead of keeping the
  // previous pair's points.
  chartData c;
  if (i >= 0 && i < static_cast<int>(pairs.size())) {
    c = rateChart(*a.d, pairs[static_cast<size_t>(i)], f, t);
  }
  auto format = [](double v) { return decimal(4, v); };
  fillData(c.labels, c.series, format);
  ch->set(std::move(c.labels), std::move(c.series), false, format);
}

void reportsPage::fillData(const std::vector<QString>& labels, const std::vector<chartSeries>& s,
                           const std::function<QString(double)>& format) {
  // The columns follow the series, and a table's columns are fixed when it is
  // made: a new table takes the old one's place.
  std::vector<col> cols{{u8("Период"), 110, false}};
  for (const chartSeries& cs : s) cols.push_back({cs.name, 130, true});
  // The old view stays until the new one is in place, because it supplies the font, the palette
  // and the position in the layout.
  QWidget* old = data->tv;
  old->setUpdatesEnabled(false);
  table* t = table::newTable(lower, std::move(cols), false);
  t->tv->setFont(old->font());
  t->tv->setPalette(old->palette());
  auto* box = static_cast<QBoxLayout*>(lower->layout());
  // Takes the new view out of wherever it stands in the layout, so that it can go in at the old
  // one's index, to the left of the series box. removeWidget does not delete it.
  box->removeWidget(t->tv);
  box->insertWidget(box->indexOf(old), t->tv, 1000);
  delete old;
  // Has to follow at once, since `data` still refers to the table whose view was just deleted.
  data = t;
  data->set(dataRows(labels, s, format, currentPalette().neg));
}

void reportsPage::editCurrentSeries() {
  const trow* r = series->currentRow();
  const raru::Series* s = nullptr;
  if (r && a.d) {
    const raru::Id id = std::any_cast<raru::Id>(r->data);
    for (const raru::Series& x : a.d->Series) {
      // Points into the current book and is valid only until a reload; editSeries() makes its copy
      // before opening the dialog.
      if (x.ID == id) s = &x;
    }
  }
  editSeries(s);
}

void reportsPage::editSeries(const raru::Series* s) {
  if (!a.d || !a.s) return;
  // The dialog may reload the book; the series it edits is a copy.
  std::optional<raru::Series> copy;
  if (s) copy = *s;
  // The book is reloaded only when the dialog reports success; the copy lives until it has
  // returned.
  if (seriesDialog(a, copy ? &*copy : nullptr)) a.reloadAll(false);
}

void reportsPage::deleteSeries() {
  // Taken before the question is asked, so act() receives the book the user was looking at even if
  // a.d is replaced while the dialog is open.
  const raru::DataPtr seen = a.d;
  const trow* r = series->currentRow();
  if (!r || !a.d || !a.s) return;
  // Id and name are copied out before the dialog opens, so nothing after it depends on the row
  // still existing.
  const raru::Id id = std::any_cast<raru::Id>(r->data);
  const QString name = series->m->cell(series->currentIndex(), 0);
  if (!confirm(a.owner(), u8("Удалить серию данных «%1»?").arg(name))) return;
  a.act(seen, [this, id] { return a.s->DeleteSeries(id); });
}

page* newReportsPage(App& a, QWidget* tp) { return new reportsPage(a, tp); }

}  // namespace gui
