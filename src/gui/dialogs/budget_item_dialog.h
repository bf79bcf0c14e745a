// The budget item dialog and the limit dialog of the budget page.
#pragma once

#include <string>
#include <utility>

#include "raru/budget_report.h"

class QWidget;

namespace gui {

class App;

// Edits the item of `row` (a new item when null; then under the item of
// `presetParent`, a budget-picker key, "" for the top level) and saves it
// through SaveBudgetItem; an error keeps the dialog open. After a save the
// book is reloaded. Gives the new item's id (0 for an edit, or when none
// was made) and whether "OK" was pressed.
std::pair<raru::Id, bool> budgetItemDialog(App& a, QWidget* owner, const raru::BudgetRow* row,
                                           const std::string& presetParent);

// The limit of `row` for `year` in `currency`: its type and its sum (a blank
// sum removes it), saved through SetLimit. True when it was saved.
bool limitDialog(App& a, QWidget* owner, const raru::BudgetRow& row, int year, raru::Id currency);

}  // namespace gui
