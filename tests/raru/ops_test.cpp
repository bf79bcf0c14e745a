/*
 * Tests the life of an operation in a real SQLite book, from the TxInput a user fills in to the
 * stored rows. resolve checks an input and turns it into row values, and addTx, updateTx,
 * deleteTxs and their companions write the rows. The fixture's direct() runs these inside its own
 * transaction, rebalances and reloads the Store. Later tests make the same changes through the
 * Store, where each is one undo step and a refusal must leave the file byte for byte as it was.
 * The last tests cover the JSON form of TxInput.
 */
#include "raru/ops.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "raru/balances.h"
#include "raru/book.h"
#include "raru/dates.h"
#include "raru/recurrence.h"
#include "raru/store.h"
#include "raru/tx_input.h"
#include "test_util.h"

namespace raru {
namespace {

using raru::testing::ReadAll;
using raru::testing::TempDir;

Recurrence rule(bool recurrent, int64_t type, int64_t dayOfMonth, int64_t interval,
                int64_t occurences) {
  Recurrence r;
  r.Recurrent = recurrent;
  r.Type = type;
  r.DayOfMonth = dayOfMonth;
  r.Interval = interval;
  r.Occurences = occurences;
  return r;
}

// A book with RUB (1) and USD, accounts «Касса» (RUB, 1000), «Карта» (RUB, 0),
// «Доллары» (USD, 0) and the locked «Сейф» (RUB), and two categories under
// the expense root.
class OpsBook : public ::testing::Test {
 protected:
  // The accounts and categories go in by plain SQL before the Store opens, so the tests begin with
  // an empty undo history.
  void SetUp() override {
    path_ = dir_.File("book.qmt");
    ASSERT_TRUE(Create(path_));
    {
      // The inner block closes this connection before the Store opens the same file.
      auto db = Db::Open(dsn(path_, false), false);
      ASSERT_TRUE(db) << db.error().Text();
      auto usd = (*db)->Insert(
          "INSERT INTO Currencies(Guid,Changed,Code,Name,Precision) VALUES(?,1,'USD','Доллары',2)",
          {newGuidValue()});
      ASSERT_TRUE(usd);
      usd_ = *usd;
      cash_ = account(**db, "Касса", 1000 * kMoneyScale, 1, false);
      card_ = account(**db, "Карта", 0, 1, false);
      dollars_ = account(**db, "Доллары", 0, usd_, false);
      safe_ = account(**db, "Сейф", 0, 1, true);
      food_ = category(**db, "Еда");
      rent_ = category(**db, "Аренда");
    }
    auto st = Open(path_, false);
    ASSERT_TRUE(st) << st.error().Text();
    store_ = std::move(*st);
  }

  // Changed starts at 1, which lets a test see that a later write raised it. A failed insert is
  // reported and gives Id 0, which stands for no record.
  static Id account(Db& db, const char* name, Money start, Id currency, bool locked) {
    auto id = db.Insert(
        "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) "
        "VALUES(?,1,?,?,?,'',?)",
        {newGuidValue(), Value(std::string(name)), Value(start), Value(currency), boolInt(locked)});
    EXPECT_TRUE(id);
    return id.value_or(0);
  }
  static Id category(Db& db, const char* name) {
    auto id =
        db.Insert("INSERT INTO Categories(Guid,Changed,Name,Comment,Parent) VALUES(?,1,?,'',2)",
                  {newGuidValue(), Value(std::string(name))});
    EXPECT_TRUE(id);
    return id.value_or(0);
  }

  Store& S() { return *store_; }
  DataPtr D() { return store_->Current(); }

  // Runs a mutation function the way a cloud book does inside its own change:
  // one transaction, validated against the Data from before, rebalanced.
  Status direct(const MutationFn& fn) {
    // Each early return leaves the transaction without a Commit, and so its writes are rolled
    // back. A refused change therefore needs no reload, while a committed one does: it went past
    // the Store, whose Data would stay old.
    auto tx = Transaction::Begin(*store_->db());
    if (!tx) return Fail(tx.error());
    auto data = load(*store_->db());
    if (!data) return Fail(data.error());
    if (auto s = fn(*store_->db(), **data); !s) return s;
    // Must come before Commit, so that the new rows and their running balances are stored
    // together. The functions that write operations leave balances to this step.
    if (auto s = rebalance(*store_->db()); !s) return s;
    if (auto s = tx->Commit(); !s) return s;
    return store_->reload();
  }

  // A mutation function returns just a Status, so the new Id leaves the lambda through a captured
  // variable.
  Result<Id> add(const TxInput& in) {
    Id made = 0;
    auto s = direct([&](Db& tx, const Data& d) -> Status {
      auto id = addTx(tx, d, in);
      if (!id) return Fail(id.error());
      made = *id;
      return {};
    });
    if (!s) return Fail(s.error());
    return made;
  }

  // The reference points into the Store's current Data, so it is good until the next change or
  // reload; fetch it again after that. An unknown Id fails the test and gives an empty Tx, so the
  // caller's next checks do not follow a null pointer.
  const Tx& tx(Id id) {
    const Tx* t = D()->TxByID(id);
    EXPECT_NE(t, nullptr) << "operation " << id;
    static const Tx none;
    return t ? *t : none;
  }

  // Gives -1 when the query fails or finds no row, which no count can equal. The value must be an
  // integer, as std::get throws on another type.
  int64_t scalar(const std::string& sql, std::initializer_list<Value> params = {}) {
    auto v = store_->db()->QueryValue(sql, params);
    EXPECT_TRUE(v) << sql;
    if (!v || !*v) return -1;
    return std::get<int64_t>(**v);
  }

  // Every row of every table as text. The AUTOINCREMENT counters are compared
  // by value, by table name: a counter row holding 0 means the same as none.
  std::string dump() {
    // Two dumps are equal when each table has the same rows in the same order, including rows that
    // are only marked deleted. This lets a test show that Undo restored the tables themselves and
    // not just the loaded Data.
    std::string out;
    auto tables =
        store_->db()->Prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    EXPECT_TRUE(tables);
    // An error while stepping ends the loop just as the last row does.
    while (tables && tables->Step().value_or(false)) {
      std::string name = tables->Text(0);
      auto rows = store_->db()->Prepare(
          name == "sqlite_sequence" ? "SELECT * FROM sqlite_sequence WHERE seq<>0 ORDER BY name"
                                    : "SELECT * FROM [" + name + "] ORDER BY rowid");
      EXPECT_TRUE(rows) << name;
      out += "#" + name + "\n";
      while (rows && rows->Step().value_or(false)) {
        for (int c = 0; c < rows->Columns(); c++) {
          Value v = rows->At(c);
          // Each type is written differently, so NULL, the number 1 and the text '1' cannot be
          // taken for one another.
          if (std::holds_alternative<std::monostate>(v))
            out += "NULL";
          else if (auto* i = std::get_if<int64_t>(&v))
            out += std::to_string(*i);
          else if (auto* d = std::get_if<double>(&v))
            out += std::to_string(*d);
          else if (auto* s = std::get_if<std::string>(&v))
            out += "'" + *s + "'";
          else
            out += "blob" + std::to_string(std::get<Blob>(v).size()) +
                   std::string(std::get<Blob>(v).begin(), std::get<Blob>(v).end());
          out += "|";
        }
        out += "\n";
      }
    }
    return out;
  }

