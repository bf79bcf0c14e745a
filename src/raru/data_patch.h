// Bringing a Data up to date after a change, from the rows its change set
// names, instead of loading the whole book again. The result is the Data
// that load() would give of the same database.
#pragma once

#include <unordered_set>
#include <vector>

#include "raru/changeset.h"
#include "raru/data.h"
#include "raru/db.h"

namespace raru {

// Where a change can have moved running balances: the accounts it touched
// and the first position in Txs from which they may differ.
struct BalanceReach {
  std::unordered_set<Id> accounts;
  size_t from = SIZE_MAX;  // SIZE_MAX: nothing to recompute
  // No operation from this position of Txs on was changed, moved or
  // removed by the change (SIZE_MAX: unknown, anywhere).
  size_t settled = 0;
  void Add(Id account, size_t at) {
    accounts.insert(account);
    from = std::min(from, at);
  }
};

// Re-reads through `db` (inside the change's transaction, so its own rows
// are seen) every record that `rows` names and puts it into `d`: the
// tables of the small lists are read again whole, operations one by one.
// Everything is read before `d` is touched, so on failure `d` is as it was.
// `reach` gains the accounts and the earliest position the change moved.
Status PatchData(Db& db, Data& d, const std::vector<ChangedRow>& rows, BalanceReach& reach);

}  // namespace raru
