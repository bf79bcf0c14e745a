/*
 * Checks that running account balances stay right after edits to a book. The fixture writes
 * operations with plain SQL inside Store::Mutate, which recomputes balances as part of the change,
 * and then reads the stored columns back with a query of its own, so a stale row cannot hide
 * behind loaded data. A pure test feeds ComputeBalances and BalancesAt a Data built in memory. The
 * random test compares the stored columns with a reference sum after each edit, and the last one
 * makes the balance pass fail to see the whole change undone.
 */
#include "raru/balances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "raru/book.h"
#include "raru/dates.h"
#include "raru/store.h"
#include "test_util.h"

namespace raru {
namespace {

using raru::testing::TempDir;

// Sums written without U, such as 777 or 12345, are raw Money values.
constexpr Money U = kMoneyScale;  // one unit

// An operation row as the test writes it with plain SQL.
struct Row {
  // The defaults describe an executed operation with no account on either side; a side that is not
  // filled in is written as NULL.
  int64_t dt = 0;
  int64_t groupPos = 0;
  bool executed = true;
  OptId incAcc;
  OptMoney incAmt, incBal;
  OptId expAcc;
  OptMoney expAmt, expBal;
};

// What the file holds for one live operation.
struct Stored {
  // changed is read back so that a test can tell a recomputed balance from an edit of the
  // operation.
  int64_t dt, groupPos, pos;
  Id id;
  bool executed;
  OptId incAcc;
  OptMoney incAmt, incBal;
  OptId expAcc;
  OptMoney expAmt, expBal;
  int64_t changed;
};

class BalancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("book.qmt");
    ASSERT_TRUE(Create(path_));
    auto s = Open(path_, false);
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
  }

  // ASSERT leaves only this function, so a helper that calls it still runs on after a failure and
  // may return id 0.
  void mutate(const MutationFn& fn) {
    auto s = store_->Mutate("Проверка", fn);
    ASSERT_TRUE(s) << s.error().Text();
  }

  Id account(Money start, Id currency = 1) {
    Id id = 0;
    mutate([&](Db& tx, const Data&) -> Status {
      auto r = tx.Insert(
          "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) "
          "VALUES(?,?,?,?,?,'',0)",
          {newGuidValue(), Value(int64_t{1}), Value("acc" + std::to_string(start)), Value(start),
           Value(currency)});
      if (!r) return Fail(r.error());
      id = *r;
      return {};
    });
    return id;
  }

  // Gives the operation a group of its own and position 0 in it, so the order of operations at one
  // moment rests on groupPos. It opens no mutation, which lets a failing change combine it with
  // other statements. The id returned is the operation's, not the group's.
  static Result<Id> insertRow(Db& tx, const Row& r) {
    // Changed gets the fixed mark 12345; a test later expects to find it untouched by the balance
    // pass.
    auto g = tx.Insert(
        "INSERT INTO TransactionGroups(Guid,Changed,HolderDateTime,Position,Recurrence) "
        "VALUES(?,?,?,?,'{ \"Recurrent\": false, \"RecurrenceType\": 0 }')",
        {newGuidValue(), Value(int64_t{12345}), Value(r.dt), Value(r.groupPos)});
    if (!g) return g;
    return tx.Insert(
        "INSERT INTO Transactions(Guid,Changed,[Group],Position,BudgetDate,Executed,Locked,"
        "IncomeAccount,IncomeAmount,IncomeBalance,ExpenseAccount,ExpenseAmount,ExpenseBalance,"
        "Quantity,Comment,ExtraComment1,ExtraComment2,ExtraComment3,ExtraComment4,"
        "BudgetPeriodEnd) VALUES(?,?,?,0,?,?,0,?,?,?,?,?,?,10000,'','','','','',?)",
        {newGuidValue(), Value(int64_t{12345}), Value(*g), Value(DayStart(r.dt)),
         boolInt(r.executed), nullInt(r.incAcc), nullMoney(r.incAmt), nullMoney(r.incBal),
         nullInt(r.expAcc), nullMoney(r.expAmt), nullMoney(r.expBal),
         Value(DayStart(r.dt) + kDay)});
  }

