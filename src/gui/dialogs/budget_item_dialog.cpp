/*
 * Fills two forms and saves from inside each form's accept callback, so a refused save returns its
 * error to the form. The item dialog can open itself again to create a parent, and reloads the
 * book after a save. It finds a new item's id by comparing the largest item id before and after.
 * The limit dialog makes one save and reloads nothing itself.
 */
#include "gui/dialogs/budget_item_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <algorithm>

#include "gui/app.h"
#include "gui/widgets/form.h"
#include "gui/widgets/tree_picker.h"
#include "gui/widgets/values.h"
#include "raru/inputs.h"

namespace gui {

namespace {

// Gives 0 for a null or empty book, so a first item with id 1 still counts as larger.
raru::Id largestItem(const raru::DataPtr& d) {
  raru::Id most = 0;
  if (d) {
    for (const raru::BudgetItem& b : d->BudgetItems) most = std::max(most, b.ID);
  }
  return most;
}

}  // namespace

std::pair<raru::Id, bool> budgetItemDialog(App& a, QWidget* owner, const raru::BudgetRow* row,
                                           const std::string& presetParent) {
  if (!a.d || !a.s) return {0, false};
  const raru::DataPtr d = a.d;
  const raru::Id before = largestItem(d);
  const std::optional<raru::Id> self = row ? std::optional(row->ID) : std::nullopt;
  form f(owner, QString::fromUtf8(row ? "Изменить статью бюджета" : "Добавить статью бюджета"));
  QLineEdit* name =
      f.text(QString::fromUtf8("Название:"), row ? QString::fromStdString(row->Name) : QString());
  QStringList items{QString::fromUtf8("— группа статей —")};
  // Runs parallel to items; entry 0 is the group without a series, and its id is never saved.
  std::vector<raru::Id> seriesIDs{0};
  int preset = 0;
  for (const raru::Series& s : d->Series) {
    // Taken before the append, the size is the index this series is about to get: 1 for the first
    // one.
    if (row && row->Series == s.ID) preset = static_cast<int>(items.size());
    items << QString::fromStdString(s.Name);
    seriesIDs.push_back(s.ID);
  }
  QComboBox* series = f.choice(QString::fromUtf8("Серия данных:"), items, preset);
  const std::string parentKey =
      row ? (row->Parent ? id(*row->Parent) : std::string()) : presetParent;
  treeSelect* parent =
      f.tree(QString::fromUtf8("Родительская статья:"), budgetNodes(*d, self), parentKey,
             QString::fromUtf8("— верхний уровень —"), QStringLiteral("budget"));
  // Reads a.d at each call instead of d, because an add from the picker reloads the book.
  parent->nodesFn = [&a, self] { return a.d ? budgetNodes(*a.d, self) : nodeList{}; };
  parent->onAdd = [&a, &f](const node& under) -> std::optional<std::string> {
    auto [made, ok] = budgetItemDialog(a, f.dlg, nullptr, under.value);
    if (!ok || made == 0) return std::nullopt;
    return id(made);
  };
  const bool ok = f.run(a.onView([&]() -> raru::Status {
    raru::BudgetItemInput in;
    in.Name = name->text().toStdString();
    if (!parent->value().empty()) in.Parent = parseID(parent->value());
    const int i = series->currentIndex();
    // Entry 0 leaves Series unset, which is how a group is saved.
    if (i > 0 && i < static_cast<int>(seriesIDs.size())) in.Series = seriesIDs[size_t(i)];
    auto saved = a.s->SaveBudgetItem(self.value_or(0), in);
    if (!saved) return std::unexpected(saved.error());
    return {};
  }));
  if (!ok) return {0, false};
  a.reloadAll(false);
  const raru::Id after = largestItem(a.d);
  // With 7 before and 8 after, a new item gives 8; an edit gives 0.
  return {!row && after > before ? after : 0, true};
}

bool limitDialog(App& a, QWidget* owner, const raru::BudgetRow& row, int year, raru::Id currency) {
  if (!a.s) return false;
  form f(owner, QString::fromUtf8("Лимит: ") + QString::fromStdString(row.Name) +
                    QStringLiteral(", ") + QString::number(year));
  QComboBox* type = f.choice(
      QString::fromUtf8("Вид:"),
      {QString::fromUtf8("Бюджет на год"), QString::fromUtf8("Среднемесячный план на год")},
      row.Type == "N" ? 1 : 0);
  QLineEdit* sum = f.text(QString::fromUtf8("Сумма (пусто — убрать):"),
                          row.Value ? plain(*row.Value) : QString());
  // Index 1 becomes "N" and anything else "Y", mirroring the preset above; the sum goes to
  // SetLimit as typed text.
  return f.run(a.onView([&]() -> raru::Status {
    return a.s->SetLimit(
        {row.ID, year, currency, type->currentIndex() == 1 ? "N" : "Y", sum->text().toStdString()});
  }));
}

}  // namespace gui
