#include "raru/one_edit.h"

#include <strings.h>

#include <algorithm>

#include "raru/balance_rows.h"
#include "raru/balances.h"
#include "raru/book.h"
#include "raru/data_load.h"
#include "raru/money.h"
#include "raru/store.h"

namespace raru {

Result<std::unique_ptr<Store>> OpenForOneEdit(const std::string& path) {
  return Open(path, false, false);
}

std::vector<ChangedRow> WithoutOperationRows(const std::vector<ChangedRow>& rows) {
  std::vector<ChangedRow> out;
  for (const ChangedRow& r : rows) {
    bool ops = false;
    for (const char* t : {"Transactions", "TransactionGroups", "TransactionCategories"}) {
      ops |= ::strcasecmp(r.table.c_str(), t) == 0;
    }
    if (!ops) out.push_back(r);
  }
  return out;
}

Status RebalanceFromRows(Db& tx, Data& d) {
  // Only executed operations carry running balances.
  std::vector<BalanceRow> rows;
  auto read = EachBalanceRow(tx, [&rows](const BalanceRow& r) -> Status {
    if (r.executed) rows.push_back(r);
    return {};
  });
  if (!read) return read;
  std::sort(rows.begin(), rows.end(),
            [](const BalanceRow& a, const BalanceRow& b) { return a.key < b.key; });
  // The same pass a loaded book gets, over records holding only what it reads.
  Data light;
  light.Accounts = d.Accounts;
  light.Txs.reserve(rows.size());
  std::unordered_map<std::string, bool> noRules;
  for (const BalanceRow& r : rows) {
    Tx& t = light.Txs.emplace_back();
    t.ID = r.key.id;
    t.DateTime = r.key.dateTime;
    t.GroupPos = r.key.groupPos;
    t.Position = r.key.position;
    t.Executed = true;
    t.IncAcc = r.inc;
    t.IncAmt = r.incAmt;
    t.IncBal = r.incBal;
    t.ExpAcc = r.exp;
    t.ExpAmt = r.expAmt;
    t.ExpBal = r.expBal;
    loading::derive(t, noRules);
  }
  rows = {};
  bool overflow = false;
  const auto fixes = ComputeBalances(light, overflow);
  // A balance past the range would be stored wrapped.
  if (overflow) return Fail(kTooLarge);
  // `d` holds no operations: only the file takes the records.
  return WriteBalances(tx, d, fixes);
}

}  // namespace raru
