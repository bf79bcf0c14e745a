/*
 * Checks how a period is cut into labelled buckets and how transactions are summed into a turnover
 * report along a classifier's category trees. The bucket tests call the functions directly. The
 * report tests use two sources: a small book built in memory, whose rows must be indexed before a
 * report is asked for, and a real book written through the store and read back as it saved it. In
 * both, the expected totals follow from the few amounts entered, and the report tree is either
 * flattened into text lines or walked node by node.
 */
#include "raru/turnover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/tx_input.h"
#include "store_fixture.h"
#include "test_util.h"

namespace raru {
namespace {

// One whole currency unit in Money, so 300 * U is an amount of 300.
constexpr Money U = kMoneyScale;

int64_t day(int64_t y, int m, int d) { return FromCivil(y, m, d); }

std::vector<std::string> labels(const std::vector<Bucket>& bs) {
  std::vector<std::string> out;
  for (const auto& b : bs) out.push_back(b.Label);
  return out;
}

// The first bucket goes back to the start of its period and the last one runs on to the end of its
// period, even where the range asked for starts or stops in the middle. The range 3 to 20 January
// 2024 by week therefore covers 1 to 21 January.
TEST(Buckets, EachStepStartsOnItsPeriodAndRunsToItsEnd) {
  const struct {
    const char* step;
    // Either end may carry a time of day: the "day" case starts an hour after midnight and its
    // bucket must still start at midnight.
    int64_t from, to;
    std::vector<std::string> want;
    // The end is midnight at the start of the bucket's last day, not the start of the next period:
    // 31 March for the first quarter, not 1 April.
    int64_t firstStart, lastEnd;
  } cases[] = {
      {"week",
       day(2024, 1, 3),
       day(2024, 1, 20),
       {"01.01.2024", "08.01.2024", "15.01.2024"},
       day(2024, 1, 1),
       day(2024, 1, 21)},
      {"month",
       day(2024, 2, 15),
       day(2024, 4, 10),
       {"фев 2024", "мар 2024", "апр 2024"},
       day(2024, 2, 1),
       day(2024, 4, 30)},
      {"quarter",
       day(2023, 11, 10),
       day(2024, 2, 5),
       {"4 кв 2023", "1 кв 2024"},
       day(2023, 10, 1),
       day(2024, 3, 31)},
      {"year",
       day(2023, 6, 1),
       day(2024, 1, 1),
       {"2023", "2024"},
       day(2023, 1, 1),
       day(2024, 12, 31)},
      {"day",
       day(2024, 2, 28) + 3600,
       day(2024, 3, 1),
       {"28.02.2024", "29.02.2024", "01.03.2024"},
       day(2024, 2, 28),
       day(2024, 3, 1)},
      {"month",
       day(2024, 11, 30),
       day(2025, 1, 1),
       {"ноя 2024", "дек 2024", "янв 2025"},
       day(2024, 11, 1),
       day(2025, 1, 31)},
      {"week",
       day(2024, 1, 7),
       day(2024, 1, 7),
       {"01.01.2024"},
       day(2024, 1, 1),
       day(2024, 1, 7)},  // a Sunday goes back to its Monday
      {"quarter",
       day(1969, 12, 31),
       day(1970, 1, 1),
       {"4 кв 1969", "1 кв 1970"},
       day(1969, 10, 1),
       day(1970, 3, 31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.step << " " << FormatDate(c.from));
    auto bs = Buckets(c.from, c.to, c.step);
    EXPECT_EQ(labels(bs), c.want);
    ASSERT_FALSE(bs.empty());
    EXPECT_EQ(bs.front().Start, c.firstStart);
    EXPECT_EQ(bs.back().End, c.lastEnd);
    // With End on the last day itself, the next bucket starts exactly one day later: February 2024
    // ends on the 29th and March starts on the 1st. This rules out gaps and overlaps.
    for (size_t i = 1; i < bs.size(); i++) EXPECT_EQ(bs[i].Start, bs[i - 1].End + kDay);
  }
}

TEST(Buckets, AllMonthNames) {
  // Reaching the first day of December is enough to get the December bucket.
  EXPECT_EQ(labels(Buckets(day(2024, 1, 1), day(2024, 12, 1), "month")),
            (std::vector<std::string>{"янв 2024", "фев 2024", "мар 2024", "апр 2024", "май 2024",
                                      "июн 2024", "июл 2024", "авг 2024", "сен 2024", "окт 2024",
                                      "ноя 2024", "дек 2024"}));
}

TEST(Buckets, LimitsAndEmptyRanges) {
  // These twenty years hold 7306 days, more than the limit, so the list is cut. The check on the
  // last start shows that the earliest buckets are the ones kept.
  auto daily = Buckets(day(2000, 1, 1), day(2020, 1, 1), "day");
  ASSERT_EQ(daily.size(), kMaxBuckets);
  EXPECT_EQ(daily.back().Start, day(2000, 1, 1) + int64_t(kMaxBuckets - 1) * kDay);
  // The range ends a day before it starts, and a day bucket has no earlier start to fall back on.
  EXPECT_TRUE(Buckets(day(2024, 2, 10), day(2024, 2, 9), "day").empty());
  // The month's start is on or before `to`, so its bucket exists.
  EXPECT_EQ(Buckets(day(2024, 2, 10), day(2024, 2, 9), "month").size(), 1u);
  // Here even the start of the month, 1 February, lies after the end of the range.
  EXPECT_TRUE(Buckets(day(2024, 2, 10), day(2024, 1, 31), "month").empty());
  // An unknown step gives an empty list.
  EXPECT_TRUE(Buckets(day(2024, 1, 1), day(2024, 3, 1), "fortnight").empty());
}

TEST(Buckets, IndexAgreesWithALinearSearch) {
  auto bs = Buckets(day(2023, 12, 20), day(2024, 3, 5), "month");
  // The days run from before the first bucket, which starts on 1 December, to after the last,
  // which ends on 31 March, so both outer sides are covered. Every t is a midnight, so comparing
  // with End inclusively takes in the last day of a bucket.
  for (int64_t t = day(2023, 11, 25); t <= day(2024, 4, 5); t += kDay) {
    int64_t want = -1;
    for (size_t i = 0; i < bs.size(); i++) {
      if (bs[i].Start <= t && t <= bs[i].End) want = static_cast<int64_t>(i);
    }
    SCOPED_TRACE(FormatDate(t));
    EXPECT_EQ(bucketIndex(bs, t), want);
  }
  // These are the days right next to the outer edges, followed by a list with no buckets at all.
  EXPECT_EQ(bucketIndex(bs, day(2023, 11, 30)), -1);
  EXPECT_EQ(bucketIndex(bs, day(2024, 4, 1)), -1);
  EXPECT_EQ(bucketIndex({}, day(2024, 1, 1)), -1);
}

// Two classifiers: «Статьи» with separate income and expense trees, and
// «Проекты» with one tree for both.
class TurnoverTest : public ::testing::Test {
 protected:
  // Enums based on Id convert to it without a cast. Currencies and accounts may share numbers
  // because they are looked up in separate lists.
  enum : Id { RUB = 1, EUR = 2, USD = 3 };
  enum : Id { A = 1, B = 2, E = 3, D = 4 };
  enum : Id {
    kIncRoot = 100,
    kSalary = 101,
    kExpRoot = 200,
    kFood = 201,
    kBread = 202,
    kTransport = 203,
    kEmpty = 204,
    kProjects = 300,
    kDacha = 301,
  };

  void SetUp() override {
    d.Currencies = {{RUB, "RUB", "Рубли", 2}, {EUR, "EUR", "Евро", 2}, {USD, "USD", "Доллары", 2}};
    // One dollar is 90 roubles. The euro has no rate at all, so its amounts cannot be converted to
    // either of the other currencies.
    d.Rates = {{1, day(2024, 1, 1), USD, RUB, 1 * U, 90 * U}};
    d.Accounts = {{A, "A", 0, RUB, "", false},
                  {B, "B", 0, RUB, "", false},
                  {D, "Доллары", 0, USD, "", false},
                  {E, "Евро-счёт", 0, EUR, "", false}};
    d.Categories = {
        {kProjects, "Все Проекты", "", std::nullopt},
        {kIncRoot, "Все Статьи прихода", "", std::nullopt},
        {kExpRoot, "Все Статьи расхода", "", std::nullopt},
        {kDacha, "Дача", "", kProjects},
        {kFood, "Еда", "", kExpRoot},
        {kSalary, "Зарплата", "", kIncRoot},
        {kEmpty, "Пусто", "", kExpRoot},
        {kTransport, "Транспорт", "", kExpRoot},
        {kBread, "Хлеб", "", kFood},
    };
    // The first classifier has a separate root for each direction, while the second gives the same
    // root for both, which the report must not show twice.
    d.Classifiers = {{1, "Статья", "Статьи", kIncRoot, kExpRoot, std::nullopt},
                     {2, "Проект", "Проекты", kProjects, kProjects, kProjects}};
    int n = 0;
    // Takes a positive amount and stores it as income on the receiving side and as a negative on
    // the paying side. The returned reference is good only until the next call, because adding to
    // the vector may move its elements; the two calls that change a row do so at once.
    auto add = [&](Kind k, OptId inc, OptId exp, Money amt, std::vector<Id> cats = {}) -> Tx& {
      Tx t;
      t.ID = ++n;
      // Rows are a minute apart, so all thirteen stay on 1 March.
      t.DateTime = t.BudgetDate = day(2024, 3, 1) + n * 60;
      t.Executed = true;
      t.Kind = k;
      t.IncAcc = inc;
      t.ExpAcc = exp;
      if (inc) t.IncAmt = amt;
      // For a fix the signed correction sits on the income side alone, so that it is not cancelled
      // by its own opposite.
      if (exp) t.ExpAmt = k == Kind::Balance ? 0 : -amt;
      t.Categories = std::move(cats);
      d.Txs.push_back(t);
      return d.Txs.back();
    };
    add(Kind::Income, A, {}, 1000 * U, {kSalary});
    add(Kind::Expense, {}, A, 300 * U, {kBread});
    add(Kind::Expense, {}, B, 500 * U, {kFood, kDacha, kTransport});  // last of «Статьи» wins
    // The only category belongs to the second classifier, so along the first one this counts as
    // unknown expense.
    add(Kind::Expense, {}, A, 7 * U, {kDacha});
    add(Kind::Income, B, {}, 5 * U);
    add(Kind::Transfer, B, A, 40 * U);
    add(Kind::Expense, {}, E, 100 * U, {kFood});  // no EUR rate
    add(Kind::Income, D, {}, 2 * U, {kSalary});   // 180 RUB
    add(Kind::Balance, A, A, 10 * U);
    add(Kind::Balance, B, B, -4 * U);
    // This row is not executed and the next is marked recurrent. Neither amount may show up in a
    // total, and their odd sizes would give them away.
    add(Kind::Expense, {}, A, 999 * U, {kFood}).Executed = false;
    add(Kind::Expense, {}, A, 888 * U, {kFood}).Recurrent = true;
    // Unlike the earlier transfer this one has a category, so a report on one of its accounts puts
    // it under that category and not in a row named after the other account.
    add(Kind::Transfer, A, B, 12 * U, {kTransport});
    // Runs once all rows are in place; a test that adds more has to call it again.
    d.index();
  }

  // The tree as indented lines "name income expense", in whole units.
  static std::vector<std::string> dump(const std::vector<Node>& nodes, int depth = 0) {
    // Goes depth first, so children follow their parent, two spaces deeper for each level.
    std::vector<std::string> out;
    for (const Node& n : nodes) {
      out.push_back(std::string(depth * 2, ' ') + n.Name + " " + Format(n.Income, 0) + " " +
                    Format(n.Expense, 0));
      for (auto& s : dump(n.Children, depth + 1)) out.push_back(s);
    }
    return out;
  }

  // No account set means the whole book.
  Turnover report(std::optional<std::unordered_set<Id>> accounts, Id classifier) {
    Filter f;
    f.Accounts = std::move(accounts);
    return TurnoverReport(d, f, classifier, RUB);
  }

  Data d;
};

TEST_F(TurnoverTest, WholeBookAlongTheFirstClassifier) {
  Turnover t = report(std::nullopt, 1);
  // Parents include their children: the 300 for bread shows up again in food and, with the 500 for
  // transport, in the root's 800. Siblings come largest first, and the category without any
  // amounts is left out.
  EXPECT_EQ(dump(t.Roots), (std::vector<std::string>{
                               "Все Статьи прихода 1180 0",
                               "  Зарплата 1180 0",
                               "Все Статьи расхода 0 -800",
                               "  Транспорт 0 -500",
                               "  Еда 0 -300",
                               "    Хлеб 0 -300",
                               "Неизвестный расход 0 -7",
                               "Неизвестный приход 5 0",
                           }));
  // Income is 1000 + 180 + 5, where 180 is the 2 dollars at 90, and expense is 300 + 500 + 7. Both
  // transfers stay out because each has its two sides within the book.
  EXPECT_EQ(t.Income, 1185 * U);
  EXPECT_EQ(t.Expense, -807 * U);
  EXPECT_EQ(t.Result, 378 * U);
  // The fixes give 10 - 4 = 6, which is kept apart and is not part of the result of 1185 - 807 =
  // 378.
  EXPECT_EQ(t.Corrections, 6 * U);
  EXPECT_EQ(t.Skipped, (std::vector<std::string>{"Евро-счёт"}));
  EXPECT_EQ(t.Roots[0].ID, kIncRoot);
  // Rows that stand for no category, such as the unknown ones, have the id 0.
  EXPECT_EQ(t.Roots.back().ID, 0);
}

// A transfer counts when just one of its accounts is selected. For A, income is 1000 + 12 and
// expense is 300 + 7 + 40. With A and B together both transfers drop out again.
TEST_F(TurnoverTest, TransfersCountOnlyAcrossTheSelection) {
  Turnover a = report(std::unordered_set<Id>{A}, 1);
  // The 12 received is income beneath the expense root, since the transfer's category lies in that
  // tree.
  EXPECT_EQ(dump(a.Roots), (std::vector<std::string>{
                               "Все Статьи прихода 1000 0",
                               "  Зарплата 1000 0",
                               "Все Статьи расхода 12 -300",
                               "  Еда 0 -300",
                               "    Хлеб 0 -300",
                               "  Транспорт 12 0",
                               "Перевод на счёт «B» 0 -40",
                               "Неизвестный расход 0 -7",
                           }));
  EXPECT_EQ(a.Income, 1012 * U);
  EXPECT_EQ(a.Expense, -347 * U);
  EXPECT_EQ(a.Corrections, 10 * U);
  // The euro account is not selected, so it is not reported as skipped.
  EXPECT_TRUE(a.Skipped.empty());

  Turnover b = report(std::unordered_set<Id>{B}, 1);
  EXPECT_EQ(dump(b.Roots), (std::vector<std::string>{
                               "Все Статьи расхода 0 -512",
                               "  Транспорт 0 -512",
                               "Перевод со счёта «A» 40 0",
                               "Неизвестный приход 5 0",
                           }));
  EXPECT_EQ(b.Corrections, -4 * U);

  Turnover ab = report(std::unordered_set<Id>{A, B}, 1);
  EXPECT_EQ(ab.Income, 1005 * U);
  EXPECT_EQ(ab.Expense, -807 * U);
}

TEST_F(TurnoverTest, ASharedTreeIsShownOnceAndNoClassifierMeansRowsOnly) {
  Turnover p = report(std::nullopt, 2);
  // The 500 expense has a category in each classifier, so here it joins the 7 under its project.
  // The 300 for bread has none in this one and becomes unknown.
  EXPECT_EQ(dump(p.Roots), (std::vector<std::string>{
                               "Все Проекты 0 -507",
                               "  Дача 0 -507",
                               "Неизвестный приход 1185 0",
                               "Неизвестный расход 0 -300",
                           }));
  // No classifier has this id, so every amount falls into the unknown rows while the totals stay
  // the same.
  Turnover none = report(std::nullopt, 42);
  EXPECT_EQ(dump(none.Roots), (std::vector<std::string>{
                                  "Неизвестный приход 1185 0",
                                  "Неизвестный расход 0 -807",
                              }));
  EXPECT_EQ(none.Result, 378 * U);
}

TEST_F(TurnoverTest, PeriodAndReportCurrency) {
  Filter f;
  // The day after all the rows.
  f.From = f.To = day(2024, 3, 2);
  Turnover empty = TurnoverReport(d, f, 1, RUB);
  EXPECT_TRUE(empty.Roots.empty());
  EXPECT_EQ(empty.Result, 0);
  // In dollars the rouble accounts convert at 1/90 and the euro account
  // still cannot: rounding is per amount, to a ten-thousandth.
  Turnover usd = TurnoverReport(d, Filter{}, 1, USD);
  // The last term is already in dollars and is added as it stands.
  EXPECT_EQ(usd.Income, mulDiv(1000 * U, 1, 90) + mulDiv(5 * U, 1, 90) + 2 * U);
  EXPECT_EQ(usd.Skipped, (std::vector<std::string>{"Евро-счёт"}));
  // With EUR as the report currency every other account is skipped, each
  // name once and in byte order.
  Turnover eur = TurnoverReport(d, Filter{}, 1, EUR);
  EXPECT_EQ(eur.Skipped, (std::vector<std::string>{"A", "B", "Доллары"}));
  EXPECT_EQ(eur.Expense, -100 * U);
  // The fixes are on rouble accounts, which cannot be converted to euros, so they drop out too.
  EXPECT_EQ(eur.Corrections, 0);
}

TEST_F(TurnoverTest, AccountsMissingFromTheBookDoNotBreakTheReport) {
  Tx t;
  t.ID = 100;
  t.DateTime = t.BudgetDate = day(2024, 4, 1);
  t.Executed = true;
  t.Kind = Kind::Transfer;
  // No account has this id. The transfer still counts as A's expense, and its row is given an
  // empty name.
  t.IncAcc = 77;
  t.IncAmt = 9 * U;
  t.ExpAcc = A;
  t.ExpAmt = -9 * U;
  d.Txs.push_back(t);
  // A fix on the missing account, on both sides. Since that account is not selected, the
  // corrections must stay at A's own 10.
  Tx fixGone = t;
  fixGone.ID = 101;
  fixGone.Kind = Kind::Balance;
  fixGone.ExpAcc = 77;
  d.Txs.push_back(fixGone);
  d.index();
  Turnover r = report(std::unordered_set<Id>{A}, 1);
  // The earlier 347 plus the 9 sent to the missing account.
  EXPECT_EQ(r.Expense, -356 * U);
  EXPECT_EQ(r.Corrections, 10 * U);
  auto rows = dump(r.Roots);
  // The next check steps back three rows from the end, so there must be at least three.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(rows.end() - 3, rows.end()),
            (std::vector<std::string>{"Перевод на счёт «B» 0 -40", "Перевод на счёт «» 0 -9",
                                      "Неизвестный расход 0 -7"}));
}

// A book whose category parents loop, as only a file written by another
// program can hold: the report must still end, showing each category once.
class TurnoverBookTest : public raru::testing::StoreFixture {};

TEST_F(TurnoverBookTest, AParentCycleInTheFileDoesNotMakeTheTreeEndless) {
  DataPtr d0 = data();
  const Classifier cls = d0->Classifiers.at(0);
  ASSERT_TRUE(cls.ExpenseRoot);
  const Id root = *cls.ExpenseRoot;
  const Id food = must(store_->AddCategory({"Еда", "", root}));
  const Id bread = must(store_->AddCategory({"Хлеб", "", food}));
  const Id cash = must(store_->AddAccount({"Касса", rub_, "", "", false, {}}));
  TxInput in;
  in.Kind = "expense";
  in.DateTime = "2025-01-10 12:00";
  in.Executed = true;
  in.ExpAcc = cash;
  in.ExpAmt = "30";
  in.Categories = {bread};
  must(store_->AddTx(in));
  in.ExpAmt = "12";
  in.Categories = {food};
  must(store_->AddTx(in));

  // Healthy first: the same figures must come out of the looped tree.
  Turnover before = TurnoverReport(*data(), Filter{}, cls.ID, rub_);
  ASSERT_EQ(before.Expense, -42 * U);

  // The store is closed before another connection changes the file, and the book is then opened
  // anew so that the report sees the change.
  store_.reset();
  // Food is under the root and bread under food, so putting the root under bread closes the loop
  // and leaves none of the three without a parent.
  raru::testing::RawExec(path_, "UPDATE Categories SET Parent=" + std::to_string(bread) +
                                    " WHERE Id=" + std::to_string(root));
  auto reopened = Open(path_, false);
  ASSERT_TRUE(reopened) << reopened.error().Text();
  store_ = std::move(*reopened);
  DataPtr d = data();
  // Makes sure the loop was really loaded; if opening had dropped it, the checks below would pass
  // without testing anything.
  ASSERT_EQ(d->CategoryByID(root)->Parent, OptId(bread));

  Turnover t = TurnoverReport(*d, Filter{}, cls.ID, rub_);
  EXPECT_EQ(t.Expense, -42 * U);
  EXPECT_EQ(t.Result, -42 * U);
  std::vector<Id> ids;
  // Collects the category ids of the whole tree but returns the sum of the given level only. The
  // sums of deeper levels are dropped on purpose, because a parent's figure already contains its
  // children's.
  std::function<Money(const std::vector<Node>&)> walk = [&](const std::vector<Node>& nodes) {
    Money sum = 0;
    for (const Node& n : nodes) {
      if (n.ID != 0) ids.push_back(n.ID);
      sum += n.Expense;
      walk(n.Children);
    }
    return sum;
  };
  // The roots add up to the total: nothing is counted twice or lost.
  EXPECT_EQ(walk(t.Roots), -42 * U);
  // Sorting brings equal ids together, so finding no equal neighbours proves that no category is
  // shown twice.
  std::vector<Id> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// Here the store works out the corrections itself from the balances set. Cash stands at 100 + 1000
// - 300 - 50 = 750 when it is fixed at 800, giving +50, and card goes from 50 to 45, giving -5.
TEST_F(TurnoverBookTest, FixesTransfersAndCategoriesAsTheStoreWritesThem) {
  const Classifier cls = data()->Classifiers.at(0);
  const Id salary = must(store_->AddCategory({"Зарплата", "", *cls.IncomeRoot}));
  const Id food = must(store_->AddCategory({"Еда", "", *cls.ExpenseRoot}));
  const Id bread = must(store_->AddCategory({"Хлеб", "", food}));
  const Id cash = must(store_->AddAccount({"Касса", rub_, "100", "", false, {}}));
  const Id card = must(store_->AddAccount({"Карта", rub_, "", "", false, {}}));
  TxInput pay = executed("income", "2025-03-01", cash, 0, "1000");
  pay.Categories = {salary};
  must(store_->AddTx(pay));
  TxInput loaf = executed("expense", "2025-03-02", 0, cash, "300");
  loaf.Categories = {bread};
  must(store_->AddTx(loaf));
  must(store_->AddTx(executed("transfer", "2025-03-03", card, cash, "50")));
  TxInput fixCard = executed("balance", "2025-03-04", card, 0, "");
  fixCard.Balance = "45";  // 50 -> 45
  must(store_->AddTx(fixCard));
  TxInput fixCash = executed("balance", "2025-03-05", cash, 0, "");
  fixCash.Balance = "800";  // 750 -> 800
  must(store_->AddTx(fixCash));
  DataPtr d = data();

  Filter march;
  march.From = FromCivil(2025, 3, 1);
  march.To = FromCivil(2025, 3, 31);
  // The transfer of 50 is invisible for the whole book, an expense for cash and income for card.
  // The corrections are 50 and -5 by account and 45 together.
  const struct {
    const char* name;
    std::optional<std::unordered_set<Id>> accounts;
    Money income, expense, corrections;
    std::vector<std::string> rows;  // the rows that are not categories
  } cases[] = {
      {"whole book", std::nullopt, 1000 * U, -300 * U, 45 * U, {}},
      {"cash only", std::unordered_set<Id>{cash}, 1000 * U, -350 * U, 50 * U,
       {"Перевод на счёт «Карта» 0 -50"}},
      {"card only", std::unordered_set<Id>{card}, 50 * U, 0, -5 * U,
       {"Перевод со счёта «Касса» 50 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Filter f = march;
    f.Accounts = c.accounts;
    Turnover t = TurnoverReport(*d, f, cls.ID, rub_);
    EXPECT_EQ(t.Income, c.income);
    EXPECT_EQ(t.Expense, c.expense);
    EXPECT_EQ(t.Result, c.income + c.expense);
    EXPECT_EQ(t.Corrections, c.corrections);
    std::vector<std::string> rows;
    for (const Node& n : t.Roots) {
      // Only rows without a category are collected, since the category tree is checked separately
      // below.
      if (n.ID == 0) {
        rows.push_back(n.Name + " " + Format(n.Income, 0) + " " + Format(n.Expense, 0));
      }
    }
    EXPECT_EQ(rows, c.rows);
  }
  // The category sums sit under the classifier's own roots.
  Turnover all = TurnoverReport(*d, march, cls.ID, rub_);
  // Exactly two roots means no unknown or transfer rows: the income and the expense both have
  // categories, and the transfer stays within the book.
  ASSERT_EQ(all.Roots.size(), 2u);
  EXPECT_EQ(all.Roots[0].ID, *cls.IncomeRoot);
  EXPECT_EQ(all.Roots[1].ID, *cls.ExpenseRoot);
  ASSERT_EQ(all.Roots[1].Children.size(), 1u);
  EXPECT_EQ(all.Roots[1].Children[0].ID, food);
  // The expense was entered under bread, so this figure reached food by being added up from its
  // child.
  EXPECT_EQ(all.Roots[1].Children[0].Expense, -300 * U);
}

}  // namespace
}  // namespace raru
