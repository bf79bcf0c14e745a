// Accounts, folders, currencies and rates through the Store of a real book.
#include "raru/accounts.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "raru/balances.h"
#include "raru/book.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/store.h"
#include "store_fixture.h"
#include "test_util.h"

using namespace raru;
using raru::testing::TempDir;

namespace {

// Checks what changes to accounts, folders, currencies and rates do to a real book, using the
// store and helpers that StoreFixture supplies. A test makes its records through the Store,
// changes them, and then looks at the data the Store has loaded, at the SQLite tables, or at both;
// a deleted row stays in its table with a mark. Rows that a test writes past the Store come into
// view after a reload. The AccountInputs tests need no book: they cover the JSON form of the
// inputs and what counts as blank text.
class AccountsTest : public raru::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A new book is expected to hold a folder already. With an empty list at(0) throws, so the
    // set-up stops here instead of handing the tests a wrong ID.
    top_ = data()->Folders.at(0).ID;
  }

  // The name is built from the code because a blank name is refused. A test must not ask for the
  // same code twice while the first currency is live, since a taken code is refused as well.
  Id currency(const std::string& code) {
    return must(store_->AddCurrency({code, "Валюта " + code, 2}));
  }

  // The two empty strings are the starting balance and the comment, so the account starts at zero.
  // Without a folder list it is placed nowhere, which lets a test delete folders freely.
  Id account(const std::string& name, Id cur, std::vector<Id> folders = {}) {
    return must(store_->AddAccount({name, cur, "", "", false, std::move(folders)}));
  }

  // Writes one operation straight into the file, as another program would.
  Id op(OptId inc, Money incAmt, OptId exp, Money expAmt, bool locked = false) {
    Db& db = *store_->db();
    // The group is inserted first because the transaction row refers to it by the ID this insert
    // returns.
    auto g = db.Insert(
        "INSERT INTO TransactionGroups(Guid,Changed,HolderDateTime,Position,Recurrence) "
        "VALUES(?,0,?,0,NULL)",
        {newGuidValue(), Value(FromCivil(2025, 1, 10))});
    EXPECT_TRUE(g) << g.error().Text();
    // A missing side becomes NULL in both its account and its amount. An expense is stored
    // negated: expAmt 3000000 is written as -3000000, which is 300 because amounts count
    // ten-thousandths. Both balances are written as 0, so a test that reads a stored balance sees
    // what the Store put there.
    auto t = db.Insert(
        "INSERT INTO Transactions(Guid,Changed,[Group],Position,BudgetDate,Executed,Locked,"
        "IncomeAccount,IncomeAmount,IncomeBalance,ExpenseAccount,ExpenseAmount,ExpenseBalance,"
        "Comment,ExtraComment1,ExtraComment2,ExtraComment3,ExtraComment4) "
        "VALUES(?,0,?,0,?,1,?,?,?,0,?,?,0,'','','','','')",
        {newGuidValue(), Value(*g), Value(FromCivil(2025, 1, 10)), boolInt(locked), nullInt(inc),
         inc ? Value(incAmt) : Value(), nullInt(exp), exp ? Value(-expAmt) : Value()});
    EXPECT_TRUE(t) << t.error().Text();
    // The stamp may not show a write this quick; load it explicitly.
    EXPECT_TRUE(store_->reload());
    // Zero stands for a failed insert, which the check above has already reported.
    return t ? *t : 0;
  }

  Id top_ = 0;
};