  // The default moment is fixed, so operations made without a date share it and differ in their
  // position alone.
  TxInput expense(const char* amount, const char* when = "2025-01-10 12:00") {
    TxInput in;
    in.Kind = "expense";
    in.DateTime = when;
    in.Executed = true;
    in.ExpAcc = cash_;
    in.ExpAmt = amount;
    return in;
  }
  TxInput income(const char* amount, const char* when = "2025-01-10 12:00") {
    TxInput in;
    in.Kind = "income";
    in.DateTime = when;
    in.Executed = true;
    in.IncAcc = cash_;
    in.IncAmt = amount;
    return in;
  }
  // An empty received amount stands for the same sum as the one given.
  TxInput transfer(const char* given, const char* received, Id to) {
    TxInput in;
    in.Kind = "transfer";
    in.DateTime = "2025-01-10 12:00";
    in.Executed = true;
    in.ExpAcc = cash_;
    in.IncAcc = to;
    in.ExpAmt = given;
    in.IncAmt = received;
    return in;
  }
  // Names the account on the income side alone; resolve puts it on both sides.
  TxInput balanceFix(const char* balance) {
    TxInput in;
    in.Kind = "balance";
    in.DateTime = "2025-01-20";
    in.Executed = true;
    in.IncAcc = cash_;
    in.Balance = balance;
    return in;
  }
  // Starts on 31 January, so the next date has to be cut to 28 February. The operation is planned,
  // because an executed one may not recur. An occurence count of 0 sets no limit.
  TxInput monthly(int64_t occurences, std::string end = {}) {
    TxInput in = expense("10", "2025-01-31 09:30");
    in.Executed = false;
    Recurrence r;
    r.Recurrent = true;
    r.Type = kMonthlyOnDay;
    r.DayOfMonth = 31;
    r.Interval = 1;
    r.Occurences = occurences;
    r.EndDate = std::move(end);
    in.Recurrence = r;
    return in;
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Store> store_;
  Id usd_ = 0, cash_ = 0, card_ = 0, dollars_ = 0, safe_ = 0, food_ = 0, rent_ = 0;
};

// --- resolve: every refusal, in the order the checks run ---

struct Refusal {
  // Each case starts from an input that passes and spoils it with edit, so the message can be tied
  // to that change.
  const char* name;
  std::function<void(TxInput&)> edit;
  const char* base;  // "income", "expense", "transfer", "balance"
  const char* want;
};

class OpsResolve : public OpsBook {
 protected:
  // The amounts and accounts chosen here pass each check of resolve, so the edit alone causes the
  // refusal.
  TxInput base(std::string_view kind) {
    if (kind == "income") return income("5");
    if (kind == "transfer") return transfer("5", "", card_);
    if (kind == "balance") return balanceFix("5");
    return expense("5");
  }
};

const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> cases = {
      {"bad date", [](TxInput& in) { in.DateTime = "2025-13-01"; }, "expense",
       "неверная дата \"2025-13-01\""},
      {"date before amount",
       [](TxInput& in) {
         // Both the date and the amount are wrong, and the date must be the one named.
         in.DateTime = "вчера";
         in.ExpAmt = "0";
       },
       "expense", "неверная дата \"вчера\""},
      {"bad budget date", [](TxInput& in) { in.BudgetDate = "2025-02-30"; }, "expense",
       "неверная дата \"2025-02-30\""},
      {"bad budget end", [](TxInput& in) { in.BudgetEnd = "2025-1-9"; }, "expense",
       "неверная дата \"2025-1-9\""},
      {"budget end before start",
       [](TxInput& in) {
         // One day before the start is enough to be refused; the same day for both is accepted, as
         // a later test shows.
         in.BudgetDate = "2025-01-10";
         in.BudgetEnd = "2025-01-09";
       },
       "expense", "дата окончания бюджетного периода не может быть ранее даты его начала"},
      {"budget end before the operation's day", [](TxInput& in) { in.BudgetEnd = "2025-01-09"; },
       "expense", "дата окончания бюджетного периода не может быть ранее даты его начала"},
      {"zero quantity", [](TxInput& in) { in.Quantity = "0"; }, "expense",
       "Количество: введите положительное значение"},
      {"quantity not a number", [](TxInput& in) { in.Quantity = "abc"; }, "expense",
       "Количество: невозможно вычислить выражение \"abc\""},
      {"income without account", [](TxInput& in) { in.IncAcc = 0; }, "income",
       "не указан счёт прихода"},
      {"income on unknown account", [](TxInput& in) { in.IncAcc = 999; }, "income",
       "не указан счёт прихода"},
      {"income of zero", [](TxInput& in) { in.IncAmt = "0"; }, "income",
       "Сумма прихода: введите положительное значение"},
      {"income left empty", [](TxInput& in) { in.IncAmt = " "; }, "income",
       "Сумма прихода: пустое значение"},
      {"expense without account", [](TxInput& in) { in.ExpAcc = 0; }, "expense",
       "не указан счёт расхода"},
      {"negative expense", [](TxInput& in) { in.ExpAmt = "-5"; }, "expense",
       "Сумма расхода: введите положительное значение"},
      {"expense divided by zero", [](TxInput& in) { in.ExpAmt = "5/(2-2)"; }, "expense",
       "Сумма расхода: деление на ноль"},
      {"transfer without source",
       [](TxInput& in) {
         // Both accounts are missing, and the source is reported first.
         in.ExpAcc = 0;
         in.IncAcc = 0;
       },
       "transfer", "не указан счёт списания"},
      {"transfer without target", [](TxInput& in) { in.IncAcc = 0; }, "transfer",
       "не указан счёт зачисления"},
      {"transfer to itself", [](TxInput& in) { in.IncAcc = in.ExpAcc; }, "transfer",
       "перевод со счёта на тот же самый счёт не имеет смысла"},
      {"transfer without amount", [](TxInput& in) { in.ExpAmt = ""; }, "transfer",
       "Сумма списания: пустое значение"},
      {"transfer receiving zero", [](TxInput& in) { in.IncAmt = "0"; }, "transfer",
       "Сумма зачисления: введите положительное значение"},
      {"transfer receiving garbage", [](TxInput& in) { in.IncAmt = "1..2"; }, "transfer",
       "Сумма зачисления: неверное число \"1..2\""},
      {"balance without account", [](TxInput& in) { in.IncAcc = 0; }, "balance",
       "не указан счёт для фиксации остатка"},
      {"balance not a number", [](TxInput& in) { in.Balance = "(1+2"; }, "balance",
       "Остаток: не закрыта скобка"},
      {"balance left empty", [](TxInput& in) { in.Balance = ""; }, "balance",
       "Остаток: пустое значение"},
      {"planned balance fix", [](TxInput& in) { in.Executed = false; }, "balance",
       "фиксация остатка должна быть выполненной операцией"},
      {"unknown kind", [](TxInput& in) { in.Kind = "gift"; }, "expense",
       "не определён тип операции"},
      {"executed and recurring",
       [](TxInput& in) {
         // The base expense is already executed, so adding a recurring rule makes the two clash.
         Recurrence r;
         r.Recurrent = true;
         r.Type = kEveryNDays;
         in.Recurrence = r;
       },
       "expense", "операция не может быть выполненной и повторяющейся одновременно"},
      {"unknown category", [](TxInput& in) { in.Categories = {999}; }, "expense",
       "категория 999 не найдена"},
  };
  return cases;
}

// Each input is refused twice, first by resolve alone and then through the Store. The second pass
// shows that the message arrives unchanged, that no byte of the file moved and that no undo step
// was recorded.
TEST_F(OpsResolve, EveryRefusalHasItsMessageAndLeavesTheFileAsItWas) {
  const std::string before = ReadAll(path_);
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.name);
    TxInput in = base(c.base);
    c.edit(in);
    auto r = resolve(in, *D());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);

