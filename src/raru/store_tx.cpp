// The Store's operation mutations: each one Mutate step with its undo label,
// running the shared mutation functions of ops.h.
#include "raru/ops.h"
#include "raru/store.h"

namespace raru {

Result<Id> Store::AddTx(const TxInput& in) {
  return MutateMaking("Добавить операцию",
                      [&](Db& tx, const Data& data) { return addTx(tx, data, in); });
}

Status Store::UpdateTx(Id id, const TxInput& in) {
  return Mutate("Изменить операцию",
                [&](Db& tx, const Data& data) { return updateTx(tx, data, id, in); });
}

// The whole list goes through one Mutate, so deleting ten operations is one step with one label,
// not ten. A loop over single deletions here would split it.
Status Store::DeleteTxs(const std::vector<Id>& ids) {
  return Mutate("Удалить операции",
                [&](Db& tx, const Data& data) { return deleteTxs(tx, data, ids); });
}

// One method both locks and unlocks, according to `locked`, and both directions carry the same
// label.
Status Store::SetLocked(const std::vector<Id>& ids, bool locked) {
  return Mutate("Изменить блокировку",
                [&](Db& tx, const Data& data) { return setLocked(tx, data, ids, locked); });
}

Status Store::SetExecuted(const std::vector<Id>& ids, bool executed) {
  return Mutate("Выполнить операции",
                [&](Db& tx, const Data& data) { return setExecuted(tx, data, ids, executed); });
}

// Makes new operations yet returns only a Status, so the caller does not learn the ids of the
// copies. `keepDates` is handed to duplicateTxs unchanged.
Status Store::Duplicate(const std::vector<Id>& ids, bool keepDates) {
  return Mutate("Дублировать операции",
                [&](Db& tx, const Data& data) { return duplicateTxs(tx, data, ids, keepDates); });
}

}  // namespace raru
