/*
 * Checks the yearly budget report from two sides. The first fixture fills a Data by hand, so a
 * test can set up broken links, missing rates and odd dates directly; the second makes similar
 * records through the store and reads the resulting book. A hand-filled Data goes through index()
 * before BudgetReport is asked for one year and one currency. The rows that come back are found by
 * budget item id, and their plans, yearly facts and monthly facts are compared with sums worked
 * out from the inputs.
 */
#include "raru/budget_report.h"

#include <gtest/gtest.h>

#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/tx_input.h"
#include "store_fixture.h"

namespace raru {
namespace {

constexpr Money U = kMoneyScale;
// Currency ids and account ids overlap: RUB and A are both 1. Both enums convert silently to Id,
// so a swapped argument still compiles.
enum : Id { RUB = 1, USD = 2, EUR = 3 };
enum : Id { A = 1, D = 2, E = 3 };

int64_t at(int64_t y, int m, int d) { return FromCivil(y, m, d); }

// Takes a positive amount and stores it negated, so 300 * U becomes an ExpAmt of -300 * U. Both
// dates are set to the same moment; a test about the choice of date has to change one of them.
Tx expense(Id id, int64_t when, Id acc, Money amt) {
  Tx t;
  t.ID = id;
  t.DateTime = t.BudgetDate = when;
  t.Executed = true;
  t.Kind = Kind::Expense;
  t.ExpAcc = acc;
  t.ExpAmt = -amt;
  return t;
}

// Built on expense(), whose outgoing side must then be cleared, or the income would also carry a
// zero expense on the same account.
Tx income(Id id, int64_t when, Id acc, Money amt) {
  Tx t = expense(id, when, acc, 0);
  t.ExpAcc.reset();
  t.ExpAmt.reset();
  t.Kind = Kind::Income;
  t.IncAcc = acc;
  t.IncAmt = amt;
  return t;
}

BudgetLimit limit(Id id, Id item, int64_t year, Id cur, const char* type, OptMoney avg) {
  BudgetLimit l;
  l.ID = id;
  l.Item = item;
  l.Year = year;
  l.Currency = cur;
  l.Type = type;
  l.Average = avg;
  return l;
}

class BudgetReportTest : public ::testing::Test {
 protected:
  // The single rate is 1 USD = 90 RUB from the start of 2024. EUR has none, so amounts on account
  // E cannot be converted. index() is left to the tests, which add their own records first.
  void SetUp() override {
    d.Currencies = {{RUB, "RUB", "Рубли", 2}, {USD, "USD", "Доллары", 2}, {EUR, "EUR", "Евро", 2}};
    d.Rates = {{1, at(2024, 1, 1), USD, RUB, 1 * U, 90 * U}};
    d.Accounts = {{A, "A", 0, RUB, "", false},
                  {D, "Доллары", 0, USD, "", false},
                  {E, "Евро", 0, EUR, "", false}};
    Series food;
    food.ID = 1;
    food.Name = "Еда";
    food.Expense = true;  // Absolute off: the budget takes magnitudes anyway
    food.Categories = {10};
    Series pay;
    // Takes both directions on the dollar account and filters by no category, so incomes and
    // expenses there land in one series.
    pay.ID = 2;
    pay.Name = "Зарплата";
    pay.Income = true;
    pay.Expense = true;
    pay.Accounts = {D};
    d.Series = {food, pay};
    d.Categories = {{10, "Еда", "", std::nullopt}};
  }
  // The result points into rows, which must outlive it. An unknown id records a failure and falls
  // back to the first row, so rows must not be empty.
  const BudgetRow& row(const std::vector<BudgetRow>& rows, Id id) {
    for (const auto& r : rows) {
      if (r.ID == id) return r;
    }
    ADD_FAILURE() << "no row " << id;
    return rows.front();
  }

