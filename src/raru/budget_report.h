// The yearly budget: each item's plan against its actual figures, with
// groups adding up their members. A pure read of one Data image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raru/data.h"

namespace raru {

struct BudgetRow {
  Id ID = 0;
  OptId Parent;
  std::string Name;  // the series' name when the item's own is empty
  OptId Series;
  std::string Type;                // the limit's "Y" or "N"; empty without a limit
  OptMoney Value;                  // the limit's entered sum
  Money Plan = 0;                  // "Y": Value, "N": 12 x Value; plus the members' plans
  Money Fact = 0;                  // magnitudes of what the series takes; plus the members'
  std::array<Money, 12> Months{};  // January first
};

// One row per budget item, in Data.BudgetItems order, for `year` in currency
// `currency`. Operations are dated by their budget date when the book's
// "UseBudgetDate" property is "1". Amounts that cannot be converted are left
// out without notice.
std::vector<BudgetRow> BudgetReport(const Data& d, int64_t year, Id currency);

}  // namespace raru
