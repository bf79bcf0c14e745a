// The balances of all accounts at the end of a day, answered from the
// running balances stored beside the operations when they are provably
// right, without loading the operations themselves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "raru/data.h"
#include "raru/db.h"

namespace raru {

// What BalancesAt(d, day) gives for each account of `d` (which needs its
// accounts loaded, not its operations), read from the stored running balance
// of each account's last executed operation before the midnight that ends
// `day` (day 0: all). Given only when that stored balance is provably what
// the full computation gives: it must equal the account's last balance fix
// before then (or, without one, its starting balance) plus the amounts of
// its executed operations since, read from the same rows, with no partial
// sum able to leave the 64-bit range. A row changed by another program
// without its balances (an amount, a date, a flag, a deleted row, a balance)
// breaks that equality unless the answer stays right. std::nullopt when
// the equality fails for any account or a row does not read as the loader
// reads it; the caller then computes the balances from a full load.
std::optional<std::map<Id, Money>> StoredBalancesAt(Db& db, const Data& d, int64_t day);

// The book at `path` opened read-only and checked as Open checks it
// (schema, quick_check, ProgramName), with everything but the operations
// loaded, and its balances from StoredBalancesAt. std::nullopt on any
// failure or when the stored balances cannot be used: Open and BalancesAt
// then give the answer or the error.
struct StoredBook {
  std::shared_ptr<const Data> data;  // no operations
  std::map<Id, Money> balances;
};
std::optional<StoredBook> BalancesFromStored(const std::string& path, int64_t day);

}  // namespace raru
