// Long random sequences of every kind of change, with undo and redo, in the
// checking mode: after each step the Store's Data is what a fresh load of
// the file gives, its stored running balances are right, and an undo or redo
// gives back the Data of that moment.
// QMT_SEQUENCE_STEPS and QMT_SEQUENCE_SEED run a longer or another sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "raru/balances.h"
#include "raru/cbr.h"
#include "raru/data_diff.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "store_fixture.h"

namespace raru {
namespace {

using testing::StoreFixture;

// An unset or empty variable gives the fallback, but text that does not begin with a number is
// read by strtoll as 0.
int64_t envOr(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

// Turns the checking mode on for the length of one test and puts the variable back afterwards, so
// other tests in the same process keep their own setting. had_ tells a variable that was unset
// from one that was set to an empty string.
class MutationSequence : public StoreFixture {
 protected:
  void SetUp() override {
    const char* was = std::getenv("QMT_CHECK_DATA");
    had_ = was != nullptr;
    // Copied into a string because the setenv below may overwrite or release the memory that
    // getenv pointed to.
    if (had_) was_ = was;
    ::setenv("QMT_CHECK_DATA", "1", 1);
    // Comes after the variable is set, so the Store that the base fixture makes already runs in
    // the checking mode.
    StoreFixture::SetUp();
  }
  void TearDown() override {
    if (had_) {
      ::setenv("QMT_CHECK_DATA", was_.c_str(), 1);
    } else {
      ::unsetenv("QMT_CHECK_DATA");
    }
  }

  // The Data loaded afresh through a connection of its own.
  void expectSameAsFile(const std::string& step) {
    // A second connection reads what was really committed, not what the Store's own connection or
    // memory holds.
    auto db = openBookDb(path_, true);
    ASSERT_TRUE(db) << db.error().Text();
    auto fresh = load(**db);
    ASSERT_TRUE(fresh) << fresh.error().Text();
    auto diff = DataDiff(**fresh, *store_->Current());
    std::string all;
    for (const auto& l : diff) all += "\n  " + l;
    // An ASSERT here leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    ASSERT_TRUE(diff.empty()) << step << ": the Data differs from the file:" << all;
    // Every book here is written by this program alone: its stored running
    // balances are right after every change, undo and redo.
    EXPECT_TRUE(ComputeBalances(**fresh).empty()) << step << ": stored balances left wrong";
  }

  // Compares the Store with a DataPtr taken earlier. This means something only while a change
  // gives the Store a new Data and leaves the old one as it was.
  void expectSameData(const DataPtr& want, const std::string& step) {
    auto diff = DataDiff(*want, *store_->Current());
    std::string all;
    for (const auto& l : diff) all += "\n  " + l;
    ASSERT_TRUE(diff.empty()) << step << ": not the Data of that moment:" << all;
  }

  bool had_ = false;
  std::string was_;
};

// Keeps a model of the history beside the Store. The back of undo is the Data the next Undo must
// give, and the back of redo is what the next Redo must give. A change that succeeds pushes the
// Data from before it and empties redo, and a refused one touches neither.
TEST_F(MutationSequence, EveryChangeUndoAndRedoLeavesTheDataAFreshLoadGives) {
  const int64_t steps = envOr("QMT_SEQUENCE_STEPS", 300);
  // With the default seed each run repeats the same sequence, and a failure can be replayed by
  // giving the same seed and number of steps.
  std::mt19937_64 rng(static_cast<uint64_t>(envOr("QMT_SEQUENCE_SEED", 25)));
  // Gives 0 to n-1. The test for 0 keeps the remainder from dividing by zero when a list is empty.
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  // An Id of the list, or 0 (no record) when it is empty.
  auto anyOf = [&](const auto& list) { return list.empty() ? Id{0} : list[pick(list.size())].ID; };
  // Between 1 and 900 units plus up to 99 after the comma, so never zero or negative. The part
  // after the comma is not padded: 5 and 7 make "5,7", which is 5.7.
  auto amount = [&] { return std::to_string(1 + pick(900)) + "," + std::to_string(pick(100)); };
  // Days stop at 28 so that the day exists in each month.
  auto day = [&] {
    return "2024-" + std::to_string(1 + pick(12)) + "-" + std::to_string(1 + pick(28));
  };

  std::deque<DataPtr> undo, redo;  // the Data before each step / after each undone one
  // A book with something of every kind to change; making it is the first
  // steps of the history, which a sequence may undo.
  auto first = [&](const auto& change) {
    undo.push_back(store_->Current());
    return must(change());
  };
  const Id usd = first([&] { return store_->AddCurrency({"USD", "Доллары", 2}); });
  first([&] { return store_->AddRate({"2024-01-01", usd, rub_, "1", "90"}); });
  first([&] { return store_->AddAccount({"Кошелёк", rub_, "1000", "", false, {}}); });
  first([&] { return store_->AddAccount({"Карта", rub_, "", "", false, {}}); });
  first([&] { return store_->AddAccount({"Доллары", usd, "50", "", false, {}}); });
  first([&] {
    return store_->AddCategory({"Еда", "", data()->Classifiers[0].ExpenseRoot.value_or(0)});
  });
  first([&] {
    return store_->AddCategory({"Зарплата", "", data()->Classifiers[0].IncomeRoot.value_or(0)});
  });
  int64_t changed = 0, refused = 0, undone = 0, redone = 0;
  for (int64_t n = 0; n < steps; n++) {
    // Holding this pointer keeps d valid after the Store has moved on to another Data.
    const DataPtr before = store_->Current();
    const Data& d = *before;
    const std::string at = "step " + std::to_string(n);
    // Each operation is taken with a chance of one in four. The list may be empty or hold locked
    // operations, so the calls that take it meet both.
    std::vector<Id> some;
    for (const Tx& t : d.Txs) {
      if (pick(4) == 0) some.push_back(t.ID);
    }
    // Of 34 numbers 0 to 2 undo and 3 to 7 redo; 0 to 2 also redo when there is nothing to undo.
    // Redo gets more of them because each successful change empties its list. With nothing to
    // travel to, the step becomes a change.
    const size_t kind = pick(34);
    Status s;
    std::string what;
    // Undo moves the newest step from `from` to `to`, Redo the other way.
    auto travel = [&](bool back, std::deque<DataPtr>& from, std::deque<DataPtr>& to) {
      what = back ? "Undo" : "Redo";
      s = back ? store_->Undo() : store_->Redo();
      ASSERT_TRUE(s) << at << ": " << s.error().Text();
      // Checked before the deques move: from.back() is the state just reached, and before, the
      // state just left, is what the opposite call must restore.
      ASSERT_NO_FATAL_FAILURE(expectSameData(from.back(), at + " " + what));
      to.push_back(before);
      from.pop_back();
      (back ? undone : redone)++;
    };
    if (kind < 3 && !undo.empty()) {
      ASSERT_NO_FATAL_FAILURE(travel(true, undo, redo));
    } else if (kind < 8 && !redo.empty()) {
      ASSERT_NO_FATAL_FAILURE(travel(false, redo, undo));
    } else {
      TxInput in;
      // Numbers 0 to 5 add an operation and 6 to 9 update one, so these come up more often than
      // the other changes. The input is filled for those ten alone.
      const size_t op = pick(28);
      if (op < 10) {
        static const char* kinds[] = {"income", "expense", "transfer", "balance"};
        in.Kind = kinds[pick(4)];
        in.DateTime = day() + " 1" + std::to_string(pick(10)) + ":00";
        in.Executed = pick(5) != 0;
        in.Locked = pick(8) == 0;
        in.Comment = "операция " + std::to_string(n);
        // A balance fix names one account on both sides and must be executed, since a planned one
        // is refused.
        if (in.Kind == "balance") {
          in.IncAcc = in.ExpAcc = anyOf(d.Accounts);
          in.Balance = amount();
          in.Executed = true;
        } else {
          // A transfer draws its two accounts separately, so it may name the same one twice and be
          // refused.
          if (in.Kind != "expense") in.IncAcc = anyOf(d.Accounts);
          if (in.Kind != "income") in.ExpAcc = anyOf(d.Accounts);
          if (in.IncAcc) in.IncAmt = amount();
          if (in.ExpAcc) in.ExpAmt = amount();
          if (!d.Categories.empty() && pick(2)) in.Categories = {anyOf(d.Categories)};
          // A recurring operation has to be planned, because executed and recurring together are
          // refused.
          if (pick(6) == 0) {
            in.Executed = false;
            Recurrence r;
            r.Recurrent = true;
            r.Type = kMonthlyOnDay;
            r.DayOfMonth = 1 + static_cast<int64_t>(pick(28));
            r.Interval = 1;
            in.Recurrence = r;
          }
        }
      }
      switch (op) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
          what = "AddTx";
          // A default Status means success, so only a failure is copied out of the Result.
          if (auto r = store_->AddTx(in); !r) s = Fail(r.error());
          break;
        case 6:
        case 7:
        case 8:
        case 9:
          what = "UpdateTx";
          // With no operation to update, the input is added instead, though the step is still
          // reported as UpdateTx.
          s = d.Txs.empty() ? StoreFixture::st(store_->AddTx(in))
                            : store_->UpdateTx(anyOf(d.Txs), in);
          break;
        case 10:
          what = "DeleteTxs";
          s = store_->DeleteTxs(some);
          break;
        case 11:
          what = "SetLocked";
          s = store_->SetLocked(some, pick(2));
          break;
        case 12:
          what = "SetExecuted";
          s = store_->SetExecuted(some, pick(2));
          break;
        case 13:
          what = "Duplicate";
          s = store_->Duplicate(some, pick(2));
          break;
        case 14:
          what = "AddAccount";
          if (auto r = store_->AddAccount({"Счёт " + std::to_string(n),
                                           pick(2) ? rub_ : usd,
                                           amount(),
                                           "",
                                           pick(4) == 0,
                                           {}});
              !r) {
            s = Fail(r.error());
          }
          break;
        case 15:
          what = "UpdateAccount";
          s = store_->UpdateAccount(
              anyOf(d.Accounts),
              {"Счёт " + std::to_string(n) + "а", rub_, amount(), "заметка", pick(4) == 0, {}});
          break;
        case 16:
          what = "DeleteAccount";
          s = store_->DeleteAccount(anyOf(d.Accounts));
          break;
        case 17:
          what = "AddFolder";
          if (auto r = store_->AddFolder({"Папка " + std::to_string(n), "", std::nullopt}); !r) {
            s = Fail(r.error());
          }
          break;
        case 18:
          what = "DeleteFolder";
          s = store_->DeleteFolder(anyOf(d.Folders));
          break;
        case 19:
          what = "AddRate";
          if (auto r = store_->AddRate({day(), usd, rub_, "1", amount()}); !r) s = Fail(r.error());
          break;
        case 20:
          what = d.Rates.empty() ? "AddCurrency" : "DeleteRate";
          s = d.Rates.empty() ? StoreFixture::st(store_->AddCurrency({"EUR", "Евро", 2}))
                              : store_->DeleteRate(anyOf(d.Rates));
          break;
        case 21:
          what = "AddCategory";
          if (auto r =
                  store_->AddCategory({"Статья " + std::to_string(n), "", anyOf(d.Categories)});
              !r) {
            s = Fail(r.error());
          }
          break;
        case 22:
          what = "UpdateCategory";
          // The new parent comes from the same list, so it may be the category itself or one below
          // it.
          s = store_->UpdateCategory(
              anyOf(d.Categories), {"Переименована " + std::to_string(n), "", anyOf(d.Categories)});
          break;
        case 23:
          what = "DeleteCategory";
          s = store_->DeleteCategory(anyOf(d.Categories));
          break;
        case 24: {
          what = "SaveSeries";
          Series v;
          v.Name = "Ряд " + std::to_string(n);
          v.Expense = true;
          v.Accounts = {anyOf(d.Accounts)};
          if (auto r = store_->SaveSeries(v); !r) s = Fail(r.error());
          break;
        }
        case 25:
          // A limit needs a budget item, so an empty list leads to making one.
          if (d.BudgetItems.empty() || pick(2)) {
            what = "SaveBudgetItem";
            if (auto r = store_->SaveBudgetItem(
                    0, {"Статья бюджета " + std::to_string(n), std::nullopt, std::nullopt});
                !r) {
              s = Fail(r.error());
            }
          } else {
            what = "SetLimit";
            // One limit in five has an empty amount.
            s = store_->SetLimit(
                {anyOf(d.BudgetItems), 2024, rub_, pick(2) ? "Y" : "N", pick(5) ? amount() : ""});
          }
          break;
        case 26: {
          what = "SaveSettings";
          Settings st = d.GetSettings();
          // Flipped rather than drawn, so that each save changes at least this setting.
          st.UseQuantity = !st.UseQuantity;
          st.ExtraVisible[pick(4)] = pick(2);
          s = store_->SaveSettings(st);
          break;
        }
        default: {
          what = "ImportRates";
          std::vector<FetchedRate> rates{{FromCivil(2024, 2, 1 + static_cast<int>(pick(20))), "USD",
                                          1, 9000 + static_cast<Money>(pick(900))}};
          if (auto r = store_->ImportRates({"RUB", "Российские рубли", 2}, rates); !r) {
            s = Fail(r.error());
          }
          break;
        }
      }
      if (s) {
        undo.push_back(before);
        // The limit of 30 has to match how far back the Store goes: the end of the test expects
        // Undo to fail exactly when this deque is empty.
        if (undo.size() > 30) undo.pop_front();
        redo.clear();
        changed++;
      } else {
        // A refused change must leave the Data as it was, and neither deque moves.
        ASSERT_NO_FATAL_FAILURE(expectSameData(before, at + " refused " + what));
        refused++;
      }
    }
    // What the Store says it can undo follows the same history.
    ASSERT_EQ(store_->UndoLabels().undo.empty(), undo.empty()) << at << " " << what;
    ASSERT_EQ(store_->UndoLabels().redo.empty(), redo.empty()) << at << " " << what;
    ASSERT_NO_FATAL_FAILURE(expectSameAsFile(at + " " + what));
  }
  // Every kind of step happened, and most changes went through.
  SCOPED_TRACE("changed " + std::to_string(changed) + ", refused " + std::to_string(refused) +
               ", undone " + std::to_string(undone) + ", redone " + std::to_string(redone));
  // These counts show that the sequence did not pass by having nearly everything refused. A very
  // short run can fail here simply because some kind of step never came up.
  EXPECT_GT(changed, steps / 3);
  EXPECT_GT(refused, 0);
  EXPECT_GT(undone, 0);
  EXPECT_GT(redone, 0);
  // Back to the start, or as far as the history reaches.
  while (!undo.empty()) {
    // Each Undo must land on the snapshot at the back, down to the oldest one kept.
    ASSERT_TRUE(store_->Undo());
    ASSERT_NO_FATAL_FAILURE(expectSameData(undo.back(), "final undo"));
    undo.pop_back();
  }
  EXPECT_FALSE(store_->Undo());
  ASSERT_NO_FATAL_FAILURE(expectSameAsFile("final"));
}

}  // namespace
}  // namespace raru
