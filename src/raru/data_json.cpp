// JSON forms of the records. Keys are written in the documented order;
// reading accepts missing keys (defaults stay) and refuses wrong types.
#include "raru/data.h"

namespace raru {

namespace {

// Evaluates the expression once and, if it failed, returns its error from the enclosing function,
// so a reader stops at the first bad field. The do/while(0) makes it a single statement.
#define TRY(expr)                                   \
  do {                                              \
    if (auto s_ = (expr); !s_) return Fail(s_.error()); \
  } while (0)

// Starts as an array so that an empty list is written as [] rather than null.
Json idList(const std::vector<Id>& v) {
  Json a = Json::array();
  for (Id id : v) a.push_back(id);
  return a;
}

// A missing or null key leaves `out` as it was; a present list replaces it whole, and [] empties
// it. On failure `out` may be left half filled, but the callers then return the error and drop the
// record.
Status readIdList(const Json& j, const char* key, std::vector<Id>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return Fail(std::string(key) + ": ожидается список");
  out.clear();
  for (const auto& e : *it) {
    // The type test lets only integers reach ExactInt: 7 does, while 7.0, "7" and null are
    // refused.
    auto id = e.is_number_integer() ? ExactInt(e) : std::nullopt;
    if (!id) return Fail(std::string(key) + ": ожидается список чисел");
    out.push_back(*id);
  }
  return {};
}

// Fills from the front: with N = 4, ["a","b"] sets the first two slots and the other two keep
// their values. More than N is an error, since out[i] would run past the array. A null element is
// refused, though null for the whole key is accepted.
template <size_t N>
Status readStrings(const Json& j, const char* key, std::array<std::string, N>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array() || it->size() > N) return Fail(std::string(key) + ": ожидается список строк");
  for (size_t i = 0; i < it->size(); i++) {
    if (!(*it)[i].is_string()) return Fail(std::string(key) + ": ожидается список строк");
    out[i] = (*it)[i].get<std::string>();
  }
  return {};
}

// Same rules as readStrings, but for JSON booleans: the numbers 0 and 1 are refused.
template <size_t N>
Status readBools(const Json& j, const char* key, std::array<bool, N>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array() || it->size() > N) return Fail(std::string(key) + ": ожидается список");
  for (size_t i = 0; i < it->size(); i++) {
    if (!(*it)[i].is_boolean()) return Fail(std::string(key) + ": ожидается список true/false");
    out[i] = (*it)[i].get<bool>();
  }
  return {};
}

// Has to run before the fields are read. find() on a value that is not an object finds no key, so
// the list readers would take 5 or [] for a record with their keys missing.
Status needObject(const Json& j) {
  if (!j.is_object()) return Fail("ожидается объект JSON");
  return {};
}

}  // namespace

// The matching reader spells the keys out again, and the two must agree: a key it does not find is
// no error, so a misspelling would quietly leave the default.
Json ToJson(const Currency& v) {
  return Json{{"id", v.ID}, {"code", v.Code}, {"name", v.Name}, {"precision", v.Precision}};
}
// Starts from the struct's defaults, so {} reads as a currency with ID 0, empty texts and
// precision 0. The readers below work the same way.
Result<Currency> CurrencyFromJson(const Json& j) {
  Currency v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "code", v.Code));
  TRY(ReadField(j, "name", v.Name));
  TRY(ReadField(j, "precision", v.Precision));
  return v;
}

// value1 belongs to currency1 and value2 to currency2; crossing them would turn the rate upside
// down.
Json ToJson(const Rate& v) {
  return Json{{"id", v.ID},         {"date", v.Date},     {"currency1", v.Currency1},
              {"currency2", v.Currency2}, {"value1", v.Value1}, {"value2", v.Value2}};
}
Result<Rate> RateFromJson(const Json& j) {
  Rate v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "date", v.Date));
  TRY(ReadField(j, "currency1", v.Currency1));
  TRY(ReadField(j, "currency2", v.Currency2));
  TRY(ReadField(j, "value1", v.Value1));
  TRY(ReadField(j, "value2", v.Value2));
  return v;
}

Json ToJson(const Account& v) {
  return Json{{"id", v.ID},           {"name", v.Name},       {"start", v.Start},
              {"currency", v.Currency}, {"comment", v.Comment}, {"locked", v.Locked}};
}
// The currency is read as a bare Id and stays 0 when its key is missing. Whether such a currency
// exists is not looked up, as no Data is at hand here.
Result<Account> AccountFromJson(const Json& j) {
  Account v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "name", v.Name));
  TRY(ReadField(j, "start", v.Start));
  TRY(ReadField(j, "currency", v.Currency));
  TRY(ReadField(j, "comment", v.Comment));
  TRY(ReadField(j, "locked", v.Locked));
  return v;
}

// The "parent" key is written even for a folder without one, so the set of keys does not depend on
// the record.
Json ToJson(const Folder& v) {
  return Json{{"id", v.ID},
              {"name", v.Name},
              {"comment", v.Comment},
              {"parent", OptJson(v.Parent)},
              {"locked", v.Locked}};
}
Result<Folder> FolderFromJson(const Json& j) {
  Folder v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "name", v.Name));
  TRY(ReadField(j, "comment", v.Comment));
  TRY(ReadField(j, "parent", v.Parent));
  TRY(ReadField(j, "locked", v.Locked));
  return v;
}