// The records made first give each rule something to break. Inputs that break two rules at once
// fix the order of the checks, because the expected message belongs to the rule that is tested
// first.
TEST_F(AccountsTest, EveryRefusalHasItsMessageAndLeavesTheFileAsItWas) {
  const Id usd = currency("USD");
  const Id raru = account("Raru", rub_);
  const Id cash = must(store_->AddFolder({"Наличные", "", std::nullopt}));
  // Placed in cash alone, so that folder holds an account and no subfolder; sub below is the
  // opposite case, a folder that holds just another folder.
  const Id other = account("Другой", rub_, {cash});
  const Id sub = must(store_->AddFolder({"Вклады", "", top_}));
  // Completes the chain top_, sub, subsub, which the case that moves a folder under its grandchild
  // needs.
  const Id subsub = must(store_->AddFolder({"Срочные", "", sub}));
  ASSERT_TRUE(store_->AddRate({"2025-01-10", rub_, usd, "100", "1"}));
  // Same pair as the rate before but a day later, so it can be stored now and moved onto the taken
  // day in the last case.
  const Id rate2 = must(store_->AddRate({"2025-01-11", rub_, usd, "100", "1"}));
  // Made and then deleted to get an ID that was once valid. The row is still in the table, so a
  // foreign key alone would accept it and the Store has to notice the deletion itself.
  const Id gone = currency("EUR");
  ASSERT_TRUE(store_->DeleteCurrency(gone));

  struct Case {
    const char* name;
    std::function<Status()> change;
    std::string message;
  };
  // The cases share one book and the lambdas hold the IDs by reference. A change that wrongly
  // succeeded would alter what the later cases meet, so look at the first failure before the
  // others.
  const std::vector<Case> cases = {
      {"empty account name",
       [&] {
         return st(store_->AddAccount({"", rub_}));
       },
       "не указано название счёта"},
      {"blank account name",
       [&] {
         // The no-break space counts as blank too, not just ASCII space and tab.
         return st(store_->AddAccount({" \t\u00a0", rub_}));
       },
       "не указано название счёта"},
      {"blank name beats a missing currency",
       [&] {
         return st(store_->AddAccount({" ", 0}));
       },
       "не указано название счёта"},
      {"no currency",
       [&] {
         return st(store_->AddAccount({"Касса", 0}));
       },
       "для счёта обязательно должна быть выбрана валюта"},
      {"deleted currency",
       [&] {
         return st(store_->AddAccount({"Касса", gone}));
       },
       "для счёта обязательно должна быть выбрана валюта"},
      {"same name and currency",
       [&] {
         return st(store_->AddAccount({"Raru", rub_}));
       },
       "счёт с таким названием и валютой уже существует"},
      {"renamed onto another account",
       [&] {
         // The account being edited is called \"Другой\", so the clash is with a different row.
         // Keeping its own name is allowed, as the next test shows.
         return store_->UpdateAccount(other, {"Raru", rub_});
       },
       "счёт с таким названием и валютой уже существует"},
      {"bad starting balance",
       [&] {
         return st(store_->AddAccount({"Касса", rub_, "abc"}));
       },
       "невозможно вычислить выражение \"abc\""},
      {"bad starting balance on update",
       [&] {
         // A starting balance is an expression that gets evaluated, so it can fail in the
         // arithmetic as well as in the reading.
         return store_->UpdateAccount(raru, {"Raru", rub_, "1/0"});
       },
       "деление на ноль"},
      {"placement in a folder the file lacks",
       [&] {
         // The Store does not look the folder up; the foreign key refuses the placement. The
         // message is therefore SQLite's and the loop below checks it in another way.
         return st(store_->AddAccount({"Касса", rub_, "", "", false, {9999}}));
       },
       "FOREIGN KEY constraint failed"},
      {"empty folder name",
       [&] {
         return st(store_->AddFolder({"  ", "", top_}));
       },
       "не указано название"},
      {"empty folder name on update",
       [&] {
         return store_->UpdateFolder(sub, {"", "", top_});
       },
       "не указано название"},
      {"folder under its grandchild",
       [&] {
         // Climbing from the new parent goes subsub, sub, top_ and meets the folder being moved,
         // which would close a loop.
         return store_->UpdateFolder(top_, {"Все счета", "", subsub});
       },
       "папку нельзя переместить внутрь неё самой"},
      {"folder under itself",
       [&] {
         return store_->UpdateFolder(sub, {"Вклады", "", sub});
       },
       "папку нельзя переместить внутрь неё самой"},
      {"folder holding only a folder", [&] { return store_->DeleteFolder(sub); }, "папка не пуста"},
      {"folder holding only an account", [&] { return store_->DeleteFolder(cash); },
       "папка не пуста"},
      {"empty currency name",
       [&] {
         return st(store_->AddCurrency({"GBP", " ", 2}));
       },
       "не указано название валюты"},
      {"blank name beats blank code",
       [&] {
         // Name, code and precision are all wrong here, and the name is the one reported.
         return st(store_->AddCurrency({"", "", 9}));
       },
       "не указано название валюты"},
      {"empty currency code",
       [&] {
         return st(store_->AddCurrency({"\n", "Фунты", 2}));
       },
       "не указано обозначение валюты"},
      {"precision 5",
       [&] {
         // Just above the upper limit; the next case takes -1, just below the lower one. The
         // accepted ends, 0 and 4, are used in the next test.
         return st(store_->AddCurrency({"GBP", "Фунты", 5}));
       },
       "количество знаков после запятой должно быть от 0 до 4"},
      {"precision -1",
       [&] {
         return store_->UpdateCurrency(usd, {"USD", "Доллары", -1});
       },
       "количество знаков после запятой должно быть от 0 до 4"},
      {"code taken",
       [&] {
         return st(store_->AddCurrency({"RUB", "Рубли", 2}));
       },
       "валюта с таким обозначением уже существует"},
      {"code taken on update",
       [&] {
         return store_->UpdateCurrency(usd, {"RUB", "Доллары", 2});
       },
       "валюта с таким обозначением уже существует"},
      {"currency with an account", [&] { return store_->DeleteCurrency(rub_); },
       "в этой валюте ведётся счёт \"Raru\""},
      {"bad rate date",
       [&] {
         return st(store_->AddRate({"2025-02-30", rub_, usd, "1", "1"}));
       },
       "неверная дата \"2025-02-30\""},
      {"bad date beats same currencies",
       [&] {
         // The date is empty, the currencies are equal and both values are zero; the date is
         // checked before the rest.
         return st(store_->AddRate({"", rub_, rub_, "0", "0"}));
       },
       "неверная дата \"\""},
      {"rate of one currency",
       [&] {
         return st(store_->AddRate({"2025-03-01", usd, usd, "1", "1"}));
       },
       "выберите разные валюты"},
      {"rate of a missing currency",
       [&] {
         // An unknown currency gets the same message as two equal ones, and so does a deleted one
         // in the next case.
         return st(store_->AddRate({"2025-03-01", rub_, 9999, "1", "1"}));
       },
       "выберите разные валюты"},
      {"rate of a deleted currency",
       [&] {
         return st(store_->AddRate({"2025-03-01", gone, usd, "1", "1"}));
       },
       "выберите разные валюты"},
      {"zero first value",
       [&] {
         return st(store_->AddRate({"2025-03-01", rub_, usd, "0", "1"}));
       },
       "Значение курса: введите положительное значение"},
      {"negative second value",
       [&] {
         return st(store_->AddRate({"2025-03-01", rub_, usd, "1", "-2"}));
       },
       "Значение курса: введите положительное значение"},
      {"unreadable value",
       [&] {
         return st(store_->AddRate({"2025-03-01", rub_, usd, "abc", "1"}));
       },
       "Значение курса: невозможно вычислить выражение \"abc\""},
      {"same pair, same day",
       [&] {
         return st(store_->AddRate({"2025-01-10", rub_, usd, "90", "1"}));
       },
       "на указанную дату курс этих валют уже определён"},
      {"reversed pair, same day",
       [&] {
         // A pair has one rate a day whichever currency is written first, so the reversed order
         // clashes as well.
         return st(store_->AddRate({"2025-01-10", usd, rub_, "1", "90"}));
       },
       "на указанную дату курс этих валют уже определён"},
      {"rate moved onto a taken day",
       [&] {
         return store_->UpdateRate(rate2, {"2025-01-10", usd, rub_, "1", "90"});
       },
       "на указанную дату курс этих валют уже определён"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check is picked by the case's name, so this text and the one in the table must change
    // together. It is made a std::string because comparing two const char pointers would compare
    // addresses, not text.
    if (std::string(c.name) == "placement in a folder the file lacks") {
      expectRefusedBySQLite(c.change, c.message);
      continue;
    }
    expectRefused(c.change, c.message);
  }
}

// Two accounts clash when both name and currency are equal, and the name is compared character by
// character, with case and outer spaces counting. Currency codes are treated alike: \"usd\" can
// stand beside \"USD\".
TEST_F(AccountsTest, NamesAreComparedExactlyAndStartsAreParsed) {
  const Id usd = currency("USD");
  // The space groups digits and the comma is the decimal mark: \"1 000,50\" is 1000.50, stored in
  // ten-thousandths as 10005000.
  const Id a = must(store_->AddAccount({"Raru", rub_, "1 000,50", "заметка", true, {}}));
  {
    auto d = data();
    const Account* acc = d->AccountByID(a);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->Start, 10005000);
    EXPECT_EQ(acc->Comment, "заметка");
    EXPECT_TRUE(acc->Locked);
    EXPECT_EQ(acc->Currency, rub_);
  }
  EXPECT_NE(account("Raru", usd), 0);    // another currency
  EXPECT_NE(account("raru", rub_), 0);   // another case
  EXPECT_NE(account(" Raru", rub_), 0);  // names are not trimmed
  EXPECT_NE(must(store_->AddAccount({"Долг", rub_, "-25"})), 0);
  // Editing an account under its own name is no clash with itself; a blank
  // start is zero.
  ASSERT_TRUE(store_->UpdateAccount(a, {"Raru", rub_, " ", "", false, {}}));

  EXPECT_NE(must(store_->AddCurrency({"usd", "Доллары строчные", 0})), 0);
  ASSERT_TRUE(store_->UpdateCurrency(usd, {"USD", "Доллары США", 4}));

  // Fetched again after the changes; the earlier d belongs to the block above and shows the
  // account as first saved. This d has to stay alive while acc points into it.
  auto d = data();
  const Account* acc = d->AccountByID(a);
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->Start, 0);
  EXPECT_FALSE(acc->Locked);
  // Negative starts are allowed: -25 times 10000 gives -250000.
  EXPECT_EQ(num("SELECT StartingBalance FROM Accounts WHERE Name='Долг'"), -250000);
  EXPECT_EQ(d->CurrencyByID(usd)->Name, "Доллары США");
  EXPECT_EQ(d->CurrencyByID(usd)->Precision, 4);
  // Raru in roubles, Raru in dollars, raru, Raru with a leading space, and \"Долг\" make five.
  EXPECT_EQ(d->Accounts.size(), 5u);
  EXPECT_EQ(d->Currencies.size(), 3u);
}

