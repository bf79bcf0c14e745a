/*
 * Builds the plan and fact of every budget item for one year in one currency. Operations dated in
 * the year are picked once; each item then takes its plan from its limits and its fact, month by
 * month, from the operations its data series accepts. A last pass adds children to their parents,
 * so it needs the rows complete.
 */
#include "raru/budget_report.h"

#include <unordered_map>

#include "raru/convert.h"
#include "raru/dates.h"
#include "raru/dynamics.h"

namespace raru {

namespace {

// Twelve months of an average monthly limit.
Money yearOfMonths(Money monthly) {
  Money out;
  // The overflow mark is passed on as it is instead of being multiplied.
  if (monthly == kMoneyOverflow || __builtin_mul_overflow(monthly, Money{12}, &out)) {
    return kMoneyOverflow;
  }
  return out;
}

}  // namespace

std::vector<BudgetRow> BudgetReport(const Data& d, int64_t year, Id currency) {
  const int64_t start = FromCivil(year, 1, 1);
  const int64_t end = FromCivil(year + 1, 1, 1);
  const bool byBudget = d.Prop("UseBudgetDate");
  std::vector<const Tx*> txs;
  for (const Tx& t : d.Txs) {
    int64_t date = byBudget ? t.BudgetDate : t.DateTime;
    if (date >= start && date < end) txs.push_back(&t);
  }

  std::vector<BudgetRow> rows;
  rows.reserve(d.BudgetItems.size());
  std::unordered_map<Id, size_t> rowOf;
  Converter convert(d, currency);
  for (const BudgetItem& item : d.BudgetItems) {
    BudgetRow r;
    r.ID = item.ID;
    r.Parent = item.Parent;
    r.Name = item.Name;
    r.Series = item.Series;
    const raru::Series* s = nullptr;
    if (item.Series) {
      for (const raru::Series& x : d.Series) {
        if (x.ID == *item.Series) {
          s = &x;
          break;
        }
      }
    }
    if (s && r.Name.empty()) r.Name = s->Name;
    for (const BudgetLimit& l : d.Limits) {
      if (l.Item != item.ID || l.Year != year || l.Currency != currency) continue;
      r.Type = l.Type;
      r.Value = l.Average;
      // Clears what an earlier matching limit may have set, since the last match wins. Type "N" is
      // a monthly average: 5000 gives a plan of 60000.
      r.Plan = 0;
      if (l.Average) r.Plan = l.Type == "N" ? yearOfMonths(*l.Average) : *l.Average;
    }
    if (s) {
      std::optional<IdSet> cats = seriesCats(d, *s);
      for (const Tx* t : txs) {
        SeriesAmount v = SeriesValue(*s, *t, cats);
        if (!v.Taken) continue;
        const Account* a = d.AccountByID(v.Account);
        if (!a) continue;
        int64_t date = byBudget ? t->BudgetDate : t->DateTime;
        Conversion c = convert(v.Amount, a->Currency, date);
        if (!c.OK) continue;
        // The sign goes before summing, so amounts of -300 and 200 give 500 rather than cancelling
        // out.
        Money m = c.Amount < 0 ? NegMoney(c.Amount) : c.Amount;
        AddMoney(r.Months[static_cast<size_t>(DateOf(date).month - 1)], m);
        AddMoney(r.Fact, m);
      }
    }
    rowOf.emplace(r.ID, rows.size());
    rows.push_back(std::move(r));
  }

  // Runs last to first, so that with parents stored before children a grandchild's 100 reaches its
  // parent before that parent's own total moves up.
  for (size_t i = rows.size(); i-- > 0;) {
    const BudgetRow& r = rows[i];
    if (!r.Parent) continue;
    auto it = rowOf.find(*r.Parent);
    // An item that names itself as parent (only a damaged file holds one)
    // would otherwise count its figures twice.
    if (it == rowOf.end() || it->second == i) continue;
    BudgetRow& p = rows[it->second];
    AddMoney(p.Plan, r.Plan);
    AddMoney(p.Fact, r.Fact);
    for (size_t m = 0; m < 12; m++) AddMoney(p.Months[m], r.Months[m]);
  }
  return rows;
}

}  // namespace raru
