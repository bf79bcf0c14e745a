// A book opened for one change (without its operations) must end exactly as
// the same change through a whole Store leaves it.
#include "raru/one_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "raru/balances.h"
#include "raru/data_diff.h"
#include "raru/db.h"
#include "raru/inputs.h"
#include "store_fixture.h"

namespace raru::testing {
namespace {

// One row of the table below. `change` is called twice, once on a whole Store and once on a lean
// one, so it must depend only on its arguments and keep nothing between calls.
struct Case {
  const char* name;
  // SQL another program ran on the book beforehand, or "".
  const char* outside;
  std::function<Status(Store&, Id rub, Id card, Id cash)> change;
  // Whether both Stores must turn the change down; a row that leaves it out expects success.
  bool refused = false;
};

// SetUp closes and drops the fixture's Store, so `store_` is null inside these tests: data(),
// num() and the other helpers that go through it can't be used there. Each test opens `path_`, or
// a copy of it, for itself.
class OneEdit : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    card_ = must(store_->AddAccount({"Карта", rub_, "1000", "", false, {}}));
    cash_ = must(store_->AddAccount({"Кошелёк", rub_, "50", "", false, {}}));
    // Out of date order, a transfer, a balance fix, a planned operation.
    for (const TxInput& in : {executed("income", "2024-03-01", card_, 0, "500"),
                              executed("expense", "2024-01-05", 0, card_, "120"),
                              executed("transfer", "2024-02-01", cash_, card_, "300"),
                              executed("balance", "2024-02-10", cash_, cash_, "0"),
                              executed("expense", "2024-04-01", 0, cash_, "10")}) {
      TxInput t = in;
      // The amount of a balance operation is "0"; the figure it sets goes in Balance. On
      // 2024-02-10 the wallet stands at 50 + 300 = 350 and is fixed to 333.
      if (t.Kind == "balance") t.Balance = "333";
      must(store_->AddTx(t));
    }
    TxInput planned = executed("income", "2024-05-01", card_, 0, "7");
    planned.Executed = false;
    must(store_->AddTx(planned));
    ASSERT_TRUE(store_->Close());
    store_.reset();
  }

  // Reads the book through a connection of its own, so the result shows what reached the file and
  // not what a Store holds in memory. With `operations` false it loads the same parts a lean Store
  // has.
  static Result<std::shared_ptr<Data>> loaded(const std::string& path, bool operations = true) {
    auto db = openBookDb(path, true);
    if (!db) return Fail(db.error());
    return load(**db, operations);
  }

  Id card_ = 0, cash_ = 0;
};

