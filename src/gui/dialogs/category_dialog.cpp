/*
 * Builds the category tree of one classifier and the form that edits or adds a category in it. The
 * form takes its first tree from the book as it was at opening, but later refreshes and nested
 * adds look things up again by id in the current a.d, since a nested add reloads the book. The
 * save runs in the form's accept callback, and the reload follows only once the form was accepted.
 */
#include "gui/dialogs/category_dialog.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <vector>

#include "gui/app.h"
#include "gui/widgets/form.h"
#include "gui/widgets/tree_picker.h"
#include "raru/inputs.h"

namespace gui {

// Root order is income, expense, transfer. Unset roots are skipped and a shared root appears once:
// roots 5, 5, 9 give the trees of 5 and 9.
nodeList categoryTree(const raru::Data& d, const raru::Classifier& cl,
                      std::optional<raru::Id> excluded) {
  nodeList out;
  std::vector<raru::Id> roots;
  for (const raru::OptId& r : {cl.IncomeRoot, cl.ExpenseRoot, cl.TransferRoot}) {
    if (!r || std::find(roots.begin(), roots.end(), *r) != roots.end()) continue;
    roots.push_back(*r);
    if (auto n = catNode(d, *r, excluded)) out.push_back(std::move(*n));
  }
  return out;
}

std::pair<raru::Id, bool> categoryDialog(App& a, QWidget* owner, raru::Id classifier,
                                         const raru::Category* cat, const std::string& parentKey) {
  if (!a.d || !a.s) return {0, false};
  const raru::Classifier* cl = nullptr;
  for (const raru::Classifier& c : a.d->Classifiers) {
    if (c.ID == classifier) cl = &c;
  }
  if (!cl) return {0, false};
  const raru::DataPtr d = a.d;
  const std::optional<raru::Id> self = cat ? std::optional(cat->ID) : std::nullopt;
  form f(owner, QString::fromUtf8(cat ? "Изменить" : "Добавить") + QStringLiteral(": ") +
                    QString::fromStdString(cl->Singular).toLower());
  QLineEdit* name =
      f.text(QString::fromUtf8("Название:"), cat ? QString::fromStdString(cat->Name) : QString());
  const std::string parentValue =
      cat ? (cat->Parent ? id(*cat->Parent) : std::string()) : parentKey;
  treeSelect* parent =
      f.tree(QString::fromUtf8("Директория:"), categoryTree(*d, *cl, self), parentValue, QString(),
             QString::fromStdString("cat" + id(classifier)));
  // Searches by id again, because a classifier pointer taken at opening belongs to the book of
  // that time; with no match the picker gets an empty list.
  parent->nodesFn = [&a, classifier, self]() -> nodeList {
    if (!a.d) return {};
    for (const raru::Classifier& c : a.d->Classifiers) {
      if (c.ID == classifier) return categoryTree(*a.d, c, self);
    }
    return {};
  };
  QDialog* dlg = f.dlg;
  parent->onAdd = [&a, dlg](const node& under) -> std::optional<std::string> {
    // The classifier is derived from the chosen node, so the nested dialog matches the category it
    // adds under; an unknown node adds nothing.
    const raru::Classifier* of = a.d ? classifierOf(*a.d, parseID(under.value)) : nullptr;
    if (!of) return std::nullopt;
    auto [made, ok] = categoryDialog(a, dlg, of->ID, nullptr, under.value);
    if (!ok || made == 0) return std::nullopt;
    return id(made);
  };
  QPlainTextEdit* comment = f.memo(QString::fromUtf8("Примечания:"),
                                   cat ? QString::fromStdString(cat->Comment) : QString());
  // Set only by a successful AddCategory, so it stays 0 for an edit.
  raru::Id made = 0;
  const bool ok = f.run(a.onView([&]() -> raru::Status {
    raru::CategoryInput in;
    in.Name = name->text().toStdString();
    in.Comment = comment->toPlainText().toStdString();
    in.Parent = parseID(parent->value());
    if (self) return a.s->UpdateCategory(*self, in);
    auto r = a.s->AddCategory(in);
    if (!r) return std::unexpected(r.error());
    made = *r;
    return {};
  }));
  if (!ok) return {0, false};
  a.reloadAll(false);
  return {made, true};
}

}  // namespace gui
