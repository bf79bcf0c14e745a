// GCC 12 reports moves of a Value (std::variant) inside vector growth as
// reads of uninitialised members; the moved-from alternatives are always set.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "raru/ops.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "raru/accounts.h"
#include "raru/dates.h"
#include "raru/json.h"
#include "raru/money.h"
#include "raru/recurrence.h"

namespace raru {

namespace {

#define OPS_TRY(expr)                   \
  if (auto s_ = (expr); !s_) {          \
    return std::unexpected(s_.error()); \
  }

const char* const kZeroRecurrence = "{ \"Recurrent\": false, \"RecurrenceType\": 0 }";

// The tables whose rows carry Deleted; softDelete takes no other name.
constexpr std::string_view kSoftTables[] = {
    "Users",
    "Currencies",
    "CurrencyRates",
    "Accounts",
    "AccountFolders",
    "AccountLayouts",
    "Categories",
    "Classifiers",
    "DataSeries",
    "DataSeriesAccountFilters",
    "DataSeriesCategoryFilters",
    "BudgetItems",
    "BudgetLimits",
    "InterfacePages",
    "TransactionGroups",
    "Transactions",
    "TransactionCategories",
};

Result<const Account*> loadedAccount(const Data& data, Id id, const char* side) {
  const Account* a = data.AccountByID(id);
  if (!a) return Fail(std::string("не указан счёт ") + side);
  return a;
}

// The row's values in the column order shared by the INSERT and the UPDATE.
void appendTxValues(std::vector<Value>& out, const txRow& r) {
  out.push_back(Value(r.budget));
  out.push_back(nullInt(r.budgetEnd));
  out.push_back(boolInt(r.executed));
  out.push_back(boolInt(r.locked));
  out.push_back(nullInt(r.incAcc));
  out.push_back(nullMoney(r.incAmt));
  out.push_back(nullMoney(r.incBal));
  out.push_back(nullInt(r.expAcc));
  out.push_back(nullMoney(r.expAmt));
  out.push_back(nullMoney(r.expBal));
  out.push_back(Value(r.qty));
  for (const std::string& text :
       {std::cref(r.comment), std::cref(r.extra[0]), std::cref(r.extra[1]), std::cref(r.extra[2]),
        std::cref(r.extra[3])}) {
    out.push_back(Value(text));
  }
}

// Writes the group at `pos` among the groups of its moment, then the
// transaction and its links.
Result<Id> insertTxAt(Db& tx, const txRow& r, int64_t changed, std::optional<int64_t> at = {}) {
  Result<int64_t> pos = at ? Result<int64_t>(*at) : nextGroupPos(tx, r.dateTime, 0);
  if (!pos) return Fail(pos.error());
  auto group = tx.Insert(
      "INSERT INTO TransactionGroups(Guid,Changed,HolderDateTime,Position,Recurrence) "
      "VALUES(?,?,?,?,?)",
      {newGuidValue(), Value(changed), Value(r.dateTime), Value(*pos),
       Value(r.rec.empty() ? std::string(kZeroRecurrence) : r.rec)});
  if (!group) return Fail(group.error());
  std::vector<Value> params;
  params.reserve(20);
  params.push_back(newGuidValue());
  params.push_back(Value(changed));
  params.push_back(Value(*group));
  params.push_back(Value(int64_t{0}));
  appendTxValues(params, r);
  auto id = tx.Insert(
      "INSERT INTO Transactions(Guid,Changed,[Group],Position,BudgetDate,BudgetPeriodEnd,Executed,"
      "Locked,IncomeAccount,IncomeAmount,IncomeBalance,ExpenseAccount,ExpenseAmount,ExpenseBalance,"
      "Quantity,Comment,ExtraComment1,ExtraComment2,ExtraComment3,ExtraComment4) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      params);
  if (!id) return Fail(id.error());
  OPS_TRY(addCategories(tx, *id, r.cats, changed));
  return *id;
}

// Whether another live transaction shares the operation's group. This
// program makes one group per operation, but books from elsewhere may hold
// several in one group, and a change to one of them must leave the others
// as they are. The operations of one group share its moment and position,
// so they lie side by side in `data`: no scan of the table is needed.
// Whether `pred` holds for another live operation of t's group.
template <class Pred>
bool anyInGroup(const Data& data, const Tx& t, Pred pred) {
  auto at = data.TxIndex(t.ID);
  if (!at) return false;
  auto same = [&t](const Tx& o) { return o.DateTime == t.DateTime && o.GroupPos == t.GroupPos; };
  for (size_t i = *at; i-- > 0 && same(data.Txs[i]);) {
    if (data.Txs[i].Group == t.Group && pred(data.Txs[i])) return true;
  }
  for (size_t i = *at + 1; i < data.Txs.size() && same(data.Txs[i]); i++) {
    if (data.Txs[i].Group == t.Group && pred(data.Txs[i])) return true;
  }
  return false;
}

bool groupShared(const Data& data, const Tx& t) {
  return anyInGroup(data, t, [](const Tx&) { return true; });
}

// Takes the operation out of its shared group into a new group of its own
// with the given date and time, position and recurrence text.
Status ownGroup(Db& tx, const Tx& t, int64_t dateTime, int64_t pos, const std::string& rec,
                int64_t changed) {
  auto group = tx.Insert(
      "INSERT INTO TransactionGroups(Guid,Changed,HolderDateTime,Position,Recurrence) "
      "VALUES(?,?,?,?,?)",
      {newGuidValue(), Value(changed), Value(dateTime), Value(pos), Value(rec)});
  if (!group) return Fail(group.error());
  return tx.Exec("UPDATE Transactions SET [Group]=?,Changed=? WHERE Id=?",
                 {Value(*group), Value(changed), Value(t.ID)});
}

Status unlinkCategories(Db& tx, Id txId, int64_t changed) {
  return tx.Exec(
      "UPDATE TransactionCategories SET Deleted=1,Changed=? WHERE [Transaction]=? AND Deleted=0",
      {Value(changed), Value(txId)});
}

}  // namespace

Result<txRow> resolve(const TxInput& in, const Data& data) {
  txRow r;
  r.locked = in.Locked && in.Executed;
  r.executed = in.Executed;
  r.comment = in.Comment;
  r.extra = in.Extra;
  r.cats = in.Categories;

  auto dt = ParseDateTime(in.DateTime);
  if (!dt) return Fail(dt.error());
  r.dateTime = *dt;

  r.budget = DayStart(r.dateTime);
  if (!in.BudgetDate.empty()) {
    auto d = ParseDate(in.BudgetDate);
    if (!d) return Fail(d.error());
    r.budget = *d;
  }

  r.budgetEnd = r.budget + kDay;
  if (!in.BudgetEnd.empty()) {
    auto d = ParseDate(in.BudgetEnd);
    if (!d) return Fail(d.error());
    if (*d < r.budget) {
      return Fail("дата окончания бюджетного периода не может быть ранее даты его начала");
    }
    r.budgetEnd = *d;
  }

  if (!in.Quantity.empty()) {
    auto q = positive(in.Quantity, "Количество");
    if (!q) return Fail(q.error());
    r.qty = *q;
  }

  const std::optional<Kind> kind = KindFromName(in.Kind);
  if (!kind) return Fail("не определён тип операции");
  switch (*kind) {
    case Kind::Income: {
      OPS_TRY(loadedAccount(data, in.IncAcc, "прихода"));
      auto amt = positive(in.IncAmt, "Сумма прихода");
      if (!amt) return Fail(amt.error());
      r.incAcc = in.IncAcc;
      r.incAmt = *amt;
      r.incBal = 0;
      break;
    }
    case Kind::Expense: {
      OPS_TRY(loadedAccount(data, in.ExpAcc, "расхода"));
      auto amt = positive(in.ExpAmt, "Сумма расхода");
      if (!amt) return Fail(amt.error());
      r.expAcc = in.ExpAcc;
      r.expAmt = -*amt;
      r.expBal = 0;
      break;
    }
    case Kind::Transfer: {
      OPS_TRY(loadedAccount(data, in.ExpAcc, "списания"));
      OPS_TRY(loadedAccount(data, in.IncAcc, "зачисления"));
      if (in.IncAcc == in.ExpAcc) {
        return Fail("перевод со счёта на тот же самый счёт не имеет смысла");
      }
      auto given = positive(in.ExpAmt, "Сумма списания");
      if (!given) return Fail(given.error());
      Money received = *given;
      if (!isBlank(in.IncAmt)) {
        auto got = positive(in.IncAmt, "Сумма зачисления");
        if (!got) return Fail(got.error());
        received = *got;
      }
      r.incAcc = in.IncAcc;
      r.expAcc = in.ExpAcc;
      r.incAmt = received;
      r.expAmt = -*given;
      r.incBal = 0;
      r.expBal = 0;
      break;
    }
    case Kind::Balance: {
      OPS_TRY(loadedAccount(data, in.IncAcc, "для фиксации остатка"));
      auto bal = ParseMoney(in.Balance);
      if (!bal) return Wrapf("Остаток", bal.error());
      if (!in.Executed) return Fail("фиксация остатка должна быть выполненной операцией");
      r.incAcc = in.IncAcc;
      r.expAcc = in.IncAcc;
      r.incAmt = 0;
      r.expAmt = 0;
      r.incBal = *bal;
      r.expBal = *bal;
      r.cats.clear();
      break;
    }
  }

  if (in.Recurrence && in.Recurrence->Recurrent && in.Executed) {
    return Fail("операция не может быть выполненной и повторяющейся одновременно");
  }
  if (in.Recurrence && (in.Recurrence->Recurrent || in.Recurrence->Type != 0)) {
    r.rec = String(*in.Recurrence);
  } else {
    r.rec = kZeroRecurrence;
  }

  for (Id c : r.cats) {
    if (!data.CategoryByID(c)) return Fail("категория " + std::to_string(c) + " не найдена");
  }

  if (r.incAcc) {
    const Account* a = data.AccountByID(in.IncAcc);
    if (a && a->Locked) return Fail("счёт " + Quote(a->Name) + " заблокирован");
  }
  if (r.expAcc) {
    const Account* a = data.AccountByID(in.ExpAcc);
    if (a && a->Locked) return Fail("счёт " + Quote(a->Name) + " заблокирован");
  }
  return r;
}

Result<int64_t> nextGroupPos(Db& tx, int64_t dateTime, Id exceptGroup) {
  auto v = tx.QueryValue(
      "SELECT MAX(Position) FROM TransactionGroups WHERE HolderDateTime=? AND Deleted=0 AND Id<>?",
      {Value(dateTime), Value(exceptGroup)});
  if (!v) return Fail(v.error());
  if (!*v) return int64_t{0};
  if (const int64_t* max = std::get_if<int64_t>(&**v)) return *max + 1;
  if (const double* max = std::get_if<double>(&**v)) return static_cast<int64_t>(*max) + 1;
  return int64_t{0};
}

int64_t nextGroupPos(const Data& data, int64_t dateTime, Id exceptGroup) {
  const auto end = std::partition_point(data.Txs.begin(), data.Txs.end(),
                                        [dateTime](const Tx& t) { return t.DateTime <= dateTime; });
  // The moment's operations end at `end`, ordered by group position.
  for (auto it = end; it != data.Txs.begin();) {
    --it;
    if (it->DateTime != dateTime) break;
    if (it->Group != exceptGroup) return it->GroupPos + 1;
  }
  return 0;
}

Result<Id> insertTx(Db& tx, const txRow& r) { return insertTxAt(tx, r, now()); }

Status addCategories(Db& tx, Id txId, const std::vector<Id>& cats, int64_t changed) {
  std::unordered_set<Id> seen;
  for (Id c : cats) {
    if (!seen.insert(c).second) continue;
    auto id = tx.Insert(
        "INSERT INTO TransactionCategories(Guid,Changed,Category,[Transaction]) VALUES(?,?,?,?)",
        {newGuidValue(), Value(changed), Value(c), Value(txId)});
    if (!id) return Fail(id.error());
  }
  return {};
}

Result<const Tx*> findTx(const Data& data, Id id) {
  const Tx* t = data.TxByID(id);
  if (!t) return Fail("операция " + std::to_string(id) + " не найдена", ErrorKind::NotFound);
  return t;
}

txRow rowFromTx(const Tx& t) {
  txRow r;
  r.dateTime = t.DateTime;
  r.budget = t.BudgetDate;
  r.budgetEnd = t.BudgetEnd;
  r.executed = t.Executed;
  r.locked = false;
  r.incAcc = t.IncAcc;
  r.expAcc = t.ExpAcc;
  r.incAmt = t.IncAmt;
  r.expAmt = t.ExpAmt;
  if (t.Kind == Kind::Balance) {
    r.incBal = t.IncBal;
    r.expBal = t.IncBal;
  } else {
    if (t.IncAcc) r.incBal = 0;
    if (t.ExpAcc) r.expBal = 0;
  }
  r.qty = t.Quantity.value_or(kMoneyScale);
  r.comment = t.Comment;
  r.extra = t.Extra;
  r.cats = t.Categories;
  r.rec = t.Recurrence;
  return r;
}

Status softDeleteTx(Db& tx, const Tx& t, int64_t changed) {
  OPS_TRY(tx.Exec("UPDATE Transactions SET Deleted=1,Changed=? WHERE Id=?",
                  {Value(changed), Value(t.ID)}));
  // The group goes with its last live transaction.
  OPS_TRY(tx.Exec(
      "UPDATE TransactionGroups SET Deleted=1,Changed=? WHERE Id=? AND NOT EXISTS(SELECT 1 FROM "
      "Transactions WHERE [Group]=? AND Deleted=0)",
      {Value(changed), Value(t.Group), Value(t.Group)}));
  return unlinkCategories(tx, t.ID, changed);
}

Status softDelete(Db& tx, std::string_view table, Id id) {
  if (std::find(std::begin(kSoftTables), std::end(kSoftTables), table) == std::end(kSoftTables)) {
    return Fail("неизвестная таблица " + Quote(table));
  }
  return tx.Exec("UPDATE [" + std::string(table) + "] SET Deleted=1,Changed=? WHERE Id=?",
                 {Value(now()), Value(id)});
}

bool sameSet(const std::vector<Id>& next, const std::vector<Id>& stored) {
  if (next.size() != stored.size()) return false;
  for (Id c : next) {
    if (std::find(stored.begin(), stored.end(), c) == stored.end()) return false;
  }
  // With a repeat in `next` the lengths agree while a stored link is missing
  // from it ({A, A} against {A, B}); that link must go.
  for (Id c : stored) {
    if (std::find(next.begin(), next.end(), c) == next.end()) return false;
  }
  return true;
}

Result<Id> addTx(Db& tx, const Data& data, const TxInput& in) {
  auto r = resolve(in, data);
  if (!r) return Fail(r.error());
  if (!data.OperationsLoaded) return insertTx(tx, *r);
  return insertTxAt(tx, *r, now(), nextGroupPos(data, r->dateTime, 0));
}

Status updateTx(Db& tx, const Data& data, Id id, const TxInput& in) {
  auto found = findTx(data, id);
  if (!found) return Fail(found.error());
  const Tx& t = **found;
  // A planned operation is never locked by this program; a lock that a book
  // written elsewhere put on one is not in force, so that saving it (which
  // executes and locks it) is not refused.
  if (t.Locked && t.Executed && in.Locked) return Fail("операция заблокирована");
  auto r = resolve(in, data);
  if (!r) return Fail(r.error());

  int64_t pos = t.GroupPos;
  if (r->dateTime != t.DateTime) {
    pos = nextGroupPos(data, r->dateTime, t.Group);
  }
  const int64_t changed = now();
  const bool shared = groupShared(data, t);
  const bool groupChanges =
      r->dateTime != t.DateTime || ParseRecurrence(r->rec) != ParseRecurrence(t.Recurrence);
  if (!shared) {
    OPS_TRY(tx.Exec(
        "UPDATE TransactionGroups SET Changed=?,HolderDateTime=?,Position=?,Recurrence=? WHERE "
        "Id=?",
        {Value(changed), Value(r->dateTime), Value(pos), Value(r->rec), Value(t.Group)}));
  } else if (groupChanges) {
    // A new date or rule is this operation's own; the others keep theirs.
    OPS_TRY(ownGroup(tx, t, r->dateTime, pos, r->rec, changed));
  }
  std::vector<Value> params;
  params.reserve(18);
  params.push_back(Value(changed));
  appendTxValues(params, *r);
  params.push_back(Value(id));
  OPS_TRY(tx.Exec(
      "UPDATE Transactions SET Changed=?,BudgetDate=?,BudgetPeriodEnd=?,Executed=?,Locked=?,"
      "IncomeAccount=?,IncomeAmount=?,IncomeBalance=?,ExpenseAccount=?,ExpenseAmount=?,"
      "ExpenseBalance=?,Quantity=?,Comment=?,ExtraComment1=?,ExtraComment2=?,ExtraComment3=?,"
      "ExtraComment4=? WHERE Id=?",
      params));
  if (sameSet(r->cats, t.Categories)) return {};
  OPS_TRY(unlinkCategories(tx, id, changed));
  return addCategories(tx, id, r->cats, changed);
}

Status setLocked(Db& tx, const Data& data, const std::vector<Id>& ids, bool locked) {
  const int64_t changed = now();
  for (Id id : ids) {
    auto found = findTx(data, id);
    if (!found) return Fail(found.error());
    if (locked && !(*found)->Executed) {
      return Fail("только выполненные операции могут быть заблокированы");
    }
    OPS_TRY(tx.Exec("UPDATE Transactions SET Locked=?,Changed=? WHERE Id=?",
                    {boolInt(locked), Value(changed), Value(id)}));
  }
  return {};
}

namespace {

// Integer results of a two-column query keyed by its first column.
Status pairs(Db& tx, const char* sql, const std::vector<int64_t>& keys,
             std::unordered_map<int64_t, int64_t>& out) {
  if (keys.empty()) return {};
  auto st = tx.Prepare(sql);
  if (!st) return Fail(st.error());
  if (auto b = st->Bind({Value(JsonIntList(keys))}); !b) return b;
  for (;;) {
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) return {};
    if (st->IsNull(1)) continue;
    const Value v = st->At(1);
    const int64_t n =
        std::holds_alternative<double>(v) ? static_cast<int64_t>(std::get<double>(v)) : st->Int(1);
    out[st->Int(0)] = n;
  }
}

}  // namespace

Status deleteTxs(Db& tx, const Data& data, const std::vector<Id>& ids) {
  const int64_t changed = now();
  std::vector<const Tx*> going;
  std::unordered_set<Id> seen;
  for (Id id : ids) {
    auto found = findTx(data, id);
    if (!found) return Fail(found.error());
    if ((*found)->Locked) return Fail("среди выбранных есть заблокированные операции");
    if (seen.insert(id).second) going.push_back(*found);
  }
  // A group goes with its last live transaction; all of them are in `data`.
  // The links are found in one scan for all the operations: their table has
  // no index, and a scan per operation made a large deletion take minutes.
  std::vector<int64_t> txIds, groupIds;
  std::unordered_set<Id> groupsSeen;
  for (const Tx* t : going) {
    txIds.push_back(t->ID);
    if (!groupsSeen.insert(t->Group).second) continue;
    if (!anyInGroup(data, *t, [&seen](const Tx& o) { return !seen.count(o.ID); })) {
      groupIds.push_back(t->Group);
    }
  }
  if (txIds.empty()) return {};
  const Value when(changed);
  OPS_TRY(
      tx.Exec("UPDATE Transactions SET Deleted=1,Changed=? WHERE Id IN (SELECT value FROM "
              "json_each(?))",
              {when, Value(JsonIntList(txIds))}));
  if (!groupIds.empty()) {
    OPS_TRY(
        tx.Exec("UPDATE TransactionGroups SET Deleted=1,Changed=? WHERE Id IN (SELECT value "
                "FROM json_each(?))",
                {when, Value(JsonIntList(groupIds))}));
  }
  return tx.Exec(
      "UPDATE TransactionCategories SET Deleted=1,Changed=? WHERE Deleted=0 AND [Transaction] IN "
      "(SELECT value FROM json_each(?))",
      {when, Value(JsonIntList(txIds))});
}

Status setExecuted(Db& tx, const Data& data, const std::vector<Id>& ids, bool executed) {
  const int64_t changed = now();
  // Data is the image from before this call, so a repeated id would look
  // unexecuted again and hand its rule on a second time.
  std::unordered_set<Id> done;
  struct work {
    const Tx* t;
    Recurrence rule;
  };
  std::vector<work> todo;
  for (Id id : ids) {
    auto found = findTx(data, id);
    if (!found) return Fail(found.error());
    const Tx& t = **found;
    if (t.Locked) return Fail("среди выбранных есть заблокированные операции");
    if (!done.insert(id).second) continue;
    if (t.Executed == executed) continue;
    todo.push_back({&t, executed ? ParseRecurrence(t.Recurrence) : Recurrence{}});
  }

  // What the rules' steps ask of the tables (the last position at each next
  // moment, how many operations share each group) is read in one scan each:
  // the tables have no index, and a scan per operation made marking a
  // large book executed take minutes.
  std::vector<int64_t> moments, groups;
  for (const work& w : todo) {
    if (!w.rule.Recurrent) continue;
    if (auto next = Next(w.rule, w.t->DateTime)) moments.push_back(*next);
    groups.push_back(w.t->Group);
  }
  std::unordered_map<int64_t, int64_t> lastPos, members;
  OPS_TRY(pairs(tx,
                "SELECT HolderDateTime,MAX(Position) FROM TransactionGroups WHERE Deleted=0 AND "
                "HolderDateTime IN (SELECT value FROM json_each(?)) GROUP BY HolderDateTime",
                moments, lastPos));
  OPS_TRY(pairs(tx,
                "SELECT [Group],count(*) FROM Transactions WHERE Deleted=0 AND [Group] IN (SELECT "
                "value FROM json_each(?)) GROUP BY [Group]",
                groups, members));
  const std::unordered_set<int64_t> asked(moments.begin(), moments.end());
  auto placed = [&lastPos](int64_t moment, int64_t pos) {
    auto it = lastPos.find(moment);
    if (it == lastPos.end()) {
      lastPos[moment] = pos;
    } else {
      it->second = std::max(it->second, pos);
    }
  };

  auto mark = tx.Prepare("UPDATE Transactions SET Executed=?,Changed=? WHERE Id=?");
  if (!mark) return Fail(mark.error());
  for (const work& w : todo) {
    const Tx& t = *w.t;
    const Recurrence& rule = w.rule;
    if (executed && rule.Recurrent) {
      const std::optional<int64_t> next = Next(rule, t.DateTime);
      Recurrence stepped = rule;
      bool more = true;
      if (stepped.Occurences > 0) {
        stepped.Occurences--;
        more = stepped.Occurences > 0;
      }
      if (next && more) {
        txRow copy = rowFromTx(t);
        copy.executed = false;
        copy.dateTime = *next;
        copy.budget = DayStart(*next);
        copy.budgetEnd = copy.budget + kDay;
        copy.rec = String(stepped);
        auto last = lastPos.find(*next);
        const int64_t pos = last == lastPos.end() ? 0 : last->second + 1;
        auto made = insertTxAt(tx, copy, changed, pos);
        if (!made) return Fail(made.error());
        placed(*next, pos);
      }
      stepped.Recurrent = false;
      int64_t& others = members[t.Group];
      if (others > 1) {
        // The rule ends for this operation only; the others of its group
        // go on recurring.
        OPS_TRY(ownGroup(tx, t, t.DateTime, t.GroupPos, String(stepped), changed));
        others--;
        if (asked.count(t.DateTime)) placed(t.DateTime, t.GroupPos);
      } else {
        OPS_TRY(tx.Exec("UPDATE TransactionGroups SET Recurrence=?,Changed=? WHERE Id=?",
                        {Value(String(stepped)), Value(changed), Value(t.Group)}));
      }
    }
    mark->Reset();
    OPS_TRY(mark->Bind({boolInt(executed), Value(changed), Value(t.ID)}));
    OPS_TRY(mark->Run());
  }
  return {};
}

Status duplicateTxs(Db& tx, const Data& data, const std::vector<Id>& ids, bool keepDates) {
  const int64_t changed = now();
  for (Id id : ids) {
    auto found = findTx(data, id);
    if (!found) return Fail(found.error());
    txRow copy = rowFromTx(**found);
    if (!keepDates) {
      copy.dateTime = NowNaive();
      copy.budget = DayStart(copy.dateTime);
      copy.budgetEnd = copy.budget + kDay;
    }
    auto made = insertTxAt(tx, copy, changed);
    if (!made) return Fail(made.error());
  }
  return {};
}

}  // namespace raru