// Each case runs on two copies of one book, so the account identifiers from SetUp hold in both and
// any difference comes from the way the book was opened.
TEST_F(OneEdit, EndsAsTheWholeStoreLeavesTheBook) {
  const Case cases[] = {
      {"income before every operation", "",
       [](Store& s, Id, Id card, Id) {
         // Every later balance of the card moves: after the expense of 2024-01-05 it is 1000 + 40
         // - 120 = 920 instead of 880.
         return st(s.AddTx(executed("income", "2023-12-31", card, 0, "40")));
       }},
      {"transfer between two operations", "",
       [](Store& s, Id, Id card, Id cash) {
         // Moves both accounts at once: the card goes from 580 to 605, and the wallet from 350 to
         // 325 just ahead of its fix to 333.
         return st(s.AddTx(executed("transfer", "2024-02-05", card, cash, "25")));
       }},
      {"at the moment of another operation", "",
       [](Store& s, Id, Id card, Id) {
         // Shares its date with the income of 500 on the same card, so both Stores must settle the
         // order of the two alike.
         return st(s.AddTx(executed("expense", "2024-03-01", 0, card, "3")));
       }},
      {"balance fix early", "",
       [](Store& s, Id, Id card, Id) {
         TxInput in = executed("balance", "2024-01-01", card, card, "0");
         in.Balance = "10";
         return st(s.AddTx(in));
       }},
      {"planned operation", "",
       [](Store& s, Id, Id, Id cash) {
         TxInput in = executed("expense", "2024-01-02", 0, cash, "5");
         in.Executed = false;
         return st(s.AddTx(in));
       }},
      {"after another program changed an amount",
       "UPDATE Transactions SET IncomeAmount=9000000 "
       "WHERE IncomeAmount=5000000",
       [](Store& s, Id, Id, Id cash) {
         // Amounts are stored in ten-thousandths, so the other program turned 500 into 900. That
         // row is on the card while this change touches the wallet, yet the card's balances must
         // also end the same in both files.
         return st(s.AddTx(executed("expense", "2030-01-01", 0, cash, "1")));
       }},
      {"after another program emptied amounts and balances",
       "UPDATE Transactions SET IncomeAmount=NULL WHERE IncomeAmount=5000000;"
       "UPDATE Transactions SET ExpenseBalance=NULL WHERE ExpenseAmount=-1200000;"
       "UPDATE Transactions SET IncomeBalance=NULL,ExpenseBalance=NULL "
       "WHERE IncomeAccount=ExpenseAccount",
       [](Store& s, Id, Id card, Id) {
         return st(s.AddTx(executed("expense", "2024-01-03", 0, card, "2")));
       }},
      {"starting balance", "",
       [](Store& s, Id rub, Id card, Id) {
         // No balance fix stands on the card to absorb the difference, so the extra 1000 reaches
         // its last operation.
         return s.UpdateAccount(card, {"Карта", rub, "2000", "", false, {}});
       }},
      {"new account", "",
       [](Store& s, Id rub, Id, Id) {
         return st(s.AddAccount({"Вклад", rub, "1", "", false, {}}));
       }},
      {"rate", "",
       [](Store& s, Id rub, Id, Id) {
         // Puts two changes through one lean Store, the second using the identifier the first
         // returned.
         auto usd = s.AddCurrency(CurrencyInput{"USD", "Доллары", 2});
         if (!usd) return st(usd);
         return st(s.AddRate(RateInput{"2024-01-01", rub, *usd, "90", "1"}));
       }},
      {"overflow refused", "",
       [](Store& s, Id, Id card, Id) {
         // The amount alone still fits: times 10000 it is 9223372036854770000, about 0.58 below
         // the int64 limit. Added to the card's 1080 it no longer does.
         return st(s.AddTx(executed("income", "2024-06-01", card, 0, "922337203685477")));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name becomes part of a file name, so it must be unique in the table and hold no slash:
    // copy_file throws when the target exists.
    const std::string whole = dir_.File(std::string("whole-") + c.name + ".qmt");
    const std::string lean = dir_.File(std::string("lean-") + c.name + ".qmt");
    std::filesystem::copy_file(path_, whole);
    std::filesystem::copy_file(path_, lean);
    if (*c.outside) {
      RawExec(whole, c.outside);
      RawExec(lean, c.outside);
    }
    // Taken after the outside SQL, so that a refused change is measured against the book as the
    // Store found it.
    const std::string leanBefore = ReadAll(lean);
    auto w = Open(whole, false);
    ASSERT_TRUE(w) << w.error().Text();
    auto l = OpenForOneEdit(lean);
    ASSERT_TRUE(l) << l.error().Text();
    // Shows that the lean path is really in use; with operations loaded the comparison would prove
    // nothing about it.
    ASSERT_TRUE((*l)->Current()->Txs.empty());
    ASSERT_FALSE((*l)->Current()->Accounts.empty());

    const Status ws = c.change(**w, rub_, card_, cash_);
    const Status ls = c.change(**l, rub_, card_, cash_);
    // The message is built only when the two results differ, so exactly one of them holds an
    // error, and that is the one read.
    ASSERT_EQ(bool(ws), bool(ls)) << (ws ? ls.error().Text() : ws.error().Text());
    EXPECT_EQ(!ws, c.refused);
    if (!ws) {
      EXPECT_EQ(ls.error().Text(), ws.error().Text());
      EXPECT_TRUE(ReadAll(lean) == leanBefore) << "a refused change wrote";
    }
    // The lean Data is what loading the same parts gives.
    auto leanParts = loaded(lean, false);
    ASSERT_TRUE(leanParts);
    EXPECT_EQ(DataDiff(**leanParts, *(*l)->Current()), std::vector<std::string>{});
    // The lean Data can't show what happened to the operations, so both files are loaded in full
    // and compared.
    auto a = loaded(whole), b = loaded(lean);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(DataDiff(**a, **b), std::vector<std::string>{});
    EXPECT_EQ(ComputeBalances(**b).size(), 0u);
    EXPECT_EQ((*l)->UndoLabels().undo, (*w)->UndoLabels().undo);
    if (ws) {
      // The step undoes on the lean Store as well, balances included.
      ASSERT_TRUE((*w)->Undo());
      ASSERT_TRUE((*l)->Undo());
      a = loaded(whole), b = loaded(lean);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(DataDiff(**a, **b), std::vector<std::string>{});
      leanParts = loaded(lean, false);
      ASSERT_TRUE(leanParts);
      EXPECT_EQ(DataDiff(**leanParts, *(*l)->Current()), std::vector<std::string>{});
    }
  }
}

// An operation row the loader refuses: the book still opens for one change
// (its operations are not loaded), but the balance pass reads that row as
// the loader does and the change is refused with nothing written.
TEST_F(OneEdit, ARowTheLoaderRefusesRefusesTheChange) {
  // Puts text where the 500 of 2024-03-01 was. The failed Open that follows confirms that the
  // loader does refuse this row.
  RawExec(path_, "UPDATE Transactions SET IncomeAmount='много' WHERE IncomeAmount=5000000");
  ASSERT_FALSE(Open(path_, false));
  auto l = OpenForOneEdit(path_);
  ASSERT_TRUE(l) << l.error().Text();
  const std::string before = ReadAll(path_);
  // Dated before the damaged row and on the same card, so working out the later balances has to
  // reach it.
  EXPECT_FALSE((*l)->AddTx(executed("expense", "2024-01-01", 0, card_, "1")));
  EXPECT_TRUE(ReadAll(path_) == before);
  EXPECT_EQ((*l)->UndoLabels().undo, "");
}

// The checking mode compares a lean Store's Data with a fresh load of the
// same parts: the missing operations are no difference, anything else is.
TEST_F(OneEdit, TheCheckingModeComparesTheSameParts) {
  // The default style only forks; this one runs the test binary anew for each death check, which
  // holds up when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto l = OpenForOneEdit(path_);
  ASSERT_TRUE(l) << l.error().Text();
  ASSERT_TRUE((*l)->AddTx(executed("expense", "2024-01-01", 0, card_, "1")));
  Db& db = *(*l)->db();
  // SQLite changes this number on a connection when another connection commits, not for the
  // connection's own commits, so it is read on the Store's own `db`.
  auto v = db.QueryValue("PRAGMA data_version");
  ASSERT_TRUE(v && *v);
  const int64_t seen = std::get<int64_t>(**v);
  const DataPtr lean = (*l)->Current();
  CheckAgainstFile(db, *lean, seen, "Mutate", false);
  // Asked to compare operations too, the check must die, since the file has them and the lean Data
  // does not.
  EXPECT_DEATH(CheckAgainstFile(db, *lean, seen, "Mutate", true), "only in want");
  // Works on a clone, because `lean` is the Data the Store itself handed out.
  auto wrong = lean->Clone();
  wrong->Accounts.push_back({42, "Призрак", 0, 1, "", false});
  wrong->index();
  EXPECT_DEATH(CheckAgainstFile(db, *wrong, seen, "Mutate", false), "Accounts: Id 42 only in got");
}

}  // namespace
}  // namespace raru::testing
