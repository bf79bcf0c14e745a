/*
 * Builds the in-memory image of one book and answers lookups in it. load() runs one reader per
 * table, then sorts the operations and finally calls index(), which fills the maps the lookups
 * use. The maps of accounts, currencies, categories and rates hold pointers into the record lists,
 * so a list that changes needs indexRecords() before the next lookup. Operations are found by a
 * packed chunk and offset, and an account's range by ordering keys, so both depend on Txs keeping
 * the order of TxBefore. Each reader fills a local list first and stores it only after its last
 * query succeeded.
 */
#include "raru/data.h"

#include <algorithm>
#include <tuple>

#include "raru/data_load.h"
#include "raru/db.h"

namespace raru {

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Income:
      return "income";
    case Kind::Expense:
      return "expense";
    case Kind::Transfer:
      return "transfer";
    case Kind::Balance:
      return "balance";
  }
  // Reached only by a value outside the four enumerators, such as one cast from a number.
  return "expense";
}

// The match is exact and case-sensitive, so "Income" gives no kind.
std::optional<Kind> KindFromName(std::string_view s) {
  if (s == "income") return Kind::Income;
  if (s == "expense") return Kind::Expense;
  if (s == "transfer") return Kind::Transfer;
  if (s == "balance") return Kind::Balance;
  return std::nullopt;
}

// ---- lookups ----

const Account* Data::AccountByID(Id id) const {
  auto it = accByID_.find(id);
  return it == accByID_.end() ? nullptr : it->second;
}

const Currency* Data::CurrencyByID(Id id) const {
  auto it = curByID_.find(id);
  return it == curByID_.end() ? nullptr : it->second;
}

const Category* Data::CategoryByID(Id id) const {
  auto it = catByID_.find(id);
  return it == catByID_.end() ? nullptr : it->second;
}

std::optional<size_t> Data::TxIndex(Id id) const {
  int64_t entry = -1;
  // Dense ids index the table directly, so the range must be checked first; sparse ids go through
  // the map. Either way the entry is a packed chunk and offset, not yet an index into Txs.
  if (txDense_) {
    if (id < 0 || static_cast<uint64_t>(id) >= txAt_.size()) return std::nullopt;
    entry = txAt_[static_cast<size_t>(id)];
  } else {
    auto it = txByID_.find(id);
    if (it == txByID_.end()) return std::nullopt;
    entry = it->second;
  }
  // An unused slot holds -1, which placeOf turns into Txs.size(), so the one test below also
  // covers an id inside the table that has no operation.
  const size_t at = placeOf(entry);
  if (at >= Txs.size()) return std::nullopt;
  return at;
}

namespace {

template <class Key>
auto keyTie(const Key& k) {
  // Works for both Tx and txKey because their ordering fields have the same names. The tuple holds
  // references, so it must not outlive the record. The field order must stay that of TxBefore and
  // SortTxs, or the binary searches in AccountSpan would run over a list that is not sorted for
  // them.
  return std::tie(k.DateTime, k.GroupPos, k.Position, k.ID);
}

}  // namespace

// Finds the places again from the noted keys on each call, as places shift with edits and keys do
// not. The range is half-open: a first operation at place 3 and a last one at place 7 give {3, 8}.
// Operations of other accounts may lie between them, so a reader still has to test each one. The
// keys need not belong to records still present, since the search only needs their position in the
// order.
std::pair<size_t, size_t> Data::AccountSpan(Id account) const {
  auto it = spanOf_.find(account);
  if (it == spanOf_.end()) return {0, 0};
  const auto& [first, last] = it->second;
  const auto begin = std::lower_bound(
      Txs.begin(), Txs.end(), first,
      [](const Tx& t, const txKey& k) { return keyTie(t) < keyTie(k); });
  const auto end = std::upper_bound(
      begin, Txs.end(), last, [](const txKey& k, const Tx& t) { return keyTie(k) < keyTie(t); });
  return {static_cast<size_t>(begin - Txs.begin()), static_cast<size_t>(end - Txs.begin())};
}

// Only ever widens a span. A transfer notes both of its accounts; a balance operation names one
// account twice, and the second pass changes nothing.
void Data::noteAccounts(const Tx& t) {
  const txKey k{t.DateTime, t.GroupPos, t.Position, t.ID};
  for (const OptId& acc : {t.IncAcc, t.ExpAcc}) {
    if (!acc) continue;
    // The first operation seen for an account is both its earliest and its latest.
    auto [it, made] = spanOf_.try_emplace(*acc, k, k);
    if (made) continue;
    auto& [first, last] = it->second;
    if (keyTie(k) < keyTie(first)) first = k;
    if (keyTie(last) < keyTie(k)) last = k;
  }
}

