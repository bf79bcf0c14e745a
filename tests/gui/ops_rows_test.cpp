// The operations page's texts, periods, button states and filter, computed
// from small in-memory books without widgets.
#include "gui/pages/ops_rows.h"

#include <gtest/gtest.h>

#include <memory>

#include "gui/palette.h"
#include "raru/dates.h"

namespace gui {
namespace {

using raru::Kind;
using raru::Tx;

// The grouped amounts below separate thousands with a no-break space, so expected texts splice it
// in; an ordinary space would look the same in the source and fail the comparison. Money values
// are whole numbers of ten-thousandths: -12345678 is -1234.5678 and shows as -1 234,57 at two
// decimals.
const QString nb(QChar(0x00A0));

// RUB (2 decimals) and JPY (0 decimals), a RUB and a JPY account, two
// categories, and an account whose currency is missing.
std::shared_ptr<raru::Data> smallBook() {
  // The lists are filled first and index() runs last, so lookups by id see the finished lists. A
  // test that changes the lists afterwards has to call index() again.
  auto d = std::make_shared<raru::Data>();
  d->Currencies = {{1, "RUB", "Рубли", 2}, {2, "JPY", "Иены", 0}};
  // The fourth value is the currency id. 99 matches no currency in the list, which gives the third
  // account its missing currency.
  d->Accounts = {{10, "Кошелёк", 0, 1, "", false},
                 {11, "Токио", 0, 2, "", false},
                 {12, "Потерянный", 0, 99, "", false}};
  d->Categories = {{20, "Еда", "", std::nullopt}, {21, "Кафе", "", 20}};
  d->index();
  return d;
}

// Builds an executed expense with only the expense side filled. Amounts are passed signed, so an
// expense is negative. The time carries seconds (14:07:30) to show that the date column drops
// them.
Tx expense(raru::Id acc, raru::Money amt, raru::Money bal) {
  Tx t;
  t.ID = 1;
  t.Kind = Kind::Expense;
  t.Executed = true;
  t.DateTime = raru::FromCivil(2024, 3, 5, 14, 7, 30);
  t.ExpAcc = acc;
  t.ExpAmt = amt;
  t.ExpBal = bal;
  return t;
}

// Collects the texts in column order, so the result can be indexed by the col constants.
std::vector<QString> cells(const raru::Data& d, const Tx& t, bool useTime = false) {
  std::vector<QString> out;
  for (int c = 0; c < kOpsColumns; ++c) out.push_back(opsCellText(d, t, c, useTime));
  return out;
}

TEST(opsRows, AnExpenseShowsItsAccountAmountAndBalanceAtItsCurrencysPrecision) {
  auto d = smallBook();
  Tx t = expense(10, -12345678, -5000);
  // 77 is no category of the book. The other two are expected in the operation's own order, child
  // before parent, not sorted by id or name.
  t.Categories = {21, 77, 20};
  // Each line-break character becomes one space: the "\r\n" leaves two spaces in the expected
  // note, the lone "\n" one.
  t.Comment = "Обед\r\nс коллегами\nи гостем";
  auto c = cells(*d, t);
  EXPECT_EQ(c[colDate], "05.03.2024");
  EXPECT_EQ(c[colKind], "Расход");
  EXPECT_EQ(c[colFrom], "Кошелёк");
  EXPECT_EQ(c[colExpense], "-1" + nb + "234,57");
  EXPECT_EQ(c[colExpBal], "-0,50");
  EXPECT_EQ(c[colTo], "");
  EXPECT_EQ(c[colIncome], "");
  EXPECT_EQ(c[colIncBal], "");
  EXPECT_EQ(c[colCats], "Кафе, Еда");  // the missing category is left out
  EXPECT_EQ(c[colQty], "");
  EXPECT_EQ(c[colNote], "Обед  с коллегами и гостем");
  EXPECT_EQ(opsCellTone(t, colExpense), opsTone::neg);
  EXPECT_EQ(opsCellTone(t, colExpBal), opsTone::neg);
  EXPECT_EQ(opsCellTone(t, colIncome), opsTone::plain);
  EXPECT_EQ(opsCellText(*d, t, colDate, true), "05.03.2024 14:07");
  // kOpsColumns is one past the last column; an index out of range gives an empty text.
  EXPECT_EQ(opsCellText(*d, t, kOpsColumns, false), "");

  // -15000000 is -1500 yen, and the yen's 0 decimals leave no comma or fraction.
  EXPECT_EQ(opsCellText(*d, expense(11, -15000000, 0), colExpense, false), "-1" + nb + "500");
  // An account whose currency is gone, and an account that is gone: two decimals.
  EXPECT_EQ(opsCellText(*d, expense(12, -15000, 0), colExpense, false), "-1,50");
  // Account 404 is not in the book at all, so the name is empty while the amount is still written.
  Tx lost = expense(404, -15000, 0);
  EXPECT_EQ(opsCellText(*d, lost, colExpense, false), "-1,50");
  EXPECT_EQ(opsCellText(*d, lost, colFrom, false), "");
}

// A balance fix has both sides on the same account and nonzero amounts of 2.00 and -2.00, yet both
// amount cells stay empty. The balance, -7000000 or -700,00, appears once, on the income side. The
// tones follow the same rule, so a hidden amount gets no colour.
TEST(opsRows, ABalanceFixShowsOnlyTheAccountsAndTheFixedBalance) {
  auto d = smallBook();
  Tx t;
  t.Kind = Kind::Balance;
  t.Executed = true;
  t.IncAcc = t.ExpAcc = 10;
  t.IncAmt = 20000;
  t.ExpAmt = -20000;
  t.IncBal = t.ExpBal = -7000000;
  auto c = cells(*d, t);
  EXPECT_EQ(c[colKind], "Остаток");
  EXPECT_EQ(c[colFrom], "Кошелёк");
  EXPECT_EQ(c[colTo], "Кошелёк");
  EXPECT_EQ(c[colExpense], "");
  EXPECT_EQ(c[colIncome], "");
  EXPECT_EQ(c[colExpBal], "");
  EXPECT_EQ(c[colIncBal], "-700,00");
  EXPECT_EQ(opsCellTone(t, colExpense), opsTone::plain);
  EXPECT_EQ(opsCellTone(t, colIncome), opsTone::plain);
  EXPECT_EQ(opsCellTone(t, colIncBal), opsTone::neg);
}

// Executed keeps its default here. The amounts are still shown and coloured, but the balances are
// hidden though both hold -1.00, and a hidden negative balance has a plain tone too.
TEST(opsRows, AnOperationNotExecutedShowsNoBalances) {
  auto d = smallBook();
  Tx t;
  t.Kind = Kind::Transfer;
  t.IncAcc = 10;
  t.ExpAcc = 10;
  t.IncAmt = 10000;
  t.ExpAmt = -10000;
  t.IncBal = t.ExpBal = -10000;
  auto c = cells(*d, t);
  EXPECT_EQ(c[colIncome], "1,00");
  EXPECT_EQ(c[colIncBal], "");
  EXPECT_EQ(c[colExpBal], "");
  EXPECT_EQ(opsCellTone(t, colIncome), opsTone::pos);
  EXPECT_EQ(opsCellTone(t, colIncBal), opsTone::plain);
}

// The marks have an order of precedence: recurrent wins over locked, and locked over not executed.
// The fourth case meets all three conditions and shows only the recurrent mark.
TEST(opsRows, TheKindCarriesAtMostOneMark) {
  struct {
    bool recurrent, locked, executed;
    const char* text;
  } cases[] = {
      {false, false, true, "Приход"},         {false, false, false, "Приход · не вып."},
      {false, true, false, "Приход · блок"},  {true, true, false, "Приход · повтор"},
      {true, false, true, "Приход · повтор"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Tx t;
    t.Kind = Kind::Income;
    t.Recurrent = c.recurrent;
    t.Locked = c.locked;
    t.Executed = c.executed;
    EXPECT_EQ(opsKindText(t), QString::fromUtf8(c.text));
  }
}

TEST(opsRows, AQuantityOtherThanOneIsWrittenPlainly) {
  auto d = smallBook();
  // Quantities use the ten-thousandths scale too: 25000 is 2.5, and 10000 is exactly one, which is
  // left empty like an absent quantity. Unlike money, they have a point, no grouping and no
  // trailing zeros, so 20000000 is "2000".
  struct {
    std::optional<raru::Money> q;
    const char* text;
  } cases[] = {{std::nullopt, ""},      {10000, ""},      {25000, "2.5"},
               {12345678, "1234.5678"}, {-2500, "-0.25"}, {20000000, "2000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Tx t = expense(10, -1, 0);
    t.Quantity = c.q;
    EXPECT_EQ(opsCellText(*d, t, colQty, false), QString::fromUtf8(c.text));
  }
}

TEST(opsRows, TheStatusLineNamesEachCurrencyWithIncomeExpenseAndChange) {
  auto d = std::make_shared<raru::Data>();
  d->Currencies = {{1, "RUB", "", 2}, {2, "USD", "", 2}, {3, "JPY", "", 0}};
  d->index();
  raru::Page p;
  p.Count = 12;
  // Each total is a currency id, the income and the signed expense. The expense is printed without
  // its minus and the change is the sum of the two: 900 - 250 = 650 for RUB, 0 - 10 = -10 for USD.
  p.Totals = {{1, 9000000, -2500000}, {2, 0, -100000}};
  EXPECT_EQ(opsStatusLine(*d, p),
            "Операций: 12      RUB: приход 900,00, расход 250,00, изменение 650,00      "
            "USD: приход 0,00, расход 10,00, изменение -10,00");
  // The same pieces as a list; the status line joins them with six spaces.
  EXPECT_EQ(opsStatusParts(*d, p),
            (QStringList{"Операций: 12", "RUB: приход 900,00, расход 250,00, изменение 650,00",
                         "USD: приход 0,00, расход 10,00, изменение -10,00"}));
  p.Count = 3;
  // Currency id 0 is not in the book, so its name is empty, the part begins with the colon and the
  // amounts fall back to two decimals. JPY takes its 0 decimals.
  p.Totals = {{0, 10000, 0}, {3, 12345 * 10000, 0}};
  EXPECT_EQ(opsStatusLine(*d, p),
            "Операций: 3      : приход 1,00, расход 0,00, изменение 1,00      "
            "JPY: приход 12" +
                nb + "345, расход 0, изменение 12" + nb + "345");
  EXPECT_EQ(opsStatusLine(*d, raru::Page{}), "Операций: 0");
}

TEST(opsRows, PeriodPresetsSpanTheMonthQuarterAndYearOfToday) {
  using raru::FromCivil;
  // An afternoon time shows that the time of day is dropped: both ends of a period are midnights,
  // the end being midnight of the last day itself. May falls in the quarter from 1 April to 30
  // June.
  const int64_t may15 = FromCivil(2024, 5, 15, 16, 30);
  EXPECT_EQ(periodOf(presetQuarter, may15),
            (opsPeriod{FromCivil(2024, 4, 1), FromCivil(2024, 6, 30)}));
  EXPECT_EQ(periodOf(presetMonth, may15),
            (opsPeriod{FromCivil(2024, 5, 1), FromCivil(2024, 5, 31)}));
  EXPECT_EQ(periodOf(presetYear, may15),
            (opsPeriod{FromCivil(2024, 1, 1), FromCivil(2024, 12, 31)}));
  // Neither preset computes dates; both give the default period.
  EXPECT_EQ(periodOf(presetAll, may15), opsPeriod{});
  EXPECT_EQ(periodOf(presetPick, may15), opsPeriod{});
  // The last day of a month comes from the calendar, here 29 February of a leap year.
  const int64_t feb = FromCivil(2024, 2, 29);
  EXPECT_EQ(periodOf(presetMonth, feb), (opsPeriod{FromCivil(2024, 2, 1), FromCivil(2024, 2, 29)}));
  EXPECT_EQ(periodOf(presetQuarter, FromCivil(2023, 12, 31, 23, 59)),
            (opsPeriod{FromCivil(2023, 10, 1), FromCivil(2023, 12, 31)}));
  EXPECT_EQ(periodOf(presetQuarter, FromCivil(2023, 1, 1)),
            (opsPeriod{FromCivil(2023, 1, 1), FromCivil(2023, 3, 31)}));
}

// Editing needs exactly one selected operation, the other actions at least one. The execute and
// lock buttons offer to undo only when every selected operation is already in that state, so a
// mixed selection offers to apply it. An empty selection also gets the applying texts.
TEST(opsRows, TheButtonsFollowTheSelection) {
  Tx done, open, lockedDone;
  done.Executed = true;
  lockedDone.Executed = lockedDone.Locked = true;
  using Sel = std::vector<const Tx*>;
  struct {
    Sel sel;
    bool edit, any;
    const char* exec;
    const char* lock;
  } cases[] = {
      {{}, false, false, "Выполнить", "Заблокировать"},
      {{&done}, true, true, "Отменить выполнение", "Заблокировать"},
      {{&done, &open}, false, true, "Выполнить", "Заблокировать"},
      {{&done, &lockedDone}, false, true, "Отменить выполнение", "Заблокировать"},
      {{&lockedDone}, true, true, "Отменить выполнение", "Разблокировать"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sel.size());
    opsButtons b = opsButtonsFor(c.sel);
    EXPECT_EQ(b.edit, c.edit);
    EXPECT_EQ(b.any, c.any);
    EXPECT_EQ(b.execText, QString::fromUtf8(c.exec));
    EXPECT_EQ(b.lockText, QString::fromUtf8(c.lock));
  }
}

TEST(opsRows, TheFilterBarBecomesTheQuerysFilter) {
  auto d = std::make_shared<raru::Data>();
  d->Props["UseBudgetDate"] = "1";
  d->Folders = {{1, "Все", "", std::nullopt, false},
                {2, "Банк", "", 1, false},
                {3, "Вклады", "", 2, false},
                {4, "Другое", "", std::nullopt, false}};
  // Each layout places an account (third value) in a folder (second value). Account 100 lies in
  // folders 1 and 3, so it is reached through either.
  d->Layouts = {{1, 1, 100}, {2, 2, 101}, {3, 3, 102}, {4, 4, 103}, {5, 3, 100}};
  for (raru::Id a : {100, 101, 102, 103}) d->Accounts.push_back({a, "Счёт", 0, 1, "", false});
  d->Categories = {{20, "Еда", "", std::nullopt},
                   {21, "Кафе", "", 20},
                   {22, "Бар", "", 21},
                   {23, "Дом", "", std::nullopt}};
  d->index();

  // An untouched bar restricts nothing: the account and category sets are absent, which differs
  // from being present but empty.
  opsFilterBar bar;
  raru::Filter f = opsFilterOf(*d, bar);
  EXPECT_EQ(f.From, 0);
  EXPECT_EQ(f.To, 0);
  EXPECT_FALSE(f.Accounts);
  EXPECT_FALSE(f.Categories);
  EXPECT_EQ(f.State, "");
  EXPECT_EQ(f.Query, "");

  bar.from = raru::FromCivil(2024, 3, 1);
  bar.to = raru::FromCivil(2024, 3, 31);
  bar.byBudget = true;
  // "f" with an id selects a folder and everything below it: folder 2 holds 101, its child 3 holds
  // 102 and 100. Category 21 likewise brings in its child 22 but not its parent 20.
  bar.scope = "f2";
  bar.cats = "21";
  bar.state = 4;
  // The search text is trimmed at both ends and lowercased, Cyrillic included; the space between
  // the words stays.
  bar.search = QStringLiteral("  АренДа Ёлки \t");
  f = opsFilterOf(*d, bar);
  EXPECT_EQ(f.From, raru::FromCivil(2024, 3, 1));
  EXPECT_EQ(f.To, raru::FromCivil(2024, 3, 31));
  EXPECT_TRUE(f.ByBudget);
  EXPECT_EQ(f.Accounts, (std::unordered_set<raru::Id>{101, 102, 100}));
  EXPECT_EQ(f.Categories, (std::unordered_set<raru::Id>{21, 22}));
  EXPECT_EQ(f.State, "locked");
  EXPECT_EQ(f.Query, "аренда ёлки");

  // "a" with an id selects that single account. The rest of the bar keeps its earlier values.
  bar.scope = "a103";
  bar.state = 1;
  EXPECT_EQ(opsFilterOf(*d, bar).Accounts, (std::unordered_set<raru::Id>{103}));
  EXPECT_EQ(opsFilterOf(*d, bar).State, "executed");
  // The budget date counts only while the book uses it.
  d->Props["UseBudgetDate"] = "0";
  // byBudget is still set on the bar; only the book's property changed, and it is read on each
  // call without a new index().
  EXPECT_FALSE(opsFilterOf(*d, bar).ByBudget);
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

// Rows hold plain pointers into the book's Txs, so they are usable only while some owner keeps
// that book. The cell source is such an owner: it computes texts and colours on demand from the
// record a row points to.
TEST(opsRows, TableRowsCarryOnlyKeysAndRecordsAndTheirTextsComeFromTheImageTheyKeepAlive) {
  auto d = smallBook();
  raru::Tx a = expense(10, -10000, 0);
  raru::Tx b = expense(11, -30000, 0);
  b.ID = 2;
  b.Executed = false;
  d->Txs = {a, b};
  d->index();
  // The pointers are taken after Txs has its final contents, since growing the vector would
  // invalidate them. The reversed order shows that rows follow the given list, not the book.
  const std::vector<const raru::Tx*> items = {&d->Txs[1], &d->Txs[0]};
  std::vector<trow> rows = opsTableRows(items);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, std::optional<rowKey>(int64_t{2}));
  EXPECT_EQ(opsTx(&rows[0]), &d->Txs[1]);
  EXPECT_TRUE(rows[0].muted);
  EXPECT_FALSE(rows[1].muted);
  for (const trow& r : rows) {
    EXPECT_TRUE(r.cells.isEmpty());
    EXPECT_TRUE(r.colors.empty());
  }

  std::weak_ptr<const raru::Data> alive = d;
  cellSource s = opsCells(d, false);
  // Drops the test's own reference, leaving the cell source as the book's sole owner while the
  // texts below are read.
  d.reset();
  ASSERT_FALSE(alive.expired());
  EXPECT_EQ(s.text(rows[0], colFrom), "Токио");
  EXPECT_EQ(s.text(rows[1], colExpense), "-1,00");
  EXPECT_EQ(s.color(rows[1], colExpense), currentPalette().neg);
  // A plain tone gives no colour at all, not a default one.
  EXPECT_EQ(s.color(rows[1], colNote), std::nullopt);
  // Releasing the source frees the book. From here the record pointers in rows dangle and must not
  // be followed.
  s = {};
  EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace gui
