// Pictures of the accounts page (own currencies, and converted with a
// missing rate), the classifiers page, a category page with a comment
// shown, and the account, folder, category and classifier dialogs each with
// an error in its line, for looking at them:
// accounts_shots OUTDIR light|dark SCALE. Run by scripts/accounts-shots.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <cstdio>

#include "../modal.h"
#include "gui/app.h"
#include "gui/dialogs/account_dialog.h"
#include "gui/font_hooks.h"
#include "gui/main_window.h"
#include "gui/pages/accounts_page.h"
#include "gui/pages/category_page.h"
#include "gui/pages/classifiers_page.h"
#include "gui/theme.h"
#include "raru/book.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "shot_env.h"

namespace {

// Points at main's local environment and is set before the first picture, so that save() and the
// queued dialog callbacks can reach it.
gui::test::shotEnv* env = nullptr;

void save(QWidget* w, const char* name) { env->save(w->grab(), QString::fromUtf8(name)); }

// Empties the first text row of the open dialog (or types `text` into the
// row labelled `label`), presses "OK" and photographs the refusal.
void refusal(const char* name, const char* label = nullptr, const char* text = "") {
  // Captures are copies because the callback runs after refusal() has returned, when the dialog
  // opened by the next call is up. The copied pointers stay valid since the callers pass string
  // literals.
  gui::test::whenModal([=](QDialog* d) {
    // With no matching field, OK is pressed on the dialog as it opened.
    QLineEdit* e = label ? gui::test::rowOf<QLineEdit>(d, QString::fromUtf8(label))
                         : d->findChild<QLineEdit*>();
    if (e) {
      e->clear();
      gui::test::typeText(e, QString::fromUtf8(text));
    }
    QTest::mouseClick(gui::test::buttonNamed(d, QStringLiteral("OK")), Qt::LeftButton);
    QApplication::processEvents();
    save(d, name);
    // The refused dialog is still open; rejecting it lets the call that opened it return to main.
    d->reject();
  });
}

}  // namespace

