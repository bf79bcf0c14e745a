#include "raru/stored_balances.h"

#include <cstdlib>
#include <future>
#include <unordered_map>
#include <vector>

#include "raru/balance_rows.h"
#include "raru/book.h"
#include "raru/dates.h"

namespace raru {

namespace {

using Key = TxKey;

struct Row {
  Key key;
  OptId inc, exp;
  OptMoney incAmt, expAmt;
};

struct acctState {
  bool fixed = false;  // a balance fix seen
  Key fixAt;
  Money fixValue = 0;
  bool any = false;  // any operation seen
  Key lastAt;
  OptMoney lastStored;  // the running balance stored with the last operation
  __int128 sum = 0;     // the amounts after the last fix
  __int128 reach = 0;   // their absolute values: no partial sum is larger
};

}  // namespace

std::optional<std::map<Id, Money>> StoredBalancesAt(Db& db, const Data& d, int64_t day) {
  std::unordered_map<Id, acctState> accounts;
  accounts.reserve(d.Accounts.size() * 2);
  std::vector<Row> rows;
  auto seen = [&](Id acc, const Key& k, const OptMoney& stored) {
    acctState& a = accounts[acc];
    if (!a.any || a.lastAt < k) {
      a.any = true;
      a.lastAt = k;
      a.lastStored = stored;
    }
  };
  auto read = EachBalanceRow(db, [&](const BalanceRow& r) -> Status {
    if (!r.executed) return {};
    // Operations in order stop at the first one past the day: only the date
    // decides, since it comes first in the order.
    const int64_t dt = r.key.dateTime;
    if (day != 0 && dt >= day && dt - day >= kDay) return {};
    const Key& k = r.key;
    if (r.inc && r.exp && *r.inc == *r.exp) {
      // A balance fix sets the balance; one without its balance counts for nothing.
      if (!r.incBal) return {};
      acctState& a = accounts[*r.inc];
      if (!a.fixed || a.fixAt < k) {
        a.fixed = true;
        a.fixAt = k;
        a.fixValue = *r.incBal;
      }
      seen(*r.inc, k, r.incBal);
      return {};
    }
    if (r.exp) seen(*r.exp, k, r.expBal);
    if (r.inc) seen(*r.inc, k, r.incBal);
    rows.push_back({k, r.inc, r.exp, r.incAmt, r.expAmt});
    return {};
  });
  // Read exactly as the loader reads, so that a row it refuses is not
  // answered here either.
  if (!read) return std::nullopt;
  auto add = [&](const OptId& acc, const OptMoney& amt, const Key& k) {
    if (!acc || !amt) return true;
    if (*amt == kMoneyOverflow) return false;
    acctState& a = accounts[*acc];
    if (a.fixed && k < a.fixAt) return true;
    a.sum += *amt;
    a.reach += *amt < 0 ? -static_cast<__int128>(*amt) : static_cast<__int128>(*amt);
    return true;
  };
  for (const Row& r : rows) {
    if (!add(r.exp, r.expAmt, r.key) || !add(r.inc, r.incAmt, r.key)) return std::nullopt;
  }
  constexpr __int128 kMax = std::numeric_limits<Money>::max();
  std::map<Id, Money> out;
  for (const raru::Account& acc : d.Accounts) {
    auto it = accounts.find(acc.ID);
    if (it == accounts.end()) {
      out[acc.ID] = acc.Start;
      continue;
    }
    const acctState& a = it->second;
    const Money base = a.fixed ? a.fixValue : acc.Start;
    if (base == kMoneyOverflow) return std::nullopt;
    const __int128 b = base;
    if ((b < 0 ? -b : b) + a.reach > kMax) return std::nullopt;
    const __int128 want = b + a.sum;
    if (!a.lastStored || static_cast<__int128>(*a.lastStored) != want) return std::nullopt;
    out[acc.ID] = *a.lastStored;
  }
  return out;
}

std::optional<StoredBook> BalancesFromStored(const std::string& path, int64_t day) {
  auto db = openBookDb(path, true);
  if (!db) return std::nullopt;
  // quick_check reads the whole file, as long as the answer itself takes:
  // it runs beside it, on a connection of its own, and the answer counts
  // only once the file has passed.
  std::future<bool> checked = std::async(std::launch::async, [&path] {
    auto own = openBookDb(path, true);
    if (!own) return false;
    auto qc = (*own)->QueryValue("PRAGMA quick_check");
    const bool ok = qc && *qc && std::holds_alternative<std::string>(**qc) &&
                    std::get<std::string>(**qc) == "ok";
    (void)(*own)->Close();
    return ok;
  });
  std::optional<StoredBook> out;
  if (auto d = load(**db, false); d) {
    auto it = (*d)->Props.find("ProgramName");
    if (it != (*d)->Props.end() && it->second == "Quillmerton") {
      if (auto bal = StoredBalancesAt(**db, **d, day)) {
        out = StoredBook{std::move(*d), std::move(*bal)};
      }
    }
  }
  (void)(*db)->Close();
  if (!checked.get()) return std::nullopt;
  return out;
}

}  // namespace raru
