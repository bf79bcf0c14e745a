/*
 * Checks the filter, the paging and the totals of Query. Most tests fill a Data in memory with a
 * few operations and call either Filter::Match on each of them or Query for a whole page,
 * comparing ids and per-currency sums. Match results come in the order of the list, while pages
 * come newest first, so the expected ids run in opposite directions. The last test repeats the
 * main checks on a book written through a Store, where signs, flags and recurrence are what the
 * store saved rather than what a helper set.
 */
#include "raru/query.h"

#include <gtest/gtest.h>

#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/recurrence.h"
#include "raru/tx_input.h"
#include "store_fixture.h"

namespace raru {
namespace {

// Money is a scaled integer, so amounts are written as multiples of this unit: 7 * U is seven
// whole units.
constexpr Money U = kMoneyScale;
enum : Id { A = 1, B = 2, C = 3 };  // accounts: A and B in currency 10, C in 20

using IdSet = std::unordered_set<Id>;

// Filter tells a missing set from an empty one: nullopt puts no restriction, an empty set matches
// nothing. This helper always gives a present set, even for {}.
std::optional<IdSet> IdSetOf(std::initializer_list<Id> ids) { return IdSet(ids); }

// Every date here falls in 2024, a leap year, which is why 29 February can serve as an upper
// bound.
int64_t at(int m, int d, int h = 0, int mi = 0) { return FromCivil(2024, m, d, h, mi); }

// The base of the other builders. The budget date follows the operation date unless a test
// overrides it, and the expense side stays unset.
Tx income(Id id, int64_t when, Id acc, Money amt) {
  Tx t;
  t.ID = id;
  t.DateTime = t.BudgetDate = when;
  t.Executed = true;
  t.IncAcc = acc;
  t.IncAmt = amt;
  t.Kind = Kind::Income;
  return t;
}

// Takes a positive amount and stores it negated, as expense amounts are negative: expense(5, ...,
// 3 * U) adds -3 * U to the totals. The income side is reset, not zeroed, so that the operation
// has no income account.
Tx expense(Id id, int64_t when, Id acc, Money amt) {
  Tx t = income(id, when, acc, 0);
  t.IncAcc.reset();
  t.IncAmt.reset();
  t.ExpAcc = acc;
  t.ExpAmt = -amt;
  t.Kind = Kind::Expense;
  return t;
}

// One operation carries both sides: +amt on `to` and -amt on `from`. Either account therefore
// selects it.
Tx transfer(Id id, int64_t when, Id from, Id to, Money amt) {
  Tx t = income(id, when, to, amt);
  t.ExpAcc = from;
  t.ExpAmt = -amt;
  t.Kind = Kind::Transfer;
  return t;
}

// A balance fix names the same account on both sides and keeps its delta as an income amount.
// Totals must skip it by kind, since the amount alone looks like real income.
Tx fix(Id id, int64_t when, Id acc, Money delta) {
  Tx t = income(id, when, acc, delta);
  t.ExpAcc = acc;
  t.ExpAmt = 0;
  t.Kind = Kind::Balance;
  return t;
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.Currencies = {{10, "RUB", "Рубли", 2}, {20, "USD", "Доллары", 2}};
    d.Accounts = {{A, "Аренда", 0, 10, "", false},
                  {B, "Банк", 0, 10, "", false},
                  {C, "Карта", 0, 20, "", false}};
  }
  // Tests replace the operations only through here, so that index() runs over the finished list
  // before any query.
  void set(std::vector<Tx> txs) {
    d.Txs = std::move(txs);
    d.index();
  }
  // Ids in page order, so a comparison checks the sorting as well as the selection.
  std::vector<Id> ids(const Page& p) {
    std::vector<Id> out;
    for (const Tx* t : p.Items) out.push_back(t->ID);
    return out;
  }
  // Runs the filter alone, without the sorting and paging of Query. The ids keep the order of
  // d.Txs, so expected lists follow the order given to set().
  std::vector<Id> matching(const Filter& f) {
    std::vector<Id> out;
    for (const Tx& t : d.Txs) {
      if (f.Match(t)) out.push_back(t.ID);
    }
    return out;
  }