// Exits with 2 for wrong arguments, 1 when the book or a page cannot be set up, and 0 when done.
int main(int argc, char** argv) {
  if (!gui::test::shotArgs(argc, "accounts_shots OUTDIR light|dark SCALE")) return 2;
  QApplication qapp(argc, argv);
  gui::test::shotEnv e(argv);
  env = &e;

  const std::string book = e.tmp.filePath("book.qmt").toStdString();
  if (!raru::Create(book)) return 1;
  raru::Id food = 0;
  {
    // The book is filled through a store of its own, closed at the end of this block before the
    // window opens the same file.
    auto opened = raru::Open(book, false);
    if (!opened) return 1;
    raru::Store& s = **opened;
    raru::DataPtr d = s.Current();
    // The new book's first currency, folder and classifier serve as the base; at() throws if one
    // is absent.
    const raru::Id rub = d->Currencies.at(0).ID;
    const raru::Id top = d->Folders.at(0).ID;
    const raru::Classifier cl = d->Classifiers.at(0);
    const raru::Id usd = *s.AddCurrency({"USD", "Доллары США", 2});
    // The euro gets no rate, while the dollar has one to the rouble. That is what makes the
    // picture converted to EUR show a missing rate.
    const raru::Id eur = *s.AddCurrency({"EUR", "Евро", 2});
    (void)s.AddRate({"2024-01-01", usd, rub, "1", "91,5"});
    const raru::Id banks = *s.AddFolder({"Банки", "", top});
    const raru::Id cash = *s.AddFolder({"Наличные", "", top});
    // Nested inside the banks folder, which gives the tree a further level, with a long name to
    // try the column width.
    const raru::Id deposits = *s.AddFolder({"Вклады до востребования и срочные", "", banks});
    (void)s.AddFolder({"Пустая папка", "", top});
    (void)s.AddAccount({"Кошелёк", rub, "12 500", "", false, {cash}});
    (void)s.AddAccount({"Зарплатная карта", rub, "148 320,75", "", false, {banks, top}});
    (void)s.AddAccount({"Кредитная карта", rub, "-35 000", "", false, {banks}});
    (void)s.AddAccount({"Долларовый вклад", usd, "5 000", "", false, {deposits}});
    (void)s.AddAccount({"Евро наличными", eur, "740", "", false, {cash}});
    (void)s.AddAccount(
        {"Старый счёт с очень длинным названием для проверки", rub, "0", "", true, {banks}});
    (void)s.AddAccount({"Вне папок", rub, "1 000", "", false, {}});
    // The id is kept to find this row on the category page later; its description is the comment
    // shown there.
    food = *s.AddCategory({"Продукты", "Еда домой и в поездки, без ресторанов", *cl.ExpenseRoot});
    (void)s.AddCategory({"Овощи и фрукты", "", food});
    (void)s.AddCategory({"Кафе и рестораны", "", *cl.ExpenseRoot});
    (void)s.AddCategory({"Зарплата", "", *cl.IncomeRoot});
    (void)s.AddClassifier({"Проект", "Проекты", true, true});
    (void)s.Close();
  }

  gui::App a(false, &e.settings);
  // Scale is a percentage: at 150 the window is 1650 by 960.
  if (!gui::test::showOn(a, book, gui::Scale * 1100 / 100, gui::Scale * 640 / 100)) return 1;
  QApplication::processEvents();

  a.tabs->setCurrent(0);
  QApplication::processEvents();
  auto* acc = dynamic_cast<gui::accountsPage*>(a.list.at(0).p);
  if (!acc) return 1;
  save(a.mw, "accounts");
  // The entry is looked up by its text, so the picture does not depend on the order of the list.
  for (int i = 0; i < acc->cur->count(); ++i) {
    if (acc->cur->itemText(i).startsWith(QStringLiteral("EUR"))) acc->cur->setCurrentIndex(i);
  }
  QApplication::processEvents();
  save(a.mw, "accounts-in-eur");
  // Back to the first entry before the dialogs are opened.
  acc->cur->setCurrentIndex(0);

  // The callback must be queued before the dialog opens, since the opening call blocks until the
  // dialog is closed. "abc" is not an amount, so OK is refused.
  refusal("account-dialog-error", "Начальный остаток:", "abc");
  a.accountDialog(a.owner(), nullptr, "");
  refusal("folder-dialog-error");
  gui::folderDialog(a, a.owner(), nullptr, "");

  a.tabs->setCurrent(4);
  QApplication::processEvents();
  auto* classes = dynamic_cast<gui::classifiersPage*>(a.list.at(4).p);
  if (!classes) return 1;
  save(a.mw, "classifiers");
  refusal("classifier-dialog-error");
  classes->edit(nullptr);

  for (size_t i = 0; i < a.list.size(); ++i) {
    // The category page is found by its classifier's id, not by a fixed tab number.
    if (a.list[i].cl != a.d->Classifiers.at(0).ID) continue;
    a.tabs->setCurrent(static_cast<int>(i));
    QApplication::processEvents();
    auto* cats = dynamic_cast<gui::categoryPage*>(a.list[i].p);
    if (!cats) return 1;
    // Searches the tree depth first, comparing the id each row holds in UserRole + 1. It is a
    // std::function because the lambda calls itself; an invalid index means the row is not there.
    std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& under) {
      for (int r = 0; r < cats->model->rowCount(under); ++r) {
        const QModelIndex ix = cats->model->index(r, 0, under);
        if (ix.data(Qt::UserRole + 1).toLongLong() == food) return ix;
        if (QModelIndex in = find(ix); in.isValid()) return in;
      }
      return QModelIndex();
    };
    cats->tv->setCurrentIndex(find(QModelIndex()));
    QApplication::processEvents();
    save(a.mw, "category-page");
    // The name holds one backslash, doubled only for the C++ literal, and it is what the dialog
    // refuses.
    refusal("category-dialog-error", "Название:", "Овощи\\фрукты");
    cats->add();
  }
  (void)a.s->Close();
  return 0;
}