Json ToJson(const Layout& v) {
  return Json{{"id", v.ID}, {"folder", v.Folder}, {"account", v.Account}};
}
Result<Layout> LayoutFromJson(const Json& j) {
  Layout v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "folder", v.Folder));
  TRY(ReadField(j, "account", v.Account));
  return v;
}

Json ToJson(const Category& v) {
  return Json{
      {"id", v.ID}, {"name", v.Name}, {"comment", v.Comment}, {"parent", OptJson(v.Parent)}};
}
// Leaving out "parent" keeps it absent, which makes the category a tree root.
Result<Category> CategoryFromJson(const Json& j) {
  Category v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "name", v.Name));
  TRY(ReadField(j, "comment", v.Comment));
  TRY(ReadField(j, "parent", v.Parent));
  return v;
}

Json ToJson(const Classifier& v) {
  return Json{{"id", v.ID},
              {"singular", v.Singular},
              {"plural", v.Plural},
              {"incomeRoot", OptJson(v.IncomeRoot)},
              {"expenseRoot", OptJson(v.ExpenseRoot)},
              {"transferRoot", OptJson(v.TransferRoot)}};
}
// The three roots are independent: one whose key is missing stays absent and does not affect the
// others.
Result<Classifier> ClassifierFromJson(const Json& j) {
  Classifier v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "singular", v.Singular));
  TRY(ReadField(j, "plural", v.Plural));
  TRY(ReadField(j, "incomeRoot", v.IncomeRoot));
  TRY(ReadField(j, "expenseRoot", v.ExpenseRoot));
  TRY(ReadField(j, "transferRoot", v.TransferRoot));
  return v;
}

Json ToJson(const Series& v) {
  return Json{{"id", v.ID},
              {"name", v.Name},
              {"colorHue", v.ColorHue},
              {"income", v.Income},
              {"expense", v.Expense},
              {"transfersReceived", v.TransfersReceived},
              {"transfersSent", v.TransfersSent},
              {"absolute", v.Absolute},
              {"hideBars", v.HideBars},
              {"hideLine", v.HideLine},
              {"accounts", idList(v.Accounts)},
              {"categories", idList(v.Categories)}};
}
Result<Series> SeriesFromJson(const Json& j) {
  Series v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "name", v.Name));
  TRY(ReadField(j, "colorHue", v.ColorHue));
  TRY(ReadField(j, "income", v.Income));
  TRY(ReadField(j, "expense", v.Expense));
  TRY(ReadField(j, "transfersReceived", v.TransfersReceived));
  TRY(ReadField(j, "transfersSent", v.TransfersSent));
  TRY(ReadField(j, "absolute", v.Absolute));
  TRY(ReadField(j, "hideBars", v.HideBars));
  TRY(ReadField(j, "hideLine", v.HideLine));
  // Ids are kept in the order given, repeats included; a missing list stays empty because v is
  // fresh.
  TRY(readIdList(j, "accounts", v.Accounts));
  TRY(readIdList(j, "categories", v.Categories));
  return v;
}

Json ToJson(const BudgetItem& v) {
  return Json{{"id", v.ID},
              {"parent", OptJson(v.Parent)},
              {"name", v.Name},
              {"series", OptJson(v.Series)}};
}
// A missing parent or series stays absent rather than becoming 0, which would count as an Id.
Result<BudgetItem> BudgetItemFromJson(const Json& j) {
  BudgetItem v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "parent", v.Parent));
  TRY(ReadField(j, "name", v.Name));
  TRY(ReadField(j, "series", v.Series));
  return v;
}

Json ToJson(const BudgetLimit& v) {
  // One element per month, January at index 0. An absent amount still takes its place, or later
  // months would slide forward on reading.
  Json month = Json::array();
  for (const auto& m : v.Month) month.push_back(OptJson(m));
  return Json{{"id", v.ID},           {"type", v.Type},
              {"year", v.Year},       {"item", v.Item},
              {"currency", v.Currency}, {"average", OptJson(v.Average)},
              {"month", month}};
}
// Checks types, not meanings: `type` is taken as whatever text is given, and a missing one stays
// empty.
Result<BudgetLimit> BudgetLimitFromJson(const Json& j) {
  BudgetLimit v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "type", v.Type));
  TRY(ReadField(j, "year", v.Year));
  TRY(ReadField(j, "item", v.Item));
  TRY(ReadField(j, "currency", v.Currency));
  TRY(ReadField(j, "average", v.Average));
  // Read by hand because an element may be null here, which readIdList refuses.
  auto it = j.find("month");
  if (it != j.end() && !it->is_null()) {
    // Month has twelve slots, so a longer list would write past its end. A shorter one is
    // accepted: [100,null,300] sets January and March, and the other months stay absent.
    if (!it->is_array() || it->size() > 12) return Fail("month: ожидается список из 12 значений");
    for (size_t i = 0; i < it->size(); i++) {
      const Json& e = (*it)[i];
      if (e.is_null()) {
        v.Month[i].reset();
      } else if (auto m = e.is_number_integer() ? ExactInt(e) : std::nullopt) {
        v.Month[i] = *m;
      } else {
        return Fail("month: ожидается список чисел");
      }
    }
  }
  return v;
}

