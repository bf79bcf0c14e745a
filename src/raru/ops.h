// Operations: turning a TxInput into a stored row, and the mutations that add,
// change, delete, lock, execute and duplicate operations. The mutation
// functions take the open transaction and the Data that was current when the
// change began, so that the Store and the cloud Book run the same steps inside
// their own Mutate. None of them commits or rebalances; the caller does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raru/data.h"
#include "raru/db.h"
#include "raru/error.h"
#include "raru/tx_input.h"

namespace raru {

// The resolved values of one operation, ready to be written. The balances are
// placeholders until rebalance() runs, except for a balance fix, whose
// balances are the fixed balance itself.
struct txRow {
  int64_t dateTime = 0;
  int64_t budget = 0;  // a midnight
  OptId budgetEnd;     // a midnight not before budget
  bool executed = false;
  bool locked = false;
  OptId incAcc;
  OptId expAcc;
  OptMoney incAmt;
  OptMoney expAmt;
  OptMoney incBal;
  OptMoney expBal;
  Money qty = kMoneyScale;
  std::string comment;
  std::array<std::string, 4> extra;
  std::vector<Id> cats;
  std::string rec;  // recurrence text

  bool operator==(const txRow&) const = default;
};

// Validates an input against `data` and gives the row to write, or the first
// failure in Russian ("не указан счёт прихода", "счёт \"Касса\" заблокирован", …).
Result<txRow> resolve(const TxInput& in, const Data& data);

// One more than the largest Position of the live groups at exactly `dateTime`
// other than `exceptGroup` (0 leaves none out), or 0 when there are none.
Result<int64_t> nextGroupPos(Db& tx, int64_t dateTime, Id exceptGroup);
// The same answer from the operations of `data`, the book as the change
// found it, without a scan of the groups (their table has no index). A live
// group that holds no live operation is not seen. Only for a Data whose
// operations were loaded.
int64_t nextGroupPos(const Data& data, int64_t dateTime, Id exceptGroup);

// Writes a new group, its transaction and category links, all with one
// Changed instant; gives the new transaction's Id.
Result<Id> insertTx(Db& tx, const txRow& r);

// Links the categories to an operation, in order, skipping repeats.
Status addCategories(Db& tx, Id txId, const std::vector<Id>& cats, int64_t changed);

// The loaded operation, or "операция %d не найдена". The pointer lives as long
// as `data`.
Result<const Tx*> findTx(const Data& data, Id id);

// A copy of a stored operation as a row: unlocked, quantity 10000 when it has
// none, placeholder balances (a balance fix keeps its fixed balance).
txRow rowFromTx(const Tx& t);

// Marks an operation and its live category links deleted, and its group
// once no live transaction is left in it.
Status softDeleteTx(Db& tx, const Tx& t, int64_t changed);

// Marks one row of a table deleted with a new Changed. The table must be one
// of the book's tables that carry Deleted; any other name is refused rather
// than put into SQL.
Status softDelete(Db& tx, std::string_view table, Id id);

// Same length, and the same elements: every element of `next` is among
// `stored` and every element of `stored` among `next`.
bool sameSet(const std::vector<Id>& next, const std::vector<Id>& stored);

// --- The six mutations ("Добавить операцию", "Изменить операцию",
// "Удалить операции", "Изменить блокировку", "Выполнить операции",
// "Дублировать операции"). On failure the caller rolls back.

// A group may hold several transactions (in books from elsewhere); each
// mutation below changes only the transactions it is given. Updating one
// whose group is shared moves it into a group of its own when its date or
// rule changes; executing a recurring one does so when its rule ends.
Result<Id> addTx(Db& tx, const Data& data, const TxInput& in);
Status updateTx(Db& tx, const Data& data, Id id, const TxInput& in);
// Refuses the whole list when any operation is missing or locked.
Status deleteTxs(Db& tx, const Data& data, const std::vector<Id>& ids);
// Locking a planned operation refuses the whole list.
Status setLocked(Db& tx, const Data& data, const std::vector<Id>& ids, bool locked);
// Executing a recurring operation inserts its next planned copy and ends the
// executed one's recurrence.
Status setExecuted(Db& tx, const Data& data, const std::vector<Id>& ids, bool executed);
// Copies without resolving again; keepDates false dates the copies now.
Status duplicateTxs(Db& tx, const Data& data, const std::vector<Id>& ids, bool keepDates);

}  // namespace raru