  Data d;
};

TEST_F(QueryTest, DateBoundsAreWholeDaysInclusive) {
  // The last minute of the day: a bound of 15 March given as midnight must still let it in, while
  // midnight of 16 March stays out.
  Tx late = expense(3, at(3, 15, 23, 59), A, U);
  Tx budgeted = expense(4, at(3, 20), A, U);
  // The two dates fall in different months, so this operation moves between February and March
  // depending on ByBudget.
  budgeted.BudgetDate = at(2, 20);
  set({expense(1, at(3, 14, 23, 59), A, U), expense(2, at(3, 15), A, U), late, budgeted,
       expense(5, at(3, 16), A, U)});
  const struct {
    const char* name;
    Filter f;
    std::vector<Id> want;
  } cases[] = {
      {"one day", {.From = at(3, 15), .To = at(3, 15)}, {2, 3}},
      {"from only", {.From = at(3, 16)}, {4, 5}},
      {"to only", {.To = at(3, 14)}, {1}},
      {"none", {}, {1, 2, 3, 4, 5}},
      {"by budget, February", {.From = at(2, 1), .To = at(2, 29), .ByBudget = true}, {4}},
      {"by budget, March", {.From = at(3, 1), .To = at(3, 31), .ByBudget = true}, {1, 2, 3, 5}},
      {"by date, February", {.From = at(2, 1), .To = at(2, 29)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matching(c.f), c.want);
  }
}

TEST_F(QueryTest, AccountCategoryAndStateRestrictions) {
  Tx cat = expense(2, at(1, 2), B, U);
  // Two categories, while the filter asks for 8 alone: one shared category is enough to match.
  cat.Categories = {7, 8};
  Tx planned = expense(3, at(1, 3), C, U);
  planned.Executed = false;
  // Planned and recurring at once, so this operation answers to both states, and "executed" and
  // "once" must each leave it out.
  planned.Recurrent = true;
  Tx locked = income(4, at(1, 4), A, U);
  locked.Locked = true;
  set({transfer(1, at(1, 1), A, B, U), cat, planned, locked});
  const struct {
    const char* name;
    Filter f;
    std::vector<Id> want;
  } cases[] = {
      {"account on the expense side", {.Accounts = IdSetOf({A})}, {1, 4}},
      {"account on the income side", {.Accounts = IdSetOf({B})}, {1, 2}},
      {"empty account set", {.Accounts = IdSetOf({})}, {}},
      {"category", {.Categories = IdSetOf({8})}, {2}},
      {"empty category set", {.Categories = IdSetOf({})}, {}},
      {"executed", {.State = "executed"}, {1, 2, 4}},
      {"unexecuted", {.State = "unexecuted"}, {3}},
      {"recurring", {.State = "recurring"}, {3}},
      {"once", {.State = "once"}, {1, 2, 4}},
      {"locked", {.State = "locked"}, {4}},
      {"unlocked", {.State = "unlocked"}, {1, 2, 3}},
      {"unknown state", {.State = "Executed"}, {1, 2, 3, 4}},
  };
  // The last case pins two rules: state names are case-sensitive, and an unknown one restricts
  // nothing instead of matching nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matching(c.f), c.want);
  }
}

TEST_F(QueryTest, TextSearchLowersCommentAndExtraFields) {
  Tx a = expense(1, at(1, 1), A, U);
  a.Comment = "Аренда за май";
  Tx b = expense(2, at(1, 2), B, U);
  b.Extra = {"", "АРЕНДА", "", ""};
  Tx c = expense(3, at(1, 3), A, U);  // its account is named «Аренда»
  c.Comment = "Коммуналка";
  Tx e = expense(4, at(1, 4), B, U);
  e.Extra = {"", "", "", "x"};
  set({a, b, c, e});
  EXPECT_EQ(matching({.Query = "аренда"}), (std::vector<Id>{1, 2}));
  // The separators are there even between empty fields: comment "" + 3
  // empty extras + "x".
  EXPECT_EQ(matching({.Query = "    x"}), (std::vector<Id>{4}));
  // Only the stored text is lowered, not the query. Whoever fills Filter::Query has to lower it
  // first, or capitals find nothing.
  EXPECT_EQ(matching({.Query = "АРЕНДА"}), (std::vector<Id>{}));
}

// The mapping is one code point to one: "İ" becomes a plain "i", without the combining dot of the
// full Unicode mapping. Bytes that are not valid UTF-8 pass through unchanged, so lowering cannot
// lose data.
TEST(LowerUtf8, FollowsTheUnicodeMapping) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"ABC xyz 09", "abc xyz 09"}, {"ЁЖИК Ѐ", "ёжик ѐ"}, {"ÀÉÎ Ÿ", "àéî ÿ"},
      {"ΑΒΓ Ω", "αβγ ω"},           {"ǅ Ⅻ Ａ", "ǆ ⅻ ａ"}, {"İ", "i"},
      {"\xff\xd0", "\xff\xd0"},  // broken bytes stay
      {"\xc0\xc1", "\xc0\xc1"},  // overlong stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(LowerUtf8(c.in), c.want);
  }
}

