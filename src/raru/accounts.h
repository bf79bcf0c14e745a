// Checks and statements for accounts, their folders, currencies and rates.
// Every function validates against `data`, the Data current when the change
// began, and writes through `tx`, a connection inside the caller's open
// transaction; on failure the caller rolls back. The Store wraps each in one
// Mutate; the cloud module runs them inside its own mutations.
#pragma once

#include <string_view>
#include <vector>

#include "raru/cbr.h"
#include "raru/data.h"
#include "raru/db.h"
#include "raru/error.h"
#include "raru/inputs.h"
#include "raru/money.h"

namespace raru {

// True when the text is empty after trimming white space (ASCII and the
// Unicode spaces, such as the no-break space).
bool isBlank(std::string_view s);

// Whether a loaded record list holds the identifier. Changing a record that
// is not (or no longer) in the book is refused rather than reported as done.
template <class T>
bool holds(const std::vector<T>& list, Id id) {
  for (const T& r : list) {
    if (r.ID == id) return true;
  }
  return false;
}

// The account check of `in` for a new account (editing none) or for the
// account `editing`. Gives the starting balance.
// Errors, in order: "не указано название счёта", "для счёта обязательно
// должна быть выбрана валюта", "счёт с таким названием и валютой уже
// существует", then ParseMoney's error of Start as it is.
Result<Money> check(const Data& data, const AccountInput& in, OptId editing);

// Makes the live folder placements of `account` equal `folders`: unchanged
// placements keep their rows, unwanted ones are marked deleted, missing ones
// inserted. A folder that does not exist in the file fails with SQLite's
// foreign-key error.
Status setLayouts(Db& tx, const Data& data, Id account, const std::vector<Id>& folders);

// Checks, inserts the account and places it; gives its identifier.
Result<Id> addAccount(Db& tx, const Data& data, const AccountInput& in);
// Checks and rewrites the account and its placements. Amounts of its
// operations are not converted when the currency changes.
Status updateAccount(Db& tx, const Data& data, Id id, const AccountInput& in);
// Marks deleted every loaded operation touching the account (locked ones and
// transfers included), its placements, then the account. No check.
Status deleteAccount(Db& tx, const Data& data, Id id);

// "не указано название" for a blank name; the parent may be none.
Result<Id> addFolder(Db& tx, const Data& data, const FolderInput& in);
// Also refuses a parent at or below the folder itself with "папку нельзя
// переместить внутрь неё самой". Never changes the folder's Locked column.
Status updateFolder(Db& tx, const Data& data, Id id, const FolderInput& in);
// "папка не пуста" while a loaded folder or placement refers to it.
Status deleteFolder(Db& tx, const Data& data, Id id);

// The currency check of `in` for a new currency (editing none) or for the
// currency `editing`. Errors, in order: "не указано название валюты",
// "не указано обозначение валюты", "количество знаков после запятой должно
// быть от 0 до 4", "валюта с таким обозначением уже существует".
Status check(const Data& data, const CurrencyInput& in, OptId editing);
Result<Id> addCurrency(Db& tx, const Data& data, const CurrencyInput& in);
Status updateCurrency(Db& tx, const Data& data, Id id, const CurrencyInput& in);
// Refuses with "в этой валюте ведётся счёт \"<name>\"" (the first such
// account in the order of Accounts); otherwise marks deleted the currency's
// rates on either side, then the currency.
Status deleteCurrency(Db& tx, const Data& data, Id id);

// Adds a rate (id none) or rewrites the rate `id`; gives its identifier.
// Errors, in order: ParseDate's, "выберите разные валюты", positive()'s with
// the label "Значение курса" for each value, "на указанную дату курс этих
// валют уже определён" for another rate of the pair, in either order, that day.
Result<Id> putRate(Db& tx, const Data& data, OptId id, const RateInput& in);
// Marks the rate deleted; no check.
Status deleteRate(Db& tx, const Data& data, Id id);

// Adds the base currency when no currency has its code, then one rate of the
// base against each quoted currency the book knows, skipping quotes of the
// base itself, non-positive ones and pairs already rated that day. Gives the
// number of rates added.
Result<int> importRates(Db& tx, const Data& data, const CurrencyInput& base,
                        const std::vector<FetchedRate>& rates);

}  // namespace raru
