#include "raru/balances.h"

#include <algorithm>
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

namespace {

// The running balances of the accounts `counted` accepts, from position
// `from` on, starting from `running`; a record for every executed operation
// whose stored values differ. A side on an account not counted keeps what it
// stores. With `open`, an account leaves it at the first side from position
// `settled` on whose stored balance already matches (or at a balance fix
// there): nothing after that place changed, so what follows was right
// before and stays right. The walk ends when `open` is empty, and at place
// `end`.
// `txs` is a book's operations in order: loaded records, or the packed rows
// whose elements read as BalanceTx values with the same names.
template <class List, class Counted>
void walk(const List& txs, size_t from, std::unordered_map<Id, Money>& running, Counted counted,
          std::vector<BalanceFix>& out, bool& overflow, std::unordered_set<Id>* open = nullptr,
          size_t settled = SIZE_MAX, size_t end = SIZE_MAX) {
  end = std::min(end, txs.size());
  for (size_t i = from; i < end; i++) {
    const auto& t = txs[i];
    if (!t.Executed) continue;
    const bool inc = t.IncAcc && counted(*t.IncAcc);
    const bool exp = t.ExpAcc && counted(*t.ExpAcc);
    if (!inc && !exp) continue;
    const bool past = open != nullptr && i >= settled;
    if (t.Kind == Kind::Balance) {
      if (!t.IncBal) continue;
      const Money b = *t.IncBal;
      Money& cur = running[*t.IncAcc];
      const Money diff = sub(b, cur);
      if (diff == kMoneyOverflow) overflow = true;
      const Money incAmt = diff >= 0 ? diff : 0;
      const Money expAmt = diff < 0 ? diff : 0;
      if (differs(t.ExpBal, b) || differs(t.IncAmt, incAmt) || differs(t.ExpAmt, expAmt)) {
        out.push_back({t.ID, incAmt, b, expAmt, b});
      }
      cur = b;
      if (past) open->erase(*t.IncAcc);
    } else {
      OptMoney expBal = t.ExpBal, incBal = t.IncBal;
      bool fix = false;
      auto side = [&](Id acc, const OptMoney& amt, const OptMoney& stored, OptMoney& bal) {
        Money& cur = running[acc];
        cur = SumMoney(cur, amt.value_or(0));
        if (cur == kMoneyOverflow) overflow = true;
        if (differs(stored, cur)) {
          bal = cur;
          fix = true;
        } else if (past) {
          open->erase(acc);
        }
      };
      if (exp) side(*t.ExpAcc, t.ExpAmt, t.ExpBal, expBal);
      if (inc) side(*t.IncAcc, t.IncAmt, t.IncBal, incBal);
      if (fix) out.push_back({t.ID, t.IncAmt, incBal, t.ExpAmt, expBal});
    }
    if (open != nullptr && open->empty()) return;
  }
}

template <class List>
std::vector<BalanceFix> wholePass(const std::vector<Account>& accounts, const List& txs,
                                  bool& overflow) {
  overflow = false;
  std::unordered_map<Id, Money> running;
  running.reserve(accounts.size());
  for (const Account& a : accounts) running[a.ID] = a.Start;
  std::vector<BalanceFix> out;
  walk(
      txs, 0, running, [](Id) { return true; }, out, overflow);
  return out;
}

}  // namespace

std::vector<BalanceFix> ComputeBalances(const Data& d, bool& overflow) {
  return wholePass(d.Accounts, d.Txs, overflow);
}

std::vector<BalanceFix> ComputeBalances(const std::vector<Account>& accounts,
                                        const PackedBalanceRows& rows, bool& overflow) {
  return wholePass(accounts, rows, overflow);
}

std::vector<BalanceFix> ComputeBalancesFrom(const Data& d, const std::unordered_set<Id>& accounts,
                                            size_t from, bool& overflow, size_t settled) {
  overflow = false;
  std::vector<BalanceFix> out;
  if (accounts.empty() || from >= d.Txs.size()) return out;
  // Each account starts from what the last executed operation before `from`
  // stored for it, or from its starting balance when there is none.
  // Before the first operation of every account and past the last one
  // there is nothing to look at.
  size_t begin = SIZE_MAX, end = 0;
  for (Id a : accounts) {
    const auto [b, e] = d.AccountSpan(a);
    if (b == e) continue;
    begin = std::min(begin, b);
    end = std::max(end, e);
  }
  std::unordered_map<Id, Money> running;
  running.reserve(accounts.size());
  size_t open = accounts.size();
  for (size_t i = from; i > begin && open > 0; i--) {
    const Tx& t = d.Txs[i - 1];
    if (!t.Executed) continue;
    auto take = [&](const OptId& acc, const OptMoney& bal) {
      if (!acc || !bal || !accounts.count(*acc) || running.count(*acc)) return;
      running[*acc] = *bal;
      open--;
    };
    if (t.Kind == Kind::Balance) {
      take(t.IncAcc, t.IncBal);
      continue;
    }
    take(t.ExpAcc, t.ExpBal);
    take(t.IncAcc, t.IncBal);
  }
  for (Id a : accounts) {
    if (running.count(a)) continue;
    const Account* acc = d.AccountByID(a);
    running[a] = acc ? acc->Start : 0;
  }
  std::unordered_set<Id> following = accounts;
  walk(
      d.Txs, from, running, [&following](Id a) { return following.count(a) > 0; }, out, overflow,
      &following, settled, end);
  return out;
}

namespace {

Status writeFixes(Db& tx, const std::vector<BalanceFix>& fixes) {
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

}  // namespace

Status WriteBalances(Db& tx, Data& d, const std::vector<BalanceFix>& fixes) {
  if (auto s = writeFixes(tx, fixes); !s) return s;
  for (const BalanceFix& f : fixes) {
    auto i = d.TxIndex(f.ID);
    if (!i) continue;
    Tx& t = d.Txs[*i];
    t.IncAmt = f.IncAmt;
    t.IncBal = f.IncBal;
    t.ExpAmt = f.ExpAmt;
    t.ExpBal = f.ExpBal;
  }
  return {};
}

Status rebalance(Db& tx) {
  auto data = load(tx);
  if (!data) return Fail(data.error());
  bool overflow = false;
  const auto fixes = ComputeBalances(**data, overflow);
  // A balance past the range would be stored wrapped.
  if (overflow) return Fail(kTooLarge);
  return writeFixes(tx, fixes);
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
