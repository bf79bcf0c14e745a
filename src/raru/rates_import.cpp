/*
 * Adds fetched quotes to the rate table inside one named mutation of the store. The base currency
 * is found by code or created first, then each quote whose currency the book already has is
 * inserted unless that pair has a rate for the day. The result is the number of rows added.
 */
#include <map>
#include <set>
#include <tuple>

#include "raru/accounts.h"
#include "raru/cbr.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/store.h"

namespace raru {

Result<int> importRates(Db& tx, const Data& data, const CurrencyInput& base,
                        const std::vector<FetchedRate>& rates) {
  int added = 0;
  // Data lists currencies by id, so a later duplicate code wins.
  std::map<std::string, Id> byCode;
  for (const Currency& c : data.Currencies) byCode[c.Code] = c.ID;

  Id baseId;
  if (auto it = byCode.find(base.Code); it != byCode.end()) {
    baseId = it->second;
  } else {
    auto id = addCurrency(tx, data, base);
    if (!id) return Fail(id.error());
    baseId = *id;
  }

  using Key = std::tuple<int64_t, Id, Id>;
  // Both orders of a pair are entered, so a stored rate blocks a new one for the same date
  // whichever currency it lists first.
  std::set<Key> present;
  for (const Rate& r : data.Rates) {
    present.emplace(r.Date, r.Currency1, r.Currency2);
    present.emplace(r.Date, r.Currency2, r.Currency1);
  }

  for (const FetchedRate& f : rates) {
    auto it = byCode.find(f.Code);
    // Unknown currencies are skipped, not created. A base created just above is not in byCode
    // either, so a quote carrying its code ends here.
    if (it == byCode.end()) continue;
    Id cur = it->second;
    // A quote of the base currency against itself, or one that is not
    // positive, would be a rate no conversion can use.
    if (cur == baseId || f.Units <= 0 || f.BaseAmount <= 0) continue;
    // The emplace also records the new key, so a second quote for the same date and currency in
    // one batch is dropped and the first one wins.
    if (!present.emplace(f.Date, baseId, cur).second) continue;
    auto row = tx.Insert(
        "INSERT INTO CurrencyRates(Guid,Changed,RateDate,Currency1,Currency2,Value1,Value2) "
        "VALUES(?,?,?,?,?,?,?)",
        {newGuidValue(), Value(now()), Value(f.Date), Value(baseId), Value(cur),
         Value(f.BaseAmount), Value(f.Units)});
    if (!row) return Fail(row.error());
    ++added;
  }
  return added;
}

Result<int> Store::ImportRates(const CurrencyInput& base, const std::vector<FetchedRate>& rates) {
  int added = 0;
  Status st = Mutate("Загрузить курсы валют", [&](Db& tx, const Data& data) -> Status {
    auto n = importRates(tx, data, base, rates);
    if (!n) return Fail(n.error());
    // Copied out for the caller, but returned only if the whole mutation succeeds.
    added = *n;
    return {};
  });
  if (!st) return Fail(st.error());
  return added;
}

}  // namespace raru
