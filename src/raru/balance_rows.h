// The columns of the live operations that running balances depend on, read
// straight from the tables without loading the operations, for the answers
// and passes that need only those.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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

// What the running balances read of one operation, under the names of Tx.
struct BalanceTx {
  Id ID = 0;
  raru::Kind Kind = raru::Kind::Expense;
  bool Executed = false;
  OptId IncAcc, ExpAcc;
  OptMoney IncAmt, IncBal, ExpAmt, ExpBal;
};

// Balance rows held for a pass over a whole book without its loaded
// operations, each packed (absent values as bits) into 88 bytes, against
// 136 for a BalanceRow and several hundred for a loaded operation.
class PackedBalanceRows {
 public:
  // Room for `n` rows, so that filling them copies nothing.
  void Reserve(size_t n) { rows_.reserve(n); }
  void Add(const BalanceRow& r);
  // Puts the rows in operation order.
  void Sort();
  size_t size() const { return rows_.size(); }
  // The row at `i` with its kind, as a loaded operation would have it.
  BalanceTx operator[](size_t i) const;

 private:
  struct packed {
    TxKey key;
    Id inc, exp;
    Money incAmt, incBal, expAmt, expBal;
    uint8_t present;  // one bit per value above, in their order, and Executed
  };
  static_assert(sizeof(packed) <= 88);
  std::vector<packed> rows_;
};

}  // namespace raru
