// The field-by-field comparison of two Data and the checking mode's abort.
#include "raru/data_diff.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "raru/book.h"
#include "raru/store.h"
#include "store_fixture.h"

namespace raru {
namespace {

// One record of every kind, indexed as load() leaves a Data.
std::unique_ptr<Data> sample() {
  // The records refer to each other by id, and later cases depend on these exact values and
  // positions: folder 2 sits under 1, category 3 under 2 under 1, and budget item 1 names series
  // 1. Changing a value here changes the expected texts below.
  auto d = std::make_unique<Data>();
  d->Props = {{"ProgramName", "Quillmerton"}, {"UseTime", "1"}};
  d->Currencies = {{1, "RUB", "Российские рубли", 2}, {2, "USD", "Доллары", 2}};
  d->Rates = {{1, 19000, 2, 1, 1, 9000}, {2, 19100, 2, 1, 1, 9100}};
  d->Accounts = {{1, "Кошелёк", 500, 1, "", false}, {2, "Счёт", 0, 2, "в банке", true}};
  d->Folders = {{1, "Все счета", "", std::nullopt, false}, {2, "Наличные", "", 1, false}};
  d->Layouts = {{1, 2, 1}};
  d->Categories = {
      {1, "Все статьи прихода", "", std::nullopt}, {2, "Еда", "", 1}, {3, "Хлеб", "", 2}};
  d->Classifiers = {{1, "Статья", "Статьи", 1, std::nullopt, std::nullopt}};
  Series s;
  s.ID = 1;
  s.Name = "Траты";
  s.Accounts = {1, 2};
  s.Categories = {2};
  d->Series = {s};
  d->BudgetItems = {{1, std::nullopt, "Дом", 1}};
  BudgetLimit l;
  l.ID = 1;
  l.Type = "N";
  l.Year = 2024;
  l.Item = 1;
  l.Currency = 1;
  // Month is indexed from zero, so this fills the fourth slot, which is where 1000 stands in the
  // expected text of the limit case.
  l.Month[3] = 1000;
  d->Limits = {l};
  // Times rise by one day per id, so list order and id order agree. ExpBal comes out as 400, 300
  // and 200; the last is the value the running balance case expects for Id 3.
  for (Id id = 1; id <= 3; id++) {
    Tx t;
    t.ID = id;
    t.Group = id;
    t.DateTime = 1700000000 + id * 86400;
    t.Executed = true;
    t.ExpAcc = 1;
    t.ExpAmt = -100 * id;
    t.ExpBal = 500 - 100 * id;
    t.Categories = {3};
    d->Txs.push_back(t);
  }
  d->index();
  return d;
}

TEST(DataDiff, TheSameDataHasNoDifference) {
  // Two separate calls build two separate objects, so an empty result shows that contents are
  // compared, not addresses.
  EXPECT_TRUE(DataDiff(*sample(), *sample()).empty());
  // These two never had index() called, so Data with no records and no built lookups must compare
  // as equal too.
  Data empty1, empty2;
  EXPECT_TRUE(DataDiff(empty1, empty2).empty());
}

// Each case changes one thing in `got`; the first line names the table, the
// record and the field, with both values.
TEST(DataDiff, NamesTheFirstDifferenceOfEveryKindOfRecord) {
  // `what` labels the failure trace, `change` is applied to one copy, and `first` must match the
  // first reported line in full, not just a part of it.
  struct Case {
    const char* what;
    std::function<void(Data&)> change;
    std::string first;
  };
  const Case cases[] = {
      {"property", [](Data& d) { d.Props["UseTime"] = "0"; }, "Props[UseTime]: \"1\" ≠ \"0\""},
      {"new property", [](Data& d) { d.Props["UseQuantity"] = "1"; },
       "Props[UseQuantity]: (none) ≠ \"1\""},
      {"currency", [](Data& d) { d.Currencies[1].Precision = 0; },
       "Currencies[1] Id 2: Precision: 2 ≠ 0"},
      {"rate", [](Data& d) { d.Rates[0].Value2 = 9001; }, "Rates[0] Id 1: Value2: 9000 ≠ 9001"},
      {"account", [](Data& d) { d.Accounts[0].Start = 501; }, "Accounts[0] Id 1: Start: 500 ≠ 501"},
      {"account text", [](Data& d) { d.Accounts[1].Comment = "в\nбанке"; },
       "Accounts[1] Id 2: Comment: \"в банке\" ≠ \"в\\nбанке\""},
      {"folder", [](Data& d) { d.Folders[1].Parent.reset(); }, "Folders[1] Id 2: Parent: 1 ≠ NULL"},
      {"layout", [](Data& d) { d.Layouts[0].Account = 2; }, "Layouts[0] Id 1: Account: 1 ≠ 2"},
      {"category", [](Data& d) { d.Categories[2].Name = "Батон"; },
       "Categories[2] Id 3: Name: \"Хлеб\" ≠ \"Батон\""},
      {"classifier", [](Data& d) { d.Classifiers[0].ExpenseRoot = 2; },
       "Classifiers[0] Id 1: ExpenseRoot: NULL ≠ 2"},
      {"series filter order",
       [](Data& d) {
         // The same two ids in another order count as a difference, so the filter is compared as a
         // sequence and not as a set.
         d.Series[0].Accounts = {2, 1};
       },
       "Series[0] Id 1: Accounts: [1,2] ≠ [2,1]"},
      {"budget item", [](Data& d) { d.BudgetItems[0].Series.reset(); },
       "BudgetItems[0] Id 1: Series: 1 ≠ NULL"},
      {"limit month", [](Data& d) { d.Limits[0].Month[3].reset(); },
       "Limits[0] Id 1: Month: [NULL,NULL,NULL,1000,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL] ≠ "
       "[NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL]"},
      {"running balance", [](Data& d) { d.Txs[2].ExpBal = 0; }, "Txs[2] Id 3: ExpBal: 200 ≠ 0"},
      {"operation categories", [](Data& d) { d.Txs[0].Categories.push_back(2); },
       "Txs[0] Id 1: Categories: [3] ≠ [3,2]"},
      {"derived kind", [](Data& d) { d.Txs[1].Kind = Kind::Transfer; },
       "Txs[1] Id 2: Kind: expense ≠ transfer"},
      {"derived recurrence flag", [](Data& d) { d.Txs[1].Recurrent = true; },
       "Txs[1] Id 2: Recurrent: false ≠ true"},
      {"operation order",
       [](Data& d) {
         std::swap(d.Txs[0], d.Txs[1]);
         // Rebuilding the lookups after the swap keeps them in step with the list, which leaves
         // the order of the records as the difference under test.
         d.index();
       },
       "Txs[0]: order differs, Id 1 ≠ Id 2"},
      {"missing record",
       [](Data& d) {
         // This removes account Id 2, the last one. Without the rebuild the lookups would still
         // describe it.
         d.Accounts.pop_back();
         d.index();
       },
       "Accounts: Id 2 only in want"},
      {"extra record",
       [](Data& d) {
         d.Layouts.push_back({7, 1, 1});
         d.index();
       },
       "Layouts: Id 7 only in got"},
  };
  // Both sides are built anew for each case, so one change cannot leak into the next. The first
  // argument of DataDiff supplies the value left of ≠, the second the value right of it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto want = sample();
    auto got = sample();
    c.change(*got);
    auto diff = DataDiff(*want, *got);
    // This has to stop the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(diff.empty());
    EXPECT_EQ(diff.front(), c.first);
  }
}

// Lookups left as they were while every list was brought up to date.
TEST(DataDiff, FindsLookupsThatDisagreeWithTheLists) {
  // Joining the lines lets the checks below search for a text wherever it falls in the report.
  auto joined = [](const std::vector<std::string>& diff) {
    std::string all;
    for (const auto& l : diff) all += l + "\n";
    return all;
  };
  // Operation 1 moves from position 0 to 1, category 3 moves from parent 2 to parent 1, and
  // account 9 is added. Each of these makes a lookup built earlier go stale.
  auto change = [](Data& d) {
    std::swap(d.Txs[0], d.Txs[1]);
    d.Categories[2].Parent = 1;
    d.Accounts.push_back({9, "Лишний", 0, 1, "", false});
  };
  auto want = sample();
  change(*want);
  // Both sides get the same changes but just this one is indexed again, so the lists agree while
  // the lookups of `got` still describe the old state.
  want->index();
  auto got = sample();
  change(*got);
  // The limit is raised to 100 so that the lines searched for below are not cut off.
  const std::string all = joined(DataDiff(*want, *got, 100));
  // The old lookup still sends Id 1 to position 0, where Id 2 now stands.
  EXPECT_NE(all.find("TxIndex of got: Id 1 leads to [0]"), std::string::npos) << all;
  EXPECT_NE(all.find("Children(1): [2,3] ≠ [2]"), std::string::npos) << all;
  EXPECT_NE(all.find("Children(2): (none) ≠ [3]"), std::string::npos) << all;
  // The lookup was built over two accounts and the list now holds three.
  EXPECT_NE(all.find("AccountByID of got: 2 entries for 3 records"), std::string::npos) << all;
  EXPECT_NE(all.find("AccountByID: Id 9 only in want"), std::string::npos) << all;
  // The side that was indexed again must not be reported as disagreeing with its own lists.
  EXPECT_EQ(all.find(" of want"), std::string::npos) << all;
  EXPECT_EQ(all.find("Txs["), std::string::npos) << "the lists agree: " << all;
}

TEST(DataDiff, StopsAtTheLimit) {
  auto want = sample();
  auto got = sample();
  // Three operations and two accounts change, which makes five differences. A limit of 4 cuts the
  // report to four lines, and the default limit lets all five through.
  for (size_t i = 0; i < got->Txs.size(); i++) got->Txs[i].Comment = "x";
  for (Account& a : got->Accounts) a.Comment = "x";
  EXPECT_EQ(DataDiff(*want, *got, 4).size(), 4u);
  EXPECT_EQ(DataDiff(*want, *got).size(), 5u);
}

// Keeps the data_version of the store's own connection. SQLite's number has meaning just within
// one connection, so it must be compared with a later reading from that same connection.
class CheckingMode : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto v = store_->db()->QueryValue("PRAGMA data_version");
    // The query result and the optional value inside it are both tested before the double
    // dereference.
    ASSERT_TRUE(v && *v);
    version_ = std::get<int64_t>(**v);
  }
  int64_t version_ = -1;
};