// The folder list of an update is the wanted set, and just the difference is written. The test
// follows the placements by row ID, so a version that deleted and reinserted them all would fail
// even though the folders came out the same.
TEST_F(AccountsTest, PlacementsFollowTheFolderList) {
  const Id savings = must(store_->AddFolder({"Вклады", "", top_}));
  const Id a = account("Raru", rub_, {top_, savings});
  auto placements = [&] {
    std::vector<std::pair<Id, Id>> v;  // (layout, folder)
    for (const Layout& l : data()->Layouts)
      if (l.Account == a) v.emplace_back(l.ID, l.Folder);
    return v;
  };
  const auto first = placements();
  ASSERT_EQ(first.size(), 2u);
  // Both figures include deleted rows. A new placement would raise them even if an old one had
  // been marked deleted in exchange.
  const int64_t rows = num("SELECT COUNT(*) FROM AccountLayouts");
  const int64_t guids = num("SELECT SUM(LENGTH(Guid)) FROM AccountLayouts");

  // The same list, in another order and with a repeat: nothing is rewritten.
  ASSERT_TRUE(store_->UpdateAccount(a, {"Raru", rub_, "", "", false, {savings, top_, top_}}));
  EXPECT_EQ(placements(), first);
  EXPECT_EQ(num("SELECT COUNT(*) FROM AccountLayouts"), rows);
  EXPECT_EQ(num("SELECT COUNT(*) FROM AccountLayouts WHERE Deleted=1"), 0);
  EXPECT_EQ(num("SELECT SUM(LENGTH(Guid)) FROM AccountLayouts"), guids);

  // Leaving one folder marks only that placement deleted.
  const Id keptRow = first[0].second == top_ ? first[0].first : first[1].first;
  const Id droppedRow = first[0].second == top_ ? first[1].first : first[0].first;
  // Taken before the change, so the stamp that the deletion writes cannot be earlier than t0.
  const int64_t t0 = now();
  ASSERT_TRUE(store_->UpdateAccount(a, {"Raru", rub_, "", "", false, {top_}}));
  EXPECT_EQ(placements(), (std::vector<std::pair<Id, Id>>{{keptRow, top_}}));
  expectSoftDeleted("AccountLayouts", droppedRow, t0);
  EXPECT_EQ(num("SELECT Deleted FROM AccountLayouts WHERE Id=?", {Value(keptRow)}), 0);

  // An empty list takes the account out of every folder; the folder may go.
  ASSERT_TRUE(store_->UpdateAccount(a, {"Raru", rub_}));
  EXPECT_TRUE(placements().empty());
  // DeleteFolder refuses a folder that still holds something, so its success also shows that the
  // deleted placements no longer count.
  ASSERT_TRUE(store_->DeleteFolder(savings));
  EXPECT_EQ(data()->Folders.size(), 1u);
}

