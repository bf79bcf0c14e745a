#include "raru/one_edit.h"

#include <strings.h>

#include <algorithm>

#include "raru/balance_rows.h"
#include "raru/balances.h"
#include "raru/book.h"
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
  PackedBalanceRows rows;
  // Every live operation is one row of Transactions: the count bounds the
  // rows, and the list is not copied while it grows.
  auto count = tx.QueryValue("SELECT count(*) FROM Transactions");
  if (!count) return Fail(count.error());
  if (*count && std::holds_alternative<int64_t>(**count)) {
    rows.Reserve(static_cast<size_t>(std::max<int64_t>(0, std::get<int64_t>(**count))));
  }
  auto read = EachBalanceRow(tx, [&rows](const BalanceRow& r) -> Status {
    if (r.executed) rows.Add(r);
    return {};
  });
  if (!read) return read;
  rows.Sort();
  // The same pass a loaded book gets, over the rows alone.
  bool overflow = false;
  const auto fixes = ComputeBalances(d.Accounts, rows, overflow);
  // A balance past the range would be stored wrapped.
  if (overflow) return Fail(kTooLarge);
  // `d` holds no operations: only the file takes the records.
  return WriteBalances(tx, d, fixes);
}

}  // namespace raru
