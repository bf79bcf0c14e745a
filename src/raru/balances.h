// Running balances: the balances stored beside every executed operation and
// the corrections of balance fixes, recomputed for the whole book inside each
// mutation; and the balances of all accounts at the end of a day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "raru/balance_rows.h"
#include "raru/data.h"
#include "raru/db.h"
#include "raru/error.h"

namespace raru {

// The values an executed operation must store (absent: NULL), keyed by the
// operation's Id. For a balance fix both balances are the fixed balance and
// the amounts are the correction that reaches it.
struct BalanceFix {
  Id ID = 0;
  OptMoney IncAmt;
  OptMoney IncBal;
  OptMoney ExpAmt;
  OptMoney ExpBal;
  bool operator==(const BalanceFix&) const = default;
};

// One record for every executed operation whose stored amounts or balances
// differ from the ones recomputed from the starting balances, in operation
// order. Amounts of ordinary operations are never changed. Pure; cannot fail.
// A running balance or correction that leaves the 64-bit range is given as
// kMoneyOverflow, and the second form sets `overflow`.
std::vector<BalanceFix> ComputeBalances(const Data& d);
std::vector<BalanceFix> ComputeBalances(const Data& d, bool& overflow);
// The same over a book's executed rows in operation order, from the
// starting balances of `accounts`, for a book whose operations are not loaded.
std::vector<BalanceFix> ComputeBalances(const std::vector<Account>& accounts,
                                        const PackedBalanceRows& rows, bool& overflow);

// ComputeBalances for a book whose stored balances were all right before a
// change that can only have moved the balances of `accounts` from position
// `from` of d.Txs on: the same records the whole pass would give, found by
// starting each account from the balance stored before `from`. When no
// operation from position `settled` on changed, an account is followed only
// until its running balance meets the stored one there, so the cost follows
// the change rather than the rest of the book.
std::vector<BalanceFix> ComputeBalancesFrom(const Data& d, const std::unordered_set<Id>& accounts,
                                            size_t from, bool& overflow, size_t settled = SIZE_MAX);

// Writes the records through `tx` (Changed is left as it is) and puts the
// same values into `d`'s operations, which then match the file again.
Status WriteBalances(Db& tx, Data& d, const std::vector<BalanceFix>& fixes);

// Loads the book through `tx` (an open transaction, so its uncommitted rows
// are seen) and writes every record of ComputeBalances, leaving Changed as it
// is. The first failure is returned; the caller then rolls back. A balance
// that would leave the 64-bit range fails with "значение слишком велико".
Status rebalance(Db& tx);

// The balance of every loaded account (and of any other account an executed
// operation touches) after every executed operation before the midnight that
// ends `day`; day 0 counts all. Reads the amounts only, never the stored
// balance columns. A balance past the range is kMoneyOverflow.
std::map<Id, Money> BalancesAt(const Data& d, int64_t day);

}  // namespace raru
