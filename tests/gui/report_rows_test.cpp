/*
 * Checks how report results are turned into table rows, chart series and summary texts. The
 * fixture fills a fresh book in a temporary folder and keeps a handle to its data; its tests run a
 * raru report on that data and pass the result to the row or chart builder. The plain tests build
 * nodes, series or budget rows by hand to reach edge cases such as rounding, deep nesting and
 * overflow. Report sums are counted in ten-thousandths of a currency unit, so 1000 * 1e4 stands
 * for 1000,00.
 */
#include "gui/pages/report_rows.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "gui/pages/budget_rows.h"
#include "gui/widgets/values.h"
#include "raru/budget_report.h"
#include "raru/dates.h"
#include "report_book.h"

namespace gui {
namespace {

using test::reportBook;

// Handed to the row builders as arguments, so the colour checks compare with these two values and
// do not depend on a theme.
const QColor kPos(0, 99, 0), kNeg(208, 59, 59);

class reportRows : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the setup and gtest then skips the test body, so the tests can use
  // store and d without checking them.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("r.qmt").toStdString();
    ASSERT_TRUE(raru::Create(path));
    auto s = raru::Open(path, false);
    ASSERT_TRUE(s) << s.error().Text();
    store = std::move(*s);
    b = test::fillReportBook(*store);
    (void)store->Read([&](const raru::DataPtr& x) {
      // Copies the handle out of the callback so that the tests can go on using the data after
      // Read returns. The read comes after the fill, otherwise d would show the book without its
      // entries.
      d = x;
      return raru::Status{};
    });
  }
  // Takes the whole of 2025 for the first classifier, with sums in roubles. The rows built from
  // the result hold pointers into its Roots, so a test must keep the returned object alive while
  // it looks at them.
  raru::Turnover turnover() {
    raru::Filter f;
    f.From = raru::FromCivil(2025, 1, 1);
    f.To = raru::FromCivil(2025, 12, 31);
    return raru::TurnoverReport(*d, f, d->Classifiers.at(0).ID, b.rub);
  }
  // Declared before store so that it is destroyed after it: the book is closed before its folder
  // is removed.
  QTemporaryDir dir;
  std::unique_ptr<raru::Store> store;
  reportBook b;
  raru::DataPtr d;
};

// Reduces rows to their texts, so one comparison covers the whole table, including the number and
// order of rows.
std::vector<QStringList> cells(const std::vector<trow>& rows) {
  std::vector<QStringList> out;
  for (const trow& r : rows) out.push_back(r.cells);
  return out;
}

TEST_F(reportRows, TurnoverRowsFollowTheReportTree) {
  const raru::Turnover t = turnover();
  // The total adds the sizes of both sides, not their difference: 750 of income and 250 of expense
  // give 1000. That is the base of the share column, hence 75 % and 25 %.
  const double total = turnoverTotal(t);
  EXPECT_EQ(total, 1000 * 1e4);
  openMap open;
  std::vector<trow> rows = turnoverRows(t.Roots, open, total, 2, kPos, kNeg);
  // Top-level rows start open, everything below closed: the café is hidden.
  const std::vector<QStringList> want = {
      {"▾  Все статьи прихода", "750,00", "", "75 %"},
      {"           Зарплата", "750,00", "", "75 %"},
      {"▾  Все статьи расхода", "", "-250,00", "25 %"},
      {"      ▸  Еда", "", "-250,00", "25 %"},
  };
  EXPECT_EQ(cells(rows), want);
  // Every row is the report's own node, with its sums.
  ASSERT_EQ(rows.size(), 4u);
  // The type in any_cast has to match the stored one exactly, const included; otherwise the result
  // is null and the next check fails.
  const auto* food = std::any_cast<const raru::Node*>(rows[3].data);
  EXPECT_EQ(food, &t.Roots[1].Children[0]);
  EXPECT_EQ(food->ID, b.food);
  EXPECT_TRUE(rows[0].group);
  EXPECT_FALSE(rows[3].group);
  EXPECT_TRUE(rows[3].branch);
  EXPECT_EQ(rows[3].colors.value(2), kNeg);
  EXPECT_EQ(std::get<std::int64_t>(*rows[3].key), b.food);

  // The map is keyed by node ID and overrides the default state both ways. Opening the food node
  // adds the café row and closing the income root hides the salary row, so the count stays at four
  // while the rows differ.
  open[b.food] = true;
  open[t.Roots[0].ID] = false;
  rows = turnoverRows(t.Roots, open, total, 2, kPos, kNeg);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].cells[0].toStdString(), "▸  Все статьи прихода");
  EXPECT_EQ(rows[3].cells, (QStringList{"                 Кафе", "", "-50,00", "5 %"}));
}

