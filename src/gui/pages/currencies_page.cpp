/*
 * Shows currencies and exchange rates in two tables and routes their buttons, activation and keys
 * to dialogs, deletions and the rate download. refresh() fills both tables from one image of the
 * book, and each row carries a raw pointer to its record in that image. The page keeps the image
 * in shown_, so the records outlive a change of App::d. Dialogs that report success reload
 * everything; deletions go through App::act.
 */
#include "gui/pages/currencies_page.h"

#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>
#include <any>

#include "gui/app.h"
#include "gui/dialogs/confirm.h"
#include "gui/dialogs/currency_dialogs.h"
#include "gui/dialogs/rate_download.h"
#include "gui/pages.h"
#include "gui/palette.h"
#include "gui/text.h"
#include "gui/widgets/build.h"
#include "gui/widgets/key_actions.h"
#include "gui/widgets/table.h"
#include "gui/widgets/values.h"

namespace gui {

currenciesPage::currenciesPage(App& app, QWidget* tp) : QWidget(tp), a(app) {
  if (tp->layout()) tp->layout()->addWidget(this);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  QWidget* buttons = hbox(this);
  v->addWidget(buttons);
  button(buttons, u8("Добавить валюту…"), [this] { editCurrency(nullptr); });
  button(buttons, u8("Добавить курс…"), [this] { editRate(nullptr); });
  fetch = button(buttons, u8("Загрузить курсы ЦБ РФ…"), [this] { fetchDialog(); });
  spacer(buttons);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  v->addWidget(split, 1000);
  // Adds one titled column to the splitter; the caller puts its table and buttons into the
  // returned widget.
  auto pane = [&](const char* title) {
    QWidget* p = vbox(split);
    split->addWidget(p);
    label(p, u8(title));
    return p;
  };
  QWidget* left = pane("Валюты");
  curs = table::newTable(
      left, {{u8("Обозначение"), 90}, {u8("Название"), 200}, {u8("Знаков"), 60, true}}, false);
  // The pane opens wide enough for its three columns and the frame.
  left->setMinimumWidth(px(left, scaled(90 + 200 + 60 + 24)));
  QWidget* lb = hbox(left);
  button(lb, u8("Изменить…"), [this] { editCurrency(currentCurrency()); });
  button(lb, u8("Удалить"), [this] { deleteCurrency(); });
  spacer(lb);
  connect(curs->tv, &QAbstractItemView::activated, this,
          [this] { editCurrency(currentCurrency()); });

  QWidget* right = pane("Курсы валют");
  rates = table::newTable(right, {{u8("Дата"), 100}, {u8("Курс"), 320}}, false);
  QWidget* rb = hbox(right);
  button(rb, u8("Изменить…"), [this] { editRate(currentRate()); });
  button(rb, u8("Удалить"), [this] { deleteRate(); });
  spacer(rb);
  connect(rates->tv, &QAbstractItemView::activated, this, [this] { editRate(currentRate()); });
  onKeys(rates->tv, {{Qt::Key_Delete, [this] { deleteRate(); }}});
  // Extra width goes to the rates; the currencies pane keeps its size when the window grows.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
}

const raru::Currency* currenciesPage::currentCurrency() const {
  const trow* r = curs->currentRow();
  // any_cast needs the exact stored type, const included. refresh() stores the address of a const
  // reference, which matches; a pointer to non-const would throw.
  return r ? std::any_cast<const raru::Currency*>(r->data) : nullptr;
}

const raru::Rate* currenciesPage::currentRate() const {
  const trow* r = rates->currentRow();
  return r ? std::any_cast<const raru::Rate*>(r->data) : nullptr;
}

void currenciesPage::refresh() {
  if (!a.d) return;
  shown_ = a.d;
  const raru::Data& d = *shown_;
  std::vector<trow> cr;
  cr.reserve(d.Currencies.size());
  for (const raru::Currency& c : d.Currencies) {
    trow r;
    r.cells = {QString::fromStdString(c.Code), QString::fromStdString(c.Name),
               QString::number(c.Precision)};
    r.key = static_cast<int64_t>(c.ID);
    // Points at the element inside the image, so the loop must go by reference: the address of a
    // copy would dangle after the iteration.
    r.data = &c;
    cr.push_back(std::move(r));
  }
  curs->set(std::move(cr));
  std::vector<trow> rr;
  rr.reserve(d.Rates.size());
  // A rate whose currency is not found still gets its row, with an empty code.
  auto code = [&](raru::Id id) {
    const raru::Currency* c = d.CurrencyByID(id);
    return c ? QString::fromStdString(c->Code) : QString();
  };
  // Walks backwards, so the last rate in the book's order is the top row.
  for (auto it = d.Rates.rbegin(); it != d.Rates.rend(); ++it) {
    const raru::Rate& x = *it;
    trow r;
    // The second currency stands on the left: Value2 1 in USD and Value1 90 in RUB read "1 USD =
    // 90 RUB". Passing all four texts to one arg() call keeps a "%1" inside a code from being
    // replaced in turn.
    r.cells = {dateRu(x.Date),
               QStringLiteral("%1 %2 = %3 %4")
                   .arg(plain(x.Value2), code(x.Currency2), plain(x.Value1), code(x.Currency1))};
    r.key = static_cast<int64_t>(x.ID);
    r.data = &x;
    rr.push_back(std::move(r));
  }
  rates->set(std::move(rr));
}

void currenciesPage::editCurrency(const raru::Currency* c) {
  if (currencyDialog(a, c)) a.reloadAll(false);
}

void currenciesPage::deleteCurrency() {
  // The image is taken before the question and handed to act() with the change, since App::d may
  // be replaced while the question is open.
  const raru::DataPtr seen = a.d;
  const raru::Currency* c = currentCurrency();
  if (!c) return;
  const raru::Id id = c->ID;
  if (!confirm(a.owner(), u8("Удалить валюту «") + QString::fromStdString(c->Name) + u8("»?"))) {
    return;
  }
  a.act(seen, [this, id] { return a.s->DeleteCurrency(id); });
}

void currenciesPage::editRate(const raru::Rate* r) {
  if (rateDialog(a, r)) a.reloadAll(false);
}

void currenciesPage::deleteRate() {
  const raru::DataPtr seen = a.d;
  const raru::Rate* r = currentRate();
  if (!r) return;
  // Copied out so that the callback needs just the id and not the record.
  const raru::Id id = r->ID;
  if (!confirm(a.owner(), u8("Удалить этот курс?"))) return;
  a.act(seen, [this, id] { return a.s->DeleteRate(id); });
}

// The download gets the button as well, because it stays disabled while one runs.
void currenciesPage::fetchDialog() { startRateDownload(a, fetch); }

page* newCurrenciesPage(App& a, QWidget* tp) { return new currenciesPage(a, tp); }

}  // namespace gui
