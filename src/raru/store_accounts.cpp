// The Store's account, folder, currency and rate changes: each one Mutate.
#include "raru/accounts.h"
#include "raru/inputs.h"
#include "raru/store.h"

namespace raru {

namespace {
// A mutation that gives an identifier, as a MutationFn that stores it in `out`.
template <class F>
MutationFn giving(Id& out, F f) {
  return [&out, f](Db& tx, const Data& data) -> Status {
    Result<Id> r = f(tx, data);
    if (!r) return std::unexpected(r.error());
    out = *r;
    return {};
  };
}
}  // namespace

Result<Id> Store::AddAccount(const AccountInput& in) {
  Id id = 0;
  auto s = Mutate("Добавить счёт",
                  giving(id, [&](Db& tx, const Data& data) { return addAccount(tx, data, in); }));
  if (!s) return std::unexpected(s.error());
  return id;
}

Status Store::UpdateAccount(Id id, const AccountInput& in) {
  return Mutate("Изменить счёт",
                [&](Db& tx, const Data& data) { return updateAccount(tx, data, id, in); });
}

Status Store::DeleteAccount(Id id) {
  return Mutate("Удалить счёт",
                [&](Db& tx, const Data& data) { return deleteAccount(tx, data, id); });
}

Result<Id> Store::AddFolder(const FolderInput& in) {
  Id id = 0;
  auto s = Mutate("Добавить папку счетов",
                  giving(id, [&](Db& tx, const Data& data) { return addFolder(tx, data, in); }));
  if (!s) return std::unexpected(s.error());
  return id;
}

Status Store::UpdateFolder(Id id, const FolderInput& in) {
  return Mutate("Изменить папку счетов",
                [&](Db& tx, const Data& data) { return updateFolder(tx, data, id, in); });
}

Status Store::DeleteFolder(Id id) {
  return Mutate("Удалить папку счетов",
                [&](Db& tx, const Data& data) { return deleteFolder(tx, data, id); });
}

Result<Id> Store::AddCurrency(const CurrencyInput& in) {
  Id id = 0;
  auto s = Mutate("Добавить валюту",
                  giving(id, [&](Db& tx, const Data& data) { return addCurrency(tx, data, in); }));
  if (!s) return std::unexpected(s.error());
  return id;
}

Status Store::UpdateCurrency(Id id, const CurrencyInput& in) {
  return Mutate("Изменить валюту",
                [&](Db& tx, const Data& data) { return updateCurrency(tx, data, id, in); });
}

Status Store::DeleteCurrency(Id id) {
  return Mutate("Удалить валюту",
                [&](Db& tx, const Data& data) { return deleteCurrency(tx, data, id); });
}

Result<Id> Store::AddRate(const RateInput& in) {
  Id id = 0;
  auto s = Mutate("Добавить курс валют", giving(id, [&](Db& tx, const Data& data) {
                    return putRate(tx, data, std::nullopt, in);
                  }));
  if (!s) return std::unexpected(s.error());
  return id;
}

Status Store::UpdateRate(Id id, const RateInput& in) {
  return Mutate("Изменить курс валют", [&](Db& tx, const Data& data) -> Status {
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