  // Every call is a mutation of its own, so balances are already recomputed when it returns,
  // including those of later operations inserted before.
  Id op(const Row& r) {
    Id id = 0;
    mutate([&](Db& tx, const Data&) -> Status {
      auto v = insertRow(tx, r);
      if (!v) return Fail(v.error());
      id = *v;
      return {};
    });
    return id;
  }

  // Goes through Mutate as well: editing one amount here also moves the balances of the operations
  // after it.
  void sql(const std::string& stmt, std::initializer_list<Value> params = {}) {
    std::vector<Value> p(params);
    mutate([&](Db& tx, const Data&) { return tx.Exec(stmt, p); });
  }

  // Every live operation as stored, in operation order.
  std::vector<Stored> stored() {
    std::vector<Stored> out;
    auto st = store_->db()->Prepare(
        "SELECT g.HolderDateTime,g.Position,t.Position,t.Id,t.Executed,t.IncomeAccount,"
        "t.IncomeAmount,t.IncomeBalance,t.ExpenseAccount,t.ExpenseAmount,t.ExpenseBalance,"
        "t.Changed FROM Transactions t JOIN TransactionGroups g ON g.Id=t.[Group] "
        "WHERE t.Deleted=0 AND g.Deleted=0");
    EXPECT_TRUE(st);
    // Keeps NULL apart from 0, since an absent amount and a zero amount must compare as different.
    auto opt = [&](int c) -> std::optional<int64_t> {
      if (st->IsNull(c)) return std::nullopt;
      return st->Int(c);
    };
    while (*st->Step()) {
      out.push_back({st->Int(0), st->Int(1), st->Int(2), st->Int(3), st->Int(4) != 0, opt(5),
                     opt(6), opt(7), opt(8), opt(9), opt(10), st->Int(11)});
    }
    // The query has no ORDER BY. The id as last key makes the order definite when time, group
    // position and position in the group all tie.
    std::sort(out.begin(), out.end(), [](const Stored& a, const Stored& b) {
      return std::tie(a.dt, a.groupPos, a.pos, a.id) < std::tie(b.dt, b.groupPos, b.pos, b.id);
    });
    return out;
  }

  // Queries the file anew on each call, so the result reflects the latest mutation and not the
  // moment the operation was inserted.
  Stored get(Id id) {
    for (const Stored& s : stored()) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no operation " << id;
    return {};
  }

  // Members are destroyed in reverse order: store_ goes first, and the directory that holds its
  // file goes last.
  TempDir dir_;
  std::string path_;
  std::unique_ptr<Store> store_;
};

int64_t day(int d, int h = 12, int mi = 0, int s = 0) { return FromCivil(2025, 3, d, h, mi, s); }

// The balance 0 is a placeholder. For an executed row the pass overwrites it: 5 units into an
// account at 80 store 85.
Row income(Id acc, Money amt, int64_t dt) {
  Row r;
  r.dt = dt;
  r.incAcc = acc;
  r.incAmt = amt;
  r.incBal = 0;
  return r;
}

// Takes a positive amount and stores it negated: expense(a, 30 * U, ...) writes -30 * U, so a
// balance is reached by adding on both sides.
Row expense(Id acc, Money amt, int64_t dt) {
  Row r;
  r.dt = dt;
  r.expAcc = acc;
  r.expAmt = -amt;
  r.expBal = 0;
  return r;
}

// The same account on both sides is what makes a row a balance fix. Here incBal is input, the
// balance to reach, while both amounts and expBal are results that the pass fills in.
Row fix(Id acc, Money balance, int64_t dt) {
  Row r;
  r.dt = dt;
  r.incAcc = r.expAcc = acc;
  r.incBal = balance;
  r.incAmt = r.expAmt = 0;
  r.expBal = 0;
  return r;
}

