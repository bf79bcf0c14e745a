/*
 * Turns the flat record lists of a book into nested picker trees and looks entries up in the
 * finished trees. Folder and budget builders index records by parent id, then recurse from the
 * top; category builders ask Data for the children instead. A set of ids already placed, marked
 * before descending, is what ends the recursion when parent links form a cycle. The index and the
 * results of findNode point into the caller's data, so that data must stay unchanged while they
 * are used. Filtering and path lookups join pathPart values with "/" in the same way, so their
 * path keys can be compared with each other.
 */
#include "gui/widgets/tree_nodes.h"

#include <charconv>
#include <functional>
#include <unordered_map>

#include "gui/text.h"

namespace gui {

using raru::Data;
using raru::Id;

namespace {

// The folder tree as parent → sub-folders and folder → accounts, built once
// per call so that a large book costs one pass over its rows.
struct folderIndex {
  // Pointers into Data's own lists, so an index is good only while those lists are unchanged; here
  // it lives no longer than one call.
  std::vector<const raru::Folder*> top;
  std::unordered_map<Id, std::vector<const raru::Folder*>> sub;
  std::unordered_map<Id, std::vector<const raru::Account*>> accounts;

  explicit folderIndex(const Data& d, bool withAccounts) {
    // All ids are gathered before any folder is placed, because a child may come before its parent
    // in the list and would otherwise be taken for an orphan.
    std::unordered_set<Id> loaded;
    loaded.reserve(d.Folders.size());
    for (const auto& f : d.Folders) loaded.insert(f.ID);
    for (const auto& f : d.Folders) {
      // A folder whose parent is gone is shown at the top, so that it and
      // its accounts stay reachable.
      if (f.Parent && loaded.contains(*f.Parent)) {
        // Folders in a cycle land here and never in `top`: with 1 under 2 and 2 under 1, each has
        // a loaded parent, so a walk from the top meets neither.
        sub[*f.Parent].push_back(&f);
      } else {
        top.push_back(&f);
      }
    }
    if (!withAccounts) return;
    // Walking the layouts rather than the accounts gives layout order, and puts an account laid
    // out in two folders under both. Layouts whose folder or account is not loaded are skipped.
    for (const auto& l : d.Layouts) {
      if (!loaded.contains(l.Folder)) continue;
      const raru::Account* a = d.AccountByID(l.Account);
      if (!a) continue;
      accounts[l.Folder].push_back(a);
    }
  }

