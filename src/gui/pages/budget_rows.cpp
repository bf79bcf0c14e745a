/*
 * Flattens budget items linked by parent id into a depth-first list of table rows. budgetRows
 * first groups the items by parent, with 0 for those without one; then group and add call each
 * other, so that each row is followed by its whole branch.
 */
#include "gui/pages/budget_rows.h"

#include <unordered_map>

#include "gui/widgets/values.h"

namespace gui {

const char* const kOverBudget = "▲ превышен";
const char* const kWithinBudget = "✓ в пределах";

namespace {

constexpr int kMaxDepth = 20;

struct walker {
  std::unordered_map<raru::Id, std::vector<const raru::BudgetRow*>> byParent;
  int prec;
  QColor neg;
  std::vector<trow> out;

  void add(const raru::BudgetRow& b, int depth) {
    trow r;
    r.cells << QString(6 * depth, QChar(' ')) + QString::fromStdString(b.Name);
    const bool planned = b.Plan != 0;
    r.cells << (planned ? fmtMoney(b.Plan, prec) : QString());
    r.cells << fmtMoney(b.Fact, prec);
    r.cells << (planned ? fmtMoney(raru::SumMoney(b.Plan, raru::NegMoney(b.Fact)), prec)
                        : QString());
    if (!planned) {
      r.cells << QString();
    } else if (b.Plan > 0 && (b.Fact > b.Plan || b.Fact == raru::kMoneyOverflow)) {
      r.cells << QString::fromUtf8(kOverBudget);
      r.colors[3] = neg;
      r.colors[4] = neg;
    } else {
      r.cells << QString::fromUtf8(kWithinBudget);
    }
    for (raru::Money m : b.Months) r.cells << (m != 0 ? fmtMoney(m, prec) : QString());
    r.key = rowKey(static_cast<std::int64_t>(b.ID));
    r.data = b;
    r.depth = depth;
    out.push_back(std::move(r));
    // Depth starts at 0, so a row at depth 20 is still shown but its children are not.
    if (depth < kMaxDepth) group(b.ID, depth + 1);
  }

  void group(raru::Id parent, int depth) {
    auto it = byParent.find(parent);
    if (it == byParent.end()) return;
    for (const raru::BudgetRow* b : it->second) add(*b, depth);
  }
};

}  // namespace

std::vector<trow> budgetRows(const std::vector<raru::BudgetRow>& rows, int prec,
                             const QColor& neg) {
  walker w{{}, prec, neg, {}};
  // The map holds pointers into `rows`, which stays unchanged until the walk ends; the finished
  // table rows hold copies.
  for (const raru::BudgetRow& b : rows) w.byParent[b.Parent.value_or(0)].push_back(&b);
  w.group(0, 0);
  return std::move(w.out);
}

}  // namespace gui