TEST_F(BalancesTest, BalanceFixStoresTheCorrectionAndFollowsEdits) {
  Id a = account(100 * U);
  Id e = op(expense(a, 30 * U, day(1)));
  Id f = op(fix(a, 50 * U, day(2)));

  // The account starts at 100 and the expense leaves 70, so reaching 50 takes -20. A downward
  // correction goes to the expense amount and leaves the income amount at 0; both balance columns
  // hold the target.
  Stored s = get(f);
  EXPECT_EQ(s.incAmt, 0);
  EXPECT_EQ(s.expAmt, -20 * U);
  EXPECT_EQ(s.incBal, 50 * U);
  EXPECT_EQ(s.expBal, 50 * U);
  EXPECT_EQ(get(e).expBal, 70 * U);
  // A recomputed balance is not an edit of the operation.
  EXPECT_EQ(s.changed, 12345);

  // The earlier expense grows to 40, leaving 60 before the fix. The target of 50 stays and only
  // the correction shrinks, to -10.
  sql("UPDATE Transactions SET ExpenseAmount=? WHERE Id=?", {Value(-40 * U), Value(e)});
  EXPECT_EQ(get(f).expAmt, -10 * U);
  EXPECT_EQ(get(f).incAmt, 0);

  // At exactly the running balance both amounts are 0; above it the
  // correction is upward.
  Id same = op(fix(a, 50 * U, day(3)));
  EXPECT_EQ(get(same).incAmt, 0);
  EXPECT_EQ(get(same).expAmt, 0);
  Id up = op(fix(a, 80 * U, day(4)));
  EXPECT_EQ(get(up).incAmt, 30 * U);
  EXPECT_EQ(get(up).expAmt, 0);
  // Operations after a fix continue from its target: 80 + 5 = 85.
  Id after = op(income(a, 5 * U, day(5)));
  EXPECT_EQ(get(after).incBal, 85 * U);
}

TEST_F(BalancesTest, SameMomentFollowsGroupPositionsAndPlannedOperationsAreLeftAlone) {
  Id a = account(100 * U);
  Row r1 = expense(a, 10 * U, day(1));
  Row r2 = income(a, 5 * U, day(1));
  r2.groupPos = 1;
  Id first = op(r1);
  Id second = op(r2);
  EXPECT_EQ(get(first).expBal, 90 * U);
  EXPECT_EQ(get(second).incBal, 95 * U);

  // Swaps positions 0 and 1 in one statement. The income now comes first, giving 100 + 5 = 105,
  // and the expense follows with 105 - 10 = 95.
  sql("UPDATE TransactionGroups SET Position=1-Position");
  EXPECT_EQ(get(second).incBal, 105 * U);
  EXPECT_EQ(get(first).expBal, 95 * U);

  Row planned = income(a, 1000 * U, day(2));
  planned.executed = false;
  // An odd balance that no sum here would give, so any write by the pass to a planned operation
  // would show. The next expense continues from 95 and gets 94, without the planned 1000.
  planned.incBal = 777;
  Id p = op(planned);
  Id later = op(expense(a, 1 * U, day(3)));
  EXPECT_EQ(get(p).incBal, 777);
  EXPECT_EQ(get(p).incAmt, 1000 * U);
  EXPECT_EQ(get(later).expBal, 94 * U);
}

// The two amounts differ on purpose: 1000 - 900 = 100 on one side, 0 + 10 = 10 on the other.
// Neither amount is derived from the other or changed by the pass.
TEST_F(BalancesTest, TransferMovesEachAccountByItsOwnAmount) {
  Id rub = account(1000 * U, 1);
  Id other = account(0, 1);
  Row t;
  t.dt = day(1);
  t.expAcc = rub;
  t.expAmt = -900 * U;
  t.expBal = 0;
  t.incAcc = other;
  t.incAmt = 10 * U;
  t.incBal = 0;
  Id id = op(t);
  EXPECT_EQ(get(id).expBal, 100 * U);
  EXPECT_EQ(get(id).incBal, 10 * U);
  EXPECT_EQ(get(id).expAmt, -900 * U);
  EXPECT_EQ(get(id).incAmt, 10 * U);
}

TEST_F(BalancesTest, BalancesAtCountsWholeDays) {
  Id a = account(100 * U);
  // The last second of day 1 and the first of day 2 pin down the boundary: the first expense
  // counts for day 1 (99), the second only from day 2 (97).
  op(expense(a, 1 * U, day(1, 23, 59, 59)));
  op(expense(a, 2 * U, day(2, 0, 0, 0)));
  op(fix(a, 500 * U, day(3, 12)));
  Row planned = income(a, 1000 * U, day(3, 13));
  planned.executed = false;
  op(planned);
  op(income(a, 7 * U, day(4)));

  const DataPtr d = store_->Current();
  // A day includes everything up to its end, so asking for the start of day 3 already sees the fix
  // at noon. The planned income never counts. Before the first operation the starting balance is
  // returned, and day 0 means no limit.
  struct Case {
    int64_t day;
    Money want;
  } cases[] = {
      {DayStart(day(1)) - kDay, 100 * U}, {DayStart(day(1)), 99 * U},  {DayStart(day(2)), 97 * U},
      {DayStart(day(3)), 500 * U},        {DayStart(day(4)), 507 * U}, {0, 507 * U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatDate(c.day));
    EXPECT_EQ(BalancesAt(*d, c.day).at(a), c.want);
  }
}

