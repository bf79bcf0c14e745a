// Balances answered from the stored running balances: the same as the full
// computation on a book this program wrote, and refused whenever another
// program left a stored balance that the answer would depend on stale.
#include "raru/stored_balances.h"

#include <gtest/gtest.h>

#include "raru/balances.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "store_fixture.h"

namespace raru {
namespace {

using testing::RawExec;
using testing::StoreFixture;

// Each test starts from a fresh book with three histories: cash has a fix between ordinary rows,
// card has rows but no fix, and idle has nothing but its starting balance.
class StoredBalances : public StoreFixture {
 protected:
  // In whole units cash runs 100 - 25 + 300 = 375, is set to 70 by the fix and ends at 65 after
  // the later expense. Card's executed rows give 1000 - 300 + 1 = 701. The helper takes the
  // receiving account before the paying one, so the transfer goes from card to cash.
  void SetUp() override {
    StoreFixture::SetUp();
    cash_ = must(store_->AddAccount({"Кошелёк", rub_, "100", "", false, {}}));
    card_ = must(store_->AddAccount({"Карта", rub_, "0", "", false, {}}));
    idle_ = must(store_->AddAccount({"Пустой", rub_, "7", "", false, {}}));
    auto add = [&](TxInput in) { return must(store_->AddTx(in)); };
    income_ = add(executed("income", "2024-01-10", card_, 0, "1000"));
    expense_ = add(executed("expense", "2024-01-11", 0, cash_, "25"));
    add(executed("transfer", "2024-01-12", cash_, card_, "300"));
    TxInput fix;
    fix.Kind = "balance";
    fix.DateTime = "2024-01-13";
    fix.Executed = true;
    fix.IncAcc = fix.ExpAcc = cash_;
    fix.Balance = "70";
    fix_ = add(fix);
    after_ = add(executed("expense", "2024-01-20", 0, cash_, "5"));
    // A planned row on card sits between executed ones, so both ways of computing have to treat it
    // alike.
    TxInput planned = executed("expense", "2024-01-15", 0, card_, "9");
    planned.Executed = false;
    add(planned);
    last_ = add(executed("income", "2024-02-01", card_, 0, "1"));
  }

  // BalancesAt for the accounts of the book, from a fresh load.
  std::map<Id, Money> computed(int64_t day, const std::string& path = {}) {
    auto db = openBookDb(path.empty() ? path_ : path, true);
    EXPECT_TRUE(db);
    auto d = load(**db);
    EXPECT_TRUE(d) << d.error().Text();
    if (!d) return {};
    auto all = BalancesAt(**d, day);
    std::map<Id, Money> out;
    // An account that BalancesAt leaves out is given its starting balance, so the map covers the
    // whole account list and can be compared in one go.
    for (const Account& a : (*d)->Accounts) out[a.ID] = all.count(a.ID) ? all[a.ID] : a.Start;
    return out;
  }

  std::optional<std::map<Id, Money>> stored(int64_t day, const std::string& path = {}) {
    auto db = openBookDb(path.empty() ? path_ : path, true);
    EXPECT_TRUE(db);
    // The book is loaded without its transactions, as the check below confirms, so the answer
    // cannot be added up from rows in memory. That is why the database goes along to
    // StoredBalancesAt.
    auto d = load(**db, false);
    EXPECT_TRUE(d);
    EXPECT_TRUE((*d)->Txs.empty());
    return StoredBalancesAt(**db, **d, day);
  }