TEST_F(reportRows, TilesAndSkippedAccounts) {
  const raru::Turnover t = turnover();
  EXPECT_EQ(turnoverTiles(t, 2, "RUB"),
            (QStringList{"750,00 RUB", "-250,00 RUB", "500,00 RUB", "10,00 RUB"}));
  EXPECT_EQ(skippedText(t.Skipped).toStdString(), "Не включены (нет курса валюты): Кошелёк");
  EXPECT_EQ(skippedText({}), QString());

  // A period without entries gives no rows at all, not even the two roots, while the tiles still
  // show a formatted zero.
  raru::Filter none;
  none.From = raru::FromCivil(2030, 1, 1);
  none.To = raru::FromCivil(2030, 12, 31);
  const raru::Turnover empty = raru::TurnoverReport(*d, none, d->Classifiers.at(0).ID, b.rub);
  EXPECT_TRUE(turnoverRows(empty.Roots, {}, turnoverTotal(empty), 2, kPos, kNeg).empty());
  EXPECT_EQ(turnoverTiles(empty, 2, "RUB").front().toStdString(), "0,00 RUB");
}

// Shares are taken from the size of the sum and rounded to one decimal. -250 of 1000 gives 25,
// shown without ",0"; -12,34 of 1000 gives 1,234, shown as 1,2. A zero total leaves the cell
// empty, which avoids a division by zero.
TEST(turnoverShare, OneDecimalWithoutATrailingZero) {
  raru::Node a{1, "a", 0, -250 * 10000, {}};
  raru::Node c{2, "c", 0, -123400, {}};
  auto share = [](const raru::Node& n, double total) {
    return turnoverRows({n}, {}, total, 2, kPos, kNeg).at(0).cells[3].toStdString();
  };
  EXPECT_EQ(share(a, 1000 * 1e4), "25 %");
  EXPECT_EQ(share(c, 1000 * 1e4), "1,2 %");
  EXPECT_EQ(share(c, 0), "");
}

TEST_F(reportRows, DynamicsSeriesAreColouredByTheirPlaceInTheBook) {
  const raru::Dynamics r =
      raru::DynamicsReport(*d, raru::FromCivil(2025, 1, 1), raru::FromCivil(2025, 3, 31), "month",
                           std::nullopt, b.rub, false);
  const chartData c = dynamicsChart(*d, r);
  EXPECT_EQ(c.labels, (std::vector<QString>{"янв 2025", "фев 2025", "мар 2025"}));
  ASSERT_EQ(c.series.size(), 2u);
  EXPECT_EQ(c.series[0].name.toStdString(), "Еда");
  // Chart values are in whole currency units, unlike the sums in nodes. March has no spending but
  // still gets a 0, which keeps the values in step with the three labels.
  EXPECT_EQ(c.series[0].values, (std::vector<double>{200, 50, 0}));
  EXPECT_EQ(c.series[1].slot, 2);
  EXPECT_TRUE(c.bar);
  // Both numbers have to be small enough for bars: 3 with 24 still passes, while 4 with 12 and 3
  // with 25 each break one limit.
  EXPECT_TRUE(useBars(3, 24));
  EXPECT_FALSE(useBars(4, 12));
  EXPECT_FALSE(useBars(3, 25));
}

