// The budget page's table rows, computed from the budget report without a
// widget.
#pragma once

#include <QColor>
#include <QString>
#include <vector>

#include "gui/widgets/grid_model.h"
#include "raru/budget_report.h"

namespace gui {

extern const char* const kOverBudget;    // "▲ превышен"
extern const char* const kWithinBudget;  // "✓ в пределах"

// The report's rows as a tree, depth first from the items without a parent,
// members in report order, at most 21 levels deep (a member whose parent is
// no item of the book is not shown). Cells: the name after six blanks per
// level, plan, fact, remainder, status and the twelve months, amounts at
// `prec` decimals; plan, remainder and status empty without a plan, a month
// empty when zero. An exceeded plan draws the remainder and status in `neg`.
// Each row's key is the item id and its data the BudgetRow.
std::vector<trow> budgetRows(const std::vector<raru::BudgetRow>& rows, int prec, const QColor& neg);

}  // namespace gui
