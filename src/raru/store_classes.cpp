// The Store's classifier, category, series, budget and settings changes:
// each one Mutate.
#include "raru/classes.h"
#include "raru/inputs.h"
#include "raru/store.h"

namespace raru {

// The Id that addCategory returns comes back through MutateMaking. The lambda borrows `in` by
// reference, so it must not be kept beyond this call.
Result<Id> Store::AddCategory(const CategoryInput& in) {
  return MutateMaking("Добавить категорию",
                      [&](Db& tx, const Data& data) { return addCategory(tx, data, in); });
}

Status Store::UpdateCategory(Id id, const CategoryInput& in) {
  return Mutate("Изменить категорию",
                [&](Db& tx, const Data& data) { return updateCategory(tx, data, id, in); });
}

Status Store::DeleteCategory(Id id) {
  return Mutate("Удалить категорию",
                [&](Db& tx, const Data& data) { return deleteCategory(tx, data, id); });
}

Result<Id> Store::AddClassifier(const ClassifierInput& in) {
  return MutateMaking("Добавить классификатор",
                      [&](Db& tx, const Data& data) { return addClassifier(tx, data, in); });
}

// Takes the same ClassifierInput as AddClassifier, but the classifier is picked by `id`, and the
// result is a bare Status because no new id arises.
Status Store::RenameClassifier(Id id, const ClassifierInput& in) {
  return Mutate("Изменить классификатор",
                [&](Db& tx, const Data& data) { return renameClassifier(tx, data, id, in); });
}

Status Store::DeleteClassifier(Id id) {
  return Mutate("Удалить классификатор",
                [&](Db& tx, const Data& data) { return deleteClassifier(tx, data, id); });
}

// Takes no id beside the series, so whether this adds or replaces one is settled in saveSeries
// from the series itself. The Id it returns reaches the caller through MutateMaking.
Result<Id> Store::SaveSeries(const Series& series) {
  return MutateMaking("Сохранить серию данных",
                      [&](Db& tx, const Data& data) { return saveSeries(tx, data, series); });
}

Status Store::DeleteSeries(Id id) {
  return Mutate("Удалить серию данных",
                [&](Db& tx, const Data& data) { return deleteSeries(tx, data, id); });
}

// Here the id is a separate argument, and an Id is also returned: callers should go on with the
// returned one rather than assume it equals `item`.
Result<Id> Store::SaveBudgetItem(Id item, const BudgetItemInput& in) {
  return MutateMaking("Сохранить статью бюджета",
                      [&](Db& tx, const Data& data) { return saveBudgetItem(tx, data, item, in); });
}

Status Store::DeleteBudgetItem(Id id) {
  return Mutate("Удалить статью бюджета",
                [&](Db& tx, const Data& data) { return deleteBudgetItem(tx, data, id); });
}

// There is no id on either side: the limit to change is described wholly by `in`, hence Mutate and
// not MutateMaking.
Status Store::SetLimit(const LimitInput& in) {
  return Mutate("Изменить лимит бюджета",
                [&](Db& tx, const Data& data) { return setLimit(tx, data, in); });
}

// The Data image is left unnamed because saveSettings works from the handle and the new settings
// alone.
Status Store::SaveSettings(const Settings& settings) {
  return Mutate("Настройка базы данных",
                [&](Db& tx, const Data&) { return saveSettings(tx, settings); });
}

}  // namespace raru
