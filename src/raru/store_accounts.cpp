// Placeholder bodies until this file's operations are built; each fails plainly.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "raru/store.h"

namespace raru {

Result<Id> Store::AddAccount(const AccountInput& in) { return Fail("не реализовано"); }
Status Store::UpdateAccount(Id id, const AccountInput& in) { return Fail("не реализовано"); }
Status Store::DeleteAccount(Id id) { return Fail("не реализовано"); }
Result<Id> Store::AddFolder(const FolderInput& in) { return Fail("не реализовано"); }
Status Store::UpdateFolder(Id id, const FolderInput& in) { return Fail("не реализовано"); }
Status Store::DeleteFolder(Id id) { return Fail("не реализовано"); }
Result<Id> Store::AddCurrency(const CurrencyInput& in) { return Fail("не реализовано"); }
Status Store::UpdateCurrency(Id id, const CurrencyInput& in) { return Fail("не реализовано"); }
Status Store::DeleteCurrency(Id id) { return Fail("не реализовано"); }
Result<Id> Store::AddRate(const RateInput& in) { return Fail("не реализовано"); }
Status Store::UpdateRate(Id id, const RateInput& in) { return Fail("не реализовано"); }
Status Store::DeleteRate(Id id) { return Fail("не реализовано"); }

}  // namespace raru
