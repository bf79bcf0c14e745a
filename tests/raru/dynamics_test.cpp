/*
 * Checks the amounts that the series report and the balance report put into their buckets, with
 * figures worked out by hand. The first group of tests fills a Data in memory: SetUp gives
 * currencies, rates, accounts and categories, each test adds its operations and series, and
 * index() has to run after that and before a report is asked for. The second group makes a similar
 * book through the store and reads the same reports from the store's own data. The ruble to dollar
 * rate changes on 10 March, so many March figures differ from the February ones by the rate alone.
 */
#include "raru/dynamics.h"

#include <gtest/gtest.h>

#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/tx_input.h"
#include "store_fixture.h"

namespace raru {
namespace {

// One whole unit of currency, so 100 * U reads as 100 rubles. Tests multiply by it because Money
// counts in fractions of a unit.
constexpr Money U = kMoneyScale;
// Unscoped, so that the names convert to Id by themselves. The currency and account numbers
// overlap (RUB and A are both 1), and the compiler will not notice one used in place of the other.
enum : Id { RUB = 1, USD = 2, EUR = 3 };
enum : Id { A = 1, B = 2, D = 3, E = 4, Z = 5 };

int64_t day(int m, int d, int h = 0) { return FromCivil(2024, m, d, h); }

// The receiving account comes before the paying one: op(.., Transfer, B, A, 50 * U) moves 50 from
// A to B. The receiving side is stored as +50 and the paying side as -50, and both get the same
// number, so a transfer between currencies has to overwrite one side afterwards. The budget date
// equals the operation's date until a test changes it.
Tx op(Id id, int64_t when, Kind k, OptId inc, OptId exp, Money amt, std::vector<Id> cats = {}) {
  Tx t;
  t.ID = id;
  t.DateTime = t.BudgetDate = when;
  t.Executed = true;
  t.Kind = k;
  t.IncAcc = inc;
  t.ExpAcc = exp;
  if (inc) t.IncAmt = amt;
  if (exp) t.ExpAmt = -amt;
  t.Categories = std::move(cats);
  return t;
}

// Five flags in a row are easy to swap: income, expense, transfers received, transfers sent,
// absolute. An empty list of accounts or categories sets no restriction.
Series series(Id id, bool income, bool expense, bool received, bool sent, bool absolute,
              std::vector<Id> accounts = {}, std::vector<Id> cats = {}) {
  Series s;
  s.ID = id;
  s.Name = "S" + std::to_string(id);
  s.Income = income;
  s.Expense = expense;
  s.TransfersReceived = received;
  s.TransfersSent = sent;
  s.Absolute = absolute;
  s.Accounts = std::move(accounts);
  s.Categories = std::move(cats);
  return s;
}

class DynamicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.Currencies = {{RUB, "RUB", "Рубли", 2}, {USD, "USD", "Доллары", 2}, {EUR, "EUR", "Евро", 2}};
    // One dollar is 90 rubles from 1 January and 100 from 10 March. The euro has no rate on
    // purpose: tests use it for amounts that cannot be converted.
    d.Rates = {{1, day(1, 1), USD, RUB, 1 * U, 90 * U}, {2, day(3, 10), USD, RUB, 1 * U, 100 * U}};
    d.Accounts = {{A, "A", 100 * U, RUB, "", false},
                  {B, "B", 0, RUB, "", false},
                  {D, "Доллары", 1 * U, USD, "", false},
                  {E, "Евро", 5 * U, EUR, "", false},
                  {Z, "Ноль", 0, RUB, "", false}};
    // 10 > 11 (parent and child), 20 elsewhere.
    d.Categories = {
        {10, "Еда", "", std::nullopt}, {11, "Хлеб", "", 10}, {20, "Прочее", "", std::nullopt}};
  }

  Data d;
};

