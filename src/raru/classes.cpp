/*
 * Validates and writes categories, classifiers, data series, budget items, limits and settings,
 * and converts four of the input forms to and from JSON. Checks read the in-memory Data while
 * writes go through `tx`; Data is not updated here, so it must match what the transaction sees.
 * Deleting marks rows with Deleted=1 and stamps Changed instead of removing them, and dependent
 * rows are marked before their owner. A failed statement ends the function with its error and
 * leaves earlier writes in place, so undoing them falls to the caller's transaction.
 */
#include "raru/classes.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "raru/accounts.h"
#include "raru/book.h"
#include "raru/dates.h"
#include "raru/guid.h"
#include "raru/money.h"
#include "raru/ops.h"

// Evaluates `expr` once and, on failure, returns its error from the enclosing function.
// std::unexpected converts to both Status and Result, so it serves either. A success value is
// dropped; where the value is needed, the code keeps the Result and tests it by hand.
#define RARU_TRY(expr)                  \
  if (auto s_ = (expr); !s_) {          \
    return std::unexpected(s_.error()); \
  }

namespace raru {

// --- JSON forms ---

namespace {
// Run first by each reader below, so that ReadField is only given an object.
Status mustBeObject(const Json& j) {
  if (!j.is_object()) return Fail("ожидается объект JSON");
  return {};
}
}  // namespace

// The keys here and in CategoryInputFromJson must stay the same, or a written form no longer reads
// back. The same holds for the other three pairs.
Json ToJson(const CategoryInput& v) {
  Json j = Json::object();
  j["name"] = v.Name;
  j["comment"] = v.Comment;
  j["parent"] = v.Parent;
  return j;
}

Json ToJson(const ClassifierInput& v) {
  Json j = Json::object();
  j["singular"] = v.Singular;
  j["plural"] = v.Plural;
  j["split"] = v.Split;
  j["transfer"] = v.Transfer;
  return j;
}

Json ToJson(const BudgetItemInput& v) {
  Json j = Json::object();
  j["name"] = v.Name;
  j["parent"] = OptJson(v.Parent);
  j["series"] = OptJson(v.Series);
  return j;
}

// `value` travels as the text that was entered; setLimit turns it into money.
Json ToJson(const LimitInput& v) {
  Json j = Json::object();
  j["item"] = v.Item;
  j["year"] = v.Year;
  j["currency"] = v.Currency;
  j["type"] = v.Type;
  j["value"] = v.Value;
  return j;
}

// Fields are read in turn and the first failure ends the reading, so a partly filled input is
// never returned.
Result<CategoryInput> CategoryInputFromJson(const Json& j) {
  RARU_TRY(mustBeObject(j));
  CategoryInput v;
  RARU_TRY(ReadField(j, "name", v.Name));
  RARU_TRY(ReadField(j, "comment", v.Comment));
  RARU_TRY(ReadField(j, "parent", v.Parent));
  return v;
}

Result<ClassifierInput> ClassifierInputFromJson(const Json& j) {
  RARU_TRY(mustBeObject(j));
  ClassifierInput v;
  RARU_TRY(ReadField(j, "singular", v.Singular));
  RARU_TRY(ReadField(j, "plural", v.Plural));
  RARU_TRY(ReadField(j, "split", v.Split));
  RARU_TRY(ReadField(j, "transfer", v.Transfer));
  return v;
}

Result<BudgetItemInput> BudgetItemInputFromJson(const Json& j) {
  RARU_TRY(mustBeObject(j));
  BudgetItemInput v;
  RARU_TRY(ReadField(j, "name", v.Name));
  RARU_TRY(ReadField(j, "parent", v.Parent));
  RARU_TRY(ReadField(j, "series", v.Series));
  return v;
}

// Checks only the shape of the input. Whether the type and the sum are acceptable is decided in
// setLimit.
Result<LimitInput> LimitInputFromJson(const Json& j) {
  RARU_TRY(mustBeObject(j));
  LimitInput v;
  RARU_TRY(ReadField(j, "item", v.Item));
  RARU_TRY(ReadField(j, "year", v.Year));
  RARU_TRY(ReadField(j, "currency", v.Currency));
  RARU_TRY(ReadField(j, "type", v.Type));
  RARU_TRY(ReadField(j, "value", v.Value));
  return v;
}

// --- Categories ---

Status check(const Data& data, const CategoryInput& in, OptId editing) {
  if (isBlank(in.Name)) return Fail("вы не указали название");
  if (in.Name.find('\\') != std::string::npos) {
    return Fail("в названии нельзя использовать символ '\\'");
  }
  // A category made or moved here must have an existing parent, so no new root can arise this way;
  // addClassifier makes the roots.
  if (!data.CategoryByID(in.Parent)) return Fail("родительская категория не найдена");
  for (Id sibling : data.Children(in.Parent)) {
    // The category being edited is skipped, or saving it under its unchanged name would count as a
    // duplicate. The comparison is exact, so names that differ in case may stand side by side.
    if (editing && sibling == *editing) continue;
    const Category* c = data.CategoryByID(sibling);
    if (c && c->Name == in.Name) {
      return Fail("такое название уже существует в той же директории");
    }
  }
  // Keeps the tree free of cycles: with category 2 under category 1, moving 1 under 2 is refused
  // because 2 is among the descendants of 1.
  if (editing && data.Descendants(*editing).contains(in.Parent)) {
    return Fail("категорию нельзя переместить внутрь неё самой");
  }
  return {};
}

// Passes no `editing` id to the check, so every sibling counts in the search for a duplicate name.
// Returns the new row's id.
Result<Id> addCategory(Db& tx, const Data& data, const CategoryInput& in) {
  RARU_TRY(check(data, in, std::nullopt));
  return tx.Insert(
      "INSERT INTO Categories(Guid,Changed,Name,Comment,Parent) VALUES(?,?,?,?,?)",
      {newGuidValue(), Value(now()), Value(in.Name), Value(in.Comment), Value(in.Parent)});
}

Status updateCategory(Db& tx, const Data& data, Id id, const CategoryInput& in) {
  const Category* c = data.CategoryByID(id);
  if (!c) return Fail("категория не найдена");
  // A root given a parent would hang its classifier's whole tree under
  // another category, where deleting that category takes the tree along.
  if (!c->Parent) return Fail("корень дерева классификатора изменить нельзя");
  RARU_TRY(check(data, in, id));
  return tx.Exec("UPDATE Categories SET Changed=?,Name=?,Comment=?,Parent=? WHERE Id=?",
                 {Value(now()), Value(in.Name), Value(in.Comment), Value(in.Parent), Value(id)});
}

Status deleteCategory(Db& tx, const Data& data, Id id) {
  const Category* c = data.CategoryByID(id);
  if (!c) return Fail("категория не найдена");
  if (!c->Parent) return Fail("корень дерева классификатора удалить нельзя");
  // One stamp is taken for the whole deletion, so the links and filters marked here share the same
  // Changed.
  const int64_t changed = now();
  // The category itself gets no statement of its own, so the loop depends on Descendants including
  // `id` along with everything below it.
  for (Id cat : data.Descendants(id)) {
    // The Deleted=0 condition leaves links that were deleted earlier with their old Changed stamp.
    RARU_TRY(tx.Exec(
        "UPDATE TransactionCategories SET Deleted=1,Changed=? WHERE Category=? AND Deleted=0",
        {Value(changed), Value(cat)}));
    RARU_TRY(tx.Exec(
        "UPDATE DataSeriesCategoryFilters SET Deleted=1,Changed=? WHERE Category=? AND Deleted=0",
        {Value(changed), Value(cat)}));
    RARU_TRY(softDelete(tx, "Categories", cat));
  }
  return {};
}

// --- Classifiers ---

Status check(const Data& data, const ClassifierInput& in, OptId editing) {
  if (isBlank(in.Singular) || isBlank(in.Plural)) {
    return Fail("не указаны названия классификатора");
  }
  for (const Classifier& c : data.Classifiers) {
    if (editing && c.ID == *editing) continue;
    // Either name alone is enough for a clash, but singular is compared only with singular and
    // plural only with plural.
    if (c.Singular == in.Singular || c.Plural == in.Plural) {
      return Fail("классификатор с таким названием уже существует");
    }
  }
  return {};
}

// The roots are made first because the classifier's row stores their ids. With Plural "Проекты",
// Split and Transfer give three roots: "Все Проекты прихода", "Все Проекты расхода" and "Все
// Проекты перевода". Without Split there is a single root, "Все Проекты".
Result<Id> addClassifier(Db& tx, const Data& data, const ClassifierInput& in) {
  RARU_TRY(check(data, in, std::nullopt));
  const std::string all = "Все " + in.Plural;
  OptId income, expense, transfer;
  if (in.Split) {
    auto r = newRoot(tx, all + " прихода");
    if (!r) return r;
    income = *r;
    r = newRoot(tx, all + " расхода");
    if (!r) return r;
    expense = *r;
    if (in.Transfer) {
      r = newRoot(tx, all + " перевода");
      if (!r) return r;
      transfer = *r;
    }
  } else {
    auto r = newRoot(tx, all);
    if (!r) return r;
    // Without Split, income and expense share one tree, and so does transfer if it is wanted;
    // otherwise the transfer root stays empty. deleteClassifier has to allow for this sharing.
    income = expense = *r;
    if (in.Transfer) transfer = *r;
  }
  return tx.Insert(
      "INSERT INTO Classifiers(Guid,Changed,SingularName,PluralName,IncomeTreeRoot,"
      "ExpenseTreeRoot,TransferTreeRoot) VALUES(?,?,?,?,?,?,?)",
      {newGuidValue(), Value(now()), Value(in.Singular), Value(in.Plural), nullInt(income),
       nullInt(expense), nullInt(transfer)});
}

// Only the two names are written. Split and Transfer of the input are ignored, as the trees are
// settled when the classifier is added.
Status renameClassifier(Db& tx, const Data& data, Id id, const ClassifierInput& in) {
  if (!holds(data.Classifiers, id)) return Fail("классификатор не найден");
  RARU_TRY(check(data, in, id));
  return tx.Exec("UPDATE Classifiers SET Changed=?,SingularName=?,PluralName=? WHERE Id=?",
                 {Value(now()), Value(in.Singular), Value(in.Plural), Value(id)});
}

Status deleteClassifier(Db& tx, const Data& data, Id id) {
  const int64_t changed = now();
  auto c = std::find_if(data.Classifiers.begin(), data.Classifiers.end(),
                        [&](const Classifier& x) { return x.ID == id; });
  if (c != data.Classifiers.end()) {
    std::unordered_set<Id> done;
    for (const OptId& root : {c->IncomeRoot, c->ExpenseRoot, c->TransferRoot}) {
      // Skips an absent root and one already handled. With income, expense and transfer all on
      // root 10, the tree is walked once, not three times.
      if (!root || !done.insert(*root).second) continue;
      for (Id cat : data.Descendants(*root)) {
        RARU_TRY(tx.Exec(
            "UPDATE TransactionCategories SET Deleted=1,Changed=? WHERE Category=? AND Deleted=0",
            {Value(changed), Value(cat)}));
        RARU_TRY(softDelete(tx, "Categories", cat));
      }
    }
  }
  // Interface pages that refer to the classifier go with it.
  RARU_TRY(tx.Exec("UPDATE InterfacePages SET Deleted=1,Changed=? WHERE Classifier=?",
                   {Value(changed), Value(id)}));
  return softDelete(tx, "Classifiers", id);
}

// --- Series ---

Status putSeriesFilters(Db& tx, Id series, const std::vector<Id>& accounts,
                        const std::vector<Id>& categories) {
  const int64_t changed = now();
  // Replaces the filters as a whole instead of comparing old and new. If a series had accounts 1
  // and 2 and is saved with 2 and 3, both old rows are marked deleted and new rows for 2 and 3 are
  // added. Empty lists just clear the filters, which is how deleteSeries uses this. The marking
  // must come before the inserts, or it would catch the new rows as well.
  RARU_TRY(tx.Exec(
      "UPDATE DataSeriesAccountFilters SET Deleted=1,Changed=? WHERE DataSeries=? AND Deleted=0",
      {Value(changed), Value(series)}));
  RARU_TRY(tx.Exec(
      "UPDATE DataSeriesCategoryFilters SET Deleted=1,Changed=? WHERE DataSeries=? AND Deleted=0",
      {Value(changed), Value(series)}));
  for (Id a : accounts) {
    RARU_TRY(tx.Exec(
        "INSERT INTO DataSeriesAccountFilters(Guid,Changed,DataSeries,Account) VALUES(?,?,?,?)",
        {newGuidValue(), Value(changed), Value(series), Value(a)}));
  }
  for (Id c : categories) {
    RARU_TRY(tx.Exec(
        "INSERT INTO DataSeriesCategoryFilters(Guid,Changed,DataSeries,Category) VALUES(?,?,?,?)",
        {newGuidValue(), Value(changed), Value(series), Value(c)}));
  }
  return {};
}

// An ID of 0 adds a series, any other must exist in Data. Either way the id of the saved series is
// returned.
Result<Id> saveSeries(Db& tx, const Data& data, const Series& s) {
  if (s.ID != 0 && !holds(data.Series, s.ID)) return Fail("серия не найдена");
  if (isBlank(s.Name)) return Fail("не указано название серии");
  Id id = s.ID;
  const int64_t changed = now();
  if (id != 0) {
    // Values are bound by position, so a new column must take the same place in the column list
    // and in the value list, here and in the insert below.
    RARU_TRY(
        tx.Exec("UPDATE DataSeries SET Changed=?,DataSeriesName=?,ColorHue=?,Income=?,Expense=?,"
                "TransfersReceived=?,TransfersSent=?,Absolute=?,HideBars=?,HideLine=? WHERE Id=?",
                {Value(changed), Value(s.Name), Value(s.ColorHue), boolInt(s.Income),
                 boolInt(s.Expense), boolInt(s.TransfersReceived), boolInt(s.TransfersSent),
                 boolInt(s.Absolute), boolInt(s.HideBars), boolInt(s.HideLine), Value(id)}));
  } else {
    auto r = tx.Insert(
        "INSERT INTO DataSeries(Guid,Changed,DataSeriesName,ColorHue,Income,Expense,"
        "TransfersReceived,TransfersSent,Absolute,HideBars,HideLine) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?)",
        {newGuidValue(), Value(changed), Value(s.Name), Value(s.ColorHue), boolInt(s.Income),
         boolInt(s.Expense), boolInt(s.TransfersReceived), boolInt(s.TransfersSent),
         boolInt(s.Absolute), boolInt(s.HideBars), boolInt(s.HideLine)});
    if (!r) return r;
    id = *r;
  }
  // Runs after the insert because the filter rows need the new series' id.
  RARU_TRY(putSeriesFilters(tx, id, s.Accounts, s.Categories));
  return id;
}

Status deleteSeries(Db& tx, const Data& data, Id id) {
  // A series in use is refused, not detached, so that no budget item is left pointing at a deleted
  // series.
  for (const BudgetItem& b : data.BudgetItems) {
    if (b.Series && *b.Series == id) return Fail("эта серия используется в бюджете");
  }
  RARU_TRY(putSeriesFilters(tx, id, {}, {}));
  return softDelete(tx, "DataSeries", id);
}

// --- Budget ---

Result<Id> saveBudgetItem(Db& tx, const Data& data, Id id, const BudgetItemInput& in) {
  // An id of 0 adds an item, any other must exist. The name may be empty: the budget report then
  // shows the series' name.
  if (id != 0 && !holds(data.BudgetItems, id)) return Fail("статья бюджета не найдена");
  if (id != 0) {
    RARU_TRY(
        tx.Exec("UPDATE BudgetItems SET Changed=?,Parent=?,Name=?,DataSeries=? WHERE Id=?",
                {Value(now()), nullInt(in.Parent), Value(in.Name), nullInt(in.Series), Value(id)}));
    return id;
  }
  return tx.Insert(
      "INSERT INTO BudgetItems(Guid,Changed,Parent,Name,DataSeries) VALUES(?,?,?,?,?)",
      {newGuidValue(), Value(now()), nullInt(in.Parent), Value(in.Name), nullInt(in.Series)});
}

Status deleteBudgetItem(Db& tx, const Data& data, Id id) {
  // Unlike deleteCategory, this does not take the members along: a group must be emptied before it
  // can be deleted.
  for (const BudgetItem& b : data.BudgetItems) {
    if (b.Parent && *b.Parent == id) return Fail("у статьи есть вложенные статьи");
  }
  for (const BudgetLimit& l : data.Limits) {
    // The item's limits of every year and currency go with it.
    if (l.Item != id) continue;
    RARU_TRY(softDelete(tx, "BudgetLimits", l.ID));
  }
  return softDelete(tx, "BudgetItems", id);
}

Status setLimit(Db& tx, const Data& data, const LimitInput& in) {
  const BudgetLimit* existing = nullptr;
  for (const BudgetLimit& l : data.Limits) {
    // Item, year and currency together identify a limit, so saving the same three again changes
    // the existing row and adds none.
    if (l.Item == in.Item && l.Year == in.Year && l.Currency == in.Currency) existing = &l;
  }
  // A blank sum means "no limit": an existing one is deleted, and with none there is nothing to do
  // and the call succeeds. This comes before the parsing and the type check, so neither matters
  // when a limit is cleared.
  if (isBlank(in.Value)) {
    if (!existing) return {};
    return softDelete(tx, "BudgetLimits", existing->ID);
  }
  auto amount = ParseMoney(in.Value);
  if (!amount) return std::unexpected(amount.error());
  // The type decides how the budget report reads the sum: 1000 with "Y" plans 1000 for the year,
  // with "N" 12 x 1000 = 12000.
  if (in.Type != "Y" && in.Type != "N") return Fail("неверный тип лимита");
  if (existing) {
    // Only the type and the sum are written, since item, year and currency already match.
    return tx.Exec("UPDATE BudgetLimits SET Changed=?,LimitType=?,AverageLimitValue=? WHERE Id=?",
                   {Value(now()), Value(in.Type), Value(*amount), Value(existing->ID)});
  }
  return tx.Exec(
      "INSERT INTO BudgetLimits(Guid,Changed,LimitType,LimitYear,BudgetItem,Currency,"
      "AverageLimitValue) VALUES(?,?,?,?,?,?,?)",
      {newGuidValue(), Value(now()), Value(in.Type), Value(in.Year), Value(in.Item),
       Value(in.Currency), Value(*amount)});
}

// --- Settings ---

Status saveSettings(Db& tx, const Settings& s) {
  // Flags are stored as text. The budget report looks for exactly "1" in "UseBudgetDate", so the
  // two spellings must not change.
  auto flag = [](bool b) { return b ? "1" : "0"; };
  RARU_TRY(SetProp(tx, "UseAccountFolders", flag(s.UseAccountFolders)));
  RARU_TRY(SetProp(tx, "UseBudgetDate", flag(s.UseBudgetDate)));
  RARU_TRY(SetProp(tx, "UseQuantity", flag(s.UseQuantity)));
  RARU_TRY(SetProp(tx, "UseTime", flag(s.UseTime)));
  for (int n = 0; n < 4; n++) {
    // Property names count from 1 while the arrays count from 0: ExtraVisible[0] is stored as
    // "ExtraCommentVisible1" and ExtraCaption[3] as "ExtraCommentCaption4".
    const std::string digit = std::to_string(n + 1);
    RARU_TRY(SetProp(tx, "ExtraCommentVisible" + digit, flag(s.ExtraVisible[n])));
    RARU_TRY(SetProp(tx, "ExtraCommentCaption" + digit, s.ExtraCaption[n]));
  }
  return {};
}

}  // namespace raru