// Pure cases on a Data built in memory, where the stored columns can be
// anything a file from elsewhere might hold.
TEST(ComputeBalances, SkipsFixesWithoutBalanceAndStartsUnknownAccountsAtZero) {
  auto d = std::make_shared<Data>();
  d->Accounts.push_back(
      {.ID = 1, .Name = "a", .Start = 10 * U, .Currency = 1, .Comment = "", .Locked = false});
  Tx t1;  // an account that is not loaded
  t1.ID = 1;
  t1.Executed = true;
  t1.Kind = Kind::Income;
  t1.IncAcc = 99;
  t1.IncAmt = 5 * U;
  // Account 99 starts at 0, and 0 + 5 equals the stored balance, so this operation needs no
  // correction.
  t1.IncBal = 5 * U;
  Tx t2;  // a balance fix without a balance
  t2.ID = 2;
  t2.DateTime = 1;
  t2.Executed = true;
  t2.Kind = Kind::Balance;
  t2.IncAcc = t2.ExpAcc = 1;
  Tx t3;  // stale stored balance, absent amount
  t3.ID = 3;
  t3.DateTime = 2;
  t3.Executed = true;
  t3.Kind = Kind::Expense;
  t3.ExpAcc = 1;
  t3.ExpBal = 123;
  d->Txs = {t1, t2, t3};
  d->index();

  const auto fixes = ComputeBalances(*d);
  // The fix without a balance is skipped and leaves account 1 at 10. The expense with no amount
  // adds 0, so its stale 123 has to become 10 units; the absent amount is not filled in.
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_EQ(fixes[0], (BalanceFix{3, std::nullopt, std::nullopt, std::nullopt, 10 * U}));
  // BalancesAt ignores the stored columns and names the unknown account too.
  const auto at = BalancesAt(*d, 0);
  EXPECT_EQ(at.at(1), 10 * U);
  EXPECT_EQ(at.at(99), 5 * U);
}