// Tries the choice made for a single operation, without buckets or conversion. For a transfer of
// 50 from A to B the received side is tried first and gives +50 on B; if the series lists A alone,
// that side fails and the sent one gives -50 on A.
TEST_F(DynamicsTest, WhatASeriesTakesFromOneOperation) {
  d.index();
  Tx planned = op(6, day(1, 1), Kind::Expense, {}, A, 300 * U);
  planned.Executed = false;
  // This one is executed, so its Recurrent flag is the sole reason to refuse it, just as the
  // missing execution is for the planned one. Both rows below use a series that takes every kind
  // it can.
  Tx recurring = op(7, day(1, 1), Kind::Expense, {}, A, 300 * U);
  recurring.Recurrent = true;
  // The last two fields matter when the operation is taken; in the refused rows their zeros are
  // fillers. In the category rows, listing 10 also takes an operation in its child 11, while
  // listing 11 does not take one in the parent 10.
  const struct {
    const char* name;
    Series s;
    Tx t;
    bool taken;
    Money amount;
    Id account;
  } cases[] = {
      {"expense, absolute", series(1, false, true, false, false, true),
       op(1, day(1, 1), Kind::Expense, {}, A, 300 * U), true, 300 * U, A},
      {"expense as stored", series(1, false, true, false, false, false),
       op(1, day(1, 1), Kind::Expense, {}, A, 300 * U), true, -300 * U, A},
      {"expense not selected", series(1, true, false, true, true, false),
       op(1, day(1, 1), Kind::Expense, {}, A, 300 * U), false, 0, 0},
      {"income, absolute untouched", series(1, true, false, false, false, true),
       op(1, day(1, 1), Kind::Income, B, {}, 70 * U), true, 70 * U, B},
      {"transfer, received side wins", series(1, false, false, true, true, false),
       op(1, day(1, 1), Kind::Transfer, B, A, 50 * U), true, 50 * U, B},
      {"transfer, sent only", series(1, false, false, false, true, false),
       op(1, day(1, 1), Kind::Transfer, B, A, 50 * U), true, -50 * U, A},
      {"transfer, sent only, absolute", series(1, false, false, false, true, true),
       op(1, day(1, 1), Kind::Transfer, B, A, 50 * U), true, 50 * U, A},
      {"transfer, received fails the account test", series(1, false, false, true, true, false, {A}),
       op(1, day(1, 1), Kind::Transfer, B, A, 50 * U), true, -50 * U, A},
      {"transfer, neither account", series(1, false, false, true, true, false, {D}),
       op(1, day(1, 1), Kind::Transfer, B, A, 50 * U), false, 0, 0},
      {"income of another account", series(1, true, true, true, true, false, {A}),
       op(1, day(1, 1), Kind::Income, B, {}, 70 * U), false, 0, 0},
      {"balance fix never", series(1, true, true, true, true, false),
       op(1, day(1, 1), Kind::Balance, A, A, 70 * U), false, 0, 0},
      {"unexecuted", series(1, true, true, true, true, false), planned, false, 0, 0},
      {"recurring", series(1, true, true, true, true, false), recurring, false, 0, 0},
      {"subcategory of a listed parent", series(1, false, true, false, false, false, {}, {10}),
       op(1, day(1, 1), Kind::Expense, {}, A, 3 * U, {20, 11}), true, -3 * U, A},
      {"no category at all", series(1, false, true, false, false, false, {}, {10}),
       op(1, day(1, 1), Kind::Expense, {}, A, 3 * U), false, 0, 0},
      {"other category", series(1, false, true, false, false, false, {}, {11}),
       op(1, day(1, 1), Kind::Expense, {}, A, 3 * U, {10}), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeriesAmount v = SeriesValue(c.s, c.t, seriesCats(d, c.s));
    EXPECT_EQ(v.Taken, c.taken);
    if (c.taken) {
      EXPECT_EQ(v.Amount, c.amount);
      EXPECT_EQ(v.Account, c.account);
    }
  }
  // A series without categories yields no set at all, which is different from a set that matches
  // nothing: the rows above take operations that have no category.
  EXPECT_FALSE(seriesCats(d, series(1, true, true, true, true, false)).has_value());
  EXPECT_EQ(*seriesCats(d, series(1, true, true, true, true, false, {}, {10, 20})),
            (IdSet{10, 11, 20}));
}

TEST_F(DynamicsTest, SeriesSummedPerBucketInTheReportCurrency) {
  // The series differ in what they take from the same eight operations, so one run covers signs,
  // the account filter, a line without matches and the two sides of a transfer.
  d.Series = {
      series(1, true, true, false, false, false), series(2, false, true, false, false, true, {D}),
      series(3, false, false, true, false, false, {E}),  // nothing matches
      series(4, false, false, true, false, false), series(5, false, false, false, true, false)};
  d.Series[0].ColorHue = 120;
  d.Series[0].HideBars = true;
  d.Txs = {
      op(1, day(1, 5), Kind::Income, A, {}, 1000 * U),
      op(2, day(1, 20, 13), Kind::Expense, {}, A, 300 * U),
      op(3, day(2, 1), Kind::Expense, {}, D, 2 * U),      // 180 RUB
      op(4, day(3, 10, 9), Kind::Expense, {}, D, 1 * U),  // 100 RUB: the rate of 10 March
      op(5, day(3, 10), Kind::Expense, {}, E, 1 * U),     // no EUR rate: dropped
      op(6, day(4, 1), Kind::Expense, {}, A, 1 * U),      // after the last bucket
      op(7, day(3, 15), Kind::Transfer, A, B, 5 * U),
      op(8, day(3, 16), Kind::Transfer, A, D, 1 * U),  // 1 USD sent, 95 RUB received
  };
  // The last transfer goes from a dollar account to a ruble one, so its received side is set apart
  // from the 1 dollar sent. The next line moves the budget date of operation 6 from April back
  // into March, which shows when the report is asked to go by budget date.
  d.Txs.back().IncAmt = 95 * U;
  d.Txs[5].BudgetDate = day(3, 31);
  d.index();
  Dynamics r = DynamicsReport(d, day(1, 15), day(3, 31), "month", std::nullopt, RUB, false);
  ASSERT_EQ(r.Buckets.size(), 3u);
  ASSERT_EQ(r.Lines.size(), 5u);
  EXPECT_EQ(r.Lines[0].ID, 1);
  EXPECT_EQ(r.Lines[0].Name, "S1");
  EXPECT_EQ(r.Lines[0].Hue, 120);
  EXPECT_TRUE(r.Lines[0].HideBars);
  EXPECT_FALSE(r.Lines[0].HideLine);
  // The first bucket is the whole of January although `from` is the 15th.
  EXPECT_EQ(r.Lines[0].Values, (std::vector<Money>{700 * U, -180 * U, -100 * U}));
  // The same two dollar expenses as in the first line, positive because the series is absolute: 2
  // * 90 = 180 and 1 * 100 = 100.
  EXPECT_EQ(r.Lines[1].Values, (std::vector<Money>{0, 180 * U, 100 * U}));
  // A series that matched nothing keeps its line of zeros, unlike an account in the balance
  // report.
  EXPECT_EQ(r.Lines[2].Values, (std::vector<Money>{0, 0, 0}));
  EXPECT_EQ(r.Lines[3].Values, (std::vector<Money>{0, 0, 100 * U}));
  // The sent side is 5 rubles plus 1 dollar at 100, so -105, while the received side above is 5 +
  // 95 = 100. Neither is derived from the other.
  EXPECT_EQ(r.Lines[4].Values, (std::vector<Money>{0, 0, -105 * U}));

  // By budget date operation 6 falls on 31 March and adds its 1 ruble to the 100 of operation 4,
  // hence -101. The other operations have equal dates and stay where they were.
  Dynamics byBudget = DynamicsReport(d, day(1, 15), day(3, 31), "month", IdSet{1}, RUB, true);
  ASSERT_EQ(byBudget.Lines.size(), 1u);
  EXPECT_EQ(byBudget.Lines[0].Values, (std::vector<Money>{700 * U, -180 * U, -101 * U}));

  Dynamics inUsd = DynamicsReport(d, day(1, 1), day(1, 31), "month", IdSet{1, 3}, USD, false);
  ASSERT_EQ(inUsd.Lines.size(), 2u);
  EXPECT_EQ(inUsd.Lines[0].ID, 1);
  // Converted apart, 1000 and 300 rubles give about 111111 and -33333 units of 1/10000 dollar,
  // which meet at 77778. The net 700 converted at once is 77777.8, so both ways agree after
  // rounding.
  EXPECT_EQ(inUsd.Lines[0].Values, (std::vector<Money>{mulDiv(700 * U, 1, 90)}));
}

// Account 99 has no entry, hence no currency to convert from. Its 1000 is dropped without failing
// the report, and the operation of A still counts.
TEST_F(DynamicsTest, AnOperationOfAnAccountMissingFromTheBookIsLeftOut) {
  d.Series = {series(1, true, true, false, false, false)};
  d.Txs = {op(1, day(1, 5), Kind::Income, 99, {}, 1000 * U),
           op(2, day(1, 6), Kind::Income, A, {}, 1 * U)};
  d.index();
  Dynamics r = DynamicsReport(d, day(1, 1), day(1, 31), "month", std::nullopt, RUB, false);
  ASSERT_EQ(r.Lines.size(), 1u);
  EXPECT_EQ(r.Lines[0].Values, (std::vector<Money>{1 * U}));
}

TEST_F(DynamicsTest, BalancesAtTheEndOfEachBucket) {
  Tx unexecuted = op(5, day(3, 12), Kind::Income, A, {}, 1000 * U);
  unexecuted.Executed = false;
  // The stored difference and the stored balance disagree on purpose. A stands at 120 before the
  // fix: adding -70 would give 50, taking the fixed balance gives 80. The 85 expected for March
  // (80 + 5) holds only if the balance is what counts.
  Tx fix = op(6, day(3, 15), Kind::Balance, A, A, 0);
  fix.IncAmt = -70 * U;
  fix.IncBal = 80 * U;
  d.Txs = {
      op(1, day(2, 10), Kind::Income, A, {}, 50 * U),
      op(2, day(2, 11), Kind::Income, D, {}, 1 * U),
      op(3, day(3, 1), Kind::Income, E, {}, 1 * U),
      op(4, day(3, 10, 23), Kind::Transfer, B, A, 30 * U),
      unexecuted,
      fix,
      op(7, day(3, 20), Kind::Income, A, {}, 5 * U),
      op(8, day(4, 2), Kind::Income, A, {}, 1 * U),
  };
  d.index();
  BalanceSeries r = BalanceReport(d, day(1, 1), day(3, 31), "month", std::nullopt, RUB);
  ASSERT_EQ(r.Buckets.size(), 3u);
  ASSERT_EQ(r.Lines.size(), 3u);  // E never converts, Z is always zero
  EXPECT_EQ(r.Lines[0].Account, A);
  EXPECT_EQ(r.Lines[0].Name, "A");
  EXPECT_EQ(r.Lines[0].Values, (std::vector<Money>{100 * U, 150 * U, 85 * U}));
  EXPECT_EQ(r.Lines[1].Account, B);
  EXPECT_EQ(r.Lines[1].Values, (std::vector<Money>{0, 0, 30 * U}));
  EXPECT_EQ(r.Lines[2].Account, D);
  // The account holds 2 dollars at the end of both February and March. The rise from 180 to 200
  // comes from the rate at the end of the bucket, not from an operation.
  EXPECT_EQ(r.Lines[2].Values, (std::vector<Money>{90 * U, 180 * U, 200 * U}));
  // The totals add up the lines shown: 100 + 0 + 90, 150 + 0 + 180, 85 + 30 + 200. The euro
  // account has no part in them.
  EXPECT_EQ(r.Total, (std::vector<Money>{190 * U, 330 * U, 315 * U}));

  // Cut on 10 March: the transfer late that day counts, and the rate of that
  // day applies; cut on the 9th, neither.
  auto last = [](const BalanceSeries& b, Id acc) -> Money {
    for (const auto& l : b.Lines) {
      if (l.Account == acc) return l.Values.back();
    }
    // No balance looked up here is -1, so an account without a line fails the comparison.
    return -1;
  };
  BalanceSeries cut = BalanceReport(d, day(1, 1), day(3, 10), "month", std::nullopt, RUB);
  EXPECT_EQ(last(cut, A), 120 * U);
  EXPECT_EQ(last(cut, B), 30 * U);
  EXPECT_EQ(last(cut, D), 200 * U);
  cut = BalanceReport(d, day(1, 1), day(3, 9), "month", std::nullopt, RUB);
  // Before the transfer B is at zero in every bucket, so its line disappears and two remain.
  EXPECT_EQ(cut.Lines.size(), 2u);
  EXPECT_EQ(last(cut, A), 150 * U);
  EXPECT_EQ(last(cut, D), 180 * U);

  // Of the three accounts asked for, the euro one cannot be converted and Z is zero, so the total
  // is that of the dollar account alone.
  BalanceSeries some = BalanceReport(d, day(2, 1), day(2, 29), "month", IdSet{D, E, Z}, RUB);
  ASSERT_EQ(some.Lines.size(), 1u);
  EXPECT_EQ(some.Lines[0].Account, D);
  EXPECT_EQ(some.Total, (std::vector<Money>{180 * U}));

  // A balance already in the report's currency needs no rate: 5 + 1 = 6 euros. The ruble and
  // dollar accounts have no way into euros and drop out.
  BalanceSeries eur = BalanceReport(d, day(3, 1), day(3, 31), "month", std::nullopt, EUR);
  ASSERT_EQ(eur.Lines.size(), 1u);
  EXPECT_EQ(eur.Lines[0].Account, E);
  EXPECT_EQ(eur.Total, (std::vector<Money>{6 * U}));
}

// The same reports over a book made through the store's own mutations, so
// that what the store writes (signs, fixed balances, rate direction, kinds)
// is what the reports read.
class DynamicsBookTest : public raru::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    usd = must(store_->AddCurrency({"USD", "Доллары", 2}));
    must(store_->AddRate({"2024-01-01", usd, rub_, "1", "90"}));
    must(store_->AddRate({"2024-03-10", rub_, usd, "100", "1"}));  // stored the other way
    cash = must(store_->AddAccount({"Касса", rub_, "100", "", false, {}}));
    dollars = must(store_->AddAccount({"Доллары", usd, "1", "", false, {}}));
    const Id expRoot = *data()->Classifiers.at(0).ExpenseRoot;
    food = must(store_->AddCategory({"Еда", "", expRoot}));
    bread = must(store_->AddCategory({"Хлеб", "", food}));
  }
  // Unlike op(), both amounts are given as positive text and an absent account as 0. Making an
  // expense negative is left to the store, which the tests below then observe.
  TxInput in(const char* kind, const char* when, Id inc, Id exp, const char* incAmt,
             const char* expAmt) {
    TxInput t;
    t.Kind = kind;
    t.DateTime = when;
    t.Executed = true;
    t.IncAcc = inc;
    t.ExpAcc = exp;
    t.IncAmt = incAmt;
    t.ExpAmt = expAmt;
    return t;
  }
  Series line(const std::string& name, bool inc, bool exp, bool transfers, bool absolute,
              std::vector<Id> cats = {}) {
    Series s;
    s.Name = name;
    s.Income = inc;
    s.Expense = exp;
    s.TransfersReceived = s.TransfersSent = transfers;
    s.Absolute = absolute;
    s.Categories = std::move(cats);
    return s;
  }

  Id usd = 0, cash = 0, dollars = 0, food = 0, bread = 0;
};

