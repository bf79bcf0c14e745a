// A small real book for the report and budget tests: three accounts (two in
// RUB, one in EUR without any rate), a salary, food with a café below it, a
// transfer, a balance fix, a USD rate, two data series and a budget.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/tx_inputs.h"
#include "raru/book.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "raru/tx_input.h"

namespace gui::test {

struct reportBook {
  raru::Id rub = 0, eur = 0, usd = 0;
  raru::Id folder = 0;  // the new book's own folder, holding the card
  raru::Id card = 0, cash = 0, wallet = 0;
  raru::Id salary = 0, food = 0, cafe = 0;
  raru::Id foodSeries = 0, incomeSeries = 0;
  raru::Id budgetFood = 0, budgetGroup = 0;
};

inline raru::Id must(const raru::Result<raru::Id>& r) {
  EXPECT_TRUE(r) << r.error().Text();
  return r ? *r : 0;
}

inline raru::TxInput op(const char* kind, const char* when, raru::Id inc, raru::Id exp,
                        const char* amount, std::vector<raru::Id> cats = {}) {
  raru::TxInput in = raru::testing::ExecutedInput(kind, when, inc, exp, amount);
  if (std::string(kind) == "balance") {
    in.IncAmt.clear();
    in.ExpAmt.clear();
    in.Balance = amount;
  }
  in.Categories = std::move(cats);
  return in;
}

// Fills the book in `s` (a fresh one: RUB and the classifier "Статьи").
inline reportBook fillReportBook(raru::Store& s) {
  reportBook b;
  raru::DataPtr d;
  (void)s.Read([&](const raru::DataPtr& x) {
    d = x;
    return raru::Status{};
  });
  b.rub = d->Currencies.at(0).ID;
  const raru::Classifier& cl = d->Classifiers.at(0);
  b.eur = must(s.AddCurrency({"EUR", "Евро", 2}));
  b.usd = must(s.AddCurrency({"USD", "Доллар США", 2}));
  must(s.AddRate({"2025-01-01", b.rub, b.usd, "90", "1"}));
  must(s.AddRate({"2025-02-01", b.rub, b.usd, "95", "1"}));
  must(s.AddRate({"2025-03-01", b.usd, b.rub, "1", "100"}));
  b.folder = d->Folders.at(0).ID;
  b.card = must(s.AddAccount({"Карта", b.rub, "1000", "", false, {b.folder}}));
  b.cash = must(s.AddAccount({"Наличные", b.rub, "0", "", false, {}}));
  b.wallet = must(s.AddAccount({"Кошелёк", b.eur, "0", "", false, {}}));
  b.salary = must(s.AddCategory({"Зарплата", "", *cl.IncomeRoot}));
  b.food = must(s.AddCategory({"Еда", "", *cl.ExpenseRoot}));
  b.cafe = must(s.AddCategory({"Кафе", "", b.food}));
  must(s.AddTx(op("income", "2025-01-10", b.card, 0, "750", {b.salary})));
  must(s.AddTx(op("expense", "2025-01-15", 0, b.card, "200", {b.food})));
  must(s.AddTx(op("expense", "2025-02-03", 0, b.cash, "50", {b.cafe})));
  must(s.AddTx(op("expense", "2025-02-04", 0, b.wallet, "100", {b.food})));
  must(s.AddTx(op("transfer", "2025-02-05", b.cash, b.card, "30")));
  must(s.AddTx(op("balance", "2025-03-01", b.cash, b.cash, "-10")));
  raru::Series food;
  food.Name = "Еда";
  food.Expense = true;
  food.Absolute = true;
  food.Categories = {b.food};
  b.foodSeries = must(s.SaveSeries(food));
  raru::Series income;
  income.Name = "Доходы";
  income.Income = true;
  b.incomeSeries = must(s.SaveSeries(income));
  b.budgetGroup = must(s.SaveBudgetItem(0, {"Расходы", std::nullopt, std::nullopt}));
  b.budgetFood = must(s.SaveBudgetItem(0, {"", b.budgetGroup, b.foodSeries}));
  EXPECT_TRUE(s.SetLimit({b.budgetFood, 2025, b.rub, "Y", "200"}));
  EXPECT_TRUE(s.SetLimit({b.budgetGroup, 2025, b.rub, "N", "100"}));
  return b;
}

}  // namespace gui::test