// A transfer between two selected accounts moves money inside the selection and counts nothing.
// With A alone it is an outflow, -50 - 3 = -53; with B alone an inflow of 50; with both only the
// expense of 3 is left.
TEST_F(QueryTest, TotalsByCurrencyLeaveTransfersInsideTheSelectionOut) {
  // The large amount makes a mistake plain: were planned operations counted, the income of
  // currency 10 would jump by 1000.
  Tx unexecuted = income(4, at(1, 4), A, 1000 * U);
  unexecuted.Executed = false;
  set({transfer(1, at(1, 1), A, B, 50 * U), income(2, at(1, 2), C, 7 * U),
       fix(3, at(1, 3), A, 10 * U), unexecuted, expense(5, at(1, 5), A, 3 * U)});
  const struct {
    const char* name;
    std::optional<IdSet> accounts;
    std::vector<Total> want;
  } cases[] = {
      {"no account filter", std::nullopt, {{10, 0, -3 * U}, {20, 7 * U, 0}}},
      {"A only", IdSetOf({A}), {{10, 0, -53 * U}}},
      {"B only", IdSetOf({B}), {{10, 50 * U, 0}}},
      {"A and B", IdSetOf({A, B}), {{10, 0, -3 * U}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Filter f;
    f.Accounts = c.accounts;
    Page p = Query(d, f, 0, 0);
    // The sizes must agree before the loop indexes both lists. It also proves that a currency
    // without counted operations gets no row: with A only, currency 20 is absent.
    ASSERT_EQ(p.Totals.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(p.Totals[i].Currency, c.want[i].Currency);
      EXPECT_EQ(p.Totals[i].Income, c.want[i].Income);
      EXPECT_EQ(p.Totals[i].Expense, c.want[i].Expense);
    }
  }
  // The fix and the unexecuted income are listed though they count nothing.
  Page all = Query(d, {.Accounts = IdSetOf({A})}, 0, 0);
  EXPECT_EQ(ids(all), (std::vector<Id>{5, 4, 3, 1}));
  // The planned income is selected here, yet the totals are empty rather than a row of zeros.
  EXPECT_TRUE(Query(d, {.State = "unexecuted"}, 0, 0).Totals.empty());
}

// Account 99 is not among the accounts of SetUp, so it has no currency to look up. Its income is
// kept under currency 0 instead of being dropped, and that row comes before currency 20.
TEST_F(QueryTest, AnAccountMissingFromTheBookCountsUnderCurrencyZero) {
  set({income(1, at(1, 1), 99, 5 * U), income(2, at(1, 2), C, 1 * U)});
  Page p = Query(d, {}, 0, 0);
  ASSERT_EQ(p.Totals.size(), 2u);
  EXPECT_EQ(p.Totals[0].Currency, 0);
  EXPECT_EQ(p.Totals[0].Income, 5 * U);
  EXPECT_EQ(p.Totals[1].Currency, 20);
}

TEST_F(QueryTest, PagesAreNewestFirstAndCountCoversEverything) {
  std::vector<Tx> txs;
  for (Id i = 1; i <= 7; i++) txs.push_back(expense(i, at(1, static_cast<int>(i)), A, i * U));
  // On account B, so it shows that offset, Count and totals all work on the filtered list: counted
  // in, it would give 8 operations and -29.
  txs.push_back(expense(8, at(1, 8), B, U));  // filtered out below
  set(txs);
  Filter f{.Accounts = IdSetOf({A})};
  const struct {
    int64_t offset, limit;
    std::vector<Id> want;
  } cases[] = {
      {0, 0, {7, 6, 5, 4, 3, 2, 1}},   {2, 3, {5, 4, 3}}, {5, 10, {2, 1}}, {7, 0, {}},
      {-1, -1, {7, 6, 5, 4, 3, 2, 1}}, {0, 1, {7}},
  };
  // A limit of 0 or below means no limit, and a negative offset counts as 0. Offset 2 with limit 3
  // skips 7 and 6 and gives 5, 4, 3; offset 7 is past the end and gives an empty page.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "," << c.limit);
    Page p = Query(d, f, c.offset, c.limit);
    EXPECT_EQ(ids(p), c.want);
    EXPECT_EQ(p.Count, 7);
    ASSERT_EQ(p.Totals.size(), 1u);
    // 1 + 2 + ... + 7 = 28 on every page, even the empty one, as totals cover the whole selection
    // and not the items shown.
    EXPECT_EQ(p.Totals[0].Expense, -28 * U);
  }
}

// The filter and the totals over a book made through the store: the texts,
// flags, signs and recurrence as the store writes them.
class QueryBookTest : public raru::testing::StoreFixture {};

TEST_F(QueryBookTest, FilterAndTotalsOfABookMadeByTheStore) {
  const Id usd = must(store_->AddCurrency({"USD", "Доллары", 2}));
  const Id cash = must(store_->AddAccount({"Аренда", rub_, "", "", false, {}}));
  const Id card = must(store_->AddAccount({"Карта", rub_, "", "", false, {}}));
  const Id dollars = must(store_->AddAccount({"Доллары", usd, "", "", false, {}}));
  TxInput rent = executed("expense", "2025-05-03 23:59", 0, cash, "300");
  rent.Comment = "Аренда за май";
  const Id rentId = must(store_->AddTx(rent));
  // The capitals are in an extra field, so finding this by "аренд" needs both the lowering and the
  // search beyond the comment.
  TxInput shout = executed("income", "2025-05-04", dollars, 0, "7");
  shout.Extra = {"", "ЗА АРЕНДУ", "", ""};
  shout.Locked = true;
  const Id shoutId = must(store_->AddTx(shout));
  // The income account comes first in executed(), so this moves 50 from cash to card.
  const Id moveId = must(store_->AddTx(executed("transfer", "2025-05-05", card, cash, "50")));
  TxInput plan = executed("expense", "2025-05-06", 0, card, "1000");
  plan.Executed = false;
  Recurrence r;
  r.Recurrent = true;
  r.Type = kMonthlyOnDay;
  r.DayOfMonth = 6;
  r.Interval = 1;
  plan.Recurrence = r;
  const Id planId = must(store_->AddTx(plan));
  // A fix is given by the balance it sets, not by an amount, hence the empty amount.
  TxInput fix = executed("balance", "2025-05-07", card, 0, "");
  fix.Balance = "60";
  const Id fixId = must(store_->AddTx(fix));
  // Dated June but budgeted for the last day of May, so only the budget-date case for May includes
  // it.
  TxInput budgeted = executed("income", "2025-06-01", card, 0, "5");
  budgeted.BudgetDate = "2025-05-31";
  const Id budgetedId = must(store_->AddTx(budgeted));
  // Taken after the last AddTx, so that it holds all six operations. The pages give pointers to
  // operations, and this handle keeps the Data alive while they are read.
  DataPtr d = data();
  auto ids = [](const Page& p) {
    std::vector<Id> out;
    for (const Tx* t : p.Items) out.push_back(t->ID);
    return out;
  };

  const struct {
    const char* name;
    Filter f;
    std::vector<Id> want;  // newest first
  } cases[] = {
      {"text in comment or extra field", {.Query = "аренд"}, {shoutId, rentId}},
      {"account name is not searched", {.Query = "карта"}, {}},
      {"one day, to its last minute", {.From = FromCivil(2025, 5, 3), .To = FromCivil(2025, 5, 3)},
       {rentId}},
      {"May by budget date",
       {.From = FromCivil(2025, 5, 1), .To = FromCivil(2025, 5, 31), .ByBudget = true},
       {budgetedId, fixId, planId, moveId, shoutId, rentId}},
      {"May by date",
       {.From = FromCivil(2025, 5, 1), .To = FromCivil(2025, 5, 31)},
       {fixId, planId, moveId, shoutId, rentId}},
      {"recurring", {.State = "recurring"}, {planId}},
      {"locked", {.State = "locked"}, {shoutId}},
      {"unexecuted", {.State = "unexecuted"}, {planId}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(Query(*d, c.f, 0, 0)), c.want);
  }

  // Totals per currency: the fix and the planned expense count nothing, a
  // transfer only when one of its sides is outside the selection.
  const struct {
    const char* name;
    std::optional<IdSet> accounts;
    std::vector<Total> want;
  } totals[] = {
      {"all", std::nullopt, {{rub_, 5 * U, -300 * U}, {usd, 7 * U, 0}}},
      {"card", IdSetOf({card}), {{rub_, 55 * U, 0}}},
      {"cash and card", IdSetOf({cash, card}), {{rub_, 5 * U, -300 * U}}},
  };
  // For the card alone, the 50 from cash comes from outside and joins the income of 5, giving 55.
  // Adding cash to the selection cancels the transfer and brings in the rent of 300.
  for (const auto& c : totals) {
    SCOPED_TRACE(c.name);
    Page p = Query(*d, {.Accounts = c.accounts}, 0, 0);
    ASSERT_EQ(p.Totals.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(p.Totals[i].Currency, c.want[i].Currency);
      EXPECT_EQ(p.Totals[i].Income, c.want[i].Income);
      EXPECT_EQ(p.Totals[i].Expense, c.want[i].Expense);
    }
  }
}

}  // namespace
}  // namespace raru
