// Checks and statements for classifiers and their category trees, data
// series, budget items and limits, and the book's own settings. Every
// function validates against `data`, the Data current when the change began,
// and writes through `tx`, a connection inside the caller's open transaction;
// on failure the caller rolls back. The Store wraps each in one Mutate; the
// cloud module runs them inside its own mutations.
#pragma once

#include <vector>

#include "raru/data.h"
#include "raru/db.h"
#include "raru/error.h"
#include "raru/inputs.h"

namespace raru {

// The category check of `in` for a new category (editing none) or for the
// category `editing`. Errors, in order: "вы не указали название", "в названии
// нельзя использовать символ '\'", "родительская категория не найдена",
// "такое название уже существует в той же директории", and when editing
// "категорию нельзя переместить внутрь неё самой".
Status check(const Data& data, const CategoryInput& in, OptId editing);
Result<Id> addCategory(Db& tx, const Data& data, const CategoryInput& in);
// May move the category under another parent, also into another tree.
// "категория не найдена" for an unloaded category and "корень дерева
// классификатора изменить нельзя" for a root, before the category check.
Status updateCategory(Db& tx, const Data& data, Id id, const CategoryInput& in);
// Marks deleted the category, everything below it, their operation links and
// their series filters; operations stay. "категория не найдена" for an
// unloaded category, "корень дерева классификатора удалить нельзя" for a root.
Status deleteCategory(Db& tx, const Data& data, Id id);

// The classifier check: "не указаны названия классификатора" for a blank
// singular or plural name, "классификатор с таким названием уже существует"
// when another loaded classifier shares either name.
Status check(const Data& data, const ClassifierInput& in, OptId editing);
// Makes the roots ("Все " + plural, split into " прихода"/" расхода" and
// " перевода" as the input asks) and the classifier; gives its identifier.
Result<Id> addClassifier(Db& tx, const Data& data, const ClassifierInput& in);
// Renames only: Split and Transfer are ignored, the roots keep their names.
Status renameClassifier(Db& tx, const Data& data, Id id, const ClassifierInput& in);
// Marks deleted every category of the classifier's trees with its operation
// links (series filters stay), the classifier's interface pages, and the
// classifier itself.
Status deleteClassifier(Db& tx, const Data& data, Id id);

// Replaces the series' account and category filters whole with the lists
// given, in list order. An unchanged list still gets new rows.
Status putSeriesFilters(Db& tx, Id series, const std::vector<Id>& accounts,
                        const std::vector<Id>& categories);
// Inserts (ID 0) or rewrites the series and its filters; gives its identifier.
// "не указано название серии" for a blank name.
Result<Id> saveSeries(Db& tx, const Data& data, const Series& s);
// "эта серия используется в бюджете" while a loaded budget item uses it.
Status deleteSeries(Db& tx, const Data& data, Id id);

// Inserts (id 0) or rewrites a budget item with no check; gives its identifier.
Result<Id> saveBudgetItem(Db& tx, const Data& data, Id id, const BudgetItemInput& in);
// "у статьи есть вложенные статьи" while a loaded item has it as parent;
// otherwise marks deleted the item's limits, then the item.
Status deleteBudgetItem(Db& tx, const Data& data, Id id);
// Sets, updates or (with a blank value) removes the limit of one item, year
// and currency. Errors: ParseMoney's as it is, "неверный тип лимита" for a
// type other than "Y" or "N". The per-month columns are never written.
Status setLimit(Db& tx, const Data& data, const LimitInput& in);

// Writes the twelve setting properties; other properties stay.
Status saveSettings(Db& tx, const Settings& s);

}  // namespace raru