  Id cash_ = 0, card_ = 0, idle_ = 0;
  // The tests aim their raw SQL at these rows, so each keeps its id.
  Id income_ = 0, expense_ = 0, fix_ = 0, after_ = 0, last_ = 0;
};

// Day 0 sets no end date and takes in the whole book. The rest fall before the first row, on days
// with rows, between the fix and the next cash expense, between that expense and the last row, and
// after everything.
const int64_t kDays[] = {0,
                         FromCivil(2023, 12, 31),
                         FromCivil(2024, 1, 10),
                         FromCivil(2024, 1, 12),
                         FromCivil(2024, 1, 13),
                         FromCivil(2024, 1, 19),
                         FromCivil(2024, 1, 31),
                         FromCivil(2030, 1, 1)};

TEST_F(StoredBalances, AgreeWithTheFullComputationOnEveryDay) {
  for (int64_t day : kDays) {
    SCOPED_TRACE(FormatDate(day));
    auto s = stored(day);
    ASSERT_TRUE(s) << "refused on a book this program wrote";
    // Comparing whole maps also demands an entry for idle, which has no rows at all.
    EXPECT_EQ(*s, computed(day));
  }
  EXPECT_EQ((*stored(0))[cash_], 650000);  // the fix's 70 less 5
  EXPECT_EQ((*stored(0))[idle_], 70000);
  auto book = BalancesFromStored(path_, 0);
  ASSERT_TRUE(book);
  EXPECT_TRUE(book->data->Txs.empty());
  EXPECT_EQ(book->balances, computed(0));
}

std::string S(int64_t v) { return std::to_string(v); }

// Another program changes rows and leaves the stored balances as they were:
// whatever is still answered is what the full computation gives.
TEST_F(StoredBalances, AStaleRowFromAnotherProgramIsNeverAnswered) {
  struct Case {
    const char* what;
    std::string sql;
    // True when no answer may be given; false when one must be given and must match the full
    // computation.
    bool refused;
  };
  const std::string tx = "UPDATE Transactions SET ";
  auto where = [](Id id) { return " WHERE Id=" + S(id); };
  // The date and deletion mark of a group are reached through one of its transactions. The braces
  // mark the place where the next helper puts the SET list.
  auto groupOf = [](Id id) {
    return "UPDATE TransactionGroups SET {} WHERE Id=(SELECT [Group] FROM Transactions WHERE Id=" +
           S(id) + ")";
  };
  auto group = [&](Id id, const std::string& set) {
    std::string q = groupOf(id);
    return q.replace(q.find("{}"), 2, set);
  };
  // A refused case breaks the agreement between amounts and stored balances: in the first, the
  // expense grows by one smallest step while its stored balance stays. Adding 400 days moves the
  // income from 2024-01-10 to 2025-02-13, past the last row. Changes to cash before the fix do no
  // harm because it restarts from 70 there, and opposite changes to card's two receipts cancel out
  // by its last row.
  const Case cases[] = {
      {"last amount", tx + "ExpenseAmount=ExpenseAmount-1" + where(after_), true},
      {"an earlier amount", tx + "IncomeAmount=IncomeAmount+1" + where(income_), true},
      {"deleted", tx + "Deleted=1" + where(income_), true},
      {"moved past the last", group(income_, "HolderDateTime=HolderDateTime+86400*400"), true},
      {"fix changed", tx + "IncomeBalance=1,ExpenseBalance=1" + where(fix_), true},
      {"starting balance", "UPDATE Accounts SET StartingBalance=1" + where(card_), true},
      {"last stored balance", tx + "IncomeBalance=IncomeBalance+1" + where(last_), true},
      {"stored balance gone", tx + "ExpenseBalance=NULL" + where(after_), true},
      {"unreadable amount", tx + "ExpenseAmount='много'" + where(after_), true},
      {"a new row after the last",
       "INSERT INTO Transactions(Guid,Changed,[Group],Position,BudgetDate,Executed,Locked,"
       "IncomeAccount,IncomeAmount,Comment,ExtraComment1,ExtraComment2,ExtraComment3,"
       "ExtraComment4) SELECT randomblob(16),0,[Group],1,BudgetDate,1,0,IncomeAccount,5,'','','',"
       "'','' FROM Transactions" +
           where(last_),
       true},
      // The answer stays right: the last stored balances still hold.
      {"last no longer executed", tx + "Executed=0" + where(last_), false},
      {"last group deleted", group(after_, "Deleted=1"), false},
      {"amounts moved against each other",
       tx + "IncomeAmount=IncomeAmount+10000" + where(income_) + ";" + tx +
           "IncomeAmount=IncomeAmount-10000" + where(last_),
       false},
      {"before the fix", tx + "ExpenseAmount=-1" + where(expense_), false},
      {"a middle stored balance", tx + "ExpenseBalance=0" + where(expense_), false},
  };
  // The untouched book must be answered first, or a refusal below would prove nothing about the
  // change.
  ASSERT_TRUE(stored(0));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on its own copy, so changes do not pile up.
    const std::string copy = dir_.File("stale-" + S(n++) + ".qmt");
    std::filesystem::copy_file(path_, copy);
    RawExec(copy, c.sql);
    auto s = stored(0, copy);
    EXPECT_EQ(!s, c.refused);
    EXPECT_EQ(!BalancesFromStored(copy, 0), c.refused);
    if (s) {
      // The reference comes from the changed copy, since a change may also alter the right answer.
      EXPECT_EQ(*s, computed(0, copy));
    }
  }
}

// The answer for a day before a stale row is still given, and right.
TEST_F(StoredBalances, ADayBeforeTheStaleRowIsAnswered) {
  // The changed expense is dated 20 January, so the whole book is refused, while on the 19th cash
  // still rests on the fix's 70.
  RawExec(path_, "UPDATE Transactions SET ExpenseAmount=-2 WHERE Id=" + S(after_));
  EXPECT_FALSE(stored(0));
  const int64_t day = FromCivil(2024, 1, 19);
  auto s = stored(day);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, computed(day));
}

}  // namespace
}  // namespace raru