  const std::vector<const raru::Folder*>& subOf(Id f) const {
    // A shared empty list lets a miss return a reference too, without adding an entry to the map.
    static const std::vector<const raru::Folder*> none;
    auto it = sub.find(f);
    return it == sub.end() ? none : it->second;
  }
  const std::vector<const raru::Account*>& accountsOf(Id f) const {
    static const std::vector<const raru::Account*> none;
    auto it = accounts.find(f);
    return it == accounts.end() ? none : it->second;
  }
};

node accountNode(const Data& d, const raru::Account& a, bool foldersPickable) {
  node n;
  // The letter keeps records of different kinds apart when their ids are equal: account 7 is "a7"
  // and folder 7 is "f7".
  n.value = foldersPickable ? "a" + id(a.ID) : id(a.ID);
  n.label = qs(a.Name);
  if (const raru::Currency* c = d.CurrencyByID(a.Currency)) n.hint = qs(c->Code);
  n.pick = true;
  return n;
}

}  // namespace

nodeList accountNodes(const Data& d, bool foldersPickable) {
  folderIndex ix(d, true);
  std::unordered_set<Id> seen;
  // Accounts shown inside a folder; the rest go to the top level, which
  // also keeps those of folders no path leads to (a cycle) reachable.
  std::unordered_set<Id> filed;
  std::function<node(const raru::Folder&)> folder = [&](const raru::Folder& f) {
    node n;
    n.value = foldersPickable ? "f" + id(f.ID) : std::string();
    n.label = qs(f.Name);
    n.pick = foldersPickable;
    n.canAdd = true;
    for (const raru::Folder* s : ix.subOf(f.ID)) {
      // One set serves the whole walk. The id is inserted before the recursive call, so a folder
      // met again further down is passed over instead of being descended into endlessly.
      if (seen.insert(s->ID).second) n.kids.push_back(folder(*s));
    }
    for (const raru::Account* a : ix.accountsOf(f.ID)) {
      n.kids.push_back(accountNode(d, *a, foldersPickable));
      filed.insert(a->ID);
    }
    return n;
  };
  nodeList out;
  for (const raru::Folder* f : ix.top) {
    if (seen.insert(f->ID).second) out.push_back(folder(*f));
  }
  // Must come after the folder walk, which fills `filed` as it goes.
  for (const auto& a : d.Accounts) {
    if (!filed.contains(a.ID)) out.push_back(accountNode(d, a, foldersPickable));
  }
  return out;
}

nodeList folderNodes(const Data& d, std::optional<Id> excluded, const std::string& prefix) {
  folderIndex ix(d, false);
  std::unordered_set<Id> seen;
  // Marking the folder as already placed makes the walk pass it over. Its sub-folders hang under
  // it in the index, not in `top`, so they disappear with it.
  if (excluded) seen.insert(*excluded);
  std::function<node(const raru::Folder&)> folder = [&](const raru::Folder& f) {
    node n;
    n.value = prefix + id(f.ID);
    n.label = qs(f.Name);
    n.pick = true;
    n.canAdd = true;
    for (const raru::Folder* s : ix.subOf(f.ID)) {
      if (seen.insert(s->ID).second) n.kids.push_back(folder(*s));
    }
    return n;
  };
  nodeList out;
  for (const raru::Folder* f : ix.top) {
    if (seen.insert(f->ID).second) out.push_back(folder(*f));
  }
  return out;
}

// Starts at the given id rather than at the top, so it also works for a folder inside a cycle; an
// id that is not loaded gives an empty list. `seen` stops repeated folders and `have` repeated
// accounts: if folder 1 holds account 10 and its sub-folder holds 10 and 11, the result is 10, 11.
std::vector<Id> folderAccounts(const Data& d, Id folder) {
  folderIndex ix(d, true);
  std::vector<Id> out;
  std::unordered_set<Id> have;
  std::unordered_set<Id> seen;
  std::function<void(Id)> walk = [&](Id f) {
    if (!seen.insert(f).second) return;
    for (const raru::Account* a : ix.accountsOf(f)) {
      if (have.insert(a->ID).second) out.push_back(a->ID);
    }
    for (const raru::Folder* s : ix.subOf(f)) walk(s->ID);
  };
  walk(folder);
  return out;
}

// No value and an empty set mean different things: the first sets no restriction, the second is a
// folder without accounts. A key such as "a12" or "12" gives the set {12}.
std::optional<std::unordered_set<Id>> scopeAccounts(const Data& d, const std::string& key) {
  if (key.empty()) return std::nullopt;
  std::unordered_set<Id> out;
  if (key.front() == 'f') {
    for (Id a : folderAccounts(d, parseID(key))) out.insert(a);
  } else {
    out.insert(parseID(key));
  }
  return out;
}

namespace {

// `seen` belongs to the caller and is shared by the whole recursion. A category that is not loaded
// or was already placed gives no node, and the parent simply leaves it out.
std::optional<node> catNodeIn(const Data& d, Id category, std::unordered_set<Id>& seen) {
  const raru::Category* c = d.CategoryByID(category);
  if (!c || !seen.insert(category).second) return std::nullopt;
  node n;
  n.value = id(c->ID);
  n.label = qs(c->Name);
  n.pick = true;
  n.canAdd = true;
  for (Id k : d.Children(category)) {
    if (auto kid = catNodeIn(d, k, seen)) n.kids.push_back(std::move(*kid));
  }
  return n;
}

}  // namespace

std::optional<node> catNode(const Data& d, Id category, std::optional<Id> excluded) {
  std::unordered_set<Id> seen;
  if (excluded) seen.insert(*excluded);
  return catNodeIn(d, category, seen);
}

nodeList classifierNodes(const Data& d) {
  nodeList out;
  for (const auto& c : d.Classifiers) {
    node n;
    n.label = qs(c.Plural);
    std::vector<Id> roots;
    // Roots may coincide: with income 3, expense 3 and transfer 8 the group gets two kids, 3 and
    // 8. A classifier with no roots still gets its group, without kids.
    for (const raru::OptId& r : {c.IncomeRoot, c.ExpenseRoot, c.TransferRoot}) {
      if (!r || std::find(roots.begin(), roots.end(), *r) != roots.end()) continue;
      roots.push_back(*r);
      if (auto root = catNode(d, *r)) n.kids.push_back(std::move(*root));
    }
    out.push_back(std::move(n));
  }
  return out;
}

nodeList treeNodes(const Data& d, std::optional<Id> root) {
  nodeList out;
  if (!root) return out;
  // The root counts as placed from the start, so a cycle leading back to it cannot list it among
  // its own descendants.
  std::unordered_set<Id> seen{*root};
  for (Id k : d.Children(*root)) {
    if (auto kid = catNodeIn(d, k, seen)) out.push_back(std::move(*kid));
  }
  return out;
}

const raru::Classifier* classifierOf(const Data& d, Id category) {
  return d.ClassifierOf(category).classifier;
}

nodeList budgetNodes(const Data& d, std::optional<Id> excluded) {
  // Ids first, then placement, as for folders: an item may precede its parent in the list, and one
  // whose parent is not loaded goes to the top.
  std::unordered_set<Id> loaded;
  for (const auto& b : d.BudgetItems) loaded.insert(b.ID);
  std::vector<const raru::BudgetItem*> top;
  std::unordered_map<Id, std::vector<const raru::BudgetItem*>> sub;
  for (const auto& b : d.BudgetItems) {
    if (b.Parent && loaded.contains(*b.Parent)) {
      sub[*b.Parent].push_back(&b);
    } else {
      top.push_back(&b);
    }
  }
  std::unordered_map<Id, const raru::Series*> series;
  for (const auto& s : d.Series) series.emplace(s.ID, &s);
  std::unordered_set<Id> seen;
  if (excluded) seen.insert(*excluded);
  std::function<node(const raru::BudgetItem&)> item = [&](const raru::BudgetItem& b) {
    node n;
    n.value = id(b.ID);
    if (!b.Name.empty()) {
      // The series id is read only when it is set; end() stands in for an unset one, so "no
      // series" and "series not loaded" both reach the fixed label.
      n.label = qs(b.Name);
    } else if (auto it = b.Series ? series.find(*b.Series) : series.end(); it != series.end()) {
      n.label = qs(it->second->Name);
    } else {
      n.label = QStringLiteral("(серия)");
    }
    n.pick = true;
    n.canAdd = true;
    if (auto it = sub.find(b.ID); it != sub.end()) {
      for (const raru::BudgetItem* k : it->second) {
        if (seen.insert(k->ID).second) n.kids.push_back(item(*k));
      }
    }
    return n;
  };
  nodeList out;
  for (const raru::BudgetItem* b : top) {
    if (seen.insert(b->ID).second) out.push_back(item(*b));
  }
  return out;
}

std::string id(Id v) { return std::to_string(v); }

Id parseID(const std::string& key) {
  size_t i = key.find_first_not_of("af");
  if (i == std::string::npos) return 0;
  Id v = 0;
  const char* end = key.data() + key.size();
  auto [p, ec] = std::from_chars(key.data() + i, end, v);
  // The whole rest of the key must be a number in range: "f12" gives 12, while "12x" stops at the
  // "x" and gives 0, as does a number too large for Id.
  if (ec != std::errc() || p != end) return 0;
  return v;
}

QString norm(const QString& text) {
  QString s = text.toLower();
  // Runs after toLower, so one replacement covers the capital letter as well.
  s.replace(QChar(u'ё'), QChar(u'е'));
  return s;
}

std::optional<foundNode> findNode(const nodeList& nodes, const std::string& key) {
  QStringList trail;
  std::function<const node*(const nodeList&)> walk = [&](const nodeList& list) -> const node* {
    for (const node& n : list) {
      trail.push_back(n.label);
      // Without the `pick` test an empty key would match the first grouping entry, whose value is
      // also empty. On success the label stays in `trail`, which therefore ends with the found
      // node; only failed branches are popped.
      if (n.pick && n.value == key) return &n;
      if (const node* f = walk(n.kids)) return f;
      trail.pop_back();
    }
    return nullptr;
  };
  if (const node* f = walk(nodes)) return foundNode{f, trail};
  return std::nullopt;
}

QString pathPart(const node& n) { return n.value.empty() ? n.label : qs(n.value); }

// `needle` must already have gone through norm, since only the labels are normalised here. An
// empty needle matches every label, so the whole list comes back and nothing is opened. `opened`
// is only added to, never cleared.
nodeList filterNodes(const nodeList& nodes, const QString& needle, const QString& prefix,
                     QSet<QString>& opened) {
  nodeList out;
  for (const node& n : nodes) {
    QString path = prefix + pathPart(n);
    if (norm(n.label).contains(needle)) {
      out.push_back(n);
      continue;
    }
    nodeList kids = filterNodes(n.kids, needle, path + u'/', opened);
    if (kids.empty()) continue;
    // Copied field by field so that the full list of kids, about to be replaced by the matching
    // ones, is not copied first.
    node copy;
    copy.value = n.value;
    copy.label = n.label;
    copy.hint = n.hint;
    copy.pick = n.pick;
    copy.canAdd = n.canAdd;
    copy.kids = std::move(kids);
    out.push_back(std::move(copy));
    opened.insert(path);
  }
  return out;
}

QString nodeKeyPath(const nodeList& nodes, const node* target) {
  std::function<bool(const nodeList&, const QString&, QString&)> walk =
      [&](const nodeList& list, const QString& prefix, QString& out) {
        for (const node& n : list) {
          QString path = prefix + pathPart(n);
          // Compares addresses, not keys, so `target` must point into this very list; a node from
          // a filtered copy is not found, and neither is nullptr.
          if (&n == target) {
            out = path;
            return true;
          }
          if (walk(n.kids, path + u'/', out)) return true;
        }
        return false;
      };
  QString out;
  walk(nodes, QString(), out);
  return out;
}

std::optional<QStringList> ancestorKeys(const nodeList& nodes, const std::string& key) {
  QStringList trail;
  std::function<bool(const nodeList&, const QString&)> walk = [&](const nodeList& list,
                                                                  const QString& prefix) {
    for (const node& n : list) {
      // Tested before the entry's own path is pushed, so the trail holds ancestors only: for "a7"
      // inside "f2" inside "f1" it is "f1", "f1/f2".
      if (n.pick && n.value == key) return true;
      QString path = prefix + pathPart(n);
      trail.push_back(path);
      if (walk(n.kids, path + u'/')) return true;
      trail.pop_back();
    }
    return false;
  };
  if (walk(nodes, QString())) return trail;
  return std::nullopt;
}

}  // namespace gui
