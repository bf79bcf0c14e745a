#include "raru/data_patch.h"

#include <strings.h>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "raru/data_load.h"
#include "raru/json.h"

namespace raru {
namespace {

// A part of Data that is read again whole when any of its tables changed.
struct part {
  const char* table;
  Status (*read)(Db&, Data&);
  void (*take)(Data& from, Data& to);
};

#define RARU_TAKE(member) [](Data& from, Data& to) { to.member = std::move(from.member); }
// Entries may share a reader, as the three DataSeries tables do; PatchData detects that by
// comparing the `read` pointers, so they must name the very same function.
const part kParts[] = {
    {"Currencies", loading::currencies, RARU_TAKE(Currencies)},
    {"CurrencyRates", loading::rates, RARU_TAKE(Rates)},
    {"Accounts", loading::accounts, RARU_TAKE(Accounts)},
    {"AccountFolders", loading::folders, RARU_TAKE(Folders)},
    {"AccountLayouts", loading::layouts, RARU_TAKE(Layouts)},
    {"Categories", loading::categories, RARU_TAKE(Categories)},
    {"Classifiers", loading::classifiers, RARU_TAKE(Classifiers)},
    {"DataSeries", loading::series, RARU_TAKE(Series)},
    {"DataSeriesAccountFilters", loading::series, RARU_TAKE(Series)},
    {"DataSeriesCategoryFilters", loading::series, RARU_TAKE(Series)},
    {"BudgetItems", loading::budgetItems, RARU_TAKE(BudgetItems)},
    {"BudgetLimits", loading::limits, RARU_TAKE(Limits)},
};
#undef RARU_TAKE

bool is(const std::string& table, const char* name) {
  return ::strcasecmp(table.c_str(), name) == 0;
}

// A big change reads the operations again whole: one scan beats that many
// lookups by key.
bool wholeIsCheaper(size_t changed, size_t total) { return changed > 4096 && changed * 4 > total; }

// Gives nothing for a negative column, a short row, an absent value or one that is not an integer.
// The negative case is needed because columnOf answers -1 for a column the table lacks.
std::optional<int64_t> intAt(const std::vector<std::optional<Value>>& vals, int col) {
  if (col < 0 || static_cast<size_t>(col) >= vals.size() || !vals[col]) return std::nullopt;
  if (const auto* v = std::get_if<int64_t>(&*vals[col])) return *v;
  return std::nullopt;
}

Result<int> columnOf(Db& db, const char* table, const char* column) {
  auto v = db.QueryValue("SELECT cid FROM pragma_table_info(?) WHERE name=?",
                         {Value(std::string(table)), Value(std::string(column))});
  if (!v) return Fail(v.error());
  if (!*v || !std::holds_alternative<int64_t>(**v)) return -1;
  return static_cast<int>(std::get<int64_t>(**v));
}

// Adds to `ids` the operations `d` holds of the groups `rows` changed or
// removed. The operations of a group share its date and position, so they
// lie together in Txs where the group's values before the change put them:
// a search finds them. Only a group whose values cannot be told is looked
// for among all the operations.
Status groupOperations(Db& db, const Data& d, const std::vector<const ChangedRow*>& rows,
                       std::unordered_set<Id>& ids) {
  auto when = columnOf(db, "TransactionGroups", "HolderDateTime");
  if (!when) return Fail(when.error());
  auto place = columnOf(db, "TransactionGroups", "Position");
  if (!place) return Fail(place.error());
  std::optional<Stmt> now;
  std::unordered_set<Id> unknown;
  for (const ChangedRow* r : rows) {
    std::optional<int64_t> date = intAt(r->before, *when), pos = intAt(r->before, *place);
    if ((!date || !pos) && r->op == ChangedRow::Update) {
      // The columns the change left alone, as the row holds them.
      if (!now) {
        auto st = db.Prepare("SELECT HolderDateTime,Position FROM TransactionGroups WHERE Id=?");
        if (!st) return Fail(st.error());
        now.emplace(std::move(*st));
      }
      now->Reset();
      if (auto b = now->Bind({Value(r->key)}); !b) return b;
      auto row = now->Step();
      if (!row) return Fail(row.error());
      if (*row) {
        // A value that is not a number leaves the group unknown.
        if (auto v = now->OptInt(0); !date && v) date = *v;
        if (auto v = now->OptInt(1); !pos && v) pos = *v;
      }
    }
    if (!date || !pos) {
      unknown.insert(r->key);
      continue;
    }
    Tx first;
    first.DateTime = *date;
    first.GroupPos = *pos;
    first.Position = INT64_MIN;
    first.ID = INT64_MIN;
    for (auto it = std::lower_bound(d.Txs.begin(), d.Txs.end(), first, TxBefore);
         it != d.Txs.end() && it->DateTime == *date && it->GroupPos == *pos; ++it) {
      if (it->Group == r->key) ids.insert(it->ID);
    }
  }
  if (!unknown.empty()) {
    for (const Tx& t : d.Txs) {
      if (unknown.count(t.Group)) ids.insert(t.ID);
    }
  }
  return {};
}

}  // namespace

Status PatchData(Db& db, Data& d, const std::vector<ChangedRow>& rows, BalanceReach& reach) {
  // 1. What the change set names.
  std::vector<bool> partTouched(std::size(kParts), false);
  std::unordered_set<Id> txIds, inserted, groups, revived, links, linkTxs;
  std::vector<const ChangedRow*> groupRows;
  int groupDeleted = -2, linkTx = -2;
  for (const ChangedRow& r : rows) {
    if (is(r.table, "Transactions")) {
      txIds.insert(r.key);
      if (r.op == ChangedRow::Insert) inserted.insert(r.key);
    } else if (is(r.table, "TransactionGroups")) {
      if (r.op == ChangedRow::Insert) continue;  // its operations are new rows too
      groups.insert(r.key);
      groupRows.push_back(&r);
      if (groupDeleted == -2) {
        auto c = columnOf(db, "TransactionGroups", "Deleted");
        if (!c) return Fail(c.error());
        groupDeleted = *c;
      }
      // A group that comes back to life brings operations no change set names.
      if (r.op == ChangedRow::Update && intAt(r.before, groupDeleted)) revived.insert(r.key);
    } else if (is(r.table, "TransactionCategories")) {
      links.insert(r.key);
      if (linkTx == -2) {
        auto c = columnOf(db, "TransactionCategories", "Transaction");
        if (!c) return Fail(c.error());
        linkTx = *c;
      }
      if (auto t = intAt(r.before, linkTx)) linkTxs.insert(*t);
      if (auto t = intAt(r.after, linkTx)) linkTxs.insert(*t);
    } else {
      for (size_t i = 0; i < std::size(kParts); i++) {
        if (is(r.table, kParts[i].table)) partTouched[i] = true;
      }
      if (is(r.table, "Accounts")) reach.Add(r.key, 0);
    }
  }

  // 2. The small lists, read whole into a staging Data.
  Data staged;
  if (auto s = loading::props(db, staged); !s) return s;
  bool recordsChanged = false;
  for (size_t i = 0; i < std::size(kParts); i++) {
    if (!partTouched[i]) continue;
    recordsChanged = true;
    bool again = false;  // the series' three tables share one reader
    for (size_t j = 0; j < i; j++) again |= partTouched[j] && kParts[j].read == kParts[i].read;
    if (again) {
      partTouched[i] = false;
      continue;
    }
    if (auto s = kParts[i].read(db, staged); !s) return s;
  }

  // 3. The operations: every one a changed row, group or link names.
  if (!groups.empty()) {
    if (auto s = groupOperations(db, d, groupRows, txIds); !s) return s;
  }
  for (Id g : revived) {
    auto st = db.Prepare(std::string("SELECT t.Id FROM Transactions t WHERE t.[Group]=?"));
    if (!st) return Fail(st.error());
    if (auto b = st->Bind({Value(g)}); !b) return b;
    for (;;) {
      auto row = st->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      txIds.insert(st->Int(0));
    }
  }
  // The links' own operations, and for new operations their links in order.
  std::unordered_map<Id, std::vector<std::pair<Id, Id>>> newLinks;
  if (!links.empty()) {
    auto st =
        db.Prepare("SELECT [Transaction],Category,Deleted FROM TransactionCategories WHERE Id=?");
    if (!st) return Fail(st.error());
    for (Id link : links) {
      st->Reset();
      if (auto b = st->Bind({Value(link)}); !b) return b;
      auto row = st->Step();
      if (!row) return Fail(row.error());
      if (!*row) continue;
      const Id tx = st->Int(0);
      linkTxs.insert(tx);
      if (st->Int(2) == 0) newLinks[tx].push_back({link, st->Int(1)});
    }
  }
  for (Id t : linkTxs) txIds.insert(t);

  const bool whole = wholeIsCheaper(txIds.size(), d.Txs.size());
  Data wholeTxs;
  std::vector<Tx> fresh;
  if (whole) {
    if (auto s = loading::txs(db, wholeTxs); !s) return s;
  } else if (!txIds.empty()) {
    auto st = db.Prepare(std::string(loading::kTxSelect) + " AND t.Id=?");
    if (!st) return Fail(st.error());
    std::unordered_set<Id> scan;  // operations whose links must be looked for
    for (Id id : txIds) {
      st->Reset();
      if (auto b = st->Bind({Value(id)}); !b) return b;
      auto row = st->Step();
      if (!row) return Fail(st->Sql() + ": " + row.error().Text());
      if (!*row) continue;
      Tx t;
      if (auto s = loading::readTx(*st, t); !s) return Fail(st->Sql() + ": " + s.error().Text());
      if (inserted.count(id)) {
        // A new operation has no links but the ones this change made.
        auto& mine = newLinks[id];
        std::sort(mine.begin(), mine.end());
        for (auto& [link, cat] : mine) t.Categories.push_back(cat);
      } else if (const Tx* old = d.TxByID(id); old && !linkTxs.count(id)) {
        t.Categories = old->Categories;
      } else {
        scan.insert(id);
      }
      fresh.push_back(std::move(t));
    }
    if (!scan.empty()) {
      std::unordered_map<Id, Tx*> byId;
      for (Tx& t : fresh) {
        if (scan.count(t.ID)) byId[t.ID] = &t;
      }
      auto ls = db.Prepare(
          "SELECT [Transaction],Category FROM TransactionCategories WHERE Deleted=0 AND "
          "[Transaction] IN (SELECT value FROM json_each(?)) ORDER BY Id");
      if (!ls) return Fail(ls.error());
      if (auto b = ls->Bind({Value(JsonIntList(scan))}); !b) return b;
      for (;;) {
        auto row = ls->Step();
        if (!row) return Fail(row.error());
        if (!*row) break;
        if (auto it = byId.find(ls->Int(0)); it != byId.end()) {
          it->second->Categories.push_back(ls->Int(1));
        }
      }
    }
    std::unordered_map<std::string, bool> cache;
    for (Tx& t : fresh) loading::derive(t, cache);
  }

  // 4. Everything is read: from here on nothing fails.
  d.Props = std::move(staged.Props);
  for (size_t i = 0; i < std::size(kParts); i++) {
    if (partTouched[i]) kParts[i].take(staged, d);
  }
  if (recordsChanged) d.indexRecords();

  auto touch = [&reach](const Tx& t, size_t at) {
    if (t.IncAcc) reach.Add(*t.IncAcc, at);
    if (t.ExpAcc) reach.Add(*t.ExpAcc, at);
  };
  if (whole) {
    for (Id id : txIds) {
      if (const Tx* old = d.TxByID(id)) touch(*old, 0);
    }
    d.Txs = std::move(wholeTxs.Txs);
    d.indexTxs(0, std::vector<Id>(txIds.begin(), txIds.end()));
    d.indexAccounts();
    for (Id id : txIds) {
      if (const Tx* now = d.TxByID(id)) touch(*now, 0);
    }
    reach.settled = SIZE_MAX;
    return {};
  }

  // The earliest and the latest place where anything changed: the old and
  // the new place of every changed operation.
  std::optional<Tx> earliest, latest;  // only the ordering fields are used
  auto keyOf = [](const Tx& t) {
    Tx k;
    k.DateTime = t.DateTime;
    k.GroupPos = t.GroupPos;
    k.Position = t.Position;
    k.ID = t.ID;
    return k;
  };
  auto note = [&](const Tx& t) {
    if (!earliest || TxBefore(t, *earliest)) earliest = keyOf(t);
    if (!latest || TxBefore(*latest, t)) latest = keyOf(t);
  };
  std::vector<Id> accountsOf;
  auto remember = [&accountsOf](const Tx& t) {
    if (t.IncAcc) accountsOf.push_back(*t.IncAcc);
    if (t.ExpAcc) accountsOf.push_back(*t.ExpAcc);
  };
  std::unordered_set<Id> live;
  std::vector<Tx> moved;
  std::vector<Id> gone;
  for (Tx& f : fresh) {
    live.insert(f.ID);
    note(f);
    remember(f);
    d.noteAccounts(f);
    auto i = d.TxIndex(f.ID);
    if (i) {
      const Tx& old = std::as_const(d.Txs)[*i];
      note(old);
      remember(old);
      if (old.DateTime == f.DateTime && old.GroupPos == f.GroupPos && old.Position == f.Position) {
        d.Txs[*i] = std::move(f);
        continue;
      }
      gone.push_back(f.ID);
    }
    moved.push_back(std::move(f));
  }
  for (Id id : txIds) {
    if (live.count(id)) continue;
    if (auto i = d.TxIndex(id)) {
      note(std::as_const(d.Txs)[*i]);
      remember(std::as_const(d.Txs)[*i]);
      gone.push_back(id);
    }
  }
  if (!moved.empty() || !gone.empty()) {
    std::sort(moved.begin(), moved.end(), TxBefore);
    std::vector<size_t> at;
    at.reserve(gone.size());
    for (Id id : gone) at.push_back(*d.TxIndex(id));
    std::sort(at.begin(), at.end());
    // Only the chunks that gain or lose records are copied, and only their
    // records are placed again in the index.
    const uint64_t mark = d.Txs.mark();
    d.Txs.patch(at, std::move(moved), TxBefore);
    d.indexTxs(mark, gone);
  }
  if (earliest) {
    const size_t from = static_cast<size_t>(
        std::lower_bound(d.Txs.begin(), d.Txs.end(), *earliest, TxBefore) - d.Txs.begin());
    for (Id a : accountsOf) reach.Add(a, from);
    reach.settled = static_cast<size_t>(
        std::upper_bound(d.Txs.begin(), d.Txs.end(), *latest, TxBefore) - d.Txs.begin());
  }
  return {};
}

}  // namespace raru