    auto added = S().AddTx(in);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().Text(), c.want);
    EXPECT_EQ(ReadAll(path_), before);
    EXPECT_EQ(S().UndoLabels().undo, "");
  }
}

// A lock on the account is found on either side of a transfer and also for a balance fix. The last
// input has two faults and shows the order, with the missing category winning over the locked
// account.
TEST_F(OpsResolve, LockedAccountsAreNamedAfterTheOtherChecks) {
  TxInput in = income("5");
  in.IncAcc = safe_;
  auto r = resolve(in, *D());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "счёт \"Сейф\" заблокирован");

  in = transfer("5", "", safe_);  // the locked account receives
  EXPECT_EQ(resolve(in, *D()).error().Text(), "счёт \"Сейф\" заблокирован");
  in = transfer("5", "", card_);
  in.ExpAcc = safe_;  // the locked account gives
  EXPECT_EQ(resolve(in, *D()).error().Text(), "счёт \"Сейф\" заблокирован");

  in = balanceFix("5");
  in.IncAcc = safe_;
  EXPECT_EQ(resolve(in, *D()).error().Text(), "счёт \"Сейф\" заблокирован");

  // A missing category is reported before a locked account.
  in = expense("5");
  in.ExpAcc = safe_;
  in.Categories = {food_, 12345};
  EXPECT_EQ(resolve(in, *D()).error().Text(), "категория 12345 не найдена");
}

// An empty optional belongs to a side the kind does not use. A balance of 0 is a placeholder until
// rebalance computes the real one.
struct Stored {
  const char* name;
  TxInput in;
  OptMoney incAmt, expAmt, incBal, expBal;
};

// Amounts given are stored negative and amounts received positive. 100/3 becomes 333333 on the
// receiving side and -333333 on the giving side when the received field holds nothing but spaces,
// while "33,33" there is kept as 333300.
TEST_F(OpsResolve, RowsHoldTheAmountsOfEachKind) {
  TxInput fix = balanceFix("-7,5");
  fix.Categories = {food_};
  TxInput cross = transfer("100", "2", dollars_);
  const Stored cases[] = {
      {"expense with groups and comma", expense("1 500,50"), {}, -15005000, {}, 0},
      {"income expression", income("(12+3)*2"), 300000, {}, 0, {}},
      {"transfer received blank", transfer("100/3", "  ", card_), 333333, -333333, 0, 0},
      {"transfer received given", transfer("100/3", "33,33", card_), 333300, -333333, 0, 0},
      {"transfer between currencies", cross, 20000, -1000000, 0, 0},
      {"balance fix", fix, 0, 0, -75000, -75000},
  };
  for (const Stored& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve(c.in, *D());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->incAmt, c.incAmt);
    EXPECT_EQ(r->expAmt, c.expAmt);
    EXPECT_EQ(r->incBal, c.incBal);
    EXPECT_EQ(r->expBal, c.expBal);
    // A quantity left empty counts as one, which is kMoneyScale.
    EXPECT_EQ(r->qty, kMoneyScale);
    EXPECT_EQ(r->rec, "{ \"Recurrent\": false, \"RecurrenceType\": 0 }");
  }
  // The category put on the fix is dropped without an error, and its single account fills both
  // sides.
  auto r = resolve(fix, *D());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cats.empty());
  EXPECT_EQ(r->incAcc, cash_);
  EXPECT_EQ(r->expAcc, cash_);
}

// With no budget dates given, the period is the operation's own day: it starts at midnight of 5
// March and ends at midnight of 6 March. Quantity uses the same scale as money, so "2,5" is 25000.
TEST_F(OpsResolve, DatesLocksQuantityAndRecurrence) {
  TxInput in = expense("5", "2025-03-05 9:30");
  in.Executed = false;
  in.Locked = true;
  in.Quantity = "2,5";
  auto r = resolve(in, *D());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(r->locked);  // a planned operation is never stored locked
  EXPECT_EQ(r->dateTime, FromCivil(2025, 3, 5, 9, 30));
  EXPECT_EQ(r->budget, FromCivil(2025, 3, 5));
  EXPECT_EQ(r->budgetEnd, FromCivil(2025, 3, 6));
  EXPECT_EQ(r->qty, 25000);

  in.Executed = true;
  in.BudgetDate = "2025-01-10";
  in.BudgetEnd = "2025-01-10";
  r = resolve(in, *D());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->locked);
  EXPECT_EQ(r->budget, FromCivil(2025, 1, 10));
  // An end equal to the start is stored as given and not moved to the next day, unlike an end left
  // empty.
  EXPECT_EQ(r->budgetEnd, r->budget);

  // A rule that does not recur keeps its kind and fields; the zero record
  // gives the zero text.
  in.Recurrence = rule(false, kMonthlyOnDay, 5, 0, 0);
  // The zero Interval and Occurences are left out of the text.
  EXPECT_EQ(resolve(in, *D())->rec,
            "{ \"Recurrent\": false, \"RecurrenceType\": 2, \"DayOfMonth\": 5 }");
  in.Recurrence = Recurrence{};
  EXPECT_EQ(resolve(in, *D())->rec, "{ \"Recurrent\": false, \"RecurrenceType\": 0 }");
}

