// The tree picker's popup and the model that feeds its tree view. Only
// treeSelect makes them; tests reach them through treeSelect::popup().
#pragma once

#include <QAbstractItemModel>
#include <QSet>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "gui/widgets/popup.h"
#include "gui/widgets/tree_nodes.h"

class QLineEdit;
class QTreeView;

namespace gui {

class treeSelect;

// One row of the popup's tree. `n` is none for the entry that chooses
// nothing; `key` is the row's path key.
struct tsItem {
  const node* n = nullptr;
  QString key;
  tsItem* parent = nullptr;
  std::vector<tsItem*> kids;
  QString text;
  int row = 0;
};

// The rows made from a list of nodes, all at once (no lazy loading). The
// nodes must outlive the model.
class tsModel : public QAbstractItemModel {
 public:
  // `emptyText` non-empty puts the entry that chooses nothing first.
  tsModel(const nodeList& nodes, const QString& emptyText, QObject* parent);

  const std::vector<tsItem*>& roots() const { return roots_; }
  tsItem* item(const QModelIndex& ix) const;
  QModelIndex indexOf(const tsItem* it) const;
  // The item with this path key, or nullptr.
  tsItem* byKey(const QString& key) const;
  // Every item, depth first.
  const std::vector<tsItem*>& order() const { return order_; }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& ix, int role) const override;

 private:
  void add(const node& n, tsItem* parent, const QString& prefix);
  std::deque<tsItem> items_;
  std::vector<tsItem*> roots_;
  std::vector<tsItem*> order_;
  QHash<QString, tsItem*> byKey_;
};

class tsPopup : public popup {
 public:
  explicit tsPopup(treeSelect* field);

  // Builds the tree and shows the popup under the field.
  void start();
  // Makes the popup forget its field (the field is going away).
  void detach() { field_ = nullptr; }

  QLineEdit* search() const { return search_; }
  QTreeView* tree() const { return tree_; }
  tsModel* model() const { return model_; }
  overlayScroll* overlay() const { return overlay_; }
  // The branches opened in this popup without a search (the remembered set).
  const QSet<QString>& opened() const { return *opened_; }
  // The first pickable row whose label holds the search text, or nullptr.
  tsItem* firstMatch() const { return firstMatch_; }
  // Chooses the row (the empty entry, a pickable entry) and closes, or
  // opens or closes a row that cannot be chosen.
  void pick(tsItem* it);
  // The "+" rectangle for a viewport point, or none.
  std::optional<QRect> plusAt(QPoint viewportPos);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void build();
  void searchEnter();
  void branchToggled(const QModelIndex& ix, bool open);
  void addUnder(const node& n);

  treeSelect* field_;
  std::shared_ptr<const nodeList> all_;  // the tree the popup opened on
  QLineEdit* search_ = nullptr;
  QTreeView* tree_ = nullptr;
  tsModel* model_ = nullptr;
  overlayScroll* overlay_ = nullptr;
  nodeList filtered_;  // what the model shows while a search is typed
  QString needle_;
  QSet<QString> own_;  // the branch set of a picker without a memo
  QSet<QString>* opened_ = nullptr;
  tsItem* firstMatch_ = nullptr;
  bool building_ = false;
  QPersistentModelIndex pressed_;
  const node* hovered_ = nullptr;
};

}  // namespace gui
