/*
 * Streams the live operations from a prepared statement to a callback, holding one row at a time.
 * An operation counts as live only when its group is live too.
 */
#include "raru/balance_rows.h"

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
    // All columns are read before any is judged, and the first failure in column order wins. The
    // pointer aims into the locals above, so it must be used within this round.
    const Error* bad = nullptr;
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

}  // namespace raru