TEST_F(DynamicsBookTest, SeriesAndBalancesOfABookMadeByTheStore) {
  must(store_->AddTx(in("income", "2024-02-10 10:00", cash, 0, "50", "")));
  TxInput loaf = in("expense", "2024-03-05 18:30", 0, cash, "", "30");
  loaf.Categories = {bread};
  must(store_->AddTx(loaf));
  // A balance fix states the balance to reach, not an amount; the store has to work out the rest.
  TxInput fix = in("balance", "2024-03-15", cash, 0, "", "");
  fix.Balance = "80";
  must(store_->AddTx(fix));
  must(store_->AddTx(in("transfer", "2024-03-16 09:00", cash, dollars, "95", "1")));
  must(store_->AddTx(in("income", "2024-03-20", cash, 0, "5", "")));
  TxInput planned = in("expense", "2024-03-25", 0, cash, "", "1000");
  planned.Executed = false;
  must(store_->AddTx(planned));

  const Id spent = must(store_->SaveSeries(line("Расходы", false, true, false, true)));
  const Id all = must(store_->SaveSeries(line("Всё", true, true, true, false)));
  const Id eats = must(store_->SaveSeries(line("Еда", false, true, false, false, {food})));
  DataPtr d = data();
  const int64_t from = FromCivil(2024, 1, 1), to = FromCivil(2024, 3, 31);

  BalanceSeries b = BalanceReport(*d, from, to, "month", std::nullopt, rub_);
  ASSERT_EQ(b.Lines.size(), 2u);
  // An account without a line gives an empty vector, which differs from any expected row.
  auto valuesOf = [&](Id acc) {
    for (const auto& l : b.Lines) {
      if (l.Account == acc) return l.Values;
    }
    return std::vector<Money>{};
  };
  // March: 150 - 30, fixed to 80, + 95 received, + 5; the dollar account
  // is emptied by the transfer.
  EXPECT_EQ(valuesOf(cash), (std::vector<Money>{100 * U, 150 * U, 180 * U}));
  EXPECT_EQ(valuesOf(dollars), (std::vector<Money>{90 * U, 90 * U, 0}));
  EXPECT_EQ(b.Total, (std::vector<Money>{190 * U, 240 * U, 180 * U}));

  Dynamics r = DynamicsReport(*d, from, to, "month", std::nullopt, rub_, false);
  ASSERT_EQ(r.Lines.size(), 3u);
  EXPECT_EQ(r.Lines[0].ID, spent);
  EXPECT_EQ(r.Lines[0].Values, (std::vector<Money>{0, 0, 30 * U}));
  EXPECT_EQ(r.Lines[1].ID, all);
  // March is -30 + 95 + 5. The transfer counts once, by its received side, and neither the fix to
  // 80 nor the planned 1000 adds anything.
  EXPECT_EQ(r.Lines[1].Values, (std::vector<Money>{0, 50 * U, 70 * U}));
  EXPECT_EQ(r.Lines[2].ID, eats);
  EXPECT_EQ(r.Lines[2].Values, (std::vector<Money>{0, 0, -30 * U}));

  // In dollars each amount converts at the rate of its own date and is
  // rounded on its own.
  Dynamics inUsd = DynamicsReport(*d, from, to, "month", IdSet{all}, usd, false);
  ASSERT_EQ(inUsd.Lines.size(), 1u);
  // The expense of 5 March precedes the new rate and is divided by 90; the transfer and the income
  // come after it and are divided by 100.
  EXPECT_EQ(inUsd.Lines[0].Values,
            (std::vector<Money>{0, mulDiv(50 * U, 1, 90),
                                mulDiv(-30 * U, 1, 90) + mulDiv(95 * U, 1, 100) +
                                    mulDiv(5 * U, 1, 100)}));
}

}  // namespace
}  // namespace raru
