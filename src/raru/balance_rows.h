// The columns of the live operations that running balances depend on, read
// straight from the tables without loading the operations, for the answers
// and passes that need only those.
#pragma once

#include <functional>

#include "raru/data.h"
#include "raru/db.h"
#include "raru/error.h"

namespace raru {

// The operation order: date and time, group position, position, Id.
struct TxKey {
  int64_t dateTime = 0, groupPos = 0, position = 0, id = 0;
  auto operator<=>(const TxKey&) const = default;
};

struct BalanceRow {
  TxKey key;
  bool executed = false;
  OptId inc, exp;
  OptMoney incAmt, incBal, expAmt, expBal;
};

// Calls `fn` for every live operation (in no particular order), each column
// read exactly as the loader reads it, so that a row the loader refuses
// fails here too. The first failure, of a read or of `fn`, is returned.
Status EachBalanceRow(Db& db, const std::function<Status(const BalanceRow&)>& fn);

}  // namespace raru