void Data::indexAccounts() {
  // Needed because noteAccounts cannot narrow a span: without the clearing, keys of removed
  // operations would stay in it.
  spanOf_.clear();
  for (const Tx& t : Txs) noteAccounts(t);
}

const Tx* Data::TxByID(Id id) const {
  auto i = TxIndex(id);
  return i ? &Txs[*i] : nullptr;
}

const std::vector<Id>& Data::Children(Id id) const {
  // One shared empty list, so that the returned reference stays valid when the category has no
  // children.
  static const std::vector<Id> none;
  auto it = children_.find(id);
  return it == children_.end() ? none : it->second;
}

const std::vector<const Rate*>& Data::RatesOf(Id c1, Id c2) const {
  static const std::vector<const Rate*> none;
  // The smaller id goes first, as in indexRecords, so RatesOf(5, 2) and RatesOf(2, 5) both look up
  // (2, 5). The rates found may still name the currencies in either order, so a reader must check
  // which side Currency1 is.
  auto it = ratesByPair_.find({std::min(c1, c2), std::max(c1, c2)});
  return it == ratesByPair_.end() ? none : it->second;
}

bool Data::Prop(const std::string& key) const {
  auto it = Props.find(key);
  return it != Props.end() && it->second == "1";
}

Settings Data::GetSettings() const {
  Settings s;
  s.UseAccountFolders = Prop("UseAccountFolders");
  s.UseBudgetDate = Prop("UseBudgetDate");
  s.UseQuantity = Prop("UseQuantity");
  s.UseTime = Prop("UseTime");
  for (int n = 0; n < 4; n++) {
    // Property names count from 1 and the arrays from 0: n = 0 reads ExtraCommentVisible1 and
    // ExtraCommentCaption1. A missing caption leaves the string empty.
    std::string d = std::to_string(n + 1);
    s.ExtraVisible[n] = Prop("ExtraCommentVisible" + d);
    auto it = Props.find("ExtraCommentCaption" + d);
    if (it != Props.end()) s.ExtraCaption[n] = it->second;
  }
  return s;
}

// The step limit ends the walk when parents form a cycle. An id that is not loaded is returned as
// it is, and a category whose parent is not loaded gives that parent's id, so the result need not
// be a loaded category.
Id Data::Root(Id category) const {
  Id cur = category;
  for (int step = 0; step < 1000; step++) {
    const Category* c = CategoryByID(cur);
    if (c == nullptr || !c->Parent) return cur;
    cur = *c->Parent;
  }
  return cur;
}

std::unordered_set<Id> Data::Descendants(Id category) const {
  std::unordered_set<Id> seen;
  std::vector<Id> stack{category};
  while (!stack.empty()) {
    Id id = stack.back();
    stack.pop_back();
    // An id already seen is not expanded again, which ends the walk even when parents form a
    // cycle. The starting id is in the result even if no such category is loaded.
    if (!seen.insert(id).second) continue;
    const auto& kids = Children(id);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (!seen.count(*it)) stack.push_back(*it);
    }
  }
  return seen;
}

// Collects names going up and joins them in reverse. With a root above "Food" above "Bread", the
// path of "Bread" is "Food\Bread", and the path of the root itself is empty. The step limit keeps
// a cycle of parents from looping forever.
std::string Data::CategoryPath(Id category) const {
  std::vector<const std::string*> names;
  Id cur = category;
  for (int n = 0; n < 1000; n++) {
    const Category* c = CategoryByID(cur);
    if (c == nullptr) break;
    if (!c->Parent) break;  // the root contributes no name
    names.push_back(&c->Name);
    if (CategoryByID(*c->Parent) == nullptr) break;
    cur = *c->Parent;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += '\\';
    out += **it;
  }
  return out;
}