TEST_F(AccountsTest, FoldersMoveButNeverIntoThemselves) {
  const Id a = must(store_->AddFolder({"A", "", std::nullopt}));
  const Id b = must(store_->AddFolder({"B", "", a}));
  const Id c = must(store_->AddFolder({"C", "", std::nullopt}));
  // Two folders of one name are allowed.
  EXPECT_NE(must(store_->AddFolder({"A", "", std::nullopt})), 0);

  // This move must come first. While B is still under A, putting A under B would be refused; once
  // B is under C the next line is allowed.
  ASSERT_TRUE(store_->UpdateFolder(b, {"B2", "к", c}));
  ASSERT_TRUE(store_->UpdateFolder(a, {"A", "", b}));  // A under B under C
  ASSERT_TRUE(store_->UpdateFolder(c, {"C", "", top_}));
  // The chain is now A, B, C, top_. Climbing from A passes B and reaches C, the folder being
  // moved.
  expectRefused(
      [&] {
        return store_->UpdateFolder(c, {"C", "", a});
      },
      "папку нельзя переместить внутрь неё самой");
  // A parent missing from the loaded folders ends the climb (and SQLite
  // then refuses the reference).
  expectRefusedBySQLite([&] { return store_->UpdateFolder(c, {"C", "", 9999}); }, "FOREIGN KEY");

  auto d = data();
  // An unknown ID gives a default Folder, so the checks below fail on their values instead of
  // crashing on a null pointer.
  auto find = [&](Id id) {
    for (const Folder& f : d->Folders)
      if (f.ID == id) return f;
    return Folder{};
  };
  EXPECT_EQ(find(b).Name, "B2");
  EXPECT_EQ(find(b).Comment, "к");
  EXPECT_EQ(find(a).Parent, OptId(b));
  EXPECT_EQ(find(c).Parent, OptId(top_));
  EXPECT_EQ(num("SELECT COUNT(*) FROM AccountFolders WHERE Locked<>0"), 0);

  // Moving back to the top level writes NULL.
  ASSERT_TRUE(store_->UpdateFolder(c, {"C", "", std::nullopt}));
  // Read from the table, since the point is what was stored: NULL for no parent and not 0, which
  // would be a reference to a folder.
  EXPECT_EQ(num("SELECT COUNT(*) FROM AccountFolders WHERE Id=? AND Parent IS NULL", {Value(c)}),
            1);
}

