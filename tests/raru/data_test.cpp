/*
 * Checks how a book file becomes a Data and what that Data then answers: sort orders, nulls and
 * booleans, category walks, JSON conversion and exact integers. The HandBook fixture writes rows
 * with raw SQL, opens the file through the Store and hands its tests the current Data, which they
 * just read. The ids they expect follow from the order of the inserted rows, so adding a row in
 * the middle shifts them. The remaining tests build their own records or files, including ones
 * with unreadable values and with huge or negative ids.
 */
#include "raru/data.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdlib>

#include "raru/book.h"
#include "raru/store.h"
#include "test_util.h"

using namespace raru;
using raru::testing::TempDir;

namespace {

// A book filled by hand, as another SQLite client following the layout would.
class HandBook : public ::testing::Test {
 protected:
  // The rows must be in the file before Open, because the tests look at the Data as it was loaded
  // then.
  void SetUp() override {
    path = dir.File("hand.qmt");
    ASSERT_TRUE(Create(path));
    // Ids follow insertion order: accounts 1 to 4 are b-счёт, Б, A and a, and new categories start
    // at 3 after the two existing roots. Operations 1 to 6 lie in groups 1, 2, 2, 3, 4 and 5.
    // Group 4 is then marked deleted while its operation 5 is not. Some links point at missing
    // rows: category 99 and series 7.
    raru::testing::RawExec(path, R"sql(
      INSERT INTO Currencies(Guid,Changed,Code,Name,Precision) VALUES(randomblob(16),0,'USD','Доллары',2);
      INSERT INTO CurrencyRates(Guid,Changed,RateDate,Currency1,Currency2,Value1,Value2) VALUES
        (randomblob(16),0,172800,2,1,10000,900000),
        (randomblob(16),0,86400,1,2,1000000,10000);
      INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) VALUES
        (randomblob(16),0,'b-счёт',0,1,'',0),
        (randomblob(16),0,'Б',0,1,'',2),
        (randomblob(16),0,'A',100,2,'c',1),
        (randomblob(16),0,'a',0,1,'',0.0);
      INSERT INTO Categories(Guid,Changed,Name,Comment,Parent) VALUES
        (randomblob(16),0,'Food','',2),
        (randomblob(16),0,'Bread','',3),
        (randomblob(16),0,'Lost','',99),
        (randomblob(16),0,'Orphan root','',NULL);
      INSERT INTO TransactionGroups(Guid,Changed,HolderDateTime,Position,Recurrence) VALUES
        (randomblob(16),0,1000,1,NULL),
        (randomblob(16),0,1000,0,'{"recurrent":true}'),
        (randomblob(16),0,500,0,'{not json'),
        (randomblob(16),0,2000,0,'{}'),
        (randomblob(16),0,3000,0,'{"Recurrent":false,"recurrent":true,"Kind":[1]}');
      UPDATE TransactionGroups SET Deleted=1 WHERE Id=4;
      INSERT INTO Transactions(Guid,Changed,[Group],Position,BudgetDate,Executed,Locked,IncomeAccount,IncomeAmount,IncomeBalance,ExpenseAccount,ExpenseAmount,ExpenseBalance,Quantity,Comment,ExtraComment1,ExtraComment2,ExtraComment3,ExtraComment4,BudgetPeriodEnd) VALUES
        (randomblob(16),0,1,0,0,1,0,1,500,500,NULL,NULL,NULL,NULL,'first','e1','','','',NULL),
        (randomblob(16),0,2,1,0,1,0,NULL,NULL,NULL,2,-5,-5,10000,'','','','','x4',86400),
        (randomblob(16),0,2,0,0,0,0,1,5,NULL,2,-5,NULL,NULL,'','','','','',NULL),
        (randomblob(16),0,3,0,0,1,1,3,7,107,3,0,107,NULL,'bal','','','','',NULL),
        (randomblob(16),0,4,0,0,1,0,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'gone','','','','',NULL),
        (randomblob(16),0,5,0,0,1,0,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'none','','','','',NULL);
      INSERT INTO TransactionCategories(Guid,Changed,Category,[Transaction]) VALUES
        (randomblob(16),0,4,1),(randomblob(16),0,3,1),(randomblob(16),0,3,5),(randomblob(16),0,99,2);
      INSERT INTO DataSeries(Guid,Changed,DataSeriesName,ColorHue,Income,Expense,TransfersReceived,TransfersSent,Absolute,HideBars,HideLine) VALUES
        (randomblob(16),0,'S',120,1,0,0,0,1,0,0);
      INSERT INTO DataSeriesAccountFilters(Guid,Changed,DataSeries,Account) VALUES (randomblob(16),0,1,3),(randomblob(16),0,7,1);
      INSERT INTO DataSeriesCategoryFilters(Guid,Changed,DataSeries,Category) VALUES (randomblob(16),0,1,4);
      INSERT INTO BudgetItems(Guid,Changed,Parent,Name,DataSeries) VALUES (randomblob(16),0,NULL,'Всё',NULL),(randomblob(16),0,1,'Еда',1);
      INSERT INTO BudgetLimits(Guid,Changed,LimitType,LimitYear,BudgetItem,Currency,AverageLimitValue,MonthLimit3) VALUES (randomblob(16),0,'N',2025,2,1,50000,70000);
      UPDATE Properties SET Value='true' WHERE Key='UseTime';
      UPDATE Properties SET Value='Поле' WHERE Key='ExtraCommentCaption2';
    )sql");
    auto st = Open(path, false);
    ASSERT_TRUE(st) << st.error().Text();
    store = std::move(*st);
    d = store->Current();
  }

