/*
 * Cuts a period into labelled calendar buckets, and sums operations into category trees and named
 * rows in one currency. TurnoverReport passes once over the candidate operations, filing each
 * converted amount under a category id or a row text, and builds the trees from those sums only
 * afterwards. Buckets and bucketIndex stand apart from it: the index search relies on the
 * ascending order in which Buckets emits its periods.
 */
#include "raru/turnover.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "raru/convert.h"
#include "raru/dates.h"
#include "raru/names.h"

namespace raru {

namespace {

constexpr const char* kMonthShort[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                       "июл", "авг", "сен", "окт", "ноя", "дек"};

enum class Step { Day, Week, Month, Quarter, Year };

std::optional<Step> stepOf(std::string_view s) {
  if (s == "day") return Step::Day;
  if (s == "week") return Step::Week;
  if (s == "month") return Step::Month;
  if (s == "quarter") return Step::Quarter;
  if (s == "year") return Step::Year;
  return std::nullopt;
}

std::string dayLabel(int64_t day) {
  CivilTime c = DateOf(day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04lld", c.day, c.month,
                static_cast<long long>(c.year));
  return buf;
}

struct Sums {
  Money income = 0;
  Money expense = 0;
};

// The size of the net sum, not of the turnover: income 100 with expense -700 ranks as 600, and 500
// with -500 as 0. A sum that overflows ranks above the others.
Money magnitude(const Node& n) {
  Money v = SumMoney(n.Income, n.Expense);
  if (v == kMoneyOverflow) return std::numeric_limits<Money>::max();
  return v < 0 ? -v : v;
}

// Stable, so siblings of equal size stay in the order d.Children gave them.
void largestFirst(std::vector<Node>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const Node& a, const Node& b) { return magnitude(a) > magnitude(b); });
}

// `entered` holds the categories already in the tree: a parent cycle in a
// file written elsewhere would otherwise make the descent endless.
std::optional<Node> buildNode(const Data& d, Id id, const std::unordered_map<Id, Sums>& sums,
                              std::unordered_set<Id>& entered) {
  const Category* c = d.CategoryByID(id);
  if (!c || !entered.insert(id).second) return std::nullopt;
  Node n;
  n.ID = id;
  n.Name = c->Name;
  if (auto it = sums.find(id); it != sums.end()) {
    n.Income = it->second.income;
    n.Expense = it->second.expense;
  }
  // Children are finished first, so their sums already hold everything below them and one addition
  // per child is enough.
  for (Id child : d.Children(id)) {
    if (auto cn = buildNode(d, child, sums, entered)) {
      AddMoney(n.Income, cn->Income);
      AddMoney(n.Expense, cn->Expense);
      n.Children.push_back(std::move(*cn));
    }
  }
  largestFirst(n.Children);
  // Tested after the children are added: a category without amounts of its own stays when
  // something below it has one. The two sums are tested apart, so 500 and -500 keep the row
  // although its net is zero.
  if (n.Income == 0 && n.Expense == 0) return std::nullopt;
  return n;
}

}  // namespace

std::vector<Bucket> Buckets(int64_t from, int64_t to, std::string_view stepCode) {
  std::vector<Bucket> out;
  auto step = stepOf(stepCode);
  if (!step) return out;
  int64_t cur = DayStart(from);
  CivilTime c = DateOf(cur);
  // The year and month run beside `cur`, so that the longer steps follow the calendar rather than
  // a fixed number of days.
  int64_t y = c.year;
  int m = c.month;
  switch (*step) {
    case Step::Day:
      break;
    case Step::Week:
      // The weekday counts from Sunday as 0: Monday (1) goes back 0 days, Sunday (0) goes back 6.
      cur -= static_cast<int64_t>((c.weekday + 6) % 7) * kDay;
      break;
    case Step::Month:
      cur = FromCivil(y, m, 1);
      break;
    case Step::Quarter:
      // The first month of the quarter: for August, (8 - 1) / 3 * 3 + 1 = 7.
      m = (m - 1) / 3 * 3 + 1;
      cur = FromCivil(y, m, 1);
      break;
    case Step::Year:
      m = 1;
      cur = FromCivil(y, 1, 1);
      break;
  }
  // Only the start is compared with `to`, so the last bucket may end after it.
  while (cur <= to && out.size() < kMaxBuckets) {
    Bucket b;
    b.Start = cur;
    int64_t next = 0;
    char buf[48];
    switch (*step) {
      case Step::Day:
        next = cur + kDay;
        b.Label = dayLabel(cur);
        break;
      case Step::Week:
        next = cur + 7 * kDay;
        b.Label = dayLabel(cur);
        break;
      case Step::Month:
        std::snprintf(buf, sizeof buf, "%s %lld", kMonthShort[m - 1], static_cast<long long>(y));
        b.Label = buf;
        // Moved on only after the label is written, which needs the current month; December wraps
        // to January of the next year.
        if (++m > 12) m = 1, y++;
        next = FromCivil(y, m, 1);
        break;
      case Step::Quarter:
        std::snprintf(buf, sizeof buf, "%d кв %lld", (m - 1) / 3 + 1, static_cast<long long>(y));
        b.Label = buf;
        // From October 10 + 3 = 13 wraps to month 1 of the next year.
        if ((m += 3) > 12) m -= 12, y++;
        next = FromCivil(y, m, 1);
        break;
      case Step::Year:
        std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
        b.Label = buf;
        next = FromCivil(++y, 1, 1);
        break;
    }
    b.End = next - kDay;
    out.push_back(std::move(b));
    cur = next;
  }
  return out;
}