// Random edits through Mutate, each followed by a comparison of every stored
// column with balances recomputed here from the rows alone.
TEST_F(BalancesTest, RandomEditsKeepStoredBalancesRight) {
  // A fixed seed repeats the same sequence of edits on each run with the same library, so a
  // failing step can be reproduced.
  std::mt19937_64 rng(20250301);
  // Both ends are included: pick(0, 3) can return 3.
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  std::vector<Id> accs;
  std::map<Id, Money> start;
  // Zero, positive and negative starts, and one that is given in raw Money. The map start is what
  // the reference sums begin from.
  for (Money s : {Money{0}, 100 * U, -50 * U, Money{12345}}) {
    Id id = account(s);
    accs.push_back(id);
    start[id] = s;
  }
  std::vector<Id> ops;
  // Planned operations keep whatever they were given.
  std::map<Id, std::pair<OptMoney, OptMoney>> plannedBal;

  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE(step);
    // With no operations left there is nothing to edit, so the step must insert. Otherwise half of
    // the ten values insert, and the rest change amounts, execute or move, delete, or spoil
    // balances.
    const int64_t action = ops.empty() ? 0 : pick(0, 9);
    if (action <= 4) {
      Row r;
      // Four days with two hours each give only eight moments, so operations often share one and
      // the tie-breaking by position and id gets exercised.
      r.dt = day(static_cast<int>(pick(1, 4)), static_cast<int>(pick(0, 1)) * 12);
      r.groupPos = pick(0, 2);
      r.executed = pick(0, 4) != 0;
      const Id a = accs[pick(0, 3)], b = accs[pick(0, 3)];
      switch (pick(0, 3)) {
        case 0:
          r = [&] {
            Row x = income(a, pick(0, 100) * U, r.dt);
            x.groupPos = r.groupPos;
            x.executed = r.executed;
            return x;
          }();
          break;
        case 1:
          r = [&] {
            Row x = expense(a, pick(0, 100) * U, r.dt);
            x.groupPos = r.groupPos;
            x.executed = r.executed;
            return x;
          }();
          break;
        case 2:
          r.expAcc = a;
          // A transfer needs two different accounts, or it would become a balance fix. When b
          // equals a, the next account is taken, wrapping from index 3 to 0.
          r.incAcc =
              b == a ? accs[(std::find(accs.begin(), accs.end(), a) - accs.begin() + 1) % 4] : b;
          r.expAmt = -pick(0, 100) * U;
          r.incAmt = pick(0, 100) * U;
          // Small arbitrary balances, which the pass must replace if the operation is executed and
          // leave alone if it is planned.
          r.incBal = r.expBal = pick(-5, 5);
          break;
        default:
          r = [&] {
            // Unlike the other cases this one does not copy executed, so a fix is always executed
            // and never enters plannedBal.
            Row x = fix(a, pick(-100, 100) * U, r.dt);
            x.groupPos = r.groupPos;
            return x;
          }();
          // Wrong and absent corrections, so that the pass has to derive both amounts itself.
          r.incAmt = pick(-3, 3);
          r.expAmt = std::nullopt;
          break;
      }
      Id id = op(r);
      ops.push_back(id);
      if (!r.executed) plannedBal[id] = {r.incBal, r.expBal};
    } else if (action <= 6) {
      const Id id = ops[pick(0, static_cast<int64_t>(ops.size()) - 1)];
      const Money amt = pick(0, 100) * U;
      // Leaves the amounts of fixes alone and keeps the amount of an unused side NULL. For a plain
      // expense the comparison of accounts yields NULL, which CASE treats as not true, so the
      // second branch decides. Transfers receive both amounts.
      sql("UPDATE Transactions SET IncomeAmount=CASE WHEN IncomeAccount=ExpenseAccount THEN "
          "IncomeAmount WHEN IncomeAccount IS NULL THEN NULL ELSE ? END, ExpenseAmount=CASE WHEN "
          "IncomeAccount=ExpenseAccount THEN ExpenseAmount WHEN ExpenseAccount IS NULL THEN NULL "
          "ELSE ? END WHERE Id=?",
          {Value(amt), Value(-amt), Value(id)});
    } else if (action == 7 && !plannedBal.empty() && pick(0, 1) == 0) {
      auto it = plannedBal.begin();
      std::advance(it, pick(0, static_cast<int64_t>(plannedBal.size()) - 1));
      sql("UPDATE Transactions SET Executed=1 WHERE Id=?", {Value(it->first)});
      // From now on the operation is executed, so the reference must compute its balances and no
      // longer expect the given ones.
      plannedBal.erase(it);
    } else if (action == 7) {
      // Also taken when no planned operation exists or the draw went the other way. Moving the
      // group to noon of another day changes the order and with it the balances around both
      // places.
      const Id id = ops[pick(0, static_cast<int64_t>(ops.size()) - 1)];
      sql("UPDATE TransactionGroups SET HolderDateTime=? WHERE Id=(SELECT [Group] FROM "
          "Transactions WHERE Id=?)",
          {Value(day(static_cast<int>(pick(1, 4)))), Value(id)});
    } else if (action == 8) {
      // Picks an index and not an id, because the entry has to be erased from ops too. The group
      // alone is marked; stored() leaves out operations whose group is deleted.
      const size_t i = static_cast<size_t>(pick(0, static_cast<int64_t>(ops.size()) - 1));
      sql("UPDATE TransactionGroups SET Deleted=1 WHERE Id=(SELECT [Group] FROM Transactions "
          "WHERE Id=?)",
          {Value(ops[i])});
      ops.erase(ops.begin() + static_cast<ptrdiff_t>(i));
    } else {
      // Stale balances written behind the balance pass's back are repaired
      // by the next mutation, even one that touches no operation.
      ASSERT_TRUE(
          store_->db()->Exec("UPDATE Transactions SET IncomeBalance=IncomeBalance+1, "
                             "ExpenseBalance=ExpenseBalance-1 WHERE Executed=1"));
      sql("UPDATE Properties SET [Value]=[Value] WHERE [Key]='UseTime'");
    }

    // The reference: running balances over the stored rows in operation order.
    std::map<Id, Money> run = start;
    for (const Stored& s : stored()) {
      if (!s.executed) {
        auto it = plannedBal.find(s.id);
        ASSERT_NE(it, plannedBal.end());
        EXPECT_EQ(s.incBal, it->second.first);
        EXPECT_EQ(s.expBal, it->second.second);
        continue;
      }
      if (s.incAcc && s.expAcc && *s.incAcc == *s.expAcc) {
        ASSERT_TRUE(s.incBal);
        // For example, a running balance of 70 and a target of 50 give -20: income amount 0,
        // expense amount -20. With a target of 80 it would be 10 and 0.
        const Money diff = *s.incBal - run[*s.incAcc];
        EXPECT_EQ(s.incAmt, std::max<Money>(diff, 0)) << s.id;
        EXPECT_EQ(s.expAmt, std::min<Money>(diff, 0)) << s.id;
        EXPECT_EQ(s.expBal, s.incBal) << s.id;
        run[*s.incAcc] = *s.incBal;
        continue;
      }
      // A transfer passes through both of these branches. Its accounts differ, so the order of the
      // two does not matter. An absent amount counts as 0.
      if (s.expAcc) {
        run[*s.expAcc] += s.expAmt.value_or(0);
        EXPECT_EQ(s.expBal, run[*s.expAcc]) << s.id;
      }
      if (s.incAcc) {
        run[*s.incAcc] += s.incAmt.value_or(0);
        EXPECT_EQ(s.incBal, run[*s.incAcc]) << s.id;
      }
    }
    const DataPtr d = store_->Current();
    // A second pass over its own result must find nothing left to correct.
    EXPECT_TRUE(ComputeBalances(*d).empty());
    EXPECT_EQ(BalancesAt(*d, 0), run);
    // EXPECT lets the loop go on, so this ends the test at the first bad step instead of repeating
    // its consequences in later ones.
    if (HasFailure()) return;
  }
}


