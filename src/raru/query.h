// The operation query: a filter over one Data image, a page of matching
// operations newest first, their count and per-currency totals.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "raru/data.h"

namespace raru {

// A zero (or absent, or empty-text) field places no restriction.
struct Filter {
  int64_t From = 0;       // first day included (a midnight); 0: no lower bound
  int64_t To = 0;         // last day included (a midnight); 0: no upper bound
  bool ByBudget = false;  // compare the budget date instead of the date
  // Present: the operation must touch one of them. Present but empty
  // matches nothing.
  std::optional<std::unordered_set<Id>> Accounts;
  // Present: the operation must carry one of them, used as given (pass a
  // category's descendants explicitly). Present but empty matches nothing.
  std::optional<std::unordered_set<Id>> Categories;
  // A lower-case, trimmed fragment of the operation's texts; the caller
  // lower-cases it.
  std::string Query;
  // "executed", "unexecuted", "recurring", "once", "locked", "unlocked";
  // anything else keeps every operation.
  std::string State;

  // Whether the operation passes every restriction of the filter.
  bool Match(const Tx& t) const;
};

// The operations of `d` that can pass the date bounds of `f`: with the
// operation date (not the budget date) the operations are in date order, so
// the bounds cut one contiguous run of d.Txs, found by bisection. Every
// operation outside the run fails f.Match; those inside still need it.
Run<TxList::const_iterator> Candidates(const Data& d, const Filter& f);

// Income and expense of the counted operations in one currency, not
// converted. Expense is zero or negative.
struct Total {
  Id Currency = 0;  // 0 for amounts of an account that is not in the book
  Money Income = 0;
  Money Expense = 0;
};

struct Page {
  // Newest first; they point into the Data the page was made from and live
  // only as long as it.
  std::vector<const Tx*> Items;
  int64_t Count = 0;          // every passing operation
  std::vector<Total> Totals;  // by ascending currency id
};

// Every operation of `d` that passes `f`. Items skip the `offset` newest and
// hold at most `limit` (0 or less: all the rest); Count and Totals always
// cover all of them. Totals count executed operations other than balance
// fixes; a transfer between two accounts in scope counts nothing.
Page Query(const Data& d, Filter f, int64_t offset, int64_t limit);

// Lower case by the Unicode simple case mapping, code point by code point;
// bytes that are not valid UTF-8 are kept as they are.
std::string LowerUtf8(std::string_view s);

}  // namespace raru
