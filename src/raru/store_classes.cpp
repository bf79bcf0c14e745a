// The Store's classifier, category, series, budget and settings changes:
// each one Mutate.
#include "raru/classes.h"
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

Result<Id> Store::AddCategory(const CategoryInput& in) {
  Id id = 0;
  auto s = Mutate("Добавить категорию",
                  giving(id, [&](Db& tx, const Data& data) { return addCategory(tx, data, in); }));
  if (!s) return std::unexpected(s.error());
  return id;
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
  Id id = 0;
  auto s =
      Mutate("Добавить классификатор",
             giving(id, [&](Db& tx, const Data& data) { return addClassifier(tx, data, in); }));
  if (!s) return std::unexpected(s.error());
  return id;
}

Status Store::RenameClassifier(Id id, const ClassifierInput& in) {
  return Mutate("Изменить классификатор",
                [&](Db& tx, const Data& data) { return renameClassifier(tx, data, id, in); });
}

Status Store::DeleteClassifier(Id id) {
  return Mutate("Удалить классификатор",
                [&](Db& tx, const Data& data) { return deleteClassifier(tx, data, id); });
}

Result<Id> Store::SaveSeries(const Series& series) {
  Id id = 0;
  auto s =
      Mutate("Сохранить серию данных",
             giving(id, [&](Db& tx, const Data& data) { return saveSeries(tx, data, series); }));
  if (!s) return std::unexpected(s.error());
  return id;
}

Status Store::DeleteSeries(Id id) {
  return Mutate("Удалить серию данных",
                [&](Db& tx, const Data& data) { return deleteSeries(tx, data, id); });
}

Result<Id> Store::SaveBudgetItem(Id item, const BudgetItemInput& in) {
  Id id = 0;
  auto s = Mutate("Сохранить статью бюджета", giving(id, [&](Db& tx, const Data& data) {
                    return saveBudgetItem(tx, data, item, in);
                  }));
  if (!s) return std::unexpected(s.error());
  return id;
}

Status Store::DeleteBudgetItem(Id id) {
  return Mutate("Удалить статью бюджета",
                [&](Db& tx, const Data& data) { return deleteBudgetItem(tx, data, id); });
}

Status Store::SetLimit(const LimitInput& in) {
  return Mutate("Изменить лимит бюджета",
                [&](Db& tx, const Data& data) { return setLimit(tx, data, in); });
}

Status Store::SaveSettings(const Settings& settings) {
  return Mutate("Настройка базы данных",
                [&](Db& tx, const Data&) { return saveSettings(tx, settings); });
}

}  // namespace raru
