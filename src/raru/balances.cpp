#include "raru/balances.h"

#include <unordered_map>

#include "raru/dates.h"

namespace raru {
namespace {

// Amounts from a damaged file may be anything; two's-complement wrapping
// keeps the sum defined instead of undefined behaviour.
Money add(Money a, Money b) {
  return static_cast<Money>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

Money sub(Money a, Money b) {
  return static_cast<Money>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

bool differs(const OptMoney& stored, Money want) { return !stored || *stored != want; }

}  // namespace

std::vector<BalanceFix> ComputeBalances(const Data& d) {
  std::unordered_map<Id, Money> running;
  running.reserve(d.Accounts.size());
  for (const Account& a : d.Accounts) running[a.ID] = a.Start;

  std::vector<BalanceFix> out;
  for (const Tx& t : d.Txs) {
    if (!t.Executed) continue;
    if (t.Kind == Kind::Balance) {
      if (!t.IncBal || !t.IncAcc) continue;
      const Money b = *t.IncBal;
      Money& cur = running[*t.IncAcc];
      const Money diff = sub(b, cur);
      const Money inc = diff >= 0 ? diff : 0;
      const Money exp = diff < 0 ? diff : 0;
      if (differs(t.ExpBal, b) || differs(t.IncAmt, inc) || differs(t.ExpAmt, exp)) {
        out.push_back({t.ID, inc, b, exp, b});
      }
      cur = b;
      continue;
    }
    OptMoney expBal = t.ExpBal, incBal = t.IncBal;
    bool fix = false;
    if (t.ExpAcc) {
      Money& cur = running[*t.ExpAcc];
      cur = add(cur, t.ExpAmt.value_or(0));
      if (differs(t.ExpBal, cur)) {
        expBal = cur;
        fix = true;
      }
    }
    if (t.IncAcc) {
      Money& cur = running[*t.IncAcc];
      cur = add(cur, t.IncAmt.value_or(0));
      if (differs(t.IncBal, cur)) {
        incBal = cur;
        fix = true;
      }
    }
    if (fix) out.push_back({t.ID, t.IncAmt, incBal, t.ExpAmt, expBal});
  }
  return out;
}

Status rebalance(Db& tx) {
  auto data = load(tx);
  if (!data) return Fail(data.error());
  const auto fixes = ComputeBalances(**data);
  if (fixes.empty()) return {};
  auto st = tx.Prepare(
      "UPDATE Transactions SET IncomeAmount=?,IncomeBalance=?,ExpenseAmount=?,ExpenseBalance=? "
      "WHERE Id=?");
  if (!st) return Fail(st.error());
  for (const BalanceFix& f : fixes) {
    st->Reset();
    if (auto b = st->Bind({nullMoney(f.IncAmt), nullMoney(f.IncBal), nullMoney(f.ExpAmt),
                           nullMoney(f.ExpBal), Value(f.ID)});
        !b) {
      return b;
    }
    if (auto r = st->Run(); !r) return r;
  }
  return {};
}

std::map<Id, Money> BalancesAt(const Data& d, int64_t day) {
  std::map<Id, Money> bal;
  for (const Account& a : d.Accounts) bal[a.ID] = a.Start;
  for (const Tx& t : d.Txs) {
    // Written so that no sum can overflow near the ends of the range.
    if (day != 0 && t.DateTime >= day && t.DateTime - day >= kDay) break;
    if (!t.Executed) continue;
    if (t.Kind == Kind::Balance) {
      if (t.IncBal && t.IncAcc) bal[*t.IncAcc] = *t.IncBal;
      continue;
    }
    if (t.IncAcc && t.IncAmt) bal[*t.IncAcc] = add(bal[*t.IncAcc], *t.IncAmt);
    if (t.ExpAcc && t.ExpAmt) bal[*t.ExpAcc] = add(bal[*t.ExpAcc], *t.ExpAmt);
  }
  return bal;
}

}  // namespace raru