// --- inserting, updating and positions ---

TEST_F(OpsBook, AddedOperationIsStoredWithItsGroupAndCategories) {
  TxInput in = expense("1 500,50");
  in.Comment = "обед";
  in.Extra = {"a", "b", "c", "d"};
  // The repeated category is stored once, in the place where it first came.
  in.Categories = {food_, rent_, food_};
  auto id = add(in);
  ASSERT_TRUE(id) << id.error().Text();
  const Tx& t = tx(*id);
  EXPECT_EQ(t.Kind, Kind::Expense);
  EXPECT_EQ(t.ExpAmt, -15005000);
  // 1000 less 1500.50 leaves -500.50: an account may go below zero.
  EXPECT_EQ(t.ExpBal, 1000 * kMoneyScale - 15005000);  // rebalanced in the same step
  EXPECT_FALSE(t.IncAcc);
  EXPECT_EQ(t.Quantity, kMoneyScale);
  EXPECT_EQ(t.Comment, "обед");
  EXPECT_EQ(t.Extra[3], "d");
  EXPECT_EQ(t.Categories, (std::vector<Id>{food_, rent_}));
  EXPECT_EQ(t.Recurrence, "{ \"Recurrent\": false, \"RecurrenceType\": 0 }");
  EXPECT_EQ(t.Position, 0);
  // The budget end left empty becomes the start of the next day.
  EXPECT_EQ(t.BudgetEnd, FromCivil(2025, 1, 11));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM TransactionGroups"), 1);
}

// Positions at the shared moment start as 0 and 1. Moving the first operation away frees 0, but on
// its return it gets 2, one past the highest there, so it now sorts after the second.
TEST_F(OpsBook, SameMomentOperationsAreOrderedByEntryAndMovingSendsToTheBack) {
  auto first = add(expense("1"));
  auto second = add(expense("2"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(tx(*first).GroupPos, 0);
  EXPECT_EQ(tx(*second).GroupPos, 1);

  TxInput moved = expense("1", "2025-01-11 08:00");
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return updateTx(t, d, *first, moved); }));
  EXPECT_EQ(tx(*first).GroupPos, 0);
  moved.DateTime = "2025-01-10 12:00";
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return updateTx(t, d, *first, moved); }));
  EXPECT_EQ(tx(*first).GroupPos, 2);
  ASSERT_EQ(D()->Txs.size(), 2u);
  EXPECT_EQ(D()->Txs[0].ID, *second);
  EXPECT_EQ(D()->Txs[1].ID, *first);

  // An edit that keeps the moment keeps the position.
  moved.Comment = "x";
  // The dates match this time, so the update must not hand out a new position.
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return updateTx(t, d, *first, moved); }));
  EXPECT_EQ(tx(*first).GroupPos, 2);
}

TEST_F(OpsBook, UpdateKeepsCategoryLinksUnlessTheSetChanges) {
  TxInput in = expense("5");
  in.Categories = {food_, rent_};
  auto id = add(in);
  ASSERT_TRUE(id);
  // Lists the link rows with their Guids and deletion marks, so an equal string proves that the
  // rows were kept and not replaced by others like them.
  auto links = [&] {
    std::string out;
    auto st = store_->db()->Prepare(
        "SELECT Guid,Deleted,Category FROM TransactionCategories ORDER BY Id");
    while (st->Step().value_or(false)) {
      Blob g = st->BlobAt(0);
      out += std::string(g.begin(), g.end()) + std::to_string(st->Int(1)) +
             std::to_string(st->Int(2)) + ";";
    }
    return out;
  };
  const std::string before = links();

  in.Comment = "другой";
  in.Categories = {rent_, food_};  // same set, other order
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return updateTx(t, d, *id, in); }));
  EXPECT_EQ(links(), before);
  EXPECT_EQ(tx(*id).Comment, "другой");

  in.Categories = {food_};
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return updateTx(t, d, *id, in); }));
  // A changed set marks both old links deleted and writes the new set afresh, so even the category
  // that stays gets a new row: two deleted, one live.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM TransactionCategories WHERE Deleted=1"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM TransactionCategories WHERE Deleted=0"), 1);
  EXPECT_EQ(tx(*id).Categories, (std::vector<Id>{food_}));
}

// Looking one way is not enough: each element of {1, 1} is found in {1, 2} and the sizes agree,
// yet 2 has been dropped. Only the look from the stored side finds that.
TEST(OpsSameSet, ComparesTheElementsBothWays) {
  struct Case {
    const char* name;
    std::vector<Id> next, stored;
    bool same;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"other order", {2, 1}, {1, 2}, true},
      {"one more", {1, 2}, {1}, false},
      {"one fewer", {1}, {1, 2}, false},
      {"one swapped", {1, 3}, {1, 2}, false},
      {"a repeat hides a dropped one", {1, 1}, {1, 2}, false},
      {"a stored repeat", {1, 2}, {1, 1}, false},
      {"repeats on both sides", {2, 1, 1}, {1, 2, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameSet(c.next, c.stored), c.same);
  }
}

