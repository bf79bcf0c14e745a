// opsPage: the operations of the book under a filter bar, newest first, with
// the per-currency totals of what is listed and the everyday actions on the
// selected operations. It reads only App::d and changes the book only through
// App::act and the operation dialog. GUI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidget>
#include <string>
#include <vector>

#include "gui/page.h"
#include "gui/pages/ops_rows.h"
#include "raru/query.h"

namespace gui {

class App;
class optDate;
class table;
class treeSelect;
class columnChooser;

class opsPage : public QWidget, public page {
 public:
  opsPage(App& a, QWidget* tp);

  // Rebuilds the pickers' trees, the rows, the status line and the buttons
  // from App::d.
  void refresh() override;
  // The filter bar as a Filter over App::d.
  raru::Filter filter() const;
  // Enables and relabels the buttons for the selection.
  void updateButtons();
  // Opens the operation dialog on the one selected operation; nothing when
  // the selection holds another number of them.
  void editCurrent();
  // Opens the operation dialog for a new operation (not on a read-only book).
  void addNew();
  // Runs "exec", "lock", "delete" or "duplicate" on the selection as one
  // change of the book; nothing when nothing is selected.
  void action(const std::string& name);
  // Sets the account picker to `key` ("a" + id or "f" + id; a key that is
  // not in the tree leaves it empty) without a refresh.
  void showScope(const std::string& key);
  // Applies a period preset: both date fields set, the drop-down back on
  // "Период…", one refresh.
  void applyPreset(int preset);

  // The operations of the selected rows, in row order.
  std::vector<const raru::Tx*> selection() const;
  // The operation of the one selected row, or nullptr.
  const raru::Tx* current() const;

  App& a;
  optDate* from = nullptr;
  optDate* to = nullptr;
  QComboBox* period = nullptr;
  treeSelect* scope = nullptr;
  treeSelect* cats = nullptr;
  QComboBox* state = nullptr;
  QLineEdit* search = nullptr;
  QCheckBox* byBudget = nullptr;
  table* t = nullptr;
  columnChooser* cols = nullptr;
  QPushButton* add = nullptr;
  QPushButton* edit = nullptr;
  QPushButton* dup = nullptr;
  QPushButton* exec = nullptr;
  QPushButton* lock = nullptr;
  QPushButton* del = nullptr;
  QLabel* status = nullptr;
  QMenu* menu = nullptr;  // the table's context menu
  bool busy = false;

 private:
  opsFilterBar bar() const;
  void changed();
  // The image the rows point into.
  raru::DataPtr shown_;
};

}  // namespace gui
