// The Store's account, folder, currency and rate changes: each one Mutate.
#include "raru/accounts.h"
#include "raru/inputs.h"
#include "raru/store.h"

namespace raru {

Result<Id> Store::AddAccount(const AccountInput& in) {
  return MutateMaking("Добавить счёт",
                      [&](Db& tx, const Data& data) { return addAccount(tx, data, in); });
}

// Only the id and the input come from the caller. The database handle and the Data image that
// updateAccount works on are the ones Mutate passes in, and whatever Status it returns goes back
// through Mutate. The lambda holds `in` and `id` by reference, so it has to run before this method
// returns.
Status Store::UpdateAccount(Id id, const AccountInput& in) {
  return Mutate("Изменить счёт",
                [&](Db& tx, const Data& data) { return updateAccount(tx, data, id, in); });
}

Status Store::DeleteAccount(Id id) {
  return Mutate("Удалить счёт",
                [&](Db& tx, const Data& data) { return deleteAccount(tx, data, id); });
}

Result<Id> Store::AddFolder(const FolderInput& in) {
  return MutateMaking("Добавить папку счетов",
                      [&](Db& tx, const Data& data) { return addFolder(tx, data, in); });
}

Status Store::UpdateFolder(Id id, const FolderInput& in) {
  return Mutate("Изменить папку счетов",
                [&](Db& tx, const Data& data) { return updateFolder(tx, data, id, in); });
}

Status Store::DeleteFolder(Id id) {
  return Mutate("Удалить папку счетов",
                [&](Db& tx, const Data& data) { return deleteFolder(tx, data, id); });
}

// MutateMaking is the form for changes that yield an Id: the one addCurrency returns travels back
// through it, where Mutate gives only a Status.
Result<Id> Store::AddCurrency(const CurrencyInput& in) {
  return MutateMaking("Добавить валюту",
                      [&](Db& tx, const Data& data) { return addCurrency(tx, data, in); });
}

Status Store::UpdateCurrency(Id id, const CurrencyInput& in) {
  return Mutate("Изменить валюту",
                [&](Db& tx, const Data& data) { return updateCurrency(tx, data, id, in); });
}

Status Store::DeleteCurrency(Id id) {
  return Mutate("Удалить валюту",
                [&](Db& tx, const Data& data) { return deleteCurrency(tx, data, id); });
}

// putRate serves both adding and changing a rate: std::nullopt in place of an id marks a new one,
// while UpdateRate passes the id it was given.
Result<Id> Store::AddRate(const RateInput& in) {
  return MutateMaking("Добавить курс валют", [&](Db& tx, const Data& data) {
    return putRate(tx, data, std::nullopt, in);
  });
}

Status Store::UpdateRate(Id id, const RateInput& in) {
  // The return type is spelled out because std::unexpected and {} give the compiler no common type
  // to deduce.
  return Mutate("Изменить курс валют", [&](Db& tx, const Data& data) -> Status {
    // putRate yields an Id as it does for AddRate; a Status has no place for it, so only an error
    // is passed on.
    auto r = putRate(tx, data, id, in);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

Status Store::DeleteRate(Id id) {
  return Mutate("Удалить курс валют",
                [&](Db& tx, const Data& data) { return deleteRate(tx, data, id); });
}

}  // namespace raru