TEST_F(AccountsTest, ClimbEndsOnACycleWrittenElsewhere) {
  const Id x = must(store_->AddFolder({"X", "", std::nullopt}));
  const Id y = must(store_->AddFolder({"Y", "", x}));
  const Id z = must(store_->AddFolder({"Z", "", std::nullopt}));
  // Written straight to the file because UpdateFolder would refuse to close the loop.
  ASSERT_TRUE(store_->db()->Exec("UPDATE AccountFolders SET Parent=? WHERE Id=?",
                                 {Value(y), Value(x)}));  // X <-> Y
  ASSERT_TRUE(store_->reload());
  // Z under X: the climb X, Y, X, ... must end without meeting Z.
  ASSERT_TRUE(store_->UpdateFolder(z, {"Z", "", x}));
  // Z now has X as its parent, so the climb from Z meets X at its second step, before the loop
  // between X and Y matters.
  expectRefused(
      [&] {
        return store_->UpdateFolder(x, {"X", "", z});
      },
      "папку нельзя переместить внутрь неё самой");
}

// One delete has to reach the placements, the operations that touch the account on either side,
// and their groups, while operations of other accounts and the filters of series stay.
TEST_F(AccountsTest, DeletingAnAccountDeletesItsOperationsAndPlacements) {
  const Id a = must(store_->AddAccount({"Карта", rub_, "1000", "", false, {top_}}));
  const Id b = account("Наличные", rub_);
  const Id transfer = op(b, 3000000, a, 3000000);  // 300 from a to b
  // A locked operation does not hold back the deletion of its account and goes with the others.
  const Id locked = op(std::nullopt, 0, a, 500000, true);
  const Id untouched = op(b, 10000, std::nullopt, 0);
  // The lambda is called on the spot to fill in a Series that has a name and one account and is
  // otherwise at its defaults.
  const Id series = must(store_->SaveSeries([&] {
    Series s;
    s.Name = "Карта";
    s.Accounts = {a};
    return s;
  }()));
  // Account b was made without folders, so the last placement is the one of a.
  const Id layout = data()->Layouts.back().ID;
  // Looked up while the transaction is live, to check afterwards that a group left without
  // operations is deleted too.
  const int64_t groupOfTransfer =
      num("SELECT [Group] FROM Transactions WHERE Id=?", {Value(transfer)});
  // The account starts at zero and receives 3000000 from the transfer and 10000 from the untouched
  // income.
  EXPECT_EQ(BalancesAt(*data(), 0)[b], 3010000);

  const int64_t t0 = now();
  ASSERT_TRUE(store_->DeleteAccount(a));
  auto d = data();
  EXPECT_EQ(d->AccountByID(a), nullptr);
  expectSoftDeleted("Accounts", a, t0);
  expectSoftDeleted("AccountLayouts", layout, t0);
  expectSoftDeleted("Transactions", transfer, t0);
  expectSoftDeleted("TransactionGroups", groupOfTransfer, t0);
  expectSoftDeleted("Transactions", locked, t0);
  ASSERT_EQ(d->Txs.size(), 1u);
  EXPECT_EQ(d->Txs[0].ID, untouched);
  // The other side of the transfer lost the money it received.
  EXPECT_EQ(BalancesAt(*d, 0)[b], 10000);
  // Series filters naming the account stay.
  EXPECT_EQ(d->Series.at(0).ID, series);
  EXPECT_EQ(d->Series.at(0).Accounts, std::vector<Id>{a});
}