TEST_F(reportRows, BalanceTableTakesTotalAndTheLargestAccounts) {
  const raru::BalanceSeries r = raru::BalanceReport(
      *d, raru::FromCivil(2025, 1, 1), raru::FromCivil(2025, 3, 31), "month", std::nullopt, b.rub);
  const chartData c = balanceChart(r);
  ASSERT_EQ(c.series.size(), 1u);
  EXPECT_EQ(c.series[0].name.toStdString(), "Всего");
  EXPECT_EQ(c.series[0].values, (std::vector<double>{1550, 1500, 1510}));
  const std::vector<chartSeries> table = balanceTable(r);
  ASSERT_EQ(table.size(), 3u);  // the EUR wallet has no rate and no line
  EXPECT_EQ(table[1].name.toStdString(), "Карта");
  // Accounts are ranked by the size of the balance without its sign, so a debt of 10 is listed
  // like any other account.
  EXPECT_EQ(table[2].values.back(), -10);

  raru::BalanceSeries many;
  many.Total = {0};
  // Nine lines end on 0, 1, 2, 0, 1, 2 and so on. The table holds the total and six of them: a2,
  // a5, a8 with 2, then a1, a4, a7 with 1.
  for (int i = 0; i < 9; ++i) {
    many.Lines.push_back({i, "a" + std::to_string(i), {static_cast<raru::Money>(i % 3) * 10000}});
  }
  // A line without points has no last value to rank by; it must neither break the sort nor take
  // one of the six places.
  many.Lines.push_back({99, "none", {}});
  const std::vector<chartSeries> top = balanceTable(many);
  ASSERT_EQ(top.size(), 7u);
  // |2| first in the report's order, then |1|; ties keep their order.
  EXPECT_EQ(top[1].name.toStdString(), "a2");
  EXPECT_EQ(top[3].name.toStdString(), "a8");
  EXPECT_EQ(top[4].name.toStdString(), "a1");
}

TEST_F(reportRows, RatePairsKeepTheirDirection) {
  const std::vector<ratePair> pairs = ratePairs(*d);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairText(*d, pairs[0]).toStdString(), "USD → RUB");
  EXPECT_EQ(pairText(*d, pairs[1]).toStdString(), "RUB → USD");
  const chartData c =
      rateChart(*d, pairs[0], raru::FromCivil(2025, 1, 1), raru::FromCivil(2025, 12, 31));
  EXPECT_EQ(c.labels, (std::vector<QString>{"01.01.2025", "01.02.2025"}));
  EXPECT_EQ(c.series.at(0).values, (std::vector<double>{90, 95}));
  // Both ends of the period count: starting on 2 January drops the first rate, and ending on 1
  // February keeps the second.
  EXPECT_EQ(rateChart(*d, pairs[0], raru::FromCivil(2025, 1, 2), raru::FromCivil(2025, 2, 1))
                .labels.size(),
            1u);
  // The opposite pair shows its own stored rate of 0,01, not one worked out from 90 or 95.
  EXPECT_EQ(rateChart(*d, pairs[1], 0, raru::FromCivil(2030, 1, 1)).series.at(0).values,
            (std::vector<double>{0.01}));
}

TEST(dataRows, LabelsValuesAndNegativeColour) {
  // Series b is one value short of the labels, and its missing cell reads 0. Column 0 holds the
  // label, so the first series is column 1 in the colour map, and the key is the row's index.
  std::vector<chartSeries> s{{"a", {1.5, -2}, 1}, {"b", {3}, 2}};
  auto rows = dataRows(
      {"x", "y"}, s, [](double v) { return decimal(2, v); }, kNeg);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cells, (QStringList{"x", "1,5", "3"}));
  EXPECT_EQ(rows[1].cells, (QStringList{"y", "-2", "0"}));
  EXPECT_EQ(rows[1].colors.value(1), kNeg);
  EXPECT_FALSE(rows[0].colors.contains(1));
  EXPECT_EQ(std::get<std::int64_t>(*rows[1].key), 1);
}