// The kind goes out by name, not by enum number, so reordering Kind does not change the JSON.
Json ToJson(const Tx& v) {
  // Holds four elements even when the texts are empty, since the position tells which extra field
  // is meant.
  Json extra = Json::array();
  for (const auto& e : v.Extra) extra.push_back(e);
  return Json{{"id", v.ID},
              {"group", v.Group},
              {"position", v.Position},
              {"groupPos", v.GroupPos},
              {"dateTime", v.DateTime},
              {"recurrence", v.Recurrence},
              {"budgetDate", v.BudgetDate},
              {"budgetEnd", OptJson(v.BudgetEnd)},
              {"executed", v.Executed},
              {"locked", v.Locked},
              {"incAcc", OptJson(v.IncAcc)},
              {"incAmt", OptJson(v.IncAmt)},
              {"incBal", OptJson(v.IncBal)},
              {"expAcc", OptJson(v.ExpAcc)},
              {"expAmt", OptJson(v.ExpAmt)},
              {"expBal", OptJson(v.ExpBal)},
              {"quantity", OptJson(v.Quantity)},
              {"comment", v.Comment},
              {"extra", extra},
              {"categories", idList(v.Categories)},
              {"kind", KindName(v.Kind)},
              {"recurrent", v.Recurrent}};
}
// Takes values as given: kind and recurrent are not worked out anew from the accounts or the
// recurrence, so whoever writes the JSON must keep them consistent.
Result<Tx> TxFromJson(const Json& j) {
  Tx v;
  TRY(needObject(j));
  TRY(ReadField(j, "id", v.ID));
  TRY(ReadField(j, "group", v.Group));
  TRY(ReadField(j, "position", v.Position));
  TRY(ReadField(j, "groupPos", v.GroupPos));
  TRY(ReadField(j, "dateTime", v.DateTime));
  TRY(ReadField(j, "recurrence", v.Recurrence));
  TRY(ReadField(j, "budgetDate", v.BudgetDate));
  TRY(ReadField(j, "budgetEnd", v.BudgetEnd));
  TRY(ReadField(j, "executed", v.Executed));
  TRY(ReadField(j, "locked", v.Locked));
  TRY(ReadField(j, "incAcc", v.IncAcc));
  TRY(ReadField(j, "incAmt", v.IncAmt));
  TRY(ReadField(j, "incBal", v.IncBal));
  TRY(ReadField(j, "expAcc", v.ExpAcc));
  TRY(ReadField(j, "expAmt", v.ExpAmt));
  TRY(ReadField(j, "expBal", v.ExpBal));
  TRY(ReadField(j, "quantity", v.Quantity));
  TRY(ReadField(j, "comment", v.Comment));
  TRY(readStrings(j, "extra", v.Extra));
  TRY(readIdList(j, "categories", v.Categories));
  // Seeded with the default's name, so a missing key goes through KindFromName as "expense" and
  // ends as Expense, the struct's default.
  std::string kind = KindName(v.Kind);
  TRY(ReadField(j, "kind", kind));
  auto k = KindFromName(kind);
  // An unknown name fails the whole operation instead of falling back on the default.
  if (!k) return Fail("kind: неизвестный вид операции " + Quote(kind));
  v.Kind = *k;
  TRY(ReadField(j, "recurrent", v.Recurrent));
  return v;
}

Json ToJson(const Settings& v) {
  // Two parallel lists: element i of both is the same extra field. Captions of hidden fields are
  // written too, which keeps the positions matched.
  Json vis = Json::array(), cap = Json::array();
  for (bool b : v.ExtraVisible) vis.push_back(b);
  for (const auto& s : v.ExtraCaption) cap.push_back(s);
  return Json{{"useAccountFolders", v.UseAccountFolders},
              {"useBudgetDate", v.UseBudgetDate},
              {"useQuantity", v.UseQuantity},
              {"useTime", v.UseTime},
              {"extraVisible", vis},
              {"extraCaption", cap}};
}
Result<Settings> SettingsFromJson(const Json& j) {
  Settings v;
  TRY(needObject(j));
  TRY(ReadField(j, "useAccountFolders", v.UseAccountFolders));
  TRY(ReadField(j, "useBudgetDate", v.UseBudgetDate));
  TRY(ReadField(j, "useQuantity", v.UseQuantity));
  TRY(ReadField(j, "useTime", v.UseTime));
  // A shorter list is accepted: [true] makes the first extra field visible and leaves the other
  // three false.
  TRY(readBools(j, "extraVisible", v.ExtraVisible));
  TRY(readStrings(j, "extraCaption", v.ExtraCaption));
  return v;
}

}  // namespace raru
