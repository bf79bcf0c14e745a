// The tree-picker row of a form, apart from the other rows so that forms
// without one need not know the picker.
#include "gui/widgets/form.h"
#include "gui/widgets/tree_picker.h"

namespace gui {

treeSelect* form::tree(const QString& label, nodeList nodes, const std::string& value,
                       const QString& empty, const QString& key) {
  QString title = label.trimmed();
  if (title.endsWith(u':')) title.chop(1);
  treeSelect* t = newTreeSelect(grid, title, empty, key);
  t->setNodes(std::move(nodes));
  t->setValue(value);
  add(label, t);
  return t;
}

}  // namespace gui