TEST_F(AccountsTest, ANewStartShiftsTheStoredBalancesInTheSameStep) {
  const Id a = must(store_->AddAccount({"Карта", rub_, "10"}));
  const Id income = op(a, 50000, std::nullopt, 0);
  ASSERT_TRUE(store_->UpdateAccount(a, {"Карта", rub_, "100"}));
  // op stored a balance of 0, and the result is the new start plus the income: 1000000 + 50000 =
  // 1050000. Adding the difference between the two starts to that stored 0 would give 900000.
  EXPECT_EQ(num("SELECT IncomeBalance FROM Transactions WHERE Id=?", {Value(income)}), 1050000);
  ASSERT_TRUE(store_->Undo());
  // One Undo takes the start back from 100 to 10, stored as 100000.
  EXPECT_EQ(data()->AccountByID(a)->Start, 100000);
}

TEST_F(AccountsTest, DeletingACurrencyTakesItsRatesAlong) {
  const Id usd = currency("USD");
  const Id eur = currency("EUR");
  const Id r1 = must(store_->AddRate({"2025-01-10", rub_, usd, "90", "1"}));
  // The dollar is second in both r1 and r2, with different partners, and neither rate may outlive
  // it. r3 does not involve it and has to stay.
  const Id r2 = must(store_->AddRate({"2025-01-10", eur, usd, "1", "1,1"}));
  const Id r3 = must(store_->AddRate({"2025-01-10", rub_, eur, "100", "1"}));
  const int64_t t0 = now();
  ASSERT_TRUE(store_->DeleteCurrency(usd));
  auto d = data();
  EXPECT_EQ(d->CurrencyByID(usd), nullptr);
  expectSoftDeleted("Currencies", usd, t0);
  expectSoftDeleted("CurrencyRates", r1, t0);
  expectSoftDeleted("CurrencyRates", r2, t0);
  ASSERT_EQ(d->Rates.size(), 1u);
  EXPECT_EQ(d->Rates[0].ID, r3);

  // The first account in the book's order is the one named.
  account("б-счёт", eur);
  // By plain byte values \"Zeta\" would come first, as capital Z is below small a. The expected
  // \"alpha\" shows that the book's order is not the byte order, nor the order in which the
  // accounts were made.
  account("Альфа", eur);
  account("Zeta", eur);
  account("alpha", eur);
  expectRefused([&] { return store_->DeleteCurrency(eur); },
                "в этой валюте ведётся счёт \"alpha\"");
}

TEST_F(AccountsTest, RatesAreStoredAndEditedInPlace) {
  const Id usd = currency("USD");
  const Id r = must(store_->AddRate({"2025-01-10", rub_, usd, "92,5", "1"}));
  // Another day for the pair, either way round, is no clash.
  const Id back = must(store_->AddRate({"2025-01-11", usd, rub_, "1", "90"}));
  // Editing a rate keeps its own day free for itself.
  ASSERT_TRUE(store_->UpdateRate(r, {"2025-01-10", usd, rub_, "1/3", "30"}));
  auto d = data();
  ASSERT_EQ(d->Rates.size(), 2u);
  const Rate& first = d->Rates[0];
  EXPECT_EQ(first.ID, r);
  EXPECT_EQ(first.Date, FromCivil(2025, 1, 10));
  EXPECT_EQ(first.Currency1, usd);
  EXPECT_EQ(first.Currency2, rub_);
  EXPECT_EQ(first.Value1, 3333);
  EXPECT_EQ(first.Value2, 300000);

  const int64_t t0 = now();
  ASSERT_TRUE(store_->DeleteRate(back));
  expectSoftDeleted("CurrencyRates", back, t0);
  EXPECT_EQ(data()->Rates.size(), 1u);
  // Its day is free again.
  EXPECT_NE(must(store_->AddRate({"2025-01-11", rub_, usd, "91", "1"})), 0);
}