// Compares the category's root with the three roots of each classifier, in the order of
// Classifiers, and the first match wins. The returned pointer points into that list, so it is good
// only while the list stays unchanged.
CategoryOwner Data::ClassifierOf(Id category) const {
  Id root = Root(category);
  for (const Classifier& c : Classifiers) {
    if (c.IncomeRoot && *c.IncomeRoot == root) return {&c, "income"};
    if (c.ExpenseRoot && *c.ExpenseRoot == root) return {&c, "expense"};
    if (c.TransferRoot && *c.TransferRoot == root) return {&c, "transfer"};
  }
  return {};
}

void Data::index() {
  indexRecords();
  txByID_.clear();
  txAt_.clear();
  txDense_ = true;
  // The table is filled as one array and then cut into chunks: placing a
  // million entries one by one into the chunks would look each one up.
  std::vector<int64_t> at;
  bool dense = true;
  // Allows gaps in the ids while keeping the table in proportion to the book: 1000 operations
  // accept ids up to 5024. placeTx uses the same formula, so both agree on which ids fit.
  const uint64_t limit = 4 * static_cast<uint64_t>(Txs.size()) + 1024;
  Txs.eachRelaid(0, [&](size_t, TxList::Where w, const Tx& t) {
    // The walk itself goes on after an unfit id, so the remaining calls return at once.
    if (!dense) return;
    if (t.ID < 0 || static_cast<uint64_t>(t.ID) > limit) {
      dense = false;
      return;
    }
    const auto slot = static_cast<size_t>(t.ID);
    // Grows by at least half, so that rising ids do not resize the table at every record: with 100
    // slots, id 100 makes it 150. The new slots get -1, meaning no operation.
    if (slot >= at.size()) at.resize(std::max(slot + 1, at.size() + at.size() / 2), -1);
    at[slot] = packed(w);
  });
  if (dense) {
    txAt_ = ChunkedList<int64_t>(std::move(at));
  } else {
    // Starts from the empty table; placeTx moves to the map when it meets an id that does not fit.
    indexTxs(0);
  }
  indexAccounts();
}

// Takes the address of each element, so it must run again after a list grows, shrinks or is
// replaced. Children and rates are appended while walking their lists, which is how they keep the
// order of Categories and Rates.
void Data::indexRecords() {
  accByID_.clear();
  curByID_.clear();
  catByID_.clear();
  children_.clear();
  ratesByPair_.clear();
  accByID_.reserve(Accounts.size());
  for (const auto& a : Accounts) accByID_[a.ID] = &a;
  for (const auto& c : Currencies) curByID_[c.ID] = &c;
  catByID_.reserve(Categories.size());
  for (const auto& c : Categories) {
    catByID_[c.ID] = &c;
    if (c.Parent) children_[*c.Parent].push_back(c.ID);
  }
  for (const auto& r : Rates) {
    ratesByPair_[{std::min(r.Currency1, r.Currency2), std::max(r.Currency1, r.Currency2)}]
        .push_back(&r);
  }
}

void Data::placeTx(Id id, TxList::Where at) {
  if (txDense_) {
    // Another client may have written a negative or a huge Id; the table
    // cannot hold it without taking gigabytes.
    if (id >= 0 && static_cast<uint64_t>(id) <= 4 * static_cast<uint64_t>(Txs.size()) + 1024) {
      const auto slot = static_cast<size_t>(id);
      while (txAt_.size() <= slot) txAt_.push_back(-1);
      txAt_[slot] = packed(at);
      return;
    }
    // The id does not fit, so the entries placed so far move to the map, each under its slot
    // number as id. From here on the map is used until index() tries the table again.
    txByID_.reserve(Txs.size());
    Id i = 0;
    for (int64_t e : txAt_) {
      if (e >= 0) txByID_[i] = e;
      i++;
    }
    txAt_.clear();
    txDense_ = false;
  }
  txByID_[id] = packed(at);
}

void Data::indexTxs(uint64_t since, const std::vector<Id>& gone) {
  // Forgetting comes before placing, because a moved record is in `gone` and is also laid out
  // again: in the other order its new place would be wiped.
  for (Id id : gone) {
    if (!txDense_) {
      txByID_.erase(id);
    } else if (id >= 0 && static_cast<uint64_t>(id) < txAt_.size()) {
      txAt_[static_cast<size_t>(id)] = -1;
    }
  }
  if (!txDense_ && since == 0) txByID_.reserve(Txs.size());
  Txs.eachRelaid(since, [this](size_t, TxList::Where w, const Tx& t) { placeTx(t.ID, w); });
}

