// Data series over period buckets, and account balances over time, in one
// report currency. Pure reads of one Data image; amounts that cannot be
// converted are left out without notice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "raru/data.h"
#include "raru/turnover.h"

namespace raru {

struct SeriesLine {
  Id ID = 0;
  std::string Name;
  int64_t Hue = 0;
  bool HideBars = false;
  bool HideLine = false;
  std::vector<Money> Values;  // one per bucket
};

struct Dynamics {
  std::vector<Bucket> Buckets;
  std::vector<SeriesLine> Lines;
};

struct BalanceLine {
  Id Account = 0;
  std::string Name;
  std::vector<Money> Values;  // one per bucket
};

struct BalanceSeries {
  std::vector<Bucket> Buckets;
  std::vector<BalanceLine> Lines;  // accounts with a non-zero value somewhere
  std::vector<Money> Total;        // one per bucket
};

using IdSet = std::unordered_set<Id>;

// The categories a series accepts: its listed ones with all their
// descendants; none when it lists none (no restriction).
std::optional<IdSet> seriesCats(const Data& d, const Series& s);

struct SeriesAmount {
  Money Amount = 0;
  Id Account = 0;
  bool Taken = false;  // Amount and Account are meaningful only when set
};

// What series `s` takes from operation `t`, with `cats` from seriesCats:
// executed, non-recurring operations only; an income's amount, an
// expense's (negated when Absolute), a transfer's received side before its
// sent side; never a balance fix.
SeriesAmount SeriesValue(const Series& s, const Tx& t, const std::optional<IdSet>& cats);

// Each series (all when `series` is absent, in id order) summed per bucket
// of [from, to] by `step`, the operations placed by their budget date when
// `byBudget`, else by their date. Every series asked for gets a line.
Dynamics DynamicsReport(const Data& d, int64_t from, int64_t to, std::string_view step,
                        const std::optional<IdSet>& series, Id currency, bool byBudget);

// Each account's balance (all accounts when `accounts` is absent) at the end
// of each bucket's last day, or of `to` for the bucket holding it, converted
// at that day. One forward pass over the operations.
BalanceSeries BalanceReport(const Data& d, int64_t from, int64_t to, std::string_view step,
                            const std::optional<IdSet>& accounts, Id currency);

}  // namespace raru
