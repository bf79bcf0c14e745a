// Small picker trees written out by hand, and the pointer over a popup's row.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QTreeView>

#include "gui/widgets/tree_nodes.h"
#include "gui/widgets/tree_popup.h"

namespace gui::test {

// An entry that can be chosen.
inline node leaf(const char* value, const char* label, const char* hint = "") {
  node n;
  n.value = value;
  n.label = QString::fromUtf8(label);
  n.hint = QString::fromUtf8(hint);
  n.pick = true;
  return n;
}

// A grouping entry that offers the "+".
inline node branch(const char* label, nodeList kids) {
  node n;
  n.label = QString::fromUtf8(label);
  n.canAdd = true;
  n.kids = std::move(kids);
  return n;
}

// Moves the pointer (no button held) to the middle of the row with path
// key `key` in the open popup; the row's rectangle in viewport pixels.
inline QRect hoverRow(tsPopup* p, const QString& key) {
  QTreeView* view = p->tree();
  QRect row = view->visualRect(p->model()->indexOf(p->model()->byKey(key)));
  QPoint at = row.center();
  QWidget* vp = view->viewport();
  QMouseEvent move(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(vp, &move);
  return row;
}

}  // namespace gui::test