TEST_F(reportRows, BudgetRowsAndMarks) {
  const std::vector<raru::BudgetRow> report = raru::BudgetReport(*d, 2025, b.rub);
  const std::vector<trow> rows = budgetRows(report, 2, kNeg);
  ASSERT_EQ(rows.size(), 2u);
  // The group: its own 100 a month plus the member's 200; within the plan.
  EXPECT_EQ(rows[0].cells.mid(0, 5), (QStringList{"Расходы", fmtMoney(14000000, 2), "250,00",
                                                  fmtMoney(11500000, 2), "✓ в пределах"}));
  EXPECT_TRUE(rows[0].colors.empty());
  // The member takes its series' name; it exceeds its 200.
  EXPECT_EQ(rows[1].cells.mid(0, 5),
            (QStringList{"      Еда", "200,00", "250,00", "-50,00", "▲ превышен"}));
  EXPECT_EQ(rows[1].colors.value(3), kNeg);
  EXPECT_EQ(rows[1].colors.value(4), kNeg);
  // Five summary columns and one for each of the twelve months, so January is column 5.
  ASSERT_EQ(rows[1].cells.size(), 17);
  EXPECT_EQ(rows[1].cells[5].toStdString(), "200,00");  // January
  EXPECT_EQ(rows[1].cells[6].toStdString(), "50,00");
  EXPECT_EQ(rows[1].cells[7].toStdString(), "");  // a month without figures
  EXPECT_EQ(std::any_cast<raru::BudgetRow>(rows[1].data).ID, b.budgetFood);
}

TEST(budgetRows, NoPlanDeepChainsAndOrphans) {
  std::vector<raru::BudgetRow> rows;
  // A chain in which each item is the parent of the next, 25 levels deep. Rows stop at depth 20,
  // which gives 21 of them and bounds the descent.
  for (int i = 1; i <= 25; ++i) {
    raru::BudgetRow r;
    r.ID = i;
    if (i > 1) r.Parent = i - 1;
    r.Name = "x";
    rows.push_back(r);
  }
  raru::BudgetRow orphan;
  orphan.ID = 100;
  // No row has the ID 77, so this item is reached from no root and is left out.
  orphan.Parent = 77;
  rows.push_back(orphan);
  raru::BudgetRow within;
  within.ID = 200;
  within.Plan = 1000 * 10000;
  within.Fact = 800 * 10000;
  rows.push_back(within);
  const std::vector<trow> out = budgetRows(rows, 2, kNeg);
  ASSERT_EQ(out.size(), 22u);  // depths 0 to 20, then the planned item; no orphan
  EXPECT_EQ(out[20].depth, 20);
  // With a zero plan there is nothing to compare with: plan, remainder and mark stay empty, and
  // just the fact is printed.
  EXPECT_EQ(out[0].cells.mid(1, 4), (QStringList{"", "0,00", "", ""}));
  EXPECT_EQ(out[21].cells.mid(1, 4),
            (QStringList{fmtMoney(10000000, 2), "800,00", "200,00", "✓ в пределах"}));
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

// A report sum past the 64-bit range comes as kMoneyOverflow: shown as that
// error, never as a share, a wrapped remainder or a misplaced sort.
TEST(reportRowsOverflow, SumsPastTheRangeAreShownAsTheError) {
  const std::string tooLarge = raru::kTooLarge;
  raru::Node n{1, "a", raru::kMoneyOverflow, -10000, {}};
  // The row is copied out of a temporary list, and its data pointer refers to a node in that list,
  // so the checks look at the cells alone.
  const trow r = turnoverRows({n}, {}, 1e8, 2, kPos, kNeg).at(0);
  EXPECT_EQ(r.cells[1].toStdString(), tooLarge);
  EXPECT_EQ(r.cells[3].toStdString(), "");
  raru::Turnover t;
  t.Income = raru::kMoneyOverflow;
  // An overflowed side makes the whole total 0, which in turn leaves the shares empty instead of
  // computing them from the marker value.
  EXPECT_EQ(turnoverTotal(t), 0);

  raru::BalanceSeries b;
  b.Total = {0};
  b.Lines = {{1, "small", {10000}}, {2, "huge", {raru::kMoneyOverflow}}};
  // The overflowed balance ranks as the largest, ahead of "small"; index 0 is the total.
  EXPECT_EQ(balanceTable(b).at(1).name.toStdString(), "huge");

  raru::BudgetRow over;
  over.ID = 1;
  over.Plan = 10000;
  over.Fact = raru::kMoneyOverflow;
  const trow row = budgetRows({over}, 2, kNeg).at(0);
  // The remainder cannot be computed from an overflowed fact, so its cell carries the error text,
  // yet the item still counts as over its plan.
  EXPECT_EQ(row.cells[3].toStdString(), tooLarge);
  EXPECT_EQ(row.cells[4].toStdString(), kOverBudget);
}

}  // namespace
}  // namespace gui