TEST_F(CheckingMode, PassesOverTheDataTheFileGives) {
  // Returning from this call is the whole check, since a difference would abort the process.
  CheckAgainstFile(*store_->db(), *store_->Current(), version_, "a test");
  SUCCEED();
}

TEST_F(CheckingMode, AbortsWithTheDifferenceOnStderr) {
  // In this style the child process starts the test binary again and repeats the set-up, instead
  // of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto wrong = load(*store_->db());
  // A second load gives a Data of its own, so the false account below does not touch the one the
  // store holds.
  ASSERT_TRUE(wrong);
  (*wrong)->Accounts.push_back({42, "Призрак", 0, 1, "", false});
  (*wrong)->index();
  EXPECT_DEATH(CheckAgainstFile(*store_->db(), **wrong, version_, "Mutate"),
               "after Mutate the Data differs.*\n  Accounts: Id 42 only in got");
}

// The Store's own hook: with the variable set, leaving the scope of a check
// over a Data that the file does not give aborts.
TEST_F(CheckingMode, TheStoreHookAbortsOnlyWhenTheModeIsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto wrongData = load(*store_->db());
  ASSERT_TRUE(wrongData);
  (*wrongData)->Props["ProgramName"] = "Другая";
  DataPtr wrong = std::move(*wrongData);
  auto conn = openBookDb(path_, false);
  ASSERT_TRUE(conn);
  std::unique_ptr<Db> own = std::move(*conn);
  auto v = own->QueryValue("PRAGMA data_version");
  ASSERT_TRUE(v && *v);
  // Read from `own`, the connection handed to DataCheck, because version_ belongs to a different
  // connection.
  const int64_t seen = std::get<int64_t>(**v);
  // The whole suite may run in the checking mode; leave it as it was found.
  const char* was = std::getenv("QMT_CHECK_DATA");
  // Copied into a string, since the pointer from getenv may not survive the later changes to the
  // environment.
  const std::string before = was ? was : "";
  // The destructor puts the variable back however the test body is left. `had` tells an unset
  // variable from one set to an empty text.
  struct restore {
    bool had;
    std::string value;
    ~restore() {
      if (had) {
        ::setenv("QMT_CHECK_DATA", value.c_str(), 1);
      } else {
        ::unsetenv("QMT_CHECK_DATA");
      }
    }
  } putBack{was != nullptr, before};
  ::unsetenv("QMT_CHECK_DATA");
  { DataCheck quiet(own, wrong, seen, "Undo"); }
  // The variable is set inside the statement, so it changes in the child process and the parent
  // stays with the mode off until the line further down.
  EXPECT_DEATH(
      {
        ::setenv("QMT_CHECK_DATA", "1", 1);
        DataCheck loud(own, wrong, seen, "Undo");
      },
      "after Undo the Data differs.*Props\\[ProgramName\\]: \"Quillmerton\" ≠ \"Другая\"");
  // Another program's commit since the last look: the Data may rightly be older.
  testing::RawExec(path_, "UPDATE Properties SET Changed=Changed+1");
  ::setenv("QMT_CHECK_DATA", "1", 1);
  { DataCheck skipped(own, wrong, seen, "Redo"); }
}

}  // namespace
}  // namespace raru