int64_t bucketIndex(const std::vector<Bucket>& buckets, int64_t day) {
  // The first bucket that does not end before `day`; this needs the buckets ascending by End.
  auto it = std::lower_bound(buckets.begin(), buckets.end(), day,
                             [](const Bucket& b, int64_t v) { return b.End < v; });
  // Besides days outside all buckets, this catches a time past midnight on a bucket's last day: it
  // is greater than End, and the next bucket starts later.
  if (it == buckets.end() || day < it->Start) return -1;
  return it - buckets.begin();
}

Turnover TurnoverReport(const Data& d, const Filter& f, Id classifier, Id currency) {
  Turnover out;
  const Classifier* cls = nullptr;
  for (const Classifier& c : d.Classifiers) {
    if (c.ID == classifier) {
      cls = &c;
      break;
    }
  }
  Converter convert(d, currency);
  std::unordered_map<Id, Sums> byCategory;
  std::unordered_map<std::string, Sums> byRow;
  std::unordered_set<std::string> skipped;
  // Whether a category lies in the chosen classifier's trees; climbing to
  // the root once per category rather than once per link.
  std::unordered_map<Id, bool> ours;
  // Reads `cls`, so it may be called only when a classifier was found.
  auto belongs = [&](Id cat) {
    auto [it, fresh] = ours.try_emplace(cat, false);
    if (fresh) {
      const Classifier* owner = d.ClassifierOf(cat).classifier;
      it->second = owner && owner->ID == cls->ID;
    }
    return it->second;
  };

  for (const Tx& t : Candidates(d, f)) {
    if (!t.Executed || t.Recurrent || !f.Match(t)) continue;
    int64_t date = f.ByBudget ? t.BudgetDate : t.DateTime;
    if (t.Kind == Kind::Balance) {
      const Account* a = t.IncAcc ? d.AccountByID(*t.IncAcc) : nullptr;
      if (!a) continue;
      // A fix may carry its amount on either side; a missing side counts as zero.
      Money fix = SumMoney(t.IncAmt.value_or(0), t.ExpAmt.value_or(0));
      if (Conversion c = convert(fix, a->Currency, date); c.OK) {
        AddMoney(out.Corrections, c.Amount);
      } else {
        skipped.insert(a->Name);
      }
      continue;
    }
    // Without an account filter every named account counts as inside, so an operation naming both
    // is dropped below. With only account A in the filter, a transfer from A to B stays, as an
    // expense of A.
    bool incIn = t.IncAcc && (!f.Accounts || f.Accounts->contains(*t.IncAcc));
    bool expIn = t.ExpAcc && (!f.Accounts || f.Accounts->contains(*t.ExpAcc));
    if (incIn && expIn) continue;
    std::optional<Id> cat;
    if (cls) {
      for (Id c : t.Categories) {
        // The last matching category wins, so an amount enters the trees once even when several
        // categories belong to this classifier.
        if (belongs(c)) cat = c;
      }
    }
    bool transfer = t.Kind == Kind::Transfer;
    if (incIn && t.IncAmt) {
      if (const Account* a = d.AccountByID(*t.IncAcc)) {
        if (Conversion c = convert(*t.IncAmt, a->Currency, date); c.OK) {
          AddMoney(out.Income, c.Amount);
          if (cat) {
            AddMoney(byCategory[*cat].income, c.Amount);
          } else if (transfer) {
            // Named after the other account. The text is the key, so transfers from accounts with
            // the same name share one row.
            AddMoney(byRow["Перевод со счёта «" + AccountName(d, t.ExpAcc) + "»"].income, c.Amount);
          } else {
            AddMoney(byRow["Неизвестный приход"].income, c.Amount);
          }
        } else {
          // An amount without a conversion enters no sum; the account's name is noted once however
          // many such amounts it has.
          skipped.insert(a->Name);
        }
      }
    }
    if (expIn && t.ExpAmt) {
      if (const Account* a = d.AccountByID(*t.ExpAcc)) {
        if (Conversion c = convert(*t.ExpAmt, a->Currency, date); c.OK) {
          // Added with its sign, not negated: Result is later a plain sum of both totals.
          AddMoney(out.Expense, c.Amount);
          if (cat) {
            AddMoney(byCategory[*cat].expense, c.Amount);
          } else if (transfer) {
            AddMoney(byRow["Перевод на счёт «" + AccountName(d, t.IncAcc) + "»"].expense, c.Amount);
          } else {
            AddMoney(byRow["Неизвестный расход"].expense, c.Amount);
          }
        } else {
          skipped.insert(a->Name);
        }
      }
    }
  }

  if (cls) {
    std::vector<Id> seen;
    for (const OptId& root : {cls->IncomeRoot, cls->ExpenseRoot, cls->TransferRoot}) {
      // Two roots may name the same category; its tree must not be listed twice.
      if (!root || std::find(seen.begin(), seen.end(), *root) != seen.end()) continue;
      seen.push_back(*root);
      std::unordered_set<Id> entered;
      if (auto n = buildNode(d, *root, byCategory, entered)) out.Roots.push_back(std::move(*n));
    }
  }
  std::vector<Node> rows;
  rows.reserve(byRow.size());
  for (auto& [name, s] : byRow) rows.push_back(Node{0, name, s.income, s.expense, {}});
  // Names break ties so that equal rows keep one order from run to run.
  std::sort(rows.begin(), rows.end(), [](const Node& a, const Node& b) {
    Money ma = magnitude(a), mb = magnitude(b);
    return ma != mb ? ma > mb : a.Name < b.Name;
  });
  for (Node& n : rows) out.Roots.push_back(std::move(n));
  out.Result = SumMoney(out.Income, out.Expense);
  out.Skipped.assign(skipped.begin(), skipped.end());
  // The set has no fixed order, so the names are sorted to give the same list each run.
  std::sort(out.Skipped.begin(), out.Skipped.end());
  return out;
}

}  // namespace raru
