// INTERIM: stand-ins for the shared conversions and node helpers until they
// land on main; removed then.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <unordered_set>

#include "raru/data.h"
#include "raru/dates.h"
#include "raru/money.h"

namespace gui::interim {

// An empty key gives nullopt, which differs from the empty set that a folder without accounts
// gives. Text that does not parse leaves id at 0.
inline std::optional<std::unordered_set<raru::Id>> scopeAccounts(const raru::Data& d,
                                                                 const std::string& key) {
  if (key.empty()) return std::nullopt;
  std::string digits = key;
  while (!digits.empty() && (digits[0] == 'a' || digits[0] == 'f')) digits.erase(0, 1);
  raru::Id id = 0;
  try {
    id = std::stoll(digits);
  } catch (...) {
  }
  std::unordered_set<raru::Id> out;
  if (key[0] != 'f') {
    out.insert(id);
    return out;
  }
  std::unordered_set<raru::Id> folders{id};
  // Folders may list a child before its parent, so passes repeat until one adds nothing. With key
  // f1 and the order 3 (parent 2), 2 (parent 1), the first pass adds 2 and the second adds 3. A
  // new insert is what sets grew, so a cycle of parents still ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const raru::Folder& f : d.Folders) {
      if (f.Parent && folders.contains(*f.Parent) && folders.insert(f.ID).second) grew = true;
    }
  }
  for (const raru::Layout& l : d.Layouts) {
    if (folders.contains(l.Folder)) out.insert(l.Account);
  }
  return out;
}

// Unlike scopeAccounts, a key that does not parse is refused here. A key that starts with a digit
// is looked up as a category.
inline bool hasNode(const raru::Data& d, const std::string& key) {
  if (key.empty()) return true;
  std::string digits = key;
  while (!digits.empty() && (digits[0] == 'a' || digits[0] == 'f')) digits.erase(0, 1);
  raru::Id id = 0;
  try {
    id = std::stoll(digits);
  } catch (...) {
    return false;
  }
  if (key[0] == 'f') {
    for (const raru::Folder& f : d.Folders)
      if (f.ID == id) return true;
    return false;
  }
  if (key[0] == 'a') return d.AccountByID(id) != nullptr;
  return d.CategoryByID(id) != nullptr;
}

}  // namespace gui::interim
