// Period buckets, and the turnover of a period by the categories of one
// classifier in one report currency. Pure reads of one Data image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "raru/data.h"
#include "raru/query.h"

namespace raru {

// The most buckets any report is cut into.
inline constexpr size_t kMaxBuckets = 5000;

// Days [Start, End], both midnights (End is the last day, not the next).
struct Bucket {
  int64_t Start = 0;
  int64_t End = 0;
  std::string Label;
};

// Consecutive periods of `step` ("day", "week" from Monday, "month",
// "quarter", "year") from the one holding the day of `from` up to the one
// holding `to`, at most kMaxBuckets of them. Empty when `to` is before the
// first start or the step code is not one of these.
std::vector<Bucket> Buckets(int64_t from, int64_t to, std::string_view step);

// The index of the bucket holding `day` (a midnight), or -1. O(log n).
int64_t bucketIndex(const std::vector<Bucket>& buckets, int64_t day);

// One row of the turnover tree; sums include everything below it.
struct Node {
  Id ID = 0;  // 0 for a transfer or uncategorised row
  std::string Name;
  Money Income = 0;
  Money Expense = 0;  // zero or negative
  std::vector<Node> Children;
};

struct Turnover {
  // The classifier's trees that have amounts, then the transfer and
  // uncategorised rows, largest first.
  std::vector<Node> Roots;
  Money Income = 0;
  Money Expense = 0;
  Money Corrections = 0;  // balance fixes, not part of Result
  Money Result = 0;       // Income + Expense
  // Accounts with an amount that could not be converted, by byte order.
  std::vector<std::string> Skipped;
};

// The executed, non-recurring operations passing `f`, converted into
// `currency` at their date (budget date with f.ByBudget) and summed along
// the trees of classifier `classifier` (which may name none: then every
// amount goes to the transfer and uncategorised rows). A transfer with
// both sides in the filter's accounts moves nothing and is left out.
Turnover TurnoverReport(const Data& d, const Filter& f, Id classifier, Id currency);

}  // namespace raru