// The steps form one history in which a later step uses the IDs stored by earlier ones, so their
// order matters. The deletions run from the dependent record to the one it needs: the account goes
// before its folder and its currency, since either would be refused while the account is there.
TEST_F(AccountsTest, EachChangeIsOneUndoStepWithItsLabel) {
  Id usd = 0, acc = 0, folder = 0, rate = 0;
  struct Step {
    const char* label;
    std::function<Status()> change;
  };
  const std::vector<Step> steps = {
      {"Добавить валюту",
       [&] {
         // keep puts the new ID into the variable that the later lambdas captured by reference;
         // when the table is built it is still 0.
         return keep(usd, store_->AddCurrency({"USD", "Доллары", 2}));
       }},
      {"Изменить валюту",
       [&] {
         return store_->UpdateCurrency(usd, {"USD", "Доллары США", 2});
       }},
      {"Добавить папку счетов",
       [&] {
         return keep(folder, store_->AddFolder({"Вклады", "", top_}));
       }},
      {"Изменить папку счетов",
       [&] {
         return store_->UpdateFolder(folder, {"Вклад", "", top_});
       }},
      {"Добавить счёт",
       [&] {
         return keep(acc, store_->AddAccount({"Карта", usd, "5", "", false, {folder}}));
       }},
      {"Изменить счёт",
       [&] {
         return store_->UpdateAccount(acc, {"Карта", usd, "7", "", false, {folder}});
       }},
      {"Добавить курс валют",
       [&] {
         return keep(rate, store_->AddRate({"2025-01-10", rub_, usd, "90", "1"}));
       }},
      {"Изменить курс валют",
       [&] {
         return store_->UpdateRate(rate, {"2025-01-10", rub_, usd, "91", "1"});
       }},
      {"Удалить курс валют", [&] { return store_->DeleteRate(rate); }},
      {"Удалить счёт", [&] { return store_->DeleteAccount(acc); }},
      {"Удалить папку счетов", [&] { return store_->DeleteFolder(folder); }},
      {"Удалить валюту", [&] { return store_->DeleteCurrency(usd); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    Status r = s.change();
    ASSERT_TRUE(r) << r.error().Text();
    // Checked after each step, because the label on offer belongs to the latest change.
    EXPECT_EQ(store_->UndoLabels().undo, s.label);
  }
  // Undoing the last three brings back the account, its folder and currency.
  for (int i = 0; i < 3; i++) ASSERT_TRUE(store_->Undo());
  EXPECT_EQ(store_->UndoLabels().undo, "Удалить курс валют");
  EXPECT_EQ(store_->UndoLabels().redo, "Удалить счёт");
  auto d = data();
  ASSERT_NE(d->AccountByID(acc), nullptr);
  // The value from the update, 7, and not the 5 it was created with. The rate was deleted before
  // the three undone steps, so it stays away.
  EXPECT_EQ(d->AccountByID(acc)->Start, 70000);
  EXPECT_NE(d->CurrencyByID(usd), nullptr);
  EXPECT_EQ(d->Layouts.size(), 1u);
  EXPECT_TRUE(d->Rates.empty());
}

TEST(AccountInputs, JsonKeepsKeysInOrderAndReadsBack) {
  const AccountInput acc{"Карта", 3, "1 000", "к", true, {4, 5}};
  // Compares the whole text, so the order of the keys is part of the check. The start stays the
  // text that was typed and is not turned into an amount.
  EXPECT_EQ(ToJson(acc).dump(),
            R"({"name":"Карта","currency":3,"start":"1 000","comment":"к","locked":true,)"
            R"("folders":[4,5]})");
  auto back = AccountInputFromJson(ToJson(acc));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name, acc.Name);
  EXPECT_EQ(back->Currency, 3);
  EXPECT_EQ(back->Start, acc.Start);
  EXPECT_EQ(back->Comment, "к");
  EXPECT_TRUE(back->Locked);
  EXPECT_EQ(back->Folders, acc.Folders);

  EXPECT_EQ(ToJson(FolderInput{"В", "", std::nullopt}).dump(),
            R"({"name":"В","comment":"","parent":null})");
  EXPECT_EQ(ToJson(FolderInput{"В", "к", 7}).dump(), R"({"name":"В","comment":"к","parent":7})");
  EXPECT_EQ(ToJson(CurrencyInput{"USD", "Доллары", 2}).dump(),
            R"({"code":"USD","name":"Доллары","precision":2})");
  EXPECT_EQ(ToJson(RateInput{"2025-01-10", 1, 2, "90", "1"}).dump(),
            R"({"date":"2025-01-10","currency1":1,"currency2":2,"value1":"90","value2":"1"})");

  // The comment key is missing here, and further down a currency has no name: absent keys are
  // accepted when reading. The Store, not the JSON reader, refuses blank names.
  auto folder = FolderInputFromJson(Json::parse(R"({"name":"В","parent":7})"));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->Parent, OptId(7));
  auto rate = RateInputFromJson(ToJson(RateInput{"2025-01-10", 1, 2, "90", "1"}));
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->Currency2, 2);
  EXPECT_EQ(rate->Value1, "90");
  auto cur = CurrencyInputFromJson(Json::parse(R"({"code":"EUR","precision":3})"));
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->Code, "EUR");
  EXPECT_EQ(cur->Precision, 3);

  // A null list reads as an empty one, unlike an object or a list with a string in it, which the
  // table below refuses.
  auto nullFolders = AccountInputFromJson(Json::parse(R"({"name":"К","folders":null})"));
  ASSERT_TRUE(nullFolders);
  EXPECT_TRUE(nullFolders->Folders.empty());

  struct Bad {
    const char* json;
    const char* message;
  };
  // Values are not converted between types: \"1\" is no integer and 1 is no boolean. The message
  // starts with the key at fault, except where the whole document is not an object and there is no
  // key to name.
  for (const Bad& b : {Bad{R"({"folders":[1,"2"]})", "folders: ожидается список идентификаторов"},
                       Bad{R"({"folders":{}})", "folders: ожидается список идентификаторов"},
                       Bad{R"({"currency":"1"})", "currency: ожидается целое число"},
                       Bad{R"({"locked":1})", "locked: ожидается true или false"},
                       Bad{R"([1])", "ожидается объект JSON"}}) {
    SCOPED_TRACE(b.json);
    auto r = AccountInputFromJson(Json::parse(b.json));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), b.message);
  }
}

