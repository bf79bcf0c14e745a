// Placeholder bodies until this file's operations are built; each fails plainly.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "raru/store.h"

namespace raru {

Result<Id> Store::AddTx(const TxInput& in) { return Fail("не реализовано"); }
Status Store::UpdateTx(Id id, const TxInput& in) { return Fail("не реализовано"); }
Status Store::DeleteTxs(const std::vector<Id>& ids) { return Fail("не реализовано"); }
Status Store::SetLocked(const std::vector<Id>& ids, bool locked) { return Fail("не реализовано"); }
Status Store::SetExecuted(const std::vector<Id>& ids, bool executed) { return Fail("не реализовано"); }
Status Store::Duplicate(const std::vector<Id>& ids, bool keepDates) { return Fail("не реализовано"); }

}  // namespace raru