// A category list with a repeat, as the cloud may send it, still drops the
// category it leaves out.
TEST_F(OpsBook, UpdateWithARepeatedCategoryDropsTheOneLeftOut) {
  TxInput in = expense("5");
  in.Categories = {food_, rent_};
  auto id = add(in);
  ASSERT_TRUE(id);
  // Has the same length as the stored list, and each of its elements is stored already, so a check
  // made one way would keep the dropped category.
  in.Categories = {food_, food_};
  ASSERT_TRUE(S().UpdateTx(*id, in));
  EXPECT_EQ(tx(*id).Categories, (std::vector<Id>{food_}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM TransactionCategories WHERE Deleted=0 AND Category=?",
                   {Value(rent_)}),
            0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM TransactionCategories WHERE Deleted=0"), 1);
}

// A locked operation refuses an edit that leaves it locked, but accepts one that clears the lock,
// and the other fields of that edit are then applied as well.
TEST_F(OpsBook, UpdateChangesKindAndRespectsTheLock) {
  TxInput in = expense("5");
  in.Locked = true;
  auto id = add(in);
  ASSERT_TRUE(id);
  EXPECT_TRUE(tx(*id).Locked);

  TxInput edit = income("7");
  edit.Locked = true;
  auto st = direct([&](Db& t, const Data& d) { return updateTx(t, d, *id, edit); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "операция заблокирована");

  edit.Locked = false;  // unlocking and editing in one step
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return updateTx(t, d, *id, edit); }));
  const Tx& t = tx(*id);
  EXPECT_FALSE(t.Locked);
  EXPECT_EQ(t.Kind, Kind::Income);
  // The side the new kind does not use is emptied, account and amount both; otherwise the old
  // expense would still count against cash.
  EXPECT_FALSE(t.ExpAcc);
  EXPECT_FALSE(t.ExpAmt);
  EXPECT_EQ(t.IncAmt, 70000);
  // The old expense is gone from the sum: 1000 plus 7.
  EXPECT_EQ(t.IncBal, 1007 * kMoneyScale);

  // The Id is checked as well as the input, and here the input is good.
  st = direct([&](Db& t, const Data& d) { return updateTx(t, d, 999, edit); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "операция 999 не найдена");
}

// --- deleting, locking, executing, duplicating ---

TEST_F(OpsBook, DeletionMarksRowsAndAnyLockedOneRefusesTheList) {
  TxInput cat = expense("1");
  cat.Categories = {food_};
  auto a = add(cat), b = add(expense("2"));
  TxInput lockedIn = expense("3");
  lockedIn.Locked = true;
  auto c = add(lockedIn);
  ASSERT_TRUE(a && b && c);

  // One locked operation refuses the whole list, so the two unlocked ones must still be there
  // afterwards.
  auto st = direct([&](Db& t, const Data& d) { return deleteTxs(t, d, {*a, *b, *c}); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "среди выбранных есть заблокированные операции");
  EXPECT_EQ(D()->Txs.size(), 3u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM Transactions WHERE Deleted=1"), 0);

  // An unknown Id does the same, although the first Id in the list could have been deleted.
  st = direct([&](Db& t, const Data& d) { return deleteTxs(t, d, {*a, 777}); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "операция 777 не найдена");

  // A known low value, so that the check below can tell the deletion stamped the row anew.
  ASSERT_TRUE(store_->db()->Exec("UPDATE Transactions SET Changed=5 WHERE Id=?", {Value(*a)}));
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return deleteTxs(t, d, {*a, *b}); }));
  // Nothing leaves the tables. The operations, their groups and their category links are only
  // marked deleted, and the loaded Data leaves them out.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM Transactions"), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM Transactions WHERE Deleted=1"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM TransactionGroups WHERE Deleted=1"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM TransactionCategories WHERE Deleted=0"), 0);
  EXPECT_GT(scalar("SELECT Changed FROM Transactions WHERE Id=?", {Value(*a)}), 5);
  ASSERT_EQ(D()->Txs.size(), 1u);
  EXPECT_EQ(D()->Txs[0].ID, *c);
  // The remaining operation's balance no longer counts the deleted ones.
  EXPECT_EQ(D()->Txs[0].ExpBal, 997 * kMoneyScale);
}

// A table name cannot be bound as a parameter and has to go into the SQL text, so softDelete
// accepts names from a fixed set and refuses the rest before running anything.
TEST_F(OpsBook, SoftDeleteTakesOnlyTheBooksTables) {
  auto st = softDelete(*store_->db(), "Accounts] SET Name='x' --", card_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "неизвестная таблица \"Accounts] SET Name='x' --\"");
  EXPECT_FALSE(softDelete(*store_->db(), "Properties", 1));
  ASSERT_TRUE(softDelete(*store_->db(), "Accounts", card_));
  EXPECT_EQ(scalar("SELECT Deleted FROM Accounts WHERE Id=?", {Value(card_)}), 1);
  EXPECT_GT(scalar("SELECT Changed FROM Accounts WHERE Id=?", {Value(card_)}), 1);
  // The row itself is still there with its mark: three accounts in use and one deleted.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM Accounts"), 4);
}

// A planned operation in the list refuses the lock for all of it, so the executed one stays
// unlocked too. Clearing locks takes planned operations without complaint.
TEST_F(OpsBook, OnlyExecutedOperationsLock) {
  TxInput planned = expense("1");
  planned.Executed = false;
  auto p = add(planned), e = add(expense("2"));
  ASSERT_TRUE(p && e);
  auto st = direct([&](Db& t, const Data& d) { return setLocked(t, d, {*e, *p}, true); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "только выполненные операции могут быть заблокированы");
  EXPECT_FALSE(tx(*e).Locked);

  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return setLocked(t, d, {*e}, true); }));
  EXPECT_TRUE(tx(*e).Locked);
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return setLocked(t, d, {*e, *p}, false); }));
  EXPECT_FALSE(tx(*e).Locked);
}

// A rule with a given end or number of repeats, and what executing must leave: the text on the
// executed operation and, when a copy is expected, the text on that copy.
struct ExecCase {
  const char* name;
  int64_t occurences;
  const char* end;
  bool copy;
  const char* copyRec;
  const char* doneRec;
};

