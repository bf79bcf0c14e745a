// Placeholder bodies until this file's operations are built; each fails plainly.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "raru/store.h"

namespace raru {

Result<Id> Store::AddCategory(const CategoryInput& in) { return Fail("не реализовано"); }
Status Store::UpdateCategory(Id id, const CategoryInput& in) { return Fail("не реализовано"); }
Status Store::DeleteCategory(Id id) { return Fail("не реализовано"); }
Result<Id> Store::AddClassifier(const ClassifierInput& in) { return Fail("не реализовано"); }
Status Store::RenameClassifier(Id id, const ClassifierInput& in) { return Fail("не реализовано"); }
Status Store::DeleteClassifier(Id id) { return Fail("не реализовано"); }
Result<Id> Store::SaveSeries(const Series& s) { return Fail("не реализовано"); }
Status Store::DeleteSeries(Id id) { return Fail("не реализовано"); }
Result<Id> Store::SaveBudgetItem(Id id, const BudgetItemInput& in) { return Fail("не реализовано"); }
Status Store::DeleteBudgetItem(Id id) { return Fail("не реализовано"); }
Status Store::SetLimit(const LimitInput& in) { return Fail("не реализовано"); }
Status Store::SaveSettings(const Settings& s) { return Fail("не реализовано"); }

}  // namespace raru
