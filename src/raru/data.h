// Data: the complete, immutable in-memory image of one book, built by load()
// from a connection or an open transaction (which sees its own uncommitted
// rows). A Data is never changed after loading; share it as DataPtr.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "raru/error.h"
#include "raru/json.h"
#include "raru/money.h"
#include "raru/tx_list.h"

namespace raru {

class Db;

using Id = int64_t;
using OptId = std::optional<Id>;
using OptMoney = std::optional<Money>;

struct Currency {
  Id ID = 0;
  std::string Code;
  std::string Name;
  int64_t Precision = 0;
};

// Value1 of Currency1 is worth Value2 of Currency2 from Date on.
struct Rate {
  Id ID = 0;
  int64_t Date = 0;
  Id Currency1 = 0;
  Id Currency2 = 0;
  Money Value1 = 0;
  Money Value2 = 0;
};

struct Account {
  Id ID = 0;
  std::string Name;
  Money Start = 0;
  Id Currency = 0;
  std::string Comment;
  bool Locked = false;
};

struct Folder {
  Id ID = 0;
  std::string Name;
  std::string Comment;
  OptId Parent;
  bool Locked = false;
};

// One placement of an account in a folder.
struct Layout {
  Id ID = 0;
  Id Folder = 0;
  Id Account = 0;
};

struct Category {
  Id ID = 0;
  std::string Name;
  std::string Comment;
  OptId Parent;  // absent for a tree root
};

struct Classifier {
  Id ID = 0;
  std::string Singular;
  std::string Plural;
  OptId IncomeRoot;
  OptId ExpenseRoot;
  OptId TransferRoot;
};

struct Series {
  Id ID = 0;
  std::string Name;
  int64_t ColorHue = 0;
  bool Income = false;
  bool Expense = false;
  bool TransfersReceived = false;
  bool TransfersSent = false;
  bool Absolute = false;
  bool HideBars = false;
  bool HideLine = false;
  std::vector<Id> Accounts;
  std::vector<Id> Categories;
};

struct BudgetItem {
  Id ID = 0;
  OptId Parent;
  std::string Name;
  OptId Series;
};

struct BudgetLimit {
  Id ID = 0;
  std::string Type;  // "Y" (Average is the year's amount) or "N" (monthly average)
  int64_t Year = 0;
  Id Item = 0;
  Id Currency = 0;
  OptMoney Average;
  std::array<OptMoney, 12> Month;  // January first
};

// The derived kind of an operation.
enum class Kind { Income, Expense, Transfer, Balance };
// "income", "expense", "transfer", "balance".
const char* KindName(Kind k);
std::optional<Kind> KindFromName(std::string_view s);
// The kind an operation has by its accounts: no income account an expense,
// no expense account an income, one account on both sides a balance fix.
inline Kind KindOf(const OptId& inc, const OptId& exp) {
  if (!inc) return Kind::Expense;
  if (!exp) return Kind::Income;
  return *inc == *exp ? Kind::Balance : Kind::Transfer;
}

// One operation: a transaction row joined with its group.
struct Tx {
  Id ID = 0;
  Id Group = 0;
  int64_t Position = 0;
  int64_t GroupPos = 0;
  int64_t DateTime = 0;
  std::string Recurrence;  // empty when NULL
  int64_t BudgetDate = 0;
  OptId BudgetEnd;
  bool Executed = false;
  bool Locked = false;
  OptId IncAcc;
  OptMoney IncAmt;
  OptMoney IncBal;
  OptId ExpAcc;
  OptMoney ExpAmt;  // zero or negative
  OptMoney ExpBal;
  OptMoney Quantity;
  std::string Comment;
  std::array<std::string, 4> Extra;
  std::vector<Id> Categories;  // in the order of their link rows
  raru::Kind Kind = raru::Kind::Expense;
  bool Recurrent = false;

  // Whether the income or the expense account is `account`.
  bool Touches(Id account) const {
    return (IncAcc && *IncAcc == account) || (ExpAcc && *ExpAcc == account);
  }
};

// The operations, in their order; copies share the records they do not change.
using TxList = ChunkedList<Tx>;

// The book's own settings, read from the properties.
struct Settings {
  bool UseAccountFolders = false;
  bool UseBudgetDate = false;
  bool UseQuantity = false;
  bool UseTime = false;
  std::array<bool, 4> ExtraVisible{};
  std::array<std::string, 4> ExtraCaption;
};

struct CategoryOwner {
  const Classifier* classifier = nullptr;  // none when no tree holds it
  std::string kind;                        // "income", "expense", "transfer" or ""
};

class Data {
 public:
  Data() = default;
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  std::map<std::string, std::string> Props;
  std::vector<Currency> Currencies;     // by Id
  std::vector<Rate> Rates;              // by date, then Id
  std::vector<Account> Accounts;        // by name (NOCASE), then Id
  std::vector<Folder> Folders;          // by name (NOCASE), then Id
  std::vector<Layout> Layouts;          // by Id
  std::vector<Category> Categories;     // by name (NOCASE), then Id
  std::vector<Classifier> Classifiers;  // by Id
  std::vector<raru::Series> Series;     // by Id
  std::vector<BudgetItem> BudgetItems;  // by Id
  std::vector<BudgetLimit> Limits;      // by Id
  TxList Txs;                           // operation order
  // False when the operations were left out (load(db, false)): Txs is then
  // empty whatever the book holds.
  bool OperationsLoaded = true;