TEST(AccountInputs, BlankMeansOnlyWhiteSpace) {
  // Besides ASCII white space this takes the no-break, em, ideographic and narrow no-break spaces,
  // which occupy two or three bytes in UTF-8, so a test byte by byte would miss them.
  for (const char* s : {"", " ", "\t\r\n", "\u00a0", "\u2003 \u3000", "\u202f"}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(isBlank(s));
  }
  // The zero-width space is not white space. \"\\xc2\" is the first byte of an encoded no-break
  // space without its second, and such a broken sequence must not pass for blank.
  for (const char* s : {"a", " a ", "\u00a0.", "\u200b", "\xc2"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(isBlank(s));
  }
}

}  // namespace

// Changing a record that is not in the book (never made, or deleted) is
// refused like any other invalid change.
TEST_F(AccountsTest, ChangingAMissingRecordIsRefused) {
  // The account and the rate are made and deleted, while the folder and the currency use an ID
  // that was never given out, so both kinds of missing record are covered. The new values are
  // otherwise valid, which leaves the missing record as the reason to refuse.
  Id acc = account("Касса", rub_);
  ASSERT_TRUE(store_->DeleteAccount(acc));
  Id usd = currency("USD");
  Id rate = must(store_->AddRate({"2024-01-01", usd, rub_, "1", "90"}));
  ASSERT_TRUE(store_->DeleteRate(rate));
  expectRefused(
      [&] {
        return store_->UpdateAccount(acc, {"Касса", rub_, "", "", false, {}});
      },
      "счёт не найден");
  expectRefused(
      [&] {
        return store_->UpdateFolder(999, {"Папка", "", std::nullopt});
      },
      "папка не найдена");
  expectRefused(
      [&] {
        return store_->UpdateCurrency(999, {"EUR", "Евро", 2});
      },
      "валюта не найдена");
  expectRefused(
      [&] {
        return store_->UpdateRate(rate, {"2024-01-02", usd, rub_, "1", "91"});
      },
      "курс не найден");
}
