// classifiersPage: the book's classifiers, added, renamed and deleted here;
// the shell gives each one a category page of its own. GUI thread only.
#pragma once

#include <QWidget>

#include "gui/page.h"

namespace gui {

class App;
class table;

class classifiersPage : public QWidget, public page {
 public:
  classifiersPage(App& a, QWidget* tp);

  // One row per classifier, in the book's order.
  void refresh() override;
  // The classifier dialog for `cl`, or for a new classifier when null.
  void edit(const raru::Classifier* cl);
  // Deletes the current row's classifier after asking.
  void remove();
  // The classifier of the current row, or null.
  const raru::Classifier* current() const;

  App& a;
  table* t = nullptr;
};

}  // namespace gui
