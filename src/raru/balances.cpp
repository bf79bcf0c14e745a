#include "raru/balances.h"

#include <unordered_map>

#include "raru/dates.h"

namespace raru {
namespace {

// Amounts from a damaged file may be anything: a balance that leaves the
// range becomes kMoneyOverflow and stays so until a balance fix sets it.
Money sub(Money a, Money b) {
  Money out;
  if (a == kMoneyOverflow || b == kMoneyOverflow || __builtin_sub_overflow(a, b, &out)) {
    return kMoneyOverflow;
  }
  return out;
}

bool differs(const OptMoney& stored, Money want) { return !stored || *stored != want; }

}  // namespace

std::vector<BalanceFix> ComputeBalances(const Data& d) {
  bool overflow = false;
  return ComputeBalances(d, overflow);
}

std::vector<BalanceFix> ComputeBalances(const Data& d, bool& overflow) {
  overflow = false;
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
      if (diff == kMoneyOverflow) overflow = true;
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
      cur = SumMoney(cur, t.ExpAmt.value_or(0));
      if (cur == kMoneyOverflow) overflow = true;
      if (differs(t.ExpBal, cur)) {
        expBal = cur;
        fix = true;
      }
    }
    if (t.IncAcc) {
      Money& cur = running[*t.IncAcc];
      cur = SumMoney(cur, t.IncAmt.value_or(0));
      if (cur == kMoneyOverflow) overflow = true;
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
  bool overflow = false;
  const auto fixes = ComputeBalances(**data, overflow);
  // A balance past the range would be stored wrapped.
  if (overflow) return Fail(kTooLarge);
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
    if (t.IncAcc && t.IncAmt) AddMoney(bal[*t.IncAcc], *t.IncAmt);
    if (t.ExpAcc && t.ExpAmt) AddMoney(bal[*t.ExpAcc], *t.ExpAmt);
  }
  return bal;
}

}  // namespace raru
