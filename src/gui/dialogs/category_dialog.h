// The category dialog of one classifier, opened from its category page and
// from the "+" of every category picker.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "gui/widgets/tree_nodes.h"
#include "raru/data.h"

class QWidget;

namespace gui {

class App;

// The nodes of the classifier's distinct roots (income, expense, transfer)
// with everything below them, leaving out `excluded` and its subtree.
nodeList categoryTree(const raru::Data& d, const raru::Classifier& cl,
                      std::optional<raru::Id> excluded);

// Edits `cat`, or adds a category under the one whose decimal id is
// `parentKey`, in `classifier`; saved through UpdateCategory or AddCategory,
// an error kept in the dialog's error line. After "OK" the book is
// reloaded. Gives the new category's id (0 when editing) and whether the
// dialog closed with "OK"; nothing is shown for a classifier not loaded.
std::pair<raru::Id, bool> categoryDialog(App& a, QWidget* owner, raru::Id classifier,
                                         const raru::Category* cat, const std::string& parentKey);

}  // namespace gui
