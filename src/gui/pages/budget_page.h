// budgetPage: the budget report of one year in one currency as a tree of
// budget items with plan, fact, remainder, status and the fact per month;
// from it the user adds, edits and deletes items and sets an item's limit
// for the shown year and currency. It reads App::d and changes the book
// only through SaveBudgetItem, DeleteBudgetItem and SetLimit. GUI thread.
#pragma once

#include <QWidget>
#include <vector>

#include "gui/page.h"
#include "raru/data.h"

class QComboBox;
class QSpinBox;

namespace gui {

class App;
class table;

class budgetPage : public QWidget, public page {
 public:
  budgetPage(App& a, QWidget* tp);

  // Refills the currency list (keeping the choice by id) and the table.
  void refresh() override;
  // The chosen currency's id, 0 when none is chosen.
  raru::Id currency() const;
  // The limit dialog for the current row.
  void limit();
  // Deletes the current row's item after asking.
  void remove();
  // The item dialog for the current row, or for a new item without one.
  void edit();
  // The item dialog for a new top-level item.
  void add();

  App& a;
  QSpinBox* year = nullptr;
  QComboBox* cur = nullptr;
  std::vector<raru::Id> curIDs;
  table* t = nullptr;
  bool busy = false;
};

}  // namespace gui