// The balance pass is part of the change: when it cannot load the book or
// cannot write a balance, the whole change is rolled back and no undo step
// is pushed.
TEST_F(BalancesTest, FailingBalancePassRollsTheChangeBack) {
  Id a = account(100 * U);
  // Fires on the update of a balance and not on the insert. The row with amount 777 therefore goes
  // in, and the failure comes from the balance pass. Creating the trigger through sql() also
  // leaves the undo label that is checked below.
  sql("CREATE TRIGGER refuseBalance BEFORE UPDATE OF IncomeBalance ON Transactions "
      "WHEN NEW.IncomeAmount=777 BEGIN SELECT RAISE(ABORT,'balance refused'); END");
  struct Case {
    const char* name;
    MutationFn fn;
    const char* wantInError;
  } cases[] = {
      {"a balance that cannot be written",
       [&](Db& tx, const Data&) -> Status {
         auto r = insertRow(tx, income(a, 777, day(1)));
         if (!r) return Fail(r.error());
         return {};
       },
       "balance refused"},
      {"a book that cannot be loaded",
       [&](Db& tx, const Data&) -> Status {
         // The insert is valid by itself; it must disappear along with the bad currency, because
         // both belong to one change.
         if (auto r = insertRow(tx, income(a, 5 * U, day(1))); !r) return Fail(r.error());
         return tx.Exec(
             "INSERT INTO Currencies(Guid,Changed,Code,Name,Precision) "
             "VALUES(randomblob(16),0,'XXX','x','not a number')");
       },
       "Currencies"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = raru::testing::ReadAll(path_);
    const DataPtr data = store_->Current();
    auto s = store_->Mutate("Сломать", c.fn);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Text().find(c.wantInError), std::string::npos) << s.error().Text();
    // Compares the bytes of the whole file, which is stricter than looking for leftover rows.
    EXPECT_TRUE(raru::testing::ReadAll(path_) == before) << "the file changed";
    EXPECT_EQ(store_->Current(), data);
    EXPECT_EQ(store_->UndoLabels().undo, "Проверка");
    EXPECT_EQ(stored().size(), 0u);
  }
  // The same change goes through once its balance can be written.
  op(income(a, 5 * U, day(1)));
  // Shows that the store still works after two rollbacks: 100 + 5 = 105.
  EXPECT_EQ(stored().at(0).incBal, 105 * U);
}
}  // namespace
}  // namespace raru
