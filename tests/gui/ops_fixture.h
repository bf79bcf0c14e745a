// The main window on a small real book for the operations page: two
// currencies, three accounts in two folders, four categories and nine
// operations of every state, written through the store's own mutations.
#pragma once

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <map>

#include "common/tx_inputs.h"
#include "gui/pages/ops_page.h"
#include "gui/widgets/column_chooser.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/opt_date.h"
#include "gui/widgets/popup.h"
#include "gui/widgets/table.h"
#include "gui/widgets/tree_picker.h"
#include "helpers.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/tx_input.h"
#include "shell_fixture.h"

namespace gui::test {

class opsFixture : public shellFixture {
 protected:
  // Fills the book (through a store of its own, closed again), then opens
  // the window on it, read-only when asked, on the operations page.
  void startOps(bool readOnly = false) {
    {
      auto opened = raru::Open(book, false);
      ASSERT_TRUE(opened) << opened.error().Text();
      fill(**opened);
      ASSERT_TRUE((*opened)->Close());
    }
    start(readOnly);
    app->tabs->setCurrent(1);
    QApplication::processEvents();
    ASSERT_NE(app->ops, nullptr);
    p = app->ops;
  }

  void fill(raru::Store& s) {
    raru::DataPtr d = s.Current();
    rub = d->Currencies.at(0).ID;
    root = d->Folders.at(0).ID;
    const raru::Classifier& cl = d->Classifiers.at(0);
    usd = must(s.AddCurrency({"USD", "Доллары", 2}));
    bank = must(s.AddFolder({"Банк", "", root}));
    wallet = must(s.AddAccount({"Кошелёк", rub, "1000", "", false, {root}}));
    card = must(s.AddAccount({"Карта", rub, "", "", false, {bank}}));
    dollars = must(s.AddAccount({"Доллары", usd, "100", "", false, {}}));
    food = must(s.AddCategory({"Еда", "", *cl.ExpenseRoot}));
    cafe = must(s.AddCategory({"Кафе", "", food}));
    rent = must(s.AddCategory({"Аренда", "", *cl.ExpenseRoot}));
    salary = must(s.AddCategory({"Зарплата", "", *cl.IncomeRoot}));

    auto op = [&](const char* name, const char* kind, std::string when, raru::Id inc, raru::Id exp,
                  const char* amount, std::vector<raru::Id> cats, auto&& adjust) {
      raru::TxInput in = raru::testing::ExecutedInput(kind, when, inc, exp, amount);
      in.Categories = std::move(cats);
      in.Comment = name;
      adjust(in);
      ids[name] = must(s.AddTx(in));
    };
    auto same = [](raru::TxInput&) {};
    op("t1", "income", "2024-03-01", card, 0, "1000", {salary}, same);
    op("t2", "expense", "2024-03-05", 0, wallet, "200", {cafe},
       [](raru::TxInput& in) { in.Comment = "t2 обед\nс коллегами"; });
    op("t3", "expense", "2024-03-10", 0, card, "500", {rent}, [](raru::TxInput& in) {
      in.Comment = "t3 Аренда за март";
      in.BudgetDate = "2024-02-25";
    });
    op("t4", "expense", "2024-04-02", 0, dollars, "10", {food}, same);
    op("t5", "transfer", "2024-04-05", wallet, card, "300", {}, same);
    op("t6", "expense", "2024-04-10", 0, wallet, "50", {},
       [](raru::TxInput& in) { in.Executed = false; });
    op("t7", "expense", "2024-04-12", 0, wallet, "70", {}, [](raru::TxInput& in) {
      in.Locked = true;
      in.Extra[1] = "АРЕНДА гаража";
    });
    op("t8", "expense", "2024-04-20", 0, wallet, "30", {}, [](raru::TxInput& in) {
      in.Executed = false;
      raru::Recurrence r;
      r.Recurrent = true;
      r.Type = raru::kMonthlyOnDay;
      r.DayOfMonth = 20;
      r.Interval = 1;
      in.Recurrence = r;
    });
    op("t9", "expense", raru::TodayLocal(), 0, wallet, "5", {},
       [](raru::TxInput& in) { in.Executed = false; });
  }

  raru::Id must(const raru::Result<raru::Id>& r) {
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : 0;
  }

  // The comments' first words ("t1"…) of the listed rows, in row order.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const trow& r : p->t->m->rows()) {
      std::string c = opsTx(&r)->Comment;
      out.push_back(c.substr(0, c.find(' ')));
    }
    return out;
  }

  std::vector<std::string> selectedNames() const {
    std::vector<std::string> out;
    for (const raru::Tx* t : p->selection()) {
      out.push_back(t->Comment.substr(0, t->Comment.find(' ')));
    }
    return out;
  }

  // The row of the named operation, or -1.
  int rowOf(const char* name) const {
    const auto& rows = p->t->m->rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (opsTx(&rows[i])->ID == ids.at(name)) return static_cast<int>(i);
    }
    return -1;
  }

  // What the table shows in a cell of the named operation's row.
  QVariant cell(const char* name, int column, int role = Qt::DisplayRole) const {
    return p->t->m->data(p->t->m->index(rowOf(name), column), role);
  }

  // Selects the rows of the named operations (and nothing else).
  void select(std::initializer_list<const char*> names) {
    QItemSelection sel;
    for (const char* n : names) {
      int r = rowOf(n);
      ASSERT_GE(r, 0) << n << " is not listed";
      sel.select(p->t->m->index(r, 0), p->t->m->index(r, kOpsColumns - 1));
    }
    p->t->tv->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
  }

  // As the user does it: the square switched on, then the day picked.
  static void switchOn(optDate* f, QDate day) {
    if (!f->on) f->toggle();
    f->de->setDate(day);
  }

  const raru::Tx* now(const char* name) const { return app->d->TxByID(ids.at(name)); }

  raru::Id rub = 0, usd = 0, root = 0, bank = 0, wallet = 0, card = 0, dollars = 0;
  raru::Id food = 0, cafe = 0, rent = 0, salary = 0;
  std::map<std::string, raru::Id> ids;
  opsPage* p = nullptr;
};

}  // namespace gui::test
