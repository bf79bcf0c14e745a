/*
 * Turns operation records into table cells, colours and status text, and the filter bar's values
 * into a raru::Filter, without touching a widget. A row from opsTableRows carries only a pointer
 * to its record; when the view asks for a cell, opsCells gets that record back through opsTx and
 * passes it to opsCellText and opsCellTone. Both of these switch on opsColumn, so the enum,
 * kOpsColumnSpecs and the two switches have to change together. The rows do not own their records:
 * the book must stay alive as long as they are in use.
 */
#include "gui/pages/ops_rows.h"

#include <algorithm>

#include "gui/kind_captions.h"
#include "gui/palette.h"
#include "gui/text.h"
#include "gui/widgets/tree_nodes.h"
#include "gui/widgets/values.h"
#include "raru/dates.h"
#include "raru/names.h"

namespace gui {

// Entries follow the order of opsColumn, because opsCellText and opsCellTone pick a cell by that
// index. A missing entry would still compile and leave a null title at the end. Two columns share
// the title "Остаток"; only the label tells them apart.
const std::array<opsColumnSpec, kOpsColumns> kOpsColumnSpecs = {{
    {"Дата", 125, false, "Дата"},
    {"Вид", 110, false, "Вид"},
    {"Со счёта", 150, false, "Со счёта"},
    {"Расход", 100, true, "Расход"},
    {"Остаток", 100, true, "Остаток после расхода"},
    {"На счёт", 150, false, "На счёт"},
    {"Приход", 100, true, "Приход"},
    {"Остаток", 100, true, "Остаток после прихода"},
    {"Категории", 200, false, "Категории"},
    {"Кол-во", 60, true, "Кол-во"},
    {"Примечание", 260, false, "Примечание"},
}};

// Indexed by opsFilterBar::state. opsFilterOf sets no state for index 0, so the item for all
// operations has to stay first.
const std::array<opsStateItem, 5> kOpsStates = {{
    {"Все операции", ""},
    {"Выполненные", "executed"},
    {"Невыполненные", "unexecuted"},
    {"Повторяющиеся", "recurring"},
    {"Заблокированные", "locked"},
}};

namespace {

// Decimals of an account's currency; 2 when either is not in the book.
int decimalsOf(const raru::Data& d, const raru::OptId& account) {
  const raru::Account* a = account ? d.AccountByID(*account) : nullptr;
  const raru::Currency* c = a ? d.CurrencyByID(a->Currency) : nullptr;
  return c ? static_cast<int>(c->Precision) : 2;
}

QString accountName(const raru::Data& d, const raru::OptId& account) {
  return qs(raru::AccountName(d, account));
}

// No amount gives an empty cell, while a stored zero still goes through fmtMoney.
QString amount(const raru::Data& d, const raru::OptId& account, const raru::OptMoney& m) {
  return m ? fmtMoney(*m, decimalsOf(d, account)) : QString();
}

QString dateText(int64_t t, bool useTime) {
  QString s = dateRu(t);
  if (useTime) {
    raru::CivilTime c = raru::DateOf(t);
    // Both numbers are padded to two digits: 9 hours 5 minutes gives " 09:05".
    s += QStringLiteral(" %1:%2").arg(c.hour, 2, 10, QChar('0')).arg(c.minute, 2, 10, QChar('0'));
  }
  return s;
}

QString categoryNames(const raru::Data& d, const raru::Tx& t) {
  QString out;
  for (raru::Id id : t.Categories) {
    const raru::Category* c = d.CategoryByID(id);
    // An unknown id is skipped before the separator is added, so ids for A, a missing one and B
    // give "A, B".
    if (!c) continue;
    if (!out.isEmpty()) out += QStringLiteral(", ");
    out += qs(c->Name);
  }
  return out;
}

bool isBalance(const raru::Tx& t) { return t.Kind == raru::Kind::Balance; }

}  // namespace

QString opsKindText(const raru::Tx& t) {
  auto it = kindCaptions.find(t.Kind);
  QString s = it == kindCaptions.end() ? QString() : it->second;
  // The order of these tests is the priority: a recurrent operation that is also locked and not
  // executed shows only the first mark.
  if (t.Recurrent) return s + QStringLiteral(" · повтор");
  if (t.Locked) return s + QStringLiteral(" · блок");
  if (!t.Executed) return s + QStringLiteral(" · не вып.");
  return s;
}

QString opsCellText(const raru::Data& d, const raru::Tx& t, int col, bool useTime) {
  switch (col) {
    case colDate:
      return dateText(t.DateTime, useTime);
    case colKind:
      return opsKindText(t);
    case colFrom:
      return accountName(d, t.ExpAcc);
    case colExpense:
      // A Balance operation shows neither amount nor an expense-side balance; of the four money
      // columns only colIncBal can be filled for it.
      return isBalance(t) ? QString() : amount(d, t.ExpAcc, t.ExpAmt);
    case colExpBal:
      return t.Executed && !isBalance(t) ? amount(d, t.ExpAcc, t.ExpBal) : QString();
    case colTo:
      return accountName(d, t.IncAcc);
    case colIncome:
      return isBalance(t) ? QString() : amount(d, t.IncAcc, t.IncAmt);
    case colIncBal:
      return t.Executed ? amount(d, t.IncAcc, t.IncBal) : QString();
    case colCats:
      return categoryNames(d, t);
    case colQty:
      // Quantities are fixed-point numbers scaled by kMoneyScale, so this value is exactly one; it
      // is left blank like a missing quantity.
      return t.Quantity && *t.Quantity != raru::kMoneyScale ? plain(*t.Quantity) : QString();
    case colNote: {
      QString s = qs(t.Comment);
      // Keeps the note on one line. A "\r\n" pair becomes two spaces.
      s.replace(QChar('\r'), QChar(' '));
      s.replace(QChar('\n'), QChar(' '));
      return s;
    }
    default:
      return {};
  }
}

// The conditions mirror those in opsCellText, so a tone is given only where a text is shown. An
// expense or income is coloured whenever it is present, a balance only below zero.
opsTone opsCellTone(const raru::Tx& t, int col) {
  switch (col) {
    case colExpense:
      return t.ExpAmt && !isBalance(t) ? opsTone::neg : opsTone::plain;
    case colIncome:
      return t.IncAmt && !isBalance(t) ? opsTone::pos : opsTone::plain;
    case colExpBal:
      return t.Executed && !isBalance(t) && t.ExpBal && *t.ExpBal < 0 ? opsTone::neg
                                                                      : opsTone::plain;
    case colIncBal:
      return t.Executed && t.IncBal && *t.IncBal < 0 ? opsTone::neg : opsTone::plain;
    default:
      return opsTone::plain;
  }
}

std::vector<col> opsCols() {
  std::vector<col> cols;
  for (const opsColumnSpec& c : kOpsColumnSpecs) {
    cols.push_back({QString::fromUtf8(c.title), c.width, c.right});
  }
  return cols;
}

std::vector<trow> opsTableRows(std::span<const raru::Tx* const> items) {
  std::vector<trow> rows(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    rows[i].key = items[i]->ID;
    // The type stored in the std::any is exactly const raru::Tx*, and opsTx has to name the same
    // type to get it back.
    rows[i].data = items[i];
    rows[i].muted = !items[i]->Executed;
  }
  return rows;
}

const raru::Tx* opsTx(const trow* r) {
  if (!r) return nullptr;
  // The pointer form of any_cast returns null instead of throwing when the row holds nothing or
  // another type.
  const auto* t = std::any_cast<const raru::Tx*>(&r->data);
  return t ? *t : nullptr;
}

cellSource opsCells(raru::DataPtr d, bool useTime) {
  cellSource s;
  // The captured DataPtr keeps the records behind the row pointers alive for as long as the cell
  // source exists.
  s.text = [d, useTime](const trow& r, int column) {
    const raru::Tx* t = opsTx(&r);
    return t ? opsCellText(*d, *t, column, useTime) : QString();
  };
  s.color = [d](const trow& r, int column) -> std::optional<QColor> {
    const raru::Tx* t = opsTx(&r);
    if (!t) return std::nullopt;
    switch (opsCellTone(*t, column)) {
      case opsTone::neg:
        return currentPalette().neg;
      case opsTone::pos:
        return currentPalette().pos;
      case opsTone::plain:
        break;
    }
    return std::nullopt;
  };
  return s;
}

QStringList opsStatusParts(const raru::Data& d, const raru::Page& p) {
  QStringList parts{QStringLiteral("Операций: %1").arg(p.Count)};
  for (const raru::Total& t : p.Totals) {
    const raru::Currency* c = d.CurrencyByID(t.Currency);
    const int dec = c ? static_cast<int>(c->Precision) : 2;
    // Expense totals carry a minus sign: income 500 and expense -200 read as 500, 200 and a change
    // of 300. The four-argument arg() substitutes in one pass, so a percent sign in a value is not
    // taken for a placeholder.
    parts << QStringLiteral("%1: приход %2, расход %3, изменение %4")
                 .arg(c ? qs(c->Code) : QString(), fmtMoney(t.Income, dec),
                      fmtMoney(-t.Expense, dec), fmtMoney(t.Income + t.Expense, dec));
  }
  return parts;
}

QString opsStatusLine(const raru::Data& d, const raru::Page& p) {
  return opsStatusParts(d, p).join(QString(6, QChar(' ')));
}

opsPeriod periodOf(int preset, int64_t today) {
  const raru::CivilTime c = raru::DateOf(today);
  // Takes the first and last month, both within the year of `today`; DaysIn supplies the last day,
  // including 29 February in leap years.
  auto span = [&](int first, int last) {
    return opsPeriod{raru::FromCivil(c.year, first, 1),
                     raru::FromCivil(c.year, last, raru::DaysIn(c.year, last))};
  };
  switch (preset) {
    case presetMonth:
      return span(c.month, c.month);
    case presetQuarter: {
      // Integer division finds the quarter's first month: for August, (8 - 1) / 3 * 3 + 1 = 7, so
      // the span is July to September.
      const int first = (c.month - 1) / 3 * 3 + 1;
      return span(first, first + 2);
    }
    case presetYear:
      return span(1, 12);
    default:
      return {};
  }
}

opsButtons opsButtonsFor(std::span<const raru::Tx* const> selection) {
  // all_of is true for an empty selection; opsButtonsOf turns both flags off when the count is 0.
  return opsButtonsOf(
      selection.size(),
      std::all_of(selection.begin(), selection.end(),
                  [](const raru::Tx* t) { return t->Executed; }),
      std::all_of(selection.begin(), selection.end(), [](const raru::Tx* t) { return t->Locked; }));
}

opsButtons opsButtonsOf(size_t count, bool allExecuted, bool allLocked) {
  opsButtons b;
  b.edit = count == 1;
  b.any = count > 0;
  b.allExecuted = b.any && allExecuted;
  b.allLocked = b.any && allLocked;
  // A mixed selection offers to execute or lock; the reverse wording needs every selected
  // operation to be in that state already.
  b.execText = b.allExecuted ? QStringLiteral("Отменить выполнение") : QStringLiteral("Выполнить");
  b.lockText = b.allLocked ? QStringLiteral("Разблокировать") : QStringLiteral("Заблокировать");
  return b;
}

raru::Filter opsFilterOf(const raru::Data& d, const opsFilterBar& bar) {
  raru::Filter f;
  f.From = bar.from ? raru::DayStart(bar.from) : 0;
  f.To = bar.to ? raru::DayStart(bar.to) : 0;
  f.ByBudget = bar.byBudget && d.GetSettings().UseBudgetDate;
  f.Accounts = scopeAccounts(d, bar.scope);
  if (!bar.cats.empty()) {
    f.Categories = d.Descendants(parseID(bar.cats));
  }
  f.Query = raru::LowerUtf8(bar.search.trimmed().toStdString());
  // Index 0 and any index outside the list leave the filter's state at its default, which also
  // keeps the array access in range.
  if (bar.state > 0 && bar.state < static_cast<int>(kOpsStates.size())) {
    f.State = kOpsStates[bar.state].code;
  }
  return f;
}

}  // namespace gui
