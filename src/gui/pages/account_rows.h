// The figures and rows of the accounts page, as plain functions of a Data
// (no widgets), so the page, its tests and its benchmark share them.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "gui/widgets/grid_model.h"
#include "raru/data.h"

namespace gui {

// The balances of the accounts in a folder and all its sub-folders, per
// display currency, and how many accounts they hold (those without a rate
// counted too).
struct folderSummary {
  std::map<raru::Id, raru::Money> totals;
  int accounts = 0;
};

// Everything the rows are built from, computed once per refresh.
struct accountFigures {
  raru::DataPtr d;
  std::map<raru::Id, trow> accountRows;  // at depth 0
  std::map<raru::Id, folderSummary> sums;
  std::map<raru::Id, std::vector<raru::Id>> subs;      // by parent, in Folders order
  std::map<raru::Id, std::vector<raru::Id>> accounts;  // by folder, in Layouts order
  std::vector<raru::Id> tops;                          // folders without a loaded parent
  std::vector<raru::Id> unfiled;                       // accounts in no folder
  std::map<raru::Id, const raru::Folder*> folders;
};

// Balances at the end of `day`, shown in `target` (none: each account's own
// currency). An account whose balance has no rate into `target` shows
// "нет курса" and is left out of its folders' totals.
accountFigures accountsAt(const raru::DataPtr& d, int64_t day, std::optional<raru::Id> target);

// The rows: each top-level folder with its sub-folders and accounts (none
// below a folder in `closed`), then the accounts in no folder. Row keys are
// "a" + id and "f" + id; row data the Account or Folder record.
std::vector<trow> accountRows(const accountFigures& f, const std::set<raru::Id>& closed);

}  // namespace gui
