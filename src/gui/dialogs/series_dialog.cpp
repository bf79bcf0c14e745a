/*
 * Edits a working copy of a series, or a default one for a new series, and saves it from the
 * form's accept callback. The flags and name come from plain fields, while the folder and category
 * come from tree pickers that are first filled from the book as it was at opening. Reloading is
 * left to the caller.
 */
#include "gui/dialogs/series_dialog.h"

#include <QCheckBox>
#include <QLineEdit>

#include "gui/app.h"
#include "gui/pages/picker_adds.h"
#include "gui/widgets/form.h"
#include "gui/widgets/tree_picker.h"

namespace gui {

bool seriesDialog(App& a, const raru::Series* s) {
  if (!a.d || !a.s) return false;
  const raru::DataPtr d = a.d;
  // Copied so that fields without a control, such as the id, go back unchanged on an edit.
  raru::Series out = s ? *s : raru::Series{};
  form f(a.owner(), QString::fromUtf8(s ? "Изменить серию" : "Добавить серию"));
  QLineEdit* name = f.text(QString::fromUtf8("Название:"), QString::fromStdString(out.Name));
  // A new series starts with expenses and the above-zero display on and the other three flags off;
  // an edited one shows its own values.
  QCheckBox* income = f.check(QString::fromUtf8("Приход"), s && out.Income);
  QCheckBox* expense = f.check(QString::fromUtf8("Расход"), !s || out.Expense);
  QCheckBox* received =
      f.check(QString::fromUtf8("Зачисления переводом"), s && out.TransfersReceived);
  QCheckBox* sent = f.check(QString::fromUtf8("Списания переводом"), s && out.TransfersSent);
  QCheckBox* absolute =
      f.check(QString::fromUtf8("Расходы над нулевой линией"), !s || out.Absolute);
  treeSelect* folder =
      f.tree(QString::fromUtf8("По счетам:"), folderNodes(*d, std::nullopt, "f"), std::string(),
             QString::fromUtf8("Любой счёт"), QStringLiteral("folders"));
  treeSelect* category = f.tree(QString::fromUtf8("Категория:"), classifierNodes(*d),
                                out.Categories.empty() ? std::string() : id(out.Categories.front()),
                                QString::fromUtf8("Все категории"), QStringLiteral("filter-cats"));
  folderPicker(a, folder, std::nullopt, "f", f.dlg);
  categoryPicker(a, category, f.dlg);
  return f.run(a.onView([&]() -> raru::Status {
    // Each "OK" starts from the untouched copy, so a refused attempt leaves nothing behind for the
    // next.
    raru::Series in = out;
    in.Name = name->text().toStdString();
    in.Income = income->isChecked();
    in.Expense = expense->isChecked();
    in.TransfersReceived = received->isChecked();
    in.TransfersSent = sent->isChecked();
    in.Absolute = absolute->isChecked();
    // The folder is turned into its accounts at saving time, using the current a.d rather than the
    // book from opening.
    if (!folder->value().empty()) in.Accounts = folderAccounts(*a.d, parseID(folder->value()));
    in.Categories.clear();
    if (!category->value().empty()) in.Categories = {parseID(category->value())};
    auto saved = a.s->SaveSeries(in);
    if (!saved) return std::unexpected(saved.error());
    return {};
  }));
}

}  // namespace gui