  // Members are destroyed in reverse order, so the Data and the store are released before the
  // directory that holds their file.
  TempDir dir;
  std::string path;
  std::unique_ptr<Store> store;
  DataPtr d;
};

}  // namespace

TEST_F(HandBook, OrdersAndNulls) {
  // Accounts: NOCASE folds Latin letters only; Cyrillic sorts by code point.
  std::vector<std::string> names;
  for (const auto& a : d->Accounts) names.push_back(a.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b-счёт", "Б"}));
  EXPECT_TRUE(d->AccountByID(2)->Locked);   // any non-zero integer is true
  EXPECT_FALSE(d->AccountByID(4)->Locked);  // a real 0.0 is false
  EXPECT_TRUE(d->AccountByID(3)->Locked);

  ASSERT_EQ(d->Rates.size(), 2u);
  // The rate for 86400 was inserted second and still comes first, so rates are ordered by date.
  EXPECT_EQ(d->Rates[0].Date, 86400);
  // One row is stored as 2 to 1 and the other as 1 to 2, yet both are found: a pair matches in
  // either direction.
  EXPECT_EQ(d->RatesOf(2, 1).size(), 2u);
  EXPECT_EQ(d->RatesOf(1, 2)[0]->Date, 86400);

  // Operations: the one in a deleted group is gone; order by time, group
  // position, position, id.
  std::vector<Id> ids;
  // Operation 4 comes first at time 500. Groups 1 and 2 share time 1000, and group 2 wins with
  // position 0; inside it operation 3 (position 0) precedes 2 (position 1). Then come operation 1
  // and, at time 3000, operation 6.
  for (const auto& t : d->Txs) ids.push_back(t.ID);
  EXPECT_EQ(ids, (std::vector<Id>{4, 3, 2, 1, 6}));
  const Tx* t1 = d->TxByID(1);
  EXPECT_EQ(t1->Kind, Kind::Income);
  // The links keep the order of their rows, 4 before 3, and are not sorted by category id.
  EXPECT_EQ(t1->Categories, (std::vector<Id>{4, 3}));
  EXPECT_FALSE(t1->BudgetEnd);
  EXPECT_FALSE(t1->Quantity);
  EXPECT_EQ(t1->Extra[0], "e1");
  EXPECT_FALSE(t1->Recurrent);
  // The group has NULL here, which is read as an empty text.
  EXPECT_EQ(t1->Recurrence, "");
  const Tx* t2 = d->TxByID(2);
  EXPECT_EQ(t2->Kind, Kind::Expense);
  // The group's JSON spells the key in lower case, and that is accepted as well.
  EXPECT_TRUE(t2->Recurrent);
  EXPECT_EQ(*t2->Quantity, 10000);
  EXPECT_EQ(*t2->BudgetEnd, 86400);
  EXPECT_EQ(t2->Categories, (std::vector<Id>{99}));  // links are not checked
  EXPECT_EQ(d->TxByID(3)->Kind, Kind::Transfer);
  EXPECT_FALSE(d->TxByID(3)->IncBal);
  // Operation 4 names account 3 on both sides and becomes Balance, whereas operation 3 with
  // accounts 1 and 2 is a Transfer.
  EXPECT_EQ(d->TxByID(4)->Kind, Kind::Balance);
  EXPECT_FALSE(d->TxByID(4)->Recurrent);         // not JSON
  EXPECT_EQ(d->TxByID(6)->Kind, Kind::Expense);  // neither account
  EXPECT_FALSE(d->TxByID(6)->Recurrent);         // exact "Recurrent" wins over "recurrent"
  // Its own row is not marked deleted, but its group is, so it was never loaded.
  EXPECT_EQ(d->TxByID(5), nullptr);
  // An operation touches the account on its income side and the one on its expense side.
  EXPECT_TRUE(d->TxByID(3)->Touches(1));
  EXPECT_TRUE(d->TxByID(3)->Touches(2));
  EXPECT_FALSE(d->TxByID(3)->Touches(3));

  ASSERT_EQ(d->Series.size(), 1u);
  // The filter row for series 7 has no series to join and leaves no trace, unlike the category
  // link to 99, which is kept.
  EXPECT_EQ(d->Series[0].Accounts, (std::vector<Id>{3}));
  EXPECT_EQ(d->Series[0].Categories, (std::vector<Id>{4}));
  EXPECT_TRUE(d->Series[0].Absolute);
  ASSERT_EQ(d->Limits.size(), 1u);
  EXPECT_EQ(*d->Limits[0].Average, 50000);
  // Column MonthLimit3 lands in slot 2, as months are counted from zero in memory.
  EXPECT_EQ(*d->Limits[0].Month[2], 70000);
  EXPECT_FALSE(d->Limits[0].Month[0]);
  EXPECT_EQ(*d->BudgetItems[1].Parent, 1);

  EXPECT_FALSE(d->Prop("UseTime"));  // "true" is not "1"
  // Captions shift in the same way: ExtraCommentCaption2 is element 1.
  EXPECT_EQ(d->GetSettings().ExtraCaption[1], "Поле");
}

TEST_F(HandBook, CategoryLookups) {
  // 1 and 2 are the roots of the default classifier; 3 Food under 2; 4 Bread under 3.
  EXPECT_EQ(d->CategoryPath(4), "Food\\Bread");
  // The root's own name is left out of a path, which is why the root itself gives an empty text
  // below.
  EXPECT_EQ(d->CategoryPath(3), "Food");
  EXPECT_EQ(d->CategoryPath(2), "");
  EXPECT_EQ(d->CategoryPath(5), "Lost");  // parent missing
  EXPECT_EQ(d->Root(4), 2);
  // The walk ends at the missing parent and returns that id, 99, though no such category exists.
  // CategoryPath still gives the category's own name.
  EXPECT_EQ(d->Root(5), 99);
  auto owner = d->ClassifierOf(4);
  ASSERT_NE(owner.classifier, nullptr);
  EXPECT_EQ(owner.kind, "expense");
  EXPECT_EQ(d->ClassifierOf(1).kind, "income");
  // Category 6 has no parent but no classifier claims it as a root, so the answer is a null
  // pointer with an empty kind. Callers have to test the pointer before using it.
  auto none = d->ClassifierOf(6);
  EXPECT_EQ(none.classifier, nullptr);
  EXPECT_EQ(none.kind, "");
  // The starting category is part of the result, and the walk goes down through all levels.
  // Children below gives just the direct ones.
  EXPECT_EQ(d->Descendants(2), (std::unordered_set<Id>{2, 3, 4}));
  std::vector<Id> kids = d->Children(3);
  EXPECT_EQ(kids, (std::vector<Id>{4}));
}

TEST(DataLookups, CyclesEndAndSameRootReportsIncome) {
  Data d;
  // Categories 1 and 2 are each other's parent, so a walk up or down without a stop would never
  // end.
  d.Categories = {{1, "x", "", 2}, {2, "y", "", 1}, {3, "r", "", std::nullopt}};
  d.Classifiers = {{1, "s", "p", 3, 3, std::nullopt}};
  // A Data filled by hand needs this call before its lookups can answer.
  d.index();
  EXPECT_EQ(d.Descendants(1), (std::unordered_set<Id>{1, 2}));
  (void)d.Root(1);  // ends after 1000 steps
  // Each step can add a one-letter name and a separator, so 1000 steps give at most 2000 bytes.
  EXPECT_LE(d.CategoryPath(1).size(), 2000u);
  // Category 3 is both the income and the expense root of this classifier, and income takes
  // precedence.
  EXPECT_EQ(d.ClassifierOf(3).kind, "income");
}

TEST(DataLoad, UnreadableRowFailsWithTheQuery) {
  TempDir dir;
  std::string path = dir.File("bad.qmt");
  ASSERT_TRUE(Create(path));
  // SQLite stores the text in spite of the column's purpose, so the fault shows up when the row is
  // read during Open.
  raru::testing::RawExec(path, "UPDATE Currencies SET Precision='two'");
  auto st = Open(path, false);
  ASSERT_FALSE(st);
  // rfind with position 0 tests for a prefix: the message must begin with the failed query,
  // followed by the cause.
  EXPECT_EQ(st.error().Text().rfind("SELECT Id,Code,Name,Precision FROM Currencies WHERE "
                                    "Deleted=0 ORDER BY Id: ",
                                    0),
            0u)
      << st.error().Text();
  std::string p2 = dir.File("bad2.qmt");
  ASSERT_TRUE(Create(p2));
  // The same failure for a boolean column: a text is refused and not taken as true or false.
  raru::testing::RawExec(
      p2,
      "INSERT INTO Accounts(Guid,Changed,Name,StartingBalance,Currency,Comment,Locked) "
      "VALUES(randomblob(16),0,'x',0,1,'','yes')");
  auto st2 = Open(p2, false);
  ASSERT_FALSE(st2);
  EXPECT_NE(st2.error().Text().find("cannot read text as boolean"), std::string::npos);
}

TEST(DataJson, RecordsRoundTripWithKeyOrder) {
  Tx t;
  t.ID = 7;
  t.IncAcc = 3;
  t.IncAmt = 100;
  t.Categories = {4, 5};
  t.Extra = {"a", "", "", "d"};
  t.Kind = Kind::Income;
  Json j = ToJson(t);
  EXPECT_EQ(j.begin().key(), "id");
  // An unset optional is written as null, so the key is present either way.
  EXPECT_TRUE(j["expAcc"].is_null());
  EXPECT_EQ(j["kind"], "income");
  auto back = TxFromJson(j);
  ASSERT_TRUE(back);
  // Comparing the dumped texts catches a lost field and a changed key order at once, and needs no
  // equality operator on the records.
  EXPECT_EQ(ToJson(*back).dump(), j.dump());

  Series s{1, "S", 10, true, false, true, false, false, true, false, {1, 2}, {3}};
  EXPECT_EQ(ToJson(*SeriesFromJson(ToJson(s))).dump(), ToJson(s).dump());
  Json sj = ToJson(s);
  // Iteration follows the order in which keys were written, so moving a field in ToJson breaks
  // this list.
  std::vector<std::string> keys;
  for (auto it = sj.begin(); it != sj.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "colorHue", "income", "expense",
                                            "transfersReceived", "transfersSent", "absolute",
                                            "hideBars", "hideLine", "accounts", "categories"}));
  Settings st;
  st.ExtraVisible[2] = true;
  st.ExtraCaption[3] = "Код";
  EXPECT_EQ(ToJson(*SettingsFromJson(ToJson(st))).dump(), ToJson(st).dump());
  BudgetLimit l;
  l.Month[11] = 5;
  EXPECT_EQ(ToJson(*BudgetLimitFromJson(ToJson(l))).dump(), ToJson(l).dump());
  Classifier c{1, "a", "b", 2, std::nullopt, 4};
  EXPECT_EQ(ToJson(*ClassifierFromJson(ToJson(c))).dump(), ToJson(c).dump());

  // A wrong type makes the whole read fail instead of leaving a default. That holds for a plain
  // field, for one bad element in a list and for a document that is not an object.
  EXPECT_FALSE(TxFromJson(Json{{"id", "seven"}}));
  EXPECT_FALSE(SeriesFromJson(Json{{"accounts", {1, "x"}}}));
  EXPECT_FALSE(SettingsFromJson(Json::array()));
}

