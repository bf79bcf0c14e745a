/*
 * Gives tree pickers their two callbacks: one lists the nodes, the other creates an item under a
 * chosen node. Nodes are read from App::d at each call, so a picker follows a replaced image. A
 * successful add returns the new item's key in that picker's own format; a cancelled dialog or a
 * zero id returns nullopt. The callbacks hold a by reference, so it must outlive the picker.
 */
#include "gui/pages/picker_adds.h"

#include "gui/app.h"
#include "gui/dialogs/account_dialog.h"
#include "gui/widgets/tree_nodes.h"
#include "gui/widgets/tree_picker.h"

namespace gui {

void accountPicker(App& a, treeSelect* t, QWidget* owner) {
  t->nodesFn = [&a] { return a.d ? accountNodes(*a.d, true) : nodeList{}; };
  t->onAdd = [&a, owner](const node& under) -> std::optional<std::string> {
    auto [made, ok] = a.accountDialog(owner ? owner : a.owner(), nullptr, id(parseID(under.value)));
    if (!ok || made == 0) return std::nullopt;
    // The prefix marks an account; scopeAccounts and hasNode read the same form.
    return "a" + id(made);
  };
}

void categoryPicker(App& a, treeSelect* t, QWidget* owner) {
  t->nodesFn = [&a] { return a.d ? classifierNodes(*a.d) : nodeList{}; };
  t->onAdd = [&a, owner](const node& under) -> std::optional<std::string> {
    // A category needs its classifier, so without an image or a match no dialog opens.
    const raru::Classifier* cl = a.d ? classifierOf(*a.d, parseID(under.value)) : nullptr;
    if (!cl) return std::nullopt;
    auto [made, ok] = a.categoryDialog(owner ? owner : a.owner(), cl->ID, nullptr, under.value);
    if (!ok || made == 0) return std::nullopt;
    return id(made);
  };
}

void folderPicker(App& a, treeSelect* t, std::optional<raru::Id> excluded,
                  const std::string& prefix, QWidget* owner) {
  // excluded and prefix are copied, since the callbacks run after this function has returned.
  t->nodesFn = [&a, excluded, prefix] {
    return a.d ? folderNodes(*a.d, excluded, prefix) : nodeList{};
  };
  t->onAdd = [&a, owner, prefix](const node& under) -> std::optional<std::string> {
    auto [made, ok] = folderDialog(a, owner ? owner : a.owner(), nullptr, id(parseID(under.value)));
    if (!ok || made == 0) return std::nullopt;
    return prefix + id(made);
  };
}

}  // namespace gui