// Executing stops the rule on the operation itself and passes it to a planned copy at the next
// date. With 3 occurences both texts then say 2. With 1 none are left, so no copy is made. An end
// of 27 February falls before the next date, the 28th, and rules out a copy as well.
TEST_F(OpsBook, ExecutingARecurringOperationHandsItsRuleOn) {
  const ExecCase cases[] = {
      {"three left", 3, "", true,
       "{ \"Recurrent\": true, \"RecurrenceType\": 2, \"DayOfMonth\": 31, \"Interval\": 1, "
       "\"Occurences\": 2 }",
       "{ \"Recurrent\": false, \"RecurrenceType\": 2, \"DayOfMonth\": 31, \"Interval\": 1, "
       "\"Occurences\": 2 }"},
      {"last occurrence", 1, "", false, nullptr,
       "{ \"Recurrent\": false, \"RecurrenceType\": 2, \"DayOfMonth\": 31, \"Interval\": 1 }"},
      {"no limit", 0, "", true,
       "{ \"Recurrent\": true, \"RecurrenceType\": 2, \"DayOfMonth\": 31, \"Interval\": 1 }",
       "{ \"Recurrent\": false, \"RecurrenceType\": 2, \"DayOfMonth\": 31, \"Interval\": 1 }"},
      {"end passed", 0, "2025-02-27", false, nullptr,
       "{ \"Recurrent\": false, \"RecurrenceType\": 2, \"DayOfMonth\": 31, \"Interval\": 1, "
       "\"EndDate\": \"2025-02-27\" }"},
  };
  for (const ExecCase& c : cases) {
    SCOPED_TRACE(c.name);
    TxInput in = monthly(c.occurences, c.end);
    in.Categories = {food_};
    in.Comment = c.name;
    auto id = add(in);
    ASSERT_TRUE(id) << id.error().Text();
    // The cases share one book, so the number of operations is compared with the count just before
    // this one.
    const size_t before = D()->Txs.size();
    ASSERT_TRUE(direct([&](Db& t, const Data& d) { return setExecuted(t, d, {*id}, true); }));
    const Tx& done = tx(*id);
    EXPECT_TRUE(done.Executed);
    EXPECT_FALSE(done.Recurrent);
    EXPECT_EQ(done.Recurrence, c.doneRec);
    ASSERT_EQ(D()->Txs.size(), before + (c.copy ? 1 : 0));
    if (!c.copy) continue;
    const Tx* copy = nullptr;
    for (const Tx& t : D()->Txs) {
      // The copy carries the comment of its source, here the case name, and a higher Id.
      if (t.ID > *id && t.Comment == c.name) copy = &t;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->Executed);
    EXPECT_TRUE(copy->Recurrent);
    EXPECT_EQ(copy->Recurrence, c.copyRec);
    // February has no 31st, so the date falls back to its last day and the time of day is kept.
    // The rule still says DayOfMonth 31, so the short month does not wear it down to 28.
    EXPECT_EQ(copy->DateTime, FromCivil(2025, 2, 28, 9, 30));
    // The budget period moves along with the date and stays one day long.
    EXPECT_EQ(copy->BudgetDate, FromCivil(2025, 2, 28));
    EXPECT_EQ(copy->BudgetEnd, FromCivil(2025, 3, 1));
    EXPECT_EQ(copy->ExpAmt, -10 * kMoneyScale);
    EXPECT_EQ(copy->Categories, (std::vector<Id>{food_}));
  }
}

// Recurring operations executed in one call that share a group, or whose
// next moments meet, come out as they do one call at a time: the shared
// group stays with the one not executed yet, and each copy takes the next
// free position at its moment.
TEST_F(OpsBook, ExecutingManyAtOnceGivesWhatOneAtATimeGives) {
  // All three share a moment, and so will their copies. The last has two occurences, so its copy
  // still recurs with one left.
  auto a = add(monthly(0)), b = add(monthly(0)), c = add(monthly(2));
  ASSERT_TRUE(a && b && c);
  // Puts the second operation into the first one's group. Adding operations gives each its own
  // group, so the shared one is made by SQL, and the reload lets the Store see it.
  ASSERT_TRUE(store_->db()->Exec(
      "UPDATE Transactions SET [Group]=(SELECT [Group] FROM Transactions WHERE Id=?) WHERE Id=?",
      {Value(*a), Value(*b)}));
  ASSERT_TRUE(store_->reload());
  // Takes the columns that show which group each operation ended in and where it stands. Guid and
  // Changed are left out, so that values made anew in each run do not count as a difference.
  auto rows = [&] {
    auto st = store_->db()->Prepare(
        "SELECT t.Id,t.[Group],t.Executed,g.HolderDateTime,g.Position,g.Recurrence,g.Deleted "
        "FROM Transactions t JOIN TransactionGroups g ON g.Id=t.[Group] ORDER BY t.Id");
    EXPECT_TRUE(st);
    std::string out;
    while (st && st->Step().value_or(false)) {
      for (int col = 0; col < 7; col++) out += st->Text(col) + (col < 6 ? "|" : "\n");
    }
    return out;
  };
  // The order differs from the order of the Ids, so the result has to follow the list as given.
  for (Id id : {*b, *c, *a}) ASSERT_TRUE(store_->SetExecuted({id}, true));
  const std::string oneByOne = rows();
  // Goes back to the same start for the second run. Ids are part of the comparison, so the copies
  // must get the same ones again.
  for (int i = 0; i < 3; i++) ASSERT_TRUE(store_->Undo());
  ASSERT_TRUE(store_->SetExecuted({*b, *c, *a}, true));
  EXPECT_EQ(rows(), oneByOne);
  // Three executed operations and a planned copy of each.
  EXPECT_EQ(D()->Txs.size(), 6u);
}

TEST_F(OpsBook, UnexecutingKeepsTheRuleAndLockedOperationsRefuse) {
  auto id = add(monthly(3));
  ASSERT_TRUE(id);
  // Listing an operation twice must not hand its rule on twice.
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return setExecuted(t, d, {*id, *id}, true); }));
  EXPECT_EQ(D()->Txs.size(), 2u);
  const std::string rec = tx(*id).Recurrence;
  // Taking the execution back neither restores the recurring rule nor removes the copy, so the
  // count stays at 2.
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return setExecuted(t, d, {*id}, false); }));
  EXPECT_FALSE(tx(*id).Executed);
  EXPECT_EQ(tx(*id).Recurrence, rec);
  EXPECT_EQ(D()->Txs.size(), 2u);

  TxInput lockedIn = expense("4");
  lockedIn.Locked = true;
  auto locked = add(lockedIn);
  ASSERT_TRUE(locked);
  // The locked operation refuses the list, and the one before it must not have been executed.
  auto st = direct([&](Db& t, const Data& d) { return setExecuted(t, d, {*id, *locked}, true); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "среди выбранных есть заблокированные операции");
  EXPECT_FALSE(tx(*id).Executed);
  EXPECT_EQ(D()->Txs.size(), 3u);
}

