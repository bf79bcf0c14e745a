/*
 * Lists the classifiers in a table and lets the user add, rename and delete them. refresh() stores
 * each classifier's id as its row key, and current() looks that id up in App::d again, so the rows
 * hold no pointers. Adding and renaming share one form that calls the backend itself and reloads
 * everything on success, while deletion goes through App::act.
 */
#include "gui/pages/classifiers_page.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "gui/app.h"
#include "gui/dialogs/confirm.h"
#include "gui/pages.h"
#include "gui/text.h"
#include "gui/widgets/build.h"
#include "gui/widgets/form.h"
#include "gui/widgets/table.h"
#include "raru/inputs.h"

namespace gui {

classifiersPage::classifiersPage(App& app, QWidget* tp) : QWidget(tp), a(app) {
  QVBoxLayout* v = pageColumn(this, tp);
  QWidget* row = hbox(this);
  button(row, u8("Добавить классификатор…"), [this] { edit(nullptr); });
  button(row, u8("Изменить…"), [this] { edit(current()); });
  button(row, u8("Удалить"), [this] { remove(); });
  spacer(row);
  t = table::newTable(this,
                      {{u8("Единственное число"), 200, false},
                       {u8("Множественное число"), 200, false},
                       {u8("По виду операции"), 150, false},
                       {u8("В переводах"), 100, false}},
                      false);
  v->setStretchFactor(t->tv, 1);
  connect(t->tv, &QAbstractItemView::activated, this, [this] { edit(current()); });
}

void classifiersPage::refresh() {
  if (!a.d) return;
  std::vector<trow> rows;
  for (const raru::Classifier& c : a.d->Classifiers) {
    trow r;
    r.cells << QString::fromStdString(c.Singular) << QString::fromStdString(c.Plural)
            << u8(c.IncomeRoot == c.ExpenseRoot ? "Не разделяются" : "Разделяются")
            << u8(c.TransferRoot ? "Да" : "Нет");
    r.key = static_cast<int64_t>(c.ID);
    rows.push_back(std::move(r));
  }
  t->set(std::move(rows));
}

const raru::Classifier* classifiersPage::current() const {
  const trow* r = t->currentRow();
  if (!r || !r->key || !a.d) return nullptr;
  // The key must hold an int64_t, as refresh() stores it; std::get throws on another alternative.
  const raru::Id id = std::get<int64_t>(*r->key);
  for (const raru::Classifier& c : a.d->Classifiers) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

void classifiersPage::edit(const raru::Classifier* cl) {
  if (!a.s) return;
  // Copied because `cl` points into App::d, which may be replaced while the form is open. An empty
  // value means a new classifier.
  const std::optional<raru::Classifier> was = cl ? std::optional(*cl) : std::nullopt;
  form f(a.owner(), u8(was ? "Изменить классификатор" : "Добавить классификатор"));
  QLineEdit* one =
      f.text(u8("В единственном числе:"), was ? QString::fromStdString(was->Singular) : QString());
  QLineEdit* many =
      f.text(u8("Во множественном числе:"), was ? QString::fromStdString(was->Plural) : QString());
  // Split and transfer are asked for only when adding. On a rename both pointers stay null, and
  // the callback below returns before it reaches them.
  QCheckBox* split = was ? nullptr : f.check(u8("Разделять по виду операции"), false);
  QCheckBox* transfer = was ? nullptr : f.check(u8("Использовать в переводах"), true);
  const bool ok = f.run(a.onView([&]() -> raru::Status {
    raru::ClassifierInput in;
    in.Singular = one->text().toStdString();
    in.Plural = many->text().toStdString();
    if (was) return a.s->RenameClassifier(was->ID, in);
    in.Split = split->isChecked();
    in.Transfer = transfer->isChecked();
    auto made = a.s->AddClassifier(in);
    // AddClassifier returns a value on success, which is not needed here; just its error is passed
    // on as the Status.
    if (!made) return std::unexpected(made.error());
    return {};
  }));
  if (ok) a.reloadAll(false);
}

void classifiersPage::remove() {
  const raru::DataPtr seen = a.d;
  const raru::Classifier* cl = current();
  if (!cl) return;
  // The callback captures the id by value, so it does not rely on the pointer after the question.
  const raru::Id id = cl->ID;
  if (!confirm(a.owner(),
               u8("Вместе с классификатором будут удалены все его узлы, а в операциях очищены "
                  "соответствующие поля. Удалить «") +
                   QString::fromStdString(cl->Singular) + u8("»?"))) {
    return;
  }
  a.act(seen, [this, id] { return a.s->DeleteClassifier(id); });
}

page* newClassifiersPage(App& a, QWidget* tp) { return new classifiersPage(a, tp); }

}  // namespace gui