  Data d;
};

TEST_F(BudgetReportTest, PlansFromLimits) {
  d.BudgetItems = {{1, std::nullopt, "Месячный", std::nullopt},
                   {2, std::nullopt, "Годовой", std::nullopt},
                   {3, std::nullopt, "Чужой год", std::nullopt},
                   {4, std::nullopt, "Без суммы", std::nullopt},
                   {5, std::nullopt, "Дважды", std::nullopt}};
  // Item 3 has one limit for another year and one in another currency, so neither fits a 2024 RUB
  // report. Item 5 has two fitting limits, and the later one wins.
  d.Limits = {limit(1, 1, 2024, RUB, "N", 5000 * U),     limit(2, 2, 2024, RUB, "Y", 5000 * U),
              limit(3, 3, 2023, RUB, "Y", 5000 * U),     limit(4, 3, 2024, USD, "Y", 5000 * U),
              limit(5, 4, 2024, RUB, "N", std::nullopt), limit(6, 5, 2024, RUB, "N", 1 * U),
              limit(7, 5, 2024, RUB, "Y", 7 * U)};
  d.index();
  auto rows = BudgetReport(d, 2024, RUB);
  ASSERT_EQ(rows.size(), 5u);
  // A monthly limit is multiplied out: 5000 * 12 = 60000, while a yearly one is the plan as it
  // stands. A limit without an amount still gives its type but plans 0; with no fitting limit the
  // type is empty too.
  const struct {
    Id item;
    const char* type;
    OptMoney value;
    Money plan;
  } cases[] = {
      {1, "N", 5000 * U, 60000 * U}, {2, "Y", 5000 * U, 5000 * U}, {3, "", std::nullopt, 0},
      {4, "N", std::nullopt, 0},     {5, "Y", 7 * U, 7 * U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const BudgetRow& r = row(rows, c.item);
    EXPECT_EQ(r.Type, c.type);
    EXPECT_EQ(r.Value, c.value);
    EXPECT_EQ(r.Plan, c.plan);
    EXPECT_EQ(r.Fact, 0);
  }
  EXPECT_EQ(row(rows, 1).Name, "Месячный");
}

TEST_F(BudgetReportTest, FactsAreMagnitudesPerMonth) {
  d.BudgetItems = {{1, std::nullopt, "", 1},  // named after its series
                   {2, std::nullopt, "Доход", 2},
                   {3, std::nullopt, "Удалённая", 99},  // series gone
                   {4, std::nullopt, "", 98}};
  auto withCat = [](Tx t) {
    t.Categories = {10};
    return t;
  };
  // Differs from the counted March expenses in being unexecuted. If it slipped in, March would
  // show 1500 instead of 500.
  Tx unexecuted = withCat(expense(9, at(2024, 3, 5), A, 1000 * U));
  unexecuted.Executed = false;
  d.Txs = {
      withCat(expense(1, at(2023, 12, 31), A, 1 * U)),  // another year
      withCat(expense(2, at(2024, 3, 10), A, 300 * U)),
      withCat(expense(3, at(2024, 3, 20), A, 200 * U)),
      withCat(expense(4, at(2024, 4, 1), E, 50 * U)),  // no EUR rate: left out
      expense(5, at(2024, 4, 2), A, 70 * U),           // not in the series' category
      unexecuted,
      income(6, at(2024, 12, 31) + 86399, D, 2 * U),  // 180 RUB, last second of the year
      expense(7, at(2024, 6, 1), D, 1 * U),           // 90 RUB, counted positively
      income(8, at(2025, 1, 1), D, 1 * U),
  };
  d.index();
  auto rows = BudgetReport(d, 2024, RUB);
  const BudgetRow& food = row(rows, 1);
  EXPECT_EQ(food.Name, "Еда");
  EXPECT_EQ(food.Fact, 500 * U);
  std::array<Money, 12> months{};
  months[2] = 500 * U;
  // Comparing the whole array also proves that the other eleven months are zero.
  EXPECT_EQ(food.Months, months);
  const BudgetRow& pay = row(rows, 2);
  // Magnitudes are added, not netted: 2 USD in gives 180 RUB and 1 USD out gives 90, so 270 rather
  // than 90.
  EXPECT_EQ(pay.Fact, 270 * U);
  // Cleared before reuse, or the 500 set for March above would still be expected here.
  months = {};
  months[5] = 90 * U;
  months[11] = 180 * U;
  EXPECT_EQ(pay.Months, months);
  EXPECT_EQ(row(rows, 3).Name, "Удалённая");
  // An item whose series no longer exists keeps its row and name with a zero fact. Without a name
  // of its own it has nothing to borrow, yet its series id is still reported.
  EXPECT_EQ(row(rows, 3).Fact, 0);
  EXPECT_EQ(row(rows, 4).Name, "");
  EXPECT_EQ(row(rows, 4).Series, 98);

  // In dollars, per amount: 500 RUB is two amounts of 300/90 and 200/90.
  auto usd = BudgetReport(d, 2024, USD);
  // The two quotients are rounded separately. In ten-thousandths they are 33333.33 and 22222.22,
  // while converting the sum would start from 55555.56, so the last digit may differ.
  EXPECT_EQ(row(usd, 1).Fact, mulDiv(300 * U, 1, 90) + mulDiv(200 * U, 1, 90));
}

// The operation happens on 2 January 2025 but is budgeted for 31 December 2024, so the chosen date
// moves it across both the month and the year. The value "1" selects the budget date; "0", "true"
// and a missing property all leave the operation's own date in force.
TEST_F(BudgetReportTest, TheBudgetDatePropertyDecidesTheMonth) {
  d.BudgetItems = {{1, std::nullopt, "", 1}};
  Tx t = expense(1, at(2025, 1, 2), A, 10 * U);
  t.BudgetDate = at(2024, 12, 31);
  t.Categories = {10};
  d.Txs = {t};
  d.index();
  const struct {
    const char* prop;
    int64_t year;
    int month;  // 0: not counted that year
  } cases[] = {{"1", 2024, 12}, {"1", 2025, 0}, {"0", 2024, 0},
               {"0", 2025, 1},  {"", 2025, 1},  {"true", 2025, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "«" << c.prop << "» " << c.year);
    // An empty text stands for a missing key. It has to be erased, since d keeps the value set by
    // the previous case.
    if (*c.prop) {
      d.Props["UseBudgetDate"] = c.prop;
    } else {
      d.Props.erase("UseBudgetDate");
    }
    // index() is not repeated after the property changes; the report must follow the new value
    // anyway.
    auto rows = BudgetReport(d, c.year, RUB);
    std::array<Money, 12> want{};
    if (c.month) want[c.month - 1] = 10 * U;
    EXPECT_EQ(rows[0].Months, want);
    EXPECT_EQ(rows[0].Fact, c.month ? 10 * U : 0);
  }
}

TEST_F(BudgetReportTest, GroupsAddUpTheirMembers) {
  // 1 is a group with its own limit; 2 and 3 its series members; 4 a
  // nested group under 1 holding 5; 6 was created before its parent 7.
  d.BudgetItems = {{1, std::nullopt, "Группа", std::nullopt},
                   {2, 1, "Еда", 1},
                   {3, 1, "Зарплата", 2},
                   {4, 1, "Подгруппа", std::nullopt},
                   {5, 4, "Пусто", std::nullopt},
                   {6, 7, "Раньше родителя", 1},
                   {7, std::nullopt, "Родитель", std::nullopt},
                   {8, 8, "Сам себе родитель", 1},
                   {9, 42, "Родителя нет", 1}};
  d.Limits = {limit(1, 2, 2024, RUB, "Y", 300 * U), limit(2, 1, 2024, RUB, "N", 10 * U),
              limit(3, 5, 2024, RUB, "Y", 11 * U)};
  // The income is 250 * U / 90 in whole ten-thousandths, 27777. Times 90 that is 2499930, or
  // 249.993 RUB, which is why payFact is computed below and not written as 250.
  Tx food = expense(1, at(2024, 2, 1), A, 100 * U);
  food.Categories = {10};
  d.Txs = {food, income(2, at(2024, 5, 1), D, 250 * U / 90)};
  d.index();
  auto rows = BudgetReport(d, 2024, RUB);
  ASSERT_EQ(rows.size(), 9u);
  Money payFact = row(rows, 3).Fact;
  EXPECT_EQ(payFact, mulDiv(250 * U / 90, 90, 1));
  const BudgetRow& group = row(rows, 1);
  EXPECT_EQ(group.Type, "N");
  // Own monthly limit 10 * 12 = 120, plus 300 from item 2, plus 11 that reaches the group from
  // item 5 through the nested group 4. The type stays that of the group's own limit.
  EXPECT_EQ(group.Plan, 120 * U + 300 * U + 11 * U);
  EXPECT_EQ(group.Fact, 100 * U + payFact);
  EXPECT_EQ(group.Months[1], 100 * U);
  EXPECT_EQ(group.Months[4], payFact);
  EXPECT_EQ(row(rows, 4).Plan, 11 * U);
  EXPECT_EQ(row(rows, 4).Type, "");
  EXPECT_EQ(row(rows, 7).Fact, 100 * U);  // its member passes its own figures on
  EXPECT_EQ(row(rows, 8).Fact, 100 * U);  // not counted twice
  // A parent id that leads nowhere does not cost the item its own figures.
  EXPECT_EQ(row(rows, 9).Fact, 100 * U);
}

// The report over a book made through the store: series, items, limits and
// the budget-date setting as the store writes them.
class BudgetBookTest : public raru::testing::StoreFixture {
 protected:
  TxInput op(const char* kind, const char* when, Id acc, const char* amount,
             std::vector<Id> cats) {
    TxInput t;
    t.Kind = kind;
    t.DateTime = when;
    t.Executed = true;
    // Wrapped in std::string because == on two const char* would compare addresses. Any kind other
    // than "income" fills the expense side.
    if (std::string(kind) == "income") {
      t.IncAcc = acc;
      t.IncAmt = amount;
    } else {
      t.ExpAcc = acc;
      t.ExpAmt = amount;
    }
    t.Categories = std::move(cats);
    return t;
  }
  static const BudgetRow& row(const std::vector<BudgetRow>& rows, Id id) {
    for (const auto& r : rows) {
      if (r.ID == id) return r;
    }
    ADD_FAILURE() << "no row " << id;
    return rows.front();
  }
};

TEST_F(BudgetBookTest, PlansFactsAndTheBudgetDateOfABookMadeByTheStore) {
  const Id usd = must(store_->AddCurrency({"USD", "Доллары", 2}));
  must(store_->AddRate({"2024-01-01", usd, rub_, "1", "90"}));
  const Id cash = must(store_->AddAccount({"Касса", rub_, "", "", false, {}}));
  const Id dollars = must(store_->AddAccount({"Доллары", usd, "", "", false, {}}));
  const Classifier cls = data()->Classifiers.at(0);
  const Id food = must(store_->AddCategory({"Еда", "", *cls.ExpenseRoot}));
  // Lies below food while the series names just food, so the 200 spent here shows that a category
  // filter takes in subcategories: March is 300 + 200.
  const Id bread = must(store_->AddCategory({"Хлеб", "", food}));

  Series eats;
  eats.Name = "Еда";
  eats.Expense = true;  // Absolute off: the budget counts magnitudes anyway
  eats.Categories = {food};
  const Id eatsId = must(store_->SaveSeries(eats));
  // No account or category filter, so incomes count wherever they land.
  Series pay;
  pay.Name = "Доход";
  pay.Income = true;
  const Id payId = must(store_->SaveSeries(pay));

  const Id life = must(store_->SaveBudgetItem(0, {"Жизнь", std::nullopt, std::nullopt}));
  const Id meals = must(store_->SaveBudgetItem(0, {"Питание", life, eatsId}));
  const Id salary = must(store_->SaveBudgetItem(0, {"Зарплата", life, payId}));
  ASSERT_TRUE(store_->SetLimit({meals, 2024, rub_, "N", "5000"}));
  ASSERT_TRUE(store_->SetLimit({salary, 2024, rub_, "Y", "100000"}));
  // Left out of the RUB report, so the group has an empty type and plans only what its members do:
  // 60000 + 100000.
  ASSERT_TRUE(store_->SetLimit({life, 2024, usd, "Y", "1"}));  // another currency

  must(store_->AddTx(op("expense", "2024-03-10 12:00", cash, "300", {food})));
  must(store_->AddTx(op("expense", "2024-03-20", cash, "200", {bread})));
  must(store_->AddTx(op("expense", "2024-06-01", dollars, "50", {food})));  // 4500 RUB
  must(store_->AddTx(op("expense", "2024-06-02", cash, "7", {})));          // no category
  TxInput late = op("income", "2024-01-02", cash, "1000", {});
  late.BudgetDate = "2023-12-31";
  must(store_->AddTx(late));

  auto rows = BudgetReport(*data(), 2024, rub_);
  ASSERT_EQ(rows.size(), 3u);
  const BudgetRow& m = row(rows, meals);
  EXPECT_EQ(m.Type, "N");
  EXPECT_EQ(m.Value, OptMoney(5000 * U));
  EXPECT_EQ(m.Plan, 60000 * U);
  EXPECT_EQ(m.Months[2], 500 * U);
  EXPECT_EQ(m.Months[5], 4500 * U);
  EXPECT_EQ(m.Fact, 5000 * U);
  const BudgetRow& s = row(rows, salary);
  EXPECT_EQ(s.Plan, 100000 * U);
  EXPECT_EQ(s.Months[0], 1000 * U);  // by its date: January 2024
  const BudgetRow& g = row(rows, life);
  EXPECT_EQ(g.Type, "");
  EXPECT_EQ(g.Plan, 160000 * U);
  // Meals give 300 + 200 + 4500 = 5000 and the income adds 1000; the 7 without a category is in
  // neither.
  EXPECT_EQ(g.Fact, 6000 * U);
  EXPECT_EQ(g.Months[0], 1000 * U);
  EXPECT_EQ(g.Months[5], 4500 * U);

  Settings set = data()->GetSettings();
  set.UseBudgetDate = true;
  ASSERT_TRUE(store_->SaveSettings(set));
  // Replaces the vector that m, s and g point into, so those references must not be used from here
  // on.
  rows = BudgetReport(*data(), 2024, rub_);
  EXPECT_EQ(row(rows, salary).Fact, 0);
  EXPECT_EQ(row(rows, life).Fact, 5000 * U);
  auto before = BudgetReport(*data(), 2023, rub_);
  // With the budget date in force the same income moves to December 2023, a year without limits.
  EXPECT_EQ(row(before, salary).Months[11], 1000 * U);
  EXPECT_EQ(row(before, salary).Plan, 0);
  EXPECT_EQ(row(before, salary).Type, "");
}

}  // namespace
}  // namespace raru