  // Lookups; nullptr when the identifier is not a loaded record.
  const Account* AccountByID(Id id) const;
  const Currency* CurrencyByID(Id id) const;
  const Category* CategoryByID(Id id) const;
  // Index into Txs of an operation, or none.
  std::optional<size_t> TxIndex(Id id) const;
  // The places of Txs outside which no operation names `account`: from its
  // first one to just past its last one after a load; an edit that removed
  // or moved one of those may leave the span wider (until the next load).
  // Empty ({0, 0}) when no operation ever named it.
  std::pair<size_t, size_t> AccountSpan(Id account) const;
  const Tx* TxByID(Id id) const;
  // Direct children of a category, in the order of Categories.
  const std::vector<Id>& Children(Id id) const;
  // Rates of the unordered pair, in the order of Rates.
  const std::vector<const Rate*>& RatesOf(Id c1, Id c2) const;

  // True when the property's value is exactly "1".
  bool Prop(const std::string& key) const;
  Settings GetSettings() const;
  // The root above a category (1000 steps at most).
  Id Root(Id category) const;
  // The category and everything below it.
  std::unordered_set<Id> Descendants(Id category) const;
  // Names from just below the root down to the category, joined by "\".
  std::string CategoryPath(Id category) const;
  CategoryOwner ClassifierOf(Id category) const;

  // Fills the lookup maps from the lists; load() calls it.
  void index();
  // The lookups of every list but Txs, after any of those lists changed.
  void indexRecords();
  // Makes TxIndex right after an edit of Txs that began at Txs.mark()
  // `since` (0: for every record); ids in `gone` (the records the edit
  // removed or moved) are forgotten first.
  void indexTxs(uint64_t since, const std::vector<Id>& gone = {});
  // Keeps AccountSpan right for `t`, a record just put into Txs.
  void noteAccounts(const Tx& t);
  // AccountSpan from every record of Txs, forgetting what was noted before.
  void indexAccounts();
  // A separate copy of every record, with lookups of its own.
  std::shared_ptr<Data> Clone() const;

 private:
  // The checking mode compares the lookup maps themselves.
  friend class DataDiffer;
  std::unordered_map<Id, const Account*> accByID_;
  std::unordered_map<Id, const Currency*> curByID_;
  std::unordered_map<Id, const Category*> catByID_;
  std::unordered_map<Id, std::vector<Id>> children_;
  std::map<std::pair<Id, Id>, std::vector<const Rate*>> ratesByPair_;
  // Where in Txs each operation lies, by id (TxList::Where packed, chunk
  // number high): an edit renumbers only the records of the chunks it laid
  // out anew, not every one after it. A table in shared chunks while the
  // ids are dense, so a copy of the Data shares it too; else a map.
  bool txDense_ = true;
  ChunkedList<int64_t> txAt_;  // -1: no such operation
  std::unordered_map<Id, int64_t> txByID_;
  void placeTx(Id id, TxList::Where at);
  static int64_t packed(TxList::Where w) {
    return static_cast<int64_t>((uint64_t{w.chunk} << 32) | w.offset);
  }
  // The place in Txs an entry names; Txs.size() for none.
  size_t placeOf(int64_t entry) const {
    if (entry < 0) return Txs.size();
    const auto e = static_cast<uint64_t>(entry);
    return Txs.placeOf({static_cast<uint32_t>(e >> 32), static_cast<uint32_t>(e)});
  }
  // Calls fn(id, position) for every entry of the table by id.
  template <class Fn>
  void eachTxIndex(Fn&& fn) const {
    if (!txDense_) {
      for (const auto& [id, e] : txByID_) fn(id, placeOf(e));
      return;
    }
    Id id = 0;
    for (int64_t e : txAt_) {
      if (e >= 0) fn(id, placeOf(e));
      id++;
    }
  }
  // The ordering fields of the earliest and the latest operation noted for
  // each account. They stay right while records around them move, as
  // places would not.
  struct txKey {
    int64_t DateTime = 0, GroupPos = 0, Position = 0;
    Id ID = 0;
  };
  std::unordered_map<Id, std::pair<txKey, txKey>> spanOf_;
};

using DataPtr = std::shared_ptr<const Data>;

// Loads a new Data with the fourteen queries and the category links. A failed
// query or an unreadable row fails the whole load with "<query>: <cause>".
// Without `operations` Txs stays empty, for a reader that needs only the rest.
Result<std::shared_ptr<Data>> load(Db& db, bool operations = true);

// JSON forms of the records, with the keys in the documented order.
Json ToJson(const Currency& v);
Json ToJson(const Rate& v);
Json ToJson(const Account& v);
Json ToJson(const Folder& v);
Json ToJson(const Layout& v);
Json ToJson(const Category& v);
Json ToJson(const Classifier& v);
Json ToJson(const Series& v);
Json ToJson(const BudgetItem& v);
Json ToJson(const BudgetLimit& v);
Json ToJson(const Tx& v);
Json ToJson(const Settings& v);
// Reading back; a missing key keeps the default, a key of the wrong type fails.
Result<Currency> CurrencyFromJson(const Json& j);
Result<Rate> RateFromJson(const Json& j);
Result<Account> AccountFromJson(const Json& j);
Result<Folder> FolderFromJson(const Json& j);
Result<Layout> LayoutFromJson(const Json& j);
Result<Category> CategoryFromJson(const Json& j);
Result<Classifier> ClassifierFromJson(const Json& j);
Result<Series> SeriesFromJson(const Json& j);
Result<BudgetItem> BudgetItemFromJson(const Json& j);
Result<BudgetLimit> BudgetLimitFromJson(const Json& j);
Result<Tx> TxFromJson(const Json& j);
Result<Settings> SettingsFromJson(const Json& j);

}  // namespace raru
