// The trees of the tree picker and the node builders that make them from a
// book's Data. Everything here is a plain function of its arguments (no
// widgets), so pages, dialogs and tests call it directly.
//
// A node's key (`value`) is a record's decimal id, with "a" in front for an
// account and "f" for a folder in trees where both can be chosen. Lists keep
// the order of the records in Data. A tree read from a file whose parent
// links form a cycle is cut where the cycle closes: every record appears at
// most once under any branch.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "raru/data.h"

namespace gui {

struct node {
  std::string value;  // the key returned when chosen; empty for a grouping entry
  QString label;
  QString hint;       // shown after the label (an account's currency code)
  bool pick = false;  // can be chosen; a click on any other entry opens or closes it
  std::vector<node> kids;
  bool canAdd = false;  // offers the "+" that creates a child (with an add handler)
};

using nodeList = std::vector<node>;

// Top-level folders (and folders whose parent is not a loaded folder), then
// the accounts in no folder. A folder lists its sub-folders, then its
// accounts in layout order. With `foldersPickable` folders can be chosen
// and keys are "f" + id and "a" + id; without, folders only group and an
// account's key is its plain id.
nodeList accountNodes(const raru::Data& d, bool foldersPickable);
// The folder tree without `excluded`'s subtree (so a folder cannot be moved
// under itself); keys are `prefix` + id.
nodeList folderNodes(const raru::Data& d, std::optional<raru::Id> excluded,
                     const std::string& prefix);
// The accounts in `folder` and all its sub-folders, each once: the folder's
// own in layout order, then its sub-folders' depth first.
std::vector<raru::Id> folderAccounts(const raru::Data& d, raru::Id folder);
// The accounts a picker key stands for: none for "" (any account), a
// folder's accounts for "f" + id, else the one account.
std::optional<std::unordered_set<raru::Id>> scopeAccounts(const raru::Data& d,
                                                          const std::string& key);
// The node of a category with its subtree; none when the category is not
// loaded or is `excluded` (whose subtree is thus left out everywhere).
std::optional<node> catNode(const raru::Data& d, raru::Id category,
                            std::optional<raru::Id> excluded = std::nullopt);
// One grouping node per classifier (its plural name) holding the nodes of
// its distinct roots: income, expense, transfer.
nodeList classifierNodes(const raru::Data& d);
// The nodes of the root's children (not the root itself); empty without one.
nodeList treeNodes(const raru::Data& d, std::optional<raru::Id> root);
// The classifier whose tree holds the category, or nullptr.
const raru::Classifier* classifierOf(const raru::Data& d, raru::Id category);
// The budget item tree without `excluded`'s subtree. An item without a name
// is shown by its series' name, or "(серия)".
nodeList budgetNodes(const raru::Data& d, std::optional<raru::Id> excluded = std::nullopt);

// Keys.
std::string id(raru::Id v);
// The number after any leading run of "a" and "f"; 0 when it does not parse.
raru::Id parseID(const std::string& key);

// Lower case with "ё" read as "е": what the search compares.
QString norm(const QString& text);

struct foundNode {
  const node* n = nullptr;
  QStringList labels;  // from the top down to the node
};
// The first pickable node, depth first, whose key is `key`.
std::optional<foundNode> findNode(const nodeList& nodes, const std::string& key);

// An entry's path key: its parent's path, "/" and its key (its label when
// it has none); a top-level entry has no parent part.
QString pathPart(const node& n);
// The entries whose normalised label contains `needle` with all their
// kids, and the branches leading to them holding only what matched; the
// paths of those branches are added to `opened`. An entry that matches
// itself is kept whole and not opened.
nodeList filterNodes(const nodeList& nodes, const QString& needle, const QString& prefix,
                     QSet<QString>& opened);
// The path key of `n`, found by identity in `nodes`; "" when it is not there.
QString nodeKeyPath(const nodeList& nodes, const node* n);
// The path keys of the ancestors of the pickable node with `key`, top
// first (empty for a top-level node); none when the key is not found.
std::optional<QStringList> ancestorKeys(const nodeList& nodes, const std::string& key);

}  // namespace gui