std::shared_ptr<Data> Data::Clone() const {
  auto d = std::make_shared<Data>();
  d->Props = Props;
  d->Currencies = Currencies;
  d->Rates = Rates;
  d->Accounts = Accounts;
  d->Folders = Folders;
  d->Layouts = Layouts;
  d->Categories = Categories;
  d->Classifiers = Classifiers;
  d->Series = Series;
  d->BudgetItems = BudgetItems;
  d->Limits = Limits;
  d->Txs = Txs;  // shares the records until one side writes
  d->OperationsLoaded = OperationsLoaded;
  // The maps of the source point at the source's own records, so they cannot be copied. They are
  // built anew here, after the lists they point into have been copied.
  d->indexRecords();
  // The places are the same, so the table by id is too (its chunks shared).
  d->txDense_ = txDense_;
  d->txAt_ = txAt_;
  d->txByID_ = txByID_;
  // Holds ordering keys, not pointers or places, so it can be copied as it is.
  d->spanOf_ = spanOf_;
  return d;
}

// ---- loading ----

namespace {

// Reads the recurrence flag of a group's text: member "Recurrent", matched
// without regard to case with an exact match preferred; invalid JSON or a
// member that is not a boolean counts as not recurring.
bool recurrentOf(const std::string& text) {
  auto j = ParseJson(text);
  if (!j || !j->is_object()) return false;
  const Json* m = FindMember(*j, "Recurrent");
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

// Runs one query, turning each row into a record; errors carry the query text.
template <class Fn>
Status each(Db& db, const char* sql, Fn&& fn) {
  auto st = db.Prepare(sql);
  if (!st) return Wrapf(sql, st.error());
  for (;;) {
    // Step gives an error, true for a row, or false after the last row, hence two tests: one for
    // the result and one for its value.
    auto r = st->Step();
    if (!r) return Wrapf(sql, r.error());
    if (!*r) return {};
    if (auto s = fn(*st); !s) return Wrapf(sql, s.error());
  }
}

// These macros expect a statement named `st` in scope and return from the enclosing function or
// lambda on failure, so that must return a type built from std::unexpected. `col` counts from 0 in
// the order of the SELECT list: a column added in the middle shifts every number after it. The
// do/while form makes each use one statement, which the unbraced loops over months and extra
// comments rely on.
#define TRY_INT(dst, col)                        \
  do {                                           \
    auto v_ = st.ReqInt(col);                    \
    if (!v_) return std::unexpected(v_.error()); \
    dst = *v_;                                   \
  } while (0)
#define TRY_OPT(dst, col)                        \
  do {                                           \
    auto v_ = st.OptInt(col);                    \
    if (!v_) return std::unexpected(v_.error()); \
    dst = *v_;                                   \
  } while (0)
#define TRY_TEXT(dst, col)                       \
  do {                                           \
    auto v_ = st.ReqText(col);                   \
    if (!v_) return std::unexpected(v_.error()); \
    dst = std::move(*v_);                        \
  } while (0)
#define TRY_BOOL(dst, col)                       \
  do {                                           \
    auto v_ = st.Bool(col);                      \
    if (!v_) return std::unexpected(v_.error()); \
    dst = *v_;                                   \
  } while (0)

}  // namespace

namespace loading {

// Reads one record per row of `sql` and, when every row was read, puts the
// list in place of `into`.
template <class T, class Fn>
Status readList(Db& db, const char* sql, std::vector<T>& into, Fn&& row) {
  std::vector<T> out;
  auto s = each(db, sql, [&](Stmt& st) -> Status {
    T v;
    if (auto r = row(st, v); !r) return r;
    out.push_back(std::move(v));
    return {};
  });
  if (!s) return s;
  into = std::move(out);
  return {};
}

Status props(Db& db, Data& d) {
  std::map<std::string, std::string> out;
  auto s = each(db, "SELECT [Key],[Value] FROM Properties", [&](Stmt& st) -> Status {
    std::string k, v;
    TRY_TEXT(k, 0);
    TRY_TEXT(v, 1);
    // A key met twice keeps the value of the row read last.
    out[std::move(k)] = std::move(v);
    return {};
  });
  if (!s) return s;
  d.Props = std::move(out);
  return {};
}

Status currencies(Db& db, Data& d) {
  return readList(db, "SELECT Id,Code,Name,Precision FROM Currencies WHERE Deleted=0 ORDER BY Id",
                  d.Currencies, [&](Stmt& st, Currency& c) -> Status {
                    TRY_INT(c.ID, 0);
                    TRY_TEXT(c.Code, 1);
                    TRY_TEXT(c.Name, 2);
                    TRY_INT(c.Precision, 3);
                    return {};
                  });
}

// The order matters beyond display: each pair's list in ratesByPair_ inherits it, and picking the
// rate for a date relies on dates rising, with the later Id last within one date.
Status rates(Db& db, Data& d) {
  return readList(db,
                  "SELECT Id,RateDate,Currency1,Currency2,Value1,Value2 FROM CurrencyRates WHERE "
                  "Deleted=0 ORDER BY RateDate,Id",
                  d.Rates, [&](Stmt& st, Rate& r) -> Status {
                    TRY_INT(r.ID, 0);
                    TRY_INT(r.Date, 1);
                    TRY_INT(r.Currency1, 2);
                    TRY_INT(r.Currency2, 3);
                    TRY_INT(r.Value1, 4);
                    TRY_INT(r.Value2, 5);
                    return {};
                  });
}

// The Id settles the order of accounts whose names compare equal, so it is the same on every load.
Status accounts(Db& db, Data& d) {
  return readList(db,
                  "SELECT Id,Name,StartingBalance,Currency,Comment,Locked FROM Accounts WHERE "
                  "Deleted=0 ORDER BY Name COLLATE NOCASE,Id",
                  d.Accounts, [&](Stmt& st, Account& a) -> Status {
                    TRY_INT(a.ID, 0);
                    TRY_TEXT(a.Name, 1);
                    TRY_INT(a.Start, 2);
                    TRY_INT(a.Currency, 3);
                    TRY_TEXT(a.Comment, 4);
                    TRY_BOOL(a.Locked, 5);
                    return {};
                  });
}

Status folders(Db& db, Data& d) {
  return readList(
      db,
      "SELECT Id,Name,Comment,Parent,Locked FROM AccountFolders WHERE Deleted=0 ORDER BY "
      "Name COLLATE NOCASE,Id",
      d.Folders, [&](Stmt& st, Folder& f) -> Status {
        TRY_INT(f.ID, 0);
        TRY_TEXT(f.Name, 1);
        TRY_TEXT(f.Comment, 2);
        TRY_OPT(f.Parent, 3);
        TRY_BOOL(f.Locked, 4);
        return {};
      });
}

Status layouts(Db& db, Data& d) {
  return readList(db, "SELECT Id,Folder,Account FROM AccountLayouts WHERE Deleted=0 ORDER BY Id",
                  d.Layouts, [&](Stmt& st, Layout& l) -> Status {
                    TRY_INT(l.ID, 0);
                    TRY_INT(l.Folder, 1);
                    TRY_INT(l.Account, 2);
                    return {};
                  });
}

// This order is also the order in which Children lists the categories under one parent.
Status categories(Db& db, Data& d) {
  return readList(db,
                  "SELECT Id,Name,Comment,Parent FROM Categories WHERE Deleted=0 ORDER BY Name "
                  "COLLATE NOCASE,Id",
                  d.Categories, [&](Stmt& st, Category& c) -> Status {
                    TRY_INT(c.ID, 0);
                    TRY_TEXT(c.Name, 1);
                    TRY_TEXT(c.Comment, 2);
                    TRY_OPT(c.Parent, 3);
                    return {};
                  });
}

Status classifiers(Db& db, Data& d) {
  return readList(
      db,
      "SELECT Id,SingularName,PluralName,IncomeTreeRoot,ExpenseTreeRoot,TransferTreeRoot "
      "FROM Classifiers WHERE Deleted=0 ORDER BY Id",
      d.Classifiers, [&](Stmt& st, Classifier& c) -> Status {
        TRY_INT(c.ID, 0);
        TRY_TEXT(c.Singular, 1);
        TRY_TEXT(c.Plural, 2);
        TRY_OPT(c.IncomeRoot, 3);
        TRY_OPT(c.ExpenseRoot, 4);
        TRY_OPT(c.TransferRoot, 5);
        return {};
      });
}

Status series(Db& db, Data& d) {
  // Built by three queries: the series first, then their account and category filters. It is
  // stored only at the end, so a failed filter query leaves d.Series as it was.
  std::vector<Series> out;
  auto s = each(db,
                "SELECT Id,DataSeriesName,ColorHue,Income,Expense,TransfersReceived,TransfersSent,"
                "Absolute,HideBars,HideLine FROM DataSeries WHERE Deleted=0 ORDER BY Id",
                [&](Stmt& st) -> Status {
                  Series v;
                  TRY_INT(v.ID, 0);
                  TRY_TEXT(v.Name, 1);
                  TRY_INT(v.ColorHue, 2);
                  TRY_BOOL(v.Income, 3);
                  TRY_BOOL(v.Expense, 4);
                  TRY_BOOL(v.TransfersReceived, 5);
                  TRY_BOOL(v.TransfersSent, 6);
                  TRY_BOOL(v.Absolute, 7);
                  TRY_BOOL(v.HideBars, 8);
                  TRY_BOOL(v.HideLine, 9);
                  out.push_back(std::move(v));
                  return {};
                });
  if (!s) return s;
  // `list` chooses which of the two id lists the rows of the query are added to.
  auto filter = [&](const char* sql, std::vector<Id> Series::*list) {
    return each(db, sql, [&](Stmt& st) -> Status {
      Id series, ref;
      TRY_INT(series, 0);
      TRY_INT(ref, 1);
      // A filter row whose series was not loaded, for example a deleted one, matches nothing and
      // is dropped.
      for (auto& v : out) {
        if (v.ID == series) (v.*list).push_back(ref);
      }
      return {};
    });
  };
  s = filter("SELECT DataSeries,Account FROM DataSeriesAccountFilters WHERE Deleted=0 ORDER BY Id",
             &Series::Accounts);
  if (!s) return s;
  s = filter(
      "SELECT DataSeries,Category FROM DataSeriesCategoryFilters WHERE Deleted=0 ORDER BY Id",
      &Series::Categories);
  if (!s) return s;
  d.Series = std::move(out);
  return {};
}

Status budgetItems(Db& db, Data& d) {
  return readList(db,
                  "SELECT Id,Parent,Name,DataSeries FROM BudgetItems WHERE Deleted=0 ORDER BY Id",
                  d.BudgetItems, [&](Stmt& st, BudgetItem& b) -> Status {
                    TRY_INT(b.ID, 0);
                    TRY_OPT(b.Parent, 1);
                    TRY_TEXT(b.Name, 2);
                    TRY_OPT(b.Series, 3);
                    return {};
                  });
}

Status limits(Db& db, Data& d) {
  return readList(
      db,
      "SELECT Id,LimitType,LimitYear,BudgetItem,Currency,AverageLimitValue,MonthLimit1,"
      "MonthLimit2,MonthLimit3,MonthLimit4,MonthLimit5,MonthLimit6,MonthLimit7,"
      "MonthLimit8,MonthLimit9,MonthLimit10,MonthLimit11,MonthLimit12 FROM BudgetLimits "
      "WHERE Deleted=0 ORDER BY Id",
      d.Limits, [&](Stmt& st, BudgetLimit& l) -> Status {
        TRY_INT(l.ID, 0);
        TRY_TEXT(l.Type, 1);
        TRY_INT(l.Year, 2);
        TRY_INT(l.Item, 3);
        TRY_INT(l.Currency, 4);
        TRY_OPT(l.Average, 5);
        // January is column 6 and December column 17.
        for (int m = 0; m < 12; m++) TRY_OPT(l.Month[m], 6 + m);
        return {};
      });
}

// The column order is tied to the numbers in readTx. An operation is left out when either it or
// its group is deleted. There is no ORDER BY because SortTxs puts the records in order afterwards.
const char* const kTxSelect =
    "SELECT t.Id,t.[Group],t.Position,g.Position,g.HolderDateTime,g.Recurrence,"
    "t.BudgetDate,t.BudgetPeriodEnd,t.Executed,t.Locked,t.IncomeAccount,t.IncomeAmount,"
    "t.IncomeBalance,t.ExpenseAccount,t.ExpenseAmount,t.ExpenseBalance,t.Quantity,t.Comment,"
    "t.ExtraComment1,t.ExtraComment2,t.ExtraComment3,t.ExtraComment4 FROM Transactions t "
    "JOIN TransactionGroups g ON g.Id=t.[Group] WHERE t.Deleted=0 AND g.Deleted=0";

Status readTx(Stmt& st, Tx& t) {
  TRY_INT(t.ID, 0);
  TRY_INT(t.Group, 1);
  TRY_INT(t.Position, 2);
  TRY_INT(t.GroupPos, 3);
  TRY_INT(t.DateTime, 4);
  // A NULL text leaves the string empty, which derive takes as not recurring.
  if (!st.IsNull(5)) t.Recurrence = st.Text(5);
  TRY_INT(t.BudgetDate, 6);
  TRY_OPT(t.BudgetEnd, 7);
  TRY_BOOL(t.Executed, 8);
  TRY_BOOL(t.Locked, 9);
  TRY_OPT(t.IncAcc, 10);
  TRY_OPT(t.IncAmt, 11);
  TRY_OPT(t.IncBal, 12);
  TRY_OPT(t.ExpAcc, 13);
  TRY_OPT(t.ExpAmt, 14);
  TRY_OPT(t.ExpBal, 15);
  TRY_OPT(t.Quantity, 16);
  TRY_TEXT(t.Comment, 17);
  for (int n = 0; n < 4; n++) TRY_TEXT(t.Extra[n], 18 + n);
  return {};
}

// Needs the accounts and the recurrence text already read. The map remembers the answer per exact
// text, so the JSON is parsed only when try_emplace has just inserted that text.
void derive(Tx& t, std::unordered_map<std::string, bool>& recurrentByText) {
  t.Kind = KindOf(t.IncAcc, t.ExpAcc);
  t.Recurrent = false;
  if (!t.Recurrence.empty()) {
    auto [it, fresh] = recurrentByText.try_emplace(t.Recurrence, false);
    if (fresh) it->second = recurrentOf(t.Recurrence);
    t.Recurrent = it->second;
  }
}

void SortTxs(TxList& out) {
  // Sort small keys, then move each record once: records are large.
  struct Key {
    int64_t dateTime, groupPos, position, id;
    size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); i++) {
    const Tx& t = std::as_const(out)[i];
    keys.push_back({t.DateTime, t.GroupPos, t.Position, t.ID, i});
  }
  // Must give the same order as TxBefore and keyTie; a field added to one has to be added to all
  // three.
  auto before = [](const Key& a, const Key& b) {
    if (a.dateTime != b.dateTime) return a.dateTime < b.dateTime;
    if (a.groupPos != b.groupPos) return a.groupPos < b.groupPos;
    if (a.position != b.position) return a.position < b.position;
    return a.id < b.id;
  };
  // A book written in date order comes back in order and moves nothing.
  if (!std::is_sorted(keys.begin(), keys.end(), before)) {
    std::sort(keys.begin(), keys.end(), before);
    // Apply the permutation in place, one cycle at a time: a second list
    // of records would double the peak. The sources are read from a small
    // table that stays in the cache, and each step of a cycle asks for the
    // memory of the record a few steps on, which lies far from this one.
    std::vector<size_t> src(keys.size());
    // src[k] is the place the record for place k comes from.
    for (size_t i = 0; i < keys.size(); i++) src[i] = keys[i].index;
    keys = {};
    // Records by place without a search per step: the load's list is
    // filled chunk by chunk, so each chunk but the last is full.
    const std::vector<Tx*> chunks = out.fullChunks();
    auto rec = [&](size_t k) -> Tx& {
      // Place k lies in chunk k / kMax at offset k % kMax. When fullChunks gives no list, records
      // are reached through the list itself.
      return chunks.empty() ? out[k] : chunks[k / TxList::kMax][k % TxList::kMax];
    };
    auto fetch = [&rec](size_t k) {
      const char* p = reinterpret_cast<const char*>(&rec(k));
      for (size_t off = 0; off < sizeof(Tx); off += 64) __builtin_prefetch(p + off);
    };
    constexpr int kAhead = 4;
    std::vector<bool> placed(src.size(), false);
    for (size_t i = 0; i < src.size(); i++) {
      if (placed[i] || src[i] == i) continue;
      size_t scout = i;
      // Puts the scout kAhead steps ahead on the cycle; each later step moves it one further. On a
      // short cycle it runs round and fetches the same records again, which affects only speed.
      for (int n = 0; n < kAhead; n++) fetch(scout = src[scout]);
      // Lifting out one record frees a place for the rest of its cycle. With src = {2, 0, 1},
      // record 0 is held, record 2 moves to place 0, record 1 to place 2, and the held one goes to
      // place 1. `placed` keeps later values of i from walking the same cycle again.
      Tx held = std::move(rec(i));
      size_t j = i;
      while (src[j] != i) {
        fetch(scout = src[scout]);
        rec(j) = std::move(rec(src[j]));
        placed[j] = true;
        j = src[j];
      }
      rec(j) = std::move(held);
      placed[j] = true;
    }
  }
}

Status txs(Db& db, Data& d) {
  // Filled a chunk at a time: the records are never moved to a larger block.
  TxList out;
  // Most groups share a handful of recurrence texts; read each text once.
  std::unordered_map<std::string, bool> recurrentByText;
  auto s = each(db, kTxSelect, [&](Stmt& st) -> Status {
    // The record is added before it is read. If reading fails, the half-filled record goes away
    // with the local list.
    Tx& t = out.emplace_back();
    if (auto r = readTx(st, t); !r) return r;
    derive(t, recurrentByText);
    return {};
  });
  if (!s) return s;

  {
    // Operation ids are mostly dense, so a plain table by id is the fast
    // way to find a link's operation; a sparse book falls back to a map.
    Id maxId = 0, minId = 0;
    for (const Tx& t : out) {
      maxId = std::max(maxId, t.ID);
      minId = std::min(minId, t.ID);
    }
    // Another client may have written a negative Id; the table cannot hold it.
    const bool dense = minId >= 0 && maxId <= static_cast<Id>(4 * out.size() + 1024);
    std::vector<int64_t> byIdDense;
    std::unordered_map<Id, size_t> byIdSparse;
    if (dense) {
      // One slot for each id from 0 to maxId. For an empty book that is a single slot holding -1,
      // so every link is skipped.
      byIdDense.assign(static_cast<size_t>(maxId) + 1, -1);
      for (size_t i = 0; i < out.size(); i++) {
        byIdDense[static_cast<size_t>(std::as_const(out)[i].ID)] = static_cast<int64_t>(i);
      }
    } else {
      byIdSparse.reserve(out.size());
      for (size_t i = 0; i < out.size(); i++) byIdSparse[std::as_const(out)[i].ID] = i;
    }
    auto indexOf = [&](Id id) -> int64_t {
      if (dense) return id >= 0 && id <= maxId ? byIdDense[static_cast<size_t>(id)] : -1;
      auto it = byIdSparse.find(id);
      return it == byIdSparse.end() ? -1 : static_cast<int64_t>(it->second);
    };
    s = each(db,
             "SELECT [Transaction],Category FROM TransactionCategories WHERE Deleted=0 ORDER BY Id",
             [&](Stmt& st) -> Status {
               Id tx, cat;
               TRY_INT(tx, 0);
               TRY_INT(cat, 1);
               int64_t at = indexOf(tx);
               // A link to an operation that was not loaded is skipped. The rows come by link Id,
               // which sets the order of Categories.
               if (at >= 0) out[static_cast<size_t>(at)].Categories.push_back(cat);
               return {};
             });
    if (!s) return s;
  }

  // Must come after the links are attached: the tables above hold places in the unsorted list.
  SortTxs(out);
  d.Txs = std::move(out);
  return {};
}

}  // namespace loading

