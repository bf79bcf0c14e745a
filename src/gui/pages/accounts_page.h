// accountsPage: the first tab. Every account with its balance at a chosen
// date, in its own currency or converted into one, arranged in the folder
// tree with per-folder totals; from here accounts and folders are added,
// edited and deleted, and a double-click shows an account's operations.
// It reads App::d and changes the book only through the account and folder
// dialogs, DeleteAccount and DeleteFolder. GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <set>
#include <vector>

#include "gui/page.h"
#include "gui/pages/account_rows.h"

class QComboBox;

namespace gui {

class App;
class dateField;
class table;

class accountsPage : public QWidget, public page {
 public:
  accountsPage(App& a, QWidget* tp);

  // Refills the currency list (keeping the choice by id), recomputes every
  // balance and total and shows the rows.
  void refresh() override;
  // Opens (+1), closes (−1) or switches (0) the folder of a row, from the
  // figures of the last refresh.
  void toggle(int row, int dir);

  // The current row's actions; nothing without a current row.
  // An account's operations, or a folder branch switched.
  void activate();
  void showOps();
  void edit();
  // Deletes the row's account (with its operations) or folder after asking.
  void remove();

  App& a;
  dateField* date = nullptr;
  QComboBox* cur = nullptr;
  std::vector<raru::Id> curIDs;
  table* t = nullptr;
  bool busy = false;
  std::set<raru::Id> closed;
  std::function<void()> renderRows;

 private:
  void changed();
  accountFigures figures_;
};

}  // namespace gui
