/*
 * Streams the columns that running balances need out of the tables and holds them packed for a
 * pass over a whole book. EachBalanceRow hands each row to a callback, Add packs one, and
 * operator[] unpacks one on demand. The query has no ORDER BY, so Sort has to run after the last
 * Add and before a pass that depends on order.
 */
#include "raru/balance_rows.h"

#include <algorithm>

namespace raru {

Status EachBalanceRow(Db& db, const std::function<Status(const BalanceRow&)>& fn) {
  auto st = db.Prepare(
      "SELECT t.Id,g.HolderDateTime,g.Position,t.Position,t.Executed,t.IncomeAccount,"
      "t.IncomeAmount,t.IncomeBalance,t.ExpenseAccount,t.ExpenseAmount,t.ExpenseBalance FROM "
      "Transactions t JOIN TransactionGroups g ON g.Id=t.[Group] WHERE t.Deleted=0 AND "
      "g.Deleted=0");
  if (!st) return Fail(st.error());
  for (;;) {
    auto more = st->Step();
    if (!more) return Fail(more.error());
    if (!*more) return {};
    auto id = st->ReqInt(0), dt = st->ReqInt(1), gpos = st->ReqInt(2), pos = st->ReqInt(3);
    auto executed = st->Bool(4);
    auto inc = st->OptInt(5), incAmt = st->OptInt(6), incBal = st->OptInt(7);
    auto exp = st->OptInt(8), expAmt = st->OptInt(9), expBal = st->OptInt(10);
    const Error* bad = nullptr;
    // Keeps the first failure in column order; it has to see every value before the row below
    // dereferences them.
    auto check = [&bad](const auto& v) {
      if (!v && !bad) bad = &v.error();
    };
    check(id), check(dt), check(gpos), check(pos), check(executed), check(inc), check(incAmt);
    check(incBal), check(exp), check(expAmt), check(expBal);
    if (bad) return Fail(*bad);
    BalanceRow r{
        {*dt, *gpos, *pos, *id}, *executed, *inc, *exp, *incAmt, *incBal, *expAmt, *expBal};
    if (auto s = fn(r); !s) return s;
  }
}

namespace {

constexpr uint8_t kExecuted = 1 << 6;

}  // namespace

void PackedBalanceRows::Add(const BalanceRow& r) {
  packed p{r.key, 0, 0, 0, 0, 0, 0, r.executed ? kExecuted : uint8_t{0}};
  int bit = 0;
  for (auto [from, to] : {std::pair{&r.inc, &p.inc},
                          {&r.exp, &p.exp},
                          {&r.incAmt, &p.incAmt},
                          {&r.incBal, &p.incBal},
                          {&r.expAmt, &p.expAmt},
                          {&r.expBal, &p.expBal}}) {
    // An absent value stays 0, and only its bit tells it from a stored 0. An executed row with
    // inc, incAmt and incBal gets 1 + 4 + 8 + 64 = 77.
    if (*from) {
      *to = **from;
      p.present |= uint8_t(1u << bit);
    }
    bit++;
  }
  rows_.push_back(p);
}

void PackedBalanceRows::Sort() {
  std::sort(rows_.begin(), rows_.end(),
            [](const packed& a, const packed& b) { return a.key < b.key; });
}

BalanceTx PackedBalanceRows::operator[](size_t i) const {
  const packed& p = rows_[i];
  // The bit numbers used below repeat the order of the list in Add; the two have to change
  // together.
  auto get = [&p](int bit, int64_t v) {
    return (p.present & (1u << bit)) ? std::optional<int64_t>(v) : std::nullopt;
  };
  BalanceTx t;
  t.ID = p.key.id;
  t.Executed = (p.present & kExecuted) != 0;
  t.IncAcc = get(0, p.inc);
  t.ExpAcc = get(1, p.exp);
  t.IncAmt = get(2, p.incAmt);
  t.IncBal = get(3, p.incBal);
  t.ExpAmt = get(4, p.expAmt);
  t.ExpBal = get(5, p.expBal);
  t.Kind = KindOf(t.IncAcc, t.ExpAcc);
  return t;
}

}  // namespace raru