// The target account is locked only after the operation exists. Duplicating works all the same,
// where a new transfer to that account would be refused, and the copies come out unlocked although
// their source is locked.
TEST_F(OpsBook, DuplicatesAreUnlockedCopiesEvenOnLockedAccounts) {
  TxInput in = transfer("100", "2", dollars_);
  in.Locked = true;
  in.Categories = {rent_};
  in.Quantity = "3";
  auto id = add(in);
  ASSERT_TRUE(id);
  ASSERT_TRUE(store_->db()->Exec("UPDATE Accounts SET Locked=1 WHERE Id=?", {Value(dollars_)}));
  ASSERT_TRUE(store_->reload());

  // The last argument chooses the date: true keeps the moment of the source, false takes the
  // present one.
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return duplicateTxs(t, d, {*id}, true); }));
  // The times read before and after the call bracket the clock value it used, so the check does
  // not depend on speed.
  const int64_t lo = NowNaive();
  ASSERT_TRUE(direct([&](Db& t, const Data& d) { return duplicateTxs(t, d, {*id}, false); }));
  const int64_t hi = NowNaive();
  ASSERT_EQ(D()->Txs.size(), 3u);
  const Tx& orig = tx(*id);
  const Tx* kept = nullptr;
  const Tx* dated = nullptr;
  for (const Tx& t : D()->Txs) {
    if (t.ID == *id) continue;
    (t.DateTime == orig.DateTime ? kept : dated) = &t;
  }
  ASSERT_TRUE(kept && dated);
  for (const Tx* c : {kept, dated}) {
    EXPECT_FALSE(c->Locked);
    EXPECT_EQ(c->Kind, Kind::Transfer);
    EXPECT_EQ(c->IncAmt, 20000);
    EXPECT_EQ(c->ExpAmt, -1000000);
    EXPECT_EQ(c->Quantity, 30000);
    EXPECT_EQ(c->Categories, (std::vector<Id>{rent_}));
  }
  // The copy that keeps the moment stands behind its source, which has position 0.
  EXPECT_EQ(kept->GroupPos, 1);
  EXPECT_EQ(kept->BudgetDate, orig.BudgetDate);
  EXPECT_GE(dated->DateTime, lo);
  EXPECT_LE(dated->DateTime, hi);
  // The copy dated now gets the budget period of its new day and not that of the source.
  EXPECT_EQ(dated->BudgetDate, DayStart(dated->DateTime));
  EXPECT_EQ(dated->BudgetEnd, DayStart(dated->DateTime) + kDay);
  // Each transfer moves each account by its own amount, in its own currency.
  auto bal = BalancesAt(*D(), 0);
  // Three transfers of 100 leave 700 of the 1000, and the other account gains 3 times 2. The
  // quantity of 3 does not multiply the amounts.
  EXPECT_EQ(bal[cash_], 700 * kMoneyScale);
  EXPECT_EQ(bal[dollars_], 6 * kMoneyScale);
}