// What counts is the value, not the spelling: 1e3 is accepted as 1000, while 1.5 is not whole and
// 9223372036854775808 is one past INT64_MAX. A number inside quotes is a text and is refused.
TEST(DataJson, NumbersReadOnlyWhenExactlyAnInteger) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"7", 7},
      {"-7", -7},
      {"1e3", 1000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"8.08889e41", std::nullopt},
      {"-1e19", std::nullopt},
      {"\"7\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The text goes through the parser so that ExactInt meets the number type a real document
    // would produce.
    auto j = ParseJson(std::string(R"({"id":)") + c.text + "}");
    ASSERT_TRUE(j);
    EXPECT_EQ(ExactInt((*j)["id"]), c.want);
    auto tx = TxFromJson(*j);
    EXPECT_EQ(bool(tx), c.want.has_value());
    if (tx && c.want) {
      EXPECT_EQ(tx->ID, *c.want);
    }
  }
  // Elements of an id list follow the same rule, so one number out of range rejects the record.
  EXPECT_FALSE(SeriesFromJson(*ParseJson(R"({"accounts":[9223372036854775808]})")));
}

TEST(DbValues, BooleanReading) {
  TempDir dir;
  auto db = Db::Open(dsn(dir.File("v.db"), false), false);
  ASSERT_TRUE(db);
  auto st = (*db)->Prepare("SELECT NULL, 0, 5, 0.0, 0.5, 'x', x'00'");
  ASSERT_TRUE(st);
  // A row must be fetched before its columns can be read.
  ASSERT_TRUE(*st->Step());
  // The star unwraps the result, so this says that NULL was read successfully as false. The two
  // errors further down are failures of the read itself.
  EXPECT_FALSE(*st->Bool(0));
  EXPECT_FALSE(*st->Bool(1));
  EXPECT_TRUE(*st->Bool(2));
  EXPECT_FALSE(*st->Bool(3));
  // 0.5 is true, so a real is compared with zero and not first cut to an integer.
  EXPECT_TRUE(*st->Bool(4));
  EXPECT_EQ(st->Bool(5).error().Text(), "cannot read text as boolean");
  EXPECT_EQ(st->Bool(6).error().Text(), "cannot read blob as boolean");
  // ReqInt fails on NULL and on text. OptInt succeeds on NULL and gives an empty optional.
  EXPECT_FALSE(st->ReqInt(0));
  EXPECT_FALSE(st->ReqInt(5));
  EXPECT_FALSE(*st->OptInt(0));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QMT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// GCC announces sanitizers with macros and Clang through __has_feature. The test is nested because
// a compiler without __has_feature could not parse it in the line above.
#define QMT_SANITIZED 1
#endif
#endif

// The load runs in a child process, so the 1 GiB limit on address space does not bind the other
// tests. Its exit code names the step that failed: 3 for setting the limit, 1 for opening the
// book, 2 for wrong contents. A table with even one byte per possible id would need about 9 TB
// here.
TEST(DataLoad, HugeOperationIdLoadsInBoundedMemory) {
#ifdef QMT_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the limit below";
#else
  TempDir dir;
  std::string path = dir.File("sparse.qmt");
  ASSERT_TRUE(Create(path));
  raru::testing::RawExec(path, R"sql(
    INSERT INTO TransactionGroups(Id,Guid,Changed,HolderDateTime,Position,Recurrence)
      VALUES(5000000000000,randomblob(16),0,86400,0,'');
    INSERT INTO Transactions(Id,Guid,Changed,[Group],Position,BudgetDate,Executed,Locked,ExpenseAccount,ExpenseAmount,Comment,ExtraComment1,ExtraComment2,ExtraComment3,ExtraComment4)
      VALUES(9000000000000,randomblob(16),0,5000000000000,0,86400,0,0,NULL,-1,'one','','','','');
    INSERT INTO TransactionCategories(Guid,Changed,Category,[Transaction]) VALUES(randomblob(16),0,2,9000000000000);
  )sql");
  // A book of one operation must load within an address space far smaller
  // than a table sized by its rowid would need.
  EXPECT_EXIT(
      {
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = rlim_t{1} << 30;
        if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
        auto st = Open(path, true);
        if (!st) std::_Exit(1);
        DataPtr d = (*st)->Current();
        bool ok = d->Txs.size() == 1 && d->Txs[0].ID == 9000000000000 &&
                  d->Txs[0].Categories == std::vector<Id>{2};
        std::_Exit(ok ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

TEST(DataLoad, LinksReachOperationsWithNegativeIds) {
  // Ids written by another client: one negative, the rest small and dense.
  TempDir dir;
  std::string path = dir.File("neg.qmt");
  ASSERT_TRUE(Create(path));
  // Operation -3 has two category links and operation 1 has one. The last link names -4, which no
  // operation has, and must be dropped without disturbing the others.
  raru::testing::RawExec(path, R"sql(
    INSERT INTO TransactionGroups(Id,Guid,Changed,HolderDateTime,Position,Recurrence) VALUES
      (1,randomblob(16),0,100,0,''),(2,randomblob(16),0,200,0,'');
    INSERT INTO Transactions(Id,Guid,Changed,[Group],Position,BudgetDate,Executed,Locked,ExpenseAccount,ExpenseAmount,Comment,ExtraComment1,ExtraComment2,ExtraComment3,ExtraComment4) VALUES
      (-3,randomblob(16),0,1,0,0,0,0,NULL,-1,'neg','','','',''),
      (1,randomblob(16),0,2,0,0,0,0,NULL,-1,'pos','','','','');
    INSERT INTO TransactionCategories(Guid,Changed,Category,[Transaction]) VALUES
      (randomblob(16),0,2,-3),(randomblob(16),0,1,-3),(randomblob(16),0,2,1),(randomblob(16),0,1,-4);
  )sql");
  auto st = Open(path, true);
  ASSERT_TRUE(st) << st.error().Text();
  DataPtr d = (*st)->Current();
  ASSERT_EQ(d->Txs.size(), 2u);
  ASSERT_NE(d->TxByID(-3), nullptr);
  // Both links arrive, in row order, although the id could not serve as an index into an array.
  EXPECT_EQ(d->TxByID(-3)->Categories, (std::vector<Id>{2, 1}));
  EXPECT_EQ(d->TxByID(1)->Categories, (std::vector<Id>{2}));
  // Its group's time of 100 comes before 200.
  EXPECT_EQ(d->Txs[0].ID, -3);
}
