// treeSelect: how accounts, folders, categories and budget items are chosen.
// A field one control height high shows the chosen entry's label; a click,
// Enter, Space, Down or F4 opens a popup under it with a search box and the
// tree. The owner gives the tree (node builders in tree_nodes.h) and reads
// the chosen key:
//
//   auto* acc = newTreeSelect(dlg, "Счёт", "", "accounts");
//   acc->setNodes(accountNodes(*a.d, false));
//   acc->setValue(id(tx.ExpAcc));
//   acc->onChange = [&](const std::string& key) { ... parseID(key) ... };
//
// With onAdd set, rows whose node has canAdd offer a "+" that creates a
// child record (onAdd gets that node and returns the new record's key, or
// none when the user cancelled); the tree is then rebuilt through nodesFn
// and the new key chosen. GUI thread only.
#pragma once

#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/widgets/tree_nodes.h"

namespace gui {

class tsPopup;

class treeSelect : public QWidget {
 public:
  // A field in `container`; `title` names the popup window, `empty` is shown
  // when nothing is chosen and labels the first entry that chooses nothing
  // (none when ""), `memo` names the remembered open branches ("": none).
  treeSelect(QWidget* container, const QString& title, const QString& empty, const QString& memo);
  ~treeSelect() override;

  const nodeList& nodes() const { return *nodes_; }
  // The tree as shared with an open popup, which keeps the one it opened on.
  std::shared_ptr<const nodeList> sharedNodes() const { return nodes_; }
  // Replaces the tree; a value that is no longer in it becomes "". Does not
  // call onChange.
  void setNodes(nodeList nodes);

  // The chosen key, "" for none.
  const std::string& value() const { return value_; }
  // Sets the value ("" when no pickable entry has that key). Does not call
  // onChange.
  void setValue(const std::string& key);
  // Sets the value and calls onChange when it differs from the previous one.
  void choose(const std::string& key);

  // Shows the popup; nothing while it is open.
  void open();
  bool isOpen() const { return popup_ != nullptr; }
  // The open popup, or nullptr.
  tsPopup* popup() const { return popup_; }

  // The text the field shows: the chosen entry's label, else the empty
  // text, else "—".
  QString text() const;
  // Whether the value names an entry of the tree.
  bool chosen() const { return chosen_; }
  const QString& title() const { return title_; }
  const QString& emptyText() const { return empty_; }
  const QString& memo() const { return memo_; }

  // Called with the new key when the user changed the value.
  std::function<void(const std::string&)> onChange;
  // Creates a child of the given entry; the new key, or none when cancelled.
  std::function<std::optional<std::string>(const node&)> onAdd;
  // Rebuilds the tree after onAdd created something.
  std::function<nodeList()> nodesFn;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  friend class tsPopup;
  void refreshText();
  void popupClosed();

  std::shared_ptr<const nodeList> nodes_;
  std::string value_;
  QString empty_;
  QString title_;
  QString memo_;
  QString text_;
  bool chosen_ = false;
  tsPopup* popup_ = nullptr;
  qint64 closedAt_ = -1;  // steady-clock milliseconds of the last close
};

// The field, placed in `container` (which owns it).
treeSelect* newTreeSelect(QWidget* container, const QString& title, const QString& empty,
                          const QString& memo);

// The path keys of the branches opened under `memo`, for the life of the
// process (created empty on first use).
QSet<QString>& rememberedBranches(const QString& memo);
// Forgets every remembered branch; for tests.
void forgetBranches();

// The "nothing chosen" entry's path key: a zero character and "empty".
QString emptyEntryKey();

}  // namespace gui