// The Id decides last, so two operations with different ids never compare equal and the order is
// fully determined.
bool TxBefore(const Tx& a, const Tx& b) {
  if (a.DateTime != b.DateTime) return a.DateTime < b.DateTime;
  if (a.GroupPos != b.GroupPos) return a.GroupPos < b.GroupPos;
  if (a.Position != b.Position) return a.Position < b.Position;
  return a.ID < b.ID;
}

Result<std::shared_ptr<Data>> load(Db& db, bool operations) {
  auto d = std::make_shared<Data>();
  // Each reader fills its own member and needs none of the others. The first failure returns its
  // error and the partly filled Data is dropped.
  for (auto part : {loading::props, loading::currencies, loading::rates, loading::accounts,
                    loading::folders, loading::layouts, loading::categories, loading::classifiers,
                    loading::series, loading::budgetItems, loading::limits}) {
    if (auto s = part(db, *d); !s) return std::unexpected(s.error());
  }
  if (operations) {
    if (auto s = loading::txs(db, *d); !s) return std::unexpected(s.error());
  }
  d->OperationsLoaded = operations;
  // Comes last because the maps point into the finished lists. It also runs when the operations
  // were left out, and TxIndex then finds nothing for any id.
  d->index();
  return d;
}

}  // namespace raru
