// categoryPage: the category trees of one classifier, with its categories
// added, edited and deleted; roots are shown but never edited. The branches
// the user opened stay open across reloads for the life of the page.
// GUI thread only.
#pragma once

#include <QWidget>
#include <map>
#include <optional>

#include "gui/page.h"

class QLabel;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace gui {

class App;

class categoryPage : public QWidget, public page {
 public:
  categoryPage(App& a, QWidget* tp, raru::Id classifier);

  // Rebuilds the tree, keeping the current category and the open branches;
  // roots are always open. Nothing once the classifier is gone.
  void refresh() override;
  // Enables the buttons and shows the current category's comment.
  void updateButtons();
  // A child of the current category (of none without one); its parent is
  // opened, so that the new child is seen after the reload.
  void add();
  void editCurrent();
  // Deletes the current category with everything under it after asking.
  void remove();
  // The current category's id, or none.
  std::optional<raru::Id> current() const;
  bool currentIsRoot() const;

  App& a;
  raru::Id cl;
  QTreeView* tv = nullptr;
  QLabel* comment = nullptr;
  QPushButton* edit = nullptr;
  QPushButton* del = nullptr;
  std::map<raru::Id, bool> expanded;
  QStandardItemModel* model = nullptr;
  bool loading = false;
};

}  // namespace gui
