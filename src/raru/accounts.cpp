/*
 * Turns account, folder, currency and rate inputs into checked SQL statements, and moves the same
 * inputs to and from JSON. A change first tests its input against the loaded Data, then writes
 * through the Db, so the refusals made here come before the first statement. Data itself is not
 * updated, so two changes checked against the same Data do not see each other's rows. Deletion
 * marks rows, dependents ahead of the record they hang on.
 */
#include "raru/accounts.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>

#include "raru/dates.h"
#include "raru/guid.h"
#include "raru/ops.h"

// Leaves the calling function with the error of a failed expression and drops the value of a
// successful one. Returning std::unexpected lets it serve functions giving a Status or a Result.
#define RARU_TRY(expr)                  \
  if (auto s_ = (expr); !s_) {          \
    return std::unexpected(s_.error()); \
  }

namespace raru {

namespace {

// Length of a Unicode white-space character at the start of s, or 0.
size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // U+0085 and U+00A0 take two bytes in UTF-8, so they are tested ahead of the three-byte length
  // guard; a no-break space ending the text would otherwise be missed.
  if (c == 0xC2 && s.size() >= 2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 &&
      (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::unexpected<Error> notIdList(const char* key) {
  return Fail(std::string(key) + ": ожидается список идентификаторов");
}

// A missing key leaves `out` as it was, null empties it, and a list replaces it whole. Ids gather
// in a local vector first, so a bad element leaves `out` untouched.
Status readIds(const Json& j, const char* key, std::vector<Id>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    if (it != j.end()) out.clear();
    return {};
  }
  if (!it->is_array()) return notIdList(key);
  std::vector<Id> ids;
  for (const auto& v : *it) {
    // Parsed non-negative numbers are held as unsigned, so the range is tested before the cast:
    // 9223372036854775808 would turn negative as a signed 64-bit id.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
      ids.push_back(static_cast<Id>(v.get<uint64_t>()));
    } else if (v.is_number_integer() && !v.is_number_unsigned()) {
      // Negative numbers land here. The library calls unsigned values integers too, hence the
      // extra test that keeps an oversized one out.
      ids.push_back(v.get<int64_t>());
    } else {
      return notIdList(key);
    }
  }
  out = std::move(ids);
  return {};
}

Status mustBeObject(const Json& j) {
  if (!j.is_object()) return Fail("ожидается объект JSON");
  return {};
}

}  // namespace

// Peels one space character per round, by its byte length. For a no-break space followed by "a" it
// drops 2 bytes, then spaceAt gives 0 and the text is not blank.
bool isBlank(std::string_view s) {
  while (!s.empty()) {
    size_t n = spaceAt(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// --- JSON forms ---

Json ToJson(const AccountInput& v) {
  Json j = Json::object();
  j["name"] = v.Name;
  j["currency"] = v.Currency;
  j["start"] = v.Start;
  j["comment"] = v.Comment;
  j["locked"] = v.Locked;
  j["folders"] = v.Folders;
  return j;
}

Json ToJson(const FolderInput& v) {
  Json j = Json::object();
  j["name"] = v.Name;
  j["comment"] = v.Comment;
  j["parent"] = OptJson(v.Parent);
  return j;
}

Json ToJson(const CurrencyInput& v) {
  Json j = Json::object();
  j["code"] = v.Code;
  j["name"] = v.Name;
  j["precision"] = v.Precision;
  return j;
}

Json ToJson(const RateInput& v) {
  Json j = Json::object();
  j["date"] = v.Date;
  j["currency1"] = v.Currency1;
  j["currency2"] = v.Currency2;
  j["value1"] = v.Value1;
  j["value2"] = v.Value2;
  return j;
}

Result<AccountInput> AccountInputFromJson(const Json& j) {
  RARU_TRY(mustBeObject(j));
  AccountInput v;
  RARU_TRY(ReadField(j, "name", v.Name));
  RARU_TRY(ReadField(j, "currency", v.Currency));
  RARU_TRY(ReadField(j, "start", v.Start));
  RARU_TRY(ReadField(j, "comment", v.Comment));
  RARU_TRY(ReadField(j, "locked", v.Locked));
  RARU_TRY(readIds(j, "folders", v.Folders));
  return v;
}

Result<FolderInput> FolderInputFromJson(const Json& j) {
  RARU_TRY(mustBeObject(j));
  FolderInput v;
  RARU_TRY(ReadField(j, "name", v.Name));
  RARU_TRY(ReadField(j, "comment", v.Comment));
  RARU_TRY(ReadField(j, "parent", v.Parent));
  return v;
}

Result<CurrencyInput> CurrencyInputFromJson(const Json& j) {
  RARU_TRY(mustBeObject(j));
  CurrencyInput v;
  RARU_TRY(ReadField(j, "code", v.Code));
  RARU_TRY(ReadField(j, "name", v.Name));
  RARU_TRY(ReadField(j, "precision", v.Precision));
  return v;
}

// Date and both values stay text until putRate parses them, so a form that reads well here can
// still be refused there.
Result<RateInput> RateInputFromJson(const Json& j) {
  RARU_TRY(mustBeObject(j));
  RateInput v;
  RARU_TRY(ReadField(j, "date", v.Date));
  RARU_TRY(ReadField(j, "currency1", v.Currency1));
  RARU_TRY(ReadField(j, "currency2", v.Currency2));
  RARU_TRY(ReadField(j, "value1", v.Value1));
  RARU_TRY(ReadField(j, "value2", v.Value2));
  return v;
}

// --- Accounts ---

Result<Money> check(const Data& data, const AccountInput& in, OptId editing) {
  if (isBlank(in.Name)) return Fail("не указано название счёта");
  if (!data.CurrencyByID(in.Currency)) {
    return Fail("для счёта обязательно должна быть выбрана валюта");
  }
  for (const Account& a : data.Accounts) {
    // The account being edited is skipped, or saving it under its old name would clash with
    // itself.
    if (editing && a.ID == *editing) continue;
    // Both must match exactly: one name may serve accounts in different currencies, and a
    // difference in letter case is enough to pass.
    if (a.Name == in.Name && a.Currency == in.Currency) {
      return Fail("счёт с таким названием и валютой уже существует");
    }
  }
  // A blank start means zero and never reaches ParseMoney.
  if (isBlank(in.Start)) return Money{0};
  return ParseMoney(in.Start);
}

Status setLayouts(Db& tx, const Data& data, Id account, const std::vector<Id>& folders) {
  // A set, so a folder listed twice is placed once. The loop strikes off folders already placed
  // and the rest are inserted: with folders 3 and 5 wanted and 5 and 7 live, 5 stays, 7 is marked
  // deleted, 3 is added.
  std::set<Id> wanted(folders.begin(), folders.end());
  const int64_t changed = now();
  for (const Layout& l : data.Layouts) {
    if (l.Account != account) continue;
    // A second live placement in the same folder is a duplicate; drop it too.
    if (wanted.erase(l.Folder) > 0) continue;
    RARU_TRY(softDelete(tx, "AccountLayouts", l.ID));
  }
  for (Id folder : wanted) {
    RARU_TRY(tx.Exec("INSERT INTO AccountLayouts(Guid,Changed,Folder,Account) VALUES(?,?,?,?)",
                     {newGuidValue(), Value(changed), Value(folder), Value(account)}));
  }
  return {};
}

// The account row goes in first because placements need its identifier. If a placement then fails,
// the row is already written and the caller's rollback has to take it away.
Result<Id> addAccount(Db& tx, const Data& data, const AccountInput& in) {
  auto start = check(data, in, std::nullopt);
  if (!start) return std::unexpected(start.error());
  auto id = tx.Insert(
      "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) "
      "VALUES(?,?,?,?,?,?,?)",
      {newGuidValue(), Value(now()), Value(in.Name), Value(*start), Value(in.Currency),
       Value(in.Comment), boolInt(in.Locked)});
  if (!id) return id;
  RARU_TRY(setLayouts(tx, data, *id, in.Folders));
  return *id;
}

Status updateAccount(Db& tx, const Data& data, Id id, const AccountInput& in) {
  if (!data.AccountByID(id)) return Fail("счёт не найден");
  auto start = check(data, in, id);
  if (!start) return std::unexpected(start.error());
  RARU_TRY(tx.Exec(
      "UPDATE Accounts SET Changed=?,Name=?,StartingBalance=?,Currency=?,Comment=?,Locked=? "
      "WHERE Id=?",
      {Value(now()), Value(in.Name), Value(*start), Value(in.Currency), Value(in.Comment),
       boolInt(in.Locked), Value(id)}));
  // The list is the full set of placements, so an empty one takes the account out of its folders.
  return setLayouts(tx, data, id, in.Folders);
}

Status deleteAccount(Db& tx, const Data& data, Id id) {
  const int64_t changed = now();
  for (const Tx& t : data.Txs) {
    // A transfer matches through either account and is deleted whole, so the other account loses
    // its side of it too.
    if (!t.Touches(id)) continue;
    RARU_TRY(softDeleteTx(tx, t, changed));
  }
  for (const Layout& l : data.Layouts) {
    if (l.Account != id) continue;
    RARU_TRY(softDelete(tx, "AccountLayouts", l.ID));
  }
  return softDelete(tx, "Accounts", id);
}

// --- Folders ---

Result<Id> addFolder(Db& tx, const Data&, const FolderInput& in) {
  if (isBlank(in.Name)) return Fail("не указано название");
  return tx.Insert(
      "INSERT INTO AccountFolders(Guid,Changed,Name,Comment,Parent,Locked) VALUES(?,?,?,?,?,0)",
      {newGuidValue(), Value(now()), Value(in.Name), Value(in.Comment), nullInt(in.Parent)});
}

Status updateFolder(Db& tx, const Data& data, Id id, const FolderInput& in) {
  if (!holds(data.Folders, id)) return Fail("папка не найдена");
  if (isBlank(in.Name)) return Fail("не указано название");
  // A tree written elsewhere may hold a cycle; the visited set ends the climb.
  std::unordered_set<Id> seen;
  // Climbs from the new parent towards the root, looking for the folder itself. If 1 holds 2 and 2
  // holds 3, moving 1 under 3 visits 3, 2, then 1 and is refused. A parent of none skips the loop.
  for (OptId at = in.Parent; at;) {
    if (*at == id) return Fail("папку нельзя переместить внутрь неё самой");
    if (!seen.insert(*at).second) break;
    auto f = std::find_if(data.Folders.begin(), data.Folders.end(),
                          [&](const Folder& x) { return x.ID == *at; });
    // An unknown parent ends the climb without a refusal here; the UPDATE below still gets that
    // identifier.
    if (f == data.Folders.end()) break;
    at = f->Parent;
  }
  return tx.Exec("UPDATE AccountFolders SET Changed=?,Name=?,Comment=?,Parent=? WHERE Id=?",
                 {Value(now()), Value(in.Name), Value(in.Comment), nullInt(in.Parent), Value(id)});
}

// Contents are not deleted along with the folder, unlike an account's operations; one subfolder or
// placement is enough to refuse.
Status deleteFolder(Db& tx, const Data& data, Id id) {
  bool used = std::any_of(data.Folders.begin(), data.Folders.end(),
                          [&](const Folder& f) { return f.Parent && *f.Parent == id; }) ||
              std::any_of(data.Layouts.begin(), data.Layouts.end(),
                          [&](const Layout& l) { return l.Folder == id; });
  if (used) return Fail("папка не пуста");
  return softDelete(tx, "AccountFolders", id);
}

// --- Currencies ---

Status check(const Data& data, const CurrencyInput& in, OptId editing) {
  if (isBlank(in.Name)) return Fail("не указано название валюты");
  if (isBlank(in.Code)) return Fail("не указано обозначение валюты");
  if (in.Precision < 0 || in.Precision > 4) {
    return Fail("количество знаков после запятой должно быть от 0 до 4");
  }
  for (const Currency& c : data.Currencies) {
    if (editing && c.ID == *editing) continue;
    // Codes must be unique as exact text; two currencies may share a name.
    if (c.Code == in.Code) return Fail("валюта с таким обозначением уже существует");
  }
  return {};
}

Result<Id> addCurrency(Db& tx, const Data& data, const CurrencyInput& in) {
  RARU_TRY(check(data, in, std::nullopt));
  return tx.Insert(
      "INSERT INTO Currencies(Guid,Changed,Code,Name,Precision) VALUES(?,?,?,?,?)",
      {newGuidValue(), Value(now()), Value(in.Code), Value(in.Name), Value(in.Precision)});
}

Status updateCurrency(Db& tx, const Data& data, Id id, const CurrencyInput& in) {
  if (!data.CurrencyByID(id)) return Fail("валюта не найдена");
  RARU_TRY(check(data, in, id));
  return tx.Exec("UPDATE Currencies SET Changed=?,Code=?,Name=?,Precision=? WHERE Id=?",
                 {Value(now()), Value(in.Code), Value(in.Name), Value(in.Precision), Value(id)});
}

Status deleteCurrency(Db& tx, const Data& data, Id id) {
  // Runs through the accounts before the first write, so a refusal leaves the rates untouched.
  for (const Account& a : data.Accounts) {
    if (a.Currency == id) return Fail("в этой валюте ведётся счёт " + Quote(a.Name));
  }
  for (const Rate& r : data.Rates) {
    if (r.Currency1 != id && r.Currency2 != id) continue;
    RARU_TRY(softDelete(tx, "CurrencyRates", r.ID));
  }
  return softDelete(tx, "Currencies", id);
}

// --- Rates ---

Result<Id> putRate(Db& tx, const Data& data, OptId id, const RateInput& in) {
  if (id && !holds(data.Rates, *id)) return Fail("курс не найден");
  auto date = ParseDate(in.Date);
  if (!date) return std::unexpected(date.error());
  if (in.Currency1 == in.Currency2 || !data.CurrencyByID(in.Currency1) ||
      !data.CurrencyByID(in.Currency2)) {
    return Fail("выберите разные валюты");
  }
  auto v1 = positive(in.Value1, "Значение курса");
  if (!v1) return std::unexpected(v1.error());
  auto v2 = positive(in.Value2, "Значение курса");
  if (!v2) return std::unexpected(v2.error());
  for (const Rate* r : data.RatesOf(in.Currency1, in.Currency2)) {
    if (id && r->ID == *id) continue;
    // The stored date is cut to the start of its day, so a rate saved with a time of day still
    // blocks a second one on that day.
    if (DayStart(r->Date) == *date) return Fail("на указанную дату курс этих валют уже определён");
  }
  // The pair is stored in the order given, so a rewrite may also swap the sides or move the rate
  // to another pair.
  if (id) {
    RARU_TRY(tx.Exec(
        "UPDATE CurrencyRates SET Changed=?,RateDate=?,Currency1=?,Currency2=?,Value1=?,Value2=? "
        "WHERE Id=?",
        {Value(now()), Value(*date), Value(in.Currency1), Value(in.Currency2), Value(*v1),
         Value(*v2), Value(*id)}));
    return *id;
  }
  return tx.Insert(
      "INSERT INTO CurrencyRates(Guid,Changed,RateDate,Currency1,Currency2,Value1,Value2) "
      "VALUES(?,?,?,?,?,?,?)",
      {newGuidValue(), Value(now()), Value(*date), Value(in.Currency1), Value(in.Currency2),
       Value(*v1), Value(*v2)});
}

Status deleteRate(Db& tx, const Data&, Id id) { return softDelete(tx, "CurrencyRates", id); }

}  // namespace raru