// The expense brings cash to 970, so a fix to 950 needs a correction of -20. It is stored on the
// expense side, while both balance fields hold the fixed 950.
TEST_F(OpsBook, BalanceFixWithCategoriesStoresNoneAndTakesItsCorrection) {
  ASSERT_TRUE(add(expense("30", "2025-01-10")));
  TxInput fix = balanceFix("950");
  fix.Categories = {food_};
  auto id = add(fix);
  ASSERT_TRUE(id) << id.error().Text();
  const Tx& t = tx(*id);
  EXPECT_EQ(t.Kind, Kind::Balance);
  EXPECT_TRUE(t.Categories.empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM TransactionCategories"), 0);
  EXPECT_EQ(t.IncAmt, 0);
  EXPECT_EQ(t.ExpAmt, -20 * kMoneyScale);
  EXPECT_EQ(t.IncBal, 950 * kMoneyScale);
  EXPECT_EQ(t.ExpBal, 950 * kMoneyScale);

  ASSERT_TRUE(direct([&](Db& tx, const Data& d) { return duplicateTxs(tx, d, {*id}, true); }));
  // The copy stands after its source, where the balance is already 950, so it must hold that
  // balance again.
  for (const Tx& c : D()->Txs) {
    if (c.Kind != Kind::Balance) continue;
    EXPECT_EQ(c.IncBal, 950 * kMoneyScale);  // a copied fix keeps its balance
  }
}

// --- through the Store: one undo step each, refusals change nothing ---

TEST_F(OpsBook, StoreMutationsAreSingleLabelledUndoSteps) {
  auto id = S().AddTx(expense("5"));
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(S().UndoLabels().undo, "Добавить операцию");
  struct Step {
    const char* label;
    std::function<Status()> run;
  };
  const Step steps[] = {
      {"Изменить операцию", [&] { return S().UpdateTx(*id, expense("6")); }},
      {"Изменить блокировку", [&] { return S().SetLocked({*id}, true); }},
      {"Изменить блокировку", [&] { return S().SetLocked({*id}, false); }},
      {"Выполнить операции", [&] { return S().SetExecuted({*id}, false); }},
      {"Дублировать операции", [&] { return S().Duplicate({*id}, true); }},
      {"Удалить операции", [&] { return S().DeleteTxs({*id}); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    // Taken afresh for each step, so Undo has to bring back exactly this and not an earlier state.
    const std::string before = dump();
    ASSERT_TRUE(s.run());
    EXPECT_EQ(S().UndoLabels().undo, s.label);
    ASSERT_TRUE(S().Undo());
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(S().UndoLabels().redo, s.label);
    ASSERT_TRUE(S().Redo());
  }

  // Leaves something to redo. The refusals that follow must not clear it, though a change that
  // succeeds would.
  ASSERT_TRUE(S().AddTx(expense("1")));
  ASSERT_TRUE(S().Undo());
  const std::string before = ReadAll(path_);
  const auto labels = S().UndoLabels();
  // The Id belongs to the operation deleted by the last step, so each of the five calls has to
  // refuse it.
  EXPECT_FALSE(S().UpdateTx(*id, expense("1")));  // deleted: not found
  EXPECT_FALSE(S().SetLocked({*id}, true));
  EXPECT_FALSE(S().SetExecuted({*id}, true));
  EXPECT_FALSE(S().Duplicate({*id}, false));
  EXPECT_FALSE(S().DeleteTxs({*id}));
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_EQ(S().UndoLabels().undo, labels.undo);
  EXPECT_EQ(S().UndoLabels().redo, "Добавить операцию");
}

// Random mixed sequences through the Store: after every step the stored
// balances agree with a fresh computation, and undoing everything gives back
// the tables exactly.
TEST_F(OpsBook, RandomSequencesKeepBalancesAndUndoRestoresTheTables) {
  std::mt19937 rng(20250131);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string initial = dump();
  const Id accounts[] = {cash_, card_, dollars_};
  int done = 0;
  // Stops at 28 changes that went through, since all of them must still be there to undo at the
  // end. Refused attempts do not count, and the limit of 200 keeps the loop finite.
  for (int step = 0; done < 28 && step < 200; step++) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::vector<Id> ids;
    for (const Tx& t : D()->Txs) ids.push_back(t.ID);
    std::vector<Id> some;
    for (Id id : ids) {
      if (pick(3) == 0) some.push_back(id);
    }
    // Five days and three hours give just 15 moments, so operations often share one and their
    // positions come into play.
    const std::string when =
        "2025-01-" + std::to_string(10 + pick(5)) + " 1" + std::to_string(pick(3)) + ":00";
    TxInput in;
    switch (pick(4)) {
      case 0:
        in = expense("12,5", when.c_str());
        break;
      case 1:
        in = income("7", when.c_str());
        break;
      case 2:
        in = transfer("3", pick(2) ? "" : "4", accounts[1 + pick(2)]);
        in.DateTime = when;
        break;
      default:
        in = balanceFix(pick(2) ? "500" : "-3");
        in.DateTime = when;
        break;
    }
    // Expenses and the giving side of transfers draw cash or card; the other kinds keep what they
    // have.
    in.ExpAcc = in.Kind == "transfer" || in.Kind == "expense" ? accounts[pick(2)] : in.ExpAcc;
    // Dollars is never the giving side here, so switching the target to it always ends a transfer
    // to itself.
    if (in.Kind == "transfer" && in.ExpAcc == in.IncAcc) in.IncAcc = dollars_;
    // Planned balance fixes and executed recurring operations are refused, so this line and the
    // block below avoid both.
    in.Executed = in.Kind == "balance" || pick(4) != 0;
    in.Locked = pick(5) == 0;
    if (in.Kind != "balance" && pick(4) == 0) {
      in.Executed = false;
      // The limit is 0, 1 or 2 occurences, so executing meets an endless rule, a last occurrence
      // and one that goes on.
      in.Recurrence = rule(true, kEveryNDays, 0, 2, pick(3));
    }
    if (pick(2)) in.Categories = {pick(2) ? food_ : rent_};

    const std::string fileBefore = ReadAll(path_);
    Status st;
    // In an empty book adding is the one change that has something to work on.
    switch (ids.empty() ? 0 : pick(6)) {
      case 0: {
        auto id = S().AddTx(in);
        if (!id) st = Fail(id.error());
        break;
      }
      case 1:
        st = S().UpdateTx(ids[pick(static_cast<int>(ids.size()))], in);
        break;
      case 2:
        st = S().DeleteTxs(some);
        break;
      case 3:
        // Planned operations in the list make a lock fail, so refusals come up here as well.
        st = S().SetLocked(some, pick(2));
        break;
      case 4:
        st = S().SetExecuted(some, pick(3) != 0);
        break;
      default:
        st = S().Duplicate(some, pick(2));
        break;
    }
    if (st) {
      done++;
    } else {
      // After a refusal the file must match byte for byte, which is stricter than equal Data.
      EXPECT_EQ(ReadAll(path_), fileBefore) << st.error().Text();
    }
    // ComputeBalances returns the balances that differ from the stored ones, so an empty result
    // means all are right.
    EXPECT_TRUE(ComputeBalances(*D()).empty());
  }
  EXPECT_EQ(done, 28);
  // As many undos as changes must succeed and one more must fail, so no change made two steps or
  // none.
  for (int i = 0; i < done; i++) ASSERT_TRUE(S().Undo()) << i;
  EXPECT_FALSE(S().Undo());
  EXPECT_EQ(dump(), initial);
}

// --- JSON form of the input ---

TEST(OpsTxInputJson, KeysInOrderAndRoundTrip) {
  TxInput in;
  in.Kind = "transfer";
  in.DateTime = "2025-01-10 12:00";
  in.Executed = true;
  in.IncAcc = 3;
  in.ExpAcc = 4;
  in.ExpAmt = "100/3";
  in.Extra = {"a", "", "", "\"q\""};
  EXPECT_EQ(ToJson(in).dump(),
            R"({"kind":"transfer","dateTime":"2025-01-10 12:00","budgetDate":"","budgetEnd":"",)"
            R"("executed":true,"locked":false,"incAcc":3,"expAcc":4,"incAmt":"","expAmt":"100/3",)"
            R"("balance":"","quantity":"","comment":"","extra":["a","","","\"q\""],)"
            R"("categories":null,"recurrence":null})");
  auto back = TxInputFromJson(ToJson(in));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, in);

  in.Categories = {7, 8};
  in.Recurrence = rule(true, kMonthlyOnDay, 5, 1, 3);
  const std::string text = ToJson(in).dump();
  // The rule writes its own key names and leaves out the end date, which is empty.
  EXPECT_NE(text.find(R"("categories":[7,8],"recurrence":{"Recurrent":true,"RecurrenceType":2,)"
                      R"("DayOfMonth":5,"Interval":1,"Occurences":3}})"),
            std::string::npos)
      << text;
  back = TxInputFromJson(ToJson(in));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, in);
}

// Each text is valid JSON, so ParseJson accepts it and the refusal comes from TxInputFromJson. The
// message starts with the key at fault, or names the operation as a whole when the value is not an
// object.
TEST(OpsTxInputJson, WrongTypesAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":1})", "kind: ожидается строка"},
      {R"({"incAcc":"3"})", "incAcc: ожидается целое число"},
      {R"({"executed":1})", "executed: ожидается true или false"},
      {R"({"extra":["a","b","c","d","e"]})", "extra: ожидается список не более чем из 4 строк"},
      {R"({"extra":[1]})", "extra: ожидается список не более чем из 4 строк"},
      {R"({"categories":[1,"2"]})", "categories: ожидается список чисел"},
      {R"({"recurrence":"daily"})", "recurrence: ожидается объект"},
      {R"([1])", "операция: ожидается объект"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto j = ParseJson(text);
    ASSERT_TRUE(j);
    auto r = TxInputFromJson(*j);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), want);
  }
  // Missing keys are accepted, a short extra list fills the first places, and null means no
  // categories. The rule's key is also read when written in lower case.
  auto j = ParseJson(
      R"({"kind":"income","extra":["x"],"categories":null,"recurrence":{"recurrent":true}})");
  ASSERT_TRUE(j);
  auto r = TxInputFromJson(*j);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Extra[0], "x");
  EXPECT_TRUE(r->Categories.empty());
  ASSERT_TRUE(r->Recurrence);
  EXPECT_TRUE(r->Recurrence->Recurrent);
}

}  // namespace
}  // namespace raru
